/*
 * Hands the command line to RunSkelder and returns its result as the exit code.
 */
#include "server/entry_point.h"

int main(int argc, char** argv) { return norvex::RunSkelder(argc, argv); }
