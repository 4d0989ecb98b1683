/*
 * Stands in for a database cursor under TDataSet by keeping rows in a vector. The base class
 * drives it through the overrides: GetRecord copies a row into a buffer, field access reads and
 * writes that buffer, and InternalPost carries it back into the rows. The cursor is a position
 * plus a row id, and buffers carry the id too, so a vanished row is noticed and a buffer can lead
 * back to its row. BLOB bytes wait in OpenBlobs until a post. TLogLink and LogEvents record
 * notices and events as strings, while IntForm and TextForm build the bytes that AddRow takes.
 */
#pragma once

// A data set over rows kept in memory, holding each field in the engine's record form, with the knobs the
// framework's tests need: injected step errors, a cursor record that vanishes, a shared-buffer mode, a
// bookmark size that changes, and a BLOB store that behaves as the engine's (a BLOB stays open while its
// field is modified).

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/bcd.h"
#include "platform/base/currency_bcd.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"

namespace norvex::testing {

// Size is the character count of text and the byte count of byte fields; the other types have a
// fixed length in the record whatever it says.
struct TColumn {
  std::string Name;
  TFieldType Type;
  int32_t Size = 0;
  bool Required = false;
};

class TMemDataSet;

// The open BLOB of one field: the bytes being read or written for the record it was opened on.
struct TOpenBlob {
  std::string Bytes;
};

// Works directly on the data set's OpenBlobs entry and owns no bytes, so it must not outlive the
// data set. Without an active record FBlob stays null, and reading, writing and Size all give 0.
class TMemBlobStream : public TStream {
 public:
  TMemBlobStream(TMemDataSet& dataSet, TField* field, TBlobStreamMode mode);
  ~TMemBlobStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override;
  void SetSize(int64_t size) override;

 private:
  TMemDataSet& FDataSet;
  TBlobField* FField;
  // Points into the map OpenBlobs, whose elements stay in place while others are added. Erasing
  // this field's entry, as CloseBlob does, ends the pointer.
  TOpenBlob* FBlob = nullptr;
  int64_t FPosition = 0;
  // Set when this stream changed something; the field's own Modified flag covers the whole edit of
  // the record.
  bool FModified = false;
};

class TMemDataSet : public TDataSet {
 public:
  struct TRow {
    // Handed out from 1 upwards and kept for the row's life, so 0 can stand for no row and an id
    // still names its row after others are removed.
    uint32_t Id;
    std::vector<uint8_t> Data;              // the record part
    std::map<int32_t, std::string> Blobs;   // by field number
  };

  // Lays the fields out one after another, each as a flag byte (0 null, 1 value) followed by its
  // fixed-length value. For ID integer and NAME string of 10, ID starts at 0 and takes 1 + 4, NAME
  // starts at 5 and takes 1 + 11, and the record is 17 bytes.
  TMemDataSet(std::vector<TColumn> columns, bool sharedBuffer = false)
      : TDataSet(nullptr), FColumns(std::move(columns)), FShared(sharedBuffer) {
    int32_t offset = 0;
    for (const TColumn& c : FColumns) {
      FOffsets.push_back(offset);
      offset += 1 + RecordFormSize(c);
    }
    FRecordSize = offset;
  }
  // Closes here because the close needs this class's overrides, which can no longer be called once
  // the base destructor runs. Errors are swallowed, since an exception leaving a destructor ends
  // the program.
  ~TMemDataSet() override {
    try {
      Close();
    } catch (...) {
    }
  }

  // The length of a value without its flag byte. Text has one byte more than its size for the
  // closing zero.
  static int32_t RecordFormSize(const TColumn& c) {
    switch (c.Type) {
      case ftString: case ftFixedChar: case ftWideString: case ftGuid: return c.Size + 1;
      case ftSmallint: case ftWord: case ftBoolean: return 2;
      case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
      case ftLargeint: case ftFloat: case ftCurrency: case ftDateTime: return 8;
      case ftBCD: return 34;
      case ftBytes: case ftVarBytes: return c.Size;
      default: return 4;  // BLOB: a reference
    }
  }

