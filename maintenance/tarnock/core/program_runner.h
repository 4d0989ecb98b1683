#pragma once

#include <string>
#include <vector>

namespace norvex {

// Programs the administrator starts: always by a fixed argument vector (the first word is the program file),
// never through a shell, with only standard input, output and error passed on.

// Runs the program to its end and collects what it writes to its output and to its error output. The exit
// status (128 + n for a signal), or -1 when it could not be started, with strerror's text in errorText.
int RunProgramCollecting(const std::vector<std::string>& arguments, std::string& output,
                         std::string& errorText);

// Starts the file with the parameters split at blanks and waits for its end, checking every 50 ms and letting
// the pending events of the program run in between. A failed start shows strerror's text as an error message
// (Dialogs) and answers -1; otherwise the program's exit status (128 + n for a signal).
int ShellExecuteAndWait(const std::string& file, const std::string& parameters);

// The parameters as ShellExecuteAndWait splits them: at runs of blanks, none empty.
std::vector<std::string> SplitParameters(const std::string& parameters);

}  // namespace norvex
