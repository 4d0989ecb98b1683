#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/type_maps.h"
#include "engine/storage/engine_callbacks.h"
#include "engine/storage/server_admin.h"
#include "platform/base/variant.h"
#include "platform/dataset/dataset_types.h"  // TDataAction

namespace norvex {

class TNORVEXBaseObject;
class TNORVEXDatabase;
class TNORVEXParams;
class TNORVEXSession;
class TNORVEXRecordView;

// The handler types of the engine's events. Each handler's first argument, the sender, is the engine
// instance. Texts are UTF-8; buffers are the engine's own.

// A notification with its sender.
using TNotifyEvent = std::function<void(TNORVEXBaseObject* sender)>;

// OutData: a state made with AllocMem (the engine frees it with DeAllocMem), OutDataBytes its size.
using TCryptoInitEvent = std::function<void(TNORVEXBaseObject* sender, const void* key, int32_t keyLen,
                                            void*& outData, int32_t& outDataBytes)>;
// One 8-byte block in place, with the state of OnCryptoInit.
using TEncryptBlockEvent = std::function<void(TNORVEXBaseObject* sender, void* data, void* blockBuffer)>;
using TDecryptBlockEvent = TEncryptBlockEvent;
using TCryptoResetEvent = std::function<void(TNORVEXBaseObject* sender, void* data)>;
// OutBuffer: a block made with AllocMem (the engine frees it with DeAllocMem), OutBytes its size.
using TCompressEvent = std::function<void(TNORVEXBaseObject* sender, const void* inBuffer, int32_t inBytes,
                                          uint8_t level, void*& outBuffer, int32_t& outBytes)>;
using TDecompressEvent = std::function<void(TNORVEXBaseObject* sender, const void* inBuffer, int32_t inBytes,
                                            void*& outBuffer, int32_t& outBytes)>;
using TTextIndexFilterEvent = std::function<void(TNORVEXBaseObject* sender, const std::string& tableName,
                                                 const std::string& fieldName, std::string& textToIndex)>;
using TTextIndexTokenFilterEvent =
    std::function<void(TNORVEXBaseObject* sender, const std::string& tableName, const std::string& fieldName,
                       const std::string& textIndexToken, bool& include)>;
// Result comes in Null.
using TCustomFunctionEvent = std::function<void(TNORVEXBaseObject* sender, const std::string& functionName,
                                                TNORVEXParams& functionParams, Variant& result)>;

// The record view handed to record trigger and error handlers.
using TTriggerEvent = std::function<void(TNORVEXBaseObject* sender, TNORVEXSession* triggerSession,
                                         TNORVEXDatabase* triggerDatabase, const std::string& tableName,
                                         TNORVEXRecordView* currentRecord)>;
using TErrorEvent = std::function<void(TNORVEXBaseObject* sender, TNORVEXSession* errorSession,
                                       TNORVEXDatabase* errorDatabase, const std::string& tableName,
                                       TNORVEXRecordView* currentRecord, const std::exception& e,
                                       TDataAction& action)>;
// Tables: the tables of a restricted transaction; null for one over the whole database.
using TStartTransactionTriggerEvent =
    std::function<void(TNORVEXBaseObject* sender, TNORVEXSession* triggerSession,
                       TNORVEXDatabase* triggerDatabase, const std::vector<std::string>* tables)>;
using TEndTransactionTriggerEvent = std::function<void(TNORVEXBaseObject* sender, TNORVEXSession* triggerSession,
                                                       TNORVEXDatabase* triggerDatabase)>;
using TSQLTriggerEvent = std::function<void(TNORVEXBaseObject* sender, TNORVEXSession* triggerSession,
                                            TNORVEXDatabase* triggerDatabase, TSQLStatementType statementType,
                                            const std::string& sql, double executionTime, int32_t rowsAffected)>;

// The server's 416-byte log record, carried whole.
using TLogRecord = TNORVEXLogRecord;

using TServerLogEvent = std::function<void(TNORVEXBaseObject* sender, const TLogRecord& logRecord)>;
using TServerLogCountEvent = std::function<void(TNORVEXBaseObject* sender, int32_t& logCount)>;
// Number counts from 1.
using TServerLogRecordEvent =
    std::function<void(TNORVEXBaseObject* sender, int32_t number, TLogRecord& logRecord)>;
// UserData comes in null; the object the handler sets is kept with the connection (the handler's to free,
// for example in OnServerDisconnect).
using TServerConnectEvent = std::function<void(TNORVEXBaseObject* sender, bool isEncrypted,
                                               const std::string& connectAddress, TNORVEXBaseObject*& userData)>;
using TServerReconnectEvent = std::function<void(TNORVEXBaseObject* sender, bool isEncrypted,
                                                 const std::string& connectAddress, TNORVEXBaseObject* userData)>;
using TServerLoginEvent =
    std::function<void(TNORVEXBaseObject* sender, const std::string& userName, TNORVEXBaseObject* userData)>;
using TServerLogoutEvent = std::function<void(TNORVEXBaseObject* sender, TNORVEXBaseObject*& userData)>;
using TServerDisconnectEvent = std::function<void(TNORVEXBaseObject* sender, TNORVEXBaseObject* userData,
                                                  const std::string& lastConnectAddress)>;
// Completed comes in False.
using TServerScheduledEvent =
    std::function<void(TNORVEXBaseObject* sender, const std::string& eventName, bool& completed)>;
// The server session's RemoteParams hold the caller's parameters on entry and the answer on exit.
using TServerProcedureEvent = std::function<void(TNORVEXBaseObject* sender, TNORVEXSession* serverSession,
                                                 const std::string& procedureName)>;

// ---- Server administration types ----

// TEventRunType: engine/storage/server_admin.h.
// md1st .. md31st are 0 .. 30; then the n-th day of the week in the month.
enum TEventDayOfMonth : uint8_t {
  md1st = 0,
  md31st = 30,
  mdFirstDayOfWeek = 31,
  mdSecondDayOfWeek = 32,
  mdThirdDayOfWeek = 33,
  mdFourthDayOfWeek = 34,
  mdLastDayOfWeek = 35,
};
enum TEventDayOfWeek : uint8_t { wdSunday, wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday };
using TEventDays = std::array<bool, 7>;     // Sunday first
using TEventMonths = std::array<bool, 12>;  // January first

}  // namespace norvex
