#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "platform/base/component.h"
#include "platform/base/streams.h"
#include "platform/base/variant.h"
#include "platform/dataset/dataset_types.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"

namespace norvex {

class TDataLink;
class TDataSource;

// The data-set framework: a window of record buffers over a cursor that a subclass supplies, with states,
// fields, events and links to data-aware consumers.
//
// Buffers. The data set keeps BufferCount + 1 record buffers (BufferCount is the most any link asks for, at
// least 1; the extra one takes a record being fetched), a temporary buffer and a calculation buffer. The
// subclass allocates, lays out and frees them (AllocRecordBuffer, FreeRecordBuffer) and may hand out one
// buffer for several slots: the framework never copies one buffer onto another and never assumes that two
// slots differ. RecordCount() of the window is BufferRecordCount(); ActiveRecord() is the slot of the current
// record. The subclass keeps its cursor in step with the buffers through InternalSetToRecord; the framework
// calls it whenever the cursor must stand on a buffered record (CursorPosChanged forgets where it stands).
//
// Errors. Only EDatabaseError (engine errors too) reaches the post, edit and delete error events; every other
// exception passes unchanged.
//
// Not thread-safe, and free of global state: each data set belongs to one thread at a time.
class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // ---- Opening and state ----
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  bool Modified() const { return FModified; }
  // Raise "Cannot perform this operation on a closed dataset" / "... on an open dataset".
  void CheckActive() const;
  void CheckInactive() const;
  // Ends an edit or insert (posting when modified, cancelling otherwise) and a key edit (posting it).
  virtual void CheckBrowseMode();

