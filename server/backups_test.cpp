/*
 * Runs backups, restores, archive listings and archive copies against real tables and folders on
 * disk, mostly by calling the server procedures as SUser and reading their answer parameters. The
 * fixture registers one application with two databases, routes the engine's scheduled events to
 * the handler under test and supplies a clock the tests control, so archive names are known
 * beforehand. Tests typically fill tables, back up, then check folders, rows or log entries.
 * FParams carries a call's inputs in and its answer out, so an answer must be read before the next
 * call.
 */
#include "server/backups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/table_component.h"
#include "engine/foundation/os_files.h"
#include "platform/base/program_paths.h"
#include "server/app_registry.h"
#include "server/procedures_test_support.h"

namespace norvex {
namespace {

// 2024-03-15 14:25:30 as a local date-time.
constexpr double kClock = 45366.0 + (14 * 3600 + 25 * 60 + 30) / 86400.0;

// Binary mode keeps the bytes unchanged, so archives can be compared exactly. A file that cannot
// be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A missing folder gives an empty list instead of an exception. The names are sorted because a
// directory iterator returns entries in no defined order, while the tests compare whole lists.
std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// An application "ZUL" registered with its data database "ZUL Data" in <root>/Corvessa/Data, backed up into
// <root>/Corvessa/Backup/ZUL Data, and the clock fixed.
class SkelderBackups : public SkelderProcedures {
 protected:
  void SetUp() override {
    SkelderProcedures::SetUp();
    // The handler captures this fixture, so TearDown must take it out of the engine before the
    // fixture is destroyed.
    EngineInstance().SetOnServerScheduledEvent([this](TNORVEXBaseObject*, const std::string& name, bool& completed) {
      ServerEngineServerScheduledEvent(FHost, name, completed);
    });
    // Reads FClock at every call rather than copying it, so a test moves the server's time just by
    // changing the field.
    FHost.Clock = [this] { return FClock; };
    TNORVEXParams reg;
    reg.CreateParam(ftString, "Code")->SetAsString("ZUL");
    reg.CreateParam(ftString, "Description")->SetAsString("Zulu");
    reg.CreateParam(ftString, "Root Directory")->SetAsString("c:\\Corvessa");
    reg.CreateParam(ftString, "System Data Directory")->SetAsString("System");
    reg.CreateParam(ftString, "Backup Directory")->SetAsString("Backup");
    reg.CreateParam(ftString, "Sample Data Directory")->SetAsString("");
    // The application is registered before its databases, which are set up under the same code.
    Call("SUser", "RegApp", reg);
    for (const char* name : {"ZUL Data", "ZUL Other"}) {
      TNORVEXParams setup;
      setup.CreateParam(ftString, "Code")->SetAsString("ZUL");
      setup.CreateParam(ftString, "DataName")->SetAsString(name);
      setup.CreateParam(ftString, "Description")->SetAsString("Retail");
      // Drops the four characters "ZUL ", so "ZUL Data" lives in the directory "Data" and "ZUL
      // Other" in "Other".
      setup.CreateParam(ftString, "Directory")->SetAsString(std::string(name).substr(4));
      Call("SUser", "SetupDB", setup);
      // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
      // database that was not set up.
      ASSERT_TRUE(setup.ParamByName("Result")->AsBoolean());
    }
  }
  // Undoes the settings that live outside the fixture (armed file faults, the burn folder, the
  // event handler), since they would otherwise reach the next test in this process. The base
  // fixture is torn down last.
  void TearDown() override {
    OSClearFileFaults();
    SetCDBurnAreaFolder("");
    EngineInstance().SetOnServerScheduledEvent(nullptr);
    SkelderProcedures::TearDown();
  }

  // The registered root "c:\Corvessa" is found on disk as the folder Corvessa below Root().
  std::filesystem::path Data(const std::string& name = "Data") const { return Root() / "Corvessa" / name; }
  std::filesystem::path Backups(const std::string& database = "ZUL Data") const {
    return Root() / "Corvessa" / "Backup" / database;
  }

