/*
 * Turns grid column entries into their three parts and back, and packs a list of entries into one
 * saved string. Packing escapes backslashes and semicolons, which leaves a bare ";" free to end an
 * entry. Unpacking undoes this in one pass from left to right.
 */
#include "hq/ui/grid_columns.h"

#include <charconv>

namespace norvex {

TGridColumn ParseGridColumn(const std::string& entry) {
  TGridColumn column;
  const size_t first = entry.find('\t');
  column.FieldName = entry.substr(0, first);
  if (first == std::string::npos) return column;
  const size_t second = entry.find('\t', first + 1);
  const std::string width = entry.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  int value = 0;
  const auto [end, error] = std::from_chars(width.data(), width.data() + width.size(), value);
  // The whole text must be a number: "12x" stops early and an overflow reports an error, so both
  // keep width 0.
  if (error == std::errc() && end == width.data() + width.size()) column.Width = value;
  if (second != std::string::npos) column.Title = entry.substr(second + 1);
  return column;
}

std::string FormatGridColumn(const TGridColumn& column) {
  return column.FieldName + '\t' + std::to_string(column.Width) + '\t' + column.Title;
}

bool NamesAColumn(const std::string& entry) {
  const size_t tab = entry.find('\t');
  return tab != std::string::npos && tab > 0;
}

std::string EncodeColumnLayout(const std::vector<std::string>& entries) {
  std::string layout;
  for (const std::string& entry : entries) {
    if (!layout.empty()) layout += ";;";
    for (char c : entry) {
      if (c == '\\') {
        layout += "\\\\";
      } else if (c == ';') {
        layout += "\\s";
      } else {
        layout += c;
      }
    }
  }
  return layout;
}

std::vector<std::string> DecodeColumnLayout(const std::string& layout) {
  std::vector<std::string> entries;
  std::string entry;
  for (size_t i = 0; i < layout.size(); ++i) {
    const char c = layout[i];
    // One ";" ends an entry; the second of a pair then finds the entry empty and adds nothing.
    if (c == ';') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else if (c == '\\' && i + 1 < layout.size()) {
      ++i;
      entry += layout[i] == 's' ? ';' : layout[i];
    } else {
      // A lone backslash at the very end also lands here and is kept.
      entry += c;
    }
  }
  if (!entry.empty()) entries.push_back(entry);
  return entries;
}

}  // namespace norvex
