// The remote forms of the whole-table operations: create, alter, repair, upgrade, empty, delete, rename,
// optimize and copy a table, delimited-text import and export (the file is the server's), record streams, and
// adding and deleting indexes. Each is one request of the cursor; the server's progress, log, data-lost and
// cache-error callbacks reach this cursor's callbacks while the request runs.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/table_manager.h"

namespace norvex {

namespace {

// Servers from these versions on read the stream mode and the send-errors flag (580, 590), the send-data-lost
// flag of an index build (600, 610) and the copy-data flag of a copy (550).
constexpr int64_t kStreamModeVersion = 41700;
constexpr int64_t kIndexDataLostVersion = 42500;
constexpr int64_t kCopyDataVersion = 43500;
// A definition record on the wire, field or index.
constexpr int32_t kDefinitionBytes = 768;
static_assert(kDefinitionBytes == NORVEX_FIELD_DEFINITION_SIZE);
static_assert(kDefinitionBytes == NORVEX_INDEX_DEFINITION_SIZE);

// A character set as requests carry it: each member once, ascending from 1 (0 is never a member on the wire).
std::string CharSetMembers(const TNORVEXCharSet& set) {
  std::string members;
  for (size_t c = 1; c < set.size(); ++c)
    if (set.test(c)) members.push_back(static_cast<char>(c));
  return members;
}

void PackByte(TNORVEXRemoteChannel& c, bool value) { c.PackValue<uint8_t>(value ? 1 : 0); }

void PackFieldDefinition(TNORVEXRemoteChannel& c, const TNORVEXFieldDefinition& field) {
  std::array<uint8_t, kDefinitionBytes> record{};
  WriteWireFieldDefinition(record.data(), field);
  c.Pack(record.data(), kDefinitionBytes);
}

void PackIndexDefinition(TNORVEXRemoteChannel& c, const TNORVEXIndexDefinition& definition) {
  std::array<uint8_t, kDefinitionBytes> record{};
  WriteDiskIndexDefinition(record.data(), definition);
  c.Pack(record.data(), kDefinitionBytes);
}

// The structure items of 470 and 480 up to the text-index parameters: locale, user versions, encryption and
// password, description, sizes, last auto-increment value, then the stop words (-1: no list given) and the
// two character sets.
void PackStructure(TNORVEXRemoteChannel& c, const TNORVEXTableStructure& structure) {
  c.PackValue<uint32_t>(structure.LocaleID);
  c.PackValue<uint16_t>(structure.UserMajorVersion);
  c.PackValue<uint16_t>(structure.UserMinorVersion);
  PackByte(c, structure.Encrypted);
  c.PackString(structure.Password);
  c.PackString(structure.Description);
  c.PackValue<int32_t>(structure.IndexPageSize);
  c.PackValue<int32_t>(structure.BlobBlockSize);
  c.PackValue<int32_t>(structure.LastAutoIncID);
  if (structure.TextStopWords.has_value()) {
    c.PackValue<int32_t>(static_cast<int32_t>(structure.TextStopWords->size()));
    for (const std::string& word : *structure.TextStopWords) c.PackString(word);
  } else {
    c.PackValue<int32_t>(-1);
  }
  c.PackString(CharSetMembers(structure.TextSpaceChars));
  c.PackString(CharSetMembers(structure.TextIncludeChars));
}

// The definitions items: the fields, the index count, the indexes 0 to that count and the text index's slot.
void PackDefinitions(TNORVEXRemoteChannel& c, const TNORVEXTableStructure& structure) {
  c.PackValue<uint16_t>(static_cast<uint16_t>(structure.Fields.size()));
  for (const TNORVEXFieldDefinition& field : structure.Fields) PackFieldDefinition(c, field);
  c.PackValue<uint8_t>(structure.IndexCount);
  for (size_t slot = 0; slot <= structure.IndexCount; ++slot) PackIndexDefinition(c, structure.Indexes[slot]);
  PackIndexDefinition(c, structure.Indexes[NORVEX_INDEX_POS_TEXT]);
}

}  // namespace

// ---- Create and alter ----

void TNORVEXCursor::RemoteCreateTable(const TNORVEXTableStructure& structure, bool overwrite, bool keepOpen) {
  RemoteRequest(REQUEST_CREATETABLE, [&](TNORVEXRemoteChannel& c) {
    c.PackValue<int32_t>(FRemoteID);
    c.PackString(FTableName);
    PackByte(c, FTemporary);
    PackStructure(c, structure);
    PackByte(c, overwrite);
    PackDefinitions(c, structure);
  });
  // The server leaves its cursor closed; kept open, this cursor opens the new table as any other.
  if (keepOpen) OpenCursor();
}

void TNORVEXCursor::RemoteAlterTable(const TNORVEXTableStructure& structure, bool suppressBackups,
                                     bool sendProgress, bool sendDataLost) {
  RemoteRequest(REQUEST_ALTERTABLE, [&](TNORVEXRemoteChannel& c) {
    c.PackValue<int32_t>(FRemoteID);
    c.PackString(FTableName);
    PackStructure(c, structure);
    PackByte(c, suppressBackups);
    PackByte(c, sendProgress);
    PackByte(c, sendDataLost);
    PackDefinitions(c, structure);
  });
}

// ---- Work on the closed table by name ----

bool TNORVEXCursor::RemoteRepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress,
                                      bool sendLog, bool forceIndexRebuild) {
  bool result = false;
  RemoteRequest(
      REQUEST_REPAIRTABLE,
      [&](TNORVEXRemoteChannel& c) {
        c.PackValue<int32_t>(FRemoteID);
        c.PackString(FTableName);
        PackByte(c, verifyOnly);
        PackByte(c, fixBlobSignatures);
        PackByte(c, sendProgress);
        PackByte(c, sendLog);
        PackByte(c, forceIndexRebuild);
      },
      [&](TNORVEXMessageBuffer& reply) { result = reply.UnpackValue<uint8_t>() != 0; });
  return result;
}

