#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_relays.h"
#include "engine/components/type_maps.h"
#include "platform/base/streams.h"
#include "platform/base/strings.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/provider.h"

namespace norvex {

class TNORVEXCursor;
class TNORVEXDatabase;
class TNORVEXDatabaseManager;
class TNORVEXSession;
class TNORVEXDataSetUpdateObject;
struct TNORVEXIndexDefinition;

// Where a record buffer's record stands: written at FRecInfoOfs field by field (32-bit logical record number,
// then the bookmark flag byte).
struct TRecInfo {
  int32_t RecordNumber = 0;
  TBookmarkFlag BookmarkFlag = bfCurrent;
};
constexpr uint16_t NORVEX_REC_INFO_SIZE = 5;

// The key buffers of a data set: the search key, the range being edited, the range the cursor holds, and the
// copy a cancelled key edit returns to.
enum TKeyIndex : uint8_t { kiLookup = 0, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
constexpr int kKeyIndexCount = 6;
// A key buffer is one zero-filled block: the Modified byte, the 32-bit FieldCount, then a record.
constexpr size_t kKeyBufferHeaderSize = 5;

// Cached updates: the kind of change that failed to apply, and what the handler answers (fail raises the
// error again, abort ends silently, skip and applied go on with the next record, retry applies it again).
enum TUpdateType : uint8_t { utInsert = 0, utUpdate = 1, utDelete = 2 };
enum TUpdateAction : uint8_t { uaFail = 0, uaAbort = 1, uaSkip = 2, uaRetry = 3, uaApplied = 4 };
class TNORVEXRecordView;
// currentRecord shows the record being applied (writable: a retry applies what the handler left) with the
// table's record, or a copy of the applied one, as old values.
using TCachedUpdateErrorEvent =
    std::function<void(TDataSet& sender, TNORVEXRecordView& currentRecord, const std::exception& e,
                       TUpdateType updateType, TUpdateAction& action)>;

// How far the cursor's optimiser can answer the active filters from indexes.
enum TFilterOptimizeLevel : uint8_t { foNone = 0, foPartial = 1, foFull = 2 };

// A message with the name put in for its "%s".
std::string QuotedMessage(const char* format, const std::string& name);

// A data set over an engine cursor. The cursor (Handle) exists from OpenCursor to CloseCursor.
class TNORVEXBaseDataSet : public TDataSet {
 public:
  explicit TNORVEXBaseDataSet(TComponent* owner) : TDataSet(owner) {}

  TNORVEXCursor* Handle() const { return FHandle; }
  // The buffer that fields read and write in the present state; false when there is none.
  virtual bool GetActiveRecBuf(TRecordBuffer& buffer) = 0;
  // Whether field numbers are the table's physical positions rather than the cursor's.
  virtual bool UsePhysicalFields() const { return false; }

  // ---- Index information of the active index ----
  uint16_t KeySize() const { return FKeySize; }
  int32_t IndexFieldCount() const { return FIndexFieldCount; }
  // A field whose number is among the index's key fields.
  bool GetIsIndexField(TField* field) const;

  // ---- BLOBs of the active buffer ----
  // A TNORVEXBlobStream; a field that is not a BLOB field fails the class check.
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  // Frees the field's BLOB buffer of the active record when one is open.
  void CloseBlob(TField* field) override;
  int32_t GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& data) override;
  // BCD values towards the record become a zero-filled decimal of precision 32 with the field's size as
  // places; every other conversion is the framework's.
  void DataConvert(TField* field, const void* source, void* dest, bool toRecord) override;

 protected:
  friend class TNORVEXBlobStream;
  // Adds a platform field definition for a decoded engine definition; nothing for a type without one.
  // Auto-increment fields are never required.
  virtual void AddFieldDefinition(const TDecodedFieldDefinition& definition);
  // Key size, key fields and case flag of an index; ClearIndexInfo zeroes them.
  void ReadIndexInfo(const TNORVEXIndexDefinition& index);
  void ClearIndexInfo();
  // The record ID and the MD5 hash (32 hexadecimal characters) held in a record's header.
  static int32_t RecordIDOf(const uint8_t* record);
  static std::string RecordHashOf(const uint8_t* record);
  // A field of a record into buffer (none: only the null test) by the cursor's or the physical numbering;
  // whether it holds a value.
  bool ReadFieldData(const uint8_t* record, int32_t fieldNo, void* buffer) const;

