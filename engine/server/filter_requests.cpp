// The filter requests of the main port: expression filters rebuilt from the client's packed tree, callback
// filters that ask the client about every record they evaluate, and dropping, activating and deactivating
// filters.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// What a client may ask about a cursor while that cursor waits for the client's answer about a record: reading
// BLOBs of the record and facts about the table. Anything else would move the scan's position or change what
// it works on.
bool AllowedWhileEvaluating(uint16_t code) {
  return code == REQUEST_OPENBLOB || code == REQUEST_FREEBLOB || code == REQUEST_GETBLOB ||
         code == REQUEST_GETBLOBSIZE || code == REQUEST_TABLESIZE || code == REQUEST_TEXTINDEXPARAMS;
}

}  // namespace

int32_t TNORVEXServerThread::UnpackFilterPosition(TNORVEXCursor* cursor) {
  TNORVEXMessageBuffer& request = Request();
  const std::vector<uint8_t> bookmark = UnpackExact(cursor->GetBookmarkSize());
  const bool bof = request.UnpackValue<uint8_t>() != 0;
  const bool eof = request.UnpackValue<uint8_t>() != 0;
  const int32_t filter = request.UnpackValue<int32_t>();
  cursor->VerifyBookmarkPosition(bookmark.data(), bof, eof);
  return filter;
}

void TNORVEXServerThread::CheckNotEvaluating(TNORVEXServerSession* session, TNORVEXCursor* cursor,
                                             uint16_t code) {
  if (std::find(FEvaluatingCursors.begin(), FEvaluatingCursors.end(), cursor) == FEvaluatingCursors.end()) return;
  // Under strict change detection every read of the cursor takes the table's read lock, which evaluates its
  // callback filters again, inside the evaluation that waits: nothing is served on it then.
  if (!AllowedWhileEvaluating(code) || session->SessionManager()->GetStrictChangeDetection())
    RaiseInvalidRequest(session);
}

bool TNORVEXServerThread::CursorFilterSender(void* clientData, TNORVEXCursor* cursor, int32_t recordSize,
                                             uint8_t* recordBuffer, int32_t recordNumber) {
  auto* thread = static_cast<TNORVEXServerThread*>(clientData);
  // Only while the thread serves a request of the cursor's session is there a client to ask; the session's
  // reconnection points the filter at the connection that serves it then.
  if (thread == nullptr) return false;
  // The thread's pointer outlives the connection: it asks only when the request it serves is the session's
  // that owns the cursor.
  TNORVEXSessionManager* owner = &cursor->DatabaseManager().SessionManager();
  const bool served = std::any_of(thread->FFrames.begin(), thread->FFrames.end(), [&](const TRequestFrame& f) {
    return f.Database != nullptr && &f.Database->SessionManager() == owner;
  });
  if (!served) return false;
  // While the client is asked, the reads it may make of the cursor must not find the table changed and
  // refresh the cursor, which would evaluate its filters again inside this evaluation.
  thread->FEvaluatingCursors.push_back(cursor);
  struct TRestore {
    std::vector<TNORVEXCursor*>& cursors;
    TNORVEXCursor* cursor;
    bool noChangeDetection;
    ~TRestore() {
      cursor->SetNoCursorChangeDetection(noChangeDetection);
      cursors.pop_back();
    }
  } restore{thread->FEvaluatingCursors, cursor, cursor->NoCursorChangeDetection()};
  cursor->SetNoCursorChangeDetection(true);
  return thread->FilterCallback(recordBuffer, recordSize, recordNumber, cursor->Handle());
}

void TNORVEXServerThread::DoAddExprFilter(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const int32_t size = request.UnpackValue<int32_t>();
  // The size must be the tree item's length; one the rest of the message cannot hold is refused unallocated.
  if (size < 0 || size > request.RemainingSize()) FManager->Engine().RaiseError(NORVEX_UNCOMPRESS);
  std::vector<uint8_t> packed(static_cast<size_t>(size));
  request.Unpack(packed.data(), size);
  // The client's free-tokens flag is about its own tree: the tree rebuilt here is always the filter's, which
  // must keep it for as long as it lives.
  (void)request.UnpackValue<uint8_t>();
  TNORVEXAddFilterOptions options;
  options.UseExisting = request.UnpackValue<uint8_t>() != 0;
  if (FClientVersion < NORVEX_FILTER_BYTE_BEFORE_VERSION) (void)request.UnpackValue<uint8_t>();
  options.CalculateCosts = request.UnpackValue<uint8_t>() != 0;
  TNORVEXExprTree tree;
  try {
    UnpackExpressionTokens(size > 0 ? packed.data() : nullptr, size, tree,
                           FClientVersion <= NORVEX_OLD_TOKENS_UP_TO_VERSION);
  } catch (const ENORVEXEngineError&) {
    throw;
  } catch (const std::exception&) {
    // Bytes that make no tree are a malformed request, however the reader came to refuse them.
    FManager->Engine().RaiseError(NORVEX_UNCOMPRESS);
  }
  std::vector<uint8_t>().swap(packed);
  int32_t handle = 0;
  cursor->AddFilter(nullptr, nullptr, tree.get(), true, nullptr, options, handle);
  // The filter owns the tree now.
  (void)tree.release();
  BeginPack(0);
  Reply().PackValue<int32_t>(handle);
  if (handle != 0) Reply().PackValue<uint8_t>(static_cast<uint8_t>(cursor->FindFilter(handle)->FOptimizeLevel));
  EndPack();
}

void TNORVEXServerThread::DoAddCallbackFilter(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  TNORVEXAddFilterOptions options;
  options.UseExisting = request.UnpackValue<uint8_t>() != 0;
  if (FClientVersion < NORVEX_FILTER_BYTE_BEFORE_VERSION) (void)request.UnpackValue<uint8_t>();
  options.CalculateCosts = request.UnpackValue<uint8_t>() != 0;
  int32_t handle = 0;
  cursor->AddFilter(this, nullptr, nullptr, false, &TNORVEXServerThread::CursorFilterSender, options, handle);
  BeginPack(0);
  Reply().PackValue<int32_t>(handle);
  EndPack();
}

void TNORVEXServerThread::DoDropFilter(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  const int32_t filter = UnpackFilterPosition(cursor);
  cursor->DropFilter(filter, false);
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoActivateFilter(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  const int32_t filter = UnpackFilterPosition(cursor);
  cursor->ActivateFilter(filter);
  BeginPack(0);
  if (FClientVersion >= NORVEX_TABLE_LIST_VERSION) Reply().PackValue<double>(cursor->FilterExecutionTime());
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoDeactivateFilter(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  const int32_t filter = UnpackFilterPosition(cursor);
  cursor->DeactivateFilter(filter);
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

}  // namespace norvex