  // A table of one text column "Name" with the rows.
  static void MakeTable(const std::filesystem::path& folder, const std::string& name,
                        const std::vector<std::string>& rows) {
    // The folder's path serves as the database name, so tables are made directly on disk without
    // going through the server's procedures.
    TNORVEXTable table(nullptr);
    table.SetDatabaseName(folder.string());
    table.SetTableName(name);
    table.FieldDefs().Add("Name", ftString, 20);
    table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
    SetRows(folder, name, rows);
  }
  // Replaces the whole content: deletes rows until the table is empty, then appends the given ones
  // in order. Tests use it after a backup to make the live data differ from the archive.
  static void SetRows(const std::filesystem::path& folder, const std::string& name,
                      const std::vector<std::string>& rows) {
    TNORVEXTable table(nullptr);
    table.SetDatabaseName(folder.string());
    table.SetTableName(name);
    table.Open();
    while (!table.IsEmpty()) table.Delete();
    for (const std::string& row : rows) {
      table.Append();
      table.FieldByName("Name")->SetAsString(row);
      table.Post();
    }
    // Closed before returning, so that this table object does not stay open into the backup or
    // restore that follows.
    table.Close();
  }
  // Returns the "Name" values in the table's own order, from First to Eof.
  static std::vector<std::string> Rows(const std::filesystem::path& folder, const std::string& name) {
    TNORVEXTable table(nullptr);
    table.SetDatabaseName(folder.string());
    table.SetTableName(name);
    table.Open();
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next()) rows.push_back(table.FieldByName("Name")->AsString());
    table.Close();
    return rows;
  }

  // Calls a procedure with text parameters as SUser; the answer's parameters.
  TNORVEXParams& CallWith(const std::string& procedure, const std::vector<std::pair<std::string, std::string>>& in) {
    // Cleared first, so that neither inputs nor answers of an earlier call are sent along. The
    // returned reference is to FParams itself and shows the next answer after the next call.
    FParams.Clear();
    for (const auto& [name, value] : in) FParams.CreateParam(ftString, name)->SetAsString(value);
    Call("SUser", procedure, FParams);
    return FParams;
  }
  // Usable only after a call whose answer has a "Result"; some procedures answer with other
  // parameters or with none.
  bool Result() { return FParams.ParamByName("Result")->AsBoolean(); }

  // The comma operator makes the call first and then reads its answer.
  bool Backup(const std::string& dataName) { return CallWith("Backup", {{"DataName", dataName}}), Result(); }
  // Joins the text, client address and client user of an entry with "|", so one comparison covers
  // all three. An empty address shows as two bars in a row, as in "...||Server".
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const TNORVEXLogEntry& e : LogEntries()) texts.push_back(e.Text + "|" + e.ClientAddress + "|" + e.ClientUser);
    return texts;
  }

  // Shared with the server through the Clock callback. Change it only while no backup thread is
  // running, because it is read there without a lock.
  double FClock = kClock;
  TNORVEXParams FParams;
};

// Day 2.0 is 1900-01-01, counted from 1899-12-30. The last case lies 0.1 seconds before midnight:
// the time is rounded to the nearest second, and the carry must reach the date as well, giving
// 2024-0316 000000 and not 240000 on the 15th.
TEST_F(SkelderBackups, ArchiveNamesFollowTheClock) {
  EXPECT_EQ(ArchiveFileNameFor("ZUL Data", kClock), "ZUL Data 2024-0315 142530.dbz");
  EXPECT_EQ(ArchiveFileNameFor("X", 2.0), "X 1900-0101 000000.dbz");
  EXPECT_EQ(ArchiveFileNameFor("X", 45366.0 + 86399.9 / 86400.0), "X 2024-0316 000000.dbz");
}

// "1234Orders" and "12345" go because their first four characters are digits, "123" and "1"
// because all their characters are. "12a" and "9Lives" stay, having a letter among the first four,
// and the empty name stays too.
TEST_F(SkelderBackups, NumberedTablesAreLeftOut) {
  std::vector<std::string> names = {"1234Orders", "12a", "Store", "123", "1", "", "12345", "a123", "9Lives"};
  RemoveNumberedTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"12a", "Store", "", "a123", "9Lives"}));
}

