// The remote form of a cursor's filters and text-index parameters. A remote cursor's filters are evaluated on
// the server: the client keeps a filter object per filter (its handle, its place in the list, its active
// flag and the server's number for it) and sends every change as a request. A callback filter asks the
// client about each record while a request waits; the first callback filter of the cursor named answers.
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/text_index_wire.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"

namespace norvex {

namespace {

// Servers up to this version number expression kinds the old way; below the next they read one byte more
// ahead of the cost flag of an added filter; from the last they report how long an activation took.
constexpr int64_t kOldTokensUpToVersion = 40500;
constexpr int64_t kFilterByteBeforeVersion = 41100;
constexpr int64_t kExecutionTimeVersion = 40600;

// A packed tree in an engine block, freed with the block.
struct TPackedTree {
  TPackedTree() = default;
  TPackedTree(const TPackedTree&) = delete;
  TPackedTree& operator=(const TPackedTree&) = delete;
  ~TPackedTree() {
    if (Buffer != nullptr) DeAllocMem(Buffer);
  }
  uint8_t* Buffer = nullptr;
  int32_t Size = 0;
};

}  // namespace

void TNORVEXCursor::RemoteAddFilter(TNORVEXFilter& filter, bool freeTokens, const TNORVEXAddFilterOptions& options) {
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  const int64_t version = GetRemoteEngineVersion();
  const bool expression = !filter.FIsCallbackFilter;
  TPackedTree packed;
  if (expression) {
    if (version <= kOldTokensUpToVersion) {
      // The filter keeps its tree in the engine's numbering: a copy is renumbered for the server.
      TNORVEXExprTree copy = CopyExpressionTokens(filter.FFilterTokens);
      TranslateExpressionTokens(copy.get());
      packed.Size = PackExpressionTokens(copy.get(), packed.Buffer);
    } else {
      packed.Size = PackExpressionTokens(filter.FFilterTokens, packed.Buffer);
    }
  }
  int32_t number = 0;
  uint8_t level = olNone;
  RemoteRequest(
      expression ? REQUEST_ADDEXPRFILTER : REQUEST_ADDCALLBACKFILTER,
      [&](TNORVEXRemoteChannel& c) {
        c.PackValue<int32_t>(FRemoteID);
        if (expression) {
          c.PackValue<int32_t>(packed.Size);
          c.Pack(packed.Buffer, packed.Size);
          c.PackValue<uint8_t>(freeTokens ? 1 : 0);
        }
        c.PackValue<uint8_t>(options.UseExisting ? 1 : 0);
        if (version < kFilterByteBeforeVersion) c.PackValue<uint8_t>(0);
        c.PackValue<uint8_t>(expression && options.CalculateCosts ? 1 : 0);
      },
      [&](TNORVEXMessageBuffer& reply) {
        number = reply.UnpackValue<int32_t>();
        if (expression && number != 0) level = reply.UnpackValue<uint8_t>();
      });
  // Number 0 names every filter of the cursor in the other requests: no filter of the server has it.
  if (number <= 0 || level > olFull) engine.RaiseError(NORVEX_UNCOMPRESS);
  filter.FRemoteID = number;
  filter.FOptimizeLevel = static_cast<TNORVEXOptimizeLevel>(level);
}

void TNORVEXCursor::RemoteFilterRequest(uint16_t code, TNORVEXFilter* filter) {
  RemoteRequest(
      code,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.PackValue<int32_t>(filter != nullptr ? filter->FRemoteID : 0);
      },
      [&](TNORVEXMessageBuffer& reply) {
        if (code == REQUEST_ACTIVATEFILTER)
          FFilterExecutionTime = GetRemoteEngineVersion() >= kExecutionTimeVersion ? reply.UnpackValue<double>() : 0;
        UnpackRemoteCursorInfo(reply);
      });
}

void TNORVEXCursor::RemoteDropFilter(int32_t filterHandle, bool noRemoteCall) {
  TNORVEXFilter* one = filterHandle == 0 ? nullptr : FindFilter(filterHandle);
  // The server's filters go first: a refused drop leaves the client's list as the server's.
  if (!noRemoteCall && FIsOpen) RemoteFilterRequest(REQUEST_DROPFILTER, one);
  if (one != nullptr) {
    RemoveFilter(one);
  } else {
    while (!FFilters.empty()) RemoveFilter(FFilters.front());
  }
  CheckForActiveFilters();
}

void TNORVEXCursor::RemoteActivateFilter(int32_t filterHandle) {
  TNORVEXFilter* one = filterHandle == 0 ? nullptr : FindFilter(filterHandle);
  RemoteFilterRequest(REQUEST_ACTIVATEFILTER, one);
  if (one != nullptr)
    one->Activate();
  else
    for (TNORVEXFilter* f : FFilters) f->Activate();
  CheckForActiveFilters();
}

void TNORVEXCursor::RemoteDeactivateFilter(int32_t filterHandle) {
  TNORVEXFilter* one = filterHandle == 0 ? nullptr : FindFilter(filterHandle);
  RemoteFilterRequest(REQUEST_DEACTIVATEFILTER, one);
  if (one != nullptr)
    one->Deactivate();
  else
    for (TNORVEXFilter* f : FFilters) f->Deactivate();
  CheckForActiveFilters();
}

bool TNORVEXCursor::ExecuteCallbackFilter(int32_t recordSize, uint8_t* recordBuffer, int32_t recordNumber) {
  // The record is handed over only in the layout of this cursor.
  if (!FIsOpen || recordBuffer == nullptr || recordSize != FRecordSize) return false;
  for (TNORVEXFilter* filter : FFilters) {
    if (!filter->FIsCallbackFilter || filter->FCallbackFunction == nullptr) continue;
    return filter->FCallbackFunction(filter->FClientData, this, recordSize, recordBuffer, recordNumber);
  }
  return false;
}

void TNORVEXCursor::RemoteGetTextIndexParams() {
  TNORVEXTextIndexParams params;
  RemoteRequest(
      REQUEST_TEXTINDEXPARAMS, [this](TNORVEXRemoteChannel& c) { c.PackValue<int32_t>(FRemoteID); },
      [&](TNORVEXMessageBuffer& reply) {
        // The items of the reply are the parameter items as the wire carries them everywhere.
        size_t offset = 0;
        const size_t size = static_cast<size_t>(reply.RemainingSize());
        if (!UnpackTextIndexParams(reply.Data() + reply.Position(), size, offset, params) || offset != size)
          FDatabaseManager.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
      });
  FTextStopWords.Clear();
  FTextStopWords.SetLocaleID(FTableManager->GetLocaleID());
  if (params.StopWords) {
    for (const std::string& word : *params.StopWords) FTextStopWords.Add(word);
  }
  // Character 0 ends a text: it is never a member.
  params.SpaceChars.reset(0);
  params.IncludeChars.reset(0);
  FTextSpaceChars = params.SpaceChars;
  FTextIncludeChars = params.IncludeChars;
}

}  // namespace norvex
