// The configuration file checked with outside references: OpenSSL's Blowfish (BF-CBC, zero vector) and MD5,
// stock zlib, and a reader of the body written here from the file layout.
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/provider.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/os_files.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/server/password_verifier.h"
#include "engine/server/server_configuration.h"
#include "engine/server/server_configuration_test_support.h"

namespace norvex {
namespace {

// Blowfish in OpenSSL lives in the legacy provider; loading it by hand stops the default one from loading by
// itself, so both are loaded, and kept for the rest of the process (the verifiers derive through the default).
class ConfigurationFile : public test::TConfigurationTest {
 protected:
  // The static locals load both providers once and hold them without unloading, so running the
  // suite setup again would reuse the same handles. Both loads must succeed for legacyLoaded to
  // become true.
  static void SetUpTestSuite() {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    legacyLoaded = legacy != nullptr && standard != nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so a missing provider shows up as
  // this one message and not as a string of failed decipherings.
  void SetUp() override {
    ASSERT_TRUE(legacyLoaded) << "OpenSSL's legacy provider (Blowfish) cannot be loaded: run scripts/install-deps";
  }
  static inline bool legacyLoaded = false;
};

// The key is the raw 16-byte digest of the password's exact bytes, not its hex text. Letter case
// therefore matters: the same word in capitals gives an unrelated key.
std::string Md5Key(const std::string& password) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// Blowfish CBC with a zero vector over the whole 8-byte blocks; the tail stays as it is.
std::string Cipher(const std::string& data, const std::string& password, bool encrypt) {
  const std::string key = Md5Key(password);
  // Integer division drops the remainder: 21 bytes give whole = 16, and the last 5 bytes keep the
  // values copied into out. Input shorter than 8 bytes comes back unchanged.
  const size_t whole = data.size() / 8 * 8;
  std::string out = data;
  if (whole == 0) return out;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char iv[8] = {};
  // The first init only picks the cipher. Blowfish takes keys of varying length, so the length has
  // to be set before the second init hands over the key, which would otherwise be read at the
  // default length.
  EVP_CipherInit_ex(ctx, EVP_bf_cbc(), nullptr, nullptr, nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_key_length(ctx, 16);
  EVP_CipherInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv, encrypt ? 1 : 0);
  // With padding on, enciphering would add a block that out has no room for, and deciphering would
  // hold back the last block and check it for padding bytes. Without it, the output is exactly as
  // long as the input, which the check on n confirms.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(whole));
  EXPECT_EQ(static_cast<size_t>(n), whole);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// With ok given, the caller learns whether the stream ended properly and the test goes on. Without
// it, a stream that doesn't reach its end counts as a test failure here.
std::string Inflate(const std::string& stream, bool* ok = nullptr) {
  z_stream z{};
  inflateInit(&z);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  char chunk[4096];
  int rc = Z_OK;
  // inflate returns Z_OK as long as it makes progress. A complete stream leaves the loop with
  // Z_STREAM_END; a cut one runs out of input, and the next call, unable to progress, returns
  // Z_BUF_ERROR, so the loop ends in both cases.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so only the bytes it produced are appended; the last
    // chunk is usually a partial one.
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  if (ok != nullptr) *ok = rc == Z_STREAM_END;
  else EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

std::string Deflate(const std::string& body) {
  // size goes in as the room available and comes back as the length used, so out is first made as
  // large as zlib could need and then trimmed.
  uLongf size = compressBound(body.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(body.data()), body.size(), 9);
  out.resize(size);
  return out;
}

// Builds bodies by the layout, independent of the code under test.
struct TBody {
  std::string bytes;
  // Returning the object lets a body be written as one chain in field order; the wider writers are
  // built on this one, so byte order is decided in U16 and I64 alone.
  TBody& U8(uint8_t v) {
    bytes += static_cast<char>(v);
    return *this;
  }
  // Low byte first: 300 is 0x012C and is stored as 2C 01.
  TBody& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  TBody& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  TBody& I64(int64_t v) {
    // The shift is done on the unsigned form, so a negative value gives its two's complement bytes
    // without relying on how signed values shift.
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return *this;
  }
  TBody& F64(double v) {
    // The bit pattern is copied, not converted: a double is stored as its eight IEEE bytes, in the
    // same low-first order as an integer.
    int64_t bits;
    std::memcpy(&bits, &v, 8);
    return I64(bits);
  }
  TBody& Text(const std::string& t) {
    U32(static_cast<uint32_t>(t.size()));
    bytes += t;
    return *this;
  }
  // A short text of the files before 4.00, scrambled: byte i ^ (key - i) ^ (seed + i).
  TBody& Short(const std::string& t, uint8_t seed, uint8_t key) {
    // The length byte itself is not scrambled, and being one byte it limits these texts to 255
    // bytes. With seed 0x5C and key 0x8A, "St" becomes 85 A0: 0x53 ^ 0x8A ^ 0x5C, then 0x74 ^ 0x89
    // ^ 0x5D. The casts make key - i and seed + i wrap at 256.
    U8(static_cast<uint8_t>(t.size()));
    for (size_t i = 0; i < t.size(); ++i)
      U8(static_cast<uint8_t>(t[i]) ^ static_cast<uint8_t>(key - i) ^ static_cast<uint8_t>(seed + i));
    return *this;
  }
};

// Reads a body by the layout.
struct TReader {
  // Only a reference is kept, so the body has to outlive the reader.
  const std::string& b;
  size_t pos = 0;
  // at() throws when pos is past the end, so a body shorter than the layout fails the test instead
  // of yielding stray bytes.
  uint8_t U8() { return static_cast<uint8_t>(b.at(pos++)); }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  double F64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(U8()) << (8 * i);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  // substr shortens its result at the end of the body, so the size check is what reveals a length
  // that claims more bytes than there are.
  std::string Text() {
    const uint32_t n = U32();
    std::string t = b.substr(pos, n);
    EXPECT_EQ(t.size(), n);
    pos += n;
    return t;
  }
};

// The version takes eight bytes, low byte first: 44500 is 0xADD4, giving D4 AD and six zeros.
std::string Version(int64_t version) { return TBody().I64(version).bytes; }

// A stored file of the current form: version, then the enciphered zlib stream of the body.
std::string StoredFile(int64_t version, const std::string& body, const std::string& password = "quintarbell") {
  // The version stays outside the cipher, so the block count starts at byte 8 of the file and the
  // version can be read without the password.
  return Version(version) + Cipher(Deflate(body), password, true);
}

TEST_F(ConfigurationFile, WrittenFileOpensWithStockTools) {
  // No update is open, so each successful change below is written at once, and the file read
  // afterwards holds the result of the last one.
  auto config = Make();
  ASSERT_TRUE(config->AddUser("Clerk", "TopSecret9", "front desk", false, 7));
  bool dirError = false;
  ASSERT_TRUE(config->AddDatabase("Stock", "goods", "", dirError));
  ASSERT_TRUE(config->AddDatabaseUser("Stock", "Clerk", 0x0B));
  ASSERT_TRUE(config->AddProcedure("Backup", "nightly copy"));
  ASSERT_TRUE(config->AddProcedureUser("Backup", "Clerk", 1));
  TNORVEXServerEvent event;
  event.Description = "every five hours";
  event.RunType = rtHourly;
  event.StartDate = 45000;
  event.EndDate = 46000;
  event.StartTime = 0.25;
  event.EndTime = 0.75;
  event.Interval = 300;
  event.Days = {true, true, false, false, false, false, true};
  event.DayOfMonth = 36;
  event.DayOfWeek = 6;
  event.Months[4] = true;
  ASSERT_TRUE(config->AddEvent("Copy", event));

  const std::string file = ReadBytes(FileName());
  ASSERT_GT(file.size(), 8u);
  EXPECT_EQ(file.substr(0, 8), std::string("\xD4\xAD\0\0\0\0\0\0", 8));
  const std::string stream = Cipher(file.substr(8), "quintarbell", false);
  // 78 DA is the zlib header for a 32K window at the highest compression level.
  EXPECT_EQ(stream.substr(0, 2), "\x78\xDA");
  const std::string body = Inflate(stream);
  // Neither the new user's password nor the default administrator's may appear in the body, since
  // both are stored as verifiers.
  EXPECT_EQ(body.find("TopSecret9"), std::string::npos);
  EXPECT_EQ(body.find("GtRoven"), std::string::npos);

  // The reads below follow the layout strictly in order. One field missing, added or of another
  // width shifts everything after it, so a single change in the writer tends to fail many checks
  // from that point on.
  TReader r{body};
  EXPECT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.Text(), "*");
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.U8(), 0);
  EXPECT_EQ(r.U16(), 100);
  EXPECT_EQ(r.U16(), 300);
  EXPECT_EQ(r.U16(), 30);
  EXPECT_EQ(r.U16(), 43200);
  EXPECT_EQ(r.U16(), 64);
  // The temporary directory depends on the machine, so it is read only to move past it.
  r.Text();
  // The default administrator comes first and the added user second. AddUser's description lands
  // in the fourth text; the second one, filled for the administrator, is empty for Clerk.
  ASSERT_EQ(r.U32(), 2u);
  EXPECT_EQ(r.Text(), "Admin");
  EXPECT_EQ(r.Text(), "Server Administrator");
  EXPECT_TRUE(VerifyPassword(r.Text(), "GtRoven"));
  r.Text();
  EXPECT_EQ(r.U8(), 1);
  EXPECT_EQ(r.U16(), 100);
  EXPECT_EQ(r.Text(), "Clerk");
  EXPECT_EQ(r.Text(), "");
  const std::string verifier = r.Text();
  EXPECT_TRUE(IsPasswordVerifier(verifier));
  EXPECT_TRUE(VerifyPassword(verifier, "TopSecret9"));
  EXPECT_EQ(r.Text(), "front desk");
  EXPECT_EQ(r.U8(), 0);
  EXPECT_EQ(r.U16(), 7);
  ASSERT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.Text(), "Stock");
  EXPECT_EQ(r.Text(), "goods");
  EXPECT_EQ(r.Text(), "");
  ASSERT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.Text(), "Clerk");
  EXPECT_EQ(r.U32(), 0x0Bu);
  ASSERT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.Text(), "Backup");
  EXPECT_EQ(r.Text(), "nightly copy");
  ASSERT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.Text(), "Clerk");
  EXPECT_EQ(r.U32(), 1u);
  ASSERT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.Text(), "Copy");
  EXPECT_EQ(r.Text(), "every five hours");
  // The position is noted after the event's two texts, because only the part that follows has a
  // fixed size.
  const size_t entryStart = r.pos;
  EXPECT_EQ(r.U8(), rtHourly);
  EXPECT_EQ(r.F64(), 45000);
  EXPECT_EQ(r.F64(), 46000);
  EXPECT_EQ(r.F64(), 0.25);
  EXPECT_EQ(r.F64(), 0.75);
  // 2C 01 is the interval 300 as a 16-bit number; the two bytes after it are both 1.
  EXPECT_EQ(body.substr(r.pos, 4), std::string("\x2C\x01\x01\x01", 4));
  r.pos += 4;
  for (bool day : event.Days) EXPECT_EQ(r.U8(), day ? 1 : 0);
  EXPECT_EQ(r.U8(), 36);
  EXPECT_EQ(r.U8(), 6);
  for (bool month : event.Months) EXPECT_EQ(r.U8(), month ? 1 : 0);
  EXPECT_EQ(r.F64(), 0);
  // 1 for the run type, 4 * 8 for dates and times, 4 for the bytes compared above, 7 for the days,
  // 2 for the day of month and of week, 12 for the months and 8 for the last run make 66.
  EXPECT_EQ(r.pos - entryStart, 66u);
  // Ending exactly at the body's size shows that nothing follows the events.
  EXPECT_EQ(r.pos, body.size());

  struct stat st;
  ASSERT_EQ(stat(FileName().c_str(), &st), 0);
  // Only the owner may read or write the file; group and others have no access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Only whole 8-byte blocks are enciphered: the last (length mod 8) bytes of the stream are stored plain.
