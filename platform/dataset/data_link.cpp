/*
 * Passes a data set's events through a source to the links attached to it, and keeps each link's
 * window on the data set's record buffers. Source and link point at each other without owning, so
 * setters and destructors take a link out of the source's list before the pointer goes stale.
 * DataEvent first brings the link's state or window up to date and then calls the virtual notice.
 * The master link turns those notices into two callbacks for its detail data set.
 */
#include "platform/dataset/data_link.h"

#include <algorithm>

#include "engine/foundation/exceptions.h"
#include "platform/dataset/dataset.h"

namespace norvex {

// ---- TDataSource ----

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Walks a copy, because SetDataSource(nullptr) erases the link from FLinks.
  for (TDataLink* link : std::vector<TDataLink*>(FLinks)) link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // The new data set must not follow this source, directly or through its masters.
  for (TDataSet* walk = dataSet; walk;) {
    // Each step goes from a data set to the source it follows, then to that source's data set;
    // meeting this source means a ring. The check comes before any change, so a refusal leaves the
    // old data set in place.
    TDataSource* master = walk->GetDataSource();
    if (master == this) throw EDatabaseError("Circular data links are not allowed");
    walk = master ? master->DataSet() : nullptr;
    // Ends the walk on a ring that returns to its start without passing this source.
    if (walk == dataSet) break;
  }
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->AddDataSource(this);
  NotifyLinks(deUpdateState, 0);
}

void TDataSource::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  NotifyLinks(deUpdateState, 0);
}

TDataSetState TDataSource::State() const { return FDataSet && FEnabled ? FDataSet->State() : dsInactive; }

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  // A notice may detach or destroy other links. The copy keeps the iteration valid, and the search
  // compares pointers only, so a link that has left the list is skipped without being touched.
  for (TDataLink* link : std::vector<TDataLink*>(FLinks)) {
    if (std::find(FLinks.begin(), FLinks.end(), link) != FLinks.end()) link->DataEvent(event, info);
  }
}

// ---- TDataLink ----

TDataLink::~TDataLink() {
  // Detaches directly instead of through SetDataSource, whose UpdateState could call virtual
  // notices that no longer reach the subclass during destruction.
  if (FDataSource) {
    auto& links = FDataSource->FLinks;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
    if (FDataSource->DataSet()) FDataSource->DataSet()->UpdateBufferCount();
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource) {
    auto& links = FDataSource->FLinks;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
    if (FDataSource->DataSet()) FDataSource->DataSet()->UpdateBufferCount();
  }
  FDataSource = source;
  if (FDataSource) {
    FDataSource->FLinks.push_back(this);
    if (FDataSource->DataSet()) FDataSource->DataSet()->UpdateBufferCount();
  }
  // Runs last, so that the notices it sends already see the new source and its data set.
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetBufferCount(int value) {
  value = std::max(1, value);
  if (value == FBufferCount) return;
  FBufferCount = value;
  if (TDataSet* dataSet = DataSet()) dataSet->UpdateBufferCount();
  UpdateRange();
}

int TDataLink::ActiveRecord() const {
  TDataSet* dataSet = DataSet();
  if (!FActive || !dataSet) return 0;
  return dataSet->ActiveRecord() - FFirstRecord;
}

int TDataLink::RecordCount() const {
  TDataSet* dataSet = DataSet();
  if (!FActive || !dataSet) return 0;
  // With 10 buffered records, a window starting at slot 8 and a BufferCount of 4, the result is 2.
  return std::clamp(dataSet->BufferRecordCount() - FFirstRecord, 0, FBufferCount);
}

void TDataLink::UpdateRange() {
  TDataSet* dataSet = DataSet();
  if (!FActive || !dataSet) {
    FFirstRecord = 0;
    return;
  }
  const int active = dataSet->ActiveRecord();
  // Moves the window no further than needed to hold the active row: with 4 rows from slot 0 and
  // active row 6, it starts at 3 and covers 3 to 6.
  if (active > FFirstRecord + FBufferCount - 1) FFirstRecord = active - FBufferCount + 1;
  if (active < FFirstRecord) FFirstRecord = active;
  if (FFirstRecord < 0) FFirstRecord = 0;
}

void TDataLink::UpdateState() {
  TDataSet* dataSet = DataSet();
  const bool active = FDataSource && FDataSource->Enabled() && dataSet && dataSet->Active();
  if (active != FActive) {
    // Set before the two calls below, since UpdateRange and the overrides of ActiveChanged read
    // it.
    FActive = active;
    FFirstRecord = 0;
    UpdateRange();
    ActiveChanged();
  }
  const TDataSetState state = FDataSource ? FDataSource->State() : dsInactive;
  const bool editing = active && (state == dsEdit || state == dsInsert || state == dsSetKey);
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // deUpdateState is handled above this test because it is the event that can make an inactive
  // link active.
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange: RecordChanged(reinterpret_cast<TField*>(info)); break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // After a scroll by 1, the same records sit one slot lower, so a window of 4 at slot 3 moves
      // to 2. If the active row is 5 it stays there and the distance is 2 - 3 + 1 = 0; if it is 6
      // the window returns to 3 and the distance is 1.
      const int shift = event == deDataSetScroll ? static_cast<int>(info) : 0;
      const int first = FFirstRecord;
      FFirstRecord -= shift;
      UpdateRange();
      if (event == deDataSetScroll) {
        DataSetScrolled(FFirstRecord - first + shift);
      } else if (event == deDataSetChange) {
        DataSetChanged();
      } else {
        LayoutChanged();
      }
      break;
    }
    case deUpdateRecord: UpdateData(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    default: break;
  }
}

// ---- TMasterDataLink ----

void TMasterDataLink::SetFieldNames(const std::string& value) {
  if (value == FFieldNames) return;
  FFieldNames = value;
  // Resolves the new names at once if the link is active, and tells an open detail.
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      FFields = DataSet()->GetFieldList(FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  // A detail still in dsOpening is told too, while a closed one is not. An active master without
  // resolved fields counts as disabled.
  if (FDetail && (FDetail->Active() || FDetail->State() == dsOpening)) {
    if (Active() && !FFields.empty()) {
      if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
      OnMasterDisable();
    }
  }
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (!OnMasterChange || !Active() || FFields.empty() || !FDetail || !FDetail->Active()) return;
  // A null field stands for the whole record; otherwise only a change to one of the linked fields
  // matters.
  if (!field || std::find(FFields.begin(), FFields.end(), field) != FFields.end()) OnMasterChange();
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDetail && FDetail->Active()) FDetail->CheckBrowseMode();
}

}  // namespace norvex
