// Temporary copies of index builds, restructures and optimizes: held while their work goes on, cleared away
// once the process that made them is gone, and never confused with the backups kept on purpose.
#include "engine/storage/maintenance_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/record_test_support.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::PutPerson;
using test::TCursorEnvironment;
using test::TOtherProcess;
using test::TTempDir;

// The files of a directory, by name, with their bytes.
std::map<std::string, test::TBytes> Files(const std::string& dir) {
  std::map<std::string, test::TBytes> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = test::ReadBytes(e.path().string());
  return files;
}

// The files in a directory named as an index build or an optimize names its temporary copies, and not owned
// by a table of the same name.
std::vector<std::string> CopiesIn(TCursorEnvironment& env, const std::string& dir) {
  std::vector<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    std::filesystem::path table = e.path();
    table.replace_extension(".dat");
    if (IsMaintenanceCopyName(env.Engine.Engine, name) && !std::filesystem::exists(table)) copies.push_back(name);
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A helper that may be waiting inside its work never reads "quit": it is killed when the test ends, however.
struct TKillAtEnd {
  TOtherProcess& Process;
  ~TKillAtEnd() { Process.Kill(); }
};

class MaintenanceCopies : public ::testing::Test {
 protected:
  // The people table with rows enough for a build to report progress.
  void CreatePeople(const std::string& table, int rows) {
    Env.CreateTable(table, test::PeopleStructure());
    TNORVEXCursor* cursor = Env.NewCursor(table, true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int32_t id = 1; id <= rows; ++id) {
      PutPerson(*cursor, record.data(), {id, "P" + std::to_string(id), "Ops", id * 3, 0});
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    cursor->Free();
  }
  // Opens the table (exclusively or not) and closes it again.
  void OpenAndClose(const std::string& table, bool exclusive) {
    TNORVEXCursor* cursor = Env.NewCursor(table, exclusive);
    cursor->OpenCursor();
    cursor->Free();
  }
  std::string Dir() const { return Env.Dir.Path(); }

  TCursorEnvironment Env;
};

TNORVEXIndexDefinition IndexOnSalary() {
  TNORVEXIndexDefinition d;
  d.IndexName = "BySalary";
  d.KeyFields[0] = 4;
  return d;
}

// A build killed at its first progress report leaves its copy of the index file. While the builder lives, the
// copy survives other exclusive opens in the directory; once it is killed, whichever comes next of the table's
// exclusive open or another table's build or optimize removes it. Backups kept on purpose stay.
TEST_F(MaintenanceCopies, AKilledBuildsCopyGoesAtTheNextExclusiveOpenOrBuild) {
  CreatePeople("staff", 60);
  CreatePeople("other", 3);
  CreatePeople("third", 3);
  // Backups an alteration, a repair and an upgrade keep, and a table whose name is digits with its backup.
  Write(Env.FilePath("staff.ibk"), "kept index");
  Write(Env.FilePath("staff.dbk"), "kept data");
  Write(Env.FilePath("staff.bbk"), "kept blobs");
  Write(Env.FilePath("staff.iup"), "kept upgrade");
  CreatePeople("2024", 1);
  Write(Env.FilePath("2024.ibk"), "kept index of table 2024");

  struct TTrigger {
    const char* Name;
    std::function<void()> Run;
  };
  TNORVEXCursor* openBefore = nullptr;  // the other table, open exclusively while the builder was alive
  const TTrigger triggers[] = {
      {"exclusive open of the table", [&] { OpenAndClose("staff", true); }},
      {"build on another table opened earlier",
       [&] {
         TNORVEXIndexDefinition d = IndexOnSalary();
         openBefore->AddSecondaryIndex(d, false, false, false);
         openBefore->DeleteIndex("BySalary");
       }},
      {"optimize of another table",
       [&] {
         TNORVEXCursor* cursor = Env.NewCursor("third", true);
         std::string index;
         cursor->OptimizeTable(index, true, false);
         cursor->Free();
       }},
  };
  for (const TTrigger& trigger : triggers) {
    SCOPED_TRACE(trigger.Name);
    const auto before = Files(Dir());
    openBefore = Env.NewCursor("other", true);
    openBefore->OpenCursor();

    TOtherProcess builder("maintenance_kill_helper", "norvex_cursor_");
    TKillAtEnd killAtEnd{builder};
    ASSERT_EQ(builder.Result("build " + Dir() + " staff"), 1);
    const std::vector<std::string> copies = CopiesIn(Env, Dir());
    ASSERT_EQ(copies.size(), 1u) << ::testing::PrintToString(copies);
    EXPECT_EQ(copies[0].find("staff"), std::string::npos);
    // A live build's copy stays through an exclusive open and a build here.
    OpenAndClose("2024", true);
    TNORVEXIndexDefinition d = IndexOnSalary();
    openBefore->AddSecondaryIndex(d, false, false, false);
    openBefore->DeleteIndex("BySalary");
    EXPECT_EQ(CopiesIn(Env, Dir()), copies);

    builder.Kill();
    // A shared open clears nothing; the copy is still there for the trigger.
    OpenAndClose("staff", false);
    ASSERT_EQ(CopiesIn(Env, Dir()), copies);
    trigger.Run();
    EXPECT_TRUE(CopiesIn(Env, Dir()).empty());
    openBefore->Free();
    openBefore = nullptr;

    // Everything else is as it was, the kept backups included, byte for byte.
    auto after = Files(Dir());
    for (const char* name : {"staff.ibk", "staff.dbk", "staff.bbk", "staff.iup", "2024.ibk", "2024.dat"}) {
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_EQ(after[name], before.at(name)) << name;
    }
    // The killed table still opens with its records.
    TNORVEXCursor* staff = Env.NewCursor("staff", true);
    staff->OpenCursor();
    EXPECT_EQ(staff->GetRecordCount(), 60);
    staff->Free();
  }
}

// A restructure copies the index file into the work database (the session's private directory here, apart from
// the table): a killed one's copy goes with the next restructure, a build or an optimize that works there.
TEST_F(MaintenanceCopies, AKilledRestructuresCopyInThePrivateDirectoryGoesWithTheNextBuild) {
  TTempDir work;
  Env.Engine.Session.SetPrivateDirectory(work.Path());
  CreatePeople("staff", 60);
  CreatePeople("other", 3);
  TOtherProcess builder("maintenance_kill_helper", "norvex_cursor_");
  TKillAtEnd killAtEnd{builder};
  ASSERT_EQ(builder.Result("rebuild " + Dir() + " staff " + work.Path()), 1);
  const std::vector<std::string> copies = CopiesIn(Env, work.Path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(CopiesIn(Env, Dir()).empty());
  auto optimizeOther = [&] {
    TNORVEXCursor* cursor = Env.NewCursor("other", true);
    std::string index;
    cursor->OptimizeTable(index, true, false);
    cursor->Free();
  };
  // An optimize works in the private directory and clears it first, but not of a live restructure's copy.
  optimizeOther();
  EXPECT_EQ(CopiesIn(Env, work.Path()), copies);
  builder.Kill();
  // An exclusive open clears the table's directory only.
  OpenAndClose("other", true);
  EXPECT_EQ(CopiesIn(Env, work.Path()), copies);
  optimizeOther();
  EXPECT_TRUE(CopiesIn(Env, work.Path()).empty());
}

// Which files an exclusive open takes for leftovers: the engine's temporary names with a backup extension that
// nobody holds and that no table of the directory owns.
TEST_F(MaintenanceCopies, OnlyUnheldTemporaryCopiesWithoutATableGo) {
  CreatePeople("staff", 1);
  struct TCase {
    const char* Name;
    bool Removed;
  };
  const TCase cases[] = {
      {"123450.ibk", true},          // an index build's copy
      {"98.bbk", true},              // files an optimize without backups set aside
      {"98.dbk", true},              //
      {"4411.IBK", true},            // extensions compare ignoring case
      {"5.ibk", false},              // a table named 5 owns it (below)
      {"staff.ibk", false},          // the table's backup, kept by an alteration
      {"12a.ibk", false},            // not a temporary name
      {"123.iup", false},            // an upgrade keeps its old files
      {"123452.idx", false},         // not a backup extension
      {"123453.ibk", false},         // held by a live process (below)
  };
  for (const TCase& c : cases) Write(Env.FilePath(c.Name), c.Name);
  Write(Env.FilePath("5.dat"), "a table of that name");
  TOtherProcess holder("maintenance_kill_helper", "norvex_cursor_");
  TKillAtEnd killAtEnd{holder};
  ASSERT_EQ(holder.Result("hold " + Env.FilePath("123453.ibk")), 1);

  OpenAndClose("staff", false);
  for (const TCase& c : cases) EXPECT_TRUE(std::filesystem::exists(Env.FilePath(c.Name))) << c.Name;

  OpenAndClose("staff", true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(std::filesystem::exists(Env.FilePath(c.Name)), !c.Removed);
  }
  // Once its holder is gone, the held copy goes too.
  holder.Kill();
  OpenAndClose("staff", true);
  EXPECT_FALSE(std::filesystem::exists(Env.FilePath("123453.ibk")));
  EXPECT_TRUE(std::filesystem::exists(Env.FilePath("5.ibk")));
}

// A copy in use is held by this process too: a clean-up running meanwhile (as another session's open would)
// leaves it, and the build still restores or deletes it at its end.
TEST_F(MaintenanceCopies, ABuildsOwnCopyIsHeldWhileItRuns) {
  CreatePeople("staff", 40);
  TNORVEXCursor* cursor = Env.NewCursor("staff", true);
  cursor->OpenCursor();
  struct TProbe {
    TCursorEnvironment* Env;
    std::vector<std::string> SeenDuring;
    bool Cleaned = false;
  } probe{&Env, {}, false};
  Env.Engine.Session.SetProgress(50);
  cursor->SetProgressCallback(&probe, [](void* data, uint16_t) {
    auto& p = *static_cast<TProbe*>(data);
    if (p.Cleaned) return;
    p.Cleaned = true;
    RemoveMaintenanceLeftovers(p.Env->Engine.Engine, p.Env->Dir.Path());
    p.SeenDuring = CopiesIn(*p.Env, p.Env->Dir.Path());
  });
  TNORVEXIndexDefinition d = IndexOnSalary();
  cursor->AddSecondaryIndex(d, false, true, false);
  cursor->SetProgressCallback(nullptr, nullptr);
  EXPECT_TRUE(probe.Cleaned);
  EXPECT_EQ(probe.SeenDuring.size(), 1u);
  EXPECT_TRUE(CopiesIn(Env, Dir()).empty());
  cursor->Free();
}

}  // namespace
}  // namespace norvex
