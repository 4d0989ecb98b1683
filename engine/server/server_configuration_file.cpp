// The configuration file: an 8-byte version, then the body compressed with zlib and enciphered with Blowfish
// (CBC, zero vector, one chain, a tail under 8 bytes left plain) under the MD5 digest of the configuration
// password. Files before 4.00 hold a plain body of short scrambled texts.
#include "engine/server/server_configuration_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "engine/foundation/bytes.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/os_errors.h"
#include "engine/foundation/os_files.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_utils.h"
#include "engine/foundation/v123.h"
#include "engine/server/password_verifier.h"
#include "engine/server/server_configuration.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

// ---- The body buffer ----

int32_t TNORVEXConfigBuffer::Read(void* destination, int32_t count) {
  // A count of zero or less returns before the strict check and the copy, so an empty text reads
  // cleanly even at the end of the body.
  if (count <= 0) return 0;
  const size_t left = FPos < FBytes.size() ? FBytes.size() - FPos : 0;
  // A strict buffer refuses a read that runs past its end. Otherwise the read is cut short: the
  // caller gets the bytes that are left and their number, and the position stops at the end.
  if (FStrict && static_cast<size_t>(count) > left)
    throw std::runtime_error("The configuration file ends before its last value");
  const size_t n = std::min(left, static_cast<size_t>(count));
  if (n > 0) std::memcpy(destination, FBytes.data() + FPos, n);
  FPos += n;
  return static_cast<int32_t>(n);
}

// A text is a 32-bit byte count followed by its bytes, as WriteString lays it down. A negative or
// zero count gives an empty text and moves only past the count itself.
void TNORVEXConfigBuffer::ReadString(std::string& text) {
  const int32_t length = ReadI32();
  const size_t left = FPos < FBytes.size() ? FBytes.size() - FPos : 0;
  // With a count of 10 and 4 bytes left, a strict buffer throws; otherwise the text gets those 4
  // bytes. Taking n from what is left also keeps FPos within FBytes, which assign needs, as it
  // throws for a start beyond the end.
  if (FStrict && length > 0 && static_cast<size_t>(length) > left)
    throw std::runtime_error("The configuration file ends inside a text");
  const size_t n = length <= 0 ? 0 : std::min(left, static_cast<size_t>(length));
  text.assign(FBytes, FPos, n);
  FPos += n;
}

std::string TNORVEXConfigBuffer::ReadString() {
  std::string text;
  ReadString(text);
  return text;
}

// One length byte, so at most 255 bytes, which are then descrambled in place.
std::string TNORVEXConfigBuffer::ReadShortString(uint8_t seed, uint8_t key) {
  const uint8_t length = ReadU8();
  std::string text(length, '\0');
  // Cut to the number of bytes Read delivered, so that a short read leaves no zero padding to be
  // descrambled as if it were text.
  text.resize(static_cast<size_t>(Read(text.data(), length)));
  if (!text.empty()) V123DecryptBuffer(text.data(), static_cast<int32_t>(text.size()), seed, key);
  return text;
}

uint8_t TNORVEXConfigBuffer::ReadU8() {
  // Starts at zero because Read may deliver nothing at the end of a lenient buffer; the value is
  // then 0. The wider readers below clear their bytes for the same reason.
  uint8_t b = 0;
  Read(&b, 1);
  return b;
}

uint16_t TNORVEXConfigBuffer::ReadU16() {
  uint8_t b[2] = {};
  Read(b, 2);
  return GetU16(b);
}

uint32_t TNORVEXConfigBuffer::ReadU32() {
  uint8_t b[4] = {};
  Read(b, 4);
  return GetU32(b);
}

int64_t TNORVEXConfigBuffer::ReadI64() {
  uint8_t b[8] = {};
  Read(b, 8);
  return static_cast<int64_t>(GetU64(b));
}

