/*
 * Implements the string list over one vector of text and object pairs, so a line and its number
 * move together. AddObject and IndexOf use the virtual Find once the list is sorted, and Find
 * takes its order from the virtual CompareStrings. That search is only valid while the lines are
 * in order, which is why Put and Insert refuse a sorted list.
 */
#include "engine/foundation/string_list.h"

#include <algorithm>
#include <string>

#include "engine/foundation/exceptions.h"

namespace norvex {

const TNORVEXStringList::Item& TNORVEXStringList::ItemAt(int index) const {
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

const std::string& TNORVEXStringList::Get(int index) const { return ItemAt(index).Text; }

void TNORVEXStringList::Put(int index, const std::string& text) {
  if (FSorted) throw Exception("Operation not allowed on sorted list");
  // Called only for its range check, since the reference it returns is const.
  ItemAt(index);
  FItems[static_cast<size_t>(index)].Text = text;
}

uint32_t TNORVEXStringList::GetObject(int index) const { return ItemAt(index).Object; }

void TNORVEXStringList::PutObject(int index, uint32_t object) {
  ItemAt(index);
  FItems[static_cast<size_t>(index)].Object = object;
}

int TNORVEXStringList::AddObject(const std::string& text, uint32_t object) {
  int index = Count();
  // Find sets index to the equal line or to the insertion point; unsorted, it is skipped and index
  // stays at Count(), which appends.
  if (FSorted && Find(text, index)) {
    switch (FDuplicates) {
      case TNORVEXDuplicates::dupIgnore:
        return index;
      case TNORVEXDuplicates::dupError:
        throw Exception("String list does not allow duplicates");
      case TNORVEXDuplicates::dupAccept:
        break;
    }
  }
  FItems.insert(FItems.begin() + index, Item{text, object});
  return index;
}

void TNORVEXStringList::Insert(int index, const std::string& text, uint32_t object) {
  if (FSorted) throw Exception("Operation not allowed on sorted list");
  // Count() itself is a valid position here, so ItemAt cannot do this check.
  if (index < 0 || index > Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  FItems.insert(FItems.begin() + index, Item{text, object});
}

void TNORVEXStringList::Delete(int index) {
  ItemAt(index);
  FItems.erase(FItems.begin() + index);
}

int TNORVEXStringList::IndexOf(const std::string& text) const {
  if (FSorted) {
    int index = 0;
    return Find(text, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i) {
    // Uses CompareStrings, not ==, so that a subclass's order also decides what counts as equal.
    if (CompareStrings(FItems[static_cast<size_t>(i)].Text, text) == 0) return i;
  }
  return -1;
}

void TNORVEXStringList::Assign(const TNORVEXStringList& source) {
  if (&source == this) return;
  FItems = source.FItems;
  FSorted = source.FSorted;
  FDuplicates = source.FDuplicates;
}

bool TNORVEXStringList::Find(const std::string& text, int& index) const {
  return BinarySearch(0, [&](const std::string& line) { return CompareStrings(line, text); }, index);
}

void TNORVEXStringList::Sort() {
  std::sort(FItems.begin(), FItems.end(),
            [this](const Item& a, const Item& b) { return CompareStrings(a.Text, b.Text) < 0; });
}

void TNORVEXStringList::SetSorted(bool value) {
  // Sorts only when the flag goes from off to on; equal lines already held stay, whatever the
  // duplicates policy.
  if (value && !FSorted) Sort();
  FSorted = value;
}

int TNORVEXStringList::CompareStrings(const std::string& a, const std::string& b) const {
  const int c = a.compare(b);  // std::char_traits<char>::compare orders as unsigned bytes
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace norvex
