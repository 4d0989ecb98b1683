// The remote form of a cursor: the request plumbing every remote operation goes through, the server callbacks
// served while a reply is awaited, the blocks that describe the server cursor, and the saved reply from
// which next and prior moves are served without a round trip.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/remote_table_info.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// The server callbacks a cursor serves while it waits for a reply.
constexpr uint16_t kCallbackFilter = 1;
constexpr uint16_t kCallbackProgress = 2;
constexpr uint16_t kCallbackSteppedProgress = 4;
constexpr uint16_t kCallbackLog = 5;
constexpr uint16_t kCallbackDataLost = 6;
constexpr uint16_t kCallbackCacheError = 8;
// Servers from these versions on name the cursor of a filter callback, and say whether a cached update is
// being retried.
constexpr int64_t kFilterCursorVersion = 44000;
constexpr int64_t kCacheRetryingVersion = 41900;
// The field-number array of a locate has room for this many numbers.
constexpr int32_t kLocateFieldSlots = 128;

// Requests that neither move nor read the cursor: buffer flushes, unlocks and semaphores, the data header,
// BLOB, text-parameter and filter-adding requests and callback answers. They leave the cursor's last request
// and its saved records as they are.
bool KeepsLastRequest(uint16_t code) {
  switch (code) {
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_CALLBACKRESPONSE:
      return true;
    default:
      return code >= 640 && code <= 730 && code % 10 == 0;
  }
}

// Holds the session's request lock for one request.
class TRequestLock {
 public:
  explicit TRequestLock(TNORVEXSessionManager& session) : FSession(session) { FSession.StartRemoteRequest(); }
  ~TRequestLock() { FSession.EndRemoteRequest(); }
  TRequestLock(const TRequestLock&) = delete;
  TRequestLock& operator=(const TRequestLock&) = delete;

 private:
  TNORVEXSessionManager& FSession;
};

}  // namespace

// ---- Plumbing ----

void TNORVEXCursor::RemoteRequest(uint16_t code, const TRemotePack& pack, const TRemoteRead& read,
                                  int32_t recordCount) {
  TNORVEXSessionManager& session = FDatabaseManager.SessionManager();
  TRequestLock lock(session);
  session.CheckForConnection(true);
  TNORVEXRemoteChannel& channel = session.Channel();
  channel.BeginPack(code);
  pack(channel);
  channel.EndPack();
  if (!KeepsLastRequest(code)) {
    // Whatever this request does, the records read ahead before it are no longer where the cursor goes on
    // from; a failed request leaves none either.
    FLastRequestCode = code;
    DropSavedReply();
  }
  // A filter callback's error belongs to this request: one of a request sent from inside a callback stays
  // with that request.
  struct TCallbackErrorScope {
    std::exception_ptr& Error;
    std::exception_ptr Outer;
    ~TCallbackErrorScope() { Error = Outer; }
  } scope{FCallbackFilterError, std::exchange(FCallbackFilterError, nullptr)};
  RemoteSendReceive(recordCount);
  const std::exception_ptr callbackError = std::exchange(FCallbackFilterError, nullptr);
  channel.CheckForException();
  if (read) read(channel.ReceiveBuffer());
  if (callbackError) std::rethrow_exception(callbackError);
}

void TNORVEXCursor::RemoteSendReceive(int32_t recordCount) {
  uint16_t callbackType = 0;
  FDatabaseManager.SessionManager().SendReceive(callbackType, recordCount);
  ServeRemoteCallbacks(callbackType);
}

void TNORVEXCursor::AnswerRemoteCallback(const std::vector<uint8_t>& answers) {
  TNORVEXSessionManager& session = FDatabaseManager.SessionManager();
  TNORVEXRemoteChannel& channel = session.Channel();
  channel.BeginPack(REQUEST_CALLBACKRESPONSE);
  for (uint8_t answer : answers) channel.PackValue<uint8_t>(answer);
  channel.EndPack();
  session.Send();
}

