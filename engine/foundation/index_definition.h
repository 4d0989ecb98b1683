#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace norvex {

// Key fields an index may have, and the longest index name.
constexpr int32_t NORVEX_MAX_KEY_FIELDS = 128;
constexpr uint8_t NORVEX_MAX_INDEX_NAME = 60;

// How an index packs the keys of its leaf pages.
constexpr uint8_t NORVEX_KEY_COMPRESS_NONE = 0;
constexpr uint8_t NORVEX_KEY_COMPRESS_DUPLICATE = 1;  // leading bytes shared with the previous key
constexpr uint8_t NORVEX_KEY_COMPRESS_TRAILING = 2;   // zero bytes at the end of the key
constexpr uint8_t NORVEX_KEY_COMPRESS_FULL = 3;       // both

// Key field numbers of the record's own values.
constexpr int16_t NORVEX_RECORD_ID_FIELD = -1;
constexpr int16_t NORVEX_RECORD_HASH_FIELD = -2;

// One index of a table, in memory. In a table file and on the wire it is a 768-byte record written field by
// field at the offsets given beside each member; the texts there are a length byte followed by up to the
// stated number of 8-bit characters, and every byte no member covers is zero.
struct TNORVEXIndexDefinition {
  std::string IndexName;            // 0: up to 60 characters; empty for the primary
  uint16_t KeySize = 0;             // 61: bytes of one key
  uint8_t KeyForeign = 0;           // 63: always 0
  uint8_t KeyForeignRule = 0;       // 64: always 0
  std::string KeyForeignTable;      // 65: always empty (up to 60 characters)
  bool KeyDescending = false;       // 126: the whole index descending
  bool KeyCaseInsensitive = false;  // 127
  bool KeyUnique = false;           // 128
  uint8_t KeyCompressionType = 0;   // 129: NORVEX_KEY_COMPRESS_*
  uint8_t KeyFieldCount = 0;        // 130: 1 .. 128
  std::array<bool, NORVEX_MAX_KEY_FIELDS> KeyDescendingFields{};  // 131: per key field
  std::array<int16_t, NORVEX_MAX_KEY_FIELDS> KeyFields{};  // 259: field numbers in key order, then zeros
  bool NoKeyStatistics = false;                            // 515: upper pages keep no key counts
  bool IndexChanged = false;                               // 516: the definition was altered
  bool RemoveIndex = false;                                // 517: marked for removal by header repair
};

}  // namespace norvex