TEST_F(ConfigurationFile, TheTailOfTheStreamIsPlain) {
  auto config = Make();
  std::string file;
  // The compressed length can't be chosen directly, so procedures with longer and longer
  // descriptions are added until the part after the 8-byte version is no multiple of 8. The
  // assertion on tail covers the chance that none of the 16 tries gives one.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(config->AddProcedure("P" + std::to_string(i), std::string(static_cast<size_t>(i * 7), 'x')));
    file = ReadBytes(FileName());
    if ((file.size() - 8) % 8 != 0) break;
  }
  const size_t tail = (file.size() - 8) % 8;
  ASSERT_NE(tail, 0u);
  const std::string stream = Cipher(file.substr(8), "quintarbell", false);
  EXPECT_EQ(stream.substr(stream.size() - tail), file.substr(file.size() - tail));
  bool ok = false;
  // Cipher leaves the tail alone by itself, so the proof is here: the zlib checksum sits at the
  // very end of the stream, and a tail stored in any other form would keep the stream from ending
  // properly.
  Inflate(stream, &ok);
  EXPECT_TRUE(ok);
}

TEST_F(ConfigurationFile, ReadsBackWhatItWrote) {
  {
    // The inner block destroys this configuration before the next one is made, so what is checked
    // afterwards can only come from the file.
    auto config = Make();
    ASSERT_TRUE(config->AddUser("Clerk", "pw", "desk", false, 7));
    bool dirError = false;
    ASSERT_TRUE(config->AddDatabase("Stock", "goods", Dir / "stock", dirError));
    ASSERT_TRUE(config->AddDatabaseUser("Stock", "*", 1));
    TNORVEXServerEvent event;
    event.RunType = rtWeekly;
    event.Interval = 300;
    event.Days[1] = true;
    ASSERT_TRUE(config->AddEvent("Copy", event));
    // The run begins at 45123.5; the call after it turns that into the last run and clears the
    // in-progress flag, as the checks at the end show.
    ASSERT_TRUE(config->ModifyEventInProgress("Copy", true, 45123.5));
    ASSERT_TRUE(config->ModifyEventLastRun("Copy"));
  }
  auto config = Make();
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(config->LoginUser("Clerk", "pw"));
  std::string description, path;
  ASSERT_TRUE(config->GetDatabase("Stock", description, path));
  EXPECT_EQ(description, "goods");
  EXPECT_EQ(path, Dir / "stock");
  // The right was given to "*", which matches Clerk as it would any user name.
  EXPECT_EQ(config->GetDatabaseRights("Clerk", "Stock"), 1u);
  TNORVEXServerEvent event;
  ASSERT_TRUE(config->GetEvent("Copy", event));
  EXPECT_EQ(event.Interval, 300);
  EXPECT_TRUE(event.Days[1]);
  EXPECT_EQ(event.LastRun, 45123.5);
  EXPECT_FALSE(event.InProgress);
}

