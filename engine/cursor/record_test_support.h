#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/storage/data_file.h"

namespace norvex {
namespace test {

// The people table of the record tests: ID (unique index "ByID"), Name (case-insensitive index "ByName"),
// Dept and Salary (index "ByDeptSalary", Dept descending), Counter, and the primary index on the record ID.
inline TNORVEXTableStructure PeopleStructure(int32_t indexPageSize = 1024) {
  TNORVEXTableStructure s;
  s.IndexPageSize = indexPageSize;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Name", NORVEX_STRING, 20),
              MakeField(3, "Dept", NORVEX_STRING, 10), MakeField(4, "Salary", NORVEX_INTEGER),
              MakeField(5, "Counter", NORVEX_INTEGER)};
  s.IndexCount = 3;
  s.Indexes[1].IndexName = "ByID";
  s.Indexes[1].KeyFields[0] = 1;
  s.Indexes[1].KeyUnique = true;
  s.Indexes[2].IndexName = "ByName";
  s.Indexes[2].KeyFields[0] = 2;
  s.Indexes[2].KeyCaseInsensitive = true;
  s.Indexes[3].IndexName = "ByDeptSalary";
  s.Indexes[3].KeyFields[0] = 3;
  s.Indexes[3].KeyFields[1] = 4;
  s.Indexes[3].KeyDescendingFields[0] = true;
  return s;
}

// One person as the people table holds it.
struct TPerson {
  int32_t ID = 0;
  std::string Name;
  std::string Dept;
  int32_t Salary = 0;
  int32_t Counter = 0;
  friend bool operator==(const TPerson&, const TPerson&) = default;
};

// Writes a person into a record buffer of the people table (a fresh record unless keep).
inline void PutPerson(TNORVEXCursor& cursor, uint8_t* record, const TPerson& p, bool keep = false) {
  if (!keep) cursor.InitRecord(record);
  cursor.PutField(1, record, &p.ID, false, false);
  cursor.PutField(2, record, p.Name.c_str(), false, false);
  cursor.PutField(3, record, p.Dept.c_str(), false, false);
  cursor.PutField(4, record, &p.Salary, false, false);
  cursor.PutField(5, record, &p.Counter, false, false);
}

inline TPerson GetPerson(TNORVEXCursor& cursor, const uint8_t* record) {
  TPerson p;
  char text[32] = {};
  bool blank = false;
  cursor.GetField(1, record, &p.ID, blank);
  cursor.GetField(2, record, text, blank);
  p.Name = text;
  std::memset(text, 0, sizeof(text));
  cursor.GetField(3, record, text, blank);
  p.Dept = text;
  cursor.GetField(4, record, &p.Salary, blank);
  cursor.GetField(5, record, &p.Counter, blank);
  return p;
}

// Reads a table's data file with pread at the file format's offsets, independent of the engine: the header
// (offsets 25 .. 47) and per slot its status, next-free number, ID, hash and field bytes.
class TRawDataFile {
 public:
  explicit TRawDataFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    uint8_t header[512] = {};
    if (pread(fd, header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header))) {
      Head = U32(header + 25);
      NextEnding = U32(header + 29);
      LastRecordID = U32(header + 33);
      LastAutoIncID = U32(header + 37);
      RecordCount = U32(header + 41);
      RecordLength = header[45] | header[46] << 8;
      FieldCount = header[47] | header[48] << 8;
      for (int32_t n = 1; n < NextEnding; ++n) {
        std::vector<uint8_t> slot(static_cast<size_t>(RecordLength));
        pread(fd, slot.data(), slot.size(), SlotOffset(n));
        Slots.push_back(std::move(slot));
      }
    }
    close(fd);
  }
  off_t SlotOffset(int32_t n) const { return 512 + off_t{FieldCount} * 768 + off_t{n - 1} * RecordLength; }
  const std::vector<uint8_t>& Slot(int32_t n) const { return Slots.at(static_cast<size_t>(n - 1)); }
  int Status(int32_t n) const { return Slot(n)[0]; }
  int32_t NextFree(int32_t n) const { return U32(Slot(n).data() + 1); }
  int32_t ID(int32_t n) const { return U32(Slot(n).data() + 5); }
  static int32_t U32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
  }

  int32_t Head = 0, NextEnding = 0, LastRecordID = 0, LastAutoIncID = 0, RecordCount = 0;
  int32_t RecordLength = 0, FieldCount = 0;
  std::vector<std::vector<uint8_t>> Slots;
};

}  // namespace test
}  // namespace norvex