void TNORVEXCursor::RemoteUpgradeTable(bool sendProgress, bool sendLog) {
  RemoteRequest(REQUEST_UPGRADETABLE, [&](TNORVEXRemoteChannel& c) {
    c.PackValue<int32_t>(FRemoteID);
    c.PackString(FTableName);
    PackByte(c, sendProgress);
    PackByte(c, sendLog);
  });
}

void TNORVEXCursor::RemoteDeleteTable() {
  RemoteRequest(REQUEST_DELETETABLE, [&](TNORVEXRemoteChannel& c) {
    c.PackValue<int32_t>(FRemoteID);
    c.PackString(FTableName);
  });
}

void TNORVEXCursor::RemoteRenameTable(const std::string& newTableName) {
  RemoteRequest(REQUEST_RENAMETABLE, [&](TNORVEXRemoteChannel& c) {
    c.PackValue<int32_t>(FRemoteID);
    c.PackString(FTableName);
    c.PackString(newTableName);
  });
}

int32_t TNORVEXCursor::RemoteOptimizeTable(const std::string& optimizeIndexName, bool suppressBackups,
                                           bool sendProgress) {
  RemoteRequest(REQUEST_OPTIMIZETABLE, [&](TNORVEXRemoteChannel& c) {
    c.PackValue<int32_t>(FRemoteID);
    c.PackString(FTableName);
    c.PackString(optimizeIndexName);
    PackByte(c, suppressBackups);
    PackByte(c, sendProgress);
  });
  // The server keeps its count.
  return 0;
}

// ---- Work on the open table ----

