#pragma once

#include <string>
#include <vector>

namespace norvex {

// A list window's grid keeps its columns as a list of entries, one per shown column in column order, each
// "field name TAB width TAB title" with the width in characters. The list window, the column chooser and the
// saved layouts all read and write this form.
struct TGridColumn {
  std::string FieldName;
  int Width = 0;  // characters; an entry without a readable width reads as 0
  std::string Title;
};

// Reads one entry. A missing tab leaves the later parts empty; the title is everything after the second tab.
TGridColumn ParseGridColumn(const std::string& entry);
std::string FormatGridColumn(const TGridColumn& column);

// Whether an entry names a column for the SELECT: its first tab comes after the first character (a blank
// entry, "\t1\t", names none).
bool NamesAColumn(const std::string& entry);

// The saved layout: the entries joined by ";;". Inside an entry a backslash is written "\\" and a semicolon
// "\s", so no entry holds a ";" and every entry reads back as it was.
std::string EncodeColumnLayout(const std::vector<std::string>& entries);
// Splits a saved layout into entries; empty pieces (an empty layout, a doubled delimiter) are dropped, and an
// unknown escape reads as the character after the backslash.
std::vector<std::string> DecodeColumnLayout(const std::string& layout);

}  // namespace norvex
