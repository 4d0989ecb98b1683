/*
 * Checks reading and unpacking of batch archives against prepared fixtures, from the ZIP reader
 * alone up to a mail attachment that is saved and then unpacked. A fixture is a .zip file, and the
 * good ones also have a .crc list and a .d folder with the expected contents. Most tests unpack
 * into a folder below a temporary root and compare the whole tree afterwards, so a file written in
 * a wrong place shows as well as one that is absent.
 */
#include "hq/mail/batch_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "hq/mail/mail_test_support.h"
#include "hq/mail/mime_reader.h"
#include "hq/mail/zip_reader.h"

namespace norvex {
namespace {

using mailtest::ReadFile;
using mailtest::TTempFolder;
namespace fs = std::filesystem;

// The archives come from Python's zipfile, written by the build (zip_fixtures.py) beside the test program.
class BatchArchive : public ::testing::Test {
 protected:
  static std::string Fixture(const std::string& name) {
    return std::string(NORVEX_HELPER_DIR) + "/zip_fixtures/" + name;
  }

  // Every file below `root`, as relative paths.
  static std::set<std::string> Tree(const std::string& root) {
    // The iterator yields folders as well as files, so expected sets must name each folder on the
    // way, such as "a" and "a/b".
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      files.insert(fs::relative(e.path(), root).string());
    }
    return files;
  }