// Files of older versions, built by hand, read as their versions say.
TEST_F(ConfigurationFile, OlderVersionsRead) {
  // Each flag tells whether the body built for that version carries the field or section; the
  // expectations further down switch on the same flags.
  struct Case {
    int64_t version;
    bool procedures;
    bool userMaxConnections;
    bool databaseDescription;
  };
  const Case cases[] = {
      {40400, false, false, false},
      {40800, true, false, false},
      {42100, true, true, false},
      {42200, true, true, true},
      {42300, true, true, true},
      {50000, true, true, true},  // newer than this version: read with the current layout
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Logged.clear();
    TBody b;
    // The five server numbers all differ, so two fields read in the wrong order would be noticed.
    b.U32(1).Text("10.*").U32(1).Text("10.9.*").U8(1).U16(9).U16(120).U16(15).U16(600).U16(3).Text(Dir / "tmp");
    b.U32(1).Text("Clerk").Text("Clerk Kent").Text("Plain pw").Text("desk").U8(0);
    if (c.userMaxConnections) b.U16(2);
    b.U32(1).Text("Stock");
    if (c.databaseDescription) b.Text("goods");
    b.Text("c:\\Corvessa\\Stock").U32(1).Text("Cl*").U32(0x0F);
    if (c.procedures) {
      b.U32(1).Text("Backup");
      // The procedure's description is written from 42300 on, while the procedure section itself
      // already appears in the 40800 case.
      if (c.version >= 42300) b.Text("copy");
      b.U32(1).Text("Clerk").U32(1);
    }
    b.U32(1).Text("Copy").Text("ev").U8(rtMinute).F64(1).F64(2).F64(0.1).F64(0.2).U16(300).U8(1).U8(1);
    for (int i = 0; i < 7; ++i) b.U8(i == 0 || i == 1);
    b.U8(36).U8(6);
    for (int i = 0; i < 12; ++i) b.U8(i == 4);
    b.F64(45000.25);
    WriteBytes(FileName(), StoredFile(c.version, b.bytes));

    auto config = Make();
    EXPECT_TRUE(Log().empty());
    TNORVEXServerConfig values;
    TNORVEXStringList authorized, blocked;
    config->GetServer(values, authorized, blocked);
    EXPECT_EQ(authorized.Get(0), "10.*");
    EXPECT_EQ(blocked.Get(0), "10.9.*");
    EXPECT_TRUE(values.DenyLogins);
    EXPECT_EQ(values.MaxConnections, 9);
    EXPECT_EQ(values.ConnectTimeout, 120);
    EXPECT_EQ(values.DeadSessionInterval, 15);
    EXPECT_EQ(values.DeadSessionExpiry, 600);
    EXPECT_EQ(values.MaxDeadSessions, 3);
    EXPECT_EQ(values.TempDirectory, Dir / "tmp");
    std::string description;
    bool admin = true;
    int32_t maxConnections = 0;
    ASSERT_TRUE(config->GetUser("Clerk", description, admin, maxConnections));
    // Where the file has no limit for the user, 100 is filled in.
    EXPECT_EQ(maxConnections, c.userMaxConnections ? 2 : 100);
    // A file that reads is taken as it stands: the default administrator is not added to its
    // users.
    EXPECT_FALSE(config->GetUser("Admin", description, admin, maxConnections));
    EXPECT_TRUE(config->LoginUser("Clerk", "Plain pw"));
    std::string path;
    ASSERT_TRUE(config->GetDatabase("Stock", description, path));
    EXPECT_EQ(description, c.databaseDescription ? "goods" : "");
    // Backslashes in a stored path come back as forward slashes.
    EXPECT_EQ(path, "c:/Corvessa/Stock");
    EXPECT_EQ(config->GetDatabaseRights("Clerk", "Stock"), 0x0Fu);
    TNORVEXStringList procedures;
    config->GetAllProcedureList(procedures);
    EXPECT_EQ(procedures.Count(), c.procedures ? 1 : 0);
    if (c.procedures) {
      ASSERT_TRUE(config->GetProcedure("Backup", description));
      EXPECT_EQ(description, c.version >= 42300 ? "copy" : "");
      EXPECT_TRUE(config->CheckForProcedure("Clerk", "Backup"));
    }
    TNORVEXServerEvent event;
    ASSERT_TRUE(config->GetEvent("Copy", event));
    EXPECT_EQ(event.RunType, rtMinute);
    EXPECT_EQ(event.Interval, 300);
    EXPECT_EQ(event.DayOfMonth, 36);
    EXPECT_EQ(event.DayOfWeek, 6);
    EXPECT_TRUE(event.Months[4]);
    EXPECT_EQ(event.LastRun, 45000.25);
    EXPECT_FALSE(config->IsDirty()) << "an older file is not written back by reading it";
    EXPECT_EQ(ReadBytes(FileName()).substr(0, 8), Version(c.version));

    // The next change writes the current layout; the plain password is a verifier from then on.
    ASSERT_TRUE(config->AddProcedure("Other", ""));
    const std::string file = ReadBytes(FileName());
    // This holds for the 50000 case too: a change to a newer file writes it back under this
    // version's number.
    EXPECT_EQ(file.substr(0, 8), Version(44500));
    const std::string body = Inflate(Cipher(file.substr(8), "quintarbell", false));
    EXPECT_EQ(body.find("Plain pw"), std::string::npos);
    config.reset();
    config = Make();
    EXPECT_TRUE(config->LoginUser("Clerk", "Plain pw"));
    EXPECT_FALSE(config->LoginUser("Clerk", "plain pw"));
    // The change above left a backup as well, so both files go before the next version is tried.
    std::filesystem::remove(FileName());
    std::filesystem::remove(Dir / "nvxsrvr.scb");
  }
}

