// Table components whose writes fail: a full file system, a file size limit, an I/O error. A post that could not
// be written leaves the data set in its edit, a Cancel ends it, and once writing works again the same record
// posts without a false key violation; a data set that cannot close leaves nothing behind that its database
// would call later.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_files.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace {

// The engine error code a statement raises, 0 when it raises none.
template <typename F>
uint16_t CodeOf(F&& f) {
  try {
    f();
  } catch (const ENORVEXEngineError& e) {
    return e.FErrorCode;
  }
  return 0;
}

// The Qty values of the table in ByQty order.
std::vector<int32_t> Quantities(TNORVEXTable& table) {
  std::vector<int32_t> values;
  table.SetIndexName("ByQty");
  table.First();
  while (!table.Eof()) {
    values.push_back(table.FieldByName("Qty")->AsInteger());
    table.Next();
  }
  return values;
}

void AppendItem(TNORVEXTable& table, int32_t qty) {
  table.Append();
  table.FieldByName("Name")->SetAsString("item " + std::to_string(qty));
  table.FieldByName("Qty")->SetAsInteger(qty);
}

class FullDisk : public ::testing::Test, public test::TDataSetFixture {
 protected:
  ~FullDisk() override { OSClearFileFaults(); }
};

// Post, through Append, Edit and Delete, when the first write of the data or the index file fails.
TEST_F(FullDisk, AFailedPostIsCancelledAndPostsAgain) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(TNORVEXTable&)> start;  // puts the data set into its edit (nothing for a delete)
    std::function<void(TNORVEXTable&)> post;
    std::vector<int32_t> after;  // the quantities once the operation went through
  };
  const auto append = [](TNORVEXTable& t) { AppendItem(t, 4); };
  const auto edit = [](TNORVEXTable& t) {
    t.FindKey({2});
    t.Edit();
    t.FieldByName("Qty")->SetAsInteger(20);
  };
  const auto post = [](TNORVEXTable& t) { t.Post(); };
  const auto remove = [](TNORVEXTable& t) {
    t.FindKey({2});
    t.Delete();
  };
  const Case cases[] = {
      {"append, data file", "items.dat", append, post, {1, 2, 3, 4}},
      {"append, index file", "items.idx", append, post, {1, 2, 3, 4}},
      {"edit, data file", "items.dat", edit, post, {1, 3, 20}},
      {"delete, data file", "items.dat", [](TNORVEXTable&) {}, remove, {1, 3}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "items" + std::to_string(++n);
    CreateTable(name);
    std::unique_ptr<TNORVEXTable> table = NewTable(name);
    table->Open();
    for (int32_t qty : {1, 2, 3}) {
      AppendItem(*table, qty);
      table->Post();
    }
    table->SetIndexName("ByQty");
    const std::string file = name + std::string(c.file).substr(5);

    c.start(*table);
    OSArmFileFault(TOSFileFault::ffWrite, file, 1);
    EXPECT_EQ(CodeOf([&] { c.post(*table); }), NORVEX_WRITEERR);
    OSClearFileFaults();
    if (table->State() != dsBrowse) {
      EXPECT_NO_THROW(table->Cancel());
      EXPECT_EQ(table->State(), dsBrowse);
    }
    const bool nothingWritten = std::string(c.file) == "items.dat";
    if (nothingWritten) {
      EXPECT_EQ(Quantities(*table), (std::vector<int32_t>{1, 2, 3}));
    }

    c.start(*table);
    EXPECT_EQ(CodeOf([&] { c.post(*table); }), 0);
    if (nothingWritten) {
      EXPECT_EQ(Quantities(*table), c.after);
    }
    table->Close();
    // What a fresh open reads from the files.
    table->Open();
    if (nothingWritten) {
      EXPECT_EQ(Quantities(*table), c.after);
    }
    table->Close();
  }
}

// An exclusive table writes its changes when it closes; a before-close handler may write work of its own. A close
// that fails raises: the table and its database stay usable and close again once writing works. A table
// destroyed with its close failing leaves its database nothing to call later.
TEST_F(FullDisk, AFailedCloseLeavesTheTableClosableAgain) {
  struct Case {
    const char* name;
    const char* file;  // the file whose first write fails, or null: the before-close handler fails
    bool destroy;      // the component is destroyed, its close failing, rather than closed
  };
  const Case cases[] = {
      {"close, data file", ".dat", false},      {"close, index file", ".idx", false},
      {"close, before-close handler", nullptr, false},
      {"destroyed, data file", ".dat", true},   {"destroyed, index file", ".idx", true},
      {"destroyed, before-close handler", nullptr, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "stock" + std::to_string(++n);
    CreateTable(name);
    std::unique_ptr<TNORVEXTable> table = NewTable(name);
    table->SetExclusive(true);
    table->Open();
    for (int32_t qty : {1, 2, 3}) {
      AppendItem(*table, qty);
      table->Post();
    }
    bool diskFull = true;
    if (c.file != nullptr) {
      OSArmFileFault(TOSFileFault::ffWrite, name + c.file, 1);
    } else {
      table->BeforeClose = [&diskFull](TDataSet&) {
        if (diskFull) throw ENORVEXEngineError(NORVEX_WRITEERR);
      };
    }
    if (c.destroy) {
      table.reset();
      OSClearFileFaults();
      // The database (when it outlived the component) closes without calling it.
      if (TNORVEXDatabase* database = Session().FindDatabase(Dir.Path())) {
        EXPECT_NO_THROW(database->Close());
        EXPECT_FALSE(database->Connected());
      }
      continue;
    }
    EXPECT_EQ(CodeOf([&] { table->Close(); }), NORVEX_WRITEERR);
    OSClearFileFaults();
    diskFull = false;
    if (table->Active()) {
      EXPECT_EQ(Quantities(*table), (std::vector<int32_t>{1, 2, 3}));
    }
    EXPECT_NO_THROW(table->Close());
    EXPECT_FALSE(table->Active());
    // The records reached the files.
    table->SetExclusive(false);
    table->Open();
    EXPECT_EQ(Quantities(*table), (std::vector<int32_t>{1, 2, 3}));
    table->Close();
  }
}

// ---- A real full file system, in a child process ----

// Collects what went wrong in the child, which reports on its standard error and through its exit code.
struct TChildChecks {
  std::vector<std::string> Failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) Failures.push_back(what);
  }
};

