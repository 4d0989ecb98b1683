#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/server/base_server_thread.h"

namespace norvex {

class TNORVEXServerManager;
class TNORVEXServerSession;
class TNORVEXDatabaseManager;
class TNORVEXCursor;
class TNORVEXRecord;
class TNORVEXHandleObject;
class TNORVEXStatementManager;
class TNORVEXStringList;

// Client versions (x 10000) from which the handshake reply carries more items.
inline constexpr int64_t NORVEX_BUILD_NUMBER_VERSION = 42300;  // the server's build number
inline constexpr int64_t NORVEX_UNIQUE_ID_VERSION = 43800;  // the session's unique ID (also sent back by 10)
inline constexpr int32_t NORVEX_SERVER_BUILD = 5;
// Bounds of the items of the handshake, the reconnection and the login.
inline constexpr int32_t NORVEX_MAX_PROCESS_TEXT = 255;
inline constexpr int32_t NORVEX_MAX_UNIQUE_ID = 38;

// Client versions (x 10000) that decide which items the main-port requests and replies carry. "Up to" gates
// hold for that version and older ones, "above" gates for later ones only, the others from that version on.
// Expression trees in the old token numbering (720; the result-set fields of 800).
inline constexpr int64_t NORVEX_OLD_TOKENS_UP_TO_VERSION = 40500;
// 800's reply: the parameter count.
inline constexpr int64_t NORVEX_PARAM_COUNT_ABOVE_VERSION = 40300;
// 110's table list; 750's reply: the filter's time; 810's reply to START TRANSACTION: its tables.
inline constexpr int64_t NORVEX_TABLE_LIST_VERSION = 40600;
// 800: the SQL text's line and column offsets.
inline constexpr int64_t NORVEX_SQL_OFFSETS_VERSION = 40900;
// 720 and 730: one more byte item from clients before this version.
inline constexpr int64_t NORVEX_FILTER_BYTE_BEFORE_VERSION = 41100;
// 810: the generate-plan flag; its reply: the plan.
inline constexpr int64_t NORVEX_PLAN_VERSION = 41100;
// The table information block: the table's password.
inline constexpr int64_t NORVEX_TABLE_PASSWORD_VERSION = 41600;
// 60: keep shared tables open; 580: mode and send errors; 590: mode.
inline constexpr int64_t NORVEX_KEEP_OPEN_VERSION = 41700;
// 800's reply for a live result: the result database's handle.
inline constexpr int64_t NORVEX_RESULT_DATABASE_VERSION = 42400;
// 600 and 610: send data lost.
inline constexpr int64_t NORVEX_SEND_DATA_LOST_VERSION = 42500;
// 550: copy data.
inline constexpr int64_t NORVEX_COPY_DATA_VERSION = 43500;

// A main-port connection. The session requests (handshake 0, ping 1, reconnection 10, login 20, logout 30)
// come first; every other request needs a logged-in session, runs with the connection's session locked and is
// served by the handler its code has in the request table (a code without one is answered as invalid).
//
// While a handler waits for the client's answer to a callback the client may send further requests; they are
// served on the session the waiting request holds. Requests that would replace, log in again or free that
// session (0, 10, 20, 30) are refused, 0 and 10 also closing the connection; so are requests that would
// close, free, reopen or end the transaction of the database, cursor or statement a waiting request works on.
class TNORVEXServerThread : public TNORVEXBaseServerThread {
 public:
  TNORVEXServerThread(TNORVEXServerManager* serverManager, TNORVEXServerSocketWrapper* serverSocketWrapper);
  ~TNORVEXServerThread() override;

  // The session's object with that handle; a handle the session does not hold raises 11308 with the session's
  // user name, and so does one a waiting request works on when the request being served would close, free,
  // reopen or end it. The object becomes one the request works on.
  TNORVEXDatabaseManager* FindDatabase(TNORVEXServerSession* session, int32_t handle);
  TNORVEXHandleObject* FindStatementManager(TNORVEXServerSession* session, int32_t handle);
  TNORVEXCursor* FindCursor(TNORVEXServerSession* session, int32_t handle);

  // The senders that report a database's backup or restore progress and log lines to this connection; the
  // abort-progress sender answers a statement's question whether to go on. Client data: the thread.
  static bool SteppedProgressSender(void* clientData, const std::string& step, uint16_t percentDone);
  static bool LogSender(void* clientData, const std::string& text);
  static bool AbortProgressSender(void* clientData, uint16_t percentDone, bool& abort);

