/*
 * Gives a form or program a component through which to configure, start and observe the process's
 * single engine instance. Properties, server administration calls and event slots pass through
 * Instance(), so components in one process show the same settings and the same activation state.
 * Two macros generate the bulk of the wrappers: one forwards operations with their arguments, the
 * other pairs an event's getter with its setter. The SQL literal helpers are static and need
 * neither a component nor an engine. The component itself holds just two flags, both concerned
 * with the Active property.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "engine/components/engine_instance.h"
#include "engine/components/sql_literals.h"
#include "platform/base/component.h"

namespace norvex {

// The published face of the engine instance. The first engine component of a process makes the instance,
// the last one frees it; every property reads and writes the instance.
class TNORVEXEngine : public TComponent {
 public:
  explicit TNORVEXEngine(TComponent* owner);
  ~TNORVEXEngine() override;

  // Returns a non-const reference from a const method, so the const wrappers below can still
  // change the shared instance. A const component therefore does not mean an unchanged engine.
  TNORVEXEngineInstance& Instance() const;

  // While the component is read from a form the value is kept and applied by Loaded; the engine stays
  // inactive meanwhile.
  bool Active() const;
  void SetActive(bool value);
  // Goes straight to the instance and does not keep the request for Loaded as SetActive does, so a
  // call made while a form is being read would activate the engine at that moment.
  void ActivateServer(const std::function<void()>& beforeListening) { Instance().ActivateServer(beforeListening); }
  // A flag of this component alone; neither accessor touches the instance or its activation state.
  bool StoreActive() const { return FStoreActive; }
  void SetStoreActive(bool value) { FStoreActive = value; }

  static std::string EngineVersion() { return NORVEX_ENGINE_VERSION; }
  TEngineType EngineType() const { return Instance().EngineType(); }
  // The instance raises EDatabaseError when the type would change while the engine is active;
  // setting the type it already has is accepted at any time.
  void SetEngineType(TEngineType value) { Instance().SetEngineType(value); }
  int64_t GetServerUpTime() const { return Instance().GetServerUpTime(); }

  // Text indexes, locales and server administration: the instance's operations of the same names.
#define NORVEX_FORWARD(Name)                                 \
  template <typename... TArgs>                               \
  decltype(auto) Name(TArgs&&... args) const {               \
    return Instance().Name(std::forward<TArgs>(args)...);    \
  }
  // Each wrapper deduces its argument types, so output parameters work: a std::string variable
  // passed to GetServerUser binds as std::string& and the instance writes into the caller's own
  // variable. decltype(auto) hands back exactly what the instance returns, references included. A
  // bare braced list cannot be deduced, so callers must name its type, for example
  // std::vector<std::string>{...}.
  NORVEX_FORWARD(AddSession)
  NORVEX_FORWARD(RemoveSession)
  NORVEX_FORWARD(GetSessionCount)
  NORVEX_FORWARD(GetSessionNumber)
  NORVEX_FORWARD(PutSessionNumber)
  NORVEX_FORWARD(FindSession)
  NORVEX_FORWARD(GetSessionNames)
  NORVEX_FORWARD(OpenSession)
  NORVEX_FORWARD(BuildWordList)
  NORVEX_FORWARD(GetDefaultTextIndexParams)
  NORVEX_FORWARD(IsValidLocale)
  NORVEX_FORWARD(IsValidLocaleConstant)
  NORVEX_FORWARD(ConvertLocaleConstantToID)
  NORVEX_FORWARD(ConvertIDToLocaleConstant)
  NORVEX_FORWARD(GetLocaleNames)
  NORVEX_FORWARD(GetServerUserNames)
  NORVEX_FORWARD(GetServerUser)
  NORVEX_FORWARD(AddServerUser)
  NORVEX_FORWARD(ModifyServerUser)
  NORVEX_FORWARD(ModifyServerUserPassword)
  NORVEX_FORWARD(DeleteServerUser)
  NORVEX_FORWARD(CheckForAdministrator)
  NORVEX_FORWARD(GetServerDatabaseNames)
  NORVEX_FORWARD(GetServerDatabase)
  NORVEX_FORWARD(AddServerDatabase)
  NORVEX_FORWARD(ModifyServerDatabase)
  NORVEX_FORWARD(DeleteServerDatabase)
  NORVEX_FORWARD(GetServerDatabaseUserNames)
  NORVEX_FORWARD(GetServerDatabaseUser)
  NORVEX_FORWARD(AddServerDatabaseUser)
  NORVEX_FORWARD(ModifyServerDatabaseUser)
  NORVEX_FORWARD(DeleteServerDatabaseUser)
  NORVEX_FORWARD(GetServerProcedureNames)
  NORVEX_FORWARD(GetServerProcedure)
  NORVEX_FORWARD(AddServerProcedure)
  NORVEX_FORWARD(ModifyServerProcedure)
  NORVEX_FORWARD(DeleteServerProcedure)
  NORVEX_FORWARD(GetServerProcedureUserNames)
  NORVEX_FORWARD(GetServerProcedureUser)
  NORVEX_FORWARD(AddServerProcedureUser)
  NORVEX_FORWARD(ModifyServerProcedureUser)
  NORVEX_FORWARD(DeleteServerProcedureUser)
  NORVEX_FORWARD(GetServerEventNames)
  NORVEX_FORWARD(GetServerEvent)
  NORVEX_FORWARD(AddServerEvent)
  NORVEX_FORWARD(ModifyServerEvent)
  NORVEX_FORWARD(DeleteServerEvent)
  NORVEX_FORWARD(GetServerConfig)
  NORVEX_FORWARD(ModifyServerConfig)
  NORVEX_FORWARD(GetServerLogCount)
  NORVEX_FORWARD(GetServerLogRecord)
  NORVEX_FORWARD(StartAdminServer)
  NORVEX_FORWARD(StopAdminServer)
  NORVEX_FORWARD(StartMainServer)
  NORVEX_FORWARD(StopMainServer)
  NORVEX_FORWARD(GetServerUTCDateTime)
  NORVEX_FORWARD(GetServerMemoryUsage)
  NORVEX_FORWARD(GetServerSessionCount)
  NORVEX_FORWARD(GetServerConnectedSessionCount)
  NORVEX_FORWARD(GetServerSessionInfo)
  NORVEX_FORWARD(DisconnectServerSession)
  NORVEX_FORWARD(RemoveServerSession)
#undef NORVEX_FORWARD

  int32_t SessionCount() const { return Instance().GetSessionCount(); }
  // Valid indexes run from 0 to SessionCount() - 1; others raise std::out_of_range. An index is
  // good only while the registry stays unchanged, since removing a session moves the later ones
  // down by one.
  TNORVEXSession* Sessions(int32_t index) const { return Instance().GetSession(index); }
  // An empty name gives the default session, and an unknown one raises EDatabaseError instead of
  // returning null. FindSession is the variant that answers null.
  TNORVEXSession* SessionList(const std::string& sessionName) const {
    return Instance().GetSessionByName(sessionName);
  }

  // The text of the engine's SQL literals.
  static std::string QuotedSQLStr(const std::string& text) { return norvex::QuotedSQLStr(text); }
  // The norvex:: qualifier is needed here and in the other literal helpers: without it the name
  // would find this static member first, and the function would call itself without end.
  static std::string DateToAnsiStr(double dateTime) { return norvex::DateToAnsiStr(dateTime); }
  static std::string TimeToAnsiStr(double dateTime, bool militaryTime) {
    return norvex::TimeToAnsiStr(dateTime, militaryTime);
  }
  static std::string DateTimeToAnsiStr(double dateTime, bool militaryTime) {
    return norvex::DateTimeToAnsiStr(dateTime, militaryTime);
  }
  static double AnsiStrToDate(const std::string& text) { return norvex::AnsiStrToDate(text); }
  static double AnsiStrToTime(const std::string& text) { return norvex::AnsiStrToTime(text); }
  static double AnsiStrToDateTime(const std::string& text) { return norvex::AnsiStrToDateTime(text); }
  static std::string BooleanToAnsiStr(bool value) { return norvex::BooleanToAnsiStr(value); }
  static bool AnsiStrToBoolean(const std::string& text) { return norvex::AnsiStrToBoolean(text); }
  static std::string FloatToAnsiStr(double value) { return norvex::FloatToAnsiStr(value); }
  static double AnsiStrToFloat(const std::string& text) { return norvex::AnsiStrToFloat(text); }
  static std::string CurrToAnsiStr(Currency value) { return norvex::CurrToAnsiStr(value); }
  static Currency AnsiStrToCurr(const std::string& text) { return norvex::AnsiStrToCurr(text); }

  // Events: each reads and writes the instance's slot of the same name.
#define NORVEX_EVENT(Name)                                                        \
  auto Name() const { return Instance().Name(); }                                  \
  template <typename THandler>                                                     \
  void Set##Name(THandler handler) {                                               \
    Instance().Set##Name(std::move(handler));                                      \
  }
  // The getter returns a shared pointer to the current handler, null when none is assigned;
  // holding it keeps that handler alive even if another replaces it meanwhile. The setter takes
  // whatever converts to the event's std::function, so a lambda assigns a handler and nullptr
  // clears the slot.
  NORVEX_EVENT(OnCryptoInit)
  NORVEX_EVENT(OnEncryptBlock)
  NORVEX_EVENT(OnDecryptBlock)
  NORVEX_EVENT(OnCryptoReset)
  NORVEX_EVENT(OnCompress)
  NORVEX_EVENT(OnDecompress)
  NORVEX_EVENT(OnTextIndexFilter)
  NORVEX_EVENT(OnTextIndexTokenFilter)
  NORVEX_EVENT(OnCustomFunction)
  NORVEX_EVENT(BeforeInsertTrigger)
  NORVEX_EVENT(AfterInsertTrigger)
  NORVEX_EVENT(OnInsertError)
  NORVEX_EVENT(BeforeUpdateTrigger)
  NORVEX_EVENT(AfterUpdateTrigger)
  NORVEX_EVENT(OnUpdateError)
  NORVEX_EVENT(BeforeDeleteTrigger)
  NORVEX_EVENT(AfterDeleteTrigger)
  NORVEX_EVENT(OnDeleteError)
  NORVEX_EVENT(StartTransactionTrigger)
  NORVEX_EVENT(CommitTrigger)
  NORVEX_EVENT(RollbackTrigger)
  NORVEX_EVENT(SQLTrigger)
  NORVEX_EVENT(OnServerStart)
  NORVEX_EVENT(OnServerStop)
  NORVEX_EVENT(OnServerLogEvent)
  NORVEX_EVENT(OnServerLogCount)
  NORVEX_EVENT(OnServerLogRecord)
  NORVEX_EVENT(OnServerConnect)
  NORVEX_EVENT(OnServerReconnect)
  NORVEX_EVENT(OnServerLogin)
  NORVEX_EVENT(OnServerLogout)
  NORVEX_EVENT(OnServerDisconnect)
  NORVEX_EVENT(OnServerScheduledEvent)
  NORVEX_EVENT(OnServerProcedure)
  NORVEX_EVENT(OnStartup)
  NORVEX_EVENT(OnShutdown)
#undef NORVEX_EVENT

 protected:
  void Loaded() override;

 private:
  // Held per component and separate from the engine's real state, which belongs to the shared
  // instance.
  bool FStreamedActive = false;
  bool FStoreActive = false;
};

}  // namespace norvex
