#pragma once

// The strings behind a test program's path macros (NORVEX_HELPER_DIR, NORVEX_PROGRAM_PATH, NORVEX_SKELDER_PATH,
// NORVEX_MORLISH_PATH, NORVEX_BUILD_DIR, NORVEX_CMAKE_COMMAND): each is defined in a source the build generates for the program, and the macro, where the
// program has it, names its string. Declared here for every test program; only those it defines are used.
extern "C" const char norvex_helper_dir[];
extern "C" const char norvex_program_path[];
extern "C" const char norvex_skelder_path[];
extern "C" const char norvex_morlish_path[];
extern "C" const char norvex_build_dir[];
extern "C" const char norvex_cmake_command[];