  // ---- Rows ----
  // Adds a row whose fields are given as record-form bytes (empty: null).
  void AddRow(const std::vector<std::string>& values) {
    // The zeroed record makes every field null at first, so columns without a value stay null;
    // values beyond the last column are ignored.
    TRow row{FNextId++, std::vector<uint8_t>(static_cast<size_t>(FRecordSize), 0), {}};
    for (size_t i = 0; i < values.size() && i < FColumns.size(); ++i) {
      if (IsBlobFieldType(FColumns[i].Type)) {
        row.Blobs[static_cast<int32_t>(i + 1)] = values[i];
        // The record holds only the flag of a BLOB; its bytes go to the row's Blobs map.
        row.Data[static_cast<size_t>(FOffsets[i])] = values[i].empty() ? 0 : 1;
        continue;
      }
      if (values[i].empty()) continue;
      row.Data[static_cast<size_t>(FOffsets[i])] = 1;
      // A value longer than its field is cut, a shorter one keeps zeros behind it.
      std::memcpy(&row.Data[static_cast<size_t>(FOffsets[i]) + 1], values[i].data(),
                  std::min(values[i].size(), static_cast<size_t>(RecordFormSize(FColumns[i]))));
    }
    FRows.push_back(std::move(row));
  }
  // Changes made through this reference do not reach the buffers until the records are fetched
  // again.
  std::vector<TRow>& Rows() { return FRows; }
  // Removes a row behind the data set's back (another user's delete).
  void RemoveRowExternally(size_t index) { FRows.erase(FRows.begin() + static_cast<long>(index)); }
  // The record-form bytes of field `column` (0-based) of row `index`, or "" for null.
  std::string RowField(size_t index, size_t column) const {
    const TRow& row = FRows.at(index);
    if (IsBlobFieldType(FColumns[column].Type)) {
      auto it = row.Blobs.find(static_cast<int32_t>(column + 1));
      return it == row.Blobs.end() ? std::string() : it->second;
    }
    const size_t at = static_cast<size_t>(FOffsets[column]);
    if (row.Data[at] == 0) return std::string();
    // Gives the full fixed length, padding included: a stored n1 of size 10 comes back as 11
    // bytes, which is why tests compare it with TextForm and not with plain text.
    return std::string(reinterpret_cast<const char*>(&row.Data[at + 1]),
                       static_cast<size_t>(RecordFormSize(FColumns[column])));
  }

  // ---- Knobs ----
  // The cursor raises its own error for a vanished current record when asked to check.
  bool RaiseOwnErrors = true;
  // Post, edit and delete fail with an EDatabaseError while the count is above 0 (each failure counts down).
  int PostFailures = 0;
  int EditFailures = 0;
  int DeleteFailures = 0;
  // Allocations left before AllocRecordBuffer fails (-1: never).
  int AllocationsLeft = -1;
  int OpenFailure = 0;  // 1: InternalOpen raises after opening its cursor
  int CloseCursorCalls = 0;
  // Counts the rows GetRecord delivered; results such as grEOF are not counted.
  int FetchCount = 0;
  std::map<int32_t, int> CloseBlobCalls;  // by field number
  // Unsaved BLOB bytes of the record being worked on. InternalPost copies whatever is in here to
  // the posted row, so an entry that was only read has to be gone by then.
  std::map<int32_t, TOpenBlob> OpenBlobs;  // by field number

  // Changes the bookmark size and rebuilds the buffers, as a switch to another index does.
  void SwitchBookmarkSize(int32_t size) {
    // The cursor must be put on the active record before the buffers that identify it are thrown
    // away; Resync then fills the new ones around it.
    UpdateCursorPos();
    FBookmarkSize = size;
    ReallocateBuffers();
    Resync(false, true);
  }
  void ResyncExact() { Resync(true, true); }
  void ResyncNear() { Resync(false, false); }
  using TDataSet::ActiveRecord;
  using TDataSet::BufferCount;
  using TDataSet::BufferRecordCount;
  using TDataSet::SetState;

  // ---- The data set ----
  int32_t GetRecordCount() override { return static_cast<int32_t>(FRows.size()); }
  // Goes by the row id in the active buffer and not by FPos, since the cursor may stand on another
  // record of the window after a fetch.
  int32_t GetRecNo() override {
    TRecordBuffer buffer = ActiveRecBuf();
    if (!buffer) return -1;
    const int index = IndexOf(BufferId(buffer));
    return index < 0 ? -1 : index + 1;
  }
  int32_t BookmarkSize() const override { return FBookmarkSize; }
  bool BookmarkValid(const TBookmark& bookmark) override {
    // The length is checked first because IdOf looks at the first four bytes only and would accept
    // a bookmark of another size.
    return static_cast<int32_t>(bookmark.size()) == FBookmarkSize && IndexOf(IdOf(bookmark)) >= 0;
  }
  // Orders bookmarks by row position, with empty ones last. A bookmark whose row is gone has index
  // -1 and so comes before those of existing rows.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    const int x = IndexOf(IdOf(a)), y = IndexOf(IdOf(b));
    return x < y ? -1 : x > y ? 1 : 0;
  }