double TNORVEXConfigBuffer::ReadDouble() {
  const int64_t bits = ReadI64();
  double value = 0;
  // The bits are copied, not converted, so a double comes back exactly as WriteDouble stored it.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void TNORVEXConfigBuffer::Write(const void* source, int32_t count) {
  if (count > 0) FBytes.append(static_cast<const char*>(source), static_cast<size_t>(count));
}

void TNORVEXConfigBuffer::WriteString(const std::string& text) {
  WriteI32(static_cast<int32_t>(text.size()));
  Write(text.data(), static_cast<int32_t>(text.size()));
}

void TNORVEXConfigBuffer::WriteU16(uint16_t value) {
  uint8_t b[2];
  PutU16(b, value);
  Write(b, 2);
}

void TNORVEXConfigBuffer::WriteU32(uint32_t value) {
  uint8_t b[4];
  PutU32(b, value);
  Write(b, 4);
}

void TNORVEXConfigBuffer::WriteI64(int64_t value) {
  uint8_t b[8];
  PutU64(b, static_cast<uint64_t>(value));
  Write(b, 8);
}

void TNORVEXConfigBuffer::WriteDouble(double value) {
  int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  WriteI64(bits);
}

// ---- Entries ----

void TNORVEXConfigUser::ReadFromBuffer(TNORVEXConfigBuffer& buffer, int64_t version) {
  // The order of these reads is the file format and must stay that of WriteToBuffer: nothing in
  // the body marks where a field starts.
  FFullName = buffer.ReadString();
  FPassword = buffer.ReadString();
  FDescription = buffer.ReadString();
  FAdministrator = buffer.ReadBool();
  // Versions are numbers times 10000, so 40900 is 4.09. Earlier files hold no limit here, and
  // reading one would eat the first two bytes of the next entry.
  FMaxConnections = version >= 40900 ? buffer.ReadU16() : 100;
}

// The version is not looked at: BuildFile stamps the file with FileVersion, so the layout written
// is the one that version's reader expects.
void TNORVEXConfigUser::WriteToBuffer(TNORVEXConfigBuffer& buffer, int64_t /*version*/) const {
  buffer.WriteString(FFullName);
  buffer.WriteString(FPassword);
  buffer.WriteString(FDescription);
  buffer.WriteBool(FAdministrator);
  buffer.WriteU16(FMaxConnections);
}

void TNORVEXConfigRightsEntry::ReadFromBuffer(TNORVEXConfigBuffer& buffer, int64_t /*version*/) {
  FRights = buffer.ReadU32();
}

void TNORVEXConfigRightsEntry::WriteToBuffer(TNORVEXConfigBuffer& buffer, int64_t /*version*/) const {
  buffer.WriteU32(FRights);
}

namespace {

// Reads the rights list that follows a database or procedure: a count, then pattern and rights per entry. The
// loop ends with the body, whatever the count says.
void ReadRights(TNORVEXConfigRights& rights, TNORVEXConfigBuffer& buffer, int64_t version) {
  const int32_t count = buffer.ReadI32();
  for (int32_t i = 0; i < count && !buffer.AtEnd(); ++i) {
    std::string pattern = buffer.ReadString();
    auto entry = std::make_unique<TNORVEXConfigRightsEntry>();
    entry->ReadFromBuffer(buffer, version);
    // Add drops a record whose pattern is already present, so the first of two equal patterns
    // keeps its rights.
    rights.FAuthorizedUsers.Add(pattern, std::move(entry));
  }
}

void WriteRights(const TNORVEXConfigRights& rights, TNORVEXConfigBuffer& buffer, int64_t version) {
  // The reader takes the count first, then that many pairs. It is also written when it is 0, so
  // that the next entry starts where the reader looks for it.
  buffer.WriteI32(static_cast<int32_t>(rights.FAuthorizedUsers.Count()));
  for (const auto& [pattern, entry] : rights.FAuthorizedUsers.Items()) {
    buffer.WriteString(pattern);
    entry->WriteToBuffer(buffer, version);
  }
}

}  // namespace

