// Filters of the data set as cursor filters, searching through them, and their saved state.
#include <algorithm>
#include <cstring>

#include "engine/components/dataset.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// Puts back the filter buffer however the callback filter ends.
class TFilterBufferScope {
 public:
  TFilterBufferScope(TRecordBuffer& filterBuffer, TRecordBuffer buffer)
      : FFilterBuffer(filterBuffer), FSaved(filterBuffer) {
    FFilterBuffer = buffer;
  }
  ~TFilterBufferScope() { FFilterBuffer = FSaved; }
  TFilterBufferScope(const TFilterBufferScope&) = delete;
  TFilterBufferScope& operator=(const TFilterBufferScope&) = delete;

 private:
  TRecordBuffer& FFilterBuffer;
  TRecordBuffer FSaved;
};

}  // namespace

// ---- Cursor filters ----

int32_t TNORVEXDataSet::CreateExprFilter(const std::string& text, TFilterOptions options) {
  if (FHandle == nullptr) return 0;
  TNORVEXAddFilterOptions add;
  add.UseExisting = false;
  add.CalculateCosts = true;
  add.CaseInsensitive = (options & OptionBit(foCaseInsensitive)) != 0;
  add.NoPartialMatch = (options & OptionBit(foNoPartialCompare)) != 0;
  const std::string expression = UTF8ToAnsi(text);
  int32_t handle = 0;
  FHandle->AddFilter(nullptr, expression.c_str(), nullptr, true, nullptr, add, handle);
  return handle;
}

int32_t TNORVEXDataSet::CreateFuncFilter() {
  if (FHandle == nullptr) return 0;
  TNORVEXAddFilterOptions add;
  add.UseExisting = true;
  add.CalculateCosts = true;
  int32_t handle = 0;
  FHandle->AddFilter(this, nullptr, nullptr, false, &TNORVEXDataSet::RecordFilter, add, handle);
  return handle;
}

void TNORVEXDataSet::SetFilterHandle(int32_t& filter, int32_t value) {
  // Handle 0 means every filter to the cursor: only a filter of ours is dropped.
  if (Filtered() || FInternalFiltered) {
    CursorPosChanged();
    if (filter != 0) FHandle->DropFilter(filter);
    filter = value;
    if (value != 0) FHandle->ActivateFilter(value);
  } else {
    if (filter != 0) FHandle->DropFilter(filter);
    filter = value;
  }
}

void TNORVEXDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  if (FHandle == nullptr) return;
  // The cursor reports the time of its last activation: it is counted only for a filter activated here.
  SetFilterHandle(FExprFilter, Filter().empty() ? 0 : CreateExprFilter(Filter(), FilterOptions()));
  if (FExprFilter != 0) FFilterExecutionTime += FHandle->FilterExecutionTime();
  SetFilterHandle(FFuncFilter, OnFilterRecord() ? CreateFuncFilter() : 0);
  if (FFuncFilter != 0) FFilterExecutionTime += FHandle->FilterExecutionTime();
}

void TNORVEXDataSet::DeactivateFilters() {
  if (FHandle == nullptr) return;
  if (FFuncFilter != 0) FHandle->DeactivateFilter(FFuncFilter);
  if (FExprFilter != 0) FHandle->DeactivateFilter(FExprFilter);
}

void TNORVEXDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (Filtered() != value) {
    const bool previous = Filtered();
    TDataSet::SetFiltered(value);
    try {
      if (value) {
        ActivateFilters();
      } else if (!FInternalFiltered) {
        DeactivateFilters();
      }
    } catch (...) {
      // A filter that cannot be activated is not claimed: the data set stays as it was.
      TDataSet::SetFiltered(previous);
      if (value && !FInternalFiltered) DeactivateFilters();
      throw;
    }
  }
  First();
}

void TNORVEXDataSet::InternalSetFiltered(bool value) {
  if (!Active()) return;
  CheckBrowseMode();
  if (FInternalFiltered == value) return;
  FInternalFiltered = value;
  try {
    if (value) {
      ActivateFilters();
    } else if (!Filtered()) {
      DeactivateFilters();
    }
  } catch (...) {
    FInternalFiltered = !value;
    if (value && !Filtered()) DeactivateFilters();
    throw;
  }
}

void TNORVEXDataSet::SetFilterData(const std::string& text, TFilterOptions options) {
  const bool live = Active() && Filtered();
  if (live) {
    CheckBrowseMode();
    if (text != Filter() || options != FilterOptions()) {
      // A refused text raises here, before the old filter is dropped and before anything is stored.
      SetFilterHandle(FExprFilter, text.empty() ? 0 : CreateExprFilter(text, options));
      FFilterExecutionTime = FHandle->FilterExecutionTime();
    }
  }
  TDataSet::SetFilter(text);
  TDataSet::SetFilterOptions(options);
  if (live) First();
}

void TNORVEXDataSet::SetFilter(const std::string& text) { SetFilterData(text, FilterOptions()); }

void TNORVEXDataSet::SetFilterOptions(TFilterOptions value) { SetFilterData(Filter(), value); }

void TNORVEXDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active() || !Filtered()) {
    TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(handler));
  SetFilterHandle(FFuncFilter, OnFilterRecord() ? CreateFuncFilter() : 0);
  FFilterExecutionTime = FHandle->FilterExecutionTime();
  First();
}

