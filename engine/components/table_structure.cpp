// The table component's structure: creating and restructuring the table from its definition collections,
// adding and deleting indexes.

#include <algorithm>
#include <vector>

#include "engine/components/field_definition_encoding.h"
#include "engine/components/table_component.h"
#include "engine/components/table_cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/index_file_layout.h"

namespace norvex {

namespace {

// Turns the component's field and index definitions into engine structures and hands them to a
// cursor. Creating and restructuring share ChangeStructure, which fills in missing definitions,
// numbers the fields, puts the primary index first, checks the limits and then encodes. The index
// methods work on an existing table instead: each marks the index definitions as out of date
// afterwards and, if the cursor used was the table's own, rebuilds the record buffers through
// ActiveIndexChanged.
bool HasIndexOption(const TNORVEXIndexDef& definition, TIndexOption option) {
  return (definition.Options() & (1u << option)) != 0;
}

void RequireKeyFieldLimit(const std::string& fields) {
  if (CountFieldNames(fields) > NORVEX_MAX_KEY_FIELDS)
    throw EDatabaseError("Maximum number of index columns (128) exceeded");
}

}  // namespace

// ---- Definitions ----

void TNORVEXTable::CheckForEmptyFieldDefs() {
  // Definitions already present win. Otherwise they come from the component's field objects,
  // keeping each FieldNo because a restructure matches old and new fields by it.
  if (FFieldDefs->Count() > 0) return;
  for (int i = 0; i < FieldCount(); ++i) {
    const TField* field = Fields(i);
    // Calculated and lookup fields have no stored column, so they must not become part of the
    // table.
    if (field->FieldKind() != fkData) continue;
    FFieldDefs->Add(field->FieldNo(), field->FieldName(), field->DataType(), field->Size(), field->Required(), {},
                    {}, {}, {}, fcNoChange, 0);
  }
  // With no data field among the field objects, the definitions of the base data set are the last
  // source.
  if (FFieldDefs->Count() > 0) return;
  const TFieldDefs& defs = TDataSet::FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) FFieldDefs->AddFieldDef()->Assign(*defs.Items(i));
}

// Moves the primary index to position 0 and keeps the others in their order: ByName, ByCity, Key
// with Key primary becomes Key, ByName, ByCity. More than one primary index raises an error before
// anything is changed.
void TNORVEXTable::PutPrimaryIndexFirst() {
  int primary = -1;
  for (int i = 1; i < FIndexDefs->Count(); ++i) {
    if (!HasIndexOption(*FIndexDefs->Items(i), ixPrimary)) continue;
    if (primary >= 0 || HasIndexOption(*FIndexDefs->Items(0), ixPrimary))
      throw EDatabaseError("Only one primary index allowed per table");
    primary = i;
  }
  // Covers both a table with no primary index and one whose primary index already stands first.
  if (primary < 0) return;
  struct TSaved {
    std::string Name, Fields, DescFields;
    TIndexOptions Options;
    TIndexCompression Compression;
    bool NoKeyStatistics;
  };
  // The definitions are copied by value because Clear empties the collection they are read from.
  std::vector<TSaved> saved;
  auto save = [&saved](const TNORVEXIndexDef& d) {
    saved.push_back({d.Name(), d.FieldExpression(), d.DescFields(), d.Options(), d.Compression(),
                     d.NoKeyStatistics()});
  };
  save(*FIndexDefs->Items(primary));
  for (int i = 0; i < FIndexDefs->Count(); ++i) {
    if (i != primary) save(*FIndexDefs->Items(i));
  }
  FIndexDefs->BeginUpdate();
  try {
    FIndexDefs->Clear();
    for (const TSaved& d : saved) {
      new TNORVEXIndexDef(FIndexDefs.get(), d.Name, d.Fields, d.Options, d.DescFields, d.Compression,
                          d.NoKeyStatistics);
    }
  } catch (...) {
    // Each BeginUpdate needs its EndUpdate, also when rebuilding the list throws; otherwise the
    // collection would stay in its updating state.
    FIndexDefs->EndUpdate();
    throw;
  }
  FIndexDefs->EndUpdate();
}

// ---- Creating and restructuring ----

