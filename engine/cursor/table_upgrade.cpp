// The upgrade of a closed table written by an older engine (format versions 0 to 5) to the current layouts:
// the old data, index and BLOB files are read whole, converted into temporary files, and only when all three
// are converted are they switched in; a repair then rebuilds the indexes, the record count and the BLOB
// signatures.

#include "engine/cursor/table_upgrade.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/progress_percent.h"
#include "engine/cursor/repair_log_texts.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_utils.h"
#include "engine/foundation/v123.h"
#include "engine/storage/blob_file_layout.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/data_types.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/password.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_password.h"

namespace norvex {

void CalcUpgradeRecordHash(const uint8_t* recordBuffer, uint8_t* hashBuffer, TMD5Digest& digest,
                           const std::vector<TNORVEXFieldDefinition>& fieldDefinitions, uint16_t fieldCount,
                           uint16_t recordLength) {
  bool hasBlob = false;
  for (uint16_t i = 0; i < fieldCount; ++i) hasBlob = hasBlob || fieldDefinitions[i].DataType == NORVEX_BLOB;
  if (!hasBlob) {
    MD5Buffer(recordBuffer + NORVEX_RECORD_HEADER_SIZE, recordLength - NORVEX_RECORD_HEADER_SIZE, digest);
    return;
  }
  std::memset(hashBuffer, 0, recordLength);
  for (uint16_t i = 0; i < fieldCount; ++i) {
    const TNORVEXFieldDefinition& field = fieldDefinitions[i];
    if (field.DataType == NORVEX_BLOB || field.Hidden) continue;
    std::memcpy(hashBuffer + field.Offset, recordBuffer + field.Offset, static_cast<size_t>(field.DataSize) + 1);
  }
  MD5Buffer(hashBuffer + NORVEX_RECORD_HEADER_SIZE, recordLength - NORVEX_RECORD_HEADER_SIZE, digest);
}

std::string ConvertExpressionToAnsi(const std::string& text, uint8_t dataType) {
  if (text.empty()) return text;
  const auto settings = GetFormatSettings();
  auto is = [&text](const char* word) { return SameText(text, word); };
  // A text the locale does not read stays as it was: the value check reports it when it is used.
  try {
    switch (dataType) {
      case NORVEX_DATE:
        if (is("DATE")) return "CURRENT_DATE";
        if (IsADateNonAnsi(text)) return AnsiDateToStr(LocaleStrToDate(text, *settings, GetCurrentYear()));
        return text;
      case NORVEX_TIME:
        if (is("TIME")) return "CURRENT_TIME";
        if (IsATimeNonAnsi(text)) return AnsiTimeToStr(LocaleStrToTime(text, *settings), true);
        return text;
      case NORVEX_TIMESTAMP:
        if (is("NOW")) return "CURRENT_TIMESTAMP";
        if (is("DATE")) return "CURRENT_DATE";
        if (is("TIME")) return "CURRENT_TIME";
        if (IsADateTimeNonAnsi(text))
          return AnsiDateTimeToStr(LocaleStrToDateTime(text, *settings, GetCurrentYear()), true);
        if (IsADateNonAnsi(text)) return AnsiDateToStr(LocaleStrToDate(text, *settings, GetCurrentYear()));
        if (IsATimeNonAnsi(text)) return AnsiTimeToStr(LocaleStrToTime(text, *settings), true);
        return text;
      case NORVEX_FLOAT:
        return AnsiFloatToStr(TextToFloat(text, settings->DecimalSeparator));
      case NORVEX_BCD:
        return AnsiCurrToStr(TextToCurr(text, settings->DecimalSeparator));
      default:
        return text;
    }
  } catch (const std::exception&) {
    return text;
  }
}

namespace {

const std::string kVersionText = "4.00";

// Sizes of the old layouts.
constexpr int32_t kOldDataHeaderSize = 127;
constexpr int32_t kV1FieldDefinitionSize = 265;
constexpr int32_t kV123FieldDefinitionSize = 768;
constexpr int32_t kOldRecordHeaderSize = 9;
constexpr int32_t kV1IndexHeaderSize = 2560;
constexpr int32_t kV1IndexDefinitionSize = 76;
constexpr int32_t kV23IndexHeaderSize = 4096;
constexpr int32_t kV23IndexDefinitionSize = 120;
constexpr int32_t kV23PageSize = 4096;
constexpr int32_t kOldBlobHeaderSize = 512;
constexpr uint16_t kRecordIDField = 65535;

// A string[n] of the old layouts: a length byte, then n - 1 characters.
std::string OldString(const uint8_t* p, int32_t n) {
  const int32_t length = std::min<int32_t>(p[0], n - 1);
  return std::string(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(length));
}

struct TOldDataHeader {
  int32_t UpdateStamp = 0;
  int32_t BlobBlockSize = 0;
  uint8_t VersionNum = 0;
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 0;
  int32_t LastRecordID = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  double LastUpdated = 0;
  std::string Description;
  bool Encrypted = false;
  std::string Password;  // descrambled
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  int32_t LastBlobSignature = 0;
};

// An encrypted old header keeps its description and password scrambled, each field by itself: descrambled in
// place here, before the header is read.
void DescrambleOldHeader(uint8_t* p, const TNORVEXEngineManager& engine) {
  if (p[86] == 0) return;
  V123DecryptBuffer(p + 35, 51, engine.FV123HeaderSeed, engine.FV123HeaderKey);
  V123DecryptBuffer(p + 87, 16, engine.FV123HeaderSeed, engine.FV123HeaderKey);
}

// Any other unit of an encrypted old table (the definitions, a record, the index header, a page, the BLOB header,
// a block's header or its data) was scrambled by itself, its byte count starting at 0.
void DescrambleOldUnit(uint8_t* p, int64_t size, const TNORVEXEngineManager& engine) {
  V123DecryptBuffer(p, static_cast<int32_t>(size), engine.FV123ContentSeed, engine.FV123ContentKey);
}

TOldDataHeader ReadOldDataHeader(const uint8_t* p) {
  TOldDataHeader h;
  h.UpdateStamp = GetI32(p);
  h.BlobBlockSize = GetI32(p + 4);
  h.VersionNum = p[8];
  h.NextFreeRecord = GetI32(p + 9);
  h.NextEndingRecord = GetI32(p + 13);
  h.LastRecordID = GetI32(p + 17);
  h.RecordLength = GetU16(p + 21);
  h.FieldCount = GetU16(p + 23);
  h.BlobFieldCount = GetU16(p + 25);
  h.LastUpdated = GetF64(p + 27);
  h.Description = OldString(p + 35, 51);
  h.Encrypted = p[86] != 0;
  h.Password = OldString(p + 87, 16);
  h.LanguageID = GetU16(p + 103);
  h.SortID = GetU16(p + 105);
  h.UserMajorVersion = GetU16(p + 107);
  h.UserMinorVersion = GetU16(p + 109);
  h.LastBlobSignature = GetI32(p + 112);
  return h;
}

// The current header that an old one becomes; the caller settles what differs between display and upgrade.
TNORVEXDataHeader ConvertedDataHeader(const TOldDataHeader& old, const TMD5Digest& signature) {
  TNORVEXDataHeader h;
  h.UpdateStamp = old.UpdateStamp;
  h.VersionNum = old.VersionNum;
  h.FileSignature = signature;
  h.NextFreeRecord = old.NextFreeRecord;
  h.NextEndingRecord = old.NextEndingRecord;
  h.LastRecordID = old.LastRecordID;
  h.LastAutoIncID = old.LastRecordID;
  h.RecordCount = 0;
  h.RecordLength = old.RecordLength;
  h.FieldCount = old.FieldCount;
  h.BlobFieldCount = old.BlobFieldCount;
  h.BlobBlockSize = old.BlobBlockSize;
  h.LastBlobSignature = old.LastBlobSignature;
  h.IndexPageSize = kV23PageSize;
  h.LastUpdated = old.LastUpdated;
  h.Description = old.Description.substr(0, NORVEX_MAX_DESCRIPTION);
  h.Encrypted = old.Encrypted;
  h.LocaleID = OSLocaleID(old.LanguageID, old.SortID);
  h.UserMajorVersion = old.UserMajorVersion;
  h.UserMinorVersion = old.UserMinorVersion;
  return h;
}

// An old field definition with the old offset and the bytes its value takes in an old record.
struct TOldField {
  TNORVEXFieldDefinition Definition;
  uint16_t OldOffset = 0;
};

TOldField ReadOldField(const uint8_t* p, uint8_t version) {
  TOldField f;
  TNORVEXFieldDefinition& d = f.Definition;
  d.FieldNum = GetU16(p);
  d.FieldName = OldString(p + 2, 31);
  d.Description = OldString(p + 33, 51);
  d.DataType = p[84];
  d.SubType = p[85];
  d.Length = p[86];
  d.Decimals = p[87];
  if (version <= 2) {
    f.OldOffset = GetU16(p + 88);
    d.Required = p[90] != 0;
    d.Minimum = OldString(p + 92, 51);
    d.Maximum = OldString(p + 143, 51);
    d.Default = OldString(p + 194, 51);
  } else {
    f.OldOffset = GetU16(p + 90);
    d.Required = p[92] != 0;
    if (version >= 4) d.CharCase = p[93];
    d.Minimum = OldString(p + 94, 51);
    d.Maximum = OldString(p + 145, 51);
    d.Default = OldString(p + 196, 51);
  }
  return f;
}

bool IsAutoInc(const TNORVEXFieldDefinition& d) {
  return d.DataType == NORVEX_INTEGER && d.SubType == NORVEX_SUBTYPE_AUTOINC;
}

// Bytes an old record holds for the field from its offset.
int32_t OldValueSize(const TNORVEXFieldDefinition& d, uint8_t version) {
  if (IsAutoInc(d)) return 4;
  if (d.DataType == NORVEX_BLOB) return version <= 3 ? 5 : (version == 4 ? 9 : 1 + d.DataSize);
  if (d.DataType == NORVEX_BCD && version < 5) return 9;
  return 1 + d.DataSize;
}

// A BLOB reference of the formats below 5 is a byte offset into the BLOB file; the current one a block number.
int32_t ConvertReference(int32_t reference, int32_t oldBlockSize) {
  return reference > 0 ? (reference - kOldBlobHeaderSize) / oldBlockSize + 1 : reference;
}

// A record's reference to its BLOB: the first block and the signature the record holds for it.
struct TBlobReference {
  int32_t FirstBlock;
  int32_t Signature;
};

// Blocks of an old size that was not a multiple of 8 grow to the rounded size, and the current format reads a
// BLOB as full blocks up to its last: each chain's bytes are moved forward through its own blocks, in chain order,
// so that every block but the last one the data reaches is full. Blocks past the data stay chained and empty, as
// a shrunken BLOB leaves them; block numbers, links and the free chain stay as they were. firstBlocks are the
// records' references in record order; a chain is followed while its links stay inside the file and meet no block
// already refilled (what lies beyond is the closing repair's to report).
void RefillBlobChains(std::vector<uint8_t>& blob, int32_t blocks, int32_t blockSize, int32_t oldBlockSize,
                      const std::vector<TBlobReference>& firstBlocks) {
  const int32_t area = blockSize - NORVEX_BLOCK_HEADER_SIZE;
  const int32_t oldArea = oldBlockSize - NORVEX_BLOCK_HEADER_SIZE;
  auto at = [&](int32_t b) { return blob.data() + NORVEX_BLOB_HEADER_SIZE + int64_t{b - 1} * blockSize; };
  std::vector<bool> refilled(static_cast<size_t>(blocks) + 1, false);
  std::vector<uint8_t> data;
  for (const TBlobReference& reference : firstBlocks) {
    const int32_t first = reference.FirstBlock;
    if (first < 1 || first > blocks || refilled[first]) continue;
    std::vector<int32_t> chain;
    for (int32_t b = first; b >= 1 && b <= blocks && !refilled[b]; b = GetI32(at(b) + 4)) {
      refilled[b] = true;
      chain.push_back(b);
    }
    const int64_t total = std::max(GetI32(at(first) + 14), 0);
    data.clear();
    for (const int32_t b : chain) {
      const int64_t length =
          std::min<int64_t>({GetU16(at(b) + 8), oldArea, total - static_cast<int64_t>(data.size())});
      if (length <= 0) break;
      data.insert(data.end(), at(b) + NORVEX_BLOCK_HEADER_SIZE, at(b) + NORVEX_BLOCK_HEADER_SIZE + length);
    }
    size_t from = 0;
    for (const int32_t b : chain) {
      uint8_t* p = at(b);
      const size_t n = std::min(static_cast<size_t>(area), data.size() - from);
      std::memset(p + NORVEX_BLOCK_HEADER_SIZE, 0, static_cast<size_t>(area));
      if (n > 0) std::memcpy(p + NORVEX_BLOCK_HEADER_SIZE, data.data() + from, n);
      PutU16(p + 8, static_cast<uint16_t>(n));
      from += n;
    }
  }
}

// The old files are read whole and the new ones written whole through the engine's files, so that an in-memory
// database upgrades alike.
class TUpgradeFiles {
 public:
  TUpgradeFiles(TNORVEXEngineManager& engine, TNORVEXBaseObject* owner, bool inMemory)
      : FEngine(engine), FOwner(owner), FInMemory(inMemory) {}

