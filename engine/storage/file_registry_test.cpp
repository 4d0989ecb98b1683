/*
 * Tests the registry through its public calls, on real files in a temporary folder and on
 * in-memory names. A test typically builds its own engine, opens or creates files through its
 * registry, and then checks three things: the returned handle or negated code, the number of
 * registered objects, and what is left on disk. Handles are closed through the registry, except
 * where a test needs an object that stays registered without open handles. Several tests build on
 * the state left by their earlier steps, so the order of the calls within them matters.
 */
#include "engine/storage/file_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/file_copy.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/physical_file.h"

namespace norvex {
namespace {

using test::TFileEngine;
using test::TTempDir;

bool OnDisk(const std::string& path) { return std::filesystem::exists(path); }

// Opens shared for reading and writing; the handle or the negated code.
int32_t OpenShared(TNORVEXFileRegistry& r, const std::string& name, bool inMemory, TNORVEXFile*& file,
                   bool exclusive = false) {
  // Both start as false, so the request is for writing; the mode obtained is dropped here. Tests
  // that need it call OpenFile themselves.
  bool marked = false;
  bool readOnly = false;
  return r.OpenFile(name, inMemory, file, marked, readOnly, exclusive, false, false);
}

// The second name has blanks around the whole path and another letter case, yet must lead to the
// first object. Handles count up per object, so the two opens give 1 and 2.
TEST(FileRegistry, OpenersOfANameShareOneObject) {
  TTempDir dir;
  TFileEngine e;
  test::WriteBytes(dir / "Staff.dat", test::SampleBytes(10));
  TNORVEXFile* a = nullptr;
  TNORVEXFile* b = nullptr;
  EXPECT_EQ(OpenShared(e.Registry, dir / "Staff.dat", false, a), 1);
  // Names compare without surrounding blanks and ignoring case.
  EXPECT_EQ(OpenShared(e.Registry, "  " + dir / "STAFF.DAT ", false, b), 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount(), 2);
  EXPECT_EQ(e.Registry.Count(false), 1);
  EXPECT_EQ(e.Registry.CloseFile(a, false, 1), 0);
  // One handle is still open, so the first close must not drop the object.
  EXPECT_EQ(e.Registry.Count(false), 1);
  EXPECT_EQ(e.Registry.CloseFile(a, false, 2), 0);
  EXPECT_EQ(e.Registry.Count(false), 0);
  EXPECT_TRUE(OnDisk(dir / "Staff.dat"));
  // Starts at -1 to show that a miss also sets the index: in an empty list the name would go to 0.
  int32_t index = -1;
  EXPECT_FALSE(e.Registry.FindFile("x", false, index));
  EXPECT_EQ(index, 0);
}

TEST(FileRegistry, ExclusiveUseIsRefusedWith11013) {
  TTempDir dir;
  // The same rules must hold for both registries. Each pass has its own engine, so nothing
  // registered in one reaches the other.
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "on disk");
    TFileEngine e;
    const std::string name = inMemory ? "Memory/Orders.dat" : dir / "Orders.dat";
    TNORVEXFile* created = nullptr;
    const int32_t h = e.Registry.CreateFile(name, inMemory, created, false, false);
    ASSERT_EQ(h, 1);
    TNORVEXFile* f = nullptr;
    // A created file is held exclusively until it is closed.
    EXPECT_EQ(OpenShared(e.Registry, name, inMemory, f), -NORVEX_OSEACCES);
    // A refused open must also clear the caller's pointer.
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(e.Registry.CreateFile(name, inMemory, f, false, false), -NORVEX_OSEACCES);
    EXPECT_EQ(e.Registry.CloseFile(created, inMemory, h), 0);