  TNORVEXCursor* FHandle = nullptr;
  bool FCaseInsIndex = false;
  uint16_t FKeySize = 0;
  int32_t FIndexFieldCount = 0;
  std::array<uint16_t, 128> FIndexFieldMap{};  // 65535 the record ID, 65534 the record hash
};

// The cursor-backed data set: record buffers, navigation, field data, editing, bookmarks and counts on the
// cursor that a subclass creates (CreateHandle).
//
// Record buffer: the cursor's record (RecordSize bytes), the calculated part, the TRecInfo, then the cursor's
// bookmark. The bookmark size is the cursor's and changes with the active index (SwitchToIndex).
//
// The progress, log and data-loss events of its long table operations come from TNORVEXDataSetRelays.
class TNORVEXDataSet : public TNORVEXBaseDataSet, public TNORVEXDataSetRelays, public IProviderSupport {
 public:
  explicit TNORVEXDataSet(TComponent* owner);
  ~TNORVEXDataSet() override;

  // ---- Options ----
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool value) { FCopyOnAppend = value; }
  bool StoreActive() const { return FStoreActive; }
  void SetStoreActive(bool value) { FStoreActive = value; }
  // Values of 0 or below and unchanged values are ignored; an open data set hands a new value to the cursor.
  int32_t RemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(int32_t value);
  int32_t LocalReadSize() const { return FLocalReadSize; }
  void SetLocalReadSize(int32_t value);
  void SetBlockReadSize(int32_t value) override;

  // The dataset field of key position i: "Field index out of range", "Cannot access index field '%s'".
  TField* IndexFields(int32_t index);

  // ---- Key buffers ----
  // The number of leading index fields the edited key uses: only in set-key state.
  int32_t KeyFieldCount() const;
  void SetKeyFieldCount(int32_t value);
  // The whole block of a key buffer (empty while closed).
  const std::vector<uint8_t>& GetKeyBuffer(TKeyIndex index) const { return FKeyBuffers[index]; }
  // Set-key state ends through these: Post keeps the edited key, Cancel returns to the saved copy.
  void Post() override;
  void Cancel() override;

  // ---- Records ----
  bool IsSequenced() override;
  void SetRecNo(int32_t value) override;
  int32_t FilterRecordCount();
  // Flushes the engine's buffers (an exclusive table outside a transaction) and the system's.
  void FlushBuffers();
  // The record ID held in the active record's header.
  int32_t RecordID();
  void SetRecordID(int32_t value);
  // The active record's MD5 hash as 32 hexadecimal characters.
  std::string RecordHash();