// Covers the way from tables to archive and back to its description. "1234Orders" exists on disk
// but must be absent from the file list, while "12a" and "Store" are in it.
TEST_F(SkelderBackups, DemandBackupWritesTheArchiveAndItsInformation) {
  MakeTable(Data(), "1234Orders", {"o"});
  MakeTable(Data(), "12a", {"a"});
  MakeTable(Data(), "Store", {"s1", "s2"});
  ASSERT_TRUE(Backup("ZUL Data"));
  EXPECT_EQ(FileNames(Backups()), (std::vector<std::string>{"ZUL Data 2024-0315 142530.dbz"}));
  EXPECT_TRUE(LogTexts().empty());

  CallWith("ArchiveInfo", {{"DataName", "ZUL Data"}, {"ArchiveName", "ZUL Data 2024-0315 142530.dbz"}});
  // Exactly three parameters: the inputs DataName and ArchiveName are gone from the answer.
  ASSERT_EQ(FParams.Count(), 3);
  EXPECT_EQ(FParams.ParamByName("Description")->AsString(), "Demand Backup for ZUL Data");
  EXPECT_EQ(FParams.ParamByName("FileList")->AsString(), "12a\r\nStore\r\n");
  // Only a plausible date is asked for (day 40000 falls in 2009), not the fixture's clock value.
  EXPECT_GT(FParams.ParamByName("ArchiveDate")->AsDateTime(), 40000.0);

  // Without a name or a backup folder the information is the fixed answer.
  for (const auto& in : {std::vector<std::pair<std::string, std::string>>{{"DataName", ""}, {"ArchiveName", "x.dbz"}},
                         {{"DataName", "ZUL Data"}, {"ArchiveName", "../../Data/Store.dat"}}}) {
    CallWith("ArchiveInfo", in);
    EXPECT_EQ(FParams.ParamByName("Description")->AsString(), "Cannot retieve archive file list");
    EXPECT_EQ(FParams.ParamByName("ArchiveDate")->AsDateTime(), 0.0);
    EXPECT_EQ(FParams.ParamByName("FileList")->AsString(), "");
  }
}

TEST_F(SkelderBackups, FailedBackupsAreLoggedForTheCaller) {
  // Written straight into the configuration to get states that the set-up procedure did not
  // produce: a database whose code QQQ has no registered application, and one with a blank
  // directory.
  Config().Databases["QQQ Data"] = {"QQQ: Unregistered", Data("Other").string(), {}};
  Config().Databases["ZUL Blank"] = {"ZUL: Blank", "", {}};
  // Gives the unregistered database a table to back up, so that its failure comes from the backup
  // directory and not from a lack of files.
  MakeTable(Data("Other"), "Store", {"s"});
  FSession->SetRemoteUserAddress("192.168.1.20");
  // A blank name is answered with a false Result alone and leaves no log line, unlike the failures
  // below.
  EXPECT_FALSE(Backup(""));
  EXPECT_EQ(FParams.Count(), 1);
  EXPECT_TRUE(LogTexts().empty());
  EXPECT_FALSE(Backup("ZUL Data"));  // no tables
  EXPECT_FALSE(Backup("QQQ Data"));
  EXPECT_FALSE(Backup("ZUL Blank"));
  const std::string address = "192.168.1.20";
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{
                "Backup Error: No files were found to backup for database \"ZUL Data\".|" + address + "|SUser",
                "Backup Error for database \"QQQ Data\": The backup directory name is blank, no backup was made|" +
                    address + "|SUser",
                "Backup Error for database \"ZUL Blank\": The source data directory name is blank, no backup was "
                "made|" + address + "|SUser"}));
  // An unknown database is not a false answer: the engine's error comes back to the caller as an
  // exception.
  EXPECT_THROW(Backup("No Such Data"), std::exception);
}

// Fifty archives are laid down by hand and one real backup makes 51, so exactly one must go.
// Ignoring case, "a 1000.DBZ" sorts first. A case-sensitive order would put the capital "ZUL Data"
// names before it and delete "ZUL Data 1001.dbz" instead.
TEST_F(SkelderBackups, PruningKeepsTheLastFiftyIgnoringCase) {
  MakeTable(Data(), "Store", {"s"});
  std::filesystem::create_directories(Backups());
  std::vector<std::string> made;
  for (int i = 0; i < 50; ++i) {
    // Two databases' archives and letter cases mixed: "a..." and "ZUL Data ..." and "zul data ...".
    const std::string name = (i % 3 == 0 ? "a " : i % 3 == 1 ? "ZUL Data " : "zul data ") + std::to_string(1000 + i) +
                             (i % 2 ? ".dbz" : ".DBZ");
    std::ofstream(Backups() / name) << "x";
    made.push_back(name);
  }
  // A file without the archive extension neither counts toward the fifty nor is deleted.
  std::ofstream(Backups() / "notes.txt") << "kept";
  ASSERT_TRUE(Backup("ZUL Data"));
  const std::vector<std::string> left = FileNames(Backups());
  EXPECT_EQ(left.size(), 51u);  // 50 archives and the notes
  EXPECT_EQ(std::count(left.begin(), left.end(), "a 1000.DBZ"), 0);  // the first ignoring case
  EXPECT_EQ(std::count(left.begin(), left.end(), "ZUL Data 2024-0315 142530.dbz"), 1);

  // The list sorted ignoring case, archives only.
  CallWith("GetArchiveList", {{"DataName", "ZUL Data"}});
  // Leaves out the first name made, i = 0, which is the one that was pruned.
  std::vector<std::string> expected(made.begin() + 1, made.end());
  expected.push_back("ZUL Data 2024-0315 142530.dbz");
  // The running number differs in every made name, so no two compare equal and the sorted order is
  // definite.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  std::string text;
  for (const std::string& name : expected) text += name + "\r\n";
  EXPECT_EQ(FParams.ParamByName("Result")->AsString(), text);
}