  std::vector<uint8_t> ReadAll(const std::string& name) {
    TNORVEXEngineFile file(FEngine.FileServices(), FOwner);
    file.SetInMemory(FInMemory);
    file.SetFileName(name);
    file.SetExclusive(true);
    file.SetReadOnly(true);
    file.OpenFile();
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(static_cast<size_t>(file.GetSize()));
      file.Seek(0);
      if (!bytes.empty()) file.Read(bytes.data(), static_cast<int32_t>(bytes.size()), false);
    } catch (...) {
      file.CloseFile();
      throw;
    }
    file.CloseFile();
    return bytes;
  }

  void WriteAll(const std::string& name, const std::vector<uint8_t>& bytes) {
    TNORVEXEngineFile file(FEngine.FileServices(), FOwner);
    file.SetInMemory(FInMemory);
    file.SetFileName(name);
    file.SetExclusive(true);
    file.CreateFile();
    try {
      file.Seek(0);
      if (!bytes.empty()) file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    } catch (...) {
      file.CloseFile();
      throw;
    }
    file.CloseFile();
  }

  bool Exists(const std::string& name) { return FEngine.FileExists(name, FInMemory); }

  // Raises the engine's error for the file when the rename fails.
  void Rename(const std::string& name, const std::string& newName) {
    TNORVEXEngineFile file(FEngine.FileServices(), FOwner);
    file.SetInMemory(FInMemory);
    file.SetFileName(name);
    file.RenameFile(newName);
  }

