#pragma once

#include <array>
#include <cstdint>

#include "engine/foundation/index_definition.h"
#include "engine/foundation/md5.h"

namespace norvex {

// The index file: a 512-byte header, 32 index definition slots of 768 bytes (slot k at 512 + 768 x k), then
// the pages of IndexPageSize bytes (page n at 25088 + (n - 1) x IndexPageSize). For an encrypted table the
// header is enciphered as one chain, the whole definition area as one chain (unused slots included) and every
// page by itself. Integers are little-endian; nothing is padded.
constexpr int32_t NORVEX_INDEX_HEADER_SIZE = 512;
constexpr int32_t NORVEX_INDEX_DEFINITION_SIZE = 768;
constexpr int32_t NORVEX_INDEX_SLOTS = 32;
constexpr int32_t NORVEX_INDEX_DEFINITIONS_SIZE = NORVEX_INDEX_SLOTS * NORVEX_INDEX_DEFINITION_SIZE;  // 24576
constexpr int32_t NORVEX_INDEX_FILE_HEADER_SIZE = NORVEX_INDEX_HEADER_SIZE + NORVEX_INDEX_DEFINITIONS_SIZE;
// Slot 0 holds the primary index, slots 1 to IndexCount the secondary ones, slot 31 the text index.
constexpr uint8_t NORVEX_PRIMARY_INDEX_SLOT = 0;
constexpr uint8_t NORVEX_MAX_SECONDARY_INDEXES = 30;
constexpr uint8_t NORVEX_TEXT_INDEX_SLOT = 31;
// The text index's fixed parameters.
constexpr char NORVEX_TEXT_INDEX_NAME[] = "Sys Text";
constexpr uint16_t NORVEX_TEXT_INDEX_KEY_SIZE = 68;
// A key (without a non-unique index's 4 record-ID bytes) takes 1 to 4106 bytes and fits three times into a
// page's data area.
constexpr int32_t NORVEX_MAX_KEY_SIZE = 4106;
// The page sizes a table may have.
constexpr int32_t NORVEX_MIN_INDEX_PAGE_SIZE = 1024;
constexpr int32_t NORVEX_MAX_INDEX_PAGE_SIZE = 16384;
// The header in front of every page.
constexpr int32_t NORVEX_PAGE_HEADER_SIZE = 13;

struct TNORVEXIndexHeader {
  int32_t UpdateStamp = 0;     // 0
  uint8_t VersionNum = 0;      // 8
  TMD5Digest FileSignature{};  // 9
  int32_t NextFreePage = 0;    // 25: head of the free-page chain, 0 when empty
  int32_t NextEndingPage = 0;  // 29: number of the next page appended; 1 without pages
  uint8_t IndexCount = 0;      // 33: secondary indexes, 0 to 30
  std::array<int32_t, NORVEX_INDEX_SLOTS> RootPages{};      // 34: root page per slot, 0 when none
  std::array<int32_t, NORVEX_INDEX_SLOTS> DataRootPages{};  // 162: data page per slot (slot 31 only)
  bool IsDirty = false;                                     // 290: written as it stands, cleared on read
};

void WriteIndexHeader(uint8_t* page, const TNORVEXIndexHeader& header);
void ReadIndexHeader(const uint8_t* page, TNORVEXIndexHeader& header);

// A definition as a table file stores it (texts longer than their room are cut), and read back: a text's
// length byte is taken as it stands (a name may then read longer than 60, which the header check reports);
// its characters never reach past the 768 bytes.
void WriteDiskIndexDefinition(uint8_t* record, const TNORVEXIndexDefinition& definition);
void ReadDiskIndexDefinition(const uint8_t* record, TNORVEXIndexDefinition& definition);

// The record-ID index that slot 0 holds when the table has no primary index of its own: unnamed, unique, one
// key field (-1), key size 5, no compression, key statistics on.
TNORVEXIndexDefinition AutoPrimaryIndexDefinition();

// Whether a page size can lay out an index file: 1024 to 16384 bytes, a multiple of 8.
bool ValidIndexPageSize(int32_t pageSize);

// Page types.
constexpr uint8_t NORVEX_PAGE_ROOT = 0;  // root with children
constexpr uint8_t NORVEX_PAGE_INTERNAL = 1;
constexpr uint8_t NORVEX_PAGE_LEAF = 2;
constexpr uint8_t NORVEX_PAGE_ROOT_LEAF = 3;  // root that is also the only leaf
constexpr uint8_t NORVEX_PAGE_DATA = 4;       // opaque bytes (the text index's parameters)

struct TNORVEXPageHeader {
  uint8_t PageType = 0;         // 0
  uint16_t NumberOfKeys = 0;    // 1
  int32_t LeftNumber = 0;       // 3: left neighbour on the same level, 0 when none
  int32_t RightNumber = 0;      // 7: right neighbour; in a free page the next free page
  uint16_t CompressedSize = 0;  // 11: bytes of the packed keys of a compressed leaf, else 0
};

void WritePageHeader(uint8_t* page, const TNORVEXPageHeader& header);
void ReadPageHeader(const uint8_t* page, TNORVEXPageHeader& header);

}  // namespace norvex