  using TDataSet::GetFieldData;
  // False means null or no active record. A null buffer asks only whether there is a value.
  bool GetFieldData(TField* field, void* buffer) override {
    TRecordBuffer record = ActiveRecBuf();
    if (!record) return false;
    const uint8_t* at;
    size_t size = static_cast<size_t>(field->DataSize());
    if (field->FieldNo() > 0) {
      at = record + FOffsets[static_cast<size_t>(field->FieldNo() - 1)];
      // For a BLOB only the flag is reported; its bytes are reached through a stream.
      if (field->IsBlob()) size = 0;
    } else {
      // Fields without a positive number lie behind the record part, with the same flag byte in
      // front.
      at = record + FRecordSize + field->Offset();
    }
    if (at[0] == 0) return false;
    if (buffer && size > 0) std::memcpy(buffer, at + 1, size);
    return true;
  }

  // A null buffer clears the field. Dependent on the state, ActiveRecBuf decides which buffer is
  // written.
  void SetFieldData(TField* field, const void* buffer) override {
    const TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue) {
      throw EDatabaseError("Dataset is not in edit or insert mode");
    }
    TRecordBuffer record = ActiveRecBuf();
    // Handled before the checks below, so calculated values are stored without validation and
    // without a field notice.
    if (field->FieldNo() <= 0) {
      uint8_t* at = record + FRecordSize + field->Offset();
      at[0] = buffer ? 1 : 0;
      if (buffer) std::memcpy(at + 1, buffer, static_cast<size_t>(field->DataSize()));
      return;
    }
    // While fields are being calculated only the calculated part may change; those fields have
    // already returned above.
    if (s == dsCalcFields) throw EDatabaseError("Dataset is not in edit or insert mode");
    if (field->ReadOnly() && s != dsSetKey && s != dsFilter) {
      throw EDatabaseError("Field '" + field->DisplayName() + "' cannot be modified");
    }
    // Validation comes before the first byte is written, so a validator that throws leaves the old
    // value in place.
    field->Validate(buffer);
    uint8_t* at = record + FOffsets[static_cast<size_t>(field->FieldNo() - 1)];
    const size_t size = static_cast<size_t>(field->DataSize());
    at[0] = buffer ? 1 : 0;
    if (buffer) {
      std::memcpy(at + 1, buffer, size);
    } else {
      // Clears the value bytes as well, so a null field keeps no remains of its former value in
      // the stored row.
      std::memset(at + 1, 0, size);
    }
    // This is what reaches a link as RecordChanged with the field, logged as link:field NAME.
    // Filter and new-value states write without a notice.
    if (s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }

  // Decimal fields are written at precision 32 with the field's places, as the engine stores them.
  void DataConvert(TField* field, const void* source, void* dest, bool toRecord) override {
    // Only writing a decimal field differs; reading one and converting other types go to the base
    // class.
    if (field->DataType() == ftBCD && toRecord) {
      Currency value;
      std::memcpy(&value, source, 8);
      std::memset(dest, 0, sizeof(TBcd));
      const TBcd bcd = CurrToBCD(value, 32, field->Size());
      std::memcpy(dest, &bcd, sizeof bcd);
      return;
    }
    TDataSet::DataConvert(field, source, dest, toRecord);
  }

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override {
    // The stream's constructor casts the field without a check, so other field types have to be
    // stopped here.
    if (!dynamic_cast<TBlobField*>(field)) throw EDatabaseError("Invalid class typecast");
    return std::make_unique<TMemBlobStream>(*this, field, mode);
  }
  void CloseBlob(TField* field) override {
    ++CloseBlobCalls[field->FieldNo()];
    OpenBlobs.erase(field->FieldNo());
  }

