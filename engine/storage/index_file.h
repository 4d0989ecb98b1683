#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/index_definition.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/index_page.h"

namespace norvex {

// The index file of a table: its header, the 32 index definition slots and the B-tree pages of all its
// indexes, read and written through the buffer cache (one TNORVEXPage per page). The table manager owns it,
// gives it the page size from the data header before opening or creating it, and works it under the table's
// locks.
//
// Slot 0 holds the primary index (the record-ID index when the table has none of its own), slots 1 to
// IndexCount the secondary indexes in the order they were added, slot 31 the text index "Sys Text". Only
// those slots are read and written; the others are zero.
class TNORVEXIndexFile : public TNORVEXBufferedFile {
 public:
  using TNORVEXBufferedFile::TNORVEXBufferedFile;
  ~TNORVEXIndexFile() override;

  // The data header's index page size; set before OpenFile or CreateFile.
  void SetIndexPageSize(int32_t value) { FIndexPageSize = value; }
  int32_t GetIndexPageSize() const { return FIndexPageSize; }

  std::string GetProperFileName() const override;
  // Opens, reads the header (deciphered for an encrypted table), checks version and signature (12035, 12036)
  // and that the page size, the page count and IndexCount can lay out the file (8961), reads the definitions
  // and sizes the cache.
  void OpenFile() override;
  // Zeroes the definitions, then closes.
  void CloseFile() override;
  // Creates the file empty with a new header (version 6, the engine's signature, no pages, zero slots),
  // dirty. A page size outside 1024 .. 16384 or not a multiple of 8 raises 9487.
  void CreateFile() override;

  std::unique_ptr<TNORVEXBuffer> CreateBuffer() override;
  // 8965 with the table and database names.
  [[noreturn]] void CorruptError() final;
  // 9479 when the file passed the engine's maximum file size.
  void CheckMaxBuffers() override;
  void IncNextBuffer() override;
  // The settings' cache size; more for a private table, and while an index is built into the file held
  // exclusively.
  int32_t CalculateCapacity() override;
  // Sizes the cache for an index build (NORVEX_BUILD_CACHE_BYTES) while the file is held exclusively, or back
  // to the settings (as far as free buffers allow). An exclusive file writes its pages in block order however
  // many it keeps, so the file ends with the same bytes.
  void SetBuildCache(bool value);
  int32_t CalculateReadAhead() override { return 1; }
  int32_t GetIOBlockSize() const override { return FIndexPageSize; }
  int32_t GetBufferSize() const override { return FIndexPageSize - NORVEX_PAGE_HEADER_SIZE; }
  int64_t GetHeaderSize() const override { return NORVEX_INDEX_FILE_HEADER_SIZE; }
  int32_t GetIOBlocksUsed() const override { return FHeader.NextEndingPage - 1; }
  int32_t GetLastUpdateStamp() const override { return FHeader.UpdateStamp; }
  uint8_t GetMRUBuffers() const override { return 2; }
  uint8_t GetBufferExpand() const override { return 4; }
  // Reads the 512 bytes under the file's I/O section, deciphers them (encrypted table), clears IsDirty.
  void ReadHeader() override;
  // A remote table's index header and definitions (positions 0 .. the header's count, and the text index's)
  // as its server sent them.
  void TakeHeader(const uint8_t* header, const std::vector<TNORVEXIndexDefinition>& indexes,
                  const TNORVEXIndexDefinition& textIndex);
  // When forced or dirty: raises the update stamp, writes the 512 bytes (IsDirty as it stands; enciphered for
  // an encrypted table), marks the table written to and clears IsDirty. True when written. No date is kept.
  bool WriteHeader(bool force) override;
  void UpdateHeaderStamp() override;
  // Cuts the file after the definitions and forgets every page; the definitions stay.
  void ClearHeader() override;
  // 8961 at the first fault the header or a definition in use shows.
  void CheckHeader() override;
  // Reports every fault through the cursor, one line each, and unless verifying only fixes what it can (in
  // memory, header and definitions then dirty). True when no fault was found.
  bool RepairHeader(TNORVEXCursorServices* cursor, bool verifyOnly) override;
  // Reads the header again; true when another writer raised its update stamp. A header that can no longer lay
  // out the file raises 8961.
  bool CheckForChanges() override;
  bool HeaderChanged() const override { return FHeader.IsDirty; }
  bool DefinitionsChanged() const override { return FIndexesAreDirty; }
  void MarkChanged(bool header, bool definitions) override {
    FHeader.IsDirty |= header;
    FIndexesAreDirty |= definitions;
  }

