#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/foundation/base_object.h"
#include "engine/foundation/handle_objects.h"

namespace norvex {

class TNORVEXServerManager;
class TNORVEXBaseServerThread;
class TNORVEXSessionManager;
class TNORVEXDatabaseManager;
class TNORVEXCursor;
struct TNORVEXServerSessionInfo;

// The server side of one client session. Its handle in the server manager's session table is the session ID
// that travels on the wire. A session is created by a handshake, gets a user by a login, outlives its
// connection when the connection breaks (a disconnected session, which the client may take over again by a
// reconnection) and ends with a logout, an administrator's removal, the dead-session sweep or the server's end.
//
// Threads: everything but the connection pointer and the counted flag is touched only by the thread that holds
// the session's lock (taken through the server manager); what the administrator's session list shows changes
// under a small lock of its own besides, so that the list never takes the lock of a session being served. The server manager creates and frees sessions; the
// destructor does not touch the session table.
class TNORVEXBaseSession : public TNORVEXHandleObject {
 public:
  explicit TNORVEXBaseSession(TNORVEXServerManager* serverManager);
  ~TNORVEXBaseSession() override;
  TNORVEXBaseSession(const TNORVEXBaseSession&) = delete;
  TNORVEXBaseSession& operator=(const TNORVEXBaseSession&) = delete;

  // The session's lock in the table: Lock raises 10243 "Cannot lock the session (ID: %u)" after the wait.
  void Lock(uint32_t waitMs);
  bool TryLock(uint32_t waitMs);
  void Unlock();

  bool GetConnected() const { return FThread.load() != nullptr; }
  TNORVEXBaseServerThread* Thread() const { return FThread.load(); }

  // Takes the connection: the thread learns the session's handle, the session the thread's client address,
  // process, thread value and encryption flag.
  virtual void Connect(TNORVEXBaseServerThread* thread);
  // A logged-in session loses its connection (DisplayDisconnect); one without a user is logged out
  // (DisplayLogout) and loses its connection when it has one.
  virtual void Disconnect();
  // Closes the current connection's socket, so that a worker busy with the session fails out and lets go.
  void CancelProgress();
  // Lets go of the connection without closing it: the connection waits without a worker (its peer has not
  // logged in) and takes the session up again with Connect when it has more to say.
  void Park() {
    FParked = true;
    FThread = nullptr;
  }
  // The session's connection waits without a worker: it is not a dead session.
  bool Parked() const { return FParked.load(); }

  virtual void DisplayConnect() {}
  virtual void DisplayReconnect() {}
  virtual void DisplayLogin() {}
  virtual void DisplayLogout() {}
  virtual void DisplayDisconnect() {}
  // Main-port sessions are locked by session loops, counted, listed and swept.
  virtual bool IncludeInScans() const { return false; }

  TNORVEXServerManager* ServerManager() const { return FServerManager; }

  // The user name, set or cleared by the holder of the session's lock.
  void SetUserName(const std::string& userName);
  // What the administrator's session list shows of the session, read beside the holder of its lock.
  void Show(TNORVEXServerSessionInfo& info) const;

  // UTC date-times from the server manager's clock; the session information tells them in local time.
  double FCreated = 0;
  double FLastConnected = 0;
  std::string FUserName;
  std::string FUserAddress;     // empty while disconnected
  std::string FLastAddress;     // kept after a disconnect
  std::string FCreatedAddress;  // the address of the connection that made the session; never changes
  std::string FUserUniqueID;
  std::string FUserProcess;
  uint32_t FUserThread = 0;
  int64_t FClientVersion = 0;
  bool FIsEncrypted = false;
  bool FReleaseLockOnFree = false;
  // The user's connection is counted against its maximum (a login or reconnection succeeded and the
  // connection has not been released since).
  std::atomic<bool> FCounted{false};

 protected:
  // The common steps of a disconnect.
  virtual void DropConnection();

  TNORVEXServerManager* FServerManager;
  // Held while the fields Show reads change, and by Show.
  mutable std::mutex FShownLock;
  std::atomic<TNORVEXBaseServerThread*> FThread{nullptr};
  std::atomic<bool> FParked{false};
};

// A main-port session: owns an engine session started with the configured temporary directory as its private
// directory, and the tables of the cursors and statements the client opened.
class TNORVEXServerSession : public TNORVEXBaseSession {
 public:
  static constexpr int32_t StatementCapacity = 2048;
  static constexpr int32_t CursorCapacity = 4096;