 protected:
  void HandleReceive(uint16_t requestCode, bool callback) override;
  // The base reset, then the session loses this connection (and is freed when nobody logged in).
  void Reset() override;
  // The connection waits without this worker: the session lets go of it, takes the next worker up, or is freed.
  bool DetachSession() override;
  bool AttachSession(int32_t sessionID, const std::string& uniqueID) override;
  std::function<void(int32_t, const std::string&)> SessionAbandoner() override;
  // Serves a request of a logged-in session, locked: false for a code this server does not serve.
  virtual bool DispatchRequest(uint16_t requestCode, TNORVEXServerSession* session);

  TNORVEXServerManager* Manager() const { return FManager; }

 private:
  using THandler = void (TNORVEXServerThread::*)(TNORVEXServerSession*);
  struct THandlerEntry {
    uint16_t Code;
    THandler Handler;  // null: a main-port code not served yet
  };
  static const THandlerEntry kHandlers[];

  // What one request being served works on; the requests of callback waits stack up.
  struct TRequestFrame {
    uint16_t Code = 0;
    TNORVEXDatabaseManager* Database = nullptr;
    TNORVEXCursor* Cursor = nullptr;
    TNORVEXHandleObject* Statement = nullptr;
  };
  // 11308 with the user name.
  [[noreturn]] void RaiseInvalidRequest(TNORVEXServerSession* session);
  // Whether a waiting request (any frame but the innermost) works on the object.
  bool WaitedOn(TNORVEXDatabaseManager* database, TNORVEXCursor* cursor,
                TNORVEXHandleObject* statement) const;

  // ---- Database, transaction and backup requests ----
  void DoGetTableNames(TNORVEXServerSession* session);
  void DoOpenDatabase(TNORVEXServerSession* session);
  void DoCloseDatabase(TNORVEXServerSession* session);
  void DoAddPassword(TNORVEXServerSession* session);
  void DoDeletePassword(TNORVEXServerSession* session);
  void DoDeleteAllPasswords(TNORVEXServerSession* session);
  void DoStartTransaction(TNORVEXServerSession* session);
  void DoCommitTransaction(TNORVEXServerSession* session);
  void DoRollbackTransaction(TNORVEXServerSession* session);
  void DoBackup(TNORVEXServerSession* session);
  void DoBackupInfo(TNORVEXServerSession* session);
  void DoRestore(TNORVEXServerSession* session);
  void DoTableExists(TNORVEXServerSession* session);
  void DoGetDatabaseNames(TNORVEXServerSession* session);
  void DoGetProcedureNames(TNORVEXServerSession* session);
  void DoGetDatabaseUser(TNORVEXServerSession* session);
  void DoGetServerName(TNORVEXServerSession* session);
  void DoGetServerDescription(TNORVEXServerSession* session);
  void DoGetDateTime(TNORVEXServerSession* session);
  void DoGetUTCDateTime(TNORVEXServerSession* session);
  // A list of table names as a peer sends it: the count checked before anything is allocated.
  void UnpackTableList(TNORVEXServerSession* session, TNORVEXStringList& list);
  void PackList(const TNORVEXStringList& list);
  // The full name of a file a backup, restore, import or export names; 11311 when it lies outside the
  // database's folder, is one of its table files, or the database is the in-memory one.
  std::string BackupFileName(TNORVEXServerSession* session, TNORVEXDatabaseManager* database,
                             const std::string& fileName);

  // ---- Cursor, navigation and seek requests ----
  void DoCreateCursor(TNORVEXServerSession* session);
  void DoOpenCursor(TNORVEXServerSession* session);
  void DoCloseCursor(TNORVEXServerSession* session);
  void DoFreeCursor(TNORVEXServerSession* session);
  void DoSetIndexName(TNORVEXServerSession* session);
  void DoSetToBegin(TNORVEXServerSession* session);
  void DoSetToEnd(TNORVEXServerSession* session);
  void DoSetToRecordNumber(TNORVEXServerSession* session);
  void DoSetToCursor(TNORVEXServerSession* session);
  void DoGetNextRecord(TNORVEXServerSession* session);
  void DoGetPriorRecord(TNORVEXServerSession* session);
  void DoRefresh(TNORVEXServerSession* session);
  void DoSetToBookmark(TNORVEXServerSession* session);
  void DoFind(TNORVEXServerSession* session);
  void DoLocate(TNORVEXServerSession* session);
  void DoSetRange(TNORVEXServerSession* session);
  void DoResetRange(TNORVEXServerSession* session);
  void DoGetDataHeader(TNORVEXServerSession* session);
  void DoTableSize(TNORVEXServerSession* session);