void TNORVEXCursor::ServeRemoteCallbacks(uint16_t callbackType) {
  TNORVEXSessionManager& session = FDatabaseManager.SessionManager();
  TNORVEXRemoteChannel& channel = session.Channel();
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  while (channel.ResultCode() == NORVEX_REMOTECALLBACK) {
    TNORVEXMessageBuffer& reply = channel.ReceiveBuffer();
    switch (callbackType) {
      case kCallbackFilter: {
        std::vector<uint8_t> record = reply.UnpackBytes(NORVEX_MAX_RECORD_LENGTH);
        const int32_t recordNumber = reply.UnpackValue<int32_t>();
        const int32_t id =
            GetRemoteEngineVersion() >= kFilterCursorVersion ? reply.UnpackValue<int32_t>() : FRemoteID;
        bool result = false;
        auto* target = dynamic_cast<TNORVEXCursor*>(FDatabaseManager.FindCursorByRemoteID(id));
        if (target != nullptr) {
          // The server waits for the answer whatever the callback does: an error answers "does not pass".
          // A record gone meanwhile is left out, as a local scan leaves it out; any other error is passed on
          // when the request is done.
          try {
            result = target->ExecuteCallbackFilter(static_cast<int32_t>(record.size()), record.data(),
                                                   recordNumber);
          } catch (const ENORVEXEngineError& e) {
            if (e.FErrorCode != NORVEX_KEYORRECDELETED && !FCallbackFilterError)
              FCallbackFilterError = std::current_exception();
          } catch (...) {
            if (!FCallbackFilterError) FCallbackFilterError = std::current_exception();
          }
        }
        AnswerRemoteCallback({static_cast<uint8_t>(result ? 1 : 0)});
        break;
      }
      case kCallbackProgress:
        DoProgress(static_cast<uint16_t>(reply.UnpackValue<int16_t>()));
        break;
      case kCallbackSteppedProgress: {
        const std::string step = reply.UnpackString();
        DoSteppedProgress(step, static_cast<uint16_t>(reply.UnpackValue<int16_t>()));
        break;
      }
      case kCallbackLog:
        DoLog(reply.UnpackString());
        break;
      case kCallbackDataLost: {
        const uint8_t cause = reply.UnpackValue<uint8_t>();
        const std::string context = reply.UnpackString();
        bool continueWork = reply.UnpackValue<uint8_t>() != 0;
        bool stopAsking = reply.UnpackValue<uint8_t>() != 0;
        DoDataLost(cause, context, continueWork, stopAsking);
        AnswerRemoteCallback(
            {static_cast<uint8_t>(continueWork ? 1 : 0), static_cast<uint8_t>(stopAsking ? 1 : 0)});
        break;
      }
      case kCallbackCacheError: {
        std::vector<uint8_t> record(FRecordSize);
        std::vector<uint8_t> old(FRecordSize);
        reply.Unpack(record.data(), FRecordSize);
        reply.Unpack(old.data(), FRecordSize);
        const int32_t recordNumber = reply.UnpackValue<int32_t>();
        const uint8_t operationType = reply.UnpackValue<uint8_t>();
        const bool retrying =
            GetRemoteEngineVersion() >= kCacheRetryingVersion ? reply.UnpackValue<uint8_t>() != 0 : false;
        uint8_t response = 0;
        try {
          channel.UnpackException();
        } catch (const ENORVEXEngineError& e) {
          CacheError(recordNumber, record.data(), old.data(), e, operationType, retrying, response);
        }
        AnswerRemoteCallback({response});
        break;
      }
      default:
        return;
    }
    try {
      session.Receive(callbackType);
    } catch (const EAbort&) {
      engine.RaiseError(NORVEX_REMOTECOMMLOST, {.RemoteName = session.GetRemoteLocation()});
    } catch (const std::exception&) {
      // The request may have been carried out on the server: it is not sent again. The session is connected
      // again for the next one and the loss goes to the caller.
      if (!channel.Connected()) {
        try {
          session.HandleReconnect();
        } catch (const std::exception&) {
        }
      }
      engine.RaiseError(NORVEX_REMOTECOMMLOST, {.RemoteName = session.GetRemoteLocation()});
    }
  }
}

void TNORVEXCursor::PackRemotePosition(TNORVEXRemoteChannel& channel) const {
  channel.PackValue<int32_t>(FRemoteID);
  channel.Pack(FBookmarkBuffer.data(), GetBookmarkSize());
  channel.PackValue<uint8_t>(FBOF ? 1 : 0);
  channel.PackValue<uint8_t>(FEOF ? 1 : 0);
}