// The cases run in order on one folder: the first makes the single archive, and the later ones
// expect the count to remain one. The text before the ":" decides completion, so "Cleanup:x" is
// completed without a backup, while "Backup" without a colon and ":x" with nothing before it are
// not.
TEST_F(SkelderBackups, ScheduledEvents) {
  MakeTable(Data(), "Store", {"s"});
  struct Case {
    const char* event;
    bool completed;
    size_t archives;
  };
  const Case cases[] = {
      {"Backup:ZUL Data", true, 1}, {"Cleanup:x", true, 1}, {"backup:ZUL Data", true, 1},
      {"Backup", false, 1},         {":x", false, 1},       {"", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // Starts as false for every case, so a true value can only come from the handler.
    bool completed = false;
    EngineManager().ServerScheduledEvent(c.event, completed);
    EXPECT_EQ(completed, c.completed);
    EXPECT_EQ(FileNames(Backups()).size(), c.archives);
  }
  CallWith("ArchiveInfo", {{"DataName", "ZUL Data"}, {"ArchiveName", "ZUL Data 2024-0315 142530.dbz"}});
  EXPECT_EQ(FParams.ParamByName("Description")->AsString(), "Scheduled Backup for ZUL Data");
  // A failure is logged for the server.
  bool completed = false;
  // "ZUL Other" has no tables, so its backup fails; the event then stays uncompleted and the log
  // line names the user "Server" with an empty address.
  EngineManager().ServerScheduledEvent("Backup:ZUL Other", completed);
  EXPECT_FALSE(completed);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "Backup Error: No files were found to backup for database \"ZUL Other\".||Server"}));
}

TEST_F(SkelderBackups, RestoreBringsBackTheNamedTables) {
  MakeTable(Data(), "12a", {"a"});
  MakeTable(Data(), "Store", {"s1", "s2"});
  ASSERT_TRUE(Backup("ZUL Data"));
  // Both tables are changed after the backup, so a restored table can be told from one that was
  // left alone.
  SetRows(Data(), "12a", {"changed"});
  SetRows(Data(), "Store", {"changed"});
  const std::string archive = "ZUL Data 2024-0315 142530.dbz";

  // Nothing named, or names that are not bare: false, nothing touched.
  for (const char* files : {"", "\r\n", "../Data/Store", "Store\r\n/etc/x"}) {
    SCOPED_TRACE(files);
    // One name that is not bare refuses the whole list: "Store\r\n/etc/x" must not restore even
    // the valid Store.
    CallWith("Restore", {{"DataName", "ZUL Data"}, {"FileName", archive}, {"RestoreFiles", files}});
    EXPECT_FALSE(Result());
    EXPECT_EQ(Rows(Data(), "Store"), (std::vector<std::string>{"changed"}));
  }
  CallWith("Restore", {{"DataName", "ZUL Data"}, {"FileName", archive}, {"RestoreFiles", "Store\r\n"}});
  EXPECT_TRUE(Result());
  EXPECT_EQ(Rows(Data(), "Store"), (std::vector<std::string>{"s1", "s2"}));
  // "12a" is in the archive too but was not named, so it keeps its changed row.
  EXPECT_EQ(Rows(Data(), "12a"), (std::vector<std::string>{"changed"}));
}

