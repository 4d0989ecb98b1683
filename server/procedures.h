#pragma once

#include <functional>
#include <string>

namespace norvex {

class TNORVEXEngine;
class TNORVEXSession;
class TSkelderLog;
struct TSkelderSettings;

// One server procedure as it is registered: its name, description and the user (or "*" for every user) that
// may execute it.
struct TSkelderProcedure {
  const char* Name;
  const char* Description;
  const char* ExecuteUser;
};
inline constexpr int kSkelderProcedureCount = 13;
extern const TSkelderProcedure kSkelderProcedures[kSkelderProcedureCount];

// What the procedure handlers work on. Handlers run on the calling session's worker thread and touch nothing
// of the main loop.
struct TProcedureHost {
  TNORVEXEngine& Engine;
  TSkelderLog& Log;
  // The program's settings (read before the engine starts, not changed afterwards); null: the defaults.
  const TSkelderSettings* Settings = nullptr;
  // The local date-time that names archives (days since 1899-12-30); empty: the computer's clock.
  std::function<double()> Clock;
};

// The host's settings, or the defaults without any.
const TSkelderSettings& SettingsOf(const TProcedureHost& host);

// Adds the fixed users "Admino" and "SUser" when missing (their passwords from the settings), deletes the
// default administrator "Admin", and adds each missing procedure with the execute right of its user. Names
// compare ignoring case; what exists already is kept as it is.
// Then prepares the Install database.
void RegisterDefaultServerObjects(TNORVEXEngine& engine, const TSkelderSettings& settings);

// The engine's server-procedure event: calls the handler of the procedure named (letter case ignored). A name
// without a handler leaves the caller's parameters as they came.
void ServerEngineServerProcedure(TProcedureHost& host, TNORVEXSession* serverSession,
                                 const std::string& procedureName);

// "Result" (date-time): the server computer's local date and time.
void DoGetDateTime(TProcedureHost& host, TNORVEXSession* serverSession);
// Clears the log file; "Result" (boolean) true.
void DoClearLog(TProcedureHost& host, TNORVEXSession* serverSession);
// Removes the database named by "DataName" from the server configuration (its folder and files stay), for a
// server administrator only, checked at each call: "Result" true; other callers get "Result" false and nothing
// changes. An empty "DataName" leaves the caller's parameters as they came.
void DoDeleteDB(TProcedureHost& host, TNORVEXSession* serverSession);

}  // namespace norvex
