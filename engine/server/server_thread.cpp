/*
 * Serves the requests of one client connection. HandleReceive deals directly with handshake,
 * reconnection, ping and logout; for the rest it fetches the connection's session, pushes a frame
 * on FFrames and runs DoLogin or the handler found in kHandlers. Handlers read their arguments
 * from Request() in the order the client packed them, work through the session and the engine, and
 * pack a reply. HandleReceive can be entered again while a handler waits for a callback answer;
 * the older frames then tell the Find methods which databases, cursors and statements are still in
 * use. Reset ends the session along with the connection.
 */
#include "engine/server/server_thread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>
#include <thread>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/foundation/string_utils.h"
#include "engine/server/login_throttle.h"
#include "engine/server/server_manager.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/transfer_files.h"

namespace norvex {

namespace {

// These five codes never reach the handler table: HandleReceive compares against them itself,
// because they make, end or identify the session that a table handler takes for granted.
constexpr uint16_t kHandshake = REQUEST_CONNECTPARAMS;
constexpr uint16_t kPing = REQUEST_PING;
constexpr uint16_t kReconnect = REQUEST_RECONNECT;
constexpr uint16_t kLogin = REQUEST_LOGIN;
constexpr uint16_t kLogout = REQUEST_LOGOUT;
// Change of the user's own password: the code has no constant name.
constexpr uint16_t kModifyUserPassword = 840;

// The length test comes first so that a prefix longer than the text is simply no match. With a
// text of 8 characters and a prefix of 3, the first 3 characters are handed to SameText, which
// decides what counts as equal.
bool BeginsWithText(const std::string& text, const std::string& prefix) {
  return prefix.size() <= text.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// An item too long for its field is a request this server does not serve.
struct TBadItem {};

// Reads one item as raw bytes and turns it into a string; an item of exactly maxLength bytes is
// still accepted.
std::string BoundedText(TNORVEXMessageBuffer& request, int32_t maxLength) {
  std::vector<uint8_t> bytes = request.UnpackBytes();
  // TBadItem is not derived from std::exception, so a catch of that type does not see it:
  // HandleReceive needs its own TBadItem clause around both the handshake and the session
  // requests. The items after the long one stay unread, as the whole request is given up.
  if (static_cast<int64_t>(bytes.size()) > maxLength) throw TBadItem{};
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The manager is kept a second time under its derived type, so the handlers can reach the server's
// own methods without a cast.
TNORVEXServerThread::TNORVEXServerThread(TNORVEXServerManager* serverManager,
                                         TNORVEXServerSocketWrapper* serverSocketWrapper)
    : TNORVEXBaseServerThread(serverManager, serverSocketWrapper), FManager(serverManager) {}

// The running thread uses the fields and methods of this class, so it has to be finished before
// they are destroyed; waiting in the base destructor would be too late.
TNORVEXServerThread::~TNORVEXServerThread() { TerminateAndWait(); }

// Runs the base reset first, then disconnects the session, if there is one, from this thread. It
// returns once the manager has let go of the session or has failed with something other than a
// lock error, so a session that stays locked keeps the caller waiting here.
void TNORVEXServerThread::Reset() {
  TNORVEXBaseServerThread::Reset();
  const int32_t sessionID = FSessionHandle.load();
  // Handle 0 stands for a connection without a session: one that never got through a handshake, or
  // whose session was already ended.
  if (sessionID == 0) return;
  // The session must let go of this thread before the thread serves another connection or ends, or it would
  // keep pointing at it: a session another thread holds for a moment is waited for.
  for (bool logged = false;;) {
    try {
      FManager->DisconnectServerSession(sessionID, this);
      break;
    } catch (const ENORVEXEngineError& e) {
      // Only the lock error is worth another try, since the lock's holder will let go of it.
      // Another failure would come back each time and keep the loop running, so it is logged and
      // the session given up.
      if (e.FErrorCode != NORVEX_SESSION_LOCK_ERROR) {
        LogEvent(lcError, leDisconnect, std::string("Internal error removing session [") + e.what() + "]");
        break;
      }
      // The warning is written for the first failed try only; with a try about every millisecond,
      // a wait of one second would otherwise fill the log with hundreds of lines.
      if (!logged) LogEvent(lcWarning, leDisconnect, std::string("Waiting to close the session [") + e.what() + "]");
      logged = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } catch (const std::exception& e) {
      LogEvent(lcError, leDisconnect, std::string("Internal error removing session [") + e.what() + "]");
      break;
    }
  }
  // Cleared last, and also after a failure: HandleReceive takes a nonzero handle as a connection
  // that already has its session and would refuse the next client's handshake.
  FSessionHandle = 0;
}

// ---- The request table ----

// Every main-port code; those without a handler are answered as invalid. The session requests 0, 1, 10, 20
// and 30 are served before the table is looked at; 770 and 780 (outside a callback wait) and the
// administration range are no main-port requests.
const TNORVEXServerThread::THandlerEntry TNORVEXServerThread::kHandlers[] = {
    {REQUEST_SESSIONPARAMS, &TNORVEXServerThread::DoSessionParams},
    {REQUEST_DELALLMEMTABLES, &TNORVEXServerThread::DoRemoveAllMemoryTables},
    {REQUEST_GETTABLENAMES, &TNORVEXServerThread::DoGetTableNames},
    {REQUEST_OPENDATADIR, &TNORVEXServerThread::DoOpenDatabase},
    {REQUEST_CLOSEDATADIR, &TNORVEXServerThread::DoCloseDatabase},
    {REQUEST_ADDPASSWORD, &TNORVEXServerThread::DoAddPassword},
    {REQUEST_DELPASSWORD, &TNORVEXServerThread::DoDeletePassword},
    {REQUEST_DELALLPASSWORDS, &TNORVEXServerThread::DoDeleteAllPasswords},
    {REQUEST_STARTTRANS, &TNORVEXServerThread::DoStartTransaction},
    {REQUEST_COMMITTRANS, &TNORVEXServerThread::DoCommitTransaction},
    {REQUEST_ROLLBACKTRANS, &TNORVEXServerThread::DoRollbackTransaction},
    {REQUEST_BACKUP, &TNORVEXServerThread::DoBackup},
    {REQUEST_BACKUPINFO, &TNORVEXServerThread::DoBackupInfo},
    {REQUEST_RESTORE, &TNORVEXServerThread::DoRestore},
    {REQUEST_CREATECURSOR, &TNORVEXServerThread::DoCreateCursor},
    {REQUEST_OPENCURSOR, &TNORVEXServerThread::DoOpenCursor},
    {REQUEST_CLOSECURSOR, &TNORVEXServerThread::DoCloseCursor},
    {REQUEST_FREECURSOR, &TNORVEXServerThread::DoFreeCursor},
    {REQUEST_SETINDEXNAME, &TNORVEXServerThread::DoSetIndexName},
    {REQUEST_SETTOBEGIN, &TNORVEXServerThread::DoSetToBegin},
    {REQUEST_SETTOEND, &TNORVEXServerThread::DoSetToEnd},
    {REQUEST_SETTORECNO, &TNORVEXServerThread::DoSetToRecordNumber},
    {REQUEST_SETTOCURSOR, &TNORVEXServerThread::DoSetToCursor},
    {REQUEST_GETCURRECORD, &TNORVEXServerThread::DoGetCurrentRecord},
    {REQUEST_CLONECURRECORD, &TNORVEXServerThread::DoCloneCurrentRecord},
    {REQUEST_GETNEXTRECORD, &TNORVEXServerThread::DoGetNextRecord},
    {REQUEST_GETPRIORRECORD, &TNORVEXServerThread::DoGetPriorRecord},
    {REQUEST_APPENDRECORD, &TNORVEXServerThread::DoAppendRecord},
    {REQUEST_MODIFYRECORD, &TNORVEXServerThread::DoModifyRecord},
    {REQUEST_DELETERECORD, &TNORVEXServerThread::DoDeleteRecord},
    {REQUEST_CANCELRECORD, &TNORVEXServerThread::DoCancelRecord},
    {REQUEST_FLUSHBUFFERS, &TNORVEXServerThread::DoFlushBuffers},
    {REQUEST_FLUSHOSBUFFERS, &TNORVEXServerThread::DoFlushOSBuffers},
    {REQUEST_REFRESH, &TNORVEXServerThread::DoRefresh},
    {REQUEST_SETTOBOOKMARK, &TNORVEXServerThread::DoSetToBookmark},
    {REQUEST_FIND, &TNORVEXServerThread::DoFind},
    {REQUEST_LOCATE, &TNORVEXServerThread::DoLocate},
    {REQUEST_SETRANGE, &TNORVEXServerThread::DoSetRange},
    {REQUEST_RESETRANGE, &TNORVEXServerThread::DoResetRange},
    {REQUEST_LOCKTABLE, &TNORVEXServerThread::DoLockTable},
    {REQUEST_UNLOCKTABLE, &TNORVEXServerThread::DoUnlockTable},
    {REQUEST_UNLOCKRECORD, &TNORVEXServerThread::DoUnlockRecord},
    {REQUEST_LOCKSEMAPHORE, &TNORVEXServerThread::DoLockSemaphore},
    {REQUEST_UNLOCKSEMAPHORE, &TNORVEXServerThread::DoUnlockSemaphore},
    {REQUEST_GETDATAHEADER, &TNORVEXServerThread::DoGetDataHeader},
    {REQUEST_TABLEEXISTS, &TNORVEXServerThread::DoTableExists},
    {REQUEST_TABLESIZE, &TNORVEXServerThread::DoTableSize},
    {REQUEST_CREATETABLE, &TNORVEXServerThread::DoCreateTable},
    {REQUEST_ALTERTABLE, &TNORVEXServerThread::DoAlterTable},
    {REQUEST_REPAIRTABLE, &TNORVEXServerThread::DoRepairTable},
    {REQUEST_UPGRADETABLE, &TNORVEXServerThread::DoUpgradeTable},
    {REQUEST_EMPTYTABLE, &TNORVEXServerThread::DoEmptyTable},
    {REQUEST_DELETETABLE, &TNORVEXServerThread::DoDeleteTable},
    {REQUEST_RENAMETABLE, &TNORVEXServerThread::DoRenameTable},
    {REQUEST_OPTIMIZETABLE, &TNORVEXServerThread::DoOptimizeTable},
    {REQUEST_COPYTABLE, &TNORVEXServerThread::DoCopyTable},
    {REQUEST_IMPORTTABLE, &TNORVEXServerThread::DoImportTable},
    {REQUEST_EXPORTTABLE, &TNORVEXServerThread::DoExportTable},
    {REQUEST_LOADFROMSTREAM, &TNORVEXServerThread::DoLoadFromStream},
    {REQUEST_SAVETOSTREAM, &TNORVEXServerThread::DoSaveToStream},
    {REQUEST_ADDPRIMARYINDEX, &TNORVEXServerThread::DoAddPrimaryIndex},
    {REQUEST_ADDSECONDARYINDEX, &TNORVEXServerThread::DoAddSecondaryIndex},
    {REQUEST_DELETEINDEX, &TNORVEXServerThread::DoDeleteIndex},
    {REQUEST_DELETEALLINDEXES, &TNORVEXServerThread::DoDeleteAllIndexes},
    {REQUEST_OPENBLOB, &TNORVEXServerThread::DoOpenBlob},
    {REQUEST_FREEBLOB, &TNORVEXServerThread::DoFreeBlob},
    {REQUEST_FREEALLBLOBS, &TNORVEXServerThread::DoFreeAllBlobs},
    {REQUEST_GETBLOB, &TNORVEXServerThread::DoGetBlob},
    {REQUEST_PUTBLOB, &TNORVEXServerThread::DoPutBlob},
    {REQUEST_TRUNCATEBLOB, &TNORVEXServerThread::DoTruncateBlob},
    {REQUEST_GETBLOBSIZE, &TNORVEXServerThread::DoGetBlobSize},
    {REQUEST_TEXTINDEXPARAMS, &TNORVEXServerThread::DoTextIndexParams},
    {REQUEST_ADDEXPRFILTER, &TNORVEXServerThread::DoAddExprFilter},
    {REQUEST_ADDCALLBACKFILTER, &TNORVEXServerThread::DoAddCallbackFilter},
    {REQUEST_DROPFILTER, &TNORVEXServerThread::DoDropFilter},
    {REQUEST_ACTIVATEFILTER, &TNORVEXServerThread::DoActivateFilter},
    {REQUEST_DEACTIVATEFILTER, &TNORVEXServerThread::DoDeactivateFilter},
    {REQUEST_CREATESTMT, &TNORVEXServerThread::DoCreateStatement},
    {REQUEST_PREPARESTMT, &TNORVEXServerThread::DoPrepareStatement},
    {REQUEST_EXECUTESTMT, &TNORVEXServerThread::DoExecuteStatement},
    {REQUEST_FREESTMT, &TNORVEXServerThread::DoFreeStatement},
    {REQUEST_SAVERESULT, &TNORVEXServerThread::DoSaveResultToTable},
    {kModifyUserPassword, &TNORVEXServerThread::DoModifyUserPassword},
    {REQUEST_GETDBNAMES, &TNORVEXServerThread::DoGetDatabaseNames},
    {REQUEST_GETPROCNAMES, &TNORVEXServerThread::DoGetProcedureNames},
    {REQUEST_GETDBUSER, &TNORVEXServerThread::DoGetDatabaseUser},
    {REQUEST_GETSERVERNAME, &TNORVEXServerThread::DoGetServerName},
    {REQUEST_GETSERVERDESC, &TNORVEXServerThread::DoGetServerDescription},
    {REQUEST_GETDATETIME, &TNORVEXServerThread::DoGetDateTime},
    {REQUEST_GETUTCDATETIME, &TNORVEXServerThread::DoGetUTCDateTime},
    {REQUEST_PROCEDURE, &TNORVEXServerThread::DoServerProcedure},
    {REQUEST_READNEXTRECORDBLOCK, &TNORVEXServerThread::DoReadNextRecordBlock},
    {REQUEST_READPRIORRECORDBLOCK, &TNORVEXServerThread::DoReadPriorRecordBlock},
    {REQUEST_READFIRSTRECORDBLOCK, &TNORVEXServerThread::DoReadFirstRecordBlock},
    {REQUEST_READLASTRECORDBLOCK, &TNORVEXServerThread::DoReadLastRecordBlock},
    {REQUEST_READABSOLUTERECORDBLOCK, &TNORVEXServerThread::DoReadAbsoluteRecordBlock},
    {REQUEST_READBOOKMARKRECORDBLOCK, &TNORVEXServerThread::DoReadBookmarkRecordBlock},
    {REQUEST_REFRESHRECORDBLOCK, &TNORVEXServerThread::DoRefreshRecordBlock},
    {REQUEST_ADDRECORDBLOCK, &TNORVEXServerThread::DoAddRecordBlock},
    {REQUEST_UPDATERECORDBLOCK, &TNORVEXServerThread::DoUpdateRecordBlock},
    {REQUEST_DELETERECORDBLOCK, &TNORVEXServerThread::DoDeleteRecordBlock},
};

namespace {

// Requests that, sent while another request of the session waits for a callback answer, would close, free,
// reopen, re-prepare or re-run the object that request works on, or end its transaction.
bool EndsDatabase(uint16_t code) {
  return code == REQUEST_CLOSEDATADIR || code == REQUEST_STARTTRANS || code == REQUEST_COMMITTRANS ||
         code == REQUEST_ROLLBACKTRANS;
}

bool EndsCursor(uint16_t code) {
  return code == REQUEST_OPENCURSOR || code == REQUEST_CLOSECURSOR || code == REQUEST_FREECURSOR ||
         code == REQUEST_FREEALLBLOBS || code == REQUEST_DROPFILTER;
}

// Whole-table work that asks the client about lost data or a failed cached change: while such a request
// waits for the answer, its table is half rebuilt or half loaded through its cursor. (The other whole-table
// requests wait for nothing but a callback filter's answer, which has rules of its own.)
bool WaitsWithTableHalfDone(uint16_t code) {
  return code == REQUEST_ALTERTABLE || code == REQUEST_LOADFROMSTREAM || code == REQUEST_ADDPRIMARYINDEX ||
         code == REQUEST_ADDSECONDARYINDEX;
}

// What may be asked of that cursor meanwhile: the size of the table's files, which reads nothing through it.
bool AllowedDuringTableWork(uint16_t code) { return code == REQUEST_TABLESIZE; }

bool EndsStatement(uint16_t code) {
  return code == REQUEST_PREPARESTMT || code == REQUEST_EXECUTESTMT || code == REQUEST_FREESTMT ||
         code == REQUEST_SAVERESULT;
}

}  // namespace

// Looks the code up by binary search and runs its handler. This needs kHandlers in ascending order
// of code: an entry in the wrong place may not be found, and its request would be answered as
// invalid. False means that no handler ran and the caller still owes the client an answer.
bool TNORVEXServerThread::DispatchRequest(uint16_t requestCode, TNORVEXServerSession* session) {
  const THandlerEntry* end = kHandlers + std::size(kHandlers);
  const THandlerEntry* entry = std::lower_bound(
      kHandlers, end, requestCode, [](const THandlerEntry& e, uint16_t code) { return e.Code < code; });
  // lower_bound gives the first entry whose code is not below the one asked for. Code 840 stops at
  // the entry of DoModifyUserPassword; a code that is not in the table stops at the next higher
  // entry or at the end, so both cases have to be ruled out before the handler is called.
  if (entry == end || entry->Code != requestCode || entry->Handler == nullptr) return false;
  (this->*entry->Handler)(session);
  return true;
}

// The Find methods go on to use the pointer they have just tested, so they rely on this call
// leaving by an exception, which HandleReceive turns into the error reply.
void TNORVEXServerThread::RaiseInvalidRequest(TNORVEXServerSession* session) {
  FManager->Engine().RaiseError(NORVEX_REMOTEINVREQUEST,
                                {.RemoteName = FManager->Name(), .UserName = session->FUserName});
}

// Tells whether an older request, still waiting below the current one, works on one of the given
// objects. Callers pass nullptr for the kinds they don't ask about, and the null tests keep those
// from matching frames that hold no such object.
bool TNORVEXServerThread::WaitedOn(TNORVEXDatabaseManager* database, TNORVEXCursor* cursor,
                                   TNORVEXHandleObject* statement) const {
  // The newest frame belongs to the request that is asking and is left out, or each request would
  // find itself. With one frame the loop doesn't run; with three it looks at frames 0 and 1.
  // Writing i + 1 < size() also avoids the wrap of size() - 1 when there are no frames.
  for (size_t i = 0; i + 1 < FFrames.size(); ++i) {
    const TRequestFrame& frame = FFrames[i];
    if (database != nullptr && frame.Database == database) return true;
    if (cursor != nullptr && frame.Cursor == cursor) return true;
    if (statement != nullptr && frame.Statement == statement) return true;
  }
  return false;
}

// Turns a client's handle into the database and notes it in the request's frame. Handlers should
// get databases through here and not straight from the session, or a nested request could close
// the database that the waiting request is using.
TNORVEXDatabaseManager* TNORVEXServerThread::FindDatabase(TNORVEXServerSession* session, int32_t handle) {
  TNORVEXDatabaseManager* database = session->FindDatabase(handle);
  if (database == nullptr) RaiseInvalidRequest(session);
  if (!FFrames.empty()) {
    // The reference must not be kept beyond this method: a nested request pushes another frame,
    // which may move the whole vector.
    TRequestFrame& frame = FFrames.back();
    // Example: a request working on database D waits in frame 0 and the client now sends
    // REQUEST_CLOSEDATADIR for D, which is frame 1. The code ends a database and frame 0 holds D,
    // so the close is refused. The same close for another database goes through.
    if (EndsDatabase(frame.Code) && WaitedOn(database, nullptr, nullptr)) RaiseInvalidRequest(session);
    // A frame has room for one database, and the first one looked up stays; a later lookup in the
    // same request is checked but not recorded.
    if (frame.Database == nullptr) frame.Database = database;
  }
  return database;
}

// Same steps as FindDatabase, for statements: an unknown handle is refused, then a request that
// would prepare, run, free or save from a statement a waiting request still works on, and only
// then is the statement noted in the frame.
TNORVEXHandleObject* TNORVEXServerThread::FindStatementManager(TNORVEXServerSession* session, int32_t handle) {
  TNORVEXHandleObject* statement = session->FindStatementManager(handle);
  if (statement == nullptr) RaiseInvalidRequest(session);
  if (!FFrames.empty()) {
    TRequestFrame& frame = FFrames.back();
    if (EndsStatement(frame.Code) && WaitedOn(nullptr, nullptr, statement)) RaiseInvalidRequest(session);
    if (frame.Statement == nullptr) frame.Statement = statement;
  }
  return statement;
}

// Stricter than the other two lookups: besides requests that would end the cursor, it turns away
// nearly everything while a waiting request has the cursor in an unfinished state. Since it checks
// by the newest frame's code, the frame must have been pushed before the handler runs.
TNORVEXCursor* TNORVEXServerThread::FindCursor(TNORVEXServerSession* session, int32_t handle) {
  TNORVEXCursor* cursor = session->FindCursor(handle);
  if (cursor == nullptr) RaiseInvalidRequest(session);
  if (!FFrames.empty()) {
    TRequestFrame& frame = FFrames.back();
    if (EndsCursor(frame.Code) && WaitedOn(nullptr, cursor, nullptr)) RaiseInvalidRequest(session);
    CheckNotEvaluating(session, cursor, frame.Code);
    // A statement being executed rebuilds its result cursor, and whole-table work waiting for the client's
    // answer has its table half done: no request may work on the cursor meanwhile.
    for (size_t i = 0; i + 1 < FFrames.size(); ++i) {
      // The frame of a running statement matters here only if it holds this cursor. Cursors that
      // no waiting request has recorded stay open to nested requests.
      if (FFrames[i].Cursor != cursor) continue;
      if (FFrames[i].Code == REQUEST_EXECUTESTMT) RaiseInvalidRequest(session);
      if (WaitsWithTableHalfDone(FFrames[i].Code) && !AllowedDuringTableWork(frame.Code))
        RaiseInvalidRequest(session);
    }
    if (frame.Cursor == nullptr) frame.Cursor = cursor;
    // The cursor's database is recorded too, although the client named only the cursor. Without it
    // a nested commit, rollback or close of that database would pass the check in FindDatabase and
    // pull the ground from under this request.
    if (frame.Database == nullptr) frame.Database = &cursor->DatabaseManager();
  }
  return cursor;
}

// A reply made of the code alone. The handlers here use 0 for success, so Answer(0) is the plain
// acknowledgement of a request that has nothing to return.
void TNORVEXServerThread::Answer(uint16_t code) {
  BeginPack(code);
  EndPack();
}

// Packs the error code as the reply and logs the reason as a warning. It neither throws nor closes
// the connection, so the caller must return right after it: a handshake returns false and
// HandleReceive then closes, while DoLogin just returns.
void TNORVEXServerThread::Refuse(uint16_t code, TLogEventType type, const std::string& text, uint32_t sessionID,
                                 const std::string& userName) {
  Answer(code);
  LogEventFor(sessionID, lcWarning, type, text, userName);
}

// Entry point for a received request. callback is true when the request comes in while an earlier
// one on this thread waits for the client's answer; that earlier call holds the session's lock, so
// the nested call must neither take nor release it.
void TNORVEXServerThread::HandleReceive(uint16_t requestCode, bool callback) {
  switch (requestCode) {
    case kHandshake:
    case kReconnect: {
      if (callback || FSessionHandle.load() != 0) {
        // A connection serves one session: a second handshake would leave the first one bound to nothing,
        // and inside a callback wait it would take the session from the request that waits.
        DoInvalidRequest();
        FCloseAfterSend = true;
        return;
      }
      // Stays false when the handshake throws as well as when it refuses, so in each case the
      // error reply is sent first and the connection closed afterwards.
      bool accepted = false;
      try {
        accepted = requestCode == kHandshake ? DoConnectionParams() : DoReconnect();
      } catch (const TBadItem&) {
        DoInvalidRequest();
      } catch (const std::exception& e) {
        ProcessException(e, {}, {});
      }
      if (!accepted) FCloseAfterSend = true;
      return;
    }
    // A ping is done before a session is looked up, so it doesn't wait for the session's lock and
    // works on a connection that has no session yet.
    case kPing:
      return;
    case kLogout:
      // Inside a callback wait the session is held by the request that waits: it cannot end now.
      if (callback) {
        DoInvalidRequest();
        return;
      }
      DoLogout();
      return;
    default:
      break;
  }
  if (callback && requestCode == kLogin) {
    // A login would change the user of the session the waiting request works for.
    DoInvalidRequest();
    return;
  }
  TNORVEXServerSession* session = nullptr;
  try {
    // The second argument asks for the session's lock. It is !callback, and each Unlock below
    // stands under the same condition; the two must stay paired, or a nested request would release
    // the lock of the one that waits.
    session = FManager->AcquireServerSession(FSessionHandle.load(), !callback);
  } catch (const std::exception& e) {
    ProcessException(e, {}, {});
    return;
  }
  if (session != nullptr && session->Thread() != this) {
    // The session was taken from this connection (removed, or taken over by a reconnection) and its ID may
    // already name another client's session.
    if (!callback) session->Unlock();
    session = nullptr;
  }
  // Reached with no session at all or with one that belongs to another connection. Both get the
  // same answer, so the client doesn't learn that its old ID is in use elsewhere.
  if (session == nullptr) {
    DoInvalidRequest();
    return;
  }
  // Copied before the request runs, because a login may change the session's name; an error is
  // then reported under the user who was logged in when the request arrived.
  const std::string userName = session->FUserName;
  // Pushed before the handler is called, since the Find methods judge the request by the newest
  // frame's code and write the objects it uses into that frame.
  FFrames.push_back({.Code = requestCode});
  // Popping in a destructor keeps the stack right however the method is left. A frame left behind
  // would look like a request that waits for ever and would block later requests for the same
  // objects.
  struct TFrameScope {
    std::vector<TRequestFrame>& frames;
    ~TFrameScope() { frames.pop_back(); }
  } frameScope{FFrames};
  // Tells the manager that a request is running for as long as this object lives. It is destroyed
  // at the end of the method, so LeaveRequest comes after the session has been unlocked.
  struct TInProgress {
    TNORVEXServerManager& manager;
    explicit TInProgress(TNORVEXServerManager& owner) : manager(owner) { manager.EnterRequest(); }
    ~TInProgress() { manager.LeaveRequest(); }
  } inProgress{*FManager};
  try {
    // Login is the one session request that runs without CheckSessionUser, as it is what gives the
    // session its user. For the others nothing is dispatched when that check fails.
    if (requestCode == kLogin) {
      DoLogin(session);
    } else if (CheckSessionUser(session->FUserName)) {
      if (!DispatchRequest(requestCode, session)) DoInvalidRequest();
    }
  } catch (const TBadItem&) {
    DoInvalidRequest();
  } catch (const std::exception& e) {
    // Handlers report engine errors by throwing; this is where they become the reply. The catch
    // ends before the Unlock below, so a failed request still gives the session back.
    ProcessException(e, userName, {});
  }
  if (!callback) session->Unlock();
}

// ---- A connection that waits without its worker ----

bool TNORVEXServerThread::DetachSession() { return FManager->ParkPortSession(FSessionHandle.load(), this, false); }

// Both the number and the unique ID are passed on, because a session number may come to name
// another client's session while this connection was waiting.
bool TNORVEXServerThread::AttachSession(int32_t sessionID, const std::string& uniqueID) {
  return FManager->ResumePortSession(sessionID, uniqueID, this, false);
}

std::function<void(int32_t, const std::string&)> TNORVEXServerThread::SessionAbandoner() {
  // The lambda captures the manager and not this: the returned function may be called when this
  // thread object is gone or serves another connection. The manager must outlive the function.
  TNORVEXServerManager* manager = FManager;
  return [manager](int32_t sessionID, const std::string& uniqueID) {
    manager->AbandonParkedSession(sessionID, uniqueID, false);
  };
}

// ---- Handshake and reconnection ----

bool TNORVEXServerThread::DoConnectionParams() {
  // The tests below run before a session exists, so a refused client leaves nothing behind to
  // remove. The reads must keep this order, as each takes the next item of the message.
  TNORVEXMessageBuffer& request = Request();
  FClientVersion = request.UnpackValue<int64_t>();
  FClientEncrypted = request.UnpackValue<uint8_t>() != 0;
  FClientProcess = BoundedText(request, NORVEX_MAX_PROCESS_TEXT);
  FClientThread = request.UnpackValue<uint32_t>();
  FClientUniqueID.clear();
  // Integer division keeps just the leading part of the version: 40000 to 49999 all give 4 and
  // pass, while 39999 gives 3 and 50000 gives 5, and both are refused.
  if (FClientVersion / 10000 != 4) {
    Refuse(NORVEX_REMOTEVERSION, leVersionMismatch, "Connection rejected, incorrect client version");
    return false;
  }
  if (FManager->EncryptedOnly() && !FClientEncrypted) {
    Refuse(NORVEX_REMOTEENCRYPTREQ, leEncryptionMismatch, "Connection rejected, encrypted connection required");
    return false;
  }
  if (!FManager->CheckMaxConnections()) {
    Refuse(NORVEX_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max connections reached");
    return false;
  }
  if (!FManager->Config().CheckIPAddress(FClientAddress)) {
    Refuse(NORVEX_REMOTEADDRESSBLOCK, leAddressBlock, "Connection rejected, address is blocked");
    return false;
  }
  // The new session comes back locked, which is why this method unlocks it at the end, once the
  // reply is packed.
  TNORVEXServerSession* session = FManager->ConnectServerSession(this);
  FClientUniqueID = session->FUserUniqueID;
  BeginPack(0);
  Reply().PackValue<int32_t>(session->Handle());
  Reply().PackValue<int64_t>(NORVEX_SERVER_VERSION);
  // Fields that came with later client versions are packed only for clients that know them. An
  // older client reads the items by position and would take an extra one for the next field, so
  // new fields need a version test like these two.
  if (FClientVersion >= NORVEX_BUILD_NUMBER_VERSION) Reply().PackValue<int32_t>(NORVEX_SERVER_BUILD);
  Reply().PackString("ZORIDOVUZID");
  if (FClientVersion >= NORVEX_UNIQUE_ID_VERSION) Reply().PackString(FClientUniqueID);
  EndPack();
  LogEvent(lcInformation, leConnect, "Connection accepted");
  session->Unlock();
  return true;
}

// Binds a new connection to a session the client already has. It repeats the encryption,
// connection and address tests of a first handshake, since the new connection may differ in each
// of them, then checks the limit of the session's user.
bool TNORVEXServerThread::DoReconnect() {
  TNORVEXMessageBuffer& request = Request();
  FClientVersion = request.UnpackValue<int64_t>();
  const int32_t sessionID = request.UnpackValue<int32_t>();
  FClientEncrypted = request.UnpackValue<uint8_t>() != 0;
  FClientProcess = BoundedText(request, NORVEX_MAX_PROCESS_TEXT);
  FClientThread = request.UnpackValue<uint32_t>();
  FClientUniqueID.clear();
  // Read into the field before ReconnectServerSession is called, as that call gets this thread and
  // not the ID itself. Clients below NORVEX_UNIQUE_ID_VERSION don't send the item, so it must not
  // be unpacked for them.
  if (FClientVersion >= NORVEX_UNIQUE_ID_VERSION) FClientUniqueID = BoundedText(request, NORVEX_MAX_UNIQUE_ID);
  // The session number is only the client's claim at this point; it is used to mark the log lines
  // of the refusals below.
  const auto logID = static_cast<uint32_t>(sessionID);
  if (FManager->EncryptedOnly() && !FClientEncrypted) {
    Refuse(NORVEX_REMOTEENCRYPTREQ, leEncryptionMismatch, "Re-connection rejected, encrypted connection required",
           logID);
    return false;
  }
  if (!FManager->CheckMaxConnections()) {
    Refuse(NORVEX_REMOTEMAXCONNECT, leMaxConnect, "Re-connection rejected, max connections reached", logID);
    return false;
  }
  if (!FManager->Config().CheckIPAddress(FClientAddress)) {
    Refuse(NORVEX_REMOTEADDRESSBLOCK, leAddressBlock, "Re-connection rejected, address is blocked", logID);
    return false;
  }
  TNORVEXServerSession* session = nullptr;
  if (!FManager->ReconnectServerSession(this, sessionID, session)) {
    Refuse(NORVEX_REMOTECONNECT, leNoSession, "Re-connection rejected, session not found", logID);
    return false;
  }
  const std::string userName = session->FUserName;
  bool accepted = false;
  try {
    if (FManager->Config().CheckUserMaxConnections(userName)) {
      // Marks that this session occupies one of its user's connections; DoLogin looks at the flag
      // to give that connection back when another user logs in.
      session->FCounted = true;
      // The session keeps the user of its earlier login, so the client doesn't have to log in
      // again after a reconnection.
      MarkAuthenticated();
      Answer(0);
      LogEvent(lcInformation, leReconnect, "Re-connection accepted", userName);
      accepted = true;
    } else {
      Refuse(NORVEX_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max user connections reached", logID,
             userName);
    }
  } catch (...) {
    // The session was handed over locked. The lock is released here before the exception goes on
    // to HandleReceive, which has no pointer to this session and could not do it.
    session->Unlock();
    throw;
  }
  session->Unlock();
  return accepted;
}

// ---- Login and logout ----

void TNORVEXServerThread::DoLogin(TNORVEXServerSession* session) {
  std::string userName;
  std::string password;
  const bool readable = UnpackLoginBlock(userName, password);
  TNORVEXServerConfiguration& config = FManager->Config();
  TNORVEXServerConfig settings;
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  config.GetServer(settings, authorized, blocked);
  // A stopping server takes no new logins.
  if (settings.DenyLogins || FManager->Engine().Stopping()) {
    Refuse(NORVEX_REMOTENOLOGIN, leLoginDenied, "Login denied", session->Handle(), userName);
    return;
  }
  // A login block that can't be unpacked never reaches LoginUser and gets the same answer as a
  // wrong password.
  if (!readable || !config.LoginUser(userName, password)) {
    Refuse(NORVEX_REMOTEINVLOGIN, leInvalidLogin, "Invalid login", session->Handle(), userName);
    ThrottleFailedLogin();
    return;
  }
  if (TNORVEXLoginThrottle* throttle = FManager->LoginThrottle()) throttle->Success(FClientAddress);
  if (!config.CheckUserMaxConnections(userName)) {
    Refuse(NORVEX_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max user connections reached",
           session->Handle(), userName);
    return;
  }
  // A session that logs in again gives its former user's connection back.
  if (session->FCounted.exchange(false)) config.DisconnectUser(session->FUserName);
  session->FCounted = true;
  FManager->LoginServerSession(session, userName);
  MarkAuthenticated();
  Answer(0);
  LogEvent(lcInformation, leLogin, "Login", userName);
}

// Runs without the session being acquired: the manager gets the number and this thread instead.
// The client is disconnected whether or not the removal worked.
void TNORVEXServerThread::DoLogout() {
  const int32_t sessionID = FSessionHandle.load();
  if (sessionID != 0) {
    try {
      FManager->RemoveServerSession(sessionID, this);
    } catch (const std::exception& e) {
      // The session stays bound to this connection, whose end disconnects it once it is free.
      LogEvent(lcError, leLogout, std::string("Internal error removing session [") + e.what() + "]");
    }
  }
  // No reply: the client does not wait for one.
  DisconnectClient();
}

// ---- Session requests ----

void TNORVEXServerThread::DoSessionParams(TNORVEXServerSession* session) {
  // The values are read into locals before the first setter is called, so a message that fails to
  // unpack halfway leaves the session's settings as they were.
  TNORVEXMessageBuffer& request = Request();
  const bool flush = request.UnpackValue<uint8_t>() != 0;
  const bool strict = request.UnpackValue<uint8_t>() != 0;
  const uint8_t retries = request.UnpackValue<uint8_t>();
  const uint16_t wait = request.UnpackValue<uint16_t>();
  const uint8_t protocol = request.UnpackValue<uint8_t>();
  const uint16_t progress = request.UnpackValue<uint16_t>();
  TNORVEXSessionManager* engine = session->SessionManager();
  engine->SetForceBufferFlush(flush);
  engine->SetStrictChangeDetection(strict);
  engine->SetLockRetries(retries);
  engine->SetLockWait(wait);
  // 0 selects pessimistic locking and every other value optimistic, so an unknown number is not an
  // error.
  engine->SetLockProtocol(protocol == 0 ? TLockProtocol::lpPessimistic : TLockProtocol::lpOptimistic);
  engine->SetProgress(progress);
  Answer(0);
}

void TNORVEXServerThread::DoRemoveAllMemoryTables(TNORVEXServerSession* session) {
  const std::string text = BoundedText(Request(), NORVEX_MAX_PROCESS_TEXT);
  // Only the client's own process folders, under the address that made the session: a pattern or another
  // process's text would reach other clients' tables.
  if (text.find_first_of("*?/\\") != std::string::npos || !BeginsWithText(session->FUserProcess, text)) {
    DoInvalidRequest();
    return;
  }
  TNORVEXEngineManager& engine = FManager->Engine();
  // Four variants each (normal, temporary, upgrade, backup) for data, index and blob files make
  // 12. The size is spelled out: with fewer entries the rest would be null pointers, which the
  // loop below dereferences.
  const std::array<const std::string*, 12> extensions = {
      &engine.FDataExtension,  &engine.FDataTempExtension,  &engine.FDataUpgradeExtension,
      &engine.FDataBackupExtension, &engine.FIndexExtension, &engine.FIndexTempExtension,
      &engine.FIndexUpgradeExtension, &engine.FIndexBackupExtension, &engine.FBlobExtension,
      &engine.FBlobTempExtension, &engine.FBlobUpgradeExtension, &engine.FBlobBackupExtension};
  for (const std::string* extension : extensions) {
    FManager->DeleteMemoryFiles(session->FCreatedAddress + "/" + text + "*/*" + *extension);
  }
  Answer(0);
}

void TNORVEXServerThread::DoModifyUserPassword(TNORVEXServerSession* session) {
  const std::string userName = Request().UnpackString();
  const std::string password = Request().UnpackString();
  // The name is compared first, so ModifyUserPassword is never called for anyone but the session's
  // own user. A foreign name and a failed change end in the same error, which carries the name but
  // not the password.
  if (!SameText(userName, session->FUserName) || !FManager->Config().ModifyUserPassword(userName, password)) {
    FManager->Engine().RaiseError(NORVEX_REMOTENOUSER, {.RemoteName = FManager->Name(), .UserName = userName});
  }
  Answer(0);
}

// ---- Senders ----

bool TNORVEXServerThread::SteppedProgressSender(void* clientData, const std::string& step,
                                                uint16_t percentDone) {
  // clientData must be the thread itself, as TDatabaseSenders installs it; the cast can't check
  // this.
  static_cast<TNORVEXServerThread*>(clientData)
      ->SteppedProgressCallback(step, static_cast<int16_t>(percentDone));
  return true;
}

bool TNORVEXServerThread::LogSender(void* clientData, const std::string& text) {
  static_cast<TNORVEXServerThread*>(clientData)->LogCallback(text);
  return true;
}

bool TNORVEXServerThread::AbortProgressSender(void* clientData, uint16_t percentDone, bool& abort) {
  // The caller's current abort value goes in as the starting value and the client's decision is
  // written back to the same variable. The return value is a constant and says nothing about
  // aborting.
  abort = static_cast<TNORVEXServerThread*>(clientData)
              ->AbortProgressCallback(static_cast<int16_t>(percentDone), abort);
  return true;
}

namespace {

// The stepped-progress and log senders of one backup or restore: installed on the database for the request as
// its flags ask and taken off again when it ends, whatever was installed before put back. A flag that is
// clear leaves that callback as it is.
class TDatabaseSenders {
 public:
  // The earlier callbacks are read in the initializer list, before the body replaces them. Reading
  // them later would save this object's own senders and leave them on the database after the
  // request.
  TDatabaseSenders(TNORVEXDatabaseManager& database, TNORVEXServerThread* thread, bool sendProgress,
                   bool sendLog)
      : FDatabase(database),
        FProgress(sendProgress),
        FLog(sendLog),
        FPreviousProgress(database.SteppedProgressCallback().Load()),
        FPreviousLog(database.LogCallback().Load()) {
    if (FProgress) database.SetSteppedProgressCallback(thread, &TNORVEXServerThread::SteppedProgressSender);
    if (FLog) database.SetLogCallback(thread, &TNORVEXServerThread::LogSender);
  }
  // Runs on an exception too, so a failed backup doesn't leave the database calling into this
  // thread with later progress or log texts.
  ~TDatabaseSenders() {
    if (FProgress) FDatabase.SetSteppedProgressCallback(FPreviousProgress.Data, FPreviousProgress.Func);
    if (FLog) FDatabase.SetLogCallback(FPreviousLog.Data, FPreviousLog.Func);
  }
  // A copy would restore the earlier callbacks a second time, and possibly while the first object
  // is still in use.
  TDatabaseSenders(const TDatabaseSenders&) = delete;
  TDatabaseSenders& operator=(const TDatabaseSenders&) = delete;

 private:
  TNORVEXDatabaseManager& FDatabase;
  bool FProgress;
  bool FLog;
  TNORVEXCallback<pNORVEXSteppedProgressCallback>::TPair FPreviousProgress;
  TNORVEXCallback<pNORVEXLogCallback>::TPair FPreviousLog;
};

// Overwrites a secret once it is no longer needed.
void Wipe(std::string& text) {
  // clear() sets only the length and would leave the characters in the buffer, so they are
  // overwritten first, while the length still covers them.
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

// ---- Database, transaction and backup requests ----

void TNORVEXServerThread::PackList(const TNORVEXStringList& list) {
  Reply().PackValue<int32_t>(list.Count());
  for (int i = 0; i < list.Count(); ++i) Reply().PackString(list.Get(i));
}

// Reads a count and that many names, and appends them to list, which callers pass in empty. A
// count of 0 is valid and adds nothing.
void TNORVEXServerThread::UnpackTableList(TNORVEXServerSession* session, TNORVEXStringList& list) {
  TNORVEXMessageBuffer& request = Request();
  const int32_t count = request.UnpackValue<int32_t>();
  if (count < 0) RaiseInvalidRequest(session);
  // Every name is an item of at least its 4-byte length: a count the rest of the message cannot hold is
  // refused before anything is allocated for it.
  if (count > request.RemainingSize() / 4) FManager->Engine().RaiseError(NORVEX_UNCOMPRESS);
  for (int32_t i = 0; i < count; ++i) list.Add(request.UnpackString());
}

// Turns the file name sent by the client into the full name on the server, or raises an error.
// Callers check the user's backup or restore right before they come here.
std::string TNORVEXServerThread::BackupFileName(TNORVEXServerSession* session,
                                                TNORVEXDatabaseManager* database,
                                                const std::string& fileName) {
  // An in-memory database has no folder of its own to hold a file; a relative name would land in the server's
  // working directory.
  std::string fullName;
  if (database->GetInMemory() ||
      GetTransferFileName(*database, fileName, fullName) != TTransferFileCheck::Accepted) {
    // The error repeats the name as the client sent it and not the full name, so it doesn't show
    // where the server keeps its files.
    FManager->Engine().RaiseError(NORVEX_REMOTEFILEPATH, {.RemoteName = FManager->Name(),
                                                          .UserName = session->FUserName,
                                                          .DatabaseName = database->Name(),
                                                          .Message = fileName});
  }
  return fullName;
}

void TNORVEXServerThread::DoGetTableNames(TNORVEXServerSession* session) {
  TNORVEXDatabaseManager* database = FindDatabase(session, Request().UnpackValue<int32_t>());
  std::vector<std::string> names;
  database->ListTableNames(names, false);
  BeginPack(0);
  Reply().PackValue<int32_t>(static_cast<int32_t>(names.size()));
  for (const std::string& name : names) Reply().PackString(name);
  EndPack();
}

void TNORVEXServerThread::DoOpenDatabase(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  const std::string name = request.UnpackString();
  // The version test must stand on the left: an older client doesn't send this byte, and && then
  // skips the read.
  const bool keepOpen = FClientVersion >= NORVEX_KEEP_OPEN_VERSION && request.UnpackValue<uint8_t>() != 0;
  const bool memory = SameText(name, "Memory");
  // The path and the rights first: a database the user may not read is never opened.
  const std::string path = session->GetPath(name);
  const uint32_t rights = session->GetRights(name);
  TNORVEXSessionManager* engine = session->SessionManager();
  TNORVEXDatabaseManager* database = engine->OpenDatabase(
      name, path, {.KeepSharedTablesOpen = keepOpen, .NoRemoteCall = false, .CompareNames = !memory});
  // From here on the database is open, but the client has no handle to it until the reply is
  // packed. If anything fails before that, the open is undone, as the client could never close it.
  try {
    session->CountClientOpen(database);
    database->SetServerRights(rights);
    BeginPack(0);
    Reply().PackValue<int32_t>(database->Handle());
    Reply().PackValue<uint8_t>(database->ReadOnly() ? 1 : 0);
    EndPack();
  } catch (...) {
    session->CountClientClose(database);
    engine->CloseDatabase(database, false);
    throw;
  }
}

void TNORVEXServerThread::DoCloseDatabase(TNORVEXServerSession* session) {
  TNORVEXDatabaseManager* database = FindDatabase(session, Request().UnpackValue<int32_t>());
  // The client's last close lets go of everything it made in the database: the session's tables forget those
  // objects now, whatever the engine's use count. A statement's tables keep the database open past this close,
  // and freeing that statement later frees the database with the session's other objects in it.
  if (session->CountClientClose(database)) session->ForgetDatabaseObjects(database);
  // Must come after the lines above: this close may free the database, so the pointer can't be
  // used any more.
  session->SessionManager()->CloseDatabase(database, false);
  Answer(0);
}

void TNORVEXServerThread::DoAddPassword(TNORVEXServerSession* session) {
  std::string password = Request().UnpackString();
  try {
    session->SessionManager()->AddPassword(password);
  } catch (const ENORVEXEngineError& e) {
    // Whatever the failure says, the password itself never reaches a log or an error text.
    Wipe(password);
    // A new error is raised from the code alone, so the text of the caught one goes no further.
    FManager->Engine().RaiseError(e.FErrorCode,
                                  {.RemoteName = FManager->Name(), .UserName = session->FUserName});
  }
  Wipe(password);
  Answer(0);
}

void TNORVEXServerThread::DoDeletePassword(TNORVEXServerSession* session) {
  std::string password = Request().UnpackString();
  session->SessionManager()->DeletePassword(password);
  Wipe(password);
  Answer(0);
}

void TNORVEXServerThread::DoDeleteAllPasswords(TNORVEXServerSession* session) {
  session->SessionManager()->DeleteAllPasswords();
  Answer(0);
}

void TNORVEXServerThread::DoStartTransaction(TNORVEXServerSession* session) {
  TNORVEXDatabaseManager* database = FindDatabase(session, Request().UnpackValue<int32_t>());
  TNORVEXStringList tables;
  // Clients below NORVEX_TABLE_LIST_VERSION send no table list, so none may be read for them. They
  // end up with a null list in the call below, just like a newer client that sends a count of 0.
  if (FClientVersion >= NORVEX_TABLE_LIST_VERSION) UnpackTableList(session, tables);
  database->StartTransaction(false, tables.Count() > 0 ? &tables : nullptr);
  Answer(0);
}

void TNORVEXServerThread::DoCommitTransaction(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXDatabaseManager* database = FindDatabase(session, request.UnpackValue<int32_t>());
  // The locks are always released: the client ends its transaction with every commit, and a transaction the
  // server kept going would take the client's next changes without the client knowing.
  (void)request.UnpackValue<uint8_t>();
  // The byte before this one is dropped, but it still has to be read: without that, its value
  // would be taken for the flush flag.
  const bool forceFlush = request.UnpackValue<uint8_t>() != 0;
  database->CommitTransaction(forceFlush, true, false);
  Answer(0);
}

void TNORVEXServerThread::DoRollbackTransaction(TNORVEXServerSession* session) {
  TNORVEXDatabaseManager* database = FindDatabase(session, Request().UnpackValue<int32_t>());
  database->RollbackTransaction(false);
  Answer(0);
}

void TNORVEXServerThread::DoBackup(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXDatabaseManager* database = FindDatabase(session, request.UnpackValue<int32_t>());
  // The right is checked as soon as the database is known, before the file name and table list are
  // looked at. The remaining reads follow the order in which the client packs them.
  session->CheckBackup(database);
  const std::string fileName = request.UnpackString();
  const std::string description = request.UnpackString();
  const uint8_t compression = request.UnpackValue<uint8_t>();
  TNORVEXStringList tables;
  UnpackTableList(session, tables);
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  const bool sendLog = request.UnpackValue<uint8_t>() != 0;
  const std::string fullName = BackupFileName(session, database, fileName);
  bool result;
  {
    // The inner scope ends before BeginPack, so the senders are off the database by the time the
    // final reply is started.
    TDatabaseSenders senders(*database, this, sendProgress, sendLog);
    // The engine's own send options are off: the senders above are what reports to the client.
    result = database->Backup(fullName, description, compression, tables, false, false);
  }
  BeginPack(0);
  Reply().PackValue<uint8_t>(result ? 1 : 0);
  EndPack();
}

void TNORVEXServerThread::DoBackupInfo(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXDatabaseManager* database = FindDatabase(session, request.UnpackValue<int32_t>());
  // Reading what a backup holds asks for the restore right, not the backup right.
  session->CheckRestore(database);
  const std::string fullName = BackupFileName(session, database, request.UnpackString());
  std::string description;
  double dateTime = 0;
  TNORVEXStringList tables;
  // The reply has the same shape whatever the result: the description, date and tables are packed
  // even if the call returned false, so the client always reads the same items.
  const bool result = database->BackupInfo(fullName, description, dateTime, tables);
  BeginPack(0);
  Reply().PackValue<uint8_t>(result ? 1 : 0);
  Reply().PackString(description);
  Reply().PackValue<double>(dateTime);
  PackList(tables);
  EndPack();
}

void TNORVEXServerThread::DoRestore(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXDatabaseManager* database = FindDatabase(session, request.UnpackValue<int32_t>());
  session->CheckRestore(database);
  const std::string fileName = request.UnpackString();
  TNORVEXStringList tables;
  UnpackTableList(session, tables);
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  const bool sendLog = request.UnpackValue<uint8_t>() != 0;
  const std::string fullName = BackupFileName(session, database, fileName);
  bool result;
  {
    TDatabaseSenders senders(*database, this, sendProgress, sendLog);
    result = database->Restore(fullName, tables, false, false);
  }
  BeginPack(0);
  Reply().PackValue<uint8_t>(result ? 1 : 0);
  EndPack();
}

void TNORVEXServerThread::DoTableExists(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXDatabaseManager* database = FindDatabase(session, request.UnpackValue<int32_t>());
  const bool exists = database->TableExists(request.UnpackString(), false, false);
  BeginPack(0);
  Reply().PackValue<uint8_t>(exists ? 1 : 0);
  EndPack();
}

void TNORVEXServerThread::DoGetDatabaseNames(TNORVEXServerSession* session) {
  TNORVEXStringList list;
  // The name is the session's own, not one from the request, so a client can't ask on behalf of
  // another user.
  FManager->Config().GetDatabaseList(session->FUserName, true, list);
  BeginPack(0);
  PackList(list);
  EndPack();
}

void TNORVEXServerThread::DoGetProcedureNames(TNORVEXServerSession* session) {
  TNORVEXStringList list;
  FManager->Config().GetProcedureList(session->FUserName, true, list);
  BeginPack(0);
  PackList(list);
  EndPack();
}

void TNORVEXServerThread::DoGetDatabaseUser(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  const std::string databaseName = request.UnpackString();
  const std::string userName = request.UnpackString();
  TNORVEXServerConfiguration& config = FManager->Config();
  // One error serves two cases, a foreign user name and a user without an entry for the database.
  // The code after each call goes on as if the case were settled, so it relies on RaiseError
  // throwing.
  auto noUser = [&] {
    FManager->Engine().RaiseError(
        NORVEX_REMOTENODBUSER,
        {.RemoteName = FManager->Name(), .UserName = userName, .DatabaseName = databaseName});
  };
  // Only one's own rights.
  if (!SameText(userName, session->FUserName)) noUser();
  std::string description;
  std::string path;
  // Comes after the name test, so a request about someone else is refused without telling whether
  // the database exists.
  if (!config.GetDatabase(databaseName, description, path)) {
    FManager->Engine().RaiseError(NORVEX_REMOTENODB,
                                  {.RemoteName = FManager->Name(), .DatabaseName = databaseName});
  }
  uint32_t rights = 0;
  if (!config.GetDatabaseUser(databaseName, userName, rights)) noUser();
  BeginPack(0);
  Reply().PackValue<uint32_t>(rights);
  EndPack();
}

void TNORVEXServerThread::DoGetServerName(TNORVEXServerSession*) {
  BeginPack(0);
  Reply().PackString(FManager->Name());
  EndPack();
}

void TNORVEXServerThread::DoGetServerDescription(TNORVEXServerSession*) {
  BeginPack(0);
  Reply().PackString(FManager->Description());
  EndPack();
}

void TNORVEXServerThread::DoGetDateTime(TNORVEXServerSession*) {
  BeginPack(0);
  // Taken from the manager's UTC time and then converted, so this answer and that of
  // DoGetUTCDateTime come from one clock and differ by the conversion alone.
  Reply().PackValue<double>(UTCToLocalDateTime(FManager->GetUTCDateTime()));
  EndPack();
}

void TNORVEXServerThread::DoGetUTCDateTime(TNORVEXServerSession*) {
  BeginPack(0);
  Reply().PackValue<double>(FManager->GetUTCDateTime());
  EndPack();
}

}  // namespace norvex
