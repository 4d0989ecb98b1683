#include "hq/entry_point.h"

int main(int argc, char** argv) { return norvex::RunCorvessaHQ(argc, argv, norvex::THQProgram{}); }
