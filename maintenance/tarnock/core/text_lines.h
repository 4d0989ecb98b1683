#pragma once

#include <string>
#include <vector>

namespace norvex {

// The lines of a procedure's text answer, each ended by CR LF: no empty last entry for the final CR LF.
// A last line without its CR LF still counts.
std::vector<std::string> SplitAnswerLines(const std::string& text);
// The lines joined as the server reads them: each ended by CR LF.
std::string JoinAnswerLines(const std::vector<std::string>& lines);

}  // namespace norvex