void TNORVEXCursor::UnpackRemoteCursorInfo(TNORVEXMessageBuffer& reply) {
  TNORVEXCursorInfo info;
  UnpackCursorInfo(reply, info);
  FSequenceNumber = info.RecordNumber;
  FCurRecordNumber = info.PhysicalRecordNumber;
  FRecordCount = info.RecordCount;
  FTableManager->TakeVariableTableInfo(info.PhysicalRecordsUsed, info.LastAutoIncID, info.LastUpdated,
                                       info.TotalRecordCount);
  FBookmarkBuffer.fill(0);
  std::copy(info.Bookmark.begin(), info.Bookmark.end(), FBookmarkBuffer.begin());
  FBOF = info.BOF;
  FEOF = info.EOF_;
}

void TNORVEXCursor::UnpackRemoteStaticTableInfo(TNORVEXMessageBuffer& reply) {
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  TNORVEXStaticTableInfo info;
  UnpackStaticTableInfo(engine, reply, GetRemoteEngineVersion(), info);
  // Fields are read and written at their offsets in every record buffer: each must lie inside the record the
  // header describes.
  TNORVEXDataHeader header;
  ReadDataHeader(info.DataHeader.data(), header);
  if (CheckDataHeaderLayout(header) != 0) engine.RaiseError(NORVEX_UNCOMPRESS);
  for (const TNORVEXFieldDefinition& field : info.Fields)
    if (CheckFieldInRecord(field, header.RecordLength) != 0) engine.RaiseError(NORVEX_UNCOMPRESS);
  FTableManager->TakeStaticTableInfo(info.ReadOnly, info.MarkedReadOnly, info.DataHeader.data(), info.Fields,
                                     info.IndexHeader.data(), info.Indexes, info.TextIndex,
                                     info.BlobHeader.data());
  std::fill(FRemotePassword.begin(), FRemotePassword.end(), '\0');
  FRemotePassword = info.Password;
  std::fill(info.Password.begin(), info.Password.end(), '\0');
}

void TNORVEXCursor::BuildRemoteKey(bool keyProvided, const uint8_t* buffer, uint8_t* key) {
  std::memset(key, 0, NORVEX_KEY_BUFFER_SIZE);
  if (buffer == nullptr) return;
  if (keyProvided)
    std::memcpy(key, buffer, FKeySize);
  else
    GetKeyValues(buffer, key);
}

void TNORVEXCursor::DropSavedReply() {
  FLocalReplyHeld = false;
  FLocalReplyFromBeginning = false;
}

// ---- Create, open, close, free ----

void TNORVEXCursor::RemoteCreate() {
  RemoteRequest(
      REQUEST_CREATECURSOR,
      [this](TNORVEXRemoteChannel& c) { c.PackValue<int32_t>(FDatabaseManager.RemoteID()); },
      [this](TNORVEXMessageBuffer& reply) { FRemoteID = reply.UnpackValue<int32_t>(); });
}

void TNORVEXCursor::RemoteOpen(bool noRemoteCall) {
  uint8_t indexPos = 0;
  auto read = [&](TNORVEXMessageBuffer& reply) {
    // The server sends its table's description with the first client cursor on it, as counted here.
    if (FResultSet != FSourceTable || FTableManager->ClientUseCount() == 1)
      UnpackRemoteStaticTableInfo(reply);
    if (FTableManager->ReadOnly()) FReadOnly = true;
    FMarkedReadOnly = FTableManager->MarkedReadOnly();
    if (FMarkedReadOnly) FReadOnly = true;
    UnpackRemoteCursorInfo(reply);
    indexPos = reply.UnpackValue<uint8_t>();
  };
  if (noRemoteCall) {
    read(FDatabaseManager.SessionManager().Channel().ReceiveBuffer());
  } else {
    RemoteRequest(
        REQUEST_OPENCURSOR,
        [this](TNORVEXRemoteChannel& c) {
          c.PackValue<int32_t>(FRemoteID);
          c.PackString(FTableName);
          c.PackValue<uint8_t>(FExclusive ? 1 : 0);
          c.PackValue<uint8_t>(FReadOnly ? 1 : 0);
        },
        read);
  }
  if (FTableManager->GetFieldCount() == 0 && FTableManager->GetRecordSize() == 0)
    FDatabaseManager.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
  const bool knownIndex = indexPos <= FTableManager->GetIndexCount() || indexPos == NORVEX_INDEX_POS_TEXT ||
                          indexPos == NORVEX_INDEX_POS_PHYSICAL;
  if (!knownIndex) FDatabaseManager.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
  FLocaleID = FTableManager->GetLocaleID();
  FCharMap = &FDatabaseManager.GetEngineManager().GetLocaleCharMap(FLocaleID);
  FFieldCount = FTableManager->GetFieldCount();
  FRecordSize = static_cast<uint16_t>(FTableManager->GetRecordSize());
  GetPhysicalFields();
  CreateRecordBuffers();
  FRangeInEffect = false;
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
  FFiltersInEffect = false;
  const std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> bookmark = FBookmarkBuffer;
  InternalSetIndexPos(indexPos);
  // The position reported before the index was known keeps its bookmark.
  FBookmarkBuffer = bookmark;
}