  // Picks the buffer that field access works on from the current state. Old values come from the
  // snapshot of InternalEdit, or null if there is none. The edit, insert and new-value states skip
  // the IsEmpty test, so that a record being inserted can be reached; the remaining states give
  // null for an empty set.
  TRecordBuffer ActiveRecBuf() {
    switch (State()) {
      case dsCalcFields: return CalcBuffer();
      case dsOldValue: return FOldBuffer.empty() ? nullptr : FOldBuffer.data();
      case dsEdit:
      case dsInsert:
      case dsNewValue: return ActiveBuffer();
      default: return IsEmpty() ? nullptr : ActiveBuffer();
    }
  }
  uint32_t CurrentRowId() const { return FId; }

 protected:
  // Buffer layout: record part, calculated part, flag byte, 4-byte row id.
  size_t BufferSize() const { return static_cast<size_t>(FRecordSize + CalcFieldsSize() + 5); }
  uint8_t& FlagOf(TRecordBuffer b) const { return b[FRecordSize + CalcFieldsSize()]; }
  uint32_t BufferId(TRecordBuffer b) const {
    uint32_t id;
    // Copied byte by byte because the id can start at an odd offset, such as 18 - 1 + 1 calculated
    // byte = 19.
    std::memcpy(&id, b + FRecordSize + CalcFieldsSize() + 1, 4);
    return id;
  }
  void SetBufferId(TRecordBuffer b, uint32_t id) { std::memcpy(b + FRecordSize + CalcFieldsSize() + 1, &id, 4); }
  static uint32_t IdOf(const TBookmark& bookmark) {
    // A bookmark too short to hold an id gives 0, which no row has.
    uint32_t id = 0;
    if (bookmark.size() >= 4) std::memcpy(&id, bookmark.data(), 4);
    return id;
  }
  int IndexOf(uint32_t id) const {
    for (size_t i = 0; i < FRows.size(); ++i) {
      if (FRows[i].Id == id) return static_cast<int>(i);
    }
    return -1;
  }

