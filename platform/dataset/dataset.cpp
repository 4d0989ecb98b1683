/*
 * Moves a window of record buffers over a cursor that a subclass drives, and keeps fields and
 * links informed as the window or the state changes. Opening runs cursor, buffers, browse state;
 * closing undoes them in reverse. The window grows and slides through GetNextRecord and
 * GetPriorRecord, which rely on FRecordCount, FActiveRecord and FCurrentRecord agreeing with the
 * order of FBuffers. Post, Cancel and Delete act on the cursor, return to browse state and then
 * let Resync rebuild the window from wherever the cursor stands. Notices pass through DataEvent to
 * NotifyLinks, which DisableControls can hold back.
 */
#include "platform/dataset/dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/bcd.h"
#include "engine/foundation/date_arith.h"
#include "platform/base/code_page.h"
#include "platform/base/error_sink.h"
#include "platform/dataset/data_link.h"

namespace norvex {

namespace {

// Raises the exception type that RunStep catches, so a failure raised here inside InternalPost is
// offered to OnPostError.
[[noreturn]] void Fail(const std::string& message) { throw EDatabaseError(message); }

// Replaces the first "%s" as plain text, not through printf, so percent signs inside a field name
// stay literal. A format without the mark comes back unchanged.
std::string Quoted(const char* format, const std::string& name) {
  std::string text(format);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

// The lasting states and the changes between them; temporary states are entered by TTempState only.
bool CanChangeState(TDataSetState from, TDataSetState to) {
  switch (from) {
    case dsInactive: return to == dsOpening;
    case dsOpening: return to == dsBrowse || to == dsInactive;
    // Edit, insert and key states are entered from browse state, so going from dsEdit to dsInsert
    // has to pass through dsBrowse first.
    case dsBrowse: return to == dsEdit || to == dsInsert || to == dsSetKey || to == dsInactive;
    case dsEdit:
    case dsInsert:
    case dsSetKey: return to == dsBrowse || to == dsInactive;
    default: return false;
  }
}

bool IsTemporary(TDataSetState s) {
  return s == dsCalcFields || s == dsFilter || s == dsNewValue || s == dsOldValue || s == dsSetKey;
}

}  // namespace

// Takes the part that starts at pos, trims its spaces and moves pos past the semicolon. For "Id;
// Name", pos 0 gives "Id" and becomes 3, then " Name" is trimmed to "Name" and pos becomes 8, the
// size, which ends the caller's loop. An empty part gives an empty string.
std::string ExtractFieldName(const std::string& fields, size_t& pos) {
  const size_t end = std::min(fields.find(';', pos), fields.size());
  std::string name = fields.substr(std::min(pos, fields.size()), end > pos ? end - pos : 0);
  pos = end < fields.size() ? end + 1 : fields.size();
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const size_t last = name.find_last_not_of(' ');
  return name.substr(first, last - first + 1);
}

// ---- Construction ----

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), FFieldDefs(this) {}

TDataSet::~TDataSet() {
  // A subclass closes the data set in its own destructor: its buffers and cursor are gone by now.
  for (TField* field : FFields) field->FDataSet = nullptr;
  FFields.clear();
  for (TDataSource* source : FDataSources) {
    // The source lets go first, so that it no longer points at this half-destroyed object when its
    // links are told.
    source->FDataSet = nullptr;
    source->NotifyLinks(deUpdateState, 0);
  }
}

// ---- State ----

void TDataSet::SetState(TDataSetState value) {
  // Asking for the present state leaves FModified alone and sends no notice; a real change clears
  // the flag, so each edit starts unmodified.
  if (value == FState) return;
  if (!CanChangeState(FState, value)) Fail("Invalid data set state change");
  FState = value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

TDataSet::TTempState::TTempState(TDataSet& dataSet, TDataSetState state)
    : FDataSet(dataSet), FSaved(dataSet.FState), FSavedModified(dataSet.FModified) {
  // The check comes before the first change, because a constructor that throws gets no destructor
  // call to put things back.
  if (!IsTemporary(state) || dataSet.FState == dsInactive) Fail("Invalid data set state change");
  dataSet.FState = state;
  if (state == dsSetKey) dataSet.FModified = false;
  // While the depth is above zero, DataEvent keeps field changes from the links.
  ++dataSet.FTempStateDepth;
}

// Puts back the state and flag found on entry, also when an exception leaves the scope. Nested
// temporary states must therefore end in reverse order, as local objects do.
TDataSet::TTempState::~TTempState() {
  --FDataSet.FTempStateDepth;
  FDataSet.FState = FSaved;
  FDataSet.FModified = FSavedModified;
}

void TDataSet::CheckActive() const {
  if (!Active()) Fail("Cannot perform this operation on a closed dataset");
}

// Active() is also false in dsOpening, so AddField, which relies on this check, still works while
// the cursor is being opened.
void TDataSet::CheckInactive() const {
  if (Active()) Fail("Cannot perform this operation on an open dataset");
}

// ---- Opening and closing ----

void TDataSet::SetActive(bool value) {
  // Requests made while opening is under way are ignored, so a handler cannot start a second open
  // inside the first.
  if (value == Active() || FState == dsOpening) return;
  if (value) {
    // Runs outside the try block: if the handler raises, nothing has been opened yet and there is
    // nothing to undo.
    DoBeforeOpen();
    SetState(dsOpening);
    try {
      // The cursor must be open first, since OpenBuffers positions it and reads the first records.
      OpenCursor();
      OpenBuffers();
    } catch (...) {
      // The original error is what the caller must see; a second failure while undoing would hide it.
      FState = dsInactive;
      try {
        FreeBuffers();
        CloseCursor();
      } catch (const std::exception& e) {
        InternalHandleException(e);
      }
      DataEvent(deUpdateState, 0);
      throw;
    }
    SetState(dsBrowse);  // links that become active read the new window
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    DoBeforeClose();
    // Links hear of the closing while the buffers and the cursor still exist; both are released
    // only afterwards.
    SetState(dsInactive);
    FreeBuffers();
    CloseCursor();
    DoAfterClose();
  }
}

void TDataSet::OpenCursor() { InternalOpen(); }

void TDataSet::CloseAfterFailure() noexcept {
  if (FState == dsInactive) return;
  FState = dsInactive;
  FModified = false;
  // Each step gets its own guard, so a failure in one does not keep the later ones from releasing
  // what they hold.
  const auto step = [this](auto&& action) {
    try {
      action();
    } catch (const std::exception& e) {
      InternalHandleException(e);
    } catch (...) {
    }
  };
  step([this] { DataEvent(deUpdateState, 0); });
  step([this] { FreeBuffers(); });
  step([this] { CloseCursor(); });
}

// The test lets the failure paths call this even when InternalOpen did not get as far as opening
// the cursor.
void TDataSet::CloseCursor() {
  if (IsCursorOpen()) InternalClose();
}

void TDataSet::OpenBuffers() {
  // The state is still dsOpening here, so SetBufferCount just stores the number and does not try
  // to rebuild a window.
  UpdateBufferCount();
  // Filling with nullptr first matters if an allocation fails halfway: FreeBuffers skips the slots
  // that were not reached.
  FBuffers.assign(static_cast<size_t>(FBufferCount) + 1, nullptr);
  for (TRecordBuffer& buffer : FBuffers) buffer = AllocRecordBuffer();
  FTempBuffer = AllocRecordBuffer();
  ClearBuffers();
  InternalFirst();
  GetNextRecords();
  // Reading the first record made ActivateBuffers clear FBOF, so it is set again here. With no
  // records FEOF also stays true from ClearBuffers.
  FBOF = true;
}

void TDataSet::FreeBuffers() {
  FCalcBuffer = nullptr;
  if (FTempBuffer) FreeRecordBuffer(FTempBuffer);
  FTempBuffer = nullptr;
  for (TRecordBuffer& buffer : FBuffers) {
    if (buffer) FreeRecordBuffer(buffer);
  }
  FBuffers.clear();
  ClearBuffers();
}

void TDataSet::ReallocateBuffers() {
  try {
    FreeBuffers();
    FBuffers.assign(static_cast<size_t>(FBufferCount) + 1, nullptr);
    for (TRecordBuffer& buffer : FBuffers) buffer = AllocRecordBuffer();
    FTempBuffer = AllocRecordBuffer();
    ClearBuffers();
  } catch (...) {
    // Without its buffers the data set cannot go on: it closes and the error passes on.
    FState = dsInactive;
    try {
      FreeBuffers();
      CloseCursor();
    } catch (const std::exception& e) {
      InternalHandleException(e);
    }
    DataEvent(deUpdateState, 0);
    throw;
  }
}

void TDataSet::UpdateBufferCount() {
  // Starts at 1 so that a data set without links still has a slot for its current record.
  int count = 1;
  for (TDataSource* source : FDataSources) {
    for (TDataLink* link : source->FLinks) count = std::max(count, link->BufferCount());
  }
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int value) {
  if (value == FBufferCount) return;
  if (!Active()) {
    FBufferCount = value;
    return;
  }
  // An open data set changes its window only in browse state; otherwise the next open takes the new size.
  if (FState != dsBrowse) return;
  // The cursor has to stand on the active record before the buffers go, because Resync finds that
  // record again through the cursor. ReallocateBuffers resets FActiveRecord to 0, so the record
  // comes back in the top slot unless too few records follow it to fill the window.
  UpdateCursorPos();
  FBufferCount = value;
  ReallocateBuffers();
  Resync(false, false);
}

// ---- The window of buffers ----

TRecordBuffer TDataSet::ActiveBuffer() const {
  // Gives nullptr while there are no buffers. On an open but empty data set it still gives slot 0,
  // so a non-null result does not prove that there is a record; IsEmpty tells that.
  if (FActiveRecord < 0 || FActiveRecord >= static_cast<int>(FBuffers.size())) return nullptr;
  return FBuffers[static_cast<size_t>(FActiveRecord)];
}

// Resets the bookkeeping only and frees nothing. FCurrentRecord -1 means that the cursor is not
// known to stand on any slot, which forces SetCurrentRecord to position it again.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Expects a record just read into slot 0 with the cursor standing on it.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

void TDataSet::SetCurrentRecord(int slot) {
  if (FCurrentRecord == slot) return;
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(slot)];
  // A record being inserted has no place of its own in the cursor. One flagged bfEOF stands for
  // the end, so that reading backwards from it finds the last stored record; bfBOF does the same
  // for the start.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(buffer); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  FCurrentRecord = slot;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the record after the window's last one into the first unused slot, or into the spare slot
// when the window is full. It answers false at the end of the data; with checking on, the subclass
// raises its errors itself.
bool TDataSet::GetNextRecord() {
  if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
  const int slot = std::min(FRecordCount, FBufferCount);
  if (GetRecord(FBuffers[static_cast<size_t>(slot)], gmNext, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    // The window is full: the first record leaves it and its buffer becomes the spare one.
    std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.end());
    // The active record keeps its buffer but sits one slot higher. With three slots, A B C and a
    // spare become B C D with A as the spare, and active slot 2 becomes 1. From slot 0 it becomes
    // -1 until MoveBy adds one.
    --FActiveRecord;
    ++FWindowShift;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

// Mirror of GetNextRecord: reads into the slot behind the window, then turns that slot to the
// front. With three full slots A B C, reading Z gives Z A B and C's buffer becomes the spare.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const int slot = std::min(FRecordCount, FBufferCount);
  if (GetRecord(FBuffers[static_cast<size_t>(slot)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The new record goes to the top; when the window was full its last record leaves it.
    std::rotate(FBuffers.begin(), FBuffers.begin() + slot, FBuffers.begin() + slot + 1);
    if (FRecordCount < FBufferCount) ++FRecordCount;
    // Every record moved down one slot, so the index follows to keep the same record active;
    // MoveBy then steps back onto the new one.
    ++FActiveRecord;
    --FWindowShift;
  }
  FCurrentRecord = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int count = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
  return count;
}

// Rebuilds the window around the record the cursor stands on, so callers must position the cursor
// first. Without exact, a missing record is replaced by the next one, or else the prior one, which
// is how the window recovers after a delete. If none can be read, the window is left empty.
void TDataSet::Resync(bool exact, bool center) {
  TRecordBuffer first = FBuffers.at(0);
  if (exact) {
    CursorPosChanged();
    if (GetRecord(first, gmCurrent, true) != grOK) Fail("Record not found or changed by another user");
  } else if (GetRecord(first, gmCurrent, false) != grOK && GetRecord(first, gmNext, false) != grOK &&
             GetRecord(first, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Must be worked out before ActivateBuffers sets FActiveRecord to 0. With five slots, centring
  // asks for (5 - 1) / 2 = 2 records above. If only one record follows, the window then holds
  // four, and GetPriorRecords adds a third above, leaving the active record in slot 3.
  int before = center ? (FBufferCount - 1) / 2 : std::min(FActiveRecord, FBufferCount - 1);
  ActivateBuffers();
  try {
    while (before > 0 && GetPriorRecord()) --before;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    // The window has already changed, so links are told to read what it now holds before the error
    // passes on.
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---- Navigation ----

bool TDataSet::IsEmpty() const { return FActiveRecord >= FRecordCount; }

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // With the count at 0, GetNextRecord does not reposition the cursor on an old slot and continues
  // from where InternalFirst left it.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // Fills the window backwards, and each record read pushes the active one down. With ten
    // records and four slots, record 10 is read first, then 9, 8 and 7 go above it, leaving 10
    // active in slot 3.
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Steps one record at a time and fetches only when the active record is at the window's edge. The
// result has the sign of the move, so two steps back give -2. With A B C in three slots, C active
// and only D following, MoveBy(2) shifts the window by one, then finds no more, sets FEOF and
// returns 1.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  DoBeforeScroll();
  int moved = 0;
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    FWindowShift = 0;
    try {
      while (distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else if (GetNextRecord()) {
          ++FActiveRecord;
        } else {
          // Set only by an attempt to go past the last record; standing on that record is not
          // enough.
          FEOF = true;
          break;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else if (GetPriorRecord()) {
          --FActiveRecord;
        } else {
          FBOF = true;
          break;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      // Steps made before the error may have moved the window, so links still need the shift.
      DataEvent(deDataSetScroll, FWindowShift);
      throw;
    }
    if (moved != 0) DataEvent(deDataSetScroll, FWindowShift);
  }
  if (moved != 0) DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  UpdateCursorPos();
  InternalRefresh();
  Resync(false, false);
  DoAfterRefresh();
}

// ---- Editing ----

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Must come before FModified is read: values still held by links reach the fields here, and
      // a changed data field sets that flag.
      UpdateRecord();
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) Fail("Dataset not in edit or insert mode");
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::Append() { BeginInsertAppend(true); }
void TDataSet::Insert() { BeginInsertAppend(false); }

void TDataSet::BeginInsertAppend(bool append) {
  // Ends a pending edit or insert first, since dsInsert can be entered only from dsBrowse.
  CheckBrowseMode();
  if (!GetCanModify()) Fail("Cannot modify a read-only dataset");
  DoBeforeInsert();
  DoBeforeScroll();
  if (append) {
    ClearBuffers();
    TRecordBuffer buffer = FBuffers.at(0);
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    FEOF = false;
    // The stored records go in above the new one, which ends up as the last row of the window and
    // stays active.
    GetPriorRecords();
  } else {
    // The new buffer takes the active slot; the records from there on move down one slot.
    TBookmark before;
    const bool onRecord = FRecordCount > 0;
    if (onRecord) {
      // The bookmark is taken before the rotation, because ActiveBuffer names another buffer
      // afterwards. It gives the new record the place of the one it pushes down.
      UpdateCursorPos();
      GetBookmarkData(ActiveBuffer(), before);
    }
    const int spare = std::min(FRecordCount, FBufferCount);
    // With three full slots A B C and B active, the spare moves into slot 1, giving A, new, B, and
    // C's buffer becomes the spare.
    std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + spare, FBuffers.begin() + spare + 1);
    if (FRecordCount < FBufferCount) ++FRecordCount;
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (onRecord) {
      SetBookmarkData(buffer, before);
    } else {
      SetBookmarkFlag(buffer, bfBOF);
    }
    FBOF = false;
    FEOF = false;
    // The slots have been shuffled, so the remembered slot number may name another record.
    CursorPosChanged();
  }
  // Comes before DoOnNewRecord so that its handler already finds the data set in insert state.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // The new record never existed: the window shows the records again.
    SetState(dsBrowse);
    UpdateCursorPos();
    Resync(false, false);
    throw;
  }
  // Values filled in by OnNewRecord do not count as changes, so CheckBrowseMode cancels an insert
  // that nobody touched instead of posting it.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) Fail("Cannot modify a read-only dataset");
  DoBeforeEdit();
  UpdateCursorPos();
  // Runs while still in browse state, so a refused edit leaves the state as it was.
  RunStep([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::Post() {
  UpdateRecord();
  // In dsSetKey only the pending values are collected here; the state is left for an override to
  // end.
  if (FState != dsEdit && FState != dsInsert) return;
  DoBeforePost();
  // If this raises, the steps below are skipped and the data set stays in edit or insert state
  // with its buffer in place.
  RunStep([this] { InternalPost(); }, OnPostError);
  CloseModifiedBlobs();
  SetState(dsBrowse);
  Resync(false, false);
  DoAfterPost();
}

void TDataSet::InternalPost() {
  for (TField* field : FFields) {
    if (field->FieldKind() == fkData && field->Required() && !field->ReadOnly() && field->IsNull()) {
      Fail(Quoted("Field '%s' must have a value", field->DisplayName()));
    }
  }
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  UpdateCursorPos();
  InternalCancel();
  CloseModifiedBlobs();
  SetState(dsBrowse);
  Resync(false, false);
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  // A record that was not posted has nothing to delete from the cursor, so giving up the insert is
  // enough.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) Fail("Cannot perform this operation on an empty dataset");
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  UpdateCursorPos();
  RunStep([this] { InternalDelete(); }, OnDeleteError);
  CloseModifiedBlobs();
  SetState(dsBrowse);
  Resync(false, false);
  DoAfterDelete();
  DoAfterScroll();
}

// Repeats the step until it succeeds or the handler gives up. Without a handler the action stays
// daFail and the original error passes on; any action other than daFail or daAbort runs the step
// again, with no limit on the number of tries.
void TDataSet::RunStep(const std::function<void()>& step, const TDataSetErrorEvent& handler) {
  for (;;) {
    try {
      step();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = daFail;
      if (handler) handler(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::CloseModifiedBlobs() {
  for (TField* field : FFields) {
    auto* blob = dynamic_cast<TBlobField*>(field);
    if (blob && blob->Modified()) {
      CloseBlob(blob);
      blob->SetModified(false);
    }
  }
}

void TDataSet::InternalHandleException(const std::exception& error) { HandleException(error); }

// ---- Bookmarks ----

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  // A new record that is not yet posted gives an empty bookmark, which GotoBookmark ignores.
  if (Active() && !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
    GetBookmarkData(ActiveBuffer(), bookmark);
  }
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  if (static_cast<int32_t>(bookmark.size()) != BookmarkSize()) Fail("Invalid bookmark");
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  Resync(true, true);
  DoAfterScroll();
}

// ---- Fields ----

void TDataSet::AddField(TField* field) {
  CheckInactive();
  FFields.push_back(field);
  field->FDataSet = this;
}

void TDataSet::RemoveField(TField* field) {
  FFields.erase(std::remove(FFields.begin(), FFields.end(), field), FFields.end());
  field->FDataSet = nullptr;
}

TField* TDataSet::FindField(const std::string& name) const {
  for (TField* field : FFields) {
    if (AnsiSameText(field->FieldName(), name)) return field;
  }
  return nullptr;
}

TField* TDataSet::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (!field) Fail(Quoted("Field '%s' not found", name));
  return field;
}

// Empty parts are skipped, so "A;;B" gives two fields, while an unknown name raises an error.
std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> list;
  size_t pos = 0;
  while (pos < names.size()) {
    const std::string name = ExtractFieldName(names, pos);
    if (!name.empty()) list.push_back(FieldByName(name));
  }
  return list;
}

void TDataSet::GetFieldNames(std::vector<std::string>& names) const {
  names.clear();
  for (TField* field : FFields) names.push_back(field->FieldName());
}

Variant TDataSet::FieldValues(const std::string& names) const {
  const std::vector<TField*> list = GetFieldList(names);
  // The number of fields found decides the form: "Id" or "Id;" gives a plain value, "Id;Name" an
  // array in list order. SetFieldValues expects the same forms.
  if (list.size() == 1) return list[0]->Value();
  std::vector<Variant> values;
  for (TField* field : list) values.push_back(field->Value());
  return Variant::FromArray(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& names, const Variant& value) {
  const std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1) {
    list[0]->SetValue(value);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(value.Element(static_cast<int>(i)));
}

void TDataSet::InitFieldDefs() {
  if (FFieldDefs.Updated()) return;
  InternalInitFieldDefs();
  FFieldDefs.SetUpdated(true);
}

void TDataSet::CreateFields() {
  // Fields added beforehand are kept as they are; FDefaultFields then stays false, so
  // DestroyFields will not delete them.
  if (!FFields.empty()) return;
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    TFieldDef* def = FFieldDefs.Items(i);
    if ((def->Attributes() & (1u << faHiddenCol)) == 0) def->CreateField(this);
  }
  FDefaultFields = true;
}

void TDataSet::DestroyFields() {
  if (!FDefaultFields) return;
  FDefaultFields = false;
  // Works on a copy because RemoveField takes entries out of FFields during the loop.
  const std::vector<TField*> fields = FFields;
  for (TField* field : fields) {
    RemoveField(field);
    delete field;
  }
}

void TDataSet::BindFields(bool binding) {
  FCalcFieldsSize = 0;
  for (TField* field : FFields) {
    if (!binding) {
      field->FFieldNo = 0;
      field->FOffset = 0;
    } else if (field->FieldKind() == fkCalculated) {
      field->FFieldNo = -1;
      field->FOffset = FCalcFieldsSize;
      // Calculated fields lie one after another, each with one byte more than its data. Sizes 4
      // and 8 give offsets 0 and 5 and a total of 14.
      FCalcFieldsSize += 1 + field->DataSize();
    } else {
      const int index = FFieldDefs.IndexOf(field->FieldName());
      if (index < 0) Fail(Quoted("Field '%s' not found", field->FieldName()));
      TFieldDef* def = FFieldDefs.Items(index);
      if (def->DataType() != field->DataType()) Fail(Quoted("Type mismatch for field '%s'", field->FieldName()));
      // A definition without a number of its own is numbered by position, counting from 1.
      field->FFieldNo = def->FieldNo() > 0 ? def->FieldNo() : index + 1;
      field->FOffset = 0;
    }
  }
  DataEvent(deLayoutChange, 0);
}

// ---- Calculated fields ----

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize == 0 || !buffer) return;
  // The guard restores the former state even if a handler raises, and keeps the changes made while
  // calculating from the links.
  TTempState state(*this, dsCalcFields);
  FCalcBuffer = buffer;
  ClearCalcFields(buffer);
  CalculateFields(buffer);
  FCalcBuffer = nullptr;
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  if (AutoCalcFields) DoOnCalcFields();
}

// ---- Values in other states ----

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  TTempState temp(*this, state);
  return field->Value();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  TTempState temp(*this, state);
  field->SetValue(value);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  Fail(Quoted("Field '%s' is not a BLOB field", field->DisplayName()));
}

// The natural form is an 8-byte double for dates and times and an 8-byte Currency for BCD. In the
// record, ftDate and ftTime take 4 bytes, ftDateTime an 8-byte stamp and ftBCD a whole TBcd. Bytes
// are copied with memcpy because the buffers need not be aligned for these types.
void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toRecord) {
  switch (field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: {
      if (toRecord) {
        double value;
        std::memcpy(&value, source, 8);
        const TNORVEXDateTime moment = FloatToDateTime(value);
        if (field->DataType() == ftDate) {
          std::memcpy(dest, &moment.Date, 4);
        } else if (field->DataType() == ftTime) {
          std::memcpy(dest, &moment.Time, 4);
        } else {
          const double stamp = DateTimeToTimestamp(moment);
          std::memcpy(dest, &stamp, 8);
        }
      } else {
        TNORVEXDateTime moment;
        if (field->DataType() == ftDate) {
          std::memcpy(&moment.Date, source, 4);
        } else if (field->DataType() == ftTime) {
          std::memcpy(&moment.Time, source, 4);
        } else {
          double stamp;
          std::memcpy(&stamp, source, 8);
          moment = TimestampToDateTime(stamp);
        }
        const double value = DateTimeToFloat(moment);
        std::memcpy(dest, &value, 8);
      }
      break;
    }
    case ftBCD: {
      if (toRecord) {
        Currency value;
        std::memcpy(&value, source, 8);
        const TBcd bcd = CurrToTBCD(value, field->Size());
        std::memcpy(dest, &bcd, sizeof bcd);
      } else {
        TBcd bcd;
        std::memcpy(&bcd, source, sizeof bcd);
        const Currency value = TBCDToCurr(bcd);
        std::memcpy(dest, &value, 8);
      }
      break;
    }
    default:
      // The same pointer on both sides means there is nothing to convert, and memcpy must not be
      // given overlapping areas.
      if (source != dest) std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
      break;
  }
}

// ---- Links and notices ----

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  // A changed property (a query's statement, a table's name) may bring other columns: read them again.
  if (event == dePropertyChange) FFieldDefs.SetUpdated(false);
  if (event == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(info);
    // For this event info carries the field's pointer. Calculated fields do not mark the record
    // modified, so working them out does not cause a post.
    if (field->FieldKind() == fkData) FModified = true;
    field->Change();
    if (FTempStateDepth > 0) return;
  }
  NotifyLinks(event, info);
}

void TDataSet::NotifyLinks(TDataEvent event, intptr_t info) {
  // Held back until the last EnableControls; links still learn at once that the data set closed.
  if (FDisableCount > 0 && !(event == deUpdateState && FState == dsInactive)) return;
  // Loops over a copy, so a link that adds or removes a data source while being told does not
  // upset the iteration.
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) source->NotifyLinks(event, info);
}

void TDataSet::DisableControls() {
  // Only the outermost call notes the state, which EnableControls later compares with the current
  // one.
  if (FDisableCount++ == 0) FDisableState = FState;
}

void TDataSet::EnableControls() {
  // A call without a matching DisableControls is ignored and does not take the count below zero.
  if (FDisableCount == 0 || --FDisableCount > 0) return;
  if (FDisableState != FState) NotifyLinks(deUpdateState, 0);
  if (FDisableState != dsInactive && FState != dsInactive) NotifyLinks(deDataSetChange, 0);
}

bool TDataSet::IsLinkedTo(TDataSource* source) const {
  // Walks from the source through the masters of its data sets; a chain that meets a data set twice is
  // already circular and ends the walk.
  std::vector<const TDataSet*> seen;
  while (source) {
    const TDataSet* dataSet = source->DataSet();
    if (!dataSet) return false;
    if (dataSet == this) return true;
    if (std::find(seen.begin(), seen.end(), dataSet) != seen.end()) return false;
    seen.push_back(dataSet);
    source = dataSet->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* source) {
  FDataSources.push_back(source);
  // The new source's links may need more rows; on an open data set in browse state this rebuilds
  // the window at once.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source), FDataSources.end());
  UpdateBufferCount();
}

}  // namespace norvex