namespace {

void SetHeaderValues(TNORVEXTableStructure& s, uint32_t localeID, uint16_t userMajorVersion,
                     uint16_t userMinorVersion, bool encrypted, const std::string& password,
                     const std::string& description, int32_t indexPageSize, int32_t blobBlockSize,
                     int32_t lastAutoIncValue, const std::optional<std::vector<std::string>>& stopWords,
                     const std::string& spaceChars, const std::string& includeChars) {
  s.LocaleID = localeID;
  s.UserMajorVersion = userMajorVersion;
  s.UserMinorVersion = userMinorVersion;
  s.Encrypted = encrypted;
  s.Password = UTF8ToAnsi(password);
  s.Description = UTF8ToAnsi(description);
  s.IndexPageSize = indexPageSize;
  s.BlobBlockSize = blobBlockSize;
  s.LastAutoIncID = lastAutoIncValue;
  // No value leaves the structure's own stop words in place, while an empty list replaces them
  // with none.
  if (stopWords.has_value()) {
    std::vector<std::string> words;
    words.reserve(stopWords->size());
    for (const std::string& word : *stopWords) words.push_back(UTF8ToAnsi(word));
    s.TextStopWords = std::move(words);
  }
  s.TextSpaceChars = StringToCharSet(UTF8ToAnsi(spaceChars));
  s.TextIncludeChars = StringToCharSet(UTF8ToAnsi(includeChars));
}

}  // namespace

void TNORVEXTable::CreateTable(uint32_t localeID, uint16_t userMajorVersion, uint16_t userMinorVersion,
                               bool encrypted, const std::string& password, const std::string& description,
                               int32_t indexPageSize, int32_t blobBlockSize, int32_t lastAutoIncValue,
                               const std::string& textIndexFields,
                               const std::optional<std::vector<std::string>>& textIndexStopWords,
                               const std::string& textIndexSpaceChars, const std::string& textIndexIncludeChars) {
  TNORVEXTableStructure structure;
  SetHeaderValues(structure, localeID, userMajorVersion, userMinorVersion, encrypted, password, description,
                  indexPageSize, blobBlockSize, lastAutoIncValue, textIndexStopWords, textIndexSpaceChars,
                  textIndexIncludeChars);
  ChangeStructure(structure, textIndexFields, false, false);
}

// Every header value comes from the arguments and none is read from the existing table, so a
// caller must pass the values it wants to keep as well as those it changes.
void TNORVEXTable::AlterTable(uint32_t localeID, uint16_t userMajorVersion, uint16_t userMinorVersion,
                              bool encrypted, const std::string& password, const std::string& description,
                              int32_t indexPageSize, int32_t blobBlockSize, int32_t lastAutoIncValue,
                              const std::string& textIndexFields,
                              const std::optional<std::vector<std::string>>& textIndexStopWords,
                              const std::string& textIndexSpaceChars, const std::string& textIndexIncludeChars,
                              bool suppressBackups) {
  TNORVEXTableStructure structure;
  SetHeaderValues(structure, localeID, userMajorVersion, userMinorVersion, encrypted, password, description,
                  indexPageSize, blobBlockSize, lastAutoIncValue, textIndexStopWords, textIndexSpaceChars,
                  textIndexIncludeChars);
  ChangeStructure(structure, textIndexFields, true, suppressBackups);
}

void TNORVEXTable::ChangeStructure(TNORVEXTableStructure& structure, const std::string& textIndexFields,
                                   bool alter, bool suppressBackups) {
  // The table must be closed, since its structure cannot change under an open cursor of this
  // component.
  CheckInactive();
  CheckForEmptyFieldDefs();
  // Declared before the cursor, so it is destroyed after it and the database flag is held for the
  // cursor's whole life.
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, false, true, true);
  if (alter) {
    // Fields read from the table keep their numbers, by which the engine matches old and new fields; added
    // ones continue above the highest.
    int32_t highest = 0;
    for (int i = 0; i < FFieldDefs->Count(); ++i) highest = std::max(highest, FFieldDefs->Items(i)->FieldNo());
    // Zero marks an added field. With numbers 1, 3, 0, 0 the highest is 3, so the new fields get 4
    // and 5; the unused 2 is not given out, as it may belong to a dropped field.
    for (int i = 0; i < FFieldDefs->Count(); ++i) {
      if (FFieldDefs->Items(i)->FieldNo() == 0) FFieldDefs->Items(i)->SetFieldNo(++highest);
    }
  } else {
    // A new table has no old fields to match, so numbers left from elsewhere are overwritten by
    // position: 1, 2, 3.
    for (int i = 0; i < FFieldDefs->Count(); ++i) FFieldDefs->Items(i)->SetFieldNo(i + 1);
  }
  // Has to run before the primary test below, which looks at position 0 alone, and before
  // encoding.
  PutPrimaryIndexFirst();
  // The arrays the cursor takes hold 1024 fields and 30 secondary indexes beside the primary and the text
  // index; a definition beyond them would be lost or overwrite the text index.
  if (FFieldDefs->Count() > NORVEX_MAX_FIELDS) cursor->RaiseCursorError(NORVEX_FLDLIMIT);
  const bool primary = FIndexDefs->Count() > 0 && HasIndexOption(*FIndexDefs->Items(0), ixPrimary);
  // With a primary index first, 31 definitions leave 30 secondary ones and pass; 31 without a
  // primary index exceed the limit.
  const int secondary = FIndexDefs->Count() - (primary ? 1 : 0);
  if (secondary > NORVEX_MAX_SECONDARY_INDEXES) cursor->RaiseCursorError(NORVEX_INDEXLIMIT);
  for (int i = 0; i < FIndexDefs->Count(); ++i) RequireKeyFieldLimit(FIndexDefs->Items(i)->Fields());
  RequireKeyFieldLimit(textIndexFields);
  EncodeDefinitions(*FFieldDefs, *FIndexDefs, textIndexFields, structure);
  if (alter) {
    cursor.InstallRelays({rlAlterProgress, rlDataLost});
    cursor->AlterTable(structure, suppressBackups, cursor.Assigned(rlAlterProgress), cursor.Assigned(rlDataLost));
  } else {
    cursor->CreateTable(structure, false, false);
  }
  cursor.Release();
}

