#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/field_definition.h"
#include "engine/foundation/function_definition.h"

namespace norvex {

// The callbacks through which the engine manager notifies and asks the component layer. Each is installed
// with a client data object that it gets back first; a null callback switches the notification off. Callbacks
// may raise: the engine manager lets their exceptions pass on to the operation that fired them.

class TNORVEXBaseObject;
class TNORVEXCursor;
class TNORVEXDatabaseManager;
class TNORVEXSessionManager;
class TNORVEXStringList;

// The server's 416-byte log record. The engine manager passes it whole between the server and the log
// handlers and never reads a field of it.
struct TNORVEXLogRecord {
  std::array<uint8_t, 416> Bytes{};
};
static_assert(sizeof(TNORVEXLogRecord) == 416);

// Record trigger types.
constexpr uint8_t NORVEX_TRIGGER_BEFOREINSERT = 0;
constexpr uint8_t NORVEX_TRIGGER_AFTERINSERT = 1;
constexpr uint8_t NORVEX_TRIGGER_BEFOREUPDATE = 2;
constexpr uint8_t NORVEX_TRIGGER_AFTERUPDATE = 3;
constexpr uint8_t NORVEX_TRIGGER_BEFOREDELETE = 4;
constexpr uint8_t NORVEX_TRIGGER_AFTERDELETE = 5;

// Record error types (2 is not used).
constexpr uint8_t NORVEX_ERROR_INSERT = 0;
constexpr uint8_t NORVEX_ERROR_UPDATE = 1;
constexpr uint8_t NORVEX_ERROR_DELETE = 3;

// The answers of a record error callback.
constexpr uint8_t NORVEX_ERRORRESPONSE_FAIL = 0;
constexpr uint8_t NORVEX_ERRORRESPONSE_ABORT = 1;
constexpr uint8_t NORVEX_ERRORRESPONSE_RETRY = 2;

// Transaction trigger types.
constexpr uint8_t NORVEX_TRANSACTION_START = 0;
constexpr uint8_t NORVEX_TRANSACTION_COMMIT = 1;
constexpr uint8_t NORVEX_TRANSACTION_ROLLBACK = 2;

// The 1,024 custom function slots handed to the get-functions callback: slot 0 is position 1.
using TNORVEXFunctionDefinitions =
    std::array<std::unique_ptr<TNORVEXFunctionDefinition>, NORVEX_MAX_FUNCTIONS>;

// Fills the slots with new definitions and sets count to the number filled.
using TNORVEXGetCustomFunctionsCallback = void (*)(void* clientData, uint16_t& count,
                                                   TNORVEXFunctionDefinitions& definitions);
// Computes a custom function: resultBuffer comes in null; the callback sets it to a new engine block (freed
// by the caller with DeAllocMem) and resultSize to its length, or leaves it null for a NULL result. The
// parameter definitions describe the parameters' places in the parameter buffer.
using TNORVEXCustomFunctionCallback = void (*)(void* clientData, const std::string& name, uint16_t paramCount,
                                               const TNORVEXFieldDefinition* paramDefinitions,
                                               const uint8_t* paramBuffer, uint8_t resultType,
                                               uint8_t resultSubType, int32_t& resultSize,
                                               void*& resultBuffer);

// recordNumber is -1 before an insert.
using TNORVEXTriggerCallback = void (*)(void* clientData, uint8_t triggerType, TNORVEXSessionManager* session,
                                        TNORVEXDatabaseManager* database, TNORVEXCursor* cursor,
                                        int32_t recordNumber, uint8_t* recordBuffer,
                                        uint8_t* oldRecordBuffer);
// Sets response to one of the NORVEX_ERRORRESPONSE_* answers.
using TNORVEXErrorCallback = void (*)(void* clientData, uint8_t errorType, TNORVEXSessionManager* session,
                                      TNORVEXDatabaseManager* database, TNORVEXCursor* cursor,
                                      int32_t recordNumber, uint8_t* recordBuffer,
                                      const std::exception& error, uint8_t& response);
// tables names the tables of a restricted transaction; null when it covers the whole database.
using TNORVEXTransactionTriggerCallback = void (*)(void* clientData, uint8_t triggerType,
                                                   TNORVEXSessionManager* session,
                                                   TNORVEXDatabaseManager* database,
                                                   const TNORVEXStringList* tables);
using TNORVEXSQLTriggerCallback = void (*)(void* clientData, TNORVEXSessionManager* session,
                                           TNORVEXDatabaseManager* database, uint8_t statementType,
                                           const std::string& statementText, double executionTime,
                                           int32_t rowsAffected);

using TNORVEXServerNotifyCallback = void (*)(void* clientData);
using TNORVEXServerLogEventCallback = void (*)(void* clientData, const TNORVEXLogRecord& record);
using TNORVEXServerLogCountCallback = void (*)(void* clientData, int32_t& count);
using TNORVEXServerLogRecordCallback = void (*)(void* clientData, int32_t number, TNORVEXLogRecord& record);
// userData comes in null; the callback may supply an object that the server keeps with the connection.
using TNORVEXServerConnectCallback = void (*)(void* clientData, bool encrypted,
                                              const std::string& clientAddress, TNORVEXBaseObject*& userData);
using TNORVEXServerReconnectCallback = void (*)(void* clientData, bool encrypted,
                                                const std::string& clientAddress,
                                                TNORVEXBaseObject* userData);
using TNORVEXServerLoginCallback = void (*)(void* clientData, const std::string& userName,
                                            TNORVEXBaseObject* userData);
using TNORVEXServerLogoutCallback = void (*)(void* clientData, TNORVEXBaseObject*& userData);
using TNORVEXServerDisconnectCallback = void (*)(void* clientData, TNORVEXBaseObject* userData,
                                                 const std::string& lastClientAddress);
using TNORVEXServerScheduledEventCallback = void (*)(void* clientData, const std::string& eventName,
                                                     bool& completed);
// Runs a server procedure for a client's session. The results come in empty: the callback fills the result
// parameters' count, definitions and native parameter buffer (its size is the buffer's), and the BLOB values
// that the buffer refers to (their count is the vector's).
using TNORVEXServerProcedureCallback = void (*)(void* clientData, TNORVEXSessionManager* session,
                                                const std::string& procedureName, uint16_t paramCount,
                                                const TNORVEXFieldDefinition* paramDefinitions,
                                                const uint8_t* paramBuffer, uint16_t& resultCount,
                                                std::vector<TNORVEXFieldDefinition>& resultDefinitions,
                                                std::vector<uint8_t>& resultBuffer,
                                                std::vector<std::vector<uint8_t>>& resultBlobs);

}  // namespace norvex
