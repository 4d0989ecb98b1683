/*
 * Checks the file name functions with tables of inputs and exact results, mixing "/" and "\"
 * because both are read as separators. Each loop names its case through SCOPED_TRACE, so a failure
 * shows which row it came from. The tests at the end set CORVESSA_ROOT and HOME through ScopedEnv,
 * since the mapping of drives depends on them.
 */
#include "engine/foundation/file_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "engine/foundation/env_test_support.h"

namespace norvex {
namespace {

TEST(FileNames, Slashes) {
  // The function is stored beside its name, so one loop serves the whole family and the trace can
  // still say which routine failed.
  struct Case {
    const char* routine;
    std::function<std::string(const std::string&)> f;
    const char* path;
    const char* result;
  };
  // Besides trimming, the rows separate removing one separator from removing all: " /data// "
  // keeps a slash with RemoveBS, while " /data/\/ " loses every trailing one. Existing backslashes
  // are kept by all but ConvertSlashes. Blank input must stay empty, because a lone "/" would name
  // the root directory.
  const Case cases[] = {
      {"ConvertSlashes", ConvertSlashes, "c:\\data\\x.dat", "c:/data/x.dat"},
      {"ConvertSlashes", ConvertSlashes, "/a/b", "/a/b"},
      {"AddBS", AddBS, "/data", "/data/"},
      {"AddBS", AddBS, "  /data\t", "/data/"},
      {"AddBS", AddBS, "/data/", "/data/"},
      {"AddBS", AddBS, "c:\\data\\", "c:\\data\\"},
      {"AddBS", AddBS, "", ""},
      {"AddBS", AddBS, "   ", ""},
      {"RemoveBS", RemoveBS, " /data// ", "/data/"},
      {"RemoveBS", RemoveBS, "c:\\data\\", "c:\\data"},
      {"RemoveLeadingBS", RemoveLeadingBS, "//data/", "/data/"},
      {"RemoveLeadingBS", RemoveLeadingBS, "\\data", "data"},
      {"RemoveAllTrailingBS", RemoveAllTrailingBS, " /data/\\/ ", "/data"},
      {"RemoveAllLeadingBS", RemoveAllLeadingBS, "/\\/data/", "data/"},
      {"RemoveAllBS", RemoveAllBS, "//Memory//", "Memory"},
      {"RemoveAllBS", RemoveAllBS, "\\\\Memory\\", "Memory"},
      {"RemoveAllBS", RemoveAllBS, "/a/b/", "a/b"},
      {"RemoveAllBS", RemoveAllBS, "///", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.routine) + "(" + c.path + ")");
    EXPECT_EQ(c.f(c.path), c.result);
  }
}

TEST(FileNames, DirectoriesAndMemory) {
  struct Case {
    const char* name;
    bool directory;
    bool memory;
  };
  // The two answers are independent: "Memory" is no directory, yet "/memory/" is both. "data:x"
  // counts as a directory for its colon alone, and "Memory2" shows that the whole name must match.
  const Case cases[] = {
      {"Memory", false, true},  {"/memory/", true, true},  {"\\MEMORY\\", true, true}, {"Memory2", false, false},
      {"/db", true, false},     {"c:\\db", true, false},   {"data:x", true, false},    {"Sales", false, false},
      {"./db", true, false},    {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContainsDirectory(c.name), c.directory);
    EXPECT_EQ(MemoryDirectory(c.name), c.memory);
  }
}

TEST(FileNames, ExtensionsAndRoots) {
  struct Case {
    const char* routine;
    std::function<std::string(const std::string&, const std::string&)> f;
    const char* name;
    const char* extension;
    const char* result;
  };
  // An empty extension cuts whichever one is there, but only the last: "/db/a.b.c" gives
  // "/db/a.b". A given extension must match, ignoring case, or the name stays whole. Dots in
  // directory names must not be taken for extensions, with either separator.
  const Case cases[] = {
      {"ExtractFileRoot", ExtractFileRoot, "/a.b/file", ".dat", "/a.b/file"},
      {"ExtractFileRoot", ExtractFileRoot, "c:\\a.b\\file", ".dat", "c:\\a.b\\file"},
      {"ExtractFileRoot", ExtractFileRoot, "Orders.DAT", ".dat", "Orders"},
      {"ExtractFileRoot", ExtractFileRoot, "Orders.idx", ".dat", "Orders.idx"},
      {"ExtractFileRoot", ExtractFileRoot, "Orders.idx", "", "Orders"},
      {"ExtractFileRoot", ExtractFileRoot, "/db/a.b.c", "", "/db/a.b"},
      {"ExtractFileRoot", ExtractFileRoot, "/db/Orders", "", "/db/Orders"},
      {"StripFilePathAndExtension", StripFilePathAndExtension, "/db/Orders.dat", ".dat", "Orders"},
      {"StripFilePathAndExtension", StripFilePathAndExtension, "c:\\db\\Orders.DAT", ".dat", "Orders"},
      {"StripFilePathAndExtension", StripFilePathAndExtension, "c:Orders.idx", ".dat", "Orders.idx"},
      {"StripFilePathAndExtension", StripFilePathAndExtension, "/a.b/Orders", "", "Orders"},
      {"StripFilePathAndExtension", StripFilePathAndExtension, "Orders.x.idx", "", "Orders.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.routine) + "(" + c.name + ", " + c.extension + ")");
    EXPECT_EQ(c.f(c.name, c.extension), c.result);
  }
}

TEST(FileNames, EnsureFileExt) {
  struct Case {
    const char* name;
    const char* expected;
    const char* added;
    const char* result;
  };
  // The rows cover a name with no extension, one replaced despite its case, and one that differs
  // and so is kept with the new one added after it. "/a.b/file" with ".b" guards against cutting
  // inside the directory, and an empty new extension simply removes the old one.
  const Case cases[] = {
      {"Customer", ".dat", ".dat", "Customer.dat"},   {"Customer.DAT", ".dat", ".dat", "Customer.dat"},
      {"x.txt", ".dat", ".dat", "x.txt.dat"},         {" /db/Customer.dat ", ".dat", ".idx", "/db/Customer.idx"},
      {"/a.b/file", ".b", ".dat", "/a.b/file.dat"},   {"Orders.old", ".old", "", "Orders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EnsureFileExt(c.name, c.expected, c.added), c.result);
  }
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

using test::ScopedEnv;

TEST(FileNames, MapDrivePath) {
  // The trailing slash is deliberate input: CorvessaRoot has to drop it, or the results would hold
  // "//".
  ScopedEnv root("CORVESSA_ROOT", "/srv/corvessa/");
  struct Case {
    const char* path;
    const char* mapped;
  };
  // Any drive letter leads to the same root, and a trailing separator survives the mapping. A bare
  // "c:" gives the root itself. Names that fail the drive test still have their backslashes
  // converted, as "cc:\x" shows.
  const Case cases[] = {
      {"c:\\Corvessa\\Temp", "/srv/corvessa/Corvessa/Temp"},
      {"D:/x", "/srv/corvessa/x"},
      {"C:\\Skelder Supporting Files\\", "/srv/corvessa/Skelder Supporting Files/"},
      {"c:", "/srv/corvessa"},
      {"relative\\dir", "relative/dir"},
      {"/abs/path", "/abs/path"},
      {"cc:\\x", "cc:/x"},     // not a drive
      {"1:\\x", "1:/x"},       // not a drive letter
      {"c:x", "c:x"},          // a drive-relative name is not one of the system's folders
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MapDrivePath(c.path), c.mapped);
  }
}

TEST(FileNames, CorvessaRootDefaultsBelowHome) {
  // The null value stands for an unset variable, which selects the folder below HOME.
  ScopedEnv root("CORVESSA_ROOT", nullptr);
  ScopedEnv home("HOME", "/home/clerk");
  EXPECT_EQ(CorvessaRoot(), "/home/clerk/.local/share/corvessa");
  EXPECT_EQ(MapDrivePath("c:\\Corvessa"), "/home/clerk/.local/share/corvessa/Corvessa");
  // Set but empty must act like unset. This object is destroyed before the two above it, so the
  // settings are undone in reverse order.
  ScopedEnv empty("CORVESSA_ROOT", "");
  EXPECT_EQ(CorvessaRoot(), "/home/clerk/.local/share/corvessa");
}

}  // namespace
}  // namespace norvex