  // Starts the engine session and installs its path and rights callbacks.
  explicit TNORVEXServerSession(TNORVEXServerManager* serverManager);
  // Clears cursors and statements and closes the engine session.
  ~TNORVEXServerSession() override;

  void Connect(TNORVEXBaseServerThread* thread) override;
  void DisplayConnect() override;
  void DisplayReconnect() override;
  void DisplayLogin() override;
  void DisplayLogout() override;
  void DisplayDisconnect() override;
  bool IncludeInScans() const override { return true; }

  TNORVEXSessionManager* SessionManager() const { return FSessionManager; }
  // The client's cursors and statements, owned by their tables; a full table raises its capacity error.
  void AddCursor(TNORVEXCursor* cursor);
  void RemoveCursor(TNORVEXCursor* cursor);
  TNORVEXCursor* FindCursor(int32_t handle);
  void AddStatementManager(TNORVEXHandleObject* statement);
  void RemoveStatementManager(TNORVEXHandleObject* statement);
  TNORVEXHandleObject* FindStatementManager(int32_t handle);
  TNORVEXHandleObjects& Cursors() { return *FCursors; }
  TNORVEXHandleObjects& StatementManagers() { return *FStatementManagers; }
  // An open database of the engine session, or null.
  TNORVEXDatabaseManager* FindDatabase(int32_t handle);
  // Takes the database's cursors and statements out of the tables without freeing them: the database frees
  // them when it closes, and the tables must not name them afterwards.
  void ForgetDatabaseObjects(TNORVEXDatabaseManager* database);
  // The client's own opens of a database, counted by its open and close requests: the engine's use count is
  // higher while statements keep their tables' databases open.
  void CountClientOpen(const TNORVEXDatabaseManager* database);
  // Gives one of the client's opens back: true when none is left, the session's objects in the database are
  // then to be forgotten.
  bool CountClientClose(const TNORVEXDatabaseManager* database);
  // Rolls back the running transaction of every database of the engine session, releasing its locks, for a
  // client whose connection was lost: each one's next commit or write raises 10245 (LoseTransaction). The
  // number of transactions rolled back; the first failure is raised after all were tried.
  int32_t LoseTransactions();
  // Frees every cursor except the result-set cursors, which belong to their statements.
  void ClearCursors();
  void ClearStatementManagers();

  // The folder of the client's in-memory database: the creating connection's address and the process text, so
  // that a client on another computer cannot reach it by naming the same process.
  std::string MemoryPath() const;
  // The database's path for the engine ("Memory" gives MemoryPath); raises 11294 when the user may not read it.
  std::string GetPath(const std::string& databaseName);
  uint32_t GetRights(const std::string& databaseName);
  // Raises 11288 with the user and database names when the database's rights lack the right.
  void CheckRight(TNORVEXDatabaseManager* database, uint8_t right);
  void CheckRead(TNORVEXDatabaseManager* database);
  void CheckInsert(TNORVEXDatabaseManager* database);
  void CheckUpdate(TNORVEXDatabaseManager* database);
  void CheckDelete(TNORVEXDatabaseManager* database);
  void CheckCreate(TNORVEXDatabaseManager* database);
  void CheckAlter(TNORVEXDatabaseManager* database);
  void CheckDrop(TNORVEXDatabaseManager* database);
  void CheckRename(TNORVEXDatabaseManager* database);
  void CheckMaintain(TNORVEXDatabaseManager* database);
  void CheckBackup(TNORVEXDatabaseManager* database);
  void CheckRestore(TNORVEXDatabaseManager* database);

  // The object the host's connect notification returned; handed back with the later notifications.
  TNORVEXBaseObject* FUserData = nullptr;

 protected:
  void DropConnection() override;

 private:
  // Takes the statement's result cursor out of the cursor table, without freeing it.
  void ForgetResultCursor(TNORVEXHandleObject* statement);

  TNORVEXSessionManager* FSessionManager = nullptr;
  std::unique_ptr<TNORVEXHandleObjects> FStatementManagers;
  std::unique_ptr<TNORVEXHandleObjects> FCursors;
  std::unordered_map<const TNORVEXDatabaseManager*, int32_t> FClientOpens;
};

// An administration-port session.
class TNORVEXAdminSession : public TNORVEXBaseSession {
 public:
  using TNORVEXBaseSession::TNORVEXBaseSession;
};

}  // namespace norvex