void TNORVEXConfigDatabase::ReadFromBuffer(TNORVEXConfigBuffer& buffer, int64_t version) {
  // From 4.22 a description stands before the path. The version has to be tested before the read,
  // since on an older file this call would swallow the path.
  FDescription = version >= 42200 ? buffer.ReadString() : std::string();
  // Directories of older rules hold "\": the engine stores "/" and reads both.
  FPath = ConvertSlashes(buffer.ReadString());
  ReadRights(*this, buffer, version);
}

void TNORVEXConfigDatabase::WriteToBuffer(TNORVEXConfigBuffer& buffer, int64_t version) const {
  buffer.WriteString(FDescription);
  buffer.WriteString(FPath);
  WriteRights(*this, buffer, version);
}

void TNORVEXConfigProcedure::ReadFromBuffer(TNORVEXConfigBuffer& buffer, int64_t version) {
  // The same rule with a later version: procedures carry a description from 4.23, and before that
  // their rights list follows the name directly.
  FDescription = version >= 42300 ? buffer.ReadString() : std::string();
  ReadRights(*this, buffer, version);
}

void TNORVEXConfigProcedure::WriteToBuffer(TNORVEXConfigBuffer& buffer, int64_t version) const {
  buffer.WriteString(FDescription);
  WriteRights(*this, buffer, version);
}

void TNORVEXConfigEvent::ReadFromBuffer(TNORVEXConfigBuffer& buffer, int64_t /*version*/) {
  FDescription = buffer.ReadString();
  FRunType = buffer.ReadU8();
  FStartDate = buffer.ReadDouble();
  FEndDate = buffer.ReadDouble();
  FStartTime = buffer.ReadDouble();
  FEndTime = buffer.ReadDouble();
  // Four bytes: the interval in the low 16 bits; the upper two repeat the Sunday and Monday flags.
  FInterval = static_cast<uint16_t>(buffer.ReadU32() & 0xFFFF);
  for (bool& day : FDays) day = buffer.ReadBool();
  FDayOfMonth = buffer.ReadU8();
  FDayOfWeek = buffer.ReadU8();
  for (bool& month : FMonths) month = buffer.ReadBool();
  FLastRun = buffer.ReadDouble();
}

void TNORVEXConfigEvent::WriteToBuffer(TNORVEXConfigBuffer& buffer, int64_t /*version*/) const {
  buffer.WriteString(FDescription);
  buffer.WriteU8(FRunType);
  buffer.WriteDouble(FStartDate);
  buffer.WriteDouble(FEndDate);
  buffer.WriteDouble(FStartTime);
  buffer.WriteDouble(FEndTime);
  // These two bytes and the two flags after them fill the four that ReadFromBuffer takes as one
  // 32-bit value; its mask drops the flags. An interval of 100 is read back as 100 whatever Sunday
  // and Monday hold.
  buffer.WriteU16(FInterval);
  buffer.WriteBool(FDays[0]);
  buffer.WriteBool(FDays[1]);
  // The full week follows, Sunday and Monday included, because the reader fills FDays from these
  // seven flags and not from the two above.
  for (bool day : FDays) buffer.WriteBool(day);
  buffer.WriteU8(FDayOfMonth);
  buffer.WriteU8(FDayOfWeek);
  for (bool month : FMonths) buffer.WriteBool(month);
  buffer.WriteDouble(FLastRun);
}

// ---- The configuration's file operations ----

