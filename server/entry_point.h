#pragma once

namespace norvex {

// The server program: one copy per program file; service mode for the install words and for /SERVICE (a run
// under systemd), application mode otherwise. Answers the process's exit code.
int RunSkelder(int argc, char** argv);

// True once SIGTERM or SIGINT asked the program to end: the system or its operator ends it, and nobody is
// there to answer a question, so the server stops without asking.
bool StopRequestedBySignal();

}  // namespace norvex