  // ---- Header ----

  const TNORVEXIndexHeader& Header() const { return FHeader; }
  // The 512 bytes of the header in plain text.
  void GetHeader(uint8_t* header) const;
  bool HeaderIsDirty() const { return FHeader.IsDirty; }
  bool IndexesAreDirty() const { return FIndexesAreDirty; }
  // The slot's root page and data page (slots 0 .. 31; others raise 8965). Setters mark the header dirty
  // when the value changes.
  int32_t GetRootPageNumber(int32_t slot) const;
  void SetRootPageNumber(int32_t slot, int32_t page);
  int32_t GetDataRootPageNumber(int32_t slot) const;
  void SetDataRootPageNumber(int32_t slot, int32_t page);
  // The head of the free chain, else a new page at the end. A head outside the file raises 8965.
  int32_t GetNextFreePageNumber();
  void SetNextFreePageNumber(int32_t page);
  uint8_t GetIndexCount() const { return FHeader.IndexCount; }
  // More than 30 raises 9487.
  void SetIndexCount(uint8_t count);
  // 0, or 1 .. the pages in use of a file that has pages.
  bool CheckPageNumber(int64_t page) const;

  // ---- Definitions ----

  // Slot 0 holds the record-ID index.
  bool GetAutoPrimaryIndex() const;
  // The slot's definition in memory (slots 0 .. 31; others raise 8965).
  TNORVEXIndexDefinition& GetIndexDefinition(int32_t slot);
  // Takes name (up to 60 characters), key size, descending, case, unique, compression, statistics and the
  // key fields; clears IndexChanged and the reserved bytes; the slot's root page becomes 0. Header and
  // definitions dirty.
  void SetIndexDefinition(int32_t slot, const TNORVEXIndexDefinition& definition);
  // Takes only the name and the key fields with their descending flags. Definitions dirty.
  void UpdateIndexDefinition(int32_t slot, const TNORVEXIndexDefinition& definition);
  // A user primary index in slot 0 (always unique). 9993 when one is already defined, 9487 for more than 128
  // key fields, 12292 for a BLOB key field; a refused definition changes nothing.
  void AddPrimaryIndex(const TNORVEXIndexDefinition& definition);
  // A secondary index in the next slot. In this order: 9487 for a 31st index or more than 128 key fields,
  // 10010 without a name, 10022 for a name that does not start with a letter, "_" or a character 128 .. 254,
  // 10027 for a name another secondary index has (trimmed, case ignored), 12292 for a BLOB key field. A
  // refused definition changes nothing.
  void AddSecondaryIndex(const TNORVEXIndexDefinition& definition);
  // With adjust, a secondary slot goes away: the later slots move down with their root and data pages and
  // IndexCount drops. Otherwise the slot's root page becomes 0, and a user primary index becomes the
  // record-ID index again. Header and definitions dirty either way; freeing pages is the caller's.
  void DeleteIndex(int32_t slot, bool adjust);
  // A slot 0 .. IndexCount named so, compared without trimming, case ignored.
  bool IndexExists(const std::string& name) const;
  // Reads the definition area (one chain for an encrypted table); slots 0 .. IndexCount and 31 are taken.
  void ReadIndexes();
  // When forced or changed: writes slots 0 .. IndexCount and 31, zeros elsewhere (one chain for an encrypted
  // table). True when written.
  bool WriteIndexes(bool force);
  void FreeIndexDefinitions();

 private:
  void CheckOpenedHeader();
  void CheckSlot(int32_t slot) const;
  // Raises with the table, database, index and field names.
  [[noreturn]] void RaiseIndexError(uint16_t code, const std::string& indexName,
                                    const std::string& fieldName = {});
  // 12292 for the first key field that is a BLOB field.
  void CheckNoBlobKeyFields(const TNORVEXIndexDefinition& definition, const std::string& indexName);
  bool Encrypted() const { return FTableManager->GetEncrypted(); }
  void MarkDirty() {
    FHeader.IsDirty = true;
    FIndexesAreDirty = true;
  }

  bool FBuildCache = false;
  TNORVEXIndexHeader FHeader;
  bool FIndexesAreDirty = false;
  std::array<TNORVEXIndexDefinition, NORVEX_INDEX_SLOTS> FIndexDefinitions;
  int32_t FIndexPageSize = 0;
};

}  // namespace norvex