  // ---- Filters ----
  // The expression filter (Filter, FilterOptions) and the callback filter (OnFilterRecord) are cursor filters,
  // active while Filtered is on. A text the cursor refuses raises and leaves the previous filter, text, options
  // and Filtered in place. On an open, filtered data set each setter goes to the first record.
  void SetFiltered(bool value) override;
  void SetFilter(const std::string& text) override;
  void SetFilterOptions(TFilterOptions value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  // The optimiser's level for the active filters: requires an open data set.
  TFilterOptimizeLevel FilterOptimizeLevel();
  // Seconds the cursor took to evaluate the filters when they were last activated.
  double FilterExecutionTime() const { return FFilterExecutionTime; }

  // ---- Cached updates ----
  // Begin: the data set works on an in-memory copy of its cursor's records (twice keeps the first copy);
  // the range, filters and a table's master link are put aside until caching ends. Apply writes the changes
  // to the table, each failing record going to OnCachedUpdateError, and always ends caching. Cancel, and
  // closing, drop the changes.
  void BeginCachedUpdates();
  void ApplyCachedUpdates();
  void CancelCachedUpdates();
  bool CachingUpdates() const { return FCachingUpdates; }
  TCachedUpdateErrorEvent OnCachedUpdateError;

  // ---- Searching ----
  // FindFirst, FindNext, FindPrior, FindLast: the next record through the filters, switched on for the
  // search when Filtered is off.
  bool FindRecord(bool restart, bool goForward) override;
  // The first record whose fields (";" list) hold the values (one, or an array); case and partial options.
  bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) override;
  // The result fields' values of the first such record (null when none); the record stays.
  Variant Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields) override;

  // ---- Bookmarks ----
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  int32_t BookmarkSize() const override { return FBookmarkSize; }

  // ---- Field data ----
  bool GetActiveRecBuf(TRecordBuffer& buffer) override;
  bool GetFieldData(TField* field, void* buffer) override;
  bool GetFieldData(int32_t fieldNo, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;

  // The old-record buffer: the record before an edit or delete (record part), for tests and the record view.
  const std::vector<uint8_t>& OldRecordBuffer() const { return FOldRecordBuffer; }

  // ---- Import, export and record streams ----
  // Delimited text and the engine's record stream, implemented by the table and the query on their cursor
  // (ImportData and its kind below). Texts are UTF-8; the delimiter and the decimal separator are 8-bit
  // characters. A field list (nullptr: all fields) names at most 1024 fields.
  virtual void ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders,
                           const TStrings* fieldsToImport, const std::string& dateFormat,
                           const std::string& timeFormat, char decSeparator) = 0;
  virtual void ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders,
                           const TStrings* fieldsToExport, const std::string& dateFormat,
                           const std::string& timeFormat, char decSeparator) = 0;
  virtual void LoadFromStream(TStream& sourceStream) = 0;
  virtual void SaveToStream(TStream& destStream) = 0;

 protected:
  // ---- Import, export and record streams on a cursor ----
  // The cursor is this data set's or one the caller opened for the operation. On an open data set browse
  // mode is enforced first, and afterwards the data set returns to its record (import and load also fill
  // their buffers again), also when the cursor fails. Progress reaches OnImportProgress, OnExportProgress,
  // OnLoadFromStreamProgress and OnSaveToStreamProgress when they are assigned.
  //
  // Import: without names and header line every field of the cursor, one per column; with names the field
  // of each name (a name without a field skips its column); with a header line the file names the fields.
  // Export: the named fields (9985 naming an unknown one, before the file is touched), else all fields.
  // A list of over 1024 names raises EDatabaseError before any file or table is touched.
  void ImportData(TNORVEXCursor& cursor, const std::string& fileToImport, char delimiter, bool readHeaders,
                  const TStrings* fieldsToImport, const std::string& dateFormat, const std::string& timeFormat,
                  char decSeparator);
  void ExportData(TNORVEXCursor& cursor, const std::string& exportToFile, char delimiter, bool writeHeaders,
                  const TStrings* fieldsToExport, const std::string& dateFormat, const std::string& timeFormat,
                  char decSeparator);
  // Loads the whole stream, from position 0, into the cursor's table.
  void LoadDataFromStream(TNORVEXCursor& cursor, TStream& sourceStream);
  // The stream ends up holding only the cursor's record stream (it is emptied first).
  void SaveDataToStream(TNORVEXCursor& cursor, TStream& destStream);
 public:
  // ---- Provider support ----
  // Runs for each record a data provider applies, with the delta as data set; uaApplied tells the provider
  // that the handler applied the record (the action starts as uaFail).
  using TUpdateRecordEvent =
      std::function<void(TDataSet& dataSet, TUpdateKind updateKind, TUpdateAction& updateAction)>;
  TUpdateRecordEvent OnUpdateRecord;
  // The object whose SQL applies the changes that OnUpdateRecord leaves. Setting one links it to this data set,
  // unlinking it from another data set it served and unlinking the object this data set had; destroying
  // either side unlinks them.
  TNORVEXDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TNORVEXDataSetUpdateObject* value);
  // An engine error becomes an update error with its message and code; other exceptions as the framework
  // makes them.
  EUpdateError PSGetUpdateException(std::exception_ptr e, const EUpdateError* prev) override;
  bool PSIsSQLSupported() override { return true; }
  // Reads the cursor's records again.
  void PSReset() override;
  // OnUpdateRecord decides: true when it answered uaApplied; false without a handler.
  bool PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  TNORVEXDataSetUpdateObject* FUpdateObject = nullptr;

  // ---- Subclass hooks ----
  virtual TNORVEXCursor* CreateHandle() { return nullptr; }
  virtual void DestroyHandle();
  // For a destructor whose Close raised: closes without the steps that failed, the cursor included.
  void CloseWithoutFailedSteps() noexcept;
  virtual void PrepareCursor() {}
  virtual void InternalClearFieldDefs() { FieldDefs().Clear(); }
  virtual int32_t GetFilterRecordCount();
  void SetFieldDisplayLabels();
  void SetFieldOrigins();
  // The record part of the key buffer being edited in set-key state; none without key editing.
  TRecordBuffer KeyRecordBuffer() const { return FKeyBuffer != nullptr ? FKeyBuffer + kKeyBufferHeaderSize : nullptr; }

  // ---- Key buffers and ranges ----
  // Zero-fills a key buffer and clears its record to an empty record.
  void InitKeyBuffer(TKeyIndex index);
  // Enters set-key state on a buffer (cleared with clear); its Modified byte becomes the modified flag.
  void SetKeyBuffer(TKeyIndex index, bool clear);
  // Leaves set-key state keeping the edit (commit) or returning to the saved copy.
  void PostKeyBuffer(bool commit);
  // Writes values into the leading index fields of a buffer: "No fields defined for the current index".
  void SetKeyFields(TKeyIndex index, const std::vector<Variant>& values);
  // Both range buffers take the values of the master fields in the leading index fields.
  void SetLinkRanges(const std::vector<TField*>& masterFields);
  // Hands the edited range to the cursor unless it equals the one the cursor holds; whether it did.
  bool SetCursorRange();
  // Drops the cursor's range and clears the range buffers; whether a range was in effect.
  bool ResetCursorRange();
  // While the data set works on another cursor: the key buffers go to their saved copies (zero-filled);
  // restoring copies them back and hands the range to the cursor again. Clearing cancels the range.
  virtual void SaveRangeAndFilterData();
  void ClearRangeAndFilterData();
  virtual void RestoreRangeAndFilterData();
  // ---- Filters ----
  // New cursor filters for a text and options, and for OnFilterRecord; 0 without a cursor.
  int32_t CreateExprFilter(const std::string& text, TFilterOptions options);
  int32_t CreateFuncFilter();
  // Replaces the filter a handle field holds: the old one is dropped, the new one activated while filters are
  // on (Filtered or internally).
  void SetFilterHandle(int32_t& filter, int32_t value);
  // New filters for the text and the handler, activated; their evaluation time is FFilterExecutionTime.
  void ActivateFilters();
  // Deactivates both filters in the cursor; the handles stay.
  void DeactivateFilters();
  // Filters on or off although Filtered is off (searches); only on an open data set.
  void InternalSetFiltered(bool value);
  // The cursor's callback filter: OnFilterRecord on a copy of the record, in the filter state.
  static bool RecordFilter(void* clientData, TNORVEXCursor* cursor, int32_t recordSize, uint8_t* recordBuffer,
                           int32_t recordNumber);
  // Puts back the framework's filter properties that SaveRangeAndFilterData emptied, when the data set closes
  // before restoring them; a table adds its master link.
  virtual void RestoreFilterProperties();

  // ---- Cached updates ----
  // Back to the data set's own cursor.
  void EndCachedUpdates();
  // The own cursor's callback for a change that failed to apply: OnCachedUpdateError on the cursor's record
  // view, in update mode across the retries of one record.
  static void CacheErrorCallback(void* clientData, int32_t recordNumber, int32_t recordSize, uint8_t* recordBuffer,
                                 uint8_t* oldRecordBuffer, const std::exception& e, uint8_t operationType,
                                 bool retrying, uint8_t& response);
  static uint8_t UpdateActionToByte(TUpdateAction action);

  // Positions the cursor on the first record holding the values; the temporary buffer receives it.
  bool LocateRecord(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
  // Marks the cursor position changed and moves the cursor to the active record; with resync the buffers are
  // filled again around it. A search that leaves the data set on its record ends with it, so that whatever
  // reads from the cursor next (a resynchronisation among them) starts from the record the data set shows.
  void ReturnToRecord(bool resync);

  // ---- Index switching ----
  // Reads key size, key fields and case flag of the cursor's active index.
  void GetIndexInfo();
  // Makes the named index active and rebuilds the buffers for its bookmark size; a failure closes the data
  // set and its cursor.
  void SwitchToIndex(const std::string& indexName);

  // ---- Framework overrides ----
  void OpenCursor() override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void DoBeforeClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  void InternalFirst() override;
  void InternalLast() override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  int32_t GetRecordSize() override { return FRecordSize; }
  bool GetCanModify() override { return FCanModify; }
  void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void DoBeforeDelete() override;
  void InternalDelete() override;
  void DoOnNewRecord() override;
  void InternalRefresh() override;
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;

  // ---- Buffer layout ----
  // Offsets from the record size, the calculated size and the bookmark size; with readSizes the two sizes
  // are taken from the cursor first.
  void InitBufferPointers(bool readSizes);
  TRecInfo GetRecInfo(const uint8_t* buffer) const;
  void PutRecInfo(uint8_t* buffer, const TRecInfo& info) const;

  bool FCanModify = false;
  std::vector<uint8_t> FOldRecordBuffer;
  uint16_t FRecordSize = 0;
  uint16_t FRecInfoOfs = 0;
  uint16_t FBookmarkOfs = 0;
  uint16_t FRecBufSize = 0;
  int32_t FBookmarkSize = 0;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  bool FStoreActive = true;
  int32_t FRemoteReadSize = 1;
  int32_t FLocalReadSize = 1;
  TRecordBuffer FFilterBuffer = nullptr;  // the record a callback filter is testing
  bool FInternalFiltered = false;
  int32_t FExprFilter = 0;
  int32_t FFuncFilter = 0;
  double FFilterExecutionTime = 0;
  // Filter state saved while the data set works on another cursor.
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  std::string FSaveFilterText;
  TFilterOptions FSaveFilterOptions = 0;
  int32_t FSaveExprFilter = 0;
  int32_t FSaveFuncFilter = 0;
  double FSaveFilterExecutionTime = 0;
  TFilterRecordEvent FSaveOnFilterRecord;
  bool FFilterDataSaved = false;  // the framework's filter properties are in the saved copies
  std::array<std::vector<uint8_t>, kKeyIndexCount> FKeyBuffers;
  std::array<std::vector<uint8_t>, kKeyIndexCount> FSaveKeyBuffers;
  uint8_t* FKeyBuffer = nullptr;  // the key buffer being edited in set-key state
  TRecordBuffer FCalcReadBuffer = nullptr;  // the record Lookup reads in calculated-fields state
  bool FCachingUpdates = false;
  TNORVEXCursor* FCachedHandle = nullptr;  // the own cursor while FHandle is its cache

 private:
  // Runs an import, export or stream operation. On an open data set: browse mode first, and whatever the
  // operation does, the cursor put back on the data set's record afterwards (ReturnToRecord). An error while
  // returning is handled as the framework handles one, so that the operation's own error propagates.
  template <typename TOperation>
  void RunOnCursor(bool resync, TOperation operation);
  // Reads one record from the cursor; the code (0, 8705, 8706, 8709 or an error's) and its message.
  uint16_t ReadFromCursor(uint8_t* buffer, TGetMode mode, std::string& message);
  void SignalExpressionFields();
  // Text or options of the expression filter changed.
  void SetFilterData(const std::string& text, TFilterOptions options);
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  int32_t FRemoteReadSave = 0;  // records per remote read while the framework fills its buffers
  // The copy of a record that OnFilterRecord sees: a whole framework buffer, so that calculated fields the
  // handler writes stay inside it and stored ones leave the cursor's record alone.
  std::vector<uint8_t> FRecordFilterCopy;
  // The view a finished apply leaves with its cursor shows buffers that are gone: it lets go of them.
  static void ReleaseCacheRecordView(TNORVEXCursor& table);
};

