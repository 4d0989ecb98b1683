// The table and index maintenance requests of the main port: creating, altering, repairing, upgrading, emptying,
// deleting, renaming, optimizing and copying tables, delimited-text import and export, record streams, and
// adding and deleting indexes. Each works through a cursor of the session; long operations report to the client
// through senders installed on that cursor for the request alone.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/text_index_wire.h"
#include "engine/cursor/work_database.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/file_names.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/server_admin.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_names.h"
#include "engine/storage/transfer_files.h"

namespace norvex {

namespace {

constexpr int32_t kDefinitionBytes = 768;
static_assert(kDefinitionBytes == NORVEX_FIELD_DEFINITION_SIZE);
static_assert(kDefinitionBytes == NORVEX_INDEX_DEFINITION_SIZE);
// The most field definitions a table has, and the highest secondary index position (slot 31 is the text
// index's).
constexpr int32_t kMaxFieldDefinitions = 1024;
constexpr int32_t kMaxIndexCount = 30;
constexpr size_t kTextIndexSlot = 31;
// An item costs its 4-byte length before its bytes.
constexpr int32_t kItemHead = 4;

// Where the client's cursor stands, as it sends it: its bookmark, BOF and EOF.
struct TClientPosition {
  std::vector<uint8_t> Bookmark;
  bool BOF = false;
  bool EOF_ = false;
};

TClientPosition UnpackClientPosition(TNORVEXMessageBuffer& request, TNORVEXCursor* cursor) {
  TClientPosition position;
  const int32_t width = cursor->GetBookmarkSize();
  // The cursor reads a bookmark through a buffer of the longest key, whatever the item's width.
  position.Bookmark.assign(static_cast<size_t>(std::max(width, NORVEX_KEY_BUFFER_SIZE)), 0);
  request.Unpack(position.Bookmark.data(), width);
  position.BOF = request.UnpackValue<uint8_t>() != 0;
  position.EOF_ = request.UnpackValue<uint8_t>() != 0;
  return position;
}

// ---- Senders: each reports to the thread that installed it ----

TNORVEXServerThread* ThreadOf(void* clientData) { return static_cast<TNORVEXServerThread*>(clientData); }

void ProgressSender(void* clientData, uint16_t percentDone) {
  ThreadOf(clientData)->ProgressCallback(static_cast<int16_t>(percentDone));
}

void SteppedProgressSender(void* clientData, const std::string& step, uint16_t percentDone) {
  ThreadOf(clientData)->SteppedProgressCallback(step, static_cast<int16_t>(percentDone));
}

void LogSender(void* clientData, const std::string& text) { ThreadOf(clientData)->LogCallback(text); }

void DataLostSender(void* clientData, uint8_t cause, const std::string& contextInfo, bool& continueWork,
                    bool& stopAsking) {
  ThreadOf(clientData)->DataLostCallback(cause, contextInfo, continueWork, stopAsking);
}

void CacheErrorSender(void* clientData, int32_t recordNumber, int32_t recordSize, uint8_t* recordBuffer,
                      uint8_t* oldRecordBuffer, const std::exception& e, uint8_t operationType, bool retrying,
                      uint8_t& response) {
  response = ThreadOf(clientData)->CacheErrorCallback(recordBuffer, recordSize, oldRecordBuffer, recordSize,
                                                      recordNumber, operationType, retrying ? 1 : 0, e);
}

// The senders of one request on its cursor. Every kind is set for the request as its flag says, a clear flag
// removing that kind, and all are removed again when the request ends: a sender left on the cursor would report
// a later request's work to whatever connection serves the session then.
class TCursorSenders {
 public:
  TCursorSenders(TNORVEXCursor& cursor, TNORVEXServerThread* thread) : FCursor(cursor), FThread(thread) {
    Clear();
  }
  ~TCursorSenders() { Clear(); }
  TCursorSenders(const TCursorSenders&) = delete;
  TCursorSenders& operator=(const TCursorSenders&) = delete;