namespace {

// The message takes the last system error at the time of the call, so a close or delete made in
// between can replace the cause. ReplaceFile therefore puts the saved error back before it calls
// this.
[[noreturn]] void FileError(const std::string& what, const std::string& name) {
  throw std::runtime_error(what + " " + name + " (" + OSErrorMessage(OSLastError()) + ")");
}

std::string ReadWholeFile(const std::string& name, int64_t limit) {
  const int32_t h = OSFileOpen(name, true, true);
  if (h < 0) FileError("Cannot open", name);
  std::string bytes;
  // Seeking to the end yields the size, which is checked before any memory is taken for it. With
  // the callers' limit of 8 + 16 MiB it also fits the 32-bit count of OSFileRead.
  const int64_t size = OSFileSeek(h, 0, 2);
  if (size < 0 || size > limit || OSFileSeek(h, 0, 0) != 0) {
    OSFileClose(h);
    throw std::runtime_error("The file " + name + " is not a configuration file");
  }
  bytes.resize(static_cast<size_t>(size));
  // An empty file gives an empty string here; ReadFromFile then rejects it for lacking a version.
  const int32_t n = size == 0 ? 0 : OSFileRead(h, bytes.data(), static_cast<int32_t>(size));
  OSFileClose(h);
  if (n != size) FileError("Cannot read", name);
  return bytes;
}

// The folder of a file name, for syncing it after a rename.
std::string FolderOf(const std::string& name) {
  // "/etc/nvx/a.scf" gives "/etc/nvx", "/a.scf" gives "/", and a bare "a.scf" gives ".", the
  // current directory.
  const std::string path = ConvertSlashes(name);
  const size_t sep = path.find_last_of('/');
  if (sep == std::string::npos) return ".";
  return sep == 0 ? "/" : path.substr(0, sep);
}

// A cipher state keyed with the digest (the engine's cipher hooks), freed when it goes.
class TCipherState {
 public:
  explicit TCipherState(const TMD5Digest& digest) {
    EngineManager().CryptoInit(&digest, static_cast<int32_t>(sizeof digest), FState, FSize);
  }
  ~TCipherState() {
    if (FSize > 0) DeAllocMem(FState);
  }
  // A copy would hold the same pointer, and the second destructor would free the state again.
  TCipherState(const TCipherState&) = delete;
  TCipherState& operator=(const TCipherState&) = delete;
  void* State() const { return FState; }

 private:
  void* FState = nullptr;
  int32_t FSize = 0;
};

}  // namespace

void TNORVEXServerConfiguration::SetPassword(const std::string& password) {
  TNORVEXSectionGuard guard(FSection);
  // Case alone does not change the key: after "Secret", a call with "SECRET" returns here and the
  // digest stays that of "Secret". While no password is stored the test is skipped, so the digest
  // is computed.
  if (!FPassword.empty() && SameText(password, FPassword)) return;
  FPassword = password;
  // Nothing is written or marked changed here; the next read or write of the file uses the new
  // digest.
  FDigest = MD5String(password);
}

// Sets the values below and leaves blocked addresses, databases, procedures, events and other
// users as they are. ReadFromFile calls ClearValues first for that reason. The change is not
// marked, so the caller decides whether it counts as one.
void TNORVEXServerConfiguration::SetDefault() {
  TNORVEXSectionGuard guard(FSection);
  FAuthorizedAddresses.assign(1, "*");
  FDenyLogins = false;
  FMaxConnections = 100;
  FTimeout = 300;
  FDeadSessionInterval = 30;
  FDeadSessionExpires = 43200;
  FMaxDeadSessions = 64;
  FTemporaryDirectory = OSGetTempDirectory();
  auto admin = std::make_unique<TNORVEXConfigUser>();
  admin->FFullName = "Server Administrator";
  // ReadFromFile also calls this from its catch block, where an exception would escape to a caller
  // that was promised none.
  try {
    admin->FPassword = Verifier(FDefaultAdminPassword);
  } catch (const std::exception&) {
    // No verifier can be made (OpenSSL fails): the administrator cannot log in rather than log in with anything.
    admin->FPassword = "$nvxpbkdf2$";
  }
  admin->FDescription =
      "Default Administrator - For security reasons please remove after establishing existing users and "
      "administrators";
  admin->FAdministrator = true;
  admin->FMaxConnections = 100;
  // Add refuses a name that is present and drops the new record, so the old entry goes first.
  // Names are compared without case: an "ADMIN" would be replaced too.
  FUsers.Remove("Admin");
  FUsers.Add("Admin", std::move(admin));
}

