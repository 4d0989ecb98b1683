/*
 * Converts between one text with CR LF line ends and a list of lines.
 */
#include "maintenance/tarnock/core/text_lines.h"

namespace norvex {

std::vector<std::string> SplitAnswerLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    // Steps over both bytes of CR LF; after a final one this equals the size and ends the loop.
    at = end + 2;
  }
  return lines;
}

std::string JoinAnswerLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace norvex
