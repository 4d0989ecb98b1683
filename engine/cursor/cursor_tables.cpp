/*
 * Creates, deletes and renames the cursor's table and answers questions about its header. Creation
 * goes through the database manager, sets the text index parameters on the new table and then
 * either reopens the cursor or closes it. Delete and rename need a closed cursor and first read
 * the header from disk, which is also where the signature, version and password are checked. The
 * header getters take an open cursor's values from memory; on a closed one they refill
 * FClosedHeader and parse it. A remote cursor passes the table operations and header reads on to
 * the server.
 */
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/io_section.h"
#include "engine/storage/password.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_password.h"

namespace norvex {

// ---- Create, delete and rename ----

void TNORVEXCursor::CreateTable(TNORVEXTableStructure& structure, bool overwrite, bool keepOpen) {
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  // Both sizes are rounded up to a multiple of 8, so 4100 becomes 4107 / 8 * 8 = 4104 and 4096
  // stays as it is. This comes before the verification and the remote branch, so the sizes checked
  // are the ones the table is created with.
  structure.BlobBlockSize = (structure.BlobBlockSize + 7) / 8 * 8;
  structure.IndexPageSize = (structure.IndexPageSize + 7) / 8 * 8;
  VerifyStructureInformation(structure.LocaleID, structure.Encrypted, structure.Password, structure.IndexPageSize,
                             structure.BlobBlockSize, structure.LastAutoIncID,
                             static_cast<uint16_t>(structure.Fields.size()), structure.Fields.data(),
                             structure.IndexCount, structure.Indexes.data(), false);
  if (!overwrite && FDatabaseManager.TableExists(FTableName, false, FTemporary))
    RaiseCursorError(NORVEX_TABLEEXISTS);
  if (IsRemote()) return RemoteCreateTable(structure, overwrite, keepOpen);
  const TNORVEXDataHeaderValues header = structure.HeaderValues();
  TNORVEXIndexDefinitions indexes{};
  // The bound is inclusive: an IndexCount of 2 fills slots 0, 1 and 2. The text index has a slot
  // of its own and is set separately. The entries point into the structure, which must stay
  // unchanged until the table is created.
  for (int slot = 0; slot <= structure.IndexCount; ++slot) indexes[static_cast<size_t>(slot)] = &structure.Indexes[slot];
  indexes[NORVEX_INDEX_POS_TEXT] = &structure.Indexes[NORVEX_INDEX_POS_TEXT];
  FTableManager = FDatabaseManager.CreateTable(FTableName, header, static_cast<uint16_t>(structure.Fields.size()),
                                               structure.Fields.data(), structure.IndexCount, indexes,
                                               {.IsTemporary = FTemporary, .IsResultSet = FResultSet});
  // The table exists from here on, so a failure below has to close it through CloseAfterFailure.
  FIsOpen = true;
  try {
    // The text index's parameters: the engine's defaults, replaced by what the structure gives. They are
    // written when the cursor closes.
    TNORVEXLocaleStringList stopWords;
    stopWords.SetLocaleID(structure.LocaleID);
    TNORVEXCharSet spaceChars;
    TNORVEXCharSet includeChars;
    TNORVEXEngineManager::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    // A stop word list that is given but empty clears the defaults. An empty character set, by
    // contrast, leaves its default in place.
    if (structure.TextStopWords.has_value()) {
      stopWords.Clear();
      for (const std::string& word : *structure.TextStopWords) stopWords.Add(word);
    }
    if (structure.TextSpaceChars.any()) spaceChars = structure.TextSpaceChars;
    if (structure.TextIncludeChars.any()) includeChars = structure.TextIncludeChars;
    SetTextIndexParams(&stopWords, spaceChars, includeChars);
    if (keepOpen) {
      // OpenCursor has to start from a closed cursor, so the flag set after creation is taken back
      // first.
      FIsOpen = false;
      OpenCursor(false, true);
    } else {
      CloseCursor(false);
    }
  } catch (...) {
    CloseAfterFailure(false);
    throw;
  }
}

void TNORVEXCursor::DeleteTable() {
  CheckTransaction();
  CheckNotOpen();
  uint8_t header[NORVEX_DATA_HEADER_SIZE];
  // The bytes read are not used. The read is made for its checks: a header that is refused raises
  // here, before the table is touched.
  ReadClosedDataHeader(header);
  if (IsRemote()) return RemoteDeleteTable();
  FDatabaseManager.DeleteTable(FTableName);
}

void TNORVEXCursor::RenameTable(const std::string& newTableName) {
  CheckTransaction();
  CheckNotOpen();
  uint8_t header[NORVEX_DATA_HEADER_SIZE];
  ReadClosedDataHeader(header);
  if (IsRemote()) return RemoteRenameTable(newTableName);
  FDatabaseManager.RenameTable(FTableName, FDatabaseManager, newTableName, false);
}

void TNORVEXCursor::InternalBackupTable() {
  FDatabaseManager.RenameTable(FTableName, FDatabaseManager, FTableName, true);
}

// The target may lie in another database and bear another name. Unlike RenameTable, this checks
// neither the transaction nor whether the cursor is open, so the caller answers for both.
void TNORVEXCursor::InternalRestoreTable(TNORVEXDatabaseManager& actualDatabaseManager,
                                         const std::string& actualTableName) {
  FDatabaseManager.RenameTable(FTableName, actualDatabaseManager, actualTableName, false);
}

void TNORVEXCursor::InternalBackupIndex(TNORVEXDatabaseManager& tempDatabaseManager, const std::string& backupName) {
  FTableManager->InternalBackupIndex(tempDatabaseManager, backupName);
}

void TNORVEXCursor::InternalRestoreIndex(TNORVEXDatabaseManager& tempDatabaseManager, bool removeOnly,
                                         bool removeBackup, const std::string& backupName) {
  FTableManager->InternalRestoreIndex(tempDatabaseManager, removeOnly, removeBackup, backupName);
}

// ---- Header information ----

void TNORVEXCursor::ReadClosedDataHeader(uint8_t* header, std::string* password) {
  // The caller's header must have room for NORVEX_DATA_HEADER_SIZE bytes; password may be null
  // when it is not wanted.
  if (IsRemote()) {
    RemoteGetDataHeader(header, password);
    return;
  }
  // Cleared first, so a table that is not encrypted gives an empty password rather than what the
  // caller's string held.
  if (password != nullptr) password->clear();
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  TNORVEXEngineFile file(engine.FileServices(), this);
  file.SetInMemory(FDatabaseManager.GetInMemory());
  file.SetFileName(FDatabaseManager.Directory() + FTableName + engine.FDataExtension);
  file.SetExclusive(false);
  file.SetReadOnly(true);
  file.OpenFile();
  {
    // The inner block ends the I/O section before the file is closed.
    TNORVEXIOSection section(file);
    file.Seek(0);
    file.Read(header, NORVEX_DATA_HEADER_SIZE, false);
  }
  file.CloseFile();
  // An older format keeps its own header layout: shown as the current header it becomes.
  if (header[8] < NORVEX_FILE_VERSION) {
    // The header is both the source and the target of the conversion, so the old bytes are read
    // from a copy. When the conversion returns false, the checks below still decide which error is
    // raised.
    uint8_t old[NORVEX_DATA_HEADER_SIZE];
    std::memcpy(old, header, sizeof(old));
    if (ReadOldClosedDataHeader(old, NORVEX_DATA_HEADER_SIZE, header, password)) return;
  }
  TNORVEXDataHeader values;
  ReadDataHeader(header, values);
  // A version newer than this engine's is reported as a bad signature; only an older one gets
  // NORVEX_OLDVERSION.
  if (values.VersionNum > NORVEX_FILE_VERSION || !engine.IsAcceptedSignatureDigest(values.FileSignature))
    RaiseCursorError(NORVEX_BADSIGNATURE);
  if (values.VersionNum < NORVEX_FILE_VERSION) RaiseCursorError(NORVEX_OLDVERSION);
  if (values.Encrypted) {
    TNORVEXSessionManager& session = FDatabaseManager.SessionManager();
    TNORVEXPassword known(session);
    // The password is handed out only after the digest check has passed.
    VerifyDigest({session, known, GetProperTableName(), GetProperDatabaseName()}, values.Digest);
    if (password != nullptr) *password = known.Password();
  }
}

// Nothing is cached between calls: each getter on a closed cursor reads the header again, so it
// sees the current values at the cost of a file or server access.
void TNORVEXCursor::ReadClosedHeaderValues() { ReadClosedDataHeader(FClosedHeader); }

void TNORVEXCursor::GetDataHeader(uint8_t* header, std::string* password) {
  // A remote cursor asks the server even when it is open, unlike the single-value getters below.
  if (IsRemote()) {
    RemoteGetDataHeader(header, password);
    return;
  }
  if (!FIsOpen) {
    ReadClosedDataHeader(header, password);
    return;
  }
  FTableManager->GetDataHeader(header);
  if (password != nullptr) *password = FTableManager->GetPassword();
}

std::string TNORVEXCursor::GetPassword() {
  // An open remote cursor answers from the password it holds itself, without a request.
  if (FIsOpen) return IsRemote() ? FRemotePassword : FTableManager->GetPassword();
  std::string password;
  ReadClosedDataHeader(FClosedHeader, &password);
  return password;
}

void TNORVEXCursor::UpdateDataHeader(const TNORVEXDataHeaderValues& values) {
  // There is no path for a closed cursor here: the table manager must be present.
  FTableManager->UpdateDataHeader(values);
}

namespace {

TNORVEXDataHeader ParseHeader(const uint8_t* bytes) {
  TNORVEXDataHeader header;
  ReadDataHeader(bytes, header);
  return header;
}

}  // namespace

int32_t TNORVEXCursor::GetBlobBlockSize() {
  if (FIsOpen) return FTableManager->GetBlobBlockSize();
  ReadClosedHeaderValues();
  return ParseHeader(FClosedHeader).BlobBlockSize;
}

int32_t TNORVEXCursor::GetIndexPageSize() {
  if (FIsOpen) return FTableManager->GetIndexPageSize();
  ReadClosedHeaderValues();
  return ParseHeader(FClosedHeader).IndexPageSize;
}

uint16_t TNORVEXCursor::GetUserMajorVersion() {
  if (FIsOpen) return FTableManager->GetUserMajorVersion();
  ReadClosedHeaderValues();
  return ParseHeader(FClosedHeader).UserMajorVersion;
}

uint16_t TNORVEXCursor::GetUserMinorVersion() {
  if (FIsOpen) return FTableManager->GetUserMinorVersion();
  ReadClosedHeaderValues();
  return ParseHeader(FClosedHeader).UserMinorVersion;
}

int32_t TNORVEXCursor::GetLastAutoIncID() {
  if (FIsOpen) return FTableManager->GetLastAutoIncID();
  ReadClosedHeaderValues();
  return ParseHeader(FClosedHeader).LastAutoIncID;
}

uint32_t TNORVEXCursor::GetLocaleID() {
  // Taken from the cursor's own field, not from the table manager as the neighbouring getters do.
  if (FIsOpen) return FLocaleID;
  ReadClosedHeaderValues();
  return ParseHeader(FClosedHeader).LocaleID;
}

std::string TNORVEXCursor::GetVersionNum() {
  if (FIsOpen) return TNORVEXEngineManager::VersionToStr(FTableManager->GetVersionNum());
  ReadClosedHeaderValues();
  return TNORVEXEngineManager::VersionToStr(ParseHeader(FClosedHeader).VersionNum);
}

std::string TNORVEXCursor::GetDescription() {
  if (FIsOpen) return FTableManager->GetDescription();
  ReadClosedHeaderValues();
  return ParseHeader(FClosedHeader).Description;
}

double TNORVEXCursor::GetLastUpdated() {
  if (FIsOpen) return FTableManager->GetLastUpdated();
  ReadClosedHeaderValues();
  // The value in the header is shifted by NORVEX_DATE_DELTA; the table manager's value above is
  // returned without a shift.
  return ParseHeader(FClosedHeader).LastUpdated + NORVEX_DATE_DELTA;
}

bool TNORVEXCursor::GetEncrypted() {
  if (FIsOpen) return FTableManager->GetEncrypted();
  // For a closed encrypted table this read includes the password check, so the call can raise an
  // error instead of returning true.
  ReadClosedHeaderValues();
  return ParseHeader(FClosedHeader).Encrypted;
}

}  // namespace norvex
