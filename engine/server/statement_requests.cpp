// Statement and server procedure requests of the main port.

#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/native_types.h"
#include "engine/server/server_configuration.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/parameter_block.h"
#include "engine/storage/request_codes.h"

namespace norvex {

namespace {

// The BLOB values of a parameter block made reachable to the engine's readers of the buffer: each BLOB slot's
// last 4 bytes name its bytes by a registered handle for as long as this object lives.
class TRegisteredBlobs {
 public:
  explicit TRegisteredBlobs(TNORVEXParameterBlock& block) {
    FHandles.reserve(block.Blobs.size());
    size_t number = 0;
    for (const TNORVEXFieldDefinition& definition : block.Definitions) {
      if (definition.DataType != NORVEX_BLOB) continue;
      const uint32_t handle = RegisterParamBlock(block.Blobs[number++].data());
      FHandles.push_back(handle);
      uint8_t* slot = block.Buffer.data() + definition.Offset;
      for (int i = 0; i < 4; ++i) slot[5 + i] = static_cast<uint8_t>(handle >> (8 * i));
    }
  }
  TRegisteredBlobs(const TRegisteredBlobs&) = delete;
  TRegisteredBlobs& operator=(const TRegisteredBlobs&) = delete;
  ~TRegisteredBlobs() {
    for (uint32_t handle : FHandles) ReleaseParamBlock(handle);
  }

 private:
  std::vector<uint32_t> FHandles;
};

}  // namespace

void TNORVEXServerThread::DoCreateStatement(TNORVEXServerSession* session) {
  TNORVEXDatabaseManager* database = FindDatabase(session, Request().UnpackValue<int32_t>());
  TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*database);
  try {
    session->AddStatementManager(statement);
  } catch (...) {
    statement->Free();
    throw;
  }
  BeginPack(0);
  Reply().PackValue<int32_t>(statement->Handle());
  EndPack();
}

void TNORVEXServerThread::DoFreeStatement(TNORVEXServerSession* session) {
  TNORVEXHandleObject* object = FindStatementManager(session, Request().UnpackValue<int32_t>());
  auto* statement = dynamic_cast<TNORVEXStatementManager*>(object);
  if (statement == nullptr) RaiseInvalidRequest(session);
  // A result cursor the client reads by its handle goes with its statement, never by itself.
  TNORVEXCursor* result = statement->GetResultCursor();
  if (result != nullptr && session->FindCursor(result->Handle()) == result) session->RemoveCursor(result);
  session->RemoveStatementManager(statement);
  statement->Free();
  BeginPack(0);
  EndPack();
}

void TNORVEXServerThread::DoServerProcedure(TNORVEXServerSession* session) {
  // A procedure waiting for its client's answer to a progress report must not see the session's parameters
  // replaced under it by another call.
  for (size_t i = 0; i + 1 < FFrames.size(); ++i) {
    if (FFrames[i].Code == REQUEST_PROCEDURE) RaiseInvalidRequest(session);
  }
  TNORVEXMessageBuffer& request = Request();
  const std::string procedureName = request.UnpackString();
  if (!FManager->Config().CheckForProcedure(session->FUserName, procedureName)) {
    FManager->Engine().RaiseError(NORVEX_REMOTENOPROCEDURE,
                                  {.RemoteName = FManager->Name(), .ProcedureName = procedureName});
  }
  TNORVEXParameterBlock input;
  UnpackParameters(request, input);
  const TRegisteredBlobs inputBlobs(input);
  uint16_t resultCount = 0;
  std::vector<TNORVEXFieldDefinition> resultDefinitions;
  std::vector<uint8_t> resultBuffer;
  std::vector<std::vector<uint8_t>> resultBlobs;
  FManager->Engine().ServerProcedure(session->SessionManager(), procedureName, input.Count(),
                                     input.Definitions.data(), input.Buffer.data(), resultCount,
                                     resultDefinitions, resultBuffer, resultBlobs);
  resultDefinitions.resize(resultCount);
  std::vector<std::string_view> blobs;
  blobs.reserve(resultBlobs.size());
  for (const std::vector<uint8_t>& bytes : resultBlobs)
    blobs.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  BeginPack(0);
  PackParameters(Reply(), resultDefinitions, resultBuffer, blobs);
  EndPack();
}

}  // namespace norvex
