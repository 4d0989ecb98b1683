// The client cursor over the result of a remote SELECT: it is described by the statement's replies rather
// than opened by a request of its own, and its rows then come as any remote cursor's do.
#include <array>
#include <memory>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/request_codes.h"

namespace norvex {

namespace {

// Servers up to this version number the kinds of expression trees the old way.
constexpr int64_t kOldResultTokensUpToVersion = 40500;

}  // namespace

void TNORVEXCursor::UnpackResultSetInfo(TNORVEXMessageBuffer& reply) {
  FRemoteID = reply.UnpackValue<int32_t>();
  SetTableName(reply.UnpackString());
  FExclusive = reply.UnpackValue<uint8_t>() != 0;
  FTemporary = reply.UnpackValue<uint8_t>() != 0;
  FResultSet = reply.UnpackValue<uint8_t>() != 0;
  FSourceTable = reply.UnpackValue<uint8_t>() != 0;
}

void TNORVEXCursor::UnpackResultSetFields(TNORVEXMessageBuffer& reply) {
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  const uint16_t count = reply.UnpackValue<uint16_t>();
  // Every definition is an item of its full record: a count the rest of the reply cannot hold is refused
  // before anything is made for it.
  if (count == 0 || count > NORVEX_MAX_FIELDS ||
      count > reply.RemainingSize() / (4 + NORVEX_FIELD_DEFINITION_SIZE))
    engine.RaiseError(NORVEX_UNCOMPRESS);
  const bool oldTokens = GetRemoteEngineVersion() <= kOldResultTokensUpToVersion;
  const uint16_t tableRecordSize = static_cast<uint16_t>(FTableManager->GetRecordSize());
  std::vector<TNORVEXFieldDefinition> definitions(count);
  std::vector<TNORVEXExprTree> trees;
  std::array<uint8_t, NORVEX_FIELD_DEFINITION_SIZE> record{};
  for (TNORVEXFieldDefinition& field : definitions) {
    reply.Unpack(record.data(), NORVEX_FIELD_DEFINITION_SIZE);
    ReadWireFieldDefinition(record.data(), field);
    field.ExpressionTokens = nullptr;
    if (!field.ExpressionField) {
      // A column of the table is read at its offset in the table's records.
      if (CheckFieldInRecord(field, tableRecordSize) != 0) engine.RaiseError(NORVEX_UNCOMPRESS);
      continue;
    }
    const int32_t size = reply.UnpackValue<int32_t>();
    const std::vector<uint8_t> packed = reply.UnpackBytes();
    if (size <= 0 || static_cast<size_t>(size) != packed.size()) engine.RaiseError(NORVEX_UNCOMPRESS);
    TNORVEXExprTree tree;
    UnpackExpressionTokens(packed.data(), size, tree, oldTokens);
    if (!tree) engine.RaiseError(NORVEX_UNCOMPRESS);
    field.ExpressionTokens = tree.get();
    trees.push_back(std::move(tree));
  }
  SetFieldMapping(count, definitions.data());
  // The definitions now point into these trees; they go when the cursor does.
  for (TNORVEXExprTree& tree : trees) FResultFieldTrees.push_back(std::move(tree));
}

void TNORVEXCursor::OpenRemoteResult(TNORVEXMessageBuffer& reply, bool live, bool allColumns) {
  UnpackResultSetInfo(reply);
  if (FRemoteID == 0 || FTableName.empty()) FDatabaseManager.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
  OpenCursor(true);
  if (!live) return;
  try {
    if (allColumns)
      SetDefaultFieldMapping();
    else
      UnpackResultSetFields(reply);
  } catch (...) {
    CloseAfterFailure(true);
    throw;
  }
}

void TNORVEXCursor::ResetRemoteResult(TNORVEXMessageBuffer& reply) {
  FreeAllBlobs(true, true);
  DropAllFilters();
  FFiltersInEffect = false;
  FRangeInEffect = false;
  // The rows were made anew: none read ahead before stands.
  DropSavedReply();
  UnpackRemoteCursorInfo(reply);
  // A server that read the first rows along with the execution set the result to its beginning, described
  // next, and the entries of a next request from there follow.
  if (reply.RemainingSize() == 0) return;
  UnpackRemoteCursorInfo(reply);
  // The entries are served as those of a next request sent from the beginning, though no such request was
  // sent: the cursor's last request stays what it was.
  if (FLocalReply == nullptr)
    FLocalReply = std::make_unique<TNORVEXMessageBuffer>(FDatabaseManager.GetEngineManager());
  FLocalReply->Swap(reply);
  FLocalReplyHeld = true;
  FLocalReplyCode = REQUEST_GETNEXTRECORD;
  FLocalReplyFromBeginning = true;
}

}  // namespace norvex