void TNORVEXServerConfiguration::ParseBody(TNORVEXConfigBuffer& buffer, int64_t version) {
  auto readList = [&buffer](std::vector<std::string>& list) {
    list.clear();
    const int32_t count = buffer.ReadI32();
    for (int32_t i = 0; i < count && !buffer.AtEnd(); ++i) list.push_back(buffer.ReadString());
  };
  // From here on the reads mirror the writes of BuildFile one for one; a field added to one must
  // go at the same place in the other, behind a version test here.
  readList(FAuthorizedAddresses);
  readList(FBlockedAddresses);
  FDenyLogins = buffer.ReadBool();
  FMaxConnections = buffer.ReadU16();
  FTimeout = buffer.ReadU16();
  FDeadSessionInterval = buffer.ReadU16();
  FDeadSessionExpires = buffer.ReadU16();
  FMaxDeadSessions = buffer.ReadU16();
  FTemporaryDirectory = ConvertSlashes(buffer.ReadString());
  // Each list: a count, then per entry its name and its record; the loop ends with the body.
  auto readEntries = [&buffer, version](auto& list) {
    using Record = typename std::remove_reference_t<decltype(list)>::Entry::second_type::element_type;
    // A negative count reads no entries. One that is too large stops at the end of the body, so a
    // wrong count cannot keep the loop running.
    const int32_t count = buffer.ReadI32();
    for (int32_t i = 0; i < count && !buffer.AtEnd(); ++i) {
      std::string name = buffer.ReadString();
      auto record = std::make_unique<Record>();
      record->ReadFromBuffer(buffer, version);
      list.Add(name, std::move(record));  // a repeated name is ignored
    }
  };
  readEntries(FUsers);
  readEntries(FDatabases);
  // Files up to and including 4.04 have no procedure list. Reading one there would take the event
  // list for procedures.
  if (version > 40400) readEntries(FProcedures);
  readEntries(FEvents);
}

void TNORVEXConfigUser::ReadFromFile(TNORVEXConfigBuffer& buffer, uint8_t seed, uint8_t key) {
  FFullName = buffer.ReadShortString(seed, key);
  FPassword = buffer.ReadShortString(seed, key);
  FDescription = buffer.ReadShortString(seed, key);
  FAdministrator = buffer.ReadBool();
  // The old entry stores no limit, so the user gets the default.
  FMaxConnections = 100;
}

void TNORVEXConfigRightsEntry::ReadFromFile(TNORVEXConfigBuffer& buffer) { FRights = buffer.ReadU8(); }

void TNORVEXConfigDatabase::ReadFromFile(TNORVEXConfigBuffer& buffer, uint8_t seed, uint8_t key) {
  FDescription.clear();
  FPath = ConvertSlashes(buffer.ReadShortString(seed, key));
  const int32_t entries = buffer.ReadI32();
  // No test for the end is needed with a strict buffer: each round reads at least one byte, so a
  // count larger than the body ends in an exception instead of a long run of empty entries.
  for (int32_t j = 0; j < entries; ++j) {
    std::string pattern = buffer.ReadShortString(seed, key);
    auto entry = std::make_unique<TNORVEXConfigRightsEntry>();
    entry->ReadFromFile(buffer);
    FAuthorizedUsers.Add(pattern, std::move(entry));
  }
}

