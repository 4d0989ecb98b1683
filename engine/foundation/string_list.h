#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base_object.h"

namespace norvex {

// What Add does in a sorted list with a line that compares equal to one already held.
enum class TNORVEXDuplicates : uint8_t {
  dupIgnore = 0,  // the line is not added; Add answers the index of the line already held
  dupAccept = 1,  // the line is added next to its equals
  dupError = 2,   // Add raises norvex::Exception
};

// A list of 8-bit lines, each carrying a 32-bit object value (a count, a position, a number), optionally kept
// sorted. The order is that of CompareStrings, plain unsigned byte order here; subclasses compare under a locale
// by overriding it (and may override Find and Sort). Indexes are 0-based. Not thread-safe: a list belongs to the
// thread of the operation that made it.
class TNORVEXStringList : public TNORVEXBaseObject {
 public:
  // An empty, unsorted list that accepts duplicates once sorted.
  TNORVEXStringList() = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }

  // The line at index; an index outside 0..Count()-1 raises norvex::Exception, here and in every operation
  // that takes one.
  const std::string& Get(int index) const;
  // Replaces the line at index. Not allowed on a sorted list (norvex::Exception).
  void Put(int index, const std::string& text);
  uint32_t GetObject(int index) const;
  void PutObject(int index, uint32_t object);

  // Adds a line with object 0 / with the given object. Unsorted: appended. Sorted: placed where Find puts it;
  // a line equal to one held is then handled by the duplicates policy, and with dupIgnore the answer is the
  // index of the line already held (its object is left as it was). Answers the line's index.
  int Add(const std::string& text) { return AddObject(text, 0); }
  virtual int AddObject(const std::string& text, uint32_t object);

  // Inserts at index (0..Count()). Not allowed on a sorted list (norvex::Exception).
  void Insert(int index, const std::string& text, uint32_t object = 0);
  void Delete(int index);
  void Clear() { FItems.clear(); }

  // Index of the first line equal to text, -1 when none: a binary search in a sorted list, else a scan.
  int IndexOf(const std::string& text) const;

  // Copies lines, objects, sorted flag and duplicates policy of another list.
  void Assign(const TNORVEXStringList& source);

  // Binary search of a sorted list: true with the index of the line equal to text (the first of equal lines
  // when duplicates are accepted), else false with the index at which text would be inserted. The list must
  // be sorted.
  virtual bool Find(const std::string& text, int& index) const;

  // Sorts the lines by CompareStrings; the order among equal lines is not fixed.
  virtual void Sort();

  bool Sorted() const { return FSorted; }
  // Turning the flag on sorts the list.
  void SetSorted(bool value);
  TNORVEXDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TNORVEXDuplicates value) { FDuplicates = value; }

  // -1, 0 or 1 as a is before, equal to or after b in this list's order.
  virtual int CompareStrings(const std::string& a, const std::string& b) const;

 protected:
  struct Item {
    std::string Text;
    uint32_t Object = 0;
  };

  const Item& ItemAt(int index) const;
  // The search shared by Find and its variants over the lines from lo to the end, `compare(line)` giving the
  // sign of a line against the searched text. An equal line ends the search at its index, unless duplicates
  // are accepted or `firstMatch` is set: then the search goes on to the first equal line.
  template <typename Compare>
  bool BinarySearch(int lo, Compare compare, int& index, bool firstMatch = false) const {
    int hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      const int c = compare(FItems[static_cast<size_t>(mid)].Text);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        if (c == 0) {
          found = true;
          if (!firstMatch && FDuplicates != TNORVEXDuplicates::dupAccept) lo = mid;
        }
      }
    }
    index = lo;
    return found;
  }

  std::vector<Item> FItems;
  bool FSorted = false;
  TNORVEXDuplicates FDuplicates = TNORVEXDuplicates::dupAccept;
};

}  // namespace norvex