    // The create's exclusive hold ended with its close. A shared handle now blocks an exclusive
    // open, a delete and a rename.
    TNORVEXFile* shared = nullptr;
    const int32_t s = OpenShared(e.Registry, name, inMemory, shared);
    ASSERT_GT(s, 0);
    EXPECT_EQ(OpenShared(e.Registry, name, inMemory, f, true), -NORVEX_OSEACCES);
    EXPECT_EQ(e.Registry.DeleteFile(name, inMemory), -NORVEX_OSEACCES);
    EXPECT_EQ(e.Registry.RenameFile(name, inMemory, name + ".x"), -NORVEX_OSEACCES);
    EXPECT_EQ(e.Registry.CloseFile(shared, inMemory, s), 0);

    TNORVEXFile* held = nullptr;
    const int32_t x = OpenShared(e.Registry, name, inMemory, held, true);
    ASSERT_GT(x, 0);
    EXPECT_EQ(OpenShared(e.Registry, name, inMemory, f), -NORVEX_OSEACCES);
    // The refused open must not have added a handle.
    EXPECT_EQ(held->UseCount(), 1);
    EXPECT_EQ(e.Registry.CloseFile(held, inMemory, x), 0);
    // The two passes reach this code differently. The disk object was freed by the close before,
    // so its address is merely compared and not found. The memory object is still registered, but
    // has no open handle.
    EXPECT_EQ(e.Registry.CloseFile(held, inMemory, x), -NORVEX_OSENOENT);  // no open handle (or gone)
  }
}

TEST(FileRegistry, UnknownNames) {
  TTempDir dir;
  TFileEngine e;
  TNORVEXFile* f = nullptr;
  EXPECT_EQ(OpenShared(e.Registry, "Memory/none.dat", true, f), -NORVEX_OSENOENT);
  EXPECT_EQ(e.Registry.RenameFile("Memory/none.dat", true, "Memory/other.dat"), -NORVEX_OSENOENT);
  EXPECT_EQ(e.Registry.DeleteFile("Memory/none.dat", true), -NORVEX_OSENOENT);
  EXPECT_EQ(OpenShared(e.Registry, dir / "none.dat", false, f), -NORVEX_OSENOENT);
  EXPECT_EQ(e.Registry.DeleteFile(dir / "none.dat", false), -NORVEX_OSENOENT);
  // The failed disk open built an object but did not register it, and the delete used a passing
  // one, so the list is still empty.
  EXPECT_EQ(e.Registry.Count(false), 0);
  // A null file is refused before a list is searched.
  EXPECT_EQ(e.Registry.CloseFile(nullptr, false, 1), -NORVEX_OSENOENT);
  // Disk files that are not registered are renamed and deleted on disk.
  test::WriteBytes(dir / "a.dat", {1, 2});
  EXPECT_EQ(e.Registry.RenameFile(dir / "a.dat", false, dir / "b.dat"), 0);
  EXPECT_TRUE(OnDisk(dir / "b.dat"));
  // Another letter case still reaches b.dat on disk, as the next check shows.
  EXPECT_EQ(e.Registry.DeleteFile(dir / "B.DAT", false), 0);
  EXPECT_FALSE(OnDisk(dir / "b.dat"));
}