 private:
  TNORVEXEngineManager& FEngine;
  TNORVEXBaseObject* FOwner;
  bool FInMemory;
};

// One converted file waiting to be switched in: the table's file, its upgrade name and the temporary file.
struct TUpgradeSwitch {
  std::string Current;
  std::string Kept;
  std::string Temporary;
};

}  // namespace

bool TNORVEXCursor::ReadOldClosedDataHeader(const uint8_t* bytes, int32_t size, uint8_t* header,
                                            std::string* password) {
  if (size < kOldDataHeaderSize || bytes[8] >= NORVEX_FILE_VERSION) return false;
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  uint8_t plain[kOldDataHeaderSize];
  std::memcpy(plain, bytes, sizeof(plain));
  DescrambleOldHeader(plain, engine);
  const TOldDataHeader old = ReadOldDataHeader(plain);
  // The old header holds the password itself: the session must know it (or be given it) to see the table.
  if (old.Encrypted) {
    TNORVEXSessionManager& session = FDatabaseManager.SessionManager();
    TNORVEXPassword known(session);
    (void)GetDigestForPassword({session, known, GetProperTableName(), GetProperDatabaseName()}, old.Password);
    if (password != nullptr) *password = known.Password();
  }
  const TNORVEXDataHeader values = ConvertedDataHeader(old, engine.SignatureDigest());
  std::memset(header, 0, NORVEX_DATA_HEADER_SIZE);
  WriteDataHeader(header, values);
  return true;
}