TEST_F(ConfigurationFile, FilesBeforeVersion4Read) {
  // The file built below holds neither value, so the reader has to know both: the texts decode
  // only if these match its own.
  const uint8_t seed = 0x5C, key = 0x8A;
  TBody b;
  // The version has the same eight bytes as in later files, but what follows is neither compressed
  // nor enciphered.
  b.I64(30000);
  b.U32(1).Short("192.168.*", seed, key).U32(0).U8(0).U16(50).U16(200).U16(20).U16(100).U16(5);
  b.Short("c:\\Corvessa\\Temp", seed, key);
  b.U32(2);
  // A user has no connection limit in this layout, which is why 100 is expected for Clerk below.
  b.Short("Boss", seed, key).Short("The Boss", seed, key).Short("Old pw", seed, key).Short("", seed, key).U8(1);
  b.Short("Clerk", seed, key).Short("", seed, key).Short("clerk pw", seed, key).Short("d", seed, key).U8(0);
  // The database has no description here, and its rights take one byte where the later layouts use
  // four. The body ends with the databases: there are no procedures or events.
  b.U32(1).Short("Stock", seed, key).Short("c:\\Corvessa\\Stock", seed, key).U32(1).Short("Cl*", seed, key).U8(0x0F);
  WriteBytes(FileName(), b.bytes);

  auto config = Make();
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(config->LoginUser("Boss", "Old pw"));
  EXPECT_TRUE(config->LoginUser("Clerk", "clerk pw"));
  EXPECT_TRUE(config->CheckForAdministrator("Boss"));
  std::string description;
  bool admin = false;
  int32_t maxConnections = 0;
  ASSERT_TRUE(config->GetUser("Clerk", description, admin, maxConnections));
  EXPECT_EQ(description, "d");
  EXPECT_EQ(maxConnections, 100);
  std::string path;
  ASSERT_TRUE(config->GetDatabase("Stock", description, path));
  EXPECT_EQ(description, "");
  EXPECT_EQ(path, "c:/Corvessa/Stock");
  EXPECT_EQ(config->GetDatabaseRights("Clerk", "Stock"), 0x0Fu);
  TNORVEXServerConfig values;
  TNORVEXStringList authorized, blocked;
  config->GetServer(values, authorized, blocked);
  EXPECT_EQ(authorized.Get(0), "192.168.*");
  EXPECT_EQ(values.MaxConnections, 50);
  EXPECT_EQ(values.TempDirectory, "c:/Corvessa/Temp");

  // A truncated old file: the defaults.
  WriteBytes(FileName(), b.bytes.substr(0, b.bytes.size() - 3));
  // The cut leaves the last text's length byte of 3 with a single byte after it, so the strict
  // read raises. The users read before that point are dropped too, since Boss can no longer log
  // in.
  config = Make();
  EXPECT_TRUE(config->LoginUser("Admin", "GtRoven"));
  EXPECT_FALSE(config->LoginUser("Boss", "Old pw"));
  EXPECT_EQ(Log().size(), 1u);
}

