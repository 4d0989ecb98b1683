#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/components/definition_collections.h"
#include "engine/foundation/string_utils.h"
#include "platform/dataset/data_link.h"

namespace norvex {

class TNORVEXCursor;
struct TNORVEXIndexDefinition;
struct TNORVEXTableStructure;

// An engine index definition in component terms.
struct TDecodedIndexDefinition {
  std::string Name;
  std::string Fields;      // names separated by ";"
  std::string DescFields;  // the descending ones among them
  TIndexOptions Options = 0;
  TIndexCompression Compression = icNone;
  bool NoKeyStatistics = false;
};

// Decodes the index record at a position (0: the primary index) of the cursor's table: key field numbers
// become the cursor's field names, -1 "RecordID" and -2 "RecordHash"; numbers past the fields are left out.
TDecodedIndexDefinition DecodeIndexDefinition(const TNORVEXCursor& cursor, const TNORVEXIndexDefinition& index,
                                              int32_t position);

// The data set over one table of a database. The table name may carry the directory, which then becomes
// DatabaseName. The active index is chosen by name (IndexName, empty: the primary index) or by a field list
// (IndexFieldNames: an index whose fields are the list or begin with it). The information properties work on
// a closed table too, through a temporary cursor.
class TNORVEXTable : public TNORVEXDBDataSet {
 public:
  explicit TNORVEXTable(TComponent* owner);
  ~TNORVEXTable() override;

  static std::string EngineVersion() { return "4.45 Build 5"; }

  // ---- Binding and open modes (closed table only) ----
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);

  // ---- Definitions ----
  TNORVEXFieldDefs& FieldDefs() { return *FFieldDefs; }
  TNORVEXIndexDefs& IndexDefs() { return *FIndexDefs; }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  // Reads the index definitions from the table when they are not up to date.
  void UpdateIndexDefs() override;
  // The platform field definitions (and the engine ones) from the table when they are not up to date.
  void InitFieldDefs() override;