  bool Progress(bool on) {
    FCursor.SetProgressCallback(on ? FThread : nullptr, on ? &ProgressSender : nullptr);
    return on;
  }
  bool SteppedProgress(bool on) {
    FCursor.SetSteppedProgressCallback(on ? FThread : nullptr, on ? &SteppedProgressSender : nullptr);
    return on;
  }
  bool Log(bool on) {
    FCursor.SetLogCallback(on ? FThread : nullptr, on ? &LogSender : nullptr);
    return on;
  }
  bool DataLost(bool on) {
    FCursor.SetDataLostCallback(on ? FThread : nullptr, on ? &DataLostSender : nullptr);
    return on;
  }
  bool CacheError(bool on) {
    FCursor.SetCacheErrorCallback(on ? FThread : nullptr, on ? &CacheErrorSender : nullptr);
    return on;
  }

 private:
  void Clear() {
    Progress(false);
    SteppedProgress(false);
    Log(false);
    DataLost(false);
    CacheError(false);
  }

  TNORVEXCursor& FCursor;
  TNORVEXServerThread* FThread;
};

// A table password that must not outlive the request.
void WipeText(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

struct TWipedStructure {
  TNORVEXTableStructure Structure;
  ~TWipedStructure() { WipeText(Structure.Password); }
};

}  // namespace

// ---- Create and alter ----

void TNORVEXServerThread::CreateOrAlterTable(TNORVEXServerSession* session, TNORVEXCursor* cursor, bool create) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXEngineManager& engine = FManager->Engine();
  const std::string tableName = request.UnpackString();
  const bool temporary = create && request.UnpackValue<uint8_t>() != 0;

  TWipedStructure wiped;
  TNORVEXTableStructure& structure = wiped.Structure;
  structure.LocaleID = request.UnpackValue<uint32_t>();
  structure.UserMajorVersion = request.UnpackValue<uint16_t>();
  structure.UserMinorVersion = request.UnpackValue<uint16_t>();
  structure.Encrypted = request.UnpackValue<uint8_t>() != 0;
  structure.Password = request.UnpackString();
  structure.Description = request.UnpackString();
  structure.IndexPageSize = request.UnpackValue<int32_t>();
  structure.BlobBlockSize = request.UnpackValue<int32_t>();
  structure.LastAutoIncID = request.UnpackValue<int32_t>();
  {
    // The text-index block is read by its own reader straight from the body, then stepped over item by item.
    TNORVEXTextIndexParams params;
    size_t offset = 0;
    const auto start = static_cast<size_t>(request.Position());
    if (!UnpackTextIndexParams(request.Data() + start, static_cast<size_t>(request.RemainingSize()), offset,
                               params)) {
      engine.RaiseError(NORVEX_UNCOMPRESS);
    }
    const size_t items = 3 + (params.StopWords ? params.StopWords->size() : 0);
    for (size_t i = 0; i < items; ++i) request.SkipUnpack();
    structure.TextStopWords = std::move(params.StopWords);
    structure.TextSpaceChars = params.SpaceChars;
    structure.TextIncludeChars = params.IncludeChars;
  }

  bool overwrite = false;
  bool suppressBackups = false;
  bool sendProgress = false;
  bool sendDataLost = false;
  if (create) {
    overwrite = request.UnpackValue<uint8_t>() != 0;
  } else {
    suppressBackups = request.UnpackValue<uint8_t>() != 0;
    sendProgress = request.UnpackValue<uint8_t>() != 0;
    sendDataLost = request.UnpackValue<uint8_t>() != 0;
  }

