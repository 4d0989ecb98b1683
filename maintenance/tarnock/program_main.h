#pragma once

namespace norvex {

// The administrator program: the application, the main window and its connection, the single-instance check.
int RunAdministrator(int argc, char* argv[]);

}  // namespace norvex