// Unreadable files: the defaults, one log record, and the file kept as it was, set aside at the first change.
TEST_F(ConfigurationFile, UnreadableFilesGiveTheDefaults) {
  TBody users;
  users.U32(1).Text("*").U32(0).U8(0).U16(1).U16(1).U16(1).U16(1).U16(1).Text("");
  users.U32(1).Text("Boss").Text("").Text("pw").Text("").U8(1).U16(1).U32(0).U32(0).U32(0);
  // The body is valid and would admit Boss. In the cases made from it only the password or the
  // length is wrong, so a login by Boss would mean that a bad file had been accepted.
  const std::string good = StoredFile(44500, users.bytes);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"wrong password", StoredFile(44500, users.bytes, "another")},
      {"truncated", good.substr(0, good.size() - 5)},
      {"version only", Version(44500)},
      {"shorter than a version", std::string("\xD4\xAD", 2)},
      {"not a zlib stream", Version(44500) + std::string(64, '\x11')},
      {"inflates past 16 MiB", StoredFile(44500, std::string(16 * 1024 * 1024 + 1, '\0'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logged.clear();
    // The directory is emptied so that a file set aside in the previous case doesn't push this one
    // to a numbered name.
    std::filesystem::remove_all(Dir.Path());
    std::filesystem::create_directory(Dir.Path());
    WriteBytes(FileName(), c.bytes);
    auto config = Make();
    const std::vector<test::TLogged> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Category, lcError);
    EXPECT_EQ(log[0].EventType, leConfiguration);
    EXPECT_EQ(log[0].Text, "Configuration file corrupted or invalid, server starting using default settings");
    EXPECT_FALSE(config->LoginUser("Boss", "pw"));
    EXPECT_TRUE(config->LoginUser("Admin", "GtRoven"));
    EXPECT_EQ(ReadBytes(FileName()), c.bytes) << "untouched until the first change";

    // The first change sets the unreadable file aside and writes a new one; the second must not
    // set aside the new, readable file over it.
    ASSERT_TRUE(config->AddProcedure("One", ""));
    ASSERT_TRUE(config->AddProcedure("Two", ""));
    EXPECT_EQ(ReadBytes(FileName() + ".unreadable"), c.bytes) << "set aside once, byte for byte";
    EXPECT_EQ(Log().size(), 1u);
    config = Make();
    EXPECT_EQ(Log().size(), 1u) << "the new file reads";
    std::string description;
    EXPECT_TRUE(config->GetProcedure("Two", description));
  }
  // A second unreadable file finds a name of its own.
  WriteBytes(FileName(), "garbage!");
  // The last case's ".unreadable" file is still in the directory, so this one gets the suffix
  // ".2".
  auto config = Make();
  ASSERT_TRUE(config->AddProcedure("Three", ""));
  EXPECT_EQ(ReadBytes(FileName() + ".unreadable.2"), "garbage!");
}