void TNORVEXCursor::RemoteRelease(uint16_t code) noexcept {
  try {
    RemoteRequest(code, [this](TNORVEXRemoteChannel& c) { c.PackValue<int32_t>(FRemoteID); });
  } catch (...) {
    // A cursor always closes and frees: a connection that is gone, or a server that refuses, leaves the
    // server cursor to the end of the server's session.
  }
}

// ---- Moves and reads ----

void TNORVEXCursor::RemoteMove(uint16_t code, int32_t recordNumber) {
  RemoteRequest(
      code,
      [&](TNORVEXRemoteChannel& c) {
        c.PackValue<int32_t>(FRemoteID);
        if (code == REQUEST_SETTORECNO) c.PackValue<int32_t>(recordNumber);
      },
      [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
}

int32_t TNORVEXCursor::RemoteReadRecord(bool forward, uint8_t* recordBuffer) {
  const uint16_t code = forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD;
  const bool saved = FLocalReplyHeld && FLocalReply->RemainingSize() > 0 && FLocalReplyCode == code;
  // Rows that came with a result's execution: once one is taken the cursor is no longer at the beginning.
  FLocalReplyFromBeginning = false;
  if (!saved) {
    RemoteRequest(
        code,
        [this](TNORVEXRemoteChannel& c) {
          PackRemotePosition(c);
          c.PackValue<int32_t>(FRecordsToRead);
        },
        [this, code](TNORVEXMessageBuffer& reply) {
          if (FLocalReply == nullptr)
            FLocalReply = std::make_unique<TNORVEXMessageBuffer>(FDatabaseManager.GetEngineManager());
          // The reply is kept as it came: its entries are handed out one move at a time.
          FLocalReply->Swap(reply);
          FLocalReplyHeld = true;
          FLocalReplyCode = code;
        },
        FRecordsToRead);
  }
  TNORVEXMessageBuffer& reply = *FLocalReply;
  try {
    const uint16_t result = reply.UnpackValue<uint16_t>();
    UnpackRemoteCursorInfo(reply);
    if (result != 0) {
      reply.SkipUnpack();
      if (recordBuffer != nullptr) ClearRecord(recordBuffer);
      return result;
    }
    reply.Unpack(FCurrentRecord->Buffer(), FRecordSize);
    if (recordBuffer != nullptr) std::memcpy(recordBuffer, FCurrentRecord->Buffer(), FRecordSize);
    return 0;
  } catch (...) {
    DropSavedReply();
    throw;
  }
}

int32_t TNORVEXCursor::RemoteGetCurrentRecord(uint8_t* recordBuffer, bool lockIt) {
  int32_t result = 0;
  RemoteRequest(
      REQUEST_GETCURRECORD,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.Pack(recordBuffer != nullptr ? recordBuffer : FCurrentRecord->Buffer(), FRecordSize);
        c.PackValue<uint8_t>(lockIt ? 1 : 0);
      },
      [&](TNORVEXMessageBuffer& reply) {
        result = reply.UnpackValue<uint16_t>();
        UnpackRemoteCursorInfo(reply);
        reply.Unpack(FCurrentRecord->Buffer(), FRecordSize);
        if (recordBuffer != nullptr) std::memcpy(recordBuffer, FCurrentRecord->Buffer(), FRecordSize);
      });
  return result;
}

void TNORVEXCursor::RemoteSetIndexName(const std::string& value) {
  if (FIndexPos != NORVEX_INDEX_POS_PHYSICAL && FIndexPos != NORVEX_INDEX_POS_NONE &&
      SameText(value, FIndexName))
    return;
  const uint8_t count = GetIndexCount();
  uint8_t found = NORVEX_INDEX_POS_NONE;
  for (uint8_t pos = 0; pos <= count && found == NORVEX_INDEX_POS_NONE; ++pos)
    if (SameText(FTableManager->GetIndexDefinition(pos).IndexName, value)) found = pos;
  if (found == NORVEX_INDEX_POS_NONE) RaiseCursorError(NORVEX_INVALIDINDEXNAME, {}, value);
  RemoteRequest(
      REQUEST_SETINDEXNAME,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.PackString(value);
      },
      [&](TNORVEXMessageBuffer& reply) {
        // The bookmark that comes back is a key of the new index.
        FRangeInEffect = false;
        InternalSetIndexPos(found);
        CheckForActiveFilters();
        UnpackRemoteCursorInfo(reply);
      });
}

