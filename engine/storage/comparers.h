#pragma once

#include <cstdint>
#include <string>

namespace norvex {

class TNORVEXLocale;

// The comparers by which the engine keeps its lists sorted. Each returns -1, 0 or 1.

// A character of a locale; the locale's character map sorts these.
struct TNORVEXLocaleChar {
  uint32_t LocaleID;
  char Char;
};

// Two characters by the single-character collation (accents ignored) of the first item's locale.
int CompareLocaleChars(const TNORVEXLocaleChar& a, const TNORVEXLocaleChar& b);

// Two locales by name, case-sensitive, by the engine's general collation (the order of the locale list).
int CompareLocales(const TNORVEXLocale& a, const TNORVEXLocale& b);

// A registered file's name with a name, both without leading and trailing blanks and control characters, as
// file names compare (case ignored, "\" and "/" alike).
int CompareFileNames(const std::string& registeredName, const std::string& name);

// A held lock's begin offset with an offset, as signed 64-bit numbers.
int CompareLocks(int64_t lockOffset, int64_t offset);

// A buffer's number with a number.
int CompareBufferNumbers(uint32_t bufferNumber, uint32_t number);

// A table manager's table name with a name, trimmed and compared as file names.
int CompareTables(const std::string& tableName, const std::string& name);

// What a filter key buffer carries: the cursor it belongs to, which compares keys of its active index.
class TNORVEXFilterKeyOwner {
 public:
  virtual ~TNORVEXFilterKeyOwner() = default;
  // Compares two keys over keySize bytes, field by field: -1, 0 or 1.
  virtual int CompareKeys(const uint8_t* key1, const uint8_t* key2, uint16_t keySize) const = 0;
  virtual uint16_t KeySize() const = 0;
};

struct TNORVEXFilterKey {
  const TNORVEXFilterKeyOwner* Cursor;
  const uint8_t* Key;
};

// Two filter keys through the cursor of the first, over that cursor's key size.
int CompareFilterKeys(const TNORVEXFilterKey& a, const TNORVEXFilterKey& b);

// What a table manager tells about the table lock manager that orders a transaction's tables.
class TNORVEXLockOrderedTable {
 public:
  virtual ~TNORVEXLockOrderedTable() = default;
  virtual bool HasTableLockManager() const = 0;
  // The table ID of the table lock manager; asked only when there is one.
  virtual int32_t TableID() const = 0;
};

// Two table managers by their table lock managers' table IDs; one without a lock manager sorts before one
// with it, two without compare equal.
int CompareTableIDs(const TNORVEXLockOrderedTable& a, const TNORVEXLockOrderedTable& b);

}  // namespace norvex