// A body that inflates but lies about its counts and lengths is read as far as it goes: no read passes its end,
// and what would come after the end is empty.
TEST_F(ConfigurationFile, DamagedBodiesReadAsFarAsTheyGo) {
  struct Case {
    const char* name;
    std::string body;
  };
  // The count claims 2147483647 entries while one follows. Reading must stop with the body, not
  // with the count.
  TBody countPastEnd;
  countPastEnd.U32(0x7FFFFFFF).Text("10.*");
  TBody hugeText;
  hugeText.U32(1).U32(0x7FFFFFF0).bytes += "10.*";
  TBody negative;
  // 0xFFFFFFFF is -1 as a signed count and gives an empty first list; the second list has one text
  // whose length, 0x80000000, is negative as well and reads as empty.
  negative.U32(0xFFFFFFFF).U32(1).U32(0x80000000).bytes += "rest";
  TBody userPastEnd;
  userPastEnd.U32(1).Text("*").U32(0).U8(0).U16(5).U16(6).U16(7).U16(8).U16(9).Text("/t");
  // After the name and second text, the password claims 1000 bytes with none left, so the fields
  // behind it come out as empty texts and zeros.
  userPastEnd.U32(0x7FFFFFFF).Text("Boss").Text("B").U32(1000);
  const Case cases[] = {
      {"count past the end", countPastEnd.bytes},
      {"huge text", hugeText.bytes},
      {"negative counts and lengths", negative.bytes},
      {"empty", std::string()},
      {"user past the end", userPastEnd.bytes},  // last: its values are checked below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logged.clear();
    WriteBytes(FileName(), StoredFile(44500, c.body));
    auto config = Make();
    EXPECT_TRUE(Log().empty());
    TNORVEXStringList users;
    config->GetUserList(users);
    // The entries counted past the end have empty names and must not turn into users; at most the
    // one real user remains.
    EXPECT_LE(users.Count(), 1);
    EXPECT_FALSE(config->LoginUser("Admin", "GtRoven")) << "no defaults: the file was read";
  }
  // The file of the last case is still in place, so the order of the cases matters here.
  auto config = Make();
  TNORVEXServerConfig values;
  TNORVEXStringList authorized, blocked;
  config->GetServer(values, authorized, blocked);
  EXPECT_EQ(values.MaxConnections, 5);
  EXPECT_EQ(values.MaxDeadSessions, 9);
  std::string description;
  bool admin = true;
  int32_t maxConnections = 0;
  ASSERT_TRUE(config->GetUser("Boss", description, admin, maxConnections));
  EXPECT_EQ(description, "");
  EXPECT_FALSE(admin);
  // The limit is 0 and not 100: the current layout has this field, so it is read past the end as
  // zero instead of being filled in.
  EXPECT_EQ(maxConnections, 0);
}