// The old body ends after the databases. Procedures and events are not read and stay as
// ClearValues left them.
void TNORVEXServerConfiguration::ParseOldBody(TNORVEXConfigBuffer& buffer) {
  auto text = [&] { return buffer.ReadShortString(FV123Seed, FV123Key); };
  auto readList = [&](std::vector<std::string>& list) {
    list.clear();
    const int32_t count = buffer.ReadI32();
    for (int32_t i = 0; i < count; ++i) list.push_back(text());
  };
  readList(FAuthorizedAddresses);
  readList(FBlockedAddresses);
  FDenyLogins = buffer.ReadBool();
  FMaxConnections = buffer.ReadU16();
  FTimeout = buffer.ReadU16();
  FDeadSessionInterval = buffer.ReadU16();
  FDeadSessionExpires = buffer.ReadU16();
  FMaxDeadSessions = buffer.ReadU16();
  FTemporaryDirectory = ConvertSlashes(text());
  const int32_t users = buffer.ReadI32();
  for (int32_t i = 0; i < users; ++i) {
    std::string name = text();
    auto user = std::make_unique<TNORVEXConfigUser>();
    user->ReadFromFile(buffer, FV123Seed, FV123Key);
    FUsers.Add(name, std::move(user));
  }
  const int32_t databases = buffer.ReadI32();
  for (int32_t i = 0; i < databases; ++i) {
    std::string name = text();
    auto database = std::make_unique<TNORVEXConfigDatabase>();
    database->ReadFromFile(buffer, FV123Seed, FV123Key);
    FDatabases.Add(name, std::move(database));
  }
}

void TNORVEXServerConfiguration::ReadFromFile() {
  TNORVEXSectionGuard guard(FSection);
  // Cleared first because parsing adds to the lists, and Add would keep an entry from an earlier
  // read over one of the same name in the file.
  ClearValues();
  FSetAsidePending = false;
  if (!OSFileExists(FFileName)) {
    SetDefault();
    // The defaults live in memory alone until the first change, so starting without a file does
    // not create one.
    FIsDirty = false;
    return;
  }
  try {
    std::string bytes = ReadWholeFile(FFileName, 8 + static_cast<int64_t>(MaxBodySize));
    if (bytes.size() < 8) throw std::runtime_error("The configuration file has no version");
    // The version stands in plain bytes before the body, so the format is known before anything is
    // deciphered. 40000 is 4.00.
    const int64_t version = static_cast<int64_t>(GetU64(reinterpret_cast<const uint8_t*>(bytes.data())));
    if (version >= 40000) {
      std::string body = bytes.substr(8);
      if (body.empty()) throw std::runtime_error("The configuration file has no body");
      {
        // BuildFile compresses and then enciphers, so the steps are undone in reverse: decipher in
        // place, then decompress. The inner block frees the cipher state before the body is
        // unpacked.
        TCipherState cipher(FDigest);
        EngineManager().Decrypt(cipher.State(), body.data(), static_cast<int32_t>(body.size()));
      }
      void* plain = nullptr;
      int32_t plainSize = 0;
      EngineManager().Decompress(body.data(), static_cast<int32_t>(body.size()), plain, plainSize, MaxBodySize);
      std::string text;
      // The unpacked bytes are copied so that the engine's memory can be released before parsing,
      // which may throw.
      if (plain != nullptr) text.assign(static_cast<const char*>(plain), static_cast<size_t>(plainSize));
      DeAllocMem(plain);
      TNORVEXConfigBuffer buffer(std::move(text));
      ParseBody(buffer, version);
    } else {
      TNORVEXConfigBuffer buffer(bytes.substr(8), true);
      ParseOldBody(buffer);
    }
  } catch (const std::exception&) {
    Log(lcError, "Configuration file corrupted or invalid, server starting using default settings");
    // Parsing may have failed halfway, so whatever it had filled in is cleared before the defaults
    // go in. The file on disk stays untouched; the mark set below makes the first write move it
    // away.
    ClearValues();
    SetDefault();
    FSetAsidePending = true;
  }
  // What is in memory now counts as unchanged, even after a failed read, so WriteToFile does
  // nothing until something is modified.
  FIsDirty = false;
}