// How the child makes writing fail: a small tmpfs of its own mount namespace, else (no right to mount) a file
// size limit just above the table's files.
enum class TFullMode { fmTmpfs, fmSizeLimit };

bool MountSmallTmpfs(const std::string& dir) {
  if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
}

// Fills the file system with a file until writing fails; the file is removed to give the space back.
void FillUp(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::vector<char> block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
}

int64_t LargestFile(const std::string& dir) {
  int64_t largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) largest = std::max<int64_t>(largest, static_cast<int64_t>(entry.file_size()));
  return largest;
}

// Appends until the file system is full, cancels, gives the space back and appends on; returns the exit code.
int AppendUntilFull(const std::string& dir, TFullMode wanted, TChildChecks& checks) {
  const std::string tables = dir + "/tables";
  mkdir(tables.c_str(), 0700);
  TFullMode mode = wanted;
  if (mode == TFullMode::fmTmpfs && !MountSmallTmpfs(tables)) mode = TFullMode::fmSizeLimit;
  std::fprintf(stderr, "writing fails through %s\n", mode == TFullMode::fmTmpfs ? "a full tmpfs" : "RLIMIT_FSIZE");
  {
    TNORVEXRuntime runtime;
    Session().SetLockRetryCount(1);
    Session().SetLockWaitTime(1);
    {
      TNORVEXDatabase* db = Session().OpenDatabase(tables);
      TNORVEXCursor* cursor = TNORVEXCursor::Create(*db->Handle());
      cursor->SetTableName("items");
      cursor->SetExclusive(true);
      TNORVEXTableStructure structure = test::ItemsStructure();
      cursor->CreateTable(structure, false, false);
      cursor->Free();
      Session().CloseDatabase(db);
    }
    auto table = std::make_unique<TNORVEXTable>(nullptr);
    table->SetDatabaseName(tables);
    table->SetTableName("items");
    table->Open();
    std::vector<int32_t> posted;
    for (int32_t qty = 1; qty <= 5; ++qty) {
      AppendItem(*table, qty);
      table->Post();
      posted.push_back(qty);
    }
    const std::string filler = tables + "/filler";
    struct rlimit unlimited {};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    if (mode == TFullMode::fmTmpfs) {
      FillUp(filler);
    } else {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = unlimited;
      limit.rlim_cur = static_cast<rlim_t>(LargestFile(tables) + 2048);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Appends until one fails.
    uint16_t code = 0;
    int32_t qty = 5;
    while (code == 0 && qty < 2000) {
      ++qty;
      AppendItem(*table, qty);
      code = CodeOf([&] { table->Post(); });
      if (code == 0) posted.push_back(qty);
    }
    checks.Expect(code == NORVEX_WRITEERR, "the failed post raised " + std::to_string(code));
    checks.Expect(table->State() == dsInsert, "the failed post left its insert");
    checks.Expect(CodeOf([&] { table->Cancel(); }) == 0, "Cancel failed");
    checks.Expect(table->State() == dsBrowse, "Cancel left the data set in its edit");
    // The space comes back.
    if (mode == TFullMode::fmTmpfs)
      std::remove(filler.c_str());
    else
      setrlimit(RLIMIT_FSIZE, &unlimited);
    for (int32_t again = qty; again < qty + 3; ++again) {
      AppendItem(*table, again);
      const uint16_t result = CodeOf([&] { table->Post(); });
      checks.Expect(result == 0, "posting " + std::to_string(again) + " again raised " + std::to_string(result));
      if (result == 0) posted.push_back(again);
      if (table->State() != dsBrowse) table->Cancel();
    }
    table->Close();
    table->Open();
    const std::vector<int32_t> stored = Quantities(*table);
    // The records posted are there, in key order; the failed one at most half-written (no key of its own).
    for (int32_t value : posted)
      checks.Expect(std::find(stored.begin(), stored.end(), value) != stored.end(),
                    "posted " + std::to_string(value) + " is missing");
    table->Close();
  }
  if (mode == TFullMode::fmTmpfs) umount(tables.c_str());
  for (const std::string& failure : checks.Failures) std::fprintf(stderr, "%s\n", failure.c_str());
  if (!checks.Failures.empty()) return 1;
  std::fprintf(stderr, "full disk handled\n");
  return 0;
}

// The child mounts a tmpfs of its own where it may (root, or a user namespace), and falls back to the file size
// limit where it may not; the second case always runs the file size limit.
TEST(FullDiskProcess, AppendsUntilTheFileSystemIsFullThenOnOnceItHasRoom) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (TFullMode mode : {TFullMode::fmTmpfs, TFullMode::fmSizeLimit}) {
    SCOPED_TRACE(mode == TFullMode::fmTmpfs ? "tmpfs where it can be mounted" : "file size limit");
    test::TTempDir dir;
    EXPECT_EXIT(
        {
          TChildChecks checks;
          int code = 1;
          try {
            code = AppendUntilFull(dir.Path(), mode, checks);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "raised: %s\n", e.what());
          }
          std::fflush(stderr);
          _exit(code);
        },
        ::testing::ExitedWithCode(0), "full disk handled");
  }
}

}  // namespace
}  // namespace norvex