// The flags a data set holds its database open by.
enum : uint8_t {
  dbfOpened = 0, dbfPrepared = 1, dbfTable = 3, dbfFieldList = 4, dbfIndexList = 5, dbfProvider = 6
};

// A cursor-backed data set bound to a session and a database by name.
class TNORVEXDBDataSet : public TNORVEXDataSet {
 public:
  explicit TNORVEXDBDataSet(TComponent* owner) : TNORVEXDataSet(owner) {}
  ~TNORVEXDBDataSet() override;

  const std::string& DatabaseName() const { return FDatabaseName; }
  virtual void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  TNORVEXDatabase* Database() const { return FDatabase; }
  // The database's session, else the session of SessionName, else the default session.
  TNORVEXSession* DBSession() const;
  // The database manager of the held database, or null.
  TNORVEXDatabaseManager* DBHandle() const;
  // Switches a flag; the first flag on opens the database, the last off closes it. Answers the old state.
  virtual bool SetDBFlag(uint8_t flag, bool value);
  virtual void Disconnect() { Close(); }

  // ---- Provider support (the attributes are the framework's) ----
  // Statements and transactions hold the database by the provider flag: a statement for its run (the flag's
  // previous state comes back after it), a transaction from its start to its end.
  bool PSIsSQLBased() override { return false; }
  std::string PSGetQuoteChar() override { return "\""; }
  // Whether the database component of DatabaseName in the session of SessionName is in a transaction.
  bool PSInTransaction() override;
  // A transaction over all tables of the database, held until PSEndTransaction.
  void PSStartTransaction() override;
  // Commits (flushing) or rolls back without the database component's events, and lets the database go.
  void PSEndTransaction(bool commit) override;
  // Runs the text through the database component, with a copy of the parameters when there are any; with
  // resultSet the caller receives the query (without owner) that ran it.
  int32_t PSExecuteStatement(const std::string& sql, const TParams& params,
                             std::unique_ptr<TDataSet>* resultSet = nullptr) override;
  // After OnUpdateRecord, the update object's SQL for the kind of change, its parameters taken from the
  // delta's fields; a statement that changes no row raises "Record not found or changed by another user".
  bool PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta) override;

  // Holds a database flag for its lifetime.
  class TDBFlagHold {
   public:
    TDBFlagHold(TNORVEXDBDataSet& dataSet, uint8_t flag) : FDataSet(dataSet), FFlag(flag) {
      FWasSet = FDataSet.SetDBFlag(FFlag, true);
    }
    ~TDBFlagHold() {
      if (FWasSet) return;
      try {
        FDataSet.SetDBFlag(FFlag, false);
      } catch (const std::exception& e) {
        FDataSet.InternalHandleException(e);
      }
    }
    TDBFlagHold(const TDBFlagHold&) = delete;
    TDBFlagHold& operator=(const TDBFlagHold&) = delete;

   private:
    TNORVEXDBDataSet& FDataSet;
    uint8_t FFlag;
    bool FWasSet;
  };

 protected:
  void OpenCursor() override;
  void CloseCursor() override;
  // Lets go of the database whatever flags hold it: no longer its client, one use fewer. Raises nothing.
  void ReleaseDatabase() noexcept;
  // Rebinds a database component of the default session that the named session lacks.
  void CheckDBSessionName();
  // A new database or session name is about to be bound: a query lets go of its prepared statement.
  virtual void UnPrepareForRebinding() {}

  uint16_t FDBFlags = 0;
  TNORVEXDatabase* FDatabase = nullptr;
  std::string FDatabaseName;
  std::string FSessionName;
};

}  // namespace norvex