std::string TNORVEXServerConfiguration::BuildFile() {
  // Plain passwords of older files become verifiers now, before anything is written (a failure to make one
  // fails the write).
  for (const auto& [name, user] : FUsers.Items())
    if (IsPlainPassword(user->FPassword)) user->FPassword = Verifier(user->FPassword);
  // The body is built in full before any file is touched, so a failure in this method leaves the
  // disk alone.
  TNORVEXConfigBuffer body;
  auto writeList = [&body](const std::vector<std::string>& list) {
    body.WriteI32(static_cast<int32_t>(list.size()));
    for (const std::string& text : list) body.WriteString(text);
  };
  writeList(FAuthorizedAddresses);
  writeList(FBlockedAddresses);
  body.WriteBool(FDenyLogins);
  body.WriteU16(FMaxConnections);
  body.WriteU16(FTimeout);
  body.WriteU16(FDeadSessionInterval);
  body.WriteU16(FDeadSessionExpires);
  body.WriteU16(FMaxDeadSessions);
  body.WriteString(FTemporaryDirectory);
  auto writeEntries = [&body](const auto& list) {
    body.WriteI32(static_cast<int32_t>(list.Count()));
    // Items come in name order, not in the order they were added, so the same configuration gives
    // the same body. WriteToFile relies on this when it compares files.
    for (const auto& [name, record] : list.Items()) {
      body.WriteString(name);
      record->WriteToBuffer(body, FileVersion);
    }
  };
  writeEntries(FUsers);
  writeEntries(FDatabases);
  writeEntries(FProcedures);
  writeEntries(FEvents);
  // The same limit ReadFromFile applies when unpacking; a larger body would make a file that could
  // not be read back. It also keeps the size within the 32-bit casts below.
  if (body.Bytes().size() > static_cast<size_t>(MaxBodySize))
    throw std::runtime_error("The configuration is larger than a configuration file may hold");

  void* packed = nullptr;
  int32_t packedSize = 0;
  EngineManager().Compress(body.Bytes().data(), static_cast<int32_t>(body.Bytes().size()),
                           TNORVEXCompressionLevel(9), packed, packedSize);
  std::string file(8, '\0');
  PutU64(reinterpret_cast<uint8_t*>(file.data()), static_cast<uint64_t>(FileVersion));
  file.append(static_cast<const char*>(packed), static_cast<size_t>(packedSize));
  DeAllocMem(packed);
  TCipherState cipher(FDigest);
  // The first 8 bytes stay plain for the version. With 1003 packed bytes the file is 1011 long:
  // 125 blocks of 8 are enciphered and the last 3 bytes stay as they are.
  EngineManager().Encrypt(cipher.State(), file.data() + 8, packedSize);
  return file;
}