  // ---- Record, lock and flush requests ----
  void DoGetCurrentRecord(TNORVEXServerSession* session);
  void DoCloneCurrentRecord(TNORVEXServerSession* session);
  void DoAppendRecord(TNORVEXServerSession* session);
  void DoModifyRecord(TNORVEXServerSession* session);
  void DoDeleteRecord(TNORVEXServerSession* session);
  void DoCancelRecord(TNORVEXServerSession* session);
  void DoFlushBuffers(TNORVEXServerSession* session);
  void DoFlushOSBuffers(TNORVEXServerSession* session);
  void DoLockTable(TNORVEXServerSession* session);
  void DoUnlockTable(TNORVEXServerSession* session);
  void DoUnlockRecord(TNORVEXServerSession* session);
  void DoLockSemaphore(TNORVEXServerSession* session);
  void DoUnlockSemaphore(TNORVEXServerSession* session);
  void DoTextIndexParams(TNORVEXServerSession* session);
  // A record image of exactly the cursor's record size; any other length raises 15002.
  std::vector<uint8_t> UnpackRecord(TNORVEXCursor* cursor);
  // The client's BLOB buffer block, applied to the cursor's buffers and written into the record. ownSlot above
  // 0: every buffer the record names must have been opened from that slot (10030 otherwise).
  void UnpackBlobBuffers(TNORVEXServerSession* session, TNORVEXCursor* cursor, uint8_t* record, int32_t ownSlot);
  // Per non-blank BLOB field of the record, in field order: its size and, above 0, its bytes.
  void PackBlobBuffers(TNORVEXCursor* cursor, const uint8_t* record);
  // ModifyRecord of a client's record whose BLOB fields without an open buffer take the stored record's
  // chains (read when keepsStoredChains; the caller holds the table's write lock then).
  void ModifyWithStoredChains(TNORVEXCursor* cursor, uint8_t* record, const TNORVEXRecord* edited,
                              int32_t slot, bool keepsStoredChains, bool unlockIt, bool refreshFilter);

  // ---- BLOB requests ----
  void DoOpenBlob(TNORVEXServerSession* session);
  void DoFreeBlob(TNORVEXServerSession* session);
  void DoFreeAllBlobs(TNORVEXServerSession* session);
  void DoGetBlob(TNORVEXServerSession* session);
  void DoPutBlob(TNORVEXServerSession* session);
  void DoTruncateBlob(TNORVEXServerSession* session);
  void DoGetBlobSize(TNORVEXServerSession* session);

  // ---- Filter requests ----
  void DoAddExprFilter(TNORVEXServerSession* session);
  void DoAddCallbackFilter(TNORVEXServerSession* session);
  void DoDropFilter(TNORVEXServerSession* session);
  void DoActivateFilter(TNORVEXServerSession* session);
  void DoDeactivateFilter(TNORVEXServerSession* session);
  // The callback of a client's callback filter (client data: the thread serving the cursor's session).
  static bool CursorFilterSender(void* clientData, TNORVEXCursor* cursor, int32_t recordSize,
                                 uint8_t* recordBuffer, int32_t recordNumber);
  // Reads the client's position and the filter handle of 740 to 760, then runs the position check.
  int32_t UnpackFilterPosition(TNORVEXCursor* cursor);
  // 11308 when the cursor is evaluating a callback filter and the request could move, change or free it.
  void CheckNotEvaluating(TNORVEXServerSession* session, TNORVEXCursor* cursor, uint16_t code);
  // ---- Table and index maintenance requests ----
  void DoCreateTable(TNORVEXServerSession* session);
  void DoAlterTable(TNORVEXServerSession* session);
  void DoRepairTable(TNORVEXServerSession* session);
  void DoUpgradeTable(TNORVEXServerSession* session);
  void DoEmptyTable(TNORVEXServerSession* session);
  void DoDeleteTable(TNORVEXServerSession* session);
  void DoRenameTable(TNORVEXServerSession* session);
  void DoOptimizeTable(TNORVEXServerSession* session);
  void DoCopyTable(TNORVEXServerSession* session);
  void DoImportTable(TNORVEXServerSession* session);
  void DoExportTable(TNORVEXServerSession* session);
  void DoLoadFromStream(TNORVEXServerSession* session);
  void DoSaveToStream(TNORVEXServerSession* session);
  void DoAddPrimaryIndex(TNORVEXServerSession* session);
  void DoAddSecondaryIndex(TNORVEXServerSession* session);
  void DoDeleteIndex(TNORVEXServerSession* session);
  void DoDeleteAllIndexes(TNORVEXServerSession* session);
  // 470 and 480 after the handle and the right: both read a whole table structure with its definitions.
  void CreateOrAlterTable(TNORVEXServerSession* session, TNORVEXCursor* cursor, bool create);
  // 490, 500, 520, 530 and 540: the cursor takes the request's table name, exclusive and writable; 10031 for a
  // cursor that is open itself.
  void NameClosedTable(TNORVEXCursor* cursor, const std::string& tableName);
  // 560 and 570 after the handle and the right.
  void TransferTable(TNORVEXServerSession* session, TNORVEXCursor* cursor, bool import);
  // 600 and 610 after the handle and the right.
  void AddIndex(TNORVEXServerSession* session, TNORVEXCursor* cursor, bool primary);