void TNORVEXCursor::RemoteSetToCursor(TNORVEXCursor& sourceCursor) {
  // The server finds the source among this session's cursors: it must be an open remote cursor of the same
  // table layout.
  if (!sourceCursor.FIsOpen || !sourceCursor.IsRemote() ||
      &sourceCursor.FDatabaseManager.SessionManager() != &FDatabaseManager.SessionManager() ||
      sourceCursor.GetPhysicalRecordSize() != GetPhysicalRecordSize())
    RaiseCursorError(NORVEX_RECNOTFOUND);
  RemoteRequest(
      REQUEST_SETTOCURSOR,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        sourceCursor.PackRemotePosition(c);
      },
      [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
}

bool TNORVEXCursor::RemoteSetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet,
                                        bool suppressChangeDetection) {
  if (bookmarkBuffer == nullptr) return false;
  bool result = false;
  RemoteRequest(
      REQUEST_SETTOBOOKMARK,
      [&](TNORVEXRemoteChannel& c) {
        c.PackValue<int32_t>(FRemoteID);
        c.Pack(bookmarkBuffer, GetBookmarkSize());
        c.PackValue<uint8_t>(nearSet ? 1 : 0);
        c.PackValue<uint8_t>(suppressChangeDetection ? 1 : 0);
      },
      [&](TNORVEXMessageBuffer& reply) {
        result = reply.UnpackValue<uint8_t>() != 0;
        UnpackRemoteCursorInfo(reply);
      });
  return result;
}

// ---- Searches and ranges ----

bool TNORVEXCursor::RemoteFind(bool keyProvided, const uint8_t* buffer, int32_t searchFieldCount,
                               bool isSoftSeek, uint16_t partialLength, uint8_t* newRecordBuffer) {
  if (buffer == nullptr) return false;
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key;
  BuildRemoteKey(keyProvided, buffer, key.data());
  bool found = false;
  RemoteRequest(
      REQUEST_FIND,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.Pack(key.data(), FKeySize);
        c.PackValue<int32_t>(searchFieldCount);
        c.PackValue<uint8_t>(isSoftSeek ? 1 : 0);
        c.PackValue<uint16_t>(partialLength);
        c.PackValue<uint8_t>(newRecordBuffer != nullptr ? 1 : 0);
      },
      [&](TNORVEXMessageBuffer& reply) {
        found = reply.UnpackValue<uint8_t>() != 0;
        UnpackRemoteCursorInfo(reply);
        if (newRecordBuffer != nullptr) reply.Unpack(newRecordBuffer, FRecordSize);
      });
  return found;
}