// Writes the bytes as a new file beside the target (owner-only access), flushes it, renames it over the target
// in one step and syncs the folder: the target holds the old file or the new one, never a part. Raises on
// failure, leaving the target as it was and no new file behind.
void TNORVEXServerConfiguration::ReplaceFile(const std::string& target, const std::string& bytes) {
  // Kept in the target's folder so that the rename stays within one file system, where it can
  // replace the target in one step.
  const std::string fresh = target + ".new";
  if (OSFileExists(fresh)) OSFileDelete(fresh);  // left by a write that died
  const int32_t h = OSFileCreate(fresh);
  if (h < 0) FileError("Cannot create", fresh);
  // Access is narrowed while the file is still empty, so the contents are at no time readable
  // under wider rights. chmod reports through errno, which is handed on below for the common error
  // path.
  bool ok = chmod(ConvertSlashes(fresh).c_str(), S_IRUSR | S_IWUSR) == 0;
  if (!ok) OSSetLastError(errno);
  // A write that stores fewer bytes than asked counts as a failure, and the target is not
  // replaced.
  if (ok) ok = OSFileWrite(h, bytes.data(), static_cast<int32_t>(bytes.size())) == static_cast<int32_t>(bytes.size());
  // Flushed before the rename: otherwise a crash could leave the target's name on a file whose
  // contents had not reached the disk.
  if (ok) ok = OSFileFlush(h);
  // Saved now because closing and deleting may overwrite it before the message is made.
  const int32_t err = OSLastError();
  OSFileClose(h);
  if (!ok) {
    OSFileDelete(fresh);
    OSSetLastError(err);
    FileError("Cannot write", fresh);
  }
  if (!OSFileReplace(fresh, target)) {
    const int32_t renameErr = OSLastError();
    OSFileDelete(fresh);
    OSSetLastError(renameErr);
    FileError("Cannot replace", target);
  }
  // Syncing the folder makes the rename itself last through a power failure. Errors are ignored,
  // since the target has already been replaced by then.
  const int dir = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

// The unreadable file is moved once to a name of its own, so that neither the backup nor the new file ever
// takes its place: whoever looks into it later finds it as it was.
void TNORVEXServerConfiguration::SetAsideUnreadableFile() {
  if (!OSFileExists(FFileName)) return;
  // Tries ".unreadable", then ".unreadable.2" up to ".unreadable.999", skipping names in use so
  // that files set aside earlier are kept. A failed rename raises at once instead of trying the
  // next number.
  for (int n = 1; n < 1000; ++n) {
    const std::string name = FFileName + ".unreadable" + (n == 1 ? std::string() : "." + std::to_string(n));
    if (OSFileExists(name)) continue;
    if (OSFileRename(FFileName, name)) return;
    FileError("Cannot set aside", FFileName);
  }
  throw std::runtime_error("No free name to set aside " + FFileName);
}

void TNORVEXServerConfiguration::WriteToFile() {
  TNORVEXSectionGuard guard(FSection);
  if (!FIsDirty) return;
  try {
    if (FSetAsidePending) {
      SetAsideUnreadableFile();
      // Cleared only once the move has succeeded, so a failed one is tried again at the next write
      // and the unreadable file is not overwritten meanwhile. After the move no file has the
      // configuration's name, so the backup step below is skipped.
      FSetAsidePending = false;
    }
    const std::string file = BuildFile();
    if (OSFileExists(FFileName)) {
      // Comparing whole files works because the cipher starts from a zero vector and stored
      // verifiers are written back as they are: equal settings under an equal password give equal
      // bytes.
      const std::string current = ReadWholeFile(FFileName, 8 + static_cast<int64_t>(MaxBodySize));
      // Changes that set what was there already leave the file, and its backup, as they are.
      if (current == file) {
        FIsDirty = false;
        return;
      }
      // The backup is replaced before the configuration itself. If the second step fails, the old
      // configuration still stands under its own name and in the backup.
      ReplaceFile(EnsureFileExt(FFileName, ".scf", ".scb"), current);
    }
    ReplaceFile(FFileName, file);
    // Reached only when the new file is in place. An exception from any step above skips it, so
    // the next WriteToFile tries again.
    FIsDirty = false;
  } catch (const std::exception& e) {
    Log(lcError, std::string("Server could not save configuration file to disk - ") + e.what());
  }
}

void TNORVEXServerConfiguration::CheckTemporaryDirectory() {
  TNORVEXSectionGuard guard(FSection);
  bool ok = !FTemporaryDirectory.empty();
  if (ok) {
    std::error_code ec;
    const std::filesystem::path dir(ExpandDirectory(FTemporaryDirectory));
    // The existence test comes first because create_directories answers false for a directory that
    // is already there. With the error code passed in, a refused access ends in false and not in
    // an exception.
    ok = std::filesystem::is_directory(dir, ec) || std::filesystem::create_directories(dir, ec);
    if (ok) ok = std::filesystem::is_directory(dir, ec);
  }
  // Not marked changed: the file keeps its value until the next change.
  if (!ok) FTemporaryDirectory = OSGetTempDirectory();
}

}  // namespace norvex
