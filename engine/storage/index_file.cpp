/*
 * Keeps a table's index file in memory as a header plus an array of index definitions, and moves
 * both to and from disk. Slot numbers tie everything together: slot 0 is the primary index, slots
 * 1 to IndexCount are the secondary ones, and the text index has its own slot; the same number
 * selects a definition, a root page and a data root page. Opening reads the header before the
 * definitions, because IndexCount decides which slots hold data. Changes are made in memory and
 * flagged, then reach the file through WriteHeader and WriteIndexes. The header's update stamp
 * lets CheckForChanges notice that the file has been written since it was last read.
 */
#include "engine/storage/index_file.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/io_section.h"

namespace norvex {

namespace {

const char kPrimaryName[] = "Primary";

// The definition as SetIndexDefinition stores it: what a definition says of its keys, nothing else.
TNORVEXIndexDefinition KeyPart(const TNORVEXIndexDefinition& d) {
  // Members not copied here keep their defaults, so run-time state in the caller's definition
  // never reaches a stored slot.
  TNORVEXIndexDefinition result;
  result.IndexName = d.IndexName.substr(0, NORVEX_MAX_INDEX_NAME);
  result.KeySize = d.KeySize;
  result.KeyDescending = d.KeyDescending;
  result.KeyCaseInsensitive = d.KeyCaseInsensitive;
  result.KeyUnique = d.KeyUnique;
  result.KeyCompressionType = d.KeyCompressionType;
  result.NoKeyStatistics = d.NoKeyStatistics;
  result.KeyFieldCount = d.KeyFieldCount;
  result.KeyFields = d.KeyFields;
  result.KeyDescendingFields = d.KeyDescendingFields;
  return result;
}

// Slots past IndexCount other than the text index's are neither read nor written.
bool SlotInUse(int32_t slot, uint8_t indexCount) {
  // With IndexCount 2 this accepts slots 0, 1, 2 and the text slot. ReadIndexes and WriteIndexes
  // must share this test, or one would read a slot the other had skipped.
  return slot <= indexCount || slot == NORVEX_TEXT_INDEX_SLOT;
}

}  // namespace

// The table manager is used here, so it has to outlive this object.
TNORVEXIndexFile::~TNORVEXIndexFile() {
  if (!FTableManager->GetIsRemote()) {
    try {
      CloseFile();
    } catch (...) {
      // A destructor cannot raise; the handle goes back to the registry either way.
    }
  }
}

std::string TNORVEXIndexFile::GetProperFileName() const { return FTableManager->GetProperTableName(); }

void TNORVEXIndexFile::CorruptError() { RaiseTableError(NORVEX_INDEXCORRUPT); }

// Callers have no return after a failed check and would run on into the change they guard against,
// so they depend on RaiseError throwing.
void TNORVEXIndexFile::RaiseIndexError(uint16_t code, const std::string& indexName,
                                       const std::string& fieldName) {
  FTableManager->GetEngineManager().RaiseError(code, {.DatabaseName = FTableManager->GetProperDatabaseName(),
                                                      .TableName = FTableManager->GetProperTableName(),
                                                      .FieldName = fieldName,
                                                      .IndexName = indexName});
}

void TNORVEXIndexFile::CheckOpenedHeader() {
  CheckVersionAndSignature(FHeader.VersionNum, FHeader.FileSignature);
  // IndexCount later bounds loops that index the slot arrays directly, so it must be in range
  // before ReadIndexes runs. NextEndingPage is 1 in a new file and grows from there, so a smaller
  // value cannot be valid.
  if (FHeader.IndexCount > NORVEX_MAX_SECONDARY_INDEXES || FHeader.NextEndingPage < 1)
    RaiseTableError(NORVEX_HEADERCORRUPT);
}

void TNORVEXIndexFile::OpenFile() {
  if (!ValidIndexPageSize(FIndexPageSize)) RaiseTableError(NORVEX_HEADERCORRUPT);
  // The order matters from here: the old state is cleared, the header is read and checked, and
  // then ReadIndexes uses its IndexCount.
  TNORVEXBufferedFile::OpenFile();
  FHeader = TNORVEXIndexHeader();
  FreeIndexDefinitions();
  ReadHeader();
  CheckOpenedHeader();
  ReadIndexes();
  InitializeBuffers();
}

void TNORVEXIndexFile::CloseFile() {
  // The definitions are emptied without being written, so WriteIndexes must already have run if
  // they were changed.
  FreeIndexDefinitions();
  TNORVEXBufferedFile::CloseFile();
}

void TNORVEXIndexFile::CreateFile() {
  if (!ValidIndexPageSize(FIndexPageSize)) RaiseTableError(NORVEX_INDEXLIMIT);
  TNORVEXBufferedFile::CreateFile();
  FHeader = TNORVEXIndexHeader();
  FreeIndexDefinitions();
  FHeader.VersionNum = NORVEX_FILE_VERSION;
  FHeader.FileSignature = FTableManager->GetEngineManager().SignatureDigest();
  // Page numbers start at 1, since 0 stands for no page. A value of 1 here means no page has been
  // allocated yet, which CheckPageNumber relies on.
  FHeader.NextEndingPage = 1;
  FHeader.IsDirty = true;
}

std::unique_ptr<TNORVEXBuffer> TNORVEXIndexFile::CreateBuffer() {
  return std::make_unique<TNORVEXPage>(this);
}

void TNORVEXIndexFile::CheckMaxBuffers() {
  if (GetFileSize() > FTableManager->GetEngineManager().FMaximumFileSize) RaiseTableError(NORVEX_TABLEFULL);
}

void TNORVEXIndexFile::IncNextBuffer() {
  ++FHeader.NextEndingPage;
  FHeader.IsDirty = true;
}

int32_t TNORVEXIndexFile::CalculateCapacity() {
  const TNORVEXEngineManager& engine = FTableManager->GetEngineManager();
  const int32_t size = GetBufferSize();
  // The byte limit is turned into a number of pages: a limit of 65536 with 4096-byte pages gives
  // 16, which the next step lowers to 10 if the count limit is 10. A page size of zero skips the
  // division and uses the count limit alone.
  int64_t count = size > 0 ? engine.FMaxIndexBufferSize / size : engine.FMaxIndexBufferCount;
  count = std::min<int64_t>(count, engine.FMaxIndexBufferCount);
  if (size > 0) {
    // These two minimums come after the count limit, so a private table or an index build can hold
    // more pages than FMaxIndexBufferCount allows.
    if (FTableManager->GetPrivate()) count = std::max<int64_t>(count, NORVEX_PRIVATE_CACHE_BYTES / size);
    if (FBuildCache && Exclusive()) count = std::max<int64_t>(count, NORVEX_BUILD_CACHE_BYTES / size);
  }
  // At least one buffer is kept even when a page is larger than the byte limit and the division
  // gives 0.
  return static_cast<int32_t>(std::clamp<int64_t>(count, 1, INT32_MAX));
}

void TNORVEXIndexFile::SetBuildCache(bool value) {
  // CalculateCapacity honours the flag only while the file is held exclusively.
  FBuildCache = value;
  AdjustBuffers();
}

void TNORVEXIndexFile::ReadHeader() {
  uint8_t page[NORVEX_INDEX_HEADER_SIZE];
  {
    // The section spans both calls because the read depends on the position the seek has set.
    TNORVEXIOSection section(*this);
    Seek(0);
    Read(page, NORVEX_INDEX_HEADER_SIZE, false);
  }
  if (Encrypted()) FTableManager->Decrypt(page, NORVEX_INDEX_HEADER_SIZE);
  ReadIndexHeader(page, FHeader);
  // Memory now matches the disk. Header changes not yet written are lost, so write them before
  // calling this.
  FHeader.IsDirty = false;
}

void TNORVEXIndexFile::TakeHeader(const uint8_t* header, const std::vector<TNORVEXIndexDefinition>& indexes,
                                  const TNORVEXIndexDefinition& textIndex) {
  // Takes the state from the caller instead of the file. The header bytes must already be plain,
  // as nothing is decrypted here.
  ReadIndexHeader(header, FHeader);
  FHeader.IsDirty = false;
  FIndexDefinitions.fill(TNORVEXIndexDefinition());
  // Stops short of the text slot, which is filled from its own argument; surplus entries are
  // ignored.
  for (size_t slot = 0; slot < indexes.size() && slot < NORVEX_TEXT_INDEX_SLOT; ++slot)
    FIndexDefinitions[slot] = indexes[slot];
  FIndexDefinitions[NORVEX_TEXT_INDEX_SLOT] = textIndex;
}

bool TNORVEXIndexFile::WriteHeader(bool force) {
  if (!force && !FHeader.IsDirty) return false;
  // The stamp is raised before the header is serialized, so the disk and memory hold the same new
  // value and a later CheckForChanges does not mistake this write for someone else's.
  ++FHeader.UpdateStamp;
  uint8_t page[NORVEX_INDEX_HEADER_SIZE];
  WriteIndexHeader(page, FHeader);
  // Encryption works on the local copy, leaving FHeader readable.
  if (Encrypted()) FTableManager->Encrypt(page, NORVEX_INDEX_HEADER_SIZE);
  {
    TNORVEXIOSection section(*this);
    Seek(0);
    Write(page, NORVEX_INDEX_HEADER_SIZE);
  }
  FTableManager->SetWrittenTo(true);
  // Cleared after the write, so an exception on the way leaves the header marked for another try.
  FHeader.IsDirty = false;
  return true;
}

void TNORVEXIndexFile::UpdateHeaderStamp() {
  ++FHeader.UpdateStamp;
  FHeader.IsDirty = true;
  FTableManager->SetWrittenTo(true);
}

void TNORVEXIndexFile::ClearHeader() {
  // IndexCount and the definitions are not reset here: the indexes stay defined but have no pages,
  // as their roots become 0.
  TNORVEXBufferedFile::ClearHeader();
  FHeader.VersionNum = NORVEX_FILE_VERSION;
  FHeader.UpdateStamp = 0;
  FHeader.NextEndingPage = 1;
  FHeader.NextFreePage = 0;
  FHeader.RootPages.fill(0);
  FHeader.DataRootPages.fill(0);
  FHeader.IsDirty = true;
}

bool TNORVEXIndexFile::CheckForChanges() {
  // The old stamp has to be saved first because ReadHeader overwrites it. The test is for
  // inequality, so a stamp that ClearHeader has set back to 0 also counts as a change.
  const int32_t stamp = FHeader.UpdateStamp;
  ReadHeader();
  if (FHeader.IndexCount > NORVEX_MAX_SECONDARY_INDEXES || FHeader.NextEndingPage < 1)
    RaiseTableError(NORVEX_HEADERCORRUPT);
  return FHeader.UpdateStamp != stamp;
}

// ---- Header fields ----

void TNORVEXIndexFile::GetHeader(uint8_t* header) const { WriteIndexHeader(header, FHeader); }

void TNORVEXIndexFile::CheckSlot(int32_t slot) const {
  // The cast is needed because CorruptError is not const; the header and definitions are left as
  // they are.
  if (slot < 0 || slot >= NORVEX_INDEX_SLOTS) const_cast<TNORVEXIndexFile*>(this)->CorruptError();
}

int32_t TNORVEXIndexFile::GetRootPageNumber(int32_t slot) const {
  CheckSlot(slot);
  return FHeader.RootPages[static_cast<size_t>(slot)];
}

void TNORVEXIndexFile::SetRootPageNumber(int32_t slot, int32_t page) {
  CheckSlot(slot);
  int32_t& root = FHeader.RootPages[static_cast<size_t>(slot)];
  // Storing the same page again must not set the dirty flag, or WriteHeader would write the header
  // and raise the stamp for nothing.
  if (root == page) return;
  root = page;
  FHeader.IsDirty = true;
}

int32_t TNORVEXIndexFile::GetDataRootPageNumber(int32_t slot) const {
  CheckSlot(slot);
  return FHeader.DataRootPages[static_cast<size_t>(slot)];
}

void TNORVEXIndexFile::SetDataRootPageNumber(int32_t slot, int32_t page) {
  CheckSlot(slot);
  int32_t& root = FHeader.DataRootPages[static_cast<size_t>(slot)];
  if (root == page) return;
  root = page;
  FHeader.IsDirty = true;
}

bool TNORVEXIndexFile::CheckPageNumber(int64_t page) const {
  // Zero is the empty link, so it passes; a caller that needs a real page must test for it
  // separately.
  if (page == 0) return true;
  return page > 0 && FHeader.NextEndingPage != 1 && page <= GetIOBlocksUsed();
}

int32_t TNORVEXIndexFile::GetNextFreePageNumber() {
  // With no free page to reuse, the answer is the page just past the end. Nothing is reserved
  // here: IncNextBuffer moves the end and SetNextFreePageNumber moves the head of the free list.
  if (FHeader.NextFreePage == 0) return FHeader.NextEndingPage;
  if (!CheckPageNumber(FHeader.NextFreePage)) CorruptError();
  return FHeader.NextFreePage;
}

void TNORVEXIndexFile::SetNextFreePageNumber(int32_t page) {
  if (FHeader.NextFreePage == page) return;
  FHeader.NextFreePage = page;
  FHeader.IsDirty = true;
}

void TNORVEXIndexFile::SetIndexCount(uint8_t count) {
  if (count > NORVEX_MAX_SECONDARY_INDEXES) RaiseTableError(NORVEX_INDEXLIMIT);
  if (FHeader.IndexCount == count) return;
  // The definitions are left alone. Lowering the count takes the slots above it out of use, so
  // WriteIndexes skips them and the next ReadIndexes resets them.
  FHeader.IndexCount = count;
  FHeader.IsDirty = true;
}

// ---- Definitions ----

bool TNORVEXIndexFile::GetAutoPrimaryIndex() const {
  // There is no separate flag: an automatic primary index is recognized by having the record ID as
  // its first key field.
  return FIndexDefinitions[NORVEX_PRIMARY_INDEX_SLOT].KeyFields[0] == NORVEX_RECORD_ID_FIELD;
}

TNORVEXIndexDefinition& TNORVEXIndexFile::GetIndexDefinition(int32_t slot) {
  CheckSlot(slot);
  // The reference gives direct access to the slot, and changes made through it do not set
  // FIndexesAreDirty.
  return FIndexDefinitions[static_cast<size_t>(slot)];
}

void TNORVEXIndexFile::SetIndexDefinition(int32_t slot, const TNORVEXIndexDefinition& definition) {
  CheckSlot(slot);
  FIndexDefinitions[static_cast<size_t>(slot)] = KeyPart(definition);
  // The index starts again without a root page, as keys stored under the old definition may not
  // fit the new one.
  FHeader.RootPages[static_cast<size_t>(slot)] = 0;
  MarkDirty();
}

void TNORVEXIndexFile::UpdateIndexDefinition(int32_t slot, const TNORVEXIndexDefinition& definition) {
  // Unlike SetIndexDefinition, this keeps the root page and the key size, so the new fields must
  // still describe the keys already stored.
  TNORVEXIndexDefinition& d = GetIndexDefinition(slot);
  d.IndexName = definition.IndexName.substr(0, NORVEX_MAX_INDEX_NAME);
  d.KeyFields = definition.KeyFields;
  d.KeyDescendingFields = definition.KeyDescendingFields;
  FIndexesAreDirty = true;
}

void TNORVEXIndexFile::CheckNoBlobKeyFields(const TNORVEXIndexDefinition& definition,
                                            const std::string& indexName) {
  for (int32_t i = 0; i < definition.KeyFieldCount && i < NORVEX_MAX_KEY_FIELDS; ++i) {
    const TNORVEXFieldDefinition* field =
        FTableManager->GetFieldDefinitionByNumber(definition.KeyFields[static_cast<size_t>(i)]);
    // A field number with no definition is passed over, not treated as an error.
    if (field != nullptr && field->DataType == NORVEX_BLOB)
      RaiseIndexError(NORVEX_SEARCHCOLREQD, indexName, field->FieldName);
  }
}

void TNORVEXIndexFile::AddPrimaryIndex(const TNORVEXIndexDefinition& definition) {
  const TNORVEXIndexDefinition& primary = FIndexDefinitions[NORVEX_PRIMARY_INDEX_SLOT];
  // A key size of 0 means no primary index is defined. An automatic one may be replaced, but one
  // chosen by the user must be deleted first.
  if (primary.KeySize != 0 && !GetAutoPrimaryIndex())
    RaiseIndexError(NORVEX_PRIMARYKEYREDEFINE, kPrimaryName);
  if (definition.KeyFieldCount > NORVEX_MAX_KEY_FIELDS) RaiseIndexError(NORVEX_INDEXLIMIT, kPrimaryName);
  CheckNoBlobKeyFields(definition, kPrimaryName);
  TNORVEXIndexDefinition d = KeyPart(definition);
  d.IndexName.clear();
  // A primary key is unique whatever the caller's definition says.
  d.KeyUnique = true;
  FIndexDefinitions[NORVEX_PRIMARY_INDEX_SLOT] = d;
  FHeader.RootPages[NORVEX_PRIMARY_INDEX_SLOT] = 0;
  FHeader.DataRootPages[NORVEX_PRIMARY_INDEX_SLOT] = 0;
  MarkDirty();
}

void TNORVEXIndexFile::AddSecondaryIndex(const TNORVEXIndexDefinition& definition) {
  const std::string& name = definition.IndexName;
  // Every check comes before the first change, so a rejected definition leaves the count and the
  // slots untouched.
  if (FHeader.IndexCount >= NORVEX_MAX_SECONDARY_INDEXES) RaiseIndexError(NORVEX_INDEXLIMIT, name);
  if (definition.KeyFieldCount > NORVEX_MAX_KEY_FIELDS) RaiseIndexError(NORVEX_INDEXLIMIT, name);
  if (name.empty()) RaiseIndexError(NORVEX_INDEXNAMEREQUIRED, name);
  if (!IsAlpha(name[0])) RaiseIndexError(NORVEX_INVALIDINDEXNAME, name);
  const std::string trimmed = TrimText(name);
  for (int32_t slot = 1; slot <= FHeader.IndexCount; ++slot)
    if (SameText(TrimText(FIndexDefinitions[static_cast<size_t>(slot)].IndexName), trimmed))
      RaiseIndexError(NORVEX_INDEXEXISTS, name);
  CheckNoBlobKeyFields(definition, name);
  // The count is raised first and then used as the slot: with two secondary indexes the new one
  // takes slot 3.
  const size_t slot = ++FHeader.IndexCount;
  FIndexDefinitions[slot] = KeyPart(definition);
  FHeader.RootPages[slot] = 0;
  FHeader.DataRootPages[slot] = 0;
  MarkDirty();
}

void TNORVEXIndexFile::DeleteIndex(int32_t slot, bool adjust) {
  CheckSlot(slot);
  const auto s = static_cast<size_t>(slot);
  // Closes the gap by moving later secondary indexes down one slot. With IndexCount 3, deleting
  // slot 2 moves slot 3 to slot 2 and leaves a count of 2. Slot numbers held elsewhere for the
  // moved indexes are then out of date.
  if (adjust && slot >= 1 && slot <= NORVEX_MAX_SECONDARY_INDEXES) {
    for (size_t i = s; i < NORVEX_MAX_SECONDARY_INDEXES; ++i) {
      FIndexDefinitions[i] = FIndexDefinitions[i + 1];
      FHeader.RootPages[i] = FHeader.RootPages[i + 1];
      FHeader.DataRootPages[i] = FHeader.DataRootPages[i + 1];
    }
    FIndexDefinitions[NORVEX_MAX_SECONDARY_INDEXES] = TNORVEXIndexDefinition();
    FHeader.RootPages[NORVEX_MAX_SECONDARY_INDEXES] = 0;
    FHeader.DataRootPages[NORVEX_MAX_SECONDARY_INDEXES] = 0;
    if (FHeader.IndexCount > 0) --FHeader.IndexCount;
  } else if (slot != NORVEX_PRIMARY_INDEX_SLOT || !GetAutoPrimaryIndex()) {
    FHeader.RootPages[s] = 0;
    if (slot == NORVEX_PRIMARY_INDEX_SLOT) FIndexDefinitions[s] = AutoPrimaryIndexDefinition();
  }
  MarkDirty();
}

bool TNORVEXIndexFile::IndexExists(const std::string& name) const {
  // Starts at slot 0, so the primary index's stored name takes part; the text index is not
  // searched.
  for (int32_t slot = 0; slot <= FHeader.IndexCount; ++slot)
    if (SameText(FIndexDefinitions[static_cast<size_t>(slot)].IndexName, name)) return true;
  return false;
}

void TNORVEXIndexFile::ReadIndexes() {
  ReadDefinitionRun(NORVEX_INDEX_HEADER_SIZE, NORVEX_INDEX_DEFINITIONS_SIZE, Encrypted(),
                    [this](const uint8_t* bytes) {
                      for (int32_t slot = 0; slot < NORVEX_INDEX_SLOTS; ++slot) {
                        TNORVEXIndexDefinition& d = FIndexDefinitions[static_cast<size_t>(slot)];
                        // Unused slots are reset rather than decoded, so leftover bytes on disk
                        // cannot turn into definitions.
                        if (SlotInUse(slot, FHeader.IndexCount))
                          ReadDiskIndexDefinition(bytes + slot * NORVEX_INDEX_DEFINITION_SIZE, d);
                        else
                          d = TNORVEXIndexDefinition();
                      }
                    });
  FIndexesAreDirty = false;
}

bool TNORVEXIndexFile::WriteIndexes(bool force) {
  // ReadIndexes picks its slots by the IndexCount on disk, so after adding or deleting an index
  // the header must be written as well.
  if (!force && !FIndexesAreDirty) return false;
  WriteDefinitionRun(NORVEX_INDEX_HEADER_SIZE, NORVEX_INDEX_DEFINITIONS_SIZE, Encrypted(),
                     [this](uint8_t* bytes) {
                       for (int32_t slot = 0; slot < NORVEX_INDEX_SLOTS; ++slot)
                         if (SlotInUse(slot, FHeader.IndexCount))
                           WriteDiskIndexDefinition(bytes + slot * NORVEX_INDEX_DEFINITION_SIZE,
                                                    FIndexDefinitions[static_cast<size_t>(slot)]);
                     });
  FIndexesAreDirty = false;
  return true;
}

void TNORVEXIndexFile::FreeIndexDefinitions() { FIndexDefinitions.fill(TNORVEXIndexDefinition()); }

}  // namespace norvex
