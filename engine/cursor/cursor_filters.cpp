// The cursor's filters: adding, finding, ordering, activating, deactivating and dropping them, compiling filter
// text, and binding prepared trees to the table's fields.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_filter_build.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/native_types.h"

namespace norvex {

namespace {

// AddFilter refuses a filter once the list holds this many, and the same number sizes the handle
// table it creates, so the two limits must change together.
constexpr int32_t NORVEX_MAX_FILTERS = 64;

// Milliseconds cut to 32 bits, so the value wraps to zero after about 49.7 days. Only differences
// between two readings mean anything, and ActivateFilter has to cope with a later reading that is
// smaller.
uint32_t SteadyTicks() {
  const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Works by range: it holds only while the comparison operators stand side by side in the
// enumeration, from eoEQ to eoLE.
bool IsComparison(TNORVEXExprOperator op) { return op >= eoEQ && op <= eoLE; }

// Puts the fields of the top comparison on the left: through unary nodes to their operand, and at a comparison
// whose fields stand only on the right the sides are swapped and the operator mirrored.
void NormalizeFilter(TNORVEXExprToken* tree) {
  TNORVEXExprToken* token = tree;
  while (token != nullptr && token->FTokenType == etUNARY) token = token->FLeftExpToken;
  // Only the topmost comparison is handled. A tree topped by any other binary operator, such as a
  // logical one joining two comparisons, is left as it is.
  if (token == nullptr || token->FTokenType != etBINARY || !IsComparison(token->FTokenOperator)) return;
  // For example, 5 < Age becomes Age > 5. With fields on both sides, or on neither, nothing is
  // swapped.
  if (!ContainsFields(token->FLeftExpToken) && ContainsFields(token->FRightExpToken))
    ReverseBinaryTokenOperator(token);
}

bool IsVariableSize(uint8_t dataType) { return dataType == NORVEX_STRING || dataType == NORVEX_BLOB; }

}  // namespace

// ---- TNORVEXFilter ----

TNORVEXFilter::TNORVEXFilter(TNORVEXCursor& owner, std::string expression, TNORVEXExprToken* nextToken,
                             bool freeTokens, bool useExisting, bool calculateCosts, void* clientFilterData,
                             pNORVEXFilterFunction callbackFilterFunction)
    : FCursor(&owner),
      FFreeFilterTokens(nextToken != nullptr && freeTokens),
      FFilterExpr(std::move(expression)),
      FFilterTokens(nextToken),
      FClientData(clientFilterData),
      FCallbackFunction(nextToken == nullptr ? callbackFilterFunction : nullptr),
      FFilterBitmap(std::make_unique<TNORVEXSparseBitmap>(false)),  // emptied nodes stay for the next reset
      FIsCallbackFilter(nextToken == nullptr),
      FUseExistingBitmaps(useExisting),
      FCosts(nextToken != nullptr && calculateCosts) {}

TNORVEXFilter::~TNORVEXFilter() {
  // The tree goes back as it was built: the constants a reset set aside are part of it again.
  UndoResetChanges();
  if (FFreeFilterTokens) FreeExpressionTokens(FFilterTokens);
}

// ---- The filter list ----

TNORVEXExprTree TNORVEXCursor::CompileFilter(const char* filterExpr, const TNORVEXAddFilterOptions& options) {
  // The pointer reaches the base class by way of TNORVEXHandleObject, and VerifyFilterFieldData
  // casts back along the same path. The two casts must stay matched, because this pointer is
  // handed on as the callbacks' client.
  TNORVEXBaseObject* self = static_cast<TNORVEXHandleObject*>(this);
  TNORVEXExprParser parser(self);
  parser.FErrorCode = NORVEX_INVALIDFILTER;
  parser.FErrorDBName = GetProperDatabaseName();
  parser.FErrorTableName = GetProperTableName();
  parser.FErrorContext = "filter expression";
  parser.FObjectContext = self;
  parser.SetExpression(filterExpr, 1, 1);
  parser.NextToken();
  TNORVEXExprTree parsed = parser.ParseExpression1(TNORVEXParseOptions{pmAllowExtPredicates});
  TNORVEXExprVerifier verifier(self);
  verifier.FErrorCode = NORVEX_INVALIDFILTER;
  verifier.FErrorDBName = parser.FErrorDBName;
  verifier.FErrorTableName = parser.FErrorTableName;
  verifier.FErrorContext = "filter expression";
  verifier.SetFieldCallback(self, VerifyFilterFieldData);
  verifier.VerifyExpression(parsed.get(), true, true);
  // The type can be judged only after verification, since it is VerifyFilterFieldData that gives
  // the field tokens their data types.
  if (parsed->FDataType != NORVEX_BOOLEAN)
    CheckError(NORVEX_INVALIDFILTER, "filter expression must be a boolean expression");
  // Must come before the build, so that the filter tree is made from the normalized comparison.
  NormalizeFilter(parsed.get());
  TNORVEXExprTree built = BuildNextFilterExpression(parsed.get(), self, EvaluateFilterFieldData, FLocaleID,
                                                    {options.CaseInsensitive, options.NoPartialMatch});
  if (built == nullptr) CheckError(NORVEX_INVALIDFILTER, "invalid filter specified");
  return built;
}

// Called by the verifier for a field token. It looks the name up among the physical fields, whose
// positions count from 1, and copies the definition into the token. False means that no field has
// that name.
bool TNORVEXCursor::VerifyFilterFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token) {
  auto* cursor = static_cast<TNORVEXCursor*>(static_cast<TNORVEXHandleObject*>(client));
  const uint16_t count = cursor->GetPhysicalFieldCount();
  for (uint16_t pos = 1; pos <= count; ++pos) {
    const TNORVEXFieldDefinition& field = cursor->GetPhysicalFieldDefinitionByPos(pos);
    if (!SameText(field.FieldName, token->FFieldName)) continue;
    token->FFieldNumber = pos;
    token->FSourceAlias.clear();
    token->FDataType = field.DataType;
    token->FSubType = field.SubType;
    token->SetDataSize(field.DataSize);
    token->FDataDecimals = field.DataDecimals;
    return true;
  }
  return false;
}

// Checks a caller's prepared tree against the table in place, using the field numbers it already
// carries instead of names. The walk keeps its own stack, so a deep tree does not deepen the call
// stack. Nodes are changed as they are visited, so a tree refused halfway keeps the sizes already
// set.
void TNORVEXCursor::BindFilterTokens(TNORVEXExprToken* tree) const {
  std::vector<TNORVEXExprToken*> pending{tree};
  const uint16_t count = GetPhysicalFieldCount();
  while (!pending.empty()) {
    TNORVEXExprToken* token = pending.back();
    pending.pop_back();
    // Missing children are pushed without a test and dropped here.
    if (token == nullptr) continue;
    pending.push_back(token->FLeftExpToken);
    pending.push_back(token->FRightExpToken);
    for (int32_t i = 0; i < token->ArgumentCount(); ++i) pending.push_back(token->GetArgumentExpToken(i));
    if (token->FTokenType != etFIELD) continue;
    // The number serves as a position in the next call, so it is checked first. With 5 fields,
    // both 0 and 6 are refused.
    if (token->FFieldNumber < 1 || token->FFieldNumber > count)
      CheckError(NORVEX_INVALIDFILTER, "invalid filter specified");
    const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(token->FFieldNumber);
    // Strings and BLOBs carry the size of their last value; every other type exactly the field's size.
    if (token->FDataType != field.DataType || token->FSubType != field.SubType ||
        (!IsVariableSize(field.DataType) && token->DataSize() != field.DataSize))
      CheckError(NORVEX_INVALIDFILTER, "invalid filter specified");
    // A token for a 20-byte string field that still carries size 3 from its last value passes the
    // check above and gets its 20 back here.
    token->SetDataSize(field.DataSize);
    token->FDataDecimals = field.DataDecimals;
  }
}

// The filter's source is chosen in order: non-empty text, then a prepared tree, then a callback.
// Text makes the other two ignored, and a tree makes the callback ignored. On success the cursor
// owns the filter until RemoveFilter deletes it; on failure the handle stays 0.
void TNORVEXCursor::AddFilter(void* clientData, const char* filterExpr, TNORVEXExprToken* nextToken, bool freeTokens,
                              pNORVEXFilterFunction filterCallBack, const TNORVEXAddFilterOptions& options,
                              int32_t& filterHandle) {
  filterHandle = 0;
  // Tested before anything is compiled or bound: with 63 filters held the 64th is accepted, and
  // the next one raises the error.
  if (static_cast<int32_t>(FFilters.size()) >= NORVEX_MAX_FILTERS) RaiseCursorError(NORVEX_INTERNALLIMIT);
  const bool hasText = filterExpr != nullptr && *filterExpr != 0;
  TNORVEXExprTree compiled;
  TNORVEXExprToken* tree = nullptr;
  if (hasText) {
    compiled = CompileFilter(filterExpr, options);
  } else if (nextToken != nullptr) {
    // Runs before the filter object exists, so a tree that fails the check is still wholly the
    // caller's.
    BindFilterTokens(nextToken);
    tree = nextToken;
  } else if (filterCallBack == nullptr) {
    CheckError(NORVEX_INVALIDFILTER, "invalid filter specified");
  }
  // A tree compiled from text belongs to the filter whatever freeTokens says, since no one else
  // holds it.
  const bool ownsTree = hasText || freeTokens;
  auto filter = std::make_unique<TNORVEXFilter>(*this, hasText ? std::string(filterExpr) : std::string(),
                                                hasText ? compiled.release() : tree, ownsTree, options.UseExisting,
                                                options.CalculateCosts, clientData, filterCallBack);
  if (!FFilterHandles) FFilterHandles = std::make_unique<TNORVEXHandleObjects>(NORVEX_MAX_FILTERS, false);
  try {
    if (IsRemote())
      RemoteAddFilter(*filter, ownsTree, options);
    else
      RunUnderChangeDetection(*this, [&] { filter->SetOptimizeLevel(); });
    FFilterHandles->AddObject(filter.get());
    InsertFilter(filter.get());
  } catch (...) {
    // A handle other than 0 means the filter may already be registered. It has to leave the handle
    // table before the unique_ptr destroys it during the rethrow, or the table would keep a
    // dangling pointer.
    if (filter->Handle() != 0) FFilterHandles->RemoveObject(filter.get());
    // A prepared tree goes back to the caller.
    if (!hasText) filter->FFreeFilterTokens = false;
    throw;
  }
  filterHandle = filter->Handle();
  // From here the raw pointers in FFilters and the handle table are what keep the filter
  // reachable.
  filter.release();
}

// Keeps the filters that evaluate on their own ahead of those that build on existing bitmaps, with
// the order of adding kept within each group. With A plain and B using existing bitmaps, adding a
// plain C gives A, C, B. UpdateFiltersBehind depends on this order.
void TNORVEXCursor::InsertFilter(TNORVEXFilter* filter) {
  auto at = FFilters.end();
  if (!filter->FUseExistingBitmaps)
    at = std::find_if(FFilters.begin(), FFilters.end(),
                      [](const TNORVEXFilter* f) { return f->FUseExistingBitmaps; });
  FFilters.insert(at, filter);
}

void TNORVEXCursor::RepointCallbackFilters(void* newClientData) {
  for (TNORVEXFilter* filter : FFilters)
    if (filter->FIsCallbackFilter) filter->FClientData = newClientData;
}

void TNORVEXCursor::RefreshCallbackFilters() {
  // A read lock taken inside this refresh (a page fetch that starts again) does not refresh once more.
  if (FRefreshingCallbackFilters || !HasCallbackFilters()) return;
  // Cleared on the error path as well: left set, it would make every later refresh return at once.
  FRefreshingCallbackFilters = true;
  try {
    ForceRefresh();
  } catch (...) {
    FRefreshingCallbackFilters = false;
    throw;
  }
  FRefreshingCallbackFilters = false;
}

void TNORVEXCursor::RemoveFilter(TNORVEXFilter* filter) {
  // The set read from its bitmap keeps that bitmap: the cursor's own goes with the filter.
  if (FSharedFilterSet == filter->FFilterBitmap.get()) {
    // FSharedFilterSet points into the filter's bitmap object. Swapping the owners keeps that
    // object alive when the filter is deleted below.
    FFilterBitmap.swap(filter->FFilterBitmap);
    FSharedFilterSet = nullptr;
  }
  // The filter leaves both the list and the handle table before it is deleted, so neither is left
  // pointing at freed memory.
  FFilters.erase(std::remove(FFilters.begin(), FFilters.end(), filter), FFilters.end());
  if (FFilterHandles) FFilterHandles->RemoveObject(filter);
  delete filter;
}

// Does not return null: a missing handle table, an invalid handle and an unknown one all raise the
// same error, so callers use the result unchecked.
TNORVEXFilter* TNORVEXCursor::FindFilter(int32_t filterHandle) const {
  TNORVEXHandleObject* found = nullptr;
  if (FFilterHandles && FFilterHandles->ValidHandle(filterHandle)) found = FFilterHandles->FindObject(filterHandle);
  if (found == nullptr) RaiseCursorError(NORVEX_NOSUCHFILTER);
  return static_cast<TNORVEXFilter*>(found);
}

bool TNORVEXCursor::AnyFilterActive() const {
  return std::any_of(FFilters.begin(), FFilters.end(), [](const TNORVEXFilter* f) { return f->FIsActive; });
}

bool TNORVEXCursor::HasCallbackFilters() const {
  return std::any_of(FFilters.begin(), FFilters.end(),
                     [](const TNORVEXFilter* f) { return f->FIsActive && f->FIsCallbackFilter; });
}

void TNORVEXCursor::ActivateFilter(int32_t filterHandle) {
  if (IsRemote()) return RemoteActivateFilter(filterHandle);
  // Handle 0 stands for all filters. A wrong handle raises here, before any filter has been
  // switched on.
  TNORVEXFilter* one = filterHandle == 0 ? nullptr : FindFilter(filterHandle);
  if (one != nullptr)
    one->Activate();
  else
    for (TNORVEXFilter* f : FFilters) f->Activate();
  CheckForActiveFilters();
  RunUnderChangeDetection(*this, [&] {
    // The steps build on one another: the range, then the filters' own bitmaps, then the combined
    // bitmap and the keys, and last the current record, which is placed by the finished set.
    UpdateRange();
    const uint32_t before = FFilterTickSource ? FFilterTickSource() : SteadyTicks();
    if (one != nullptr)
      UpdateFilter(*one);
    else
      UpdateAllFilters();
    const uint32_t after = FFilterTickSource ? FFilterTickSource() : SteadyTicks();
    // Milliseconds to seconds: readings of 1500 and 1750 give 0.25. Equal readings, or a counter
    // that wrapped in between, give 0 instead of a huge unsigned difference.
    FFilterExecutionTime = after > before ? static_cast<double>(after - before) / 1000 : 0;
    RebuildFilterBitmap();
    FFilterKeyRunsRelease = true;
    RebuildFilterKeys();
    RepositionCurrentRecord();
  });
}

void TNORVEXCursor::UpdateFiltersBehind(size_t position) {
  // Their bitmaps hold only the records that passed the filters ahead when they were evaluated: a filter ahead
  // that lets more through since (deactivated, dropped or reset) would leave them too narrow.
  bool prepared = false;
  // A position equal to the list's size means there is nothing to do. Inactive filters, those that
  // do not build on existing bitmaps and fully optimized ones are passed over.
  for (size_t i = position; i < FFilters.size(); ++i) {
    TNORVEXFilter& filter = *FFilters[i];
    if (!filter.FIsActive || !filter.FUseExistingBitmaps || filter.FOptimizeLevel == olFull) continue;
    // The bit count and the range bitmap are set up once, and only when some filter really needs
    // evaluating again. An empty table ends the work here.
    if (!prepared) {
      if (GetPhysicalRecordsUsed() == 0) return;
      SetFilterSetBitCount(GetPhysicalRecordsUsed());
      UpdateRangeBitmap();
      prepared = true;
    }
    PrepareAndUpdateFilter(filter);
  }
}

size_t TNORVEXCursor::FilterPosition(const TNORVEXFilter* filter) const {
  return static_cast<size_t>(std::find(FFilters.begin(), FFilters.end(), filter) - FFilters.begin());
}

void TNORVEXCursor::DeactivateFilter(int32_t filterHandle) {
  if (IsRemote()) return RemoteDeactivateFilter(filterHandle);
  // Stays at the list's size when all filters are switched off, so none is evaluated again. For
  // one filter it is the place after it: in A, B, C, switching off A starts at B.
  size_t behind = FFilters.size();
  if (filterHandle == 0) {
    for (TNORVEXFilter* f : FFilters) f->Deactivate();
  } else {
    TNORVEXFilter* filter = FindFilter(filterHandle);
    filter->Deactivate();
    behind = FilterPosition(filter) + 1;
  }
  CheckForActiveFilters();
  RunUnderChangeDetection(*this, [&] {
    UpdateRange();
    UpdateFiltersBehind(behind);
    RebuildFilterBitmap();
    RebuildFilterKeys();
    RepositionCurrentRecord();
  });
}

void TNORVEXCursor::DropFilter(int32_t filterHandle, bool noRemoteCall) {
  if (IsRemote()) return RemoteDropFilter(filterHandle, noRemoteCall);
  RemoveFilters(filterHandle, true);
}

void TNORVEXCursor::DropFiltersBeforePlacing() {
  if (IsRemote()) return RemoteDropFilter(0, false);
  RemoveFilters(0, false);
}

void TNORVEXCursor::RemoveFilters(int32_t filterHandle, bool reposition) {
  size_t behind = 0;
  if (filterHandle == 0) {
    while (!FFilters.empty()) RemoveFilter(FFilters.front());
  } else {
    TNORVEXFilter* filter = FindFilter(filterHandle);
    // Read before the removal, because the pointer is dead afterwards. Removing B from A, B, C
    // gives 1, where C then stands.
    behind = FilterPosition(filter);  // the filters behind move up into its place
    RemoveFilter(filter);
  }
  CheckForActiveFilters();
  // A closed cursor only loses its filters; the range, bitmap and current record are left alone.
  if (!FIsOpen) return;
  RunUnderChangeDetection(*this, [&] {
    UpdateRange();
    UpdateFiltersBehind(behind);
    RebuildFilterBitmap();
    RebuildFilterKeys();
    if (reposition) RepositionCurrentRecord();
  });
}

void TNORVEXCursor::ActivateAllFilters() { ActivateFilter(0); }
void TNORVEXCursor::DeactivateAllFilters() { DeactivateFilter(0); }

// Empties the list and updates the active state, nothing more. Unlike DropFilter with handle 0, it
// makes no remote call, rebuilds no bitmap or keys and does not reposition.
void TNORVEXCursor::DropAllFilters() {
  while (!FFilters.empty()) RemoveFilter(FFilters.front());
  CheckForActiveFilters();
}

}  // namespace norvex