  TTempFolder FRoot;
};

TEST_F(BatchArchive, GoodArchivesReadBackByteForByte) {
  for (const char* name : {"deflated", "stored", "descriptors", "commented", "mixed_case"}) {
    SCOPED_TRACE(name);
    std::vector<TZipEntry> entries;
    std::string error;
    ASSERT_TRUE(ReadZipArchive(ReadFile(Fixture(std::string(name) + ".zip")), {}, entries, error)) << error;
    // The .crc file lists a name and a checksum for each entry, in archive order. The values are
    // split at white space, so a fixture's entry names must not hold blanks.
    std::istringstream crcs(ReadFile(Fixture(std::string(name) + ".crc")));
    std::string entry;
    uint32_t crc = 0;
    size_t i = 0;
    while (crcs >> entry >> crc) {
      // This must stop the test, not just record a failure, as the next lines index entries with
      // i.
      ASSERT_LT(i, entries.size());
      EXPECT_EQ(entries[i].Name, entry);
      EXPECT_EQ(entries[i].Crc, crc);
      EXPECT_EQ(entries[i].Data, ReadFile(Fixture(std::string(name) + ".d/" + entry)));
      ++i;
    }
    // The loop ends with the list, so only this count catches an archive that yields more entries
    // than the list names.
    EXPECT_EQ(i, entries.size());
  }
}

TEST_F(BatchArchive, WritesTheFourFilesUnderTheirOwnSpelling) {
  const std::string out = FRoot / "out";
  fs::create_directory(out);
  TUnzipResult r = UnzipFileToFolder(Fixture("mixed_case.zip"), out);
  ASSERT_TRUE(r.Ok) << r.Error;
  // The archive has two of the four batch files, which still counts as Ok; it is ReadStoreBatch
  // that insists on all four.
  EXPECT_EQ(r.Written, (std::vector<std::string>{"Header.txt", "FinancialResults.txt"}));
  EXPECT_EQ(Tree(out), (std::set<std::string>{"Header.txt", "FinancialResults.txt"}));
  // The entry is called HEADER.TXT in the archive, but its bytes must arrive under the spelling of
  // kBatchFileNames.
  EXPECT_EQ(ReadFile(out + "/Header.txt"), ReadFile(Fixture("mixed_case.d/HEADER.TXT")));
  // Masking with perms::all leaves the nine access bits, which must be exactly 0600: read and
  // write for the owner, nothing for others.
  EXPECT_EQ(fs::status(out + "/Header.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The second run goes into the same folder, so Header.txt and FinancialResults.txt must now hold
  // the new archive's contents.
  r = UnzipFileToFolder(Fixture("deflated.zip"), out);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Written.size(), 4u);
  for (const char* name : kBatchFileNames) {
    EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(Fixture(std::string("deflated.d/") + name))) << name;
  }
}

TEST_F(BatchArchive, RefusedArchivesWriteNothing) {
  struct Case {
    const char* fixture;
    // A part of the expected error text, so that an archive refused for some other reason fails
    // the test.
    const char* reason;
  };
  const Case cases[] = {
      {"bad_dotdot", "plain file name"},
      {"bad_absolute", "plain file name"},
      {"bad_folder", "plain file name"},
      {"bad_drive", "plain file name"},
      {"bad_backslash", "plain file name"},
      {"bad_control", "plain file name"},
      {"bad_dot", "plain file name"},
      {"bad_link", "not a regular file"},
      {"bad_encrypted", "encrypted"},
      {"bad_method12", "unknown method"},
      {"bad_zip64", "ZIP64"},
      {"bad_duplicate", "twice"},
      {"bad_cut_directory", "cut"},
      {"bad_crc", "CRC"},
      {"bad_bomb", "larger than allowed"},
      {"bad_truncated", "end of central directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TTempFolder root;
    // The target lies three levels below a fresh root, so an entry that climbed one or two folders
    // with ".." would still land inside the tree compared below.
    const std::string out = root / "a/b/out";
    fs::create_directories(out);
    const TUnzipResult r = UnzipFileToFolder(Fixture(std::string(c.fixture) + ".zip"), out);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find(c.reason), std::string::npos) << r.Error;
    EXPECT_TRUE(r.Written.empty());
    EXPECT_EQ(Tree(root.Path()), (std::set<std::string>{"a", "a/b", "a/b/out"}));
  }
  // Tree sees only what is below the root, so a write through an absolute path needs a check of
  // its own.
  EXPECT_FALSE(fs::exists("/etc/x"));
}

TEST_F(BatchArchive, TotalCapCountsEveryEntry) {
  TZipLimits limits;
  limits.MaxTotalBytes = 100000;  // each entry fits, the four together do not
  std::vector<TZipEntry> entries;
  std::string error;
  EXPECT_FALSE(ReadZipArchive(ReadFile(Fixture("deflated.zip")), limits, entries, error));
  EXPECT_NE(error.find("larger than allowed"), std::string::npos) << error;
  // The same archive passes with 1048576 bytes allowed, which shows that the total alone caused
  // the refusal above.
  limits.MaxTotalBytes = 1 << 20;
  EXPECT_TRUE(ReadZipArchive(ReadFile(Fixture("deflated.zip")), limits, entries, error)) << error;
}

TEST_F(BatchArchive, PlantedLinkIsReplacedNotFollowed) {
  const std::string out = FRoot / "out";
  fs::create_directory(out);
  mailtest::WriteFile(FRoot / "victim", "keep");
  // The two links test different paths. Unpacking removes Header.txt before writing it, while the
  // archive name is not among the names removed, so its link is still there when SaveBatchArchive
  // writes.
  fs::create_symlink(FRoot / "victim", out + "/Header.txt");
  fs::create_symlink(FRoot / "victim", out + "/" + kBatchArchiveName);
  const TUnzipResult r = UnzipFileToFolder(Fixture("deflated.zip"), out);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_FALSE(fs::is_symlink(out + "/Header.txt"));
  EXPECT_EQ(ReadFile(out + "/Header.txt"), ReadFile(Fixture("deflated.d/Header.txt")));
  std::string error;
  ASSERT_TRUE(SaveBatchArchive(out, "zip bytes", error)) << error;
  EXPECT_FALSE(fs::is_symlink(out + "/" + kBatchArchiveName));
  EXPECT_EQ(ReadFile(out + "/" + kBatchArchiveName), "zip bytes");
  // Had either write gone through its link, this file would hold the new bytes instead.
  EXPECT_EQ(ReadFile(FRoot / "victim"), "keep");
}

TEST_F(BatchArchive, FolderThatIsALinkIsRefused) {
  fs::create_directory(FRoot / "real");
  // The link leads to an existing, usable folder, so the refusal can only come from its being a
  // link.
  fs::create_directory_symlink(FRoot / "real", FRoot / "out");
  const TUnzipResult r = UnzipFileToFolder(Fixture("deflated.zip"), FRoot / "out");
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(fs::is_empty(FRoot / "real"));
}

TEST_F(BatchArchive, OldBatchFilesAreRemovedFirst) {
  const std::string out = FRoot / "out";
  fs::create_directory(out);
  mailtest::WriteFile(out + "/AlertMessages.txt", "old alert");
  // On a file system that tells case apart this is a second file beside the first, and the removal
  // must find both spellings.
  mailtest::WriteFile(out + "/alertmessages.TXT", "old alert");
  mailtest::WriteFile(out + "/other.txt", "stays");
  TUnzipResult r = UnzipFileToFolder(Fixture("mixed_case.zip"), out);
  ASSERT_TRUE(r.Ok) << r.Error;
  // The archive brings no alert file, so any alert file here would be the old one. other.txt shows
  // that only batch names are cleared.
  EXPECT_EQ(Tree(out), (std::set<std::string>{"Header.txt", "FinancialResults.txt", "other.txt"}));
  // A refused archive leaves no older batch behind either.
  r = UnzipFileToFolder(Fixture("bad_crc.zip"), out);
  EXPECT_FALSE(r.Ok);
  // Header.txt and FinancialResults.txt came from the successful run just before; they are gone
  // because removal comes ahead of reading the archive.
  EXPECT_EQ(Tree(out), (std::set<std::string>{"other.txt"}));
}

// A received attachment is saved under the batch archive's own name whatever it calls itself, then unpacked.
TEST_F(BatchArchive, AttachmentSavedUnderTheBatchName) {
  const std::string out = FRoot / "a/b/out";
  fs::create_directories(out);
  const std::string zip = ReadFile(Fixture("deflated.zip"));
  // Binary transfer encoding lets the ZIP bytes stand in the message as they are. The line break
  // before the closing boundary belongs to the boundary, not to the attachment.
  const std::string raw =
      "Subject: Store Data\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Disposition: attachment; filename=\"../../x.zip\"\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n" +
      zip + "\r\n--b--\r\n";
  TMimeMessage message;
  std::string error;
  ASSERT_TRUE(ReadMimeMessage(raw, {}, message, error)) << error;
  ASSERT_EQ(message.Attachments.size(), 1u);
  // The MIME reader hands the name on unchanged. It does no harm here because SaveBatchArchive is
  // given only the data.
  EXPECT_EQ(message.Attachments[0].FileName, "../../x.zip");
  ASSERT_TRUE(SaveBatchArchive(out, message.Attachments[0].Data, error)) << error;
  // The archive lies in the very folder it is unpacked into, and survives because its name is not
  // one of the four removed first.
  const TUnzipResult r = UnzipFileToFolder(out + "/" + kBatchArchiveName, out);
  ASSERT_TRUE(r.Ok) << r.Error;
  std::set<std::string> expected = {"a", "a/b", "a/b/out", std::string("a/b/out/") + kBatchArchiveName};
  for (const char* name : kBatchFileNames) expected.insert(std::string("a/b/out/") + name);
  EXPECT_EQ(Tree(FRoot.Path()), expected);
}

}  // namespace
}  // namespace norvex