bool TNORVEXDataSet::RecordFilter(void* clientData, TNORVEXCursor* cursor, int32_t recordSize,
                                  uint8_t* recordBuffer, int32_t recordNumber) {
  auto* self = static_cast<TNORVEXDataSet*>(clientData);
  // A cursor closing under a closed data set has no fields to show the handler.
  if (!self->OnFilterRecord() || self->State() == dsInactive) return true;
  // The handler sees a copy in a whole framework buffer: what it writes stays there.
  std::vector<uint8_t>& copy = self->FRecordFilterCopy;
  copy.assign(std::max<size_t>(self->FRecBufSize, static_cast<size_t>(recordSize)), 0);
  std::memcpy(copy.data(), recordBuffer, static_cast<size_t>(recordSize));
  TTempState filterState = self->SetTempState(dsFilter);
  TFilterBufferScope scope(self->FFilterBuffer, copy.data());
  bool accept = true;
  try {
    // A copy of the handler: one that replaces itself must not free the code that runs.
    const TFilterRecordEvent handler = self->OnFilterRecord();
    handler(*self, accept);
  } catch (const std::exception& e) {
    // The record counts as accepted unless the handler said otherwise before it failed.
    self->InternalHandleException(e);
  }
  return accept;
}

TFilterOptimizeLevel TNORVEXDataSet::FilterOptimizeLevel() {
  CheckActive();
  if (FHandle == nullptr) return foNone;
  switch (FHandle->GetFilterOptimizeLevel()) {
    case olPartial:
      return foPartial;
    case olFull:
      return foFull;
    default:
      return foNone;
  }
}

// ---- Searching through the filters ----

bool TNORVEXDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  CursorPosChanged();
  UpdateCursorPos();
  const bool internal = !Filtered();
  if (internal) InternalSetFiltered(true);
  try {
    int32_t code = 0;
    if (goForward) {
      if (restart) FHandle->SetToBegin();
      code = FHandle->GetNextRecord(nullptr);
    } else {
      if (restart) FHandle->SetToEnd();
      code = FHandle->GetPriorRecord(nullptr);
    }
    found = code == 0;
  } catch (...) {
    if (internal) InternalSetFiltered(false);
    throw;
  }
  // The buffers are filled after the search's filters are off, so that the window shows the unfiltered set.
  if (internal) InternalSetFiltered(false);
  if (found) {
    try {
      Resync(true, true);
    } catch (const ENORVEXEngineError& e) {
      if (e.FErrorCode != NORVEX_NOCURRREC) throw;
      found = false;
    }
  }
  if (found)
    DoAfterScroll();
  else
    ReturnToRecord(false);  // the search ran to an end: the data set stays on its record
  return found;
}

// ---- Saved state ----

void TNORVEXDataSet::SaveRangeAndFilterData() {
  FSaveFiltered = Filtered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = Filter();
  FSaveFilterOptions = FilterOptions();
  FSaveExprFilter = FExprFilter;
  FSaveFuncFilter = FFuncFilter;
  FSaveFilterExecutionTime = FFilterExecutionTime;
  FSaveOnFilterRecord = OnFilterRecord();
  FFilterDataSaved = true;
  FExprFilter = 0;
  FFuncFilter = 0;
  FFilterExecutionTime = 0;
  FInternalFiltered = false;
  // The framework's properties only: the filters stay with the cursor they were made on.
  TDataSet::SetFiltered(false);
  TDataSet::SetFilter("");
  TDataSet::SetFilterOptions(0);
  for (int i = 0; i < kKeyIndexCount; ++i) {
    FSaveKeyBuffers[i] = FKeyBuffers[i];
    std::fill(FKeyBuffers[i].begin(), FKeyBuffers[i].end(), 0);
  }
}

void TNORVEXDataSet::ClearRangeAndFilterData() {
  SetFiltered(false);
  InternalSetFiltered(false);
  SetOnFilterRecord(nullptr);
  SetFilter("");
  SetFilterOptions(0);
  ResetCursorRange();
}

void TNORVEXDataSet::RestoreRangeAndFilterData() {
  FExprFilter = FSaveExprFilter;
  FFuncFilter = FSaveFuncFilter;
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  for (int i = 0; i < kKeyIndexCount; ++i) FKeyBuffers[i] = FSaveKeyBuffers[i];
  std::fill(FKeyBuffers[kiCurRangeStart].begin(), FKeyBuffers[kiCurRangeStart].end(), 0);
  std::fill(FKeyBuffers[kiCurRangeEnd].begin(), FKeyBuffers[kiCurRangeEnd].end(), 0);
  SetCursorRange();
  RestoreFilterProperties();
}

void TNORVEXDataSet::RestoreFilterProperties() {
  if (!FFilterDataSaved) return;
  FFilterDataSaved = false;
  TDataSet::SetFilter(FSaveFilterText);
  TDataSet::SetFilterOptions(FSaveFilterOptions);
  TDataSet::SetFiltered(FSaveFiltered);
  // The handler goes with the saved callback filter, which calls it again.
  TDataSet::SetOnFilterRecord(std::move(FSaveOnFilterRecord));
  FSaveOnFilterRecord = nullptr;
}

}  // namespace norvex