  // ---- Navigation ----
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to `distance` records; answers how many it moved.
  int MoveBy(int distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const;
  // The subclass's counts (-1: not known) and logical record number of the active record (-1: none).
  int32_t RecordCount() { return GetRecordCount(); }
  int32_t RecNo() { return GetRecNo(); }
  virtual void SetRecNo(int32_t value) {}
  // Whether RecNo and RecordCount are exact.
  virtual bool IsSequenced() { return true; }
  // Reads the buffers again from the cursor.
  void Refresh();

  // ---- Editing ----
  void Append();
  void Insert();
  // On an empty data set Edit inserts.
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  bool CanModify() { return GetCanModify(); }
  // Asks the links to hand their pending values to the fields.
  void UpdateRecord();

  // ---- Bookmarks ----
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark) { return false; }
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) { return 0; }
  virtual int32_t BookmarkSize() const { return 0; }

  // ---- Fields ----
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField* Fields(int index) const { return FFields.at(static_cast<size_t>(index)); }
  // The field of that name ignoring case, or nullptr / EDatabaseError "Field '%s' not found".
  TField* FindField(const std::string& name) const;
  TField* FieldByName(const std::string& name) const;
  // Fields named in a ";" list, in order (each must exist).
  std::vector<TField*> GetFieldList(const std::string& names) const;
  void GetFieldNames(std::vector<std::string>& names) const;
  // The values of the fields of a ";" list: one value, or an array for several.
  Variant FieldValues(const std::string& names) const;
  void SetFieldValues(const std::string& names, const Variant& value);
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TFieldDefList FieldDefList() { return TFieldDefList(FFieldDefs); }
  // Whether the fields were made from the field definitions on opening (and go on closing).
  bool DefaultFields() const { return FDefaultFields; }
  // Bytes of the calculated part that the subclass keeps after its record.
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }

  // ---- Searching and filtering (the subclass searches) ----
  virtual bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) { return false; }
  virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields) {
    return Variant::Null();
  }
  virtual bool FindRecord(bool restart, bool goForward) { return false; }
  bool FindFirst() { return SetFound(FindRecord(true, true)); }
  bool FindLast() { return SetFound(FindRecord(true, false)); }
  bool FindNext() { return SetFound(FindRecord(false, true)); }
  bool FindPrior() { return SetFound(FindRecord(false, false)); }
  bool Found() const { return FFound; }
  const std::string& Filter() const { return FFilterText; }
  virtual void SetFilter(const std::string& text) { FFilterText = text; }
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool value) { FFiltered = value; }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions value) { FFilterOptions = value; }
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) { FOnFilterRecord = std::move(handler); }

  // ---- Links ----
  // While controls are disabled, notices are held back (links still hear at once that the data set closed);
  // the last EnableControls sends the state change when the state differs, then one data-set change when the
  // data set is open. Calls nest.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  // The master's data source, for detail data sets that follow one.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether `source` leads (through masters) to this data set.
  bool IsLinkedTo(TDataSource* source) const;
  int32_t BlockReadSize() const { return FBlockReadSize; }
  virtual void SetBlockReadSize(int32_t value) { FBlockReadSize = value; }

  // ---- BLOBs ----
  // A stream on a BLOB field of the active record.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // Releases what the subclass holds for the BLOB of the active record.
  virtual void CloseBlob(TField* field) {}
  // The whole BLOB of a field of the active record into `data` (grown as needed); answers its size.
  virtual int32_t GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& data) { return 0; }

  // ---- Field data (called by the fields) ----
  // Record-form bytes of a field in the active buffer (buffer may be nullptr); false for null or no buffer.
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  // The same by field number.
  virtual bool GetFieldData(int32_t fieldNo, void* buffer) { return false; }
  // Stores record-form bytes (nullptr: null) and signals the change. The subclass checks state and rights.
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // Converts between a field's natural form and its record form (toRecord: natural to record).
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toRecord);

  // ---- Events ----
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  bool AutoCalcFields = true;

  // Enters a temporary state for its lifetime and restores the previous one; links hear nothing. Entering
  // dsSetKey clears the modified flag, leaving puts the previous one back.
  class TTempState {
   public:
    TTempState(TDataSet& dataSet, TDataSetState state);
    ~TTempState();
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;

   private:
    TDataSet& FDataSet;
    TDataSetState FSaved;
    bool FSavedModified;
  };
  [[nodiscard]] TTempState SetTempState(TDataSetState state) { return TTempState(*this, state); }

 protected:
  friend class TDataLink;
  friend class TDataSource;
  friend class TField;

  // ---- What the subclass supplies ----
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  // Reads a record into `buffer`: the current one, the next or the prior. With `doCheck` an error is raised
  // (a subclass raises its own); without, it answers grError.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException(const std::exception& error);
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {}
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // Writes the active buffer. The base checks required fields ("Field '%s' must have a value"): a subclass
  // calls it first when it wants that check.
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  // Writes a whole record buffer at once (append: at the end).
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) {}
  // Reads the cursor's current record into `buffer` when the active buffer holds a current record.
  virtual bool GetCurrentRecord(TRecordBuffer buffer) { return false; }
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual int32_t GetRecordSize() { return 0; }
  virtual bool GetCanModify() { return true; }
  virtual void ClearCalcFields(TRecordBuffer buffer) {}

  // ---- Hooks with a default ----
  virtual void OpenCursor();
  virtual void CloseCursor();
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
  virtual void DoAfterRefresh() { Fire(AfterRefresh); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }
  // Clears and fills the calculated fields of `buffer` (ClearCalcFields, then CalculateFields in the
  // calculated-fields state with CalcBuffer() = buffer); nothing when there are no calculated fields. The
  // subclass calls it for every record it reads.
  void GetCalcFields(TRecordBuffer buffer);
  // Runs OnCalcFields when AutoCalcFields is set.
  virtual void CalculateFields(TRecordBuffer buffer);
  // Tells the links; a field change also marks the record modified (data fields) and runs its OnChange.
  virtual void DataEvent(TDataEvent event, intptr_t info);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
  virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
  virtual TFieldClass GetFieldClass(TFieldType type) { return DefaultFieldClass(type); }
  // A definition collection of this data set changed.
  virtual void DefChanged(TDefCollection* sender) {}
  // Brings the index definitions up to date (a subclass with index definitions reads them).
  virtual void UpdateIndexDefs() {}
  // The master's fields and this data set's fields that a master-detail link pairs; empty here.
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
  }
  // Fetches records after / before the window to fill it; answer how many were added.
  virtual int GetNextRecords();
  virtual int GetPriorRecords();

  // ---- Services for the subclass ----
  void SetState(TDataSetState value);
  // For a destructor whose Close raised: the data set becomes inactive without the steps that may have failed
  // (ending an edit, the close events), its buffers are freed and its cursor closed. Raises nothing; what
  // fails is reported through InternalHandleException.
  void CloseAfterFailure() noexcept;
  void SetModified(bool value) { FModified = value; }
  // Field definitions brought up to date, default fields made from them, fields bound (numbers from the
  // definitions, calculated offsets).
  virtual void InitFieldDefs();
  void CreateFields();
  void DestroyFields();
  void BindFields(bool binding);
  // Frees every buffer and makes them again at the subclass's current sizes; the window is empty after.
  // A failure closes the data set and passes the error on.
  void ReallocateBuffers();
  // Fills the window again around the cursor's record: exact (the record must be there, else the subclass's
  // error or "Record not found or changed by another user") and centred.
  void Resync(bool exact, bool center);
  void CursorPosChanged() { FCurrentRecord = -1; }
  // Puts the cursor on the active buffer's record.
  void UpdateCursorPos();
  void ClearBuffers();
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer TempBuffer() const { return FTempBuffer; }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  TRecordBuffer Buffers(int slot) const { return FBuffers.at(static_cast<size_t>(slot)); }
  int BufferCount() const { return FBufferCount; }
  int BufferRecordCount() const { return FRecordCount; }
  int ActiveRecord() const { return FActiveRecord; }
  // Closes every BLOB that a stream changed in this record and clears the fields' flags.
  void CloseModifiedBlobs();
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }

 private:
  friend class TFieldDefs;
  friend class TDefCollection;
  friend class TIndexDefs;
  void AddField(TField* field);
  void RemoveField(TField* field);
  void OpenBuffers();
  void FreeBuffers();
  void SetBufferCount(int value);
  void UpdateBufferCount();
  bool GetNextRecord();
  bool GetPriorRecord();
  void SetCurrentRecord(int slot);
  void ActivateBuffers();
  void BeginInsertAppend(bool append);
  void EndInsertAppend();
  // Runs a step; an EDatabaseError goes to the handler, whose action fails, aborts or retries.
  void RunStep(const std::function<void()>& step, const TDataSetErrorEvent& handler);
  bool SetFound(bool value) { FFound = value; return value; }
  void NotifyLinks(TDataEvent event, intptr_t info);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

  TDataSetState FState = dsInactive;
  bool FModified = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FFound = false;
  bool FFiltered = false;
  bool FDefaultFields = false;
  std::string FFilterText;
  TFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;
  int32_t FBlockReadSize = 0;

  std::vector<TField*> FFields;  // not owned: default fields belong to the data set as components
  TFieldDefs FFieldDefs;
  int32_t FCalcFieldsSize = 0;

  std::vector<TRecordBuffer> FBuffers;  // FBufferCount + 1 slots while open
  TRecordBuffer FTempBuffer = nullptr;
  TRecordBuffer FCalcBuffer = nullptr;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  int FWindowShift = 0;  // rows the window moved during one MoveBy

  std::vector<TDataSource*> FDataSources;
  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  int FTempStateDepth = 0;
};

}  // namespace norvex
