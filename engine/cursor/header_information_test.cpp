/*
 * Checks that a table's header values come out the same from a closed cursor, from an open one and
 * from a separate reader of the files. A test builds its own environment, creates a table on disk
 * and takes a cursor, which counts as closed until OpenCursor. Several tests change bytes of the
 * data file between two calls on the same closed cursor, so they rely on it reading the header
 * from disk again. Encrypted tables add the session's passwords and its password callback to that
 * path, and the last test runs a header repair over a damaged field name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/foundation/source_tree_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TCursorEnvironment;

// Overwrites bytes of a file in place.
void Patch(const std::string& path, std::streamoff offset, const void* bytes, size_t count) {
  // Opening with both in and out keeps the existing contents. With out alone the stream would
  // truncate the table file before the first byte is written.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

// The defaulted comparison covers all the members, LastUpdated included, and compares that double
// exactly. Read fills the struct by position, so the order of the members here has to match the
// order of its braces.
struct THeaderValues {
  int32_t BlobBlockSize, IndexPageSize, LastAutoIncID;
  uint16_t Major, Minor;
  uint32_t Locale;
  std::string Version, Description;
  double LastUpdated;
  bool Encrypted;
  bool operator==(const THeaderValues&) const = default;
};

THeaderValues Read(TNORVEXCursor& c) {
  return {c.GetBlobBlockSize(), c.GetIndexPageSize(), c.GetLastAutoIncID(), c.GetUserMajorVersion(),
          c.GetUserMinorVersion(), c.GetLocaleID(), c.GetVersionNum(), c.GetDescription(), c.GetLastUpdated(),
          c.GetEncrypted()};
}

TEST(HeaderInformation, ClosedTableAccessorsEqualTheOpenOnes) {
  TCursorEnvironment env;
  TNORVEXTableStructure s = test::ContactsStructure();
  s.UserMajorVersion = 3;
  s.UserMinorVersion = 14;
  s.LastAutoIncID = 41;
  s.BlobBlockSize = 1000;
  s.IndexPageSize = 2048;
  env.CreateTable("contacts", s);
  TNORVEXCursor* cursor = env.NewCursor("contacts");
  // This has to be read before OpenCursor, or both snapshots would come from the open path. The
  // structure above uses values that differ from one another, so two mixed-up fields would show.
  const THeaderValues closed = Read(*cursor);
  cursor->OpenCursor();
  const THeaderValues open = Read(*cursor);
  EXPECT_EQ(closed, open);
  EXPECT_EQ(closed.BlobBlockSize, 1000);
  EXPECT_EQ(closed.IndexPageSize, 2048);
  EXPECT_EQ(closed.LastAutoIncID, 41);
  EXPECT_EQ(closed.Major, 3);
  EXPECT_EQ(closed.Minor, 14);
  EXPECT_EQ(closed.Description, "Contacts");
  // The usable buffer is smaller than the unit on disk: 1000 - 18 = 982 bytes of a blob block and
  // 2048 - 13 = 2035 bytes of an index page.
  EXPECT_EQ(cursor->GetBlobBlockBufferSize(), 1000 - 18);
  EXPECT_EQ(cursor->GetIndexPageBufferSize(), 2048 - 13);
}

TEST(HeaderInformation, StoredValuesAndSignaturesOfAClosedTable) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  const std::string path = env.FilePath("contacts.dat");
  TNORVEXCursor* cursor = env.NewCursor("contacts");

  // The accessor does not hand back the stored double as it is: -693594 in the file has to be
  // answered as 0.0.
  const double zeroDay = -693594.0;
  Patch(path, 63, &zeroDay, sizeof zeroDay);
  EXPECT_EQ(cursor->GetLastUpdated(), 0.0) << "1899-12-30 00:00";

  // A table of the engine's default signature is read while another signature is configured.
  env.Engine.Engine.SetSignature("Another signature");
  EXPECT_EQ(ErrorOf([&] { cursor->GetDescription(); }), 0);

  // Taken while the file is intact, so that byte 9 can be put back afterwards. The XOR with 0xFF
  // flips all its bits, which gives a different byte whatever the signature holds.
  uint8_t header[512];
  cursor->GetDataHeader(header);
  const uint8_t foreign = static_cast<uint8_t>(header[9] ^ 0xFF);
  Patch(path, 9, &foreign, 1);
  EXPECT_EQ(ErrorOf([&] { cursor->GetDescription(); }), NORVEX_BADSIGNATURE);
  // Without this the next check would still meet the foreign signature and would say nothing about
  // the version byte.
  Patch(path, 9, &header[9], 1);

  const uint8_t version7 = 7;
  // Byte 8 holds the format version, 6 in a table created here. A 7 is refused with the same code
  // as a foreign signature.
  Patch(path, 8, &version7, 1);
  EXPECT_EQ(ErrorOf([&] { cursor->GetDescription(); }), NORVEX_BADSIGNATURE);

  std::filesystem::resize_file(path, 100);
  EXPECT_NE(ErrorOf([&] { cursor->GetDescription(); }), 0) << "a short header";
}

// Passed to the callback as its untyped client data. The session is only borrowed, and the struct
// has to live as long as the callback may be called.
struct TPasswordAnswer {
  TNORVEXSessionManager* Session;
  int Asked = 0;
};

// The first call supplies a wrong password and still returns true, so the caller has to try it,
// fail and ask again. The second call supplies the right one, which leaves Asked at 2.
bool AnswerPassword(void* clientData) {
  auto* answer = static_cast<TPasswordAnswer*>(clientData);
  ++answer->Asked;
  if (answer->Asked == 1) {
    answer->Session->AddPassword("wrong");
    return true;
  }
  answer->Session->AddPassword("secret");
  return true;
}

TEST(HeaderInformation, AnEncryptedClosedTableAsksForItsPassword) {
  TCursorEnvironment env;
  TNORVEXTableStructure s = test::ContactsStructure();
  s.Encrypted = true;
  s.Password = "secret";
  env.Engine.Session.AddPassword("secret");
  env.CreateTable("vault", s);
  // The session knew the password while the table was created. Clearing it makes the closed read
  // below start with none.
  env.Engine.Session.DeleteAllPasswords();
  TNORVEXCursor* cursor = env.NewCursor("vault");
  EXPECT_EQ(ErrorOf([&] { cursor->GetDescription(); }), NORVEX_NOTSUFFTABLERIGHTS);

  TPasswordAnswer answer{&env.Engine.Session};
  env.Engine.Session.SetPasswordCallback(&answer, AnswerPassword);
  EXPECT_EQ(cursor->GetDescription(), "Contacts");
  EXPECT_EQ(answer.Asked, 2) << "a wrong password is asked again";
  EXPECT_TRUE(cursor->GetEncrypted());
}

// GetPassword of a closed table: the text of the session's password that the header's digest belongs to, the
// same text the open table answers; nothing for a plain table.
TEST(HeaderInformation, AClosedTableAnswersThePasswordItIsEncipheredWith) {
  TCursorEnvironment env;
  env.CreateTable("plain");
  TNORVEXTableStructure s = test::ContactsStructure();
  s.Encrypted = true;
  s.Password = "secret";
  env.Engine.Session.AddPassword("secret");
  env.CreateTable("vault", s);
  // Added after the right password, so an answer that simply took the session's latest one would
  // be wrong.
  env.Engine.Session.AddPassword("another");

  struct TCase {
    const char* Table;
    std::string Password;
  };
  const TCase cases[] = {{"plain", ""}, {"vault", "secret"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    TNORVEXCursor* cursor = env.NewCursor(c.Table);
    EXPECT_EQ(cursor->GetPassword(), c.Password);
    // Filled beforehand to show that GetDataHeader replaces the caller's string rather than
    // leaving it alone.
    std::string password = "left over";
    uint8_t header[NORVEX_DATA_HEADER_SIZE];
    cursor->GetDataHeader(header, &password);
    EXPECT_EQ(password, c.Password);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetPassword(), c.Password) << "open";
    cursor->GetDataHeader(header, &password);
    EXPECT_EQ(password, c.Password) << "open";
    cursor->Free();
  }

  // A session that does not know it, and is not given it, sees nothing.
  env.Engine.Session.DeleteAllPasswords();
  TNORVEXCursor* cursor = env.NewCursor("vault");
  EXPECT_EQ(ErrorOf([&] { cursor->GetPassword(); }), NORVEX_NOTSUFFTABLERIGHTS);
  // A new answer starts counting at 0, so GetPassword too is given the wrong password first and
  // has to ask twice.
  TPasswordAnswer answer{&env.Engine.Session};
  env.Engine.Session.SetPasswordCallback(&answer, AnswerPassword);
  EXPECT_EQ(cursor->GetPassword(), "secret");
  cursor->Free();
}

// The table files as an independent reader sees them at the format's offsets.
TEST(HeaderInformation, AnIndependentReaderFindsWhatWasCreated) {
  TCursorEnvironment env;
  TNORVEXTableStructure s = test::ContactsStructure();
  s.LocaleID = 0;
  s.UserMajorVersion = 2;
  env.CreateTable("contacts", s);
  // The script gets the table's path without an extension, since it reports on both the data file
  // and the index file.
  const std::string script = SourceTreePath("engine/cursor/table_file_reader.py").string();
  const std::string command = "python3 " + script + " " + env.FilePath("contacts");
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // The loop above read to the end of the pipe, so the script has finished writing. A nonzero
  // status stops the test here and shows whatever it printed.
  ASSERT_EQ(pclose(pipe), 0) << output;
  // The numbers follow from the layout. A field's value is preceded by one byte, so Name starts at
  // 25 + 4 + 1 = 30 and Notes at 30 + 31 + 1 = 62. The ByName key is 31 + 1 bytes plus 4 more
  // because it is not unique, which makes 36.
  EXPECT_EQ(output,
            "data version=6 fields=3 blobfields=1 pagesize=1024 blocksize=512 major=2 description=Contacts\n"
            "field 1 ID type=6 size=4 offset=25\n"
            "field 2 Name type=1 size=31 offset=30\n"
            "field 3 Notes type=3 size=8 offset=62\n"
            "index version=6 count=1\n"
            "index 0 name= keysize=5 unique=1 keys=-1\n"
            "index 1 name=ByName keysize=36 unique=0 keys=2\n"
            "index 31 name=Sys Text keysize=68 unique=0 keys=\n");
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

void CollectLog(void* clientData, const std::string& line) {
  static_cast<std::vector<std::string>*>(clientData)->push_back(line);
}

TEST(HeaderInformation, HeaderRepairReportsThroughTheCursorsLog) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  // The second field's name ("Name") made to start with a digit.
  const char digit = '1';
  // Skips the 512-byte header and the first field's 768 bytes, then goes 3 bytes into the second
  // field's entry: offset 1283.
  Patch(env.FilePath("contacts.dat"), 512 + 768 + 3, &digit, 1);
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->SetRepairing(true);
  cursor->OpenCursor();
  std::vector<std::string> lines;
  // Attached after the open, so the single line expected below can only come from RepairHeaders.
  cursor->SetLogCallback(&lines, CollectLog);
  // dataValid and indexValid start as the opposite of what is expected, so the checks pass only if
  // RepairHeaders sets them.
  bool dataValid = true, indexValid = false, blobValid = false;
  cursor->TableManager()->RepairHeaders(cursor, true, dataValid, indexValid, blobValid);
  EXPECT_FALSE(dataValid);
  EXPECT_TRUE(indexValid);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("1ame"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace norvex