// Bodies of random bytes, and real bodies cut short or with bytes changed, read without passing their end
// (ASan watches) and without raising; what was read is written back as a file that reads again.
TEST_F(ConfigurationFile, RandomBodiesReadSafely) {
  std::string real;
  {
    auto config = Make();
    ASSERT_TRUE(config->AddUser("Clerk", "pw", "desk", false, 7));
    bool dirError = false;
    ASSERT_TRUE(config->AddDatabase("Stock", "goods", "", dirError));
    ASSERT_TRUE(config->AddDatabaseUser("Stock", "Cl*", 3));
    ASSERT_TRUE(config->AddProcedure("Backup", "copy"));
    ASSERT_TRUE(config->AddEvent("Copy", TNORVEXServerEvent{}));
    real = Inflate(Cipher(ReadBytes(FileName()).substr(8), "quintarbell", false));
  }
  // The fixed seed makes the sequence the same in every run, so a failing index can be reproduced.
  std::mt19937 random(20241214);
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    std::string body;
    if (i % 3 == 0) {
      body.resize(random() % 200);
      // About a quarter of the bytes are 0xFF, which makes counts and lengths negative or huge;
      // the rest are 0 to 7, small enough to lead the reader on into later sections.
      for (char& c : body) c = static_cast<char>(random() % 4 == 0 ? 0xFF : random() % 8);
    } else {
      // The length runs from 0 to the full body, and then up to three bytes are changed, so some
      // rounds may leave the body whole.
      body = real.substr(0, random() % (real.size() + 1));
      for (int n = static_cast<int>(random() % 4); n > 0 && !body.empty(); --n)
        body[random() % body.size()] = static_cast<char>(random());
    }
    Logged.clear();
    // The damaged body is compressed and enciphered correctly, so it gets past those layers and
    // the damage reaches the reading of the fields.
    WriteBytes(FileName(), StoredFile(44500, body));
    auto config = Make();
    EXPECT_TRUE(Log().empty());
    ASSERT_TRUE(config->AddProcedure("Written", ""));
    config = Make();
    EXPECT_TRUE(Log().empty());
    std::string description;
    EXPECT_TRUE(config->GetProcedure("Written", description));
  }
}

// A damaged verifier in a file lets nobody in, and the next write does not take it for a plain password.
TEST_F(ConfigurationFile, DamagedVerifiersMatchNothing) {
  TBody b;
  b.U32(1).Text("*").U32(0).U8(0).U16(1).U16(1).U16(1).U16(1).U16(1).Text("");
  b.U32(1).Text("Boss").Text("").Text("$nvxpbkdf2$junk").Text("").U8(1).U16(1).U32(0).U32(0).U32(0);
  WriteBytes(FileName(), StoredFile(44500, b.bytes));
  auto config = Make();
  // If the stored text were taken for a plain password, typing that same text would log Boss in.
  EXPECT_FALSE(config->LoginUser("Boss", "$nvxpbkdf2$junk"));
  EXPECT_FALSE(config->LoginUser("Boss", ""));
  // The change forces a write, the moment when plain passwords are replaced by verifiers. Had the
  // damaged text been replaced too, the login after reloading would succeed.
  ASSERT_TRUE(config->AddProcedure("Change", ""));
  config = Make();
  EXPECT_FALSE(config->LoginUser("Boss", "$nvxpbkdf2$junk"));
  EXPECT_TRUE(config->ModifyUserPassword("Boss", "new"));
  EXPECT_TRUE(config->LoginUser("Boss", "new"));
}

TEST_F(ConfigurationFile, PasswordChangesKeyTheFile) {
  {
    auto config = Make();
    config->SetPassword("QUINTARBELL");  // the same ignoring case: the key stays
    ASSERT_TRUE(config->AddProcedure("Kept", ""));
  }
  EXPECT_EQ(Inflate(Cipher(ReadBytes(FileName()).substr(8), "quintarbell", false)).empty(), false);
  {
    auto config = Make("quintarbell");
    EXPECT_TRUE(Log().empty());
    config->SetPassword("Another");
    // The change after SetPassword is what writes the file under the new key, as the next
    // configuration, made with that password, shows.
    ASSERT_TRUE(config->AddProcedure("Second", ""));
  }
  auto config = Make("Another");
  EXPECT_TRUE(Log().empty());
  std::string description;
  EXPECT_TRUE(config->GetProcedure("Second", description));
  // SetPassword ignores letter case when it compares, but the key comes from the exact bytes, so
  // opening the file takes the password in the case it was written with.
  config = Make("another");
  EXPECT_EQ(Log().size(), 1u) << "another password, even in another letter case, does not read it";
  EXPECT_FALSE(config->GetProcedure("Second", description));
}

TEST_F(ConfigurationFile, TheBackupHoldsThePreviousFile) {
  auto config = Make();
  ASSERT_TRUE(config->AddProcedure("One", ""));
  const std::string first = ReadBytes(FileName());
  ASSERT_TRUE(config->AddProcedure("Two", ""));
  EXPECT_EQ(ReadBytes(Dir / "nvxsrvr.scb"), first);
  EXPECT_NE(ReadBytes(FileName()), first);
}