  // ---- The active index ----
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& value) { SetIndex(value, false); }
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }
  void GetIndexNames(std::vector<std::string>& list);

  // ---- Keys: set-key state on the lookup buffer, cleared (SetKey) or kept (EditKey) ----
  void SetKey() { SetKeyBuffer(kiLookup, true); }
  void EditKey() { SetKeyBuffer(kiLookup, false); }
  // The record whose key equals the lookup key over its field count; not found keeps the record.
  bool GotoKey();
  // The first record whose key is not below the lookup key.
  void GotoNearest();
  bool FindKey(const std::vector<Variant>& values);
  void FindNearest(const std::vector<Variant>& values);

  // ---- Ranges: both ends included; an end never edited is open ----
  void SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
  void SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
  void EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
  void EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues);

  // ---- Master-detail: the records whose leading index fields hold the master's MasterFields ----
  TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
  void SetMasterSource(TDataSource* value);
  const std::string& MasterFields() const { return FMasterLink->FieldNames(); }
  void SetMasterFields(const std::string& value) { FMasterLink->SetFieldNames(value); }
  // The master's MasterFields and the fields of the detail's index (the named one, the one for the field
  // list, else the primary).
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;

  // Puts this table on the current record of another component open on the same table.
  void GotoCurrent(TNORVEXTable& table);

  // ---- Information ----
  bool Exists();
  std::string FullTableName();
  int64_t TableSize();
  int32_t PhysicalRecordCount();
  std::string VersionNum();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  uint32_t LocaleID();
  bool Encrypted();
  std::string Password();
  std::string Description();
  double LastUpdated();
  int32_t IndexPageSize();
  int32_t BlobBlockSize();
  int32_t LastAutoIncValue();
  bool Ranged();
  // The text index's fields ("" without one), stop words and character sets (UTF-8 text of their characters
  // in ascending order).
  std::string TextIndexFields();
  const std::vector<std::string>& TextIndexStopWords();
  std::string TextIndexSpaceChars();
  std::string TextIndexIncludeChars();

  // ---- Import, export and record streams ----
  // On the open table's cursor, or on a closed table through a cursor of its own opened shared for the call.
  void ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders, const TStrings* fieldsToImport,
                   const std::string& dateFormat, const std::string& timeFormat, char decSeparator) override;
  void ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders, const TStrings* fieldsToExport,
                   const std::string& dateFormat, const std::string& timeFormat, char decSeparator) override;
  void LoadFromStream(TStream& sourceStream) override;
  void SaveToStream(TStream& destStream) override;

  // ---- Locks ----
  void LockTable();
  void UnlockTable();
  bool RecordIsLocked();
  bool TableIsLocked();
  bool LockSemaphore(int32_t value);
  bool UnlockSemaphore(int32_t value);

  // ---- Structure and maintenance ----
  // Each works on the table's open cursor when the table is open, else on a cursor of its own for the call;
  // a method for a closed table fails on an open one before anything changes. The database is held open for
  // the call. The progress, log and data-lost events hear the cursor when they are assigned.
  //
  // Creates the table's files from FieldDefs and IndexDefs (FieldDefs empty: the persistent data fields,
  // else the platform field definitions). The fields are numbered 1, 2, ... in order; an index definition
  // with ixPrimary becomes the primary index, the others secondary indexes in order; without one the table
  // gets the engine's default primary index. The text index is on textIndexFields (";" list, "" none).
  // Stop words not given take the engine's default list, empty character sets the default sets. An
  // existing table fails with 13060 and stays as it was; more than 1024 fields fail with 9492, more than 30
  // secondary indexes with 9487, before anything is written.
  void CreateTable(uint32_t localeID, uint16_t userMajorVersion, uint16_t userMinorVersion, bool encrypted,
                   const std::string& password, const std::string& description, int32_t indexPageSize,
                   int32_t blobBlockSize, int32_t lastAutoIncValue, const std::string& textIndexFields,
                   const std::optional<std::vector<std::string>>& textIndexStopWords,
                   const std::string& textIndexSpaceChars, const std::string& textIndexIncludeChars);
  // Restructures the closed table to FieldDefs and IndexDefs, as CreateTable takes them. Fields are matched
  // by FieldNo: a definition with number 0 is a new field (numbered above the highest), a table field whose
  // number no definition carries is dropped. A last auto-increment value of -1 and stop words not given keep
  // the table's. Records that cannot come along go to OnDataLost; its Continue false stops the change and
  // leaves the table as it was.
  void AlterTable(uint32_t localeID, uint16_t userMajorVersion, uint16_t userMinorVersion, bool encrypted,
                  const std::string& password, const std::string& description, int32_t indexPageSize,
                  int32_t blobBlockSize, int32_t lastAutoIncValue, const std::string& textIndexFields,
                  const std::optional<std::vector<std::string>>& textIndexStopWords,
                  const std::string& textIndexSpaceChars, const std::string& textIndexIncludeChars,
                  bool suppressBackups);
  // Adds and builds an index (ixPrimary: replaces the primary index); ixDescending without descending fields
  // makes every field descending. Open or closed (then opened exclusive for the call).
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                const std::string& descFields = {}, TIndexCompression compression = icNone,
                bool noKeyStatistics = false);
  // Deleting the active index of the open table returns it to the primary index.
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  // Closed table only.
  void DeleteTable();
  // Drops every record; open or closed.
  void EmptyTable();
  // Closed table only; TableName becomes the new name.
  void RenameTable(const std::string& newTableName);
  // A copy under another name (newDatabaseName "" the same database), with its indexes, and with the
  // records when copyData; open or closed.
  void CopyTable(const std::string& newDatabaseName, const std::string& newTableName, bool copyData = true);
  // Closed table only: rewrites the records in the order of the index ("" the primary).
  void OptimizeTable(const std::string& indexName = {}, bool suppressBackups = false);
  // Closed table only; true when no fault was found. Verify changes nothing; a repair that fixed something
  // answers false, a forced index rebuild alone keeps true.
  bool VerifyTable();
  bool RepairTable(bool forceIndexRebuild = false);
  // Closed table only: a table of an older format converted to the current one.
  void UpgradeTable();
  // ---- Provider support ----
  std::string PSGetTableName() override { return FTableName; }
  // A non-empty text becomes the table name.
  void PSSetCommandText(const std::string& commandText) override;
  std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions types) override;
  // The active index when its fields are all fields of the data set, else the first primary, else the first
  // unique index whose fields are; none when no index qualifies.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  // The fields of the first unique index whose fields are all fields of the data set (any unique index while
  // the data set has no fields); "" when there is none or the table does not exist.
  std::string PSGetKeyFields() override;
  // Parameters set a range on the active index, start and end alike (a named parameter fills the field of
  // that name, an unnamed one the index field at its position), opening the table; none cancel an open
  // table's range. The cursor's records are read again in both cases.
  void PSSetParams(const TParams& params) override;

 protected:
  void DataEvent(TDataEvent event, intptr_t info) override;
  void DefChanged(TDefCollection* sender) override;
  bool GetCanModify() override { return TNORVEXDBDataSet::GetCanModify() && !FReadOnly; }
  void AddFieldDefinition(const TDecodedFieldDefinition& definition) override;
  TNORVEXCursor* CreateHandle() override;
  // The core's, then the in-memory design support's closing case.
  void DestroyHandle() override;
  void InternalClearFieldDefs() override;
  void PrepareCursor() override;
  void DoOnNewRecord() override;
  // The core's range and filter state and the master link, which is detached until restored.
  void SaveRangeAndFilterData() override;
  void RestoreFilterProperties() override;

 private:
  class TTableCursor;
  // ---- Structure and maintenance helpers ----
  // FieldDefs, when empty, from the persistent data fields, else from the platform field definitions.
  void CheckForEmptyFieldDefs();
  // The index definition with ixPrimary moved to the front; "Only one primary index allowed per table".
  void PutPrimaryIndexFirst();
  // Creates (alter false) or restructures the table: the definitions numbered, the primary one first, refused
  // with the structure check's codes before anything is encoded when the fixed arrays cannot hold them, then
  // encoded into the structure, which holds the header values.
  void ChangeStructure(TNORVEXTableStructure& structure, const std::string& textIndexFields, bool alter,
                       bool suppressBackups);
  // The cursor's verification (verifyOnly) or repair of the closed table; true when nothing was found.
  bool RunRepair(bool verifyOnly, bool forceIndexRebuild);
  // ---- In-memory design support ----
  // Only while designed on the in-memory database. Opening: no field definitions fail; a missing table is
  // made from the definitions. Closing: the table is deleted.
  void CheckForMemoryTable(bool opening);
  // After an index change on the open table: its buffers follow the active index.
  void ActiveIndexChanged();
  // The name of the index to activate: "" for the primary, the name, or the index found for a field list.
  std::string GetIndexParams(const std::string& value, bool fieldsIndex);
  void SetIndex(const std::string& value, bool fieldsIndex);
  static std::string CharSetText(const TNORVEXCharSet& set);
  void MasterChanged();
  void MasterDisabled();
  // At opening: the range of the master's record, without moving.
  void CheckMasterRange();

  bool FStoreDefs = false;
  bool FAddingTableDef = false;
  bool FClearingTableDef = false;
  std::unique_ptr<TNORVEXFieldDefs> FFieldDefs;
  std::unique_ptr<TNORVEXIndexDefs> FIndexDefs;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FFieldsIndex = false;
  std::string FTableName;
  std::string FIndexName;
  std::vector<std::string> FTempStopWords;
  std::unique_ptr<TMasterDataLink> FMasterLink;
  std::string FSavedMasterFields;
  TDataSource* FSavedMasterSource = nullptr;
  bool FMasterLinkSaved = false;
};

}  // namespace norvex
