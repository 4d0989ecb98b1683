/*
 * Holds a list of text lines and tells a listener when it changes. Single-line edits go through
 * Changed, which either calls OnChange at once or, inside a BeginUpdate/EndUpdate bracket, only
 * sets FChangedInUpdate. SetText and Assign replace the whole list inside a bracket of their own,
 * so a listener hears of them once. Brackets nest by count, and the outermost EndUpdate makes the
 * call.
 */
#include "platform/base/strings.h"

#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"

namespace norvex {

// allowEnd admits index == Count(), the place after the last line: with three lines, 3 is valid
// for Insert but raises for Put and Delete.
void TStrings::CheckIndex(int index, bool allowEnd) const {
  if (index < 0 || index > Count() || (index == Count() && !allowEnd)) {
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  }
}

const std::string& TStrings::Strings(int index) const {
  CheckIndex(index, false);
  return FLines[static_cast<size_t>(index)];
}

void TStrings::Put(int index, const std::string& line) {
  CheckIndex(index, false);
  FLines[static_cast<size_t>(index)] = line;
  Changed();
}

int TStrings::Add(const std::string& line) {
  FLines.push_back(line);
  Changed();
  return Count() - 1;
}

void TStrings::Insert(int index, const std::string& line) {
  CheckIndex(index, true);
  FLines.insert(FLines.begin() + index, line);
  Changed();
}

void TStrings::Delete(int index) {
  CheckIndex(index, false);
  FLines.erase(FLines.begin() + index);
  Changed();
}

void TStrings::Clear() {
  // Clearing an empty list is no change, so OnChange stays silent.
  if (FLines.empty()) return;
  FLines.clear();
  Changed();
}

int TStrings::IndexOf(const std::string& text) const {
  for (int i = 0; i < Count(); ++i) {
    if (AnsiSameText(FLines[static_cast<size_t>(i)], text)) return i;
  }
  return -1;
}

std::string TStrings::Text() const {
  std::string text;
  for (const std::string& line : FLines) text += line + "\r\n";
  return text;
}

// A break at the very end adds no empty line, while one in the middle does: "a\r\n\r\nb" gives
// "a", "" and "b".
void TStrings::SetText(const std::string& text) {
  BeginUpdate();
  FLines.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    FLines.push_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  // FLines was altered without Changed(), so the flag must be set by hand or EndUpdate would
  // report nothing.
  FChangedInUpdate = true;
  EndUpdate();
}

void TStrings::Assign(const TStrings& source) {
  if (&source == this) return;
  BeginUpdate();
  FLines = source.FLines;
  FChangedInUpdate = true;
  EndUpdate();
}

void TStrings::BeginUpdate() { ++FUpdateCount; }

void TStrings::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate) {
    // Reset before the call, so that edits made by the handler are tracked afresh.
    FChangedInUpdate = false;
    if (OnChange) OnChange(*this);
  }
}

void TStrings::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
  } else if (OnChange) {
    OnChange(*this);
  }
}

}  // namespace norvex
