/*
 * Starts the administrator and returns its result as exit status.
 */
#include "maintenance/tarnock/program_main.h"

int main(int argc, char* argv[]) { return norvex::RunAdministrator(argc, argv); }