  TRecordBuffer AllocRecordBuffer() override {
    // The budget counts down to 0 and then fails; a negative value is left alone and so means no
    // limit.
    if (AllocationsLeft == 0) throw EDatabaseError("Out of buffer memory");
    if (AllocationsLeft > 0) --AllocationsLeft;
    if (FShared) {
      if (!FSharedBuffer) FSharedBuffer = new uint8_t[BufferSize()]();
      // All callers get the same block, so it may be released only when the last of them gives it
      // back.
      ++FSharedRefs;
      return FSharedBuffer;
    }
    return new uint8_t[BufferSize()]();
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    if (FShared) {
      if (--FSharedRefs == 0) {
        delete[] FSharedBuffer;
        FSharedBuffer = nullptr;
      }
    } else {
      delete[] buffer;
    }
    buffer = nullptr;
  }

  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    // Looked up by id because FPos goes stale when rows are removed from outside. -1 means that
    // the row has vanished or that the cursor stands before or after the rows.
    int index = IndexOf(FId);
    switch (mode) {
      case gmCurrent:
        if (FPos < 0) return grBOF;
        // A vanished last row also ends here: with FPos 9 and nine rows left, the answer is grEOF
        // and not an error.
        if (FPos >= static_cast<int>(FRows.size()) && index < 0) return grEOF;
        if (index < 0) {
          if (doCheck && RaiseOwnErrors) throw EDatabaseError("Memory cursor: no current record");
          return grError;
        }
        break;
      case gmNext:
        // Three cases. A row that exists is followed by the next index. When the current row
        // vanished, its follower slid into its place: ID 5 removed at index 4 leaves ID 6 there,
        // so FPos itself is next. With no row id, FPos + 1 turns -1 into the first row.
        index = index >= 0 ? index + 1 : (FId != 0 ? FPos : FPos + 1);
        if (index >= static_cast<int>(FRows.size())) {
          FPos = static_cast<int>(FRows.size());
          FId = 0;
          return grEOF;
        }
        break;
      case gmPrior:
        // Also serves a vanished row and the position after the end: with ten rows, FPos 10 gives
        // index 9, the last row.
        index = index >= 0 ? index - 1 : FPos - 1;
        // If several rows went away, FPos - 1 may still lie beyond the end: FPos 9 with five rows
        // left gives 8, cut to 4.
        if (index >= static_cast<int>(FRows.size())) index = static_cast<int>(FRows.size()) - 1;
        if (index < 0) {
          // Leaves the cursor before the first row, so that the next gmNext starts at row 0.
          FPos = -1;
          FId = 0;
          return grBOF;
        }
        break;
    }
    FPos = index;
    FId = FRows[static_cast<size_t>(index)].Id;
    std::memcpy(buffer, FRows[static_cast<size_t>(index)].Data.data(), static_cast<size_t>(FRecordSize));
    FlagOf(buffer) = bfCurrent;
    SetBufferId(buffer, FId);
    ++FetchCount;
    // Comes last because calculations read the stored fields, which must already be in this
    // buffer.
    GetCalcFields(buffer);
    return grOK;
  }

  void InternalOpen() override {
    // Set before the injected failure, so a failed open leaves a cursor that the framework must
    // close.
    FCursorOpen = true;
    if (OpenFailure == 1) throw EDatabaseError("No index for fields 'X'");
    FieldDefs().SetUpdated(false);
    // The order counts: fields are made from the definitions, and only existing fields can be
    // bound.
    InitFieldDefs();
    CreateFields();
    BindFields(true);
    FPos = -1;
    FId = 0;
  }
  void InternalClose() override {
    ++CloseCursorCalls;
    // Takes the steps of InternalOpen back in reverse, unbinding the fields before they are
    // destroyed.
    BindFields(false);
    DestroyFields();
    FCursorOpen = false;
    FOldBuffer.clear();
  }
  bool IsCursorOpen() const override { return FCursorOpen; }
  void InternalFirst() override {
    // Stands before the first row and not on it; a following gmNext delivers row 0.
    FPos = -1;
    FId = 0;
  }
  void InternalLast() override {
    // Stands after the last row, so that a following gmPrior delivers the last one.
    FPos = static_cast<int>(FRows.size());
    FId = 0;
  }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    int32_t number = 1;
    for (const TColumn& c : FColumns) {
      TFieldDef* def = FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
      // Numbers follow the column order from 1, because field access finds its offset at FieldNo -
      // 1.
      def->SetFieldNo(number++);
    }
  }
  // Zero flag bytes make every stored field of the new record null.
  void InternalInitRecord(TRecordBuffer buffer) override { std::memset(buffer, 0, static_cast<size_t>(FRecordSize)); }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
  }
  void InternalSetToRecord(TRecordBuffer buffer) override { GotoId(BufferId(buffer)); }
  void InternalGotoBookmark(const TBookmark& bookmark) override { GotoId(IdOf(bookmark)); }
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) override {
    // The row id fills the first four bytes and zeros the rest, so FBookmarkSize must be at least
    // 4.
    bookmark.assign(static_cast<size_t>(FBookmarkSize), 0);
    const uint32_t id = BufferId(buffer);
    std::memcpy(bookmark.data(), &id, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override { SetBufferId(buffer, IdOf(bookmark)); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return static_cast<TBookmarkFlag>(FlagOf(buffer)); }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override { FlagOf(buffer) = value; }

  void InternalEdit() override {
    // Fails before the snapshot is taken, so a refused edit does not change the old values.
    if (EditFailures > 0) {
      --EditFailures;
      throw EDatabaseError("Record changed by another user");
    }
    TRecordBuffer active = ActiveBuffer();
    FOldBuffer.assign(active, active + FRecordSize);
  }
  void InternalPost() override {
    // The base step and the injected failure come before any row is touched, so a failed post
    // leaves the rows as they were and can be tried again.
    TDataSet::InternalPost();
    if (PostFailures > 0) {
      --PostFailures;
      throw EDatabaseError("Key violation");
    }
    TRecordBuffer active = ActiveBuffer();
    TRow* row;
    if (State() == dsEdit) {
      // Needs the cursor on the edited row; if that row has gone, the index is -1 and at() throws.
      row = &FRows.at(static_cast<size_t>(IndexOf(FId)));
      row->Data.assign(active, active + FRecordSize);
    } else {
      TRow fresh{FNextId++, std::vector<uint8_t>(active, active + FRecordSize), {}};
      // An inserted buffer carries the id of the row it goes before: an insert on record 2 finds
      // index 1 and gives the order 1, new, 2, 3. Other new records, and those whose neighbour has
      // vanished, go to the end.
      int at = GetBookmarkFlag(active) == bfInserted ? IndexOf(BufferId(active)) : -1;
      if (at < 0) at = static_cast<int>(FRows.size());
      FRows.insert(FRows.begin() + at, std::move(fresh));
      // Taken only after the insert, which may move the rows in memory.
      row = &FRows[static_cast<size_t>(at)];
    }
    for (auto& [number, blob] : OpenBlobs) row->Blobs[number] = blob.Bytes;
    // Puts the cursor on the posted row, which for an insert has an id the buffer did not know.
    GotoId(row->Id);
  }
  void InternalDelete() override {
    if (DeleteFailures > 0) {
      --DeleteFailures;
      throw EDatabaseError("Record locked by another user");
    }
    const int index = IndexOf(FId);
    if (index >= 0) FRows.erase(FRows.begin() + index);
    // The row behind the deleted one becomes current. Deleting index 1 of three gives FPos 1 with
    // the id of the former third row; deleting index 2 gives FPos 2 and id 0, the position after
    // the end, from where gmPrior finds the neighbour before.
    FPos = index;
    FId = index >= 0 && index < static_cast<int>(FRows.size()) ? FRows[static_cast<size_t>(index)].Id : 0;
  }
  void DoBeforeClose() override {
    TDataSet::DoBeforeClose();
    // The base step runs first, so BeforeClose is raised while the edit is still open.
    if (State() == dsEdit || State() == dsInsert) Cancel();
  }

 private:
  friend class TMemBlobStream;
  void GotoId(uint32_t id) {
    const int index = IndexOf(id);
    // For a row that is gone FPos stays but the id is still taken over, so that GetRecord can
    // notice the loss.
    if (index >= 0) FPos = index;
    FId = id;
  }

  std::vector<TColumn> FColumns;
  std::vector<int32_t> FOffsets;
  int32_t FRecordSize = 0;
  int32_t FBookmarkSize = 4;
  std::vector<TRow> FRows;
  uint32_t FNextId = 1;
  int FPos = -1;     // -1 before the first row, Rows().size() after the last
  uint32_t FId = 0;  // the row the cursor stands on; may have vanished
  bool FCursorOpen = false;
  bool FShared;
  TRecordBuffer FSharedBuffer = nullptr;
  int FSharedRefs = 0;
  // The record part as it was when the edit began, read in state dsOldValue.
  std::vector<uint8_t> FOldBuffer;
};

// The engine's BLOB stream rules: the BLOB is opened for the active record unless the field is already
// modified in this record (then its open BLOB is used); a stream that wrote marks the field modified; an
// unmodified field's BLOB is freed when the stream goes.
inline TMemBlobStream::TMemBlobStream(TMemDataSet& dataSet, TField* field, TBlobStreamMode mode)
    : FDataSet(dataSet), FField(static_cast<TBlobField*>(field)) {
  TRecordBuffer record = dataSet.ActiveRecBuf();
  // Leaves FBlob null, which the other methods take as an empty stream.
  if (!record) return;
  const int32_t number = field->FieldNo();
  // A modified field already has unsaved bytes in OpenBlobs; loading from the row again would lose
  // them.
  if (!FField->Modified()) {
    if (mode != bmRead && dataSet.State() != dsEdit && dataSet.State() != dsInsert) {
      throw EDatabaseError("Dataset is not in edit or insert mode");
    }
    TOpenBlob blob;
    const int index = dataSet.IndexOf(dataSet.BufferId(record));
    // Only a fetched record may load from its row: an inserted one can carry its neighbour's id
    // and would show that row's BLOB.
    if (index >= 0 && dataSet.GetBookmarkFlag(record) == bfCurrent) {
      auto it = dataSet.FRows[static_cast<size_t>(index)].Blobs.find(number);
      if (it != dataSet.FRows[static_cast<size_t>(index)].Blobs.end()) blob.Bytes = it->second;
    }
    dataSet.OpenBlobs[number] = blob;
  }
  FBlob = &dataSet.OpenBlobs[number];
  // Writing starts from nothing and counts as a change at once, so opening for writing and closing
  // without a Write makes the BLOB null.
  if (mode == bmWrite) {
    FBlob->Bytes.clear();
    FModified = true;
  }
}

inline TMemBlobStream::~TMemBlobStream() {
  if (!FBlob) return;
  if (FModified) {
    // Set before the last test of this destructor, so that the written bytes stay in OpenBlobs for
    // the post.
    FField->SetModified(true);
    TRecordBuffer record = FDataSet.ActiveRecBuf();
    uint8_t* at = record + FDataSet.FOffsets[static_cast<size_t>(FField->FieldNo() - 1)];
    at[0] = FBlob->Bytes.empty() ? 0 : 1;
  }
  if (!FField->Modified()) FDataSet.OpenBlobs.erase(FField->FieldNo());
}

inline int64_t TMemBlobStream::Read(void* buffer, int64_t count) {
  if (!FBlob || FPosition >= static_cast<int64_t>(FBlob->Bytes.size())) return 0;
  // Gives fewer bytes than asked for near the end, and 0 once the end is reached.
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(FBlob->Bytes.size()) - FPosition);
  std::memcpy(buffer, FBlob->Bytes.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

inline int64_t TMemBlobStream::Write(const void* buffer, int64_t count) {
  if (!FBlob) return 0;
  // Grows only when the write passes the end. With 3 bytes, position 5 and 2 bytes to write, the
  // size becomes 7 and the gap at 3 and 4 is zero.
  if (FBlob->Bytes.size() < static_cast<size_t>(FPosition + count)) FBlob->Bytes.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FBlob->Bytes.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  FModified = true;
  return count;
}

// The position is not held to the size: beyond the end Read gives 0 and Write fills the gap. From
// soEnd, a negative offset goes back from the end.
inline int64_t TMemBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (origin == soBeginning) FPosition = offset;
  if (origin == soCurrent) FPosition += offset;
  if (origin == soEnd) FPosition = Size() + offset;
  return FPosition;
}

inline int64_t TMemBlobStream::Size() const { return FBlob ? static_cast<int64_t>(FBlob->Bytes.size()) : 0; }

inline void TMemBlobStream::SetSize(int64_t size) {
  if (!FBlob) return;
  // Cuts the bytes or pads them with zeros; the position stays where it was.
  FBlob->Bytes.resize(static_cast<size_t>(size));
  FModified = true;
}

// A link that writes its notices to a log.
class TLogLink : public TDataLink {
 public:
  // Keeps a reference, so the log must outlive the link.
  explicit TLogLink(std::vector<std::string>& log) : FLog(log) {}

 protected:
  void ActiveChanged() override { FLog.push_back(Active() ? "link:active" : "link:inactive"); }
  void DataSetChanged() override { FLog.push_back("link:change"); }
  void DataSetScrolled(int distance) override { FLog.push_back("link:scroll " + std::to_string(distance)); }
  void LayoutChanged() override { FLog.push_back("link:layout"); }
  void RecordChanged(TField* field) override {
    // A null field stands for the whole record, as after Edit.
    FLog.push_back(field ? "link:field " + field->FieldName() : "link:record");
  }
  void UpdateData() override { FLog.push_back("link:update"); }
  void EditingChanged() override { FLog.push_back(Editing() ? "link:editing" : "link:browsing"); }
  void CheckBrowseMode() override { FLog.push_back("link:check"); }

 private:
  std::vector<std::string>& FLog;
};

// Writes every event of a data set to a log.
inline void LogEvents(TDataSet& ds, std::vector<std::string>& log) {
  // Each handler keeps the log by reference and the name as a pointer, which is fine for string
  // literals. Assigning replaces earlier handlers, so a test that sets its own must do so after
  // this call. The error events are left to the tests.
  auto note = [&log](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  ds.BeforeOpen = note("BeforeOpen");
  ds.AfterOpen = note("AfterOpen");
  ds.BeforeClose = note("BeforeClose");
  ds.AfterClose = note("AfterClose");
  ds.BeforeInsert = note("BeforeInsert");
  ds.AfterInsert = note("AfterInsert");
  ds.BeforeEdit = note("BeforeEdit");
  ds.AfterEdit = note("AfterEdit");
  ds.BeforePost = note("BeforePost");
  ds.AfterPost = note("AfterPost");
  ds.BeforeCancel = note("BeforeCancel");
  ds.AfterCancel = note("AfterCancel");
  ds.BeforeDelete = note("BeforeDelete");
  ds.AfterDelete = note("AfterDelete");
  ds.BeforeScroll = note("BeforeScroll");
  ds.AfterScroll = note("AfterScroll");
  ds.BeforeRefresh = note("BeforeRefresh");
  ds.AfterRefresh = note("AfterRefresh");
  ds.OnNewRecord = note("OnNewRecord");
}

// The record form of a 32-bit integer, of a text (zero-padded to size + 1) and of a double.
inline std::string IntForm(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The length matches RecordFormSize for text, so n1 with size 10 gives 11 bytes; a text longer
// than that is cut.
inline std::string TextForm(const std::string& ansi, int32_t size) {
  std::string s = ansi;
  s.resize(static_cast<size_t>(size) + 1, '\0');
  return s;
}

}  // namespace norvex::testing