void TNORVEXCursor::RemoteEmptyTable() {
  RemoteRequest(
      REQUEST_EMPTYTABLE, [this](TNORVEXRemoteChannel& c) { c.PackValue<int32_t>(FRemoteID); },
      [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
}

void TNORVEXCursor::RemoteCopyTable(const std::string& newDatabaseName, const std::string& newTableName,
                                    bool copyIndexes, bool sendProgress, bool copyData) {
  // The server copies the table its cursor has open: a closed cursor is opened for the copy and closed again.
  const bool openedHere = !FIsOpen;
  if (openedHere) OpenCursor();
  try {
    RemoteRequest(
        REQUEST_COPYTABLE,
        [&](TNORVEXRemoteChannel& c) {
          c.PackValue<int32_t>(FRemoteID);
          c.PackString(newDatabaseName);
          c.PackString(newTableName);
          PackByte(c, copyIndexes);
          PackByte(c, sendProgress);
          if (GetRemoteEngineVersion() >= kCopyDataVersion) PackByte(c, copyData);
        },
        [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
  } catch (...) {
    if (openedHere) CloseAfterFailure(false);
    throw;
  }
  if (openedHere) CloseCursor(false);
}

int32_t TNORVEXCursor::RemoteTransferTable(bool import, const std::string& fileName, char delimiter,
                                           uint16_t fieldCount, const TNORVEXFieldDefinition* const* fields,
                                           const std::string& dateFormat, const std::string& timeFormat,
                                           char decSeparator, bool headers, bool sendProgress) {
  RemoteRequest(
      import ? REQUEST_IMPORTTABLE : REQUEST_EXPORTTABLE,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.PackString(fileName);
        c.PackValue<uint8_t>(static_cast<uint8_t>(delimiter));
        c.PackValue<uint16_t>(fieldCount);
        // The server names each column's field by its number; a column without a field travels as a blank
        // definition, which names none.
        for (uint16_t i = 0; i < fieldCount; ++i) {
          const TNORVEXFieldDefinition* field = fields != nullptr ? fields[i] : nullptr;
          PackFieldDefinition(c, field != nullptr ? *field : TNORVEXFieldDefinition());
        }
        c.PackString(dateFormat);
        c.PackString(timeFormat);
        c.PackValue<uint8_t>(static_cast<uint8_t>(decSeparator));
        PackByte(c, headers);
        PackByte(c, sendProgress);
      },
      [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
  return 0;
}

// ---- Streams ----

void TNORVEXCursor::RemoteSaveToStream(std::vector<uint8_t>& dest, uint8_t mode, bool sendProgress) {
  dest.clear();
  RemoteRequest(
      REQUEST_SAVETOSTREAM,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        if (GetRemoteEngineVersion() >= kStreamModeVersion) c.PackValue<uint8_t>(mode);
        PackByte(c, sendProgress);
      },
      [&](TNORVEXMessageBuffer& reply) {
        // The size is the peer's word: the image item must hold exactly that many bytes.
        const int32_t size = reply.UnpackValue<int32_t>();
        if (size < 0 || size > reply.RemainingSize())
          FDatabaseManager.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
        std::vector<uint8_t> image(static_cast<size_t>(size));
        reply.Unpack(image.data(), size);
        UnpackRemoteCursorInfo(reply);
        dest.swap(image);
      });
}

void TNORVEXCursor::RemoteLoadFromStream(const uint8_t* source, int32_t sourceSize, uint8_t mode,
                                         bool sendProgress, bool sendErrors) {
  // Nothing to load, as a local load takes it: the server then only finishes its progress.
  if (sourceSize < 0 || source == nullptr) sourceSize = 0;
  const bool current = GetRemoteEngineVersion() >= kStreamModeVersion;
  RemoteRequest(
      REQUEST_LOADFROMSTREAM,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.PackValue<int32_t>(sourceSize);
        c.Pack(source, sourceSize);
        if (current) c.PackValue<uint8_t>(mode);
        PackByte(c, sendProgress);
        if (current) PackByte(c, sendErrors);
      },
      [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
}

// ---- Indexes ----

void TNORVEXCursor::RemoteAddIndex(bool primary, TNORVEXIndexDefinition& definition, bool sendProgress,
                                   bool sendDataLost) {
  RemoteRequest(
      primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        PackIndexDefinition(c, definition);
        PackByte(c, sendProgress);
        if (GetRemoteEngineVersion() >= kIndexDataLostVersion) PackByte(c, sendDataLost);
      },
      [&](TNORVEXMessageBuffer& reply) {
        // The server built the index: the definition joins this table's, for keys of searches and ranges.
        if (primary)
          FTableManager->AddPrimaryIndex(definition);
        else
          FTableManager->AddSecondaryIndex(definition);
        InternalUpdateKeyInformation();
        UnpackRemoteCursorInfo(reply);
      });
}

void TNORVEXCursor::RemoteDeleteIndex(const std::string& deleteIndexName) {
  RemoteRequest(
      REQUEST_DELETEINDEX,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.PackString(deleteIndexName);
      },
      [&](TNORVEXMessageBuffer& reply) {
        // The server freed the pages: here the definition goes, the later ones moving down, and a deleted
        // primary index gives way to the record-ID index.
        const std::string wanted = TrimText(deleteIndexName);
        int found = -1;
        for (int pos = 0; pos <= GetIndexCount() && found < 0; ++pos)
          if (SameText(TrimText(GetIndexDefinition(pos).IndexName), wanted)) found = pos;
        CancelRange();
        if (found >= 0) FTableManager->DeleteIndex(found, true);
        InternalSetIndexPos(0);
        InternalUpdateKeyInformation();
        UnpackRemoteCursorInfo(reply);
      });
}

void TNORVEXCursor::RemoteDeleteAllIndexes() {
  RemoteRequest(
      REQUEST_DELETEALLINDEXES, [this](TNORVEXRemoteChannel& c) { PackRemotePosition(c); },
      [this](TNORVEXMessageBuffer& reply) {
        CancelRange();
        for (int pos = GetIndexCount(); pos >= 0; --pos) FTableManager->DeleteIndex(pos, true);
        InternalSetIndexPos(0);
        InternalUpdateKeyInformation();
        UnpackRemoteCursorInfo(reply);
      });
}

}  // namespace norvex