// Changes inside an update (pairs nest) wait in memory, and the last EndUpdate writes them in one file, whose
// backup is the file from before the update; an update without changes writes nothing, a change outside an
// update is written at once, and one that sets what the file holds already leaves it and its backup alone.
TEST_F(ConfigurationFile, AnUpdateWritesItsChangesOnce) {
  auto config = Make();
  ASSERT_TRUE(config->AddProcedure("Before", ""));
  const std::string before = ReadBytes(FileName());
  config->BeginUpdate();
  ASSERT_TRUE(config->AddProcedure("One", ""));
  config->BeginUpdate();
  ASSERT_TRUE(config->AddUser("Bob", "pw", "", false, 5));
  // This closes the inner pair only, so the file must still be the old one and no backup may exist
  // yet.
  config->EndUpdate();
  ASSERT_TRUE(config->AddProcedure("Two", ""));
  EXPECT_EQ(ReadBytes(FileName()), before);
  EXPECT_FALSE(std::filesystem::exists(Dir / "nvxsrvr.scb"));
  EXPECT_TRUE(config->IsDirty());
  config->EndUpdate();
  EXPECT_FALSE(config->IsDirty());
  EXPECT_EQ(ReadBytes(Dir / "nvxsrvr.scb"), before);
  std::string description;
  {
    // A second configuration reads the file itself, so the changes are known to be on disk and not
    // just in memory.
    auto reader = Make();
    EXPECT_TRUE(reader->GetProcedure("One", description));
    EXPECT_TRUE(reader->GetProcedure("Two", description));
    EXPECT_TRUE(reader->LoginUser("Bob", "pw"));
  }

  config->BeginUpdate();
  config->EndUpdate();
  EXPECT_EQ(ReadBytes(Dir / "nvxsrvr.scb"), before) << "nothing changed, nothing written";
  // This write replaces the backup with the file the update produced, which gives the next check a
  // known backup to compare with.
  ASSERT_TRUE(config->AddProcedure("Three", ""));
  const std::string backup = ReadBytes(Dir / "nvxsrvr.scb");
  EXPECT_NE(backup, before);
  EXPECT_TRUE(Make()->GetProcedure("Three", description));
  // The description is empty already. A needless write would show in the backup, which would then
  // hold the current file.
  ASSERT_TRUE(config->ModifyProcedure("Three", ""));
  EXPECT_FALSE(config->IsDirty());
  EXPECT_EQ(ReadBytes(Dir / "nvxsrvr.scb"), backup);
  EXPECT_TRUE(Log().empty());
}

// A write that fails leaves the old file as it was and nothing else behind; the change stays and is written by
// the next one.
TEST_F(ConfigurationFile, FailedWritesKeepTheOldFile) {
  // The guard disarms the faults even when an assertion leaves the test early, so they can't reach
  // the tests that follow.
  struct FaultGuard {
    ~FaultGuard() { OSClearFileFaults(); }
  } guard;
  auto config = Make();
  ASSERT_TRUE(config->AddProcedure("One", ""));
  const std::string before = ReadBytes(FileName());
  const TOSFileFault faults[] = {TOSFileFault::ffWrite, TOSFileFault::ffRename, TOSFileFault::ffSync};
  int n = 0;
  for (TOSFileFault fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    Logged.clear();
    // The fault is tied to the name of the new file, which is written beside the old one and then
    // renamed over it; failing at any of the three steps must leave the old file in place.
    OSArmFileFault(fault, "nvxsrvr.scf.new", 1);
    ASSERT_TRUE(config->AddProcedure("Lost" + std::to_string(++n), "")) << "the change itself succeeds";
    const std::vector<test::TLogged> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Category, lcError);
    EXPECT_EQ(log[0].EventType, leConfiguration);
    // rfind with position 0 looks only at the start, so this checks the prefix and leaves the
    // system's own reason open.
    EXPECT_EQ(log[0].Text.rfind("Server could not save configuration file to disk - ", 0), 0u) << log[0].Text;
    EXPECT_EQ(ReadBytes(FileName()), before);
    EXPECT_FALSE(std::filesystem::exists(FileName() + ".new"));
    EXPECT_TRUE(config->IsDirty());
    OSClearFileFaults();
  }
  // With the fault gone, the next change writes the whole state, including the three procedures
  // whose own writes failed.
  ASSERT_TRUE(config->AddProcedure("Two", ""));
  EXPECT_FALSE(config->IsDirty());
  config = Make();
  std::string description;
  EXPECT_TRUE(config->GetProcedure("Lost1", description));
  EXPECT_TRUE(config->GetProcedure("Two", description));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
    files.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before comparing. The
  // list must be exactly the file and its backup.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"nvxsrvr.scb", "nvxsrvr.scf"}));
}

TEST_F(ConfigurationFile, TemporaryDirectory) {
  auto config = Make();
  TNORVEXServerConfig values;
  TNORVEXStringList authorized, blocked;
  config->GetServer(values, authorized, blocked);
  // A plain file stands where a directory would be needed, so "file/sub" can't be created and the
  // fallback has to be taken.
  WriteBytes(Dir / "file", "x");
  struct Case {
    std::string directory;
    std::string after;
  };
  const Case cases[] = {
      {Dir / "a/b/c", Dir / "a/b/c"},
      {"", OSGetTempDirectory()},
      {Dir / "file/sub", OSGetTempDirectory()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    values.TempDirectory = c.directory;
    config->ModifyServer(values, authorized, blocked);
    // A usable path is created and kept; an empty or impossible one is replaced by the system's
    // temporary directory. Either way no change may be left waiting to be written.
    config->CheckTemporaryDirectory();
    EXPECT_FALSE(config->IsDirty());
    TNORVEXServerConfig read;
    config->GetServer(read, authorized, blocked);
    EXPECT_EQ(read.TempDirectory, c.after);
  }
  // The first case's path had no existing parents below the test directory, so the missing levels
  // were created along with it.
  EXPECT_TRUE(std::filesystem::is_directory(Dir / "a/b/c"));
}

}  // namespace
}  // namespace norvex