  // ---- Statement and server procedure requests ----
  void DoCreateStatement(TNORVEXServerSession* session);
  void DoPrepareStatement(TNORVEXServerSession* session);
  void DoExecuteStatement(TNORVEXServerSession* session);
  void DoFreeStatement(TNORVEXServerSession* session);
  void DoSaveResultToTable(TNORVEXServerSession* session);
  void DoServerProcedure(TNORVEXServerSession* session);
  // The statement of the handle (11308 for anything else).
  TNORVEXStatementManager* FindStatement(TNORVEXServerSession* session, int32_t handle);
  // The rights a statement's result cursor gets on its database.
  uint32_t ResultRights(TNORVEXServerSession* session, TNORVEXDatabaseManager& database);
  // Gives the result cursor's database its rights and enters the cursor in the session's cursor table.
  void EnterResultCursor(TNORVEXServerSession* session, TNORVEXCursor* result);
  // 11288 when saving a result would replace an existing table of a database where the user may not drop.
  void CheckSaveTarget(TNORVEXServerSession* session, TNORVEXDatabaseManager& own, const std::string& databaseName,
                       const std::string& tableName);

  // The cursor of the handle, which must be open: a closed cursor has no position, record or key to work on
  // (11308 with the user name).
  TNORVEXCursor* FindOpenCursor(TNORVEXServerSession* session, int32_t handle);
  // Reads an item of exactly the width into a buffer of that size; any other length raises 15002.
  std::vector<uint8_t> UnpackExact(int32_t width);
  // Reads the client's position (bookmark, BOF, EOF) and runs the cursor's position check with it.
  void VerifyPosition(TNORVEXCursor* cursor);
  // 250 and 260: the read-ahead reply.
  void ReadRecords(TNORVEXServerSession* session, bool forward);
  // The entries of a read-ahead reply: up to count moves of the cursor, each its result, the cursor
  // information block and the record; the entries stop after the first failed move and at about 1 MiB.
  void PackReadAheadEntries(TNORVEXCursor* cursor, bool forward, int32_t count);
  // The reply blocks that describe a cursor to its client.
  void PackCursorInfo(TNORVEXCursor* cursor);
  void PackTableInfo(TNORVEXServerSession* session, TNORVEXCursor* cursor);

  // ---- Record block requests ----
  void DoReadNextRecordBlock(TNORVEXServerSession* session);
  void DoReadPriorRecordBlock(TNORVEXServerSession* session);
  void DoReadFirstRecordBlock(TNORVEXServerSession* session);
  void DoReadLastRecordBlock(TNORVEXServerSession* session);
  void DoReadAbsoluteRecordBlock(TNORVEXServerSession* session);
  void DoReadBookmarkRecordBlock(TNORVEXServerSession* session);
  void DoRefreshRecordBlock(TNORVEXServerSession* session);
  void DoAddRecordBlock(TNORVEXServerSession* session);
  void DoUpdateRecordBlock(TNORVEXServerSession* session);
  void DoDeleteRecordBlock(TNORVEXServerSession* session);
  // The number of records a block request names: 11308 when negative or when its areas could not travel in
  // one message.
  int32_t UnpackBlockCount(TNORVEXServerSession* session, TNORVEXCursor* cursor);
  // 1270 to 1320, by the request's code.
  void ReadRecordBlock(TNORVEXServerSession* session, uint16_t code);
  // 1340 and 1350.
  void WriteRecordBlock(TNORVEXServerSession* session, bool update);

  // ---- Session requests ----
  // Each answers the reply; false when the connection must close after it.
  bool DoConnectionParams();
  bool DoReconnect();
  void DoLogin(TNORVEXServerSession* session);
  void DoLogout();
  void DoSessionParams(TNORVEXServerSession* session);
  void DoRemoveAllMemoryTables(TNORVEXServerSession* session);
  void DoModifyUserPassword(TNORVEXServerSession* session);
  // A reply without items.
  void Answer(uint16_t code);
  // A refusal: the code without items and a warning record.
  void Refuse(uint16_t code, TLogEventType type, const std::string& text, uint32_t sessionID = 0,
              const std::string& userName = {});

  TNORVEXServerManager* FManager;
  std::vector<TRequestFrame> FFrames;
  // The cursors whose callback filters wait for the client's answer, innermost last.
  std::vector<TNORVEXCursor*> FEvaluatingCursors;
};

}  // namespace norvex