  // Counts are checked against the engine's limits and the bytes left before anything is allocated for them.
  const uint16_t fieldCount = request.UnpackValue<uint16_t>();
  if (fieldCount > kMaxFieldDefinitions) engine.RaiseError(NORVEX_FLDLIMIT);
  if (static_cast<int64_t>(fieldCount) * (kItemHead + kDefinitionBytes) > request.RemainingSize())
    engine.RaiseError(NORVEX_UNCOMPRESS);
  std::array<uint8_t, kDefinitionBytes> record{};
  structure.Fields.resize(fieldCount);
  for (TNORVEXFieldDefinition& field : structure.Fields) {
    request.Unpack(record.data(), kDefinitionBytes);
    ReadWireFieldDefinition(record.data(), field);
  }
  const uint8_t indexCount = request.UnpackValue<uint8_t>();
  if (indexCount > kMaxIndexCount) engine.RaiseError(NORVEX_INDEXLIMIT);
  structure.IndexCount = indexCount;
  for (size_t position = 0; position <= indexCount; ++position) {
    request.Unpack(record.data(), kDefinitionBytes);
    ReadDiskIndexDefinition(record.data(), structure.Indexes[position]);
  }
  request.Unpack(record.data(), kDefinitionBytes);
  ReadDiskIndexDefinition(record.data(), structure.Indexes[kTextIndexSlot]);
  std::fill(record.begin(), record.end(), 0);