bool TNORVEXCursor::RemoteLocate(uint16_t numberOfFields, const int16_t* fields, const uint8_t* recordBuffer,
                                 bool isCaseInsensitive, uint16_t lastPartialLength,
                                 uint8_t* newRecordBuffer) {
  if (recordBuffer == nullptr || fields == nullptr) return false;
  if (numberOfFields > kLocateFieldSlots) RaiseCursorError(NORVEX_OUTOFRANGE);
  std::array<uint8_t, kLocateFieldSlots * 2> numbers{};
  for (int32_t i = 0; i < numberOfFields; ++i) {
    const auto number = static_cast<uint16_t>(fields[i]);
    numbers[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(number & 0xFF);
    numbers[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(number >> 8);
  }
  bool found = false;
  RemoteRequest(
      REQUEST_LOCATE,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.PackValue<uint16_t>(numberOfFields);
        c.Pack(numbers.data(), static_cast<int32_t>(numbers.size()));
        c.Pack(recordBuffer, FRecordSize);
        c.PackValue<uint8_t>(isCaseInsensitive ? 1 : 0);
        c.PackValue<uint16_t>(lastPartialLength);
        c.PackValue<uint8_t>(newRecordBuffer != nullptr ? 1 : 0);
      },
      [&](TNORVEXMessageBuffer& reply) {
        found = reply.UnpackValue<uint8_t>() != 0;
        UnpackRemoteCursorInfo(reply);
        if (newRecordBuffer != nullptr) reply.Unpack(newRecordBuffer, FRecordSize);
      });
  return found;
}

void TNORVEXCursor::RemoteSetRange(bool keysProvided, const uint8_t* beginBuffer, int32_t beginFieldCount,
                                   const uint8_t* endBuffer, int32_t endFieldCount) {
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> begin;
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> end;
  BuildRemoteKey(keysProvided, beginBuffer, begin.data());
  BuildRemoteKey(keysProvided, endBuffer, end.data());
  RemoteRequest(
      REQUEST_SETRANGE,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.Pack(begin.data(), FKeySize);
        c.PackValue<int32_t>(beginFieldCount);
        c.Pack(end.data(), FKeySize);
        c.PackValue<int32_t>(endFieldCount);
      },
      [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
  // Only a range the server took is in effect.
  std::memcpy(FBeginBuffer.data(), begin.data(), FBeginBuffer.size());
  std::memcpy(FEndBuffer.data(), end.data(), FEndBuffer.size());
  FRangeInEffect = true;
}

void TNORVEXCursor::RemoteResetRange() {
  RemoteRequest(
      REQUEST_RESETRANGE, [this](TNORVEXRemoteChannel& c) { PackRemotePosition(c); },
      [this](TNORVEXMessageBuffer& reply) {
        FRangeInEffect = false;
        FBeginBuffer.fill(0);
        FEndBuffer.fill(0);
        UnpackRemoteCursorInfo(reply);
      });
}

// ---- Table information ----

void TNORVEXCursor::RemoteGetDataHeader(uint8_t* header, std::string* password) {
  if (FIsOpen) {
    FTableManager->GetDataHeader(header);
    if (password != nullptr) *password = FRemotePassword;
    return;
  }
  RemoteRequest(
      REQUEST_GETDATAHEADER,
      [this](TNORVEXRemoteChannel& c) {
        c.PackValue<int32_t>(FRemoteID);
        c.PackString(FTableName);
      },
      [&](TNORVEXMessageBuffer& reply) {
        reply.Unpack(header, NORVEX_DATA_HEADER_SIZE);
        std::string text = reply.UnpackString();
        if (password != nullptr) *password = text;
        std::fill(text.begin(), text.end(), '\0');
      });
}

int64_t TNORVEXCursor::RemoteTableSize() {
  if (!FIsOpen) return 0;
  int64_t size = 0;
  RemoteRequest(
      REQUEST_TABLESIZE, [this](TNORVEXRemoteChannel& c) { c.PackValue<int32_t>(FRemoteID); },
      [&](TNORVEXMessageBuffer& reply) { size = reply.UnpackValue<int64_t>(); });
  return size;
}

// ---- Semaphores ----

bool TNORVEXCursor::RemoteSemaphore(uint16_t code, int32_t semaphore) {
  bool result = false;
  RemoteRequest(
      code,
      [&](TNORVEXRemoteChannel& c) {
        c.PackValue<int32_t>(FRemoteID);
        c.PackValue<int32_t>(semaphore);
      },
      [&](TNORVEXMessageBuffer& reply) { result = reply.UnpackValue<uint8_t>() != 0; });
  return result;
}

}  // namespace norvex
