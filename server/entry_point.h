#pragma once

namespace norvex {

// The server program: one copy per program file; service mode for the install words and for /SERVICE (a run
// under systemd), application mode otherwise. Answers the process's exit code.
int RunSkelder(int argc, char** argv);

}  // namespace norvex