void TNORVEXCursor::UpgradeTable(bool sendProgress, bool sendLog) {
  // A local run calls every callback that is set; the two flags only matter to a server forwarding them.
  (void)sendProgress;
  (void)sendLog;
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  struct TClearCallbacks {
    TNORVEXCursor& Cursor;
    ~TClearCallbacks() {
      Cursor.SetSteppedProgressCallback(nullptr, nullptr);
      Cursor.SetLogCallback(nullptr, nullptr);
    }
  };
  if (IsRemote()) {
    TClearCallbacks clearAfterRequest{*this};
    RemoteUpgradeTable(sendProgress, sendLog);
    return;
  }
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  const bool inMemory = FDatabaseManager.GetInMemory();
  const std::string name = TableName();
  const std::string base = FDatabaseManager.Directory() + FTableName;
  TUpgradeFiles files(engine, this, inMemory);
  const uint16_t step = DatabaseManager().GetProgressPercent();

  // ---- Data header ----
  std::vector<uint8_t> oldData = files.ReadAll(base + engine.FDataExtension);
  if (oldData.size() < 9) RaiseCursorError(NORVEX_HEADERCORRUPT);
  const uint8_t version = oldData[8];
  if (version == NORVEX_FILE_VERSION) {
    DoLog(name + " is already at the highest table version of " + kVersionText + ", upgrade aborted");
    return;
  }
  if (version > NORVEX_FILE_VERSION) {
    DoLog(name + " is already at a higher table version then the current engine version, upgrade aborted");
    return;
  }
  TClearCallbacks clearCallbacks{*this};
  if (oldData.size() < static_cast<size_t>(kOldDataHeaderSize)) RaiseCursorError(NORVEX_HEADERCORRUPT);
  DescrambleOldHeader(oldData.data(), engine);
  const TOldDataHeader old = ReadOldDataHeader(oldData.data());
  const bool encrypted = old.Encrypted;
  // The old file is trusted no further than its own sizes: every count and offset is checked before use.
  if (old.FieldCount < 1 || old.FieldCount > NORVEX_MAX_FIELDS || old.BlobFieldCount > old.FieldCount ||
      old.NextEndingRecord < 1 || old.RecordLength < kOldRecordHeaderSize)
    RaiseCursorError(NORVEX_HEADERCORRUPT);
  const int32_t oldDefinitionSize = version <= 2 ? kV1FieldDefinitionSize : kV123FieldDefinitionSize;
  const int64_t definitionsEnd = kOldDataHeaderSize + int64_t{old.FieldCount} * oldDefinitionSize;
  const int64_t recordsEnd = definitionsEnd + int64_t{old.NextEndingRecord - 1} * old.RecordLength;
  if (recordsEnd > static_cast<int64_t>(oldData.size())) RaiseCursorError(NORVEX_FILECORRUPT);
  int32_t oldBlockSize = 512;
  if (old.BlobFieldCount != 0) {
    const int64_t rounded = BlockOffset(old.BlobBlockSize, 8);
    if (rounded < 64 || rounded > 65536) RaiseCursorError(NORVEX_HEADERCORRUPT);
    oldBlockSize = old.BlobBlockSize;
  }
  TNORVEXDataHeader header = ConvertedDataHeader(old, engine.SignatureDigest());
  if (!TNORVEXEngineManager::IsValidLocale(header.LocaleID)) RaiseCursorError(NORVEX_CANNOTLOADLDDRV);
  DoLog("Upgrade of table " + name + " to version " + kVersionText + " started at " + NowText());

  // The session must know the table's password (or be given it); the new files are enciphered with it.
  TNORVEXSessionManager& session = FDatabaseManager.SessionManager();
  TNORVEXPassword password(session);
  if (encrypted)
    header.Digest =
        GetDigestForPassword({session, password, GetProperTableName(), GetProperDatabaseName()}, old.Password);
  // Each unit of the new files is enciphered as one chain, as the table's own writes do.
  auto encipher = [&](std::vector<uint8_t>& bytes, int64_t at, int64_t size) {
    if (encrypted) engine.Encrypt(password.Data(), bytes.data() + at, static_cast<int32_t>(size));
  };
  auto descramble = [&](std::vector<uint8_t>& bytes, int64_t at, int64_t size) {
    if (encrypted) DescrambleOldUnit(bytes.data() + at, size, engine);
  };

  header.VersionNum = NORVEX_FILE_VERSION;
  header.BlobBlockSize = static_cast<int32_t>(BlockOffset(oldBlockSize, 8));
  if (version < 4) header.LastBlobSignature = old.BlobFieldCount * (old.NextEndingRecord - 1);

  // ---- Field definitions, in the default settings of the table's locale ----
  {
    // The formats up to version 3 gave the scrambler the block's byte count in 16 bits: only so many bytes were
    // scrambled.
    const int64_t size = definitionsEnd - kOldDataHeaderSize;
    descramble(oldData, kOldDataHeaderSize, version <= 3 ? size % 65536 : size);
  }
  std::vector<TOldField> fields;
  std::vector<TNORVEXFieldDefinition> definitions;
  {
    engine.LockLocaleSettings();
    TNORVEXLocaleSettings saved;
    TNORVEXEngineManager::GetLocaleSettings(saved);
    struct TRestoreLocale {
      TNORVEXEngineManager& Engine;
      const TNORVEXLocaleSettings& Saved;
      ~TRestoreLocale() {
        TNORVEXEngineManager::SetLocaleSettings(Saved);
        Engine.UnlockLocaleSettings();
      }
    } restore{engine, saved};
    TNORVEXLocaleSettings tableSettings;
    TNORVEXEngineManager::GetDefaultLocaleSettings(header.LocaleID, tableSettings);
    TNORVEXEngineManager::SetLocaleSettings(tableSettings);
    TNORVEXProgressSteps progress(step, [this, &name](uint16_t percent) {
      DoSteppedProgress("Upgrading field definitions for " + name, percent);
    });
    uint16_t offset = NORVEX_RECORD_HEADER_SIZE;
    for (uint16_t i = 0; i < old.FieldCount; ++i) {
      TOldField f = ReadOldField(oldData.data() + kOldDataHeaderSize + int64_t{i} * oldDefinitionSize, version);
      TNORVEXFieldDefinition& d = f.Definition;
      d.FieldName = d.FieldName.substr(0, NORVEX_MAX_FIELD_NAME);
      d.Offset = offset;
      if (d.DataType == NORVEX_BLOB && d.SubType != 0 && d.SubType != NORVEX_SUBTYPE_MEMO && d.SubType != 26)
        d.SubType = 0;
      if (version < 5) {
        d.Minimum = ConvertExpressionToAnsi(d.Minimum, d.DataType).substr(0, 100);
        d.Maximum = ConvertExpressionToAnsi(d.Maximum, d.DataType).substr(0, 100);
        d.Default = ConvertExpressionToAnsi(d.Default, d.DataType).substr(0, 100);
      }
      if (SameText(d.FieldName, "RecordID") || SameText(d.FieldName, "RecordHash")) {
        DoLog("Field name '" + d.FieldName + "' is a reserved field name and has been changed to '_" + d.FieldName +
              "'");
        d.FieldName = ("_" + d.FieldName).substr(0, NORVEX_MAX_FIELD_NAME);
      }
      UpdateFieldSize(d);
      UpdateFieldDecimals(d);
      if (int64_t{f.OldOffset} + OldValueSize(d, version) > old.RecordLength)
        RaiseCursorError(NORVEX_HEADERCORRUPT);
      if (int64_t{offset} + d.DataSize + 1 > 65528) RaiseCursorError(NORVEX_RECTOOBIG);
      offset = static_cast<uint16_t>(offset + d.DataSize + 1);
      definitions.push_back(d);
      fields.push_back(std::move(f));
      progress.Progress(i + 1, old.FieldCount);
    }
    progress.Finish();
    const int64_t length = BlockOffset(offset, 8);
    if (length > 65528) RaiseCursorError(NORVEX_RECTOOBIG);
    header.RecordLength = static_cast<uint16_t>(length);
  }
  const uint16_t newLength = header.RecordLength;
  std::vector<uint8_t> newData(NORVEX_DATA_HEADER_SIZE + size_t{old.FieldCount} * NORVEX_FIELD_DEFINITION_SIZE);
  WriteDataHeader(newData.data(), header);
  for (uint16_t i = 0; i < old.FieldCount; ++i)
    WriteDiskFieldDefinition(newData.data() + NORVEX_DATA_HEADER_SIZE + size_t{i} * NORVEX_FIELD_DEFINITION_SIZE,
                             definitions[i]);
  encipher(newData, NORVEX_DATA_HEADER_SIZE, int64_t{old.FieldCount} * NORVEX_FIELD_DEFINITION_SIZE);
  DoLog("Field definitions of " + name + " upgraded to latest table version " + kVersionText);

  // ---- Records ----
  std::vector<TBlobReference> firstBlocks;  // every record's BLOB references, converted, in record order
  {
    TNORVEXProgressSteps progress(
        step, [this, &name](uint16_t percent) { DoSteppedProgress("Upgrading records for " + name, percent); });
    const int32_t count = old.NextEndingRecord - 1;
    std::vector<uint8_t> record(newLength);
    std::vector<uint8_t> hashBuffer(newLength);
    for (int32_t r = 1; r <= count; ++r) {
      const int64_t slot = definitionsEnd + int64_t{r - 1} * old.RecordLength;
      descramble(oldData, slot, old.RecordLength);
      const uint8_t* from = oldData.data() + slot;
      std::fill(record.begin(), record.end(), 0);
      std::memcpy(record.data(), from, kOldRecordHeaderSize);
      int32_t k = 1;
      for (const TOldField& f : fields) {
        const TNORVEXFieldDefinition& d = f.Definition;
        uint8_t* to = record.data() + d.Offset;
        const uint8_t* at = from + f.OldOffset;
        if (IsAutoInc(d)) {
          to[0] = 1;
          std::memcpy(to + 1, at, 4);
        } else if (d.DataType == NORVEX_BLOB && version < 5) {
          std::memcpy(to, at, version == 4 ? 9 : 5);
          PutI32(to + 1, ConvertReference(GetI32(to + 1), oldBlockSize));
          if (version <= 3) PutI32(to + 5, (r - 1) * old.BlobFieldCount + k);
          ++k;
        } else if (d.DataType == NORVEX_BCD && version < 5) {
          to[0] = at[0];
          const TBcd value = CurrToTBCD(CompToCurr(static_cast<int64_t>(GetU64(at + 1))), d.Decimals);
          std::memcpy(to + 1, &value, sizeof(value));
        } else {
          std::memcpy(to, at, size_t{d.DataSize} + 1);
        }
        if (d.DataType == NORVEX_BLOB && GetI32(to + 1) > 0)
          firstBlocks.push_back({GetI32(to + 1), GetI32(to + 5)});
      }
      TMD5Digest digest;
      CalcUpgradeRecordHash(record.data(), hashBuffer.data(), digest, definitions, old.FieldCount, newLength);
      std::memcpy(record.data() + NORVEX_RECORD_HASH_POS, digest.v, sizeof(digest.v));
      encipher(record, 0, newLength);
      newData.insert(newData.end(), record.begin(), record.end());
      progress.Progress(r, count);
    }
    DoLog(std::to_string(count) + " records of " + name + " upgraded to latest table version " + kVersionText);
  }

  std::vector<TUpgradeSwitch> switches;
  auto temporary = [&](const std::string& extension) {
    return engine.GetTempFileName(FDatabaseManager.Directory(), extension, inMemory);
  };
  struct TDropTemporaries {
    TNORVEXEngineManager& Engine;
    std::vector<TUpgradeSwitch>& Switches;
    bool InMemory;
    bool Done = false;
    ~TDropTemporaries() {
      if (Done) return;
      for (const TUpgradeSwitch& s : Switches) (void)Engine.TryDeleteFile(s.Temporary, InMemory);
    }
  } dropTemporaries{engine, switches, inMemory};
  switches.push_back({base + engine.FDataExtension, base + engine.FDataUpgradeExtension,
                      temporary(engine.FDataTempExtension)});
  files.WriteAll(switches.back().Temporary, newData);

  // ---- Index file ----
  const std::string indexName = base + engine.FIndexExtension;
  if (files.Exists(indexName)) {
    std::vector<uint8_t> oldIndex = files.ReadAll(indexName);
    const int32_t oldHeaderSize = version <= 2 ? kV1IndexHeaderSize : kV23IndexHeaderSize;
    if (oldIndex.size() < static_cast<size_t>(oldHeaderSize)) RaiseCursorError(NORVEX_INDEXCORRUPT);
    descramble(oldIndex, 0, oldHeaderSize);
    const uint8_t* oh = oldIndex.data();
    const uint8_t indexCount = oh[13];
    if (indexCount > NORVEX_MAX_SECONDARY_INDEXES) RaiseCursorError(NORVEX_INDEXCORRUPT);
    TNORVEXIndexHeader indexHeader;
    indexHeader.UpdateStamp = GetI32(oh);
    indexHeader.VersionNum = NORVEX_FILE_VERSION;
    indexHeader.FileSignature = engine.SignatureDigest();
    indexHeader.NextFreePage = 0;
    indexHeader.NextEndingPage = 1;
    indexHeader.IndexCount = indexCount;
    std::array<TNORVEXIndexDefinition, NORVEX_INDEX_SLOTS> indexes{};
    TNORVEXProgressSteps progress(step, [this, &name](uint16_t percent) {
      DoSteppedProgress("Upgrading index definitions for " + name, percent);
    });
    auto readDefinition = [&](int32_t entry) {
      TNORVEXIndexDefinition d;
      if (version <= 2) {
        const uint8_t* p = oh + 14 + entry * kV1IndexDefinitionSize;
        d.IndexName = OldString(p, 31);
        d.KeySize = p[31];
        d.KeyDescending = p[32] != 0;
        d.KeyCaseInsensitive = p[33] != 0;
        d.KeyUnique = p[34] != 0;
        d.KeyFieldCount = p[35];
        for (int32_t j = 0; j < 16; ++j) d.KeyFields[j] = GetI16(p + 36 + 2 * j);
      } else {
        const uint8_t* p = oh + 14 + entry * kV23IndexDefinitionSize;
        d.IndexName = OldString(p, 31);
        d.KeySize = GetU16(p + 31);
        d.KeyDescending = p[33] != 0;
        d.KeyCaseInsensitive = p[34] != 0;
        d.KeyUnique = p[35] != 0;
        d.KeyCompressionType = p[36];
        d.KeyFieldCount = p[37];
        for (int32_t j = 0; j < 16; ++j) d.KeyFields[j] = GetI16(p + 54 + 2 * j);
      }
      if (d.KeyFieldCount > 16) RaiseCursorError(NORVEX_INDEXCORRUPT);
      d.KeyDescendingFields.fill(d.KeyDescending);
      return d;
    };
    for (int32_t entry = 0; entry <= indexCount; ++entry) {
      indexes[entry] = readDefinition(entry);
      if (entry > 0) progress.Progress(entry, indexCount);
    }
    progress.Finish();
    std::vector<std::vector<uint8_t>> parameterPages;
    if (version >= 3) {
      if (oh[3978] != 0) {
        TNORVEXIndexDefinition primary;
        primary.KeyUnique = true;
        primary.KeyFieldCount = 1;
        primary.KeyFields[0] = static_cast<int16_t>(kRecordIDField);
        primary.KeySize = 5;
        indexes[0] = primary;
      }
      TNORVEXIndexDefinition text;
      text.IndexName = NORVEX_TEXT_INDEX_NAME;
      text.KeySize = NORVEX_TEXT_INDEX_KEY_SIZE;
      text.KeyCompressionType = 3;
      text.NoKeyStatistics = true;
      if (version == 5) {
        const TNORVEXIndexDefinition oldText = readDefinition(32);
        text.KeyFieldCount = oldText.KeyFieldCount;
        text.KeyFields = oldText.KeyFields;
        // The parameter pages, followed from the first until a page met before or outside the file.
        int32_t page = GetI32(oh + 14 + 32 * kV23IndexDefinitionSize + 96);
        std::vector<int32_t> seen;
        while (page > 0 && (int64_t{page} + 1) * kV23PageSize <= static_cast<int64_t>(oldIndex.size()) &&
               std::find(seen.begin(), seen.end(), page) == seen.end()) {
          seen.push_back(page);
          descramble(oldIndex, int64_t{page} * kV23PageSize, kV23PageSize);
          const uint8_t* p = oldIndex.data() + int64_t{page} * kV23PageSize;
          parameterPages.emplace_back(p, p + kV23PageSize);
          page = GetI32(p + 7);
        }
      }
      indexes[NORVEX_TEXT_INDEX_SLOT] = text;
    }
    std::vector<uint8_t> newIndex(NORVEX_INDEX_FILE_HEADER_SIZE);
    if (!parameterPages.empty()) {
      indexHeader.DataRootPages[NORVEX_TEXT_INDEX_SLOT] = 1;
      // The carried pages are renumbered: each links to the one written after it.
      for (size_t i = 0; i < parameterPages.size(); ++i) {
        PutI32(parameterPages[i].data() + 7, i + 1 < parameterPages.size() ? static_cast<int32_t>(i + 2) : 0);
        newIndex.insert(newIndex.end(), parameterPages[i].begin(), parameterPages[i].end());
      }
      indexHeader.NextEndingPage = static_cast<int32_t>(parameterPages.size()) + 1;
    }
    WriteIndexHeader(newIndex.data(), indexHeader);
    for (int32_t slot = 0; slot < NORVEX_INDEX_SLOTS; ++slot)
      WriteDiskIndexDefinition(newIndex.data() + NORVEX_INDEX_HEADER_SIZE + slot * NORVEX_INDEX_DEFINITION_SIZE,
                               indexes[slot]);
    encipher(newIndex, 0, NORVEX_INDEX_HEADER_SIZE);
    encipher(newIndex, NORVEX_INDEX_HEADER_SIZE, NORVEX_INDEX_DEFINITIONS_SIZE);
    for (size_t i = 0; i < parameterPages.size(); ++i)
      encipher(newIndex, NORVEX_INDEX_FILE_HEADER_SIZE + static_cast<int64_t>(i) * kV23PageSize, kV23PageSize);
    DoLog("Index definitions of " + name + " upgraded to latest table version " + kVersionText);
    switches.push_back({indexName, base + engine.FIndexUpgradeExtension, temporary(engine.FIndexTempExtension)});
    files.WriteAll(switches.back().Temporary, newIndex);
  }

  // ---- BLOB file ----
  if (old.BlobFieldCount != 0) {
    const std::string blobName = base + engine.FBlobExtension;
    std::vector<uint8_t> oldBlob = files.ReadAll(blobName);
    if (oldBlob.size() < static_cast<size_t>(kOldBlobHeaderSize)) RaiseCursorError(NORVEX_MEMOCORRUPT);
    descramble(oldBlob, 0, kOldBlobHeaderSize);
    std::vector<uint8_t> newBlob(oldBlob.begin(), oldBlob.begin() + kOldBlobHeaderSize);
    int32_t nextFree = GetI32(oldBlob.data() + 9);
    int32_t nextEnding = GetI32(oldBlob.data() + 13);
    if (version < 5) {
      nextFree = ConvertReference(nextFree, oldBlockSize);
      nextEnding = ConvertReference(nextEnding, oldBlockSize);
    }
    const int32_t blocks = std::max(nextEnding - 1, 0);
    if (kOldBlobHeaderSize + int64_t{blocks} * oldBlockSize > static_cast<int64_t>(oldBlob.size()))
      RaiseCursorError(NORVEX_MEMOCORRUPT);
    TNORVEXBlobHeader blobHeader;
    blobHeader.UpdateStamp = GetI32(oldBlob.data());
    blobHeader.VersionNum = NORVEX_FILE_VERSION;
    blobHeader.FileSignature = engine.SignatureDigest();
    blobHeader.NextFreeBlock = nextFree;
    blobHeader.NextEndingBlock = nextEnding;
    blobHeader.IsDirty = newBlob[33] != 0;
    // The header's other bytes are carried as they stand.
    uint8_t fresh[NORVEX_DATA_HEADER_SIZE] = {};
    WriteBlobHeader(fresh, blobHeader);
    std::memcpy(newBlob.data(), fresh, 34);
    DoLog("BLOB header of " + name + " upgraded to latest table version " + kVersionText);
    TNORVEXProgressSteps progress(
        step, [this, &name](uint16_t percent) { DoSteppedProgress("Upgrading BLOB blocks for " + name, percent); });
    const int32_t newBlockSize = header.BlobBlockSize;
    for (int32_t b = 1; b <= blocks; ++b) {
      const int64_t from = kOldBlobHeaderSize + int64_t{b - 1} * oldBlockSize;
      descramble(oldBlob, from, NORVEX_BLOCK_HEADER_SIZE);
      descramble(oldBlob, from + NORVEX_BLOCK_HEADER_SIZE, oldBlockSize - NORVEX_BLOCK_HEADER_SIZE);
      const uint8_t* p = oldBlob.data() + from;
      std::vector<uint8_t> block(static_cast<size_t>(newBlockSize), 0);
      std::memcpy(block.data(), p, static_cast<size_t>(oldBlockSize));
      if (version < 5) {
        PutI32(block.data(), ConvertReference(GetI32(block.data()), oldBlockSize));
        PutI32(block.data() + 4, ConvertReference(GetI32(block.data() + 4), oldBlockSize));
      }
      newBlob.insert(newBlob.end(), block.begin(), block.end());
      progress.Progress(b, blocks);
    }
    if (newBlockSize != oldBlockSize) RefillBlobChains(newBlob, blocks, newBlockSize, oldBlockSize, firstBlocks);
    // Each first block takes the signature its record holds (the first record that refers to it), so that the
    // new table is whole before the closing repair: a repair after one that failed keeps every BLOB.
    std::vector<bool> signedBlocks(static_cast<size_t>(blocks) + 1, false);
    for (const TBlobReference& reference : firstBlocks) {
      if (reference.FirstBlock > blocks || signedBlocks[reference.FirstBlock]) continue;
      signedBlocks[reference.FirstBlock] = true;
      PutI32(newBlob.data() + kOldBlobHeaderSize + int64_t{reference.FirstBlock - 1} * newBlockSize + 10,
             reference.Signature);
    }
    encipher(newBlob, 0, kOldBlobHeaderSize);
    for (int32_t b = 1; b <= blocks; ++b)
      encipher(newBlob, kOldBlobHeaderSize + int64_t{b - 1} * newBlockSize, newBlockSize);
    DoLog(std::to_string(blocks) + " BLOB blocks of " + name + " upgraded to latest table version " + kVersionText);
    switches.push_back({blobName, base + engine.FBlobUpgradeExtension, temporary(engine.FBlobTempExtension)});
    files.WriteAll(switches.back().Temporary, newBlob);
  }

  // ---- Switch: all files or none ----
  size_t switched = 0;
  try {
    for (; switched < switches.size(); ++switched) {
      const TUpgradeSwitch& s = switches[switched];
      if (!inMemory && files.Exists(s.Kept)) engine.DeleteFileOrRaise(s.Kept, inMemory);
      files.Rename(s.Current, s.Kept);
      try {
        files.Rename(s.Temporary, s.Current);
      } catch (...) {
        (void)engine.RenameFile(s.Kept, inMemory, s.Current);
        throw;
      }
    }
  } catch (...) {
    while (switched > 0) {
      --switched;
      const TUpgradeSwitch& s = switches[switched];
      (void)engine.RenameFile(s.Current, inMemory, s.Temporary);
      (void)engine.RenameFile(s.Kept, inMemory, s.Current);
    }
    throw;
  }
  dropTemporaries.Done = true;

  // ---- Closing repair ----
  // Closing the repaired table drops the callbacks: the upgrade's last line still goes to the caller's log.
  void* const logData = FLogClientData;
  const pNORVEXCursorLogCallback logCallback = FLogCallback;
  RepairTable(false, true, sendProgress, sendLog, false, false);
  SetLogCallback(logData, logCallback);
  DoLog("Upgrade of table " + name + " to version " + kVersionText + " completed at " + NowText());
}

}  // namespace norvex