TEST_F(SkelderBackups, CopiesReplaceWholeFilesOnly) {
  MakeTable(Data(), "Store", {"s1"});
  ASSERT_TRUE(Backup("ZUL Data"));
  const std::string archive = "ZUL Data 2024-0315 142530.dbz";
  const std::string bytes = ReadFile(Backups() / archive);
  const std::filesystem::path dest = FDir / "dest";
  std::filesystem::create_directories(dest);
  // The old content stands in for an earlier copy, so the test can see whether a failed copy
  // damaged it.
  std::ofstream(dest / archive) << "old";

  // A copy that fails while writing or renaming leaves the old file and no part of the new one.
  for (const TOSFileFault fault : {TOSFileFault::ffWrite, TOSFileFault::ffRename}) {
    OSArmFileFault(fault, ".part", 1);
    CallWith("CopyBackup", {{"DataName", "ZUL Data"}, {"ArchiveName", archive}, {"DestFolder", dest.string()}});
    // Disarmed before the checks, so that they and the next call meet no injected fault.
    OSClearFileFaults();
    EXPECT_FALSE(Result());
    EXPECT_EQ(ReadFile(dest / archive), "old");
    // The archive's name alone in the folder shows that the temporary file was removed.
    EXPECT_EQ(FileNames(dest), (std::vector<std::string>{archive}));
  }
  CallWith("CopyBackup", {{"DataName", "ZUL Data"}, {"ArchiveName", archive}, {"DestFolder", dest.string()}});
  EXPECT_TRUE(Result());
  EXPECT_EQ(ReadFile(dest / archive), bytes);
  EXPECT_EQ(FileNames(dest), (std::vector<std::string>{archive}));

  // A symbolic link of the archive's name is replaced, not written through.
  std::ofstream(FDir / "victim") << "victim";
  std::filesystem::remove(dest / archive);
  std::filesystem::create_symlink(FDir / "victim", dest / archive);
  CallWith("CopyBackup", {{"DataName", "ZUL Data"}, {"ArchiveName", archive}, {"DestFolder", dest.string()}});
  EXPECT_TRUE(Result());
  // Renaming a finished file over the name replaces the link itself. Opening the name for writing
  // would have followed the link and overwritten the victim.
  EXPECT_EQ(ReadFile(FDir / "victim"), "victim");
  EXPECT_FALSE(std::filesystem::is_symlink(dest / archive));
  EXPECT_EQ(ReadFile(dest / archive), bytes);

  // Without a "DataName" there is no answer.
  CallWith("CopyBackup", {{"DataName", ""}, {"ArchiveName", archive}, {"DestFolder", dest.string()}});
  // The answer is wholly empty, without even a "Result", so the count is checked here instead of
  // Result().
  EXPECT_EQ(FParams.Count(), 0);

  // The burn area: none without the setting, else the copy.
  CallWith("CDBurn", {{"DataName", "ZUL Data"}, {"ArchiveName", archive}});
  EXPECT_FALSE(Result());
  const std::filesystem::path burn = FDir / "burn";
  std::filesystem::create_directories(burn);
  SetCDBurnAreaFolder(burn.string());
  CallWith("CDBurn", {{"DataName", "ZUL Data"}, {"ArchiveName", archive}});
  EXPECT_TRUE(Result());
  EXPECT_EQ(ReadFile(burn / archive), bytes);
}