// ---- Indexes ----

void TNORVEXTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                            const std::string& descFields, TIndexCompression compression, bool noKeyStatistics) {
  // Checked before any cursor is obtained, so too long a key fails without touching the table.
  RequireKeyFieldLimit(fields);
  FFieldDefs->Update();
  const bool descending = (options & (1u << ixDescending)) != 0;
  // A descending index with no descending fields named descends on all its fields: "Name;City"
  // with an empty list gives "Name;City". A list given by the caller is passed on unchanged.
  const std::string descending_fields = descending && descFields.empty() ? fields : descFields;
  TNORVEXIndexDefinition definition =
      EncodeIndexDefinition(*FFieldDefs, name, fields, options, descending_fields, compression, noKeyStatistics);
  TDBFlagHold hold(*this, dbfTable);
  // On an open table the pending edit is settled first, so the index is built with the record as
  // posted.
  if (Active()) {
    CheckBrowseMode();
    CursorPosChanged();
  }
  TTableCursor cursor(*this, true, true);
  cursor.InstallRelays({rlIndexProgress, rlDataLost});
  if ((options & (1u << ixPrimary)) != 0) {
    cursor->AddPrimaryIndex(definition, false, cursor.Assigned(rlIndexProgress), cursor.Assigned(rlDataLost));
  } else {
    cursor->AddSecondaryIndex(definition, false, cursor.Assigned(rlIndexProgress), cursor.Assigned(rlDataLost));
  }
  // The table's indexes no longer match the collection; clearing the mark makes the next Update
  // read them again.
  FIndexDefs->SetUpdated(false);
  if (cursor.TablesCursor()) ActiveIndexChanged();
  cursor.Release();
}

void TNORVEXTable::DeleteIndex(const std::string& name) {
  TDBFlagHold hold(*this, dbfTable);
  if (Active()) CheckBrowseMode();
  TTableCursor cursor(*this, true, true);
  cursor->DeleteIndex(UTF8ToAnsi(name));
  FIndexDefs->SetUpdated(false);
  if (cursor.TablesCursor()) {
    ActiveIndexChanged();
    // The name is compared without regard to case. Clearing it keeps the component from naming an
    // index that is gone; the buffers are rebuilt first, so they already fit the cursor's index.
    if (AnsiSameText(name, FIndexName)) SetIndexName({});
  }
  cursor.Release();
}

void TNORVEXTable::DeleteAllIndexes() {
  TDBFlagHold hold(*this, dbfTable);
  if (Active()) CheckBrowseMode();
  TTableCursor cursor(*this, true, true);
  cursor->DeleteAllIndexes();
  FIndexDefs->SetUpdated(false);
  if (cursor.TablesCursor()) {
    ActiveIndexChanged();
    // No index is left to name, so unlike in DeleteIndex the name is cleared without a comparison.
    SetIndexName({});
  }
  cursor.Release();
}

void TNORVEXTable::ActiveIndexChanged() {
  // A replaced primary index or a deleted active index leaves the cursor on an index whose bookmarks and keys
  // may be longer than the buffers were made for, and the buffered bookmarks are of the old index: the
  // buffers are made again for the cursor's active index and filled from where the cursor stands.
  ClearIndexInfo();
  // The sizes are worked out first, because the reallocation and the old record buffer below
  // depend on them. Resync comes last, as it reads records into the new buffers.
  InitBufferPointers(true);
  ReallocateBuffers();
  FOldRecordBuffer.assign(FRecBufSize, 0);
  GetIndexInfo();
  Resync(false, false);
}

}  // namespace norvex