  NameClosedTable(cursor, tableName);
  if (create) {
    cursor->SetTemporary(temporary);
    // Replacing a table destroys it: that takes the drop right besides the create right.
    if (overwrite && cursor->DatabaseManager().TableExists(cursor->TableName(), false, temporary))
      session->CheckDrop(&cursor->DatabaseManager());
    cursor->CreateTable(structure, overwrite, false);
  } else {
    TCursorSenders senders(*cursor, this);
    cursor->AlterTable(structure, suppressBackups, senders.Progress(sendProgress), senders.DataLost(sendDataLost));
  }
  Answer(0);
}

void TNORVEXServerThread::NameClosedTable(TNORVEXCursor* cursor, const std::string& tableName) {
  // An open cursor keeps its name and flags: turning a cursor open shared into an exclusive one would leave it
  // taking no locks.
  cursor->CheckNotOpen();
  cursor->SetTableName(tableName);
  cursor->SetExclusive(true);
  cursor->SetReadOnly(false);
}

void TNORVEXServerThread::DoCreateTable(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindCursor(session, Request().UnpackValue<int32_t>());
  session->CheckCreate(&cursor->DatabaseManager());
  CreateOrAlterTable(session, cursor, true);
}

void TNORVEXServerThread::DoAlterTable(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindCursor(session, Request().UnpackValue<int32_t>());
  session->CheckAlter(&cursor->DatabaseManager());
  CreateOrAlterTable(session, cursor, false);
}

// ---- Work on a closed table by name ----

void TNORVEXServerThread::DoRepairTable(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindCursor(session, request.UnpackValue<int32_t>());
  session->CheckMaintain(&cursor->DatabaseManager());
  const std::string tableName = request.UnpackString();
  const bool verifyOnly = request.UnpackValue<uint8_t>() != 0;
  const bool fixBlobSignatures = request.UnpackValue<uint8_t>() != 0;
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  const bool sendLog = request.UnpackValue<uint8_t>() != 0;
  const bool forceIndexRebuild = request.UnpackValue<uint8_t>() != 0;
  NameClosedTable(cursor, tableName);
  bool result;
  {
    TCursorSenders senders(*cursor, this);
    // Deleted records are never made live again from a remote request.
    result = cursor->RepairTable(verifyOnly, fixBlobSignatures, senders.SteppedProgress(sendProgress),
                                 senders.Log(sendLog), forceIndexRebuild, false);
  }
  BeginPack(0);
  Reply().PackValue<uint8_t>(result ? 1 : 0);
  EndPack();
}

void TNORVEXServerThread::DoUpgradeTable(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindCursor(session, request.UnpackValue<int32_t>());
  session->CheckMaintain(&cursor->DatabaseManager());
  const std::string tableName = request.UnpackString();
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  const bool sendLog = request.UnpackValue<uint8_t>() != 0;
  NameClosedTable(cursor, tableName);
  {
    TCursorSenders senders(*cursor, this);
    cursor->UpgradeTable(senders.SteppedProgress(sendProgress), senders.Log(sendLog));
  }
  Answer(0);
}

void TNORVEXServerThread::DoDeleteTable(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindCursor(session, request.UnpackValue<int32_t>());
  session->CheckDrop(&cursor->DatabaseManager());
  NameClosedTable(cursor, request.UnpackString());
  cursor->DeleteTable();
  Answer(0);
}

void TNORVEXServerThread::DoRenameTable(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindCursor(session, request.UnpackValue<int32_t>());
  session->CheckRename(&cursor->DatabaseManager());
  const std::string tableName = request.UnpackString();
  // The new name is a bare table name in the same database, whatever directory or extension the peer put on it.
  const std::string newName = StripTableName(request.UnpackString(), FManager->Engine().FDataExtension);
  NameClosedTable(cursor, tableName);
  cursor->RenameTable(newName);
  Answer(0);
}

void TNORVEXServerThread::DoOptimizeTable(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindCursor(session, request.UnpackValue<int32_t>());
  session->CheckMaintain(&cursor->DatabaseManager());
  const std::string tableName = request.UnpackString();
  std::string indexName = request.UnpackString();
  const bool suppressBackups = request.UnpackValue<uint8_t>() != 0;
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  NameClosedTable(cursor, tableName);
  {
    TCursorSenders senders(*cursor, this);
    cursor->OptimizeTable(indexName, suppressBackups, senders.Progress(sendProgress));
  }
  Answer(0);
}

// ---- Work on the cursor's open table ----

void TNORVEXServerThread::DoEmptyTable(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  session->CheckDelete(&cursor->DatabaseManager());
  cursor->EmptyTable();
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoCopyTable(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  session->CheckCreate(&cursor->DatabaseManager());
  std::string databaseName = request.UnpackString();
  std::string newTableName =
      StripTableName(request.UnpackString(), FManager->Engine().FDataExtension);
  const bool copyIndexes = request.UnpackValue<uint8_t>() != 0;
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  const bool copyData = FClientVersion < NORVEX_COPY_DATA_VERSION || request.UnpackValue<uint8_t>() != 0;

  // The copy replaces a table of that name in the target database: replacing one takes the drop right there.
  {
    std::string target = RemoveAllBS(RemoveAllTrailingBS(databaseName));
    if (target.empty()) target = cursor->DatabaseManager().Name();
    const std::string path = session->GetPath(target);
    const uint32_t rights = session->GetRights(target);
    bool exists = false;
    {
      TNORVEXOpenedDatabase opened(*session->SessionManager(), target, path);
      exists = opened.Database().TableExists(newTableName, false, false);
    }
    if (exists && (rights & (1u << drDrop)) == 0) {
      FManager->Engine().RaiseError(NORVEX_REMOTENOTAUTH, {.RemoteName = FManager->Name(),
                                                           .UserName = session->FUserName,
                                                           .DatabaseName = target});
    }
  }
  {
    TCursorSenders senders(*cursor, this);
    cursor->CopyTable(databaseName, newTableName, copyIndexes, senders.Progress(sendProgress), copyData);
  }
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::TransferTable(TNORVEXServerSession* session, TNORVEXCursor* cursor, bool import) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXEngineManager& engine = FManager->Engine();
  // The position is read first and checked once the items are in.
  const TClientPosition position = UnpackClientPosition(request, cursor);
  const std::string fileName = request.UnpackString();
  const char delimiter = static_cast<char>(request.UnpackValue<uint8_t>());
  const uint16_t fieldCount = request.UnpackValue<uint16_t>();
  if (fieldCount > kMaxFieldDefinitions) engine.RaiseError(NORVEX_FLDLIMIT);
  if (static_cast<int64_t>(fieldCount) * (kItemHead + kDefinitionBytes) > request.RemainingSize())
    engine.RaiseError(NORVEX_UNCOMPRESS);
  // Each column names a field of the cursor by its number; the cursor's own definition is what the operation
  // works with, so a peer's offsets and sizes never decide where a value is read or written. An import's
  // column numbered 0 has no field: its values are skipped, as a local import skips a column without one.
  std::vector<const TNORVEXFieldDefinition*> fields;
  fields.reserve(fieldCount);
  std::array<uint8_t, kDefinitionBytes> record{};
  for (uint16_t i = 0; i < fieldCount; ++i) {
    request.Unpack(record.data(), kDefinitionBytes);
    TNORVEXFieldDefinition received;
    ReadWireFieldDefinition(record.data(), received);
    const bool skipped = import && received.FieldNum == 0;
    fields.push_back(skipped ? nullptr : &cursor->GetFieldDefinitionByNumber(received.FieldNum));
  }
  const std::string dateFormat = request.UnpackString();
  const std::string timeFormat = request.UnpackString();
  const char decimalSeparator = static_cast<char>(request.UnpackValue<uint8_t>());
  const bool headers = request.UnpackValue<uint8_t>() != 0;
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  cursor->VerifyBookmarkPosition(position.Bookmark.data(), position.BOF, position.EOF_);
  // The file lies inside the database's directory and is none of its table files or its lock file.
  const std::string fullName = BackupFileName(session, &cursor->DatabaseManager(), fileName);
  {
    TCursorSenders senders(*cursor, this);
    const bool progress = senders.Progress(sendProgress);
    if (import) {
      cursor->ImportTable(fullName, delimiter, fieldCount, fields.data(), dateFormat, timeFormat, decimalSeparator,
                          headers, progress);
    } else {
      cursor->ExportTable(fullName, delimiter, fieldCount, fields.data(), dateFormat, timeFormat, decimalSeparator,
                          headers, progress);
    }
  }
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoImportTable(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  session->CheckInsert(&cursor->DatabaseManager());
  TransferTable(session, cursor, true);
}

void TNORVEXServerThread::DoExportTable(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  session->CheckRead(&cursor->DatabaseManager());
  TransferTable(session, cursor, false);
}

// ---- Streams ----

void TNORVEXServerThread::DoLoadFromStream(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  session->CheckInsert(&cursor->DatabaseManager());
  const TClientPosition position = UnpackClientPosition(request, cursor);
  // The size is the peer's word: a negative one, or one past the message cap, is a malformed stream, and one
  // the message does not hold is a cut message, both before anything is allocated.
  const int32_t size = request.UnpackValue<int32_t>();
  if (size < 0 || size > FManager->Engine().FMaxMessageSize) cursor->RaiseCursorError(NORVEX_LOADSTREAMERROR);
  if (static_cast<int64_t>(size) + kItemHead > request.RemainingSize())
    FManager->Engine().RaiseError(NORVEX_UNCOMPRESS);
  std::vector<uint8_t> image(static_cast<size_t>(size));
  request.Unpack(image.data(), size);
  const bool current = FClientVersion >= NORVEX_KEEP_OPEN_VERSION;
  const uint8_t mode = current ? request.UnpackValue<uint8_t>() : 0;
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  const bool sendErrors = current && request.UnpackValue<uint8_t>() != 0;
  cursor->VerifyBookmarkPosition(position.Bookmark.data(), position.BOF, position.EOF_);
  {
    TCursorSenders senders(*cursor, this);
    cursor->LoadFromStream(image.data(), size, mode, senders.Progress(sendProgress),
                           senders.CacheError(mode == 2 && sendErrors));
  }
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoSaveToStream(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const TClientPosition position = UnpackClientPosition(request, cursor);
  const uint8_t mode = FClientVersion >= NORVEX_KEEP_OPEN_VERSION ? request.UnpackValue<uint8_t>() : 0;
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  cursor->VerifyBookmarkPosition(position.Bookmark.data(), position.BOF, position.EOF_);
  std::vector<uint8_t> image;
  {
    TCursorSenders senders(*cursor, this);
    cursor->SaveToStream(image, mode, senders.Progress(sendProgress));
  }
  // An image past the message cap fails as a whole when the reply is finished: nothing cut short goes out.
  BeginPack(0);
  Reply().PackValue<int32_t>(static_cast<int32_t>(image.size()));
  Reply().Pack(image.data(), static_cast<int32_t>(image.size()));
  PackCursorInfo(cursor);
  EndPack();
}

// ---- Indexes ----

void TNORVEXServerThread::AddIndex(TNORVEXServerSession*, TNORVEXCursor* cursor, bool primary) {
  TNORVEXMessageBuffer& request = Request();
  const TClientPosition position = UnpackClientPosition(request, cursor);
  std::array<uint8_t, kDefinitionBytes> record{};
  request.Unpack(record.data(), kDefinitionBytes);
  TNORVEXIndexDefinition definition;
  ReadDiskIndexDefinition(record.data(), definition);
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  const bool sendDataLost =
      FClientVersion >= NORVEX_SEND_DATA_LOST_VERSION && request.UnpackValue<uint8_t>() != 0;
  cursor->VerifyBookmarkPosition(position.Bookmark.data(), position.BOF, position.EOF_);
  // The key is computed from the key fields: each must name a field of the table (or the record's ID or hash),
  // none a BLOB, and the list ends at its first zero.
  const std::string indexName = primary ? std::string("Primary") : definition.IndexName;
  bool ended = false;
  for (const int16_t number : definition.KeyFields) {
    if (number == 0) {
      ended = true;
      continue;
    }
    if (ended) cursor->RaiseCursorError(NORVEX_INVALIDIDXDESC, {}, indexName);
    if (number == NORVEX_RECORD_ID_FIELD || number == NORVEX_RECORD_HASH_FIELD) continue;
    const int32_t fieldCount = cursor->GetPhysicalFieldCount();
    const TNORVEXFieldDefinition* field = nullptr;
    for (int32_t p = 1; p <= fieldCount && field == nullptr; ++p) {
      const TNORVEXFieldDefinition& candidate = cursor->GetPhysicalFieldDefinitionByPos(p);
      if (candidate.FieldNum == number) field = &candidate;
    }
    if (field == nullptr) cursor->RaiseCursorError(NORVEX_INVALIDIDXDESC, std::to_string(number), indexName);
    if (field->DataType == NORVEX_BLOB) cursor->RaiseCursorError(NORVEX_SEARCHCOLREQD, field->FieldName, indexName);
  }
  {
    TCursorSenders senders(*cursor, this);
    const bool progress = senders.Progress(sendProgress);
    const bool dataLost = senders.DataLost(sendDataLost);
    if (primary) {
      cursor->AddPrimaryIndex(definition, false, progress, dataLost);
    } else {
      cursor->AddSecondaryIndex(definition, false, progress, dataLost);
    }
  }
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoAddPrimaryIndex(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  session->CheckCreate(&cursor->DatabaseManager());
  AddIndex(session, cursor, true);
}

void TNORVEXServerThread::DoAddSecondaryIndex(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  session->CheckCreate(&cursor->DatabaseManager());
  AddIndex(session, cursor, false);
}

void TNORVEXServerThread::DoDeleteIndex(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  session->CheckDrop(&cursor->DatabaseManager());
  const TClientPosition position = UnpackClientPosition(request, cursor);
  const std::string indexName = request.UnpackString();
  cursor->VerifyBookmarkPosition(position.Bookmark.data(), position.BOF, position.EOF_);
  cursor->DeleteIndex(indexName);
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoDeleteAllIndexes(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  session->CheckDrop(&cursor->DatabaseManager());
  VerifyPosition(cursor);
  cursor->DeleteAllIndexes();
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

}  // namespace norvex