TEST(FileRegistry, LifetimesOfTemporaryAndInMemoryFiles) {
  TTempDir dir;
  TFileEngine e;
  // A temporary disk file is deleted at its last close.
  TNORVEXFile* t = nullptr;
  int32_t h = e.Registry.CreateFile(dir / "work.dat", false, t, true, false);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(OnDisk(dir / "work.dat"));
  EXPECT_EQ(e.Registry.CloseFile(t, false, h), 0);
  EXPECT_FALSE(OnDisk(dir / "work.dat"));
  EXPECT_EQ(e.Registry.Count(false), 0);

  // A temporary memory file goes at its last close; a non-temporary one keeps its contents.
  h = e.Registry.CreateFile("Memory/tmp.dat", true, t, true, false);
  EXPECT_EQ(e.Registry.CloseFile(t, true, h), 0);
  // Checked by name, because t points to a freed object after the close.
  EXPECT_FALSE(e.Registry.FileExists("Memory/tmp.dat", true, false));
  TNORVEXFile* m = nullptr;
  h = e.Registry.CreateFile("Memory/keep.dat", true, m, false, false);
  ASSERT_EQ(m->Write(h, "kept", 4), 4);
  EXPECT_EQ(e.Registry.CloseFile(m, true, h), 0);
  // Differs from the created name in both separator and letter case.
  EXPECT_TRUE(e.Registry.FileExists("memory\\KEEP.dat", true, false));
  TNORVEXFile* again = nullptr;
  h = OpenShared(e.Registry, "Memory/keep.dat", true, again);
  ASSERT_GT(h, 0);
  // The object itself was kept, which is how the contents outlive the last handle.
  EXPECT_EQ(again, m);
  char buf[8] = {};
  // Eight bytes are asked for and four come back, the whole contents; the new handle reads from
  // the start.
  EXPECT_EQ(again->Read(h, buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "kept");
  EXPECT_EQ(e.Registry.CloseFile(again, true, h), 0);
  // Deleting or resetting drops it.
  EXPECT_EQ(e.Registry.DeleteFile("Memory/keep.dat", true), 0);
  EXPECT_FALSE(e.Registry.FileExists("Memory/keep.dat", true, false));
  h = e.Registry.CreateFile("Memory/keep.dat", true, m, false, false);
  // Not temporary, so the close leaves it registered and the count of 0 below is the work of
  // Reset.
  e.Registry.CloseFile(m, true, h);
  e.Registry.Reset();
  EXPECT_EQ(e.Registry.Count(true), 0);
}

TEST(FileRegistry, RenameKeepsBothFilesWhenTheNewNameIsOpen) {
  TTempDir dir;
  TFileEngine e;
  test::WriteBytes(dir / "a.dat", {1});
  test::WriteBytes(dir / "b.dat", {2, 2});
  TNORVEXFile* b = nullptr;
  const int32_t h = OpenShared(e.Registry, dir / "b.dat", false, b);
  ASSERT_GT(h, 0);
  // a.dat is not registered, but the new name matches the open b.dat apart from case. The refusal
  // comes before the disk is touched, so both files must keep their bytes.
  EXPECT_EQ(e.Registry.RenameFile(dir / "a.dat", false, dir / "B.dat"), -NORVEX_OSEACCES);
  EXPECT_EQ(test::ReadBytes(dir / "a.dat"), test::TBytes({1}));
  EXPECT_EQ(test::ReadBytes(dir / "b.dat"), test::TBytes({2, 2}));
  e.Registry.CloseFile(b, false, h);

  // A registered memory file moves to its new sorted place.
  for (const char* name : {"Memory/c.dat", "Memory/a.dat", "Memory/e.dat"}) {
    // Created out of order, so the inserts have to sort them as a, c, e.
    TNORVEXFile* f = nullptr;
    const int32_t fh = e.Registry.CreateFile(name, true, f, false, false);
    e.Registry.CloseFile(f, true, fh);
  }
  // The list goes from a, c, e to c, e, z.
  EXPECT_EQ(e.Registry.RenameFile("Memory/a.dat", true, "Memory/z.dat"), 0);
  // e.dat has no open handle here; being registered is enough to refuse its name.
  EXPECT_EQ(e.Registry.RenameFile("Memory/c.dat", true, "Memory/e.dat"), -NORVEX_OSEACCES);
  // Old and new name are found at the same index, so the name does not count as taken.
  EXPECT_EQ(e.Registry.RenameFile("Memory/c.dat", true, "Memory/C.DAT"), 0);  // letter case only
  std::vector<std::string> names;
  for (int32_t i = 0; i < e.Registry.Count(true); ++i) names.push_back(e.Registry.File(true, i)->FileName());
  EXPECT_EQ(names, (std::vector<std::string>{"Memory/C.DAT", "Memory/e.dat", "Memory/z.dat"}));
}

// Follows one object through a copy, an open, a second copy, a create and a delete. The copy
// closes its handle on the object itself, so the registry has no chance to drop it.
TEST(FileRegistry, ObjectLeftByACopyIsReusedThenDropped) {
  TTempDir dir;
  TFileEngine e;
  TNORVEXFile* src = nullptr;
  const int32_t sh = e.Registry.CreateFile(dir / "src.dat", false, src, false, false);
  ASSERT_EQ(src->Write(sh, "0123456789", 10), 10);
  ASSERT_EQ(CopyToFile(e.Services, src, sh, false, dir / "copy.dat", 0, nullptr, nullptr, 0), 0);
  // The source, still open, and the copy's object, which has no handle.
  ASSERT_EQ(e.Registry.Count(false), 2);
  int32_t index = 0;
  ASSERT_TRUE(e.Registry.FindFile(dir / "copy.dat", false, index));
  TNORVEXFile* left = e.Registry.File(false, index);
  EXPECT_EQ(left->UseCount(), 0);
  // A close through the registry finds no open handle.
  EXPECT_EQ(e.Registry.CloseFile(left, false, 1), -NORVEX_OSENOENT);
  // The next open reuses it, with the caller's flags, and the last close drops it.
  TNORVEXFile* f = nullptr;
  const int32_t h = OpenShared(e.Registry, dir / "copy.dat", false, f);
  ASSERT_GT(h, 0);
  EXPECT_EQ(f, left);
  // The open must replace the flags that were left on the object.
  EXPECT_FALSE(f->Exclusive());
  EXPECT_EQ(e.Registry.Count(false), 2);
  EXPECT_EQ(e.Registry.CloseFile(f, false, h), 0);
  // Only the source remains. The next copy therefore has to register a new object, and left is
  // fetched again.
  EXPECT_EQ(e.Registry.Count(false), 1);
  // A create reuses it as well; a delete drops it and the disk file.
  ASSERT_EQ(CopyToFile(e.Services, src, sh, false, dir / "copy.dat", 0, nullptr, nullptr, 0), 0);
  ASSERT_TRUE(e.Registry.FindFile(dir / "copy.dat", false, index));
  left = e.Registry.File(false, index);
  const int32_t ch = e.Registry.CreateFile(dir / "copy.dat", false, f, false, false);
  ASSERT_GT(ch, 0);
  EXPECT_EQ(f, left);
  // The ten bytes copied before are gone: a create on a reused object starts with an empty file.
  EXPECT_EQ(f->FileSize(), 0);
  // Bypasses the registry, so the object stays registered with no handle and the delete below has
  // an entry to drop.
  f->Close(ch);  // as a copy does
  EXPECT_EQ(e.Registry.DeleteFile(dir / "copy.dat", false), 0);
  EXPECT_FALSE(e.Registry.FindFile(dir / "copy.dat", false, index));
  EXPECT_FALSE(OnDisk(dir / "copy.dat"));
  e.Registry.CloseFile(src, false, sh);
}

TEST(FileRegistry, ReadOnlyAttributeOpensForReading) {
  TTempDir dir;
  TFileEngine e;
  test::WriteBytes(dir / "ro.dat", {1, 2, 3});
  // No write permission for anyone, which the file layer reports as the read-only attribute.
  ASSERT_EQ(chmod((dir / "ro.dat").c_str(), 0444), 0);
  TNORVEXFile* f = nullptr;
  bool marked = false;
  bool readOnly = false;
  const int32_t h = e.Registry.OpenFile(dir / "ro.dat", false, f, marked, readOnly, false, false, false);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(marked);
  // The open succeeded, so the refusal shows up at the write.
  EXPECT_EQ(f->Write(h, "x", 1), -1);
  // A second opener asking to write shares the handle that cannot write, and is told so.
  TNORVEXFile* g = nullptr;
  // Set back to false, so that true afterwards can only come from the second open.
  marked = false;
  readOnly = false;
  const int32_t h2 = e.Registry.OpenFile(dir / "ro.dat", false, g, marked, readOnly, false, false, false);
  ASSERT_GT(h2, 0);
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(marked);
  e.Registry.CloseFile(f, false, h);
  e.Registry.CloseFile(g, false, h2);
}

TEST(FileRegistry, FileThatCannotBeWrittenOpensForReadingUnmarked) {
  // The file must belong to one user and be opened by another, and giving up root's rights takes a
  // process that has them. Without root the test is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start an unprivileged second process";
  TTempDir dir;
  // Lets other users reach the file inside the folder, but not create files there.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  test::WriteBytes(dir / "owned.dat", {1, 2, 3});
  ASSERT_EQ(chmod((dir / "owned.dat").c_str(), 0644), 0);  // the owner (root) may write: no read-only attribute
  test::TOtherProcess other;
  ASSERT_EQ(other.Result("drop"), 1);
  const auto a = other.Run("open " + dir / "owned.dat" + " 0 0");
  EXPECT_GT(a.Result, 0);
  // Opened for reading because this user may not write, while the mark stays off because the
  // owner's write permission is set. The two answers are independent.
  EXPECT_EQ(a.ReadOnly, 1);
  EXPECT_EQ(a.MarkedReadOnly, 0);
}

TEST(FileRegistry, TempFileNames) {
  // Six digits are cut to five; the sign is dropped and a short number is not padded.
  EXPECT_EQ(TNORVEXFileRegistry::TempFilePrefix(987654), "98765");
  EXPECT_EQ(TNORVEXFileRegistry::TempFilePrefix(-42), "42");
  TTempDir dir;
  TFileEngine e;
  const std::string prefix = TNORVEXFileRegistry::TempFilePrefix(OSGetThreadID());
  // Takes number 0 on disk without registering it, so the search has to start at 1.
  test::WriteBytes(dir / (prefix + "0.dat"), {});
  // Disk: a free name is reserved at once, so the next call gets another one.
  const std::string first = e.Registry.GetTempFileName(dir.Path(), ".dat", false, false);
  EXPECT_EQ(first, dir / (prefix + "1.dat"));
  EXPECT_TRUE(OnDisk(first));
  const std::string second = e.Registry.GetTempFileName(dir.Path(), ".dat", false, false);
  EXPECT_EQ(second, dir / (prefix + "2.dat"));
  // So does another engine (another process) asking from a thread whose ID begins with the same digits.
  TFileEngine other;
  // This registry knows nothing of the first one's names. The reserved files on disk are what
  // leads it to 3.
  EXPECT_EQ(other.Registry.GetTempFileName(dir.Path(), ".dat", false, false), dir / (prefix + "3.dat"));
  // The create of a reserved name takes it over.
  TNORVEXFile* f = nullptr;
  // Created as temporary, so the close below also removes the reserved file.
  const int32_t h = e.Registry.CreateFile(first, false, f, true, false);
  ASSERT_GT(h, 0);
  e.Registry.CloseFile(f, false, h);
  EXPECT_FALSE(OnDisk(first));
  // In memory only the registry is asked.
  const std::string m = e.Registry.GetTempFileName("Memory", ".dat", true, false);
  EXPECT_EQ(m, "Memory/" + prefix + "0.dat");
  // Nothing is reserved in memory, so asking again gives the same name until a file is created
  // under it.
  EXPECT_EQ(e.Registry.GetTempFileName("Memory", ".dat", true, false), m);
  // Not temporary, so number 0 stays taken after the close and the next call gives 1.
  const int32_t mh = e.Registry.CreateFile(m, true, f, false, false);
  e.Registry.CloseFile(f, true, mh);
  EXPECT_EQ(e.Registry.GetTempFileName("Memory", ".dat", true, false), "Memory/" + prefix + "1.dat");
}

TEST(FileRegistry, InMemoryNamesListWithEitherSeparator) {
  TFileEngine e;
  // Mixed separators and letter cases, and one name in another folder.
  for (const char* name : {"Memory\\Staff.dat", "Memory/orders.dat", "Memory/orders.idx", "Other/x.dat"}) {
    TNORVEXFile* f = nullptr;
    const int32_t h = e.Registry.CreateFile(name, true, f, false, false);
    e.Registry.CloseFile(f, true, h);
  }
  struct Case {
    const char* mask;
    TNORVEXFileNameOptions options;
    std::vector<std::string> names;
  };
  // The names are expected in registry order, which ignores case, so orders comes before Staff
  // although a capital letter has the lower character code. The last mask also takes in the name
  // from the other folder.
  const Case cases[] = {
      {"Memory*\\*.dat", {.WithPath = true, .WithExtension = true}, {"Memory/orders.dat", "Memory\\Staff.dat"}},
      {"Memory*/*.dat", {.WithPath = false, .WithExtension = true}, {"orders.dat", "Staff.dat"}},
      {"Memory*\\*.dat", {.WithPath = true, .WithExtension = false}, {"Memory/orders", "Memory\\Staff"}},
      {"Memory*\\*.dat", {}, {"orders", "Staff"}},
      {"*\\*.*", {.WithPath = false, .WithExtension = true}, {"orders.dat", "orders.idx", "Staff.dat", "x.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // Filled beforehand to show that the old contents are cleared.
    std::vector<std::string> list{"stale"};
    e.Registry.GetFileNames(true, c.mask, c.options, list);
    EXPECT_EQ(list, c.names);
  }
  // A name listed with path and extension is the registered one: it deletes the file.
  std::vector<std::string> list;
  e.Registry.GetFileNames(true, "Memory*\\*.*", {.WithPath = true, .WithExtension = true}, list);
  ASSERT_EQ(list.size(), 3u);
  // A delete matches the whole registered name, so a listing without path or extension could not
  // be used like this.
  for (const auto& n : list) EXPECT_EQ(e.Registry.DeleteFile(n, true), 0) << n;
  // Other/x.dat did not match the mask and is still registered.
  EXPECT_EQ(e.Registry.Count(true), 1);
}

TEST(FileRegistry, DiskNamesListFromTheDirectory) {
  TTempDir dir;
  TFileEngine e;
  test::WriteBytes(dir / "b.dat", {});
  // Written after b.dat but expected before it, so the listing is not in order of creation. c.idx
  // must be left out by the mask.
  test::WriteBytes(dir / "A.dat", {});
  test::WriteBytes(dir / "c.idx", {});
  std::vector<std::string> list;
  e.Registry.GetFileNames(false, dir / "*.dat", {.WithPath = false, .WithExtension = true}, list);
  EXPECT_EQ(list, (std::vector<std::string>{"A.dat", "b.dat"}));
  e.Registry.GetFileNames(false, dir / "*.dat", {}, list);
  EXPECT_EQ(list, (std::vector<std::string>{"A", "b"}));
}

// Eight threads each open and close the same name 200 times. An open may join an object in use or
// come just after its last close freed it; either way it must give a handle that closes with 0.
TEST(FileRegistry, ThreadsOpeningOneNameShareOneObject) {
  TTempDir dir;
  TFileEngine e;
  test::WriteBytes(dir / "shared.dat", test::SampleBytes(100));
  std::vector<std::thread> threads;
  // One counter per thread, so the threads share none and need no lock for counting.
  std::vector<int> failures(8, 0);
  for (size_t i = 0; i < failures.size(); ++i) {
    // i is copied because the loop goes on changing it. The rest is taken by reference, which
    // holds because the threads are joined before the test ends.
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        TNORVEXFile* f = nullptr;
        const int32_t h = OpenShared(e.Registry, dir / "shared.dat", false, f);
        // When the open fails, the close is not tried and the round counts as one failure.
        if (h <= 0 || e.Registry.CloseFile(f, false, h) != 0) ++failures[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  // Each open had its close, so the last one must have dropped the object.
  EXPECT_EQ(e.Registry.Count(false), 0);
}

}  // namespace
}  // namespace norvex