// The names try parent folders, an absolute path, a path that ends like an archive, backslashes as
// separators and a bare "..". Each goes through copy, burn, restore and information, and the
// folder listings taken before and after must agree.
TEST_F(SkelderBackups, HostileNamesTouchNoFile) {
  MakeTable(Data(), "Store", {"s1"});
  ASSERT_TRUE(Backup("ZUL Data"));
  const std::filesystem::path dest = FDir / "dest";
  std::filesystem::create_directories(dest);
  std::ofstream(FDir / "plain") << "file";
  const std::vector<std::string> backupsBefore = FileNames(Backups());
  const std::vector<std::string> dataBefore = FileNames(Data());
  const std::string fixed = "../../Skelder Supporting Files/AppRegistry.dat";
  for (const std::string& name : {fixed, std::string("/etc/passwd"), std::string("x.dbz/../y.dbz"),
                                  std::string("a\\..\\b.dbz"), std::string("..")}) {
    SCOPED_TRACE(name);
    CallWith("CopyBackup", {{"DataName", "ZUL Data"}, {"ArchiveName", name}, {"DestFolder", dest.string()}});
    EXPECT_FALSE(Result());
    // Set only around the burn call, so that a refusal comes from the archive name and not from a
    // missing burn area.
    SetCDBurnAreaFolder(dest.string());
    CallWith("CDBurn", {{"DataName", "ZUL Data"}, {"ArchiveName", name}});
    EXPECT_FALSE(Result());
    SetCDBurnAreaFolder("");
    CallWith("Restore", {{"DataName", "ZUL Data"}, {"FileName", name}, {"RestoreFiles", "Store"}});
    EXPECT_FALSE(Result());
    CallWith("ArchiveInfo", {{"DataName", "ZUL Data"}, {"ArchiveName", name}});
    EXPECT_EQ(FParams.ParamByName("FileList")->AsString(), "");
  }
  const std::string archive = "ZUL Data 2024-0315 142530.dbz";
  // The archive name is valid here, so the refusal must come from the destination: a relative
  // path, a plain file, or a folder that was never made.
  for (const std::string& folder : {std::string("dest"), (FDir / "plain").string(), (FDir / "none").string()}) {
    SCOPED_TRACE(folder);
    CallWith("CopyBackup", {{"DataName", "ZUL Data"}, {"ArchiveName", archive}, {"DestFolder", folder}});
    EXPECT_FALSE(Result());
  }
  EXPECT_TRUE(FileNames(dest).empty());
  EXPECT_EQ(FileNames(Backups()), backupsBefore);
  EXPECT_EQ(FileNames(Data()), dataBefore);
  EXPECT_EQ(ReadFile(FDir / "plain"), "file");
}

// Runs two backups with the same session prefix on two threads; their sessions stay distinct
// because the thread is part of the session name.
TEST_F(SkelderBackups, TwoBackupsAtOnce) {
  MakeTable(Data(), "Store", {"s"});
  MakeTable(Data("Other"), "Stock", {"t"});
  const auto both = [this] {
    // Each thread writes only its own element, and the join comes before both are read, so no lock
    // is needed.
    bool results[2] = {false, false};
    std::thread other([&] { results[1] = BackupServerDatabase(FHost, "ZUL Other", "DemandBackup", "Demand Backup for ",
                                                              TBackupCaller{"", "T"}); });
    results[0] = BackupServerDatabase(FHost, "ZUL Data", "DemandBackup", "Demand Backup for ", TBackupCaller{"", "T"});
    other.join();
    return std::make_pair(results[0], results[1]);
  };
  EXPECT_EQ(both(), std::make_pair(true, true));
  EXPECT_EQ(FileNames(Backups()), (std::vector<std::string>{"ZUL Data 2024-0315 142530.dbz"}));
  EXPECT_EQ(FileNames(Backups("ZUL Other")), (std::vector<std::string>{"ZUL Other 2024-0315 142530.dbz"}));

  // Both archive names held open by another: each failure line carries its own backup's last message.
  FClock += 1.0;
  const std::string dataArchive = (Backups() / ArchiveFileNameFor("ZUL Data", FClock)).string();
  const std::string otherArchive = (Backups("ZUL Other") / ArchiveFileNameFor("ZUL Other", FClock)).string();
  // Creating the files and keeping the handles open is what makes both backups fail; they are
  // closed only after the run.
  const int32_t h1 = OSFileCreate(dataArchive);
  const int32_t h2 = OSFileCreate(otherArchive);
  ASSERT_GE(h1, 0);
  ASSERT_GE(h2, 0);
  EXPECT_EQ(both(), std::make_pair(false, false));
  OSFileClose(h1);
  OSFileClose(h2);
  const std::vector<TNORVEXLogEntry> entries = LogEntries();
  ASSERT_EQ(entries.size(), 2u);
  for (const TNORVEXLogEntry& e : entries) {
    SCOPED_TRACE(e.Text);
    // With position 0, rfind tests for a prefix. The two threads may log in either order, so each
    // entry is matched to its database by its text.
    const bool data = e.Text.rfind("Backup Error for database \"ZUL Data\": ", 0) == 0;
    const bool other = e.Text.rfind("Backup Error for database \"ZUL Other\": ", 0) == 0;
    ASSERT_TRUE(data || other);
    // The engine's last message of that backup: its own database folder and the refused archive.
    const std::string own = data ? "Corvessa/Data - " : "Corvessa/Other - ";
    EXPECT_NE(e.Text.find(own), std::string::npos);
    EXPECT_NE(e.Text.find("11013"), std::string::npos);
  }
}

}  // namespace
}  // namespace norvex
