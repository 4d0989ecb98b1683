// Commits are all or nothing: a failure at any write, extension or sync of a commit, a full disk, a damaged
// journal and a writer killed inside its commit all leave the tables as they were before the commit or as the
// commit made them, never a mix; the journal is synced before the first overwrite and the files before the
// journal goes; two processes that meet a dead writer's journal at once both get on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/journal_test_support.h"
#include "engine/cursor/repair_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_files.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/journal.h"
#include "engine/storage/lock_layout.h"
#include "engine/storage/lock_manager.h"

namespace norvex {
namespace {

using test::TJournalFiles;
using test::TJournalMask;

// The names of the files that differ between two sets, for failure messages.
std::string Differing(const TJournalFiles& a, const TJournalFiles& b) {
  std::string names;
  for (const auto& [name, bytes] : a) {
    const auto it = b.find(name);
    if (it == b.end() || it->second != bytes) names += name + " ";
  }
  return names.empty() ? "none" : names;
}

std::vector<std::string> JournalsIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().extension() == ".njl") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The tables' files before and after the scripted transaction, as a clean run leaves them.
struct TStates {
  TJournalFiles Before;
  TJournalFiles After;
};

TStates MakeStates(bool restricted, bool flush) {
  test::TCursorEnvironment env;
  TStates states;
  {
    test::TJournalTables tables(*env.Database);
    tables.Create();
  }
  states.Before = test::ReadJournalTableFiles(env.Dir.Path(), TJournalMask::jmNone);
  {
    test::TJournalTables tables(*env.Database);
    tables.Open();
    tables.Run(restricted, flush);
  }
  states.After = test::ReadJournalTableFiles(env.Dir.Path(), TJournalMask::jmNone);
  return states;
}

// Verifies a table through an exclusive cursor; the log lines in *log.
bool Verify(TNORVEXDatabaseManager& database, const std::string& table, test::TRunLog* log = nullptr) {
  test::TRunLog local;
  test::TRunLog& lines = log != nullptr ? *log : local;
  TNORVEXCursor* cursor = TNORVEXCursor::Create(database);
  cursor->SetTableName(table);
  cursor->SetExclusive(true);
  cursor->SetLogCallback(&lines, test::TRunLog::Log);
  bool result = false;
  try {
    result = cursor->RepairTable(true, false, true, true, false, false);
  } catch (...) {
    cursor->Free();
    throw;
  }
  cursor->Free();
  return result;
}

bool Repair(TNORVEXDatabaseManager& database, const std::string& table) {
  TNORVEXCursor* cursor = TNORVEXCursor::Create(database);
  cursor->SetTableName(table);
  cursor->SetExclusive(true);
  const bool result = cursor->RepairTable(false, false, true, true, false, false);
  cursor->Free();
  return result;
}

struct TFault {
  TOSFileFault Kind;
  const char* Suffix;
  const char* Name;
};

enum class TFaultGroup { fgDataWrites, fgIndexWrites, fgBlobWrites, fgJournalWrites, fgExtensions, fgSyncs };

std::vector<TFault> Faults(TFaultGroup group) {
  switch (group) {
    case TFaultGroup::fgDataWrites:
      return {{TOSFileFault::ffWrite, ".dat", "write .dat"}};
    case TFaultGroup::fgIndexWrites:
      return {{TOSFileFault::ffWrite, ".idx", "write .idx"}};
    case TFaultGroup::fgBlobWrites:
      return {{TOSFileFault::ffWrite, ".blb", "write .blb"}};
    case TFaultGroup::fgJournalWrites:
      return {{TOSFileFault::ffWrite, ".njl", "write .njl"}};
    case TFaultGroup::fgExtensions:
      return {{TOSFileFault::ffExtend, ".dat", "extend .dat"},
              {TOSFileFault::ffExtend, ".idx", "extend .idx"},
              {TOSFileFault::ffExtend, ".blb", "extend .blb"}};
    case TFaultGroup::fgSyncs:
      return {{TOSFileFault::ffSync, ".dat", "sync .dat"},
              {TOSFileFault::ffSync, ".idx", "sync .idx"},
              {TOSFileFault::ffSync, ".blb", "sync .blb"},
              {TOSFileFault::ffSync, ".njl", "sync .njl"}};
  }
  return {};
}

// The journals that are live (a table keeps its journal file, done, between commits; a pointer file is live
// only with its master).
std::vector<std::string> LiveJournalsIn(TNORVEXEngineManager& engine, const std::string& directory) {
  std::vector<std::string> live;
  for (const std::string& name : JournalsIn(directory))
    if (!LiveMasterJournal(engine, directory + "/", directory + "/" + name).empty()) live.push_back(name);
  return live;
}

// The states of a clean run of the scripted transaction, made once per kind of commit.
const TStates& States(bool restricted, bool flush) {
  static std::map<std::pair<bool, bool>, TStates> states;
  const auto key = std::make_pair(restricted, flush);
  auto it = states.find(key);
  if (it == states.end()) it = states.emplace(key, MakeStates(restricted, flush)).first;
  return it->second;
}

struct TFaultCase {
  const char* Name;
  bool Restricted;
  bool Flush;
  TFaultGroup Group;
};

class CommitJournalFault : public testing::TestWithParam<TFaultCase> {};

// Fails the nth operation of the kind on each file in turn, for every n until the commit gets through: each
// failed commit leaves the files exactly as before it, no journal behind, and the transaction open for a clean
// rollback; the process goes on and the same transaction then commits whole.
TEST_P(CommitJournalFault, AFailureAtAnyStepOfTheCommitLeavesTheFilesAsBefore) {
  const TFaultCase& c = GetParam();
  const TStates& states = States(c.Restricted, c.Flush);
  const TJournalFiles before = test::MaskJournalTableFiles(states.Before, TJournalMask::jmClock);
  const TJournalFiles after = test::MaskJournalTableFiles(states.After, TJournalMask::jmClock);
  ASSERT_NE(before, after);
  int failedCommits = 0;
  for (const TFault& fault : Faults(c.Group)) {
    bool through = false;
    for (int32_t n = 1; n <= 60 && !through; ++n) {
      SCOPED_TRACE(std::string(fault.Name) + " #" + std::to_string(n));
      test::TCursorEnvironment env;
      test::WriteJournalTableFiles(env.Dir.Path(), states.Before);
      uint16_t error = 0;
      {
        test::TJournalTables tables(*env.Database);
        tables.Open();
        tables.Start(c.Restricted);
        tables.Change();
        OSArmFileFault(fault.Kind, fault.Suffix, n);
        error = test::ErrorOf([&] { env.Database->CommitTransaction(c.Flush, true, false); });
        OSClearFileFaults();
        if (error != 0) {
          EXPECT_EQ(error, NORVEX_WRITEERR);
          EXPECT_TRUE(env.Database->InTransaction());
          env.Database->RollbackTransaction(false);
        }
      }
      const TJournalFiles now = test::ReadJournalTableFiles(env.Dir.Path(), TJournalMask::jmClock);
      EXPECT_TRUE(LiveJournalsIn(env.Engine.Engine, env.Dir.Path()).empty());
      if (error == 0) {
        EXPECT_TRUE(now == after) << "a commit that returned left other files: " << Differing(now, after);
        through = true;
        continue;
      }
      ++failedCommits;
      ASSERT_TRUE(now == before) << "a failed commit changed " << Differing(now, before);
      if (n > 1) continue;
      // The process goes on: the same transaction commits whole, and both tables verify.
      {
        test::TJournalTables tables(*env.Database);
        tables.Open();
        tables.Run(c.Restricted, c.Flush);
      }
      EXPECT_TRUE(test::ReadJournalTableFiles(env.Dir.Path(), TJournalMask::jmClock) == after);
      EXPECT_TRUE(Verify(*env.Database, "docs"));
      EXPECT_TRUE(Verify(*env.Database, "contacts"));
    }
    EXPECT_TRUE(through) << fault.Name << " never let the commit through";
  }
  EXPECT_GT(failedCommits, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commits, CommitJournalFault,
    testing::Values(TFaultCase{"AllTablesDataWrites", false, false, TFaultGroup::fgDataWrites},
                    TFaultCase{"AllTablesIndexWrites", false, false, TFaultGroup::fgIndexWrites},
                    TFaultCase{"AllTablesBlobWrites", false, false, TFaultGroup::fgBlobWrites},
                    TFaultCase{"AllTablesJournalWrites", false, false, TFaultGroup::fgJournalWrites},
                    TFaultCase{"AllTablesExtensions", false, false, TFaultGroup::fgExtensions},
                    TFaultCase{"RestrictedFlushDataWrites", true, true, TFaultGroup::fgDataWrites},
                    TFaultCase{"RestrictedFlushIndexWrites", true, true, TFaultGroup::fgIndexWrites},
                    TFaultCase{"RestrictedFlushBlobWrites", true, true, TFaultGroup::fgBlobWrites},
                    TFaultCase{"RestrictedFlushJournalWrites", true, true, TFaultGroup::fgJournalWrites},
                    TFaultCase{"RestrictedFlushSyncs", true, true, TFaultGroup::fgSyncs}),
    [](const testing::TestParamInfo<TFaultCase>& info) { return std::string(info.param.Name); });

// ---- A journal of megabytes ----

// One table of wide records whose every record a transaction rewrites: its journal holds megabytes of
// before-images in one entry, more than the commit keeps in memory at once.
constexpr int32_t kWideRecords = 1300;
constexpr uint16_t kWideText = 250;  // each of the four text columns
constexpr uint16_t kWideTexts = 4;

TJournalFiles WideFiles(const std::string& directory, TJournalMask mask) {
  TJournalFiles files;
  for (const char* name : {"wide.dat", "wide.idx"}) files[name] = test::ReadBytes(directory + "/" + name);
  return test::MaskJournalTableFiles(std::move(files), mask);
}

TNORVEXCursor* OpenWide(TNORVEXDatabaseManager& database) {
  TNORVEXCursor* cursor = TNORVEXCursor::Create(database);
  cursor->SetTableName("wide");
  cursor->OpenCursor();
  return cursor;
}

void FillWide(test::TCursorEnvironment& env) {
  TNORVEXTableStructure s;
  s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER)};
  for (uint16_t f = 2; f < 2 + kWideTexts; ++f)
    s.Fields.push_back(test::MakeField(f, "Text" + std::to_string(f), NORVEX_STRING, kWideText));
  env.CreateTable("wide", s);
  TNORVEXCursor* cursor = OpenWide(*env.Database);
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t id = 1; id <= kWideRecords; ++id) {
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &id, false, false);
    for (uint16_t f = 2; f < 2 + kWideTexts; ++f)
      cursor->PutField(f, record.data(), test::JournalText(kWideText, id * 8 + f).c_str(), false, false);
    cursor->AppendRecord(record.data(), false, false, true, false, false);
  }
  cursor->FlushBuffers(true, false, true, true, false);
  cursor->Free();
}

// Starts a transaction that rewrites every record's text; the caller commits it.
void RewriteWide(TNORVEXDatabaseManager& database) {
  database.StartTransaction(false, nullptr);
  TNORVEXCursor* cursor = OpenWide(database);
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  for (int32_t slot = 1; slot <= kWideRecords; ++slot) {
    cursor->SetCurrentRecord(slot);
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
    for (uint16_t f = 2; f < 2 + kWideTexts; ++f)
      cursor->PutField(f, record.data(), test::JournalText(kWideText, slot * 8 + f + 50000).c_str(), false,
                       false);
    cursor->ModifyRecord(record.data(), true, false, false);
  }
  cursor->Free();
}

// A failed write of the journal or of the table, wherever it falls among the journal's pieces, leaves the
// table as before; a rollback in the process takes the before-images back from the journal file.
TEST(CommitJournal, AJournalOfMegabytesRollsBackWholeFromAnyFailedWrite) {
  TJournalFiles before;
  TJournalFiles after;
  {
    test::TCursorEnvironment env;
    FillWide(env);
    before = WideFiles(env.Dir.Path(), TJournalMask::jmNone);
    RewriteWide(*env.Database);
    env.Database->CommitTransaction(false, true, false);
    after = WideFiles(env.Dir.Path(), TJournalMask::jmClock);
  }
  ASSERT_GT(before.at("wide.dat").size(), size_t{1} << 20);
  const TJournalFiles beforeMasked = test::MaskJournalTableFiles(before, TJournalMask::jmClock);
  ASSERT_NE(beforeMasked, after);
  // The journal's first writes (its header and list, its first piece) and one in the middle of its run; the
  // table's first write and one in the middle of its run.
  const std::pair<TFault, int32_t> cases[] = {
      {{TOSFileFault::ffWrite, ".njl", "write .njl"}, 1},  {{TOSFileFault::ffWrite, ".njl", "write .njl"}, 2},
      {{TOSFileFault::ffWrite, ".njl", "write .njl"}, 12}, {{TOSFileFault::ffWrite, ".dat", "write .dat"}, 1},
      {{TOSFileFault::ffWrite, ".dat", "write .dat"}, 12},
  };
  for (const auto& [fault, n] : cases) {
    SCOPED_TRACE(std::string(fault.Name) + " #" + std::to_string(n));
    test::TCursorEnvironment env;
    test::WriteJournalTableFiles(env.Dir.Path(), before);
    RewriteWide(*env.Database);
    OSArmFileFault(fault.Kind, fault.Suffix, n);
    const uint16_t error = test::ErrorOf([&] { env.Database->CommitTransaction(false, true, false); });
    OSClearFileFaults();
    EXPECT_EQ(error, NORVEX_WRITEERR);
    if (error != 0) env.Database->RollbackTransaction(false);
    EXPECT_TRUE(LiveJournalsIn(env.Engine.Engine, env.Dir.Path()).empty());
    EXPECT_EQ(WideFiles(env.Dir.Path(), TJournalMask::jmClock), error != 0 ? beforeMasked : after);
  }
}

// The journal of megabytes, as a writer that stopped once the table was written leaves it, is whole: its one
// entry holds the table's bytes from before the commit, and the next process to open the table puts them
// back.
TEST(CommitJournal, AJournalOfMegabytesLeftLiveIsWholeAndAppliedByTheNextProcess) {
  test::TCursorEnvironment env;
  FillWide(env);
  const TJournalFiles before = WideFiles(env.Dir.Path(), TJournalMask::jmNone);
  TJournalFiles written;
  test::TBytes journal;
  env.Engine.Engine.FCommitHook = [&](const char* step) {
    if (std::string(step) != "written") return;
    written = WideFiles(env.Dir.Path(), TJournalMask::jmNone);
    journal = test::ReadBytes(env.Dir / ("wide" + env.Engine.Engine.FJournalExtension));
  };
  RewriteWide(*env.Database);
  env.Database->CommitTransaction(false, true, false);
  env.Engine.Engine.FCommitHook = nullptr;
  ASSERT_GT(journal.size(), size_t{1} << 20);

  test::TCursorEnvironment other;
  test::WriteJournalTableFiles(other.Dir.Path(), written);
  const std::string journalName = "wide" + other.Engine.Engine.FJournalExtension;
  test::WriteBytes(other.Dir / journalName, journal);
  TNORVEXJournalContents contents;
  ASSERT_TRUE(ReadJournal(other.Engine.Engine, other.Dir / journalName, true, contents));
  EXPECT_EQ(contents.State, TNORVEXJournalState::jsLive);
  ASSERT_EQ(contents.Entries.size(), contents.EntryCount);
  const test::TBytes& data = before.at("wide.dat");
  size_t largest = 0;
  for (const TNORVEXJournalEntry& entry : contents.Entries) {
    if (entry.Kind != 0) continue;
    largest = std::max(largest, entry.Bytes.size());
    ASSERT_LE(static_cast<size_t>(entry.Offset) + entry.Bytes.size(), data.size());
    EXPECT_TRUE(std::equal(entry.Bytes.begin(), entry.Bytes.end(), data.begin() + entry.Offset))
        << "the before-image at " << entry.Offset << " is not the file's bytes from before the commit";
  }
  EXPECT_GT(largest, size_t{1} << 20);
  TNORVEXCursor* cursor = OpenWide(*other.Database);
  cursor->Free();
  EXPECT_EQ(WideFiles(other.Dir.Path(), TJournalMask::jmClockAndStamp),
            test::MaskJournalTableFiles(before, TJournalMask::jmClockAndStamp));
}

// ---- A damaged journal ----

struct TEntrySpan {
  size_t Begin, End;
};

// The entries of a master journal, read by the layout its header documents.
std::vector<TEntrySpan> JournalEntries(const test::TBytes& bytes, size_t& entriesStart) {
  const uint32_t listLength = bytes[24] | (bytes[25] << 8) | (bytes[26] << 16) | (uint32_t{bytes[27]} << 24);
  const uint32_t count = bytes[12] | (bytes[13] << 8) | (bytes[14] << 16) | (uint32_t{bytes[15]} << 24);
  entriesStart = 64 + listLength;
  std::vector<TEntrySpan> entries;
  size_t at = entriesStart;
  for (uint32_t i = 0; i < count && at + 17 <= bytes.size(); ++i) {
    const uint32_t length =
        bytes[at + 13] | (bytes[at + 14] << 8) | (bytes[at + 15] << 16) | (uint32_t{bytes[at + 16]} << 24);
    entries.push_back({at, at + 17 + length + 4});
    at += 17 + length + 4;
  }
  return entries;
}

TEST(CommitJournal, AJournalCutShortOrDamagedIsIgnoredAndAWholeOneAppliedWhole) {
  // A writer stopped once every table file is written: the files hold the commit, the journal is live.
  test::TCursorEnvironment env;
  {
    test::TJournalTables tables(*env.Database);
    tables.Create();
  }
  const TJournalFiles before = test::ReadJournalTableFiles(env.Dir.Path(), TJournalMask::jmClockAndStamp);
  TJournalFiles written;
  std::map<std::string, test::TBytes> journals;
  env.Engine.Engine.FCommitHook = [&](const char* step) {
    if (std::string(step) != "written") return;
    written = test::ReadJournalTableFiles(env.Dir.Path(), TJournalMask::jmNone);
    for (const std::string& name : JournalsIn(env.Dir.Path())) journals[name] = test::ReadBytes(env.Dir / name);
  };
  {
    test::TJournalTables tables(*env.Database);
    tables.Open();
    tables.Run(false, false);
  }
  env.Engine.Engine.FCommitHook = nullptr;
  ASSERT_EQ(journals.size(), 2u);  // the master and one pointer file
  // The master holds the entries; the pointer file only the header and the table list.
  std::string master;
  size_t largest = 0;
  for (const auto& [name, bytes] : journals) {
    if (bytes.size() > largest) {
      largest = bytes.size();
      master = name;
    }
  }
  const test::TBytes whole = journals.at(master);
  size_t entriesStart = 0;
  const std::vector<TEntrySpan> entries = JournalEntries(whole, entriesStart);
  ASSERT_GT(entries.size(), 4u);
  ASSERT_EQ(entries.back().End, whole.size());

  struct TCase {
    std::string Name;
    test::TBytes Journal;
    bool Applied;
  };
  std::vector<TCase> cases = {{"whole", whole, true},
                              {"header cut", test::TBytes(whole.begin(), whole.begin() + 40), false},
                              {"list cut", test::TBytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(entriesStart - 3)), false}};
  // Every entry boundary; inside the first, a middle and the last entry (its head, its bytes, its checksum);
  // and a byte of those entries damaged.
  const auto cut = [&](size_t at) { return test::TBytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(at)); };
  for (size_t i = 0; i < entries.size(); ++i) cases.push_back({"cut at entry " + std::to_string(i), cut(entries[i].Begin), false});
  for (size_t i : {size_t{0}, entries.size() / 2, entries.size() - 1}) {
    cases.push_back({"cut inside entry head " + std::to_string(i), cut(entries[i].Begin + 9), false});
    cases.push_back({"cut inside entry " + std::to_string(i), cut((entries[i].Begin + entries[i].End) / 2), false});
    cases.push_back({"cut before entry checksum " + std::to_string(i), cut(entries[i].End - 2), false});
    test::TBytes damaged = whole;
    damaged[(entries[i].Begin + entries[i].End) / 2] ^= 0x5A;
    cases.push_back({"damaged entry " + std::to_string(i), damaged, false});
  }
  const TJournalFiles writtenMasked = test::MaskJournalTableFiles(written, TJournalMask::jmClockAndStamp);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TCursorEnvironment other;
    test::WriteJournalTableFiles(other.Dir.Path(), written);
    for (const auto& [name, bytes] : journals) test::WriteBytes(other.Dir / name, name == master ? c.Journal : bytes);
    {
      test::TJournalTables tables(*other.Database);
      tables.Open();
    }
    const TJournalFiles now = test::ReadJournalTableFiles(other.Dir.Path(), TJournalMask::jmClockAndStamp);
    if (c.Applied) {
      EXPECT_TRUE(now == before) << "a whole journal was not applied whole";
    } else {
      EXPECT_TRUE(now == writtenMasked) << "a journal that is not whole changed the files";
    }
  }
}

// ---- Sync order ----

TEST(CommitJournal, AFlushedCommitSyncsTheJournalBeforeTheFirstOverwriteAndTheFilesBeforeTheJournalGoes) {
  test::TCursorEnvironment env;
  {
    test::TJournalTables tables(*env.Database);
    tables.Create();
  }
  struct TCase {
    const char* Name;
    bool Restricted;
    bool Flush;
  };
  for (const TCase& c : {TCase{"all tables, FLUSH", false, true}, TCase{"restricted, FLUSH", true, true},
                         TCase{"all tables, plain", false, false}}) {
    SCOPED_TRACE(c.Name);
    std::vector<TOSFileTraceEvent> events;
    test::TJournalTables tables(*env.Database);
    tables.Open();
    tables.Start(c.Restricted);
    tables.Change();
    OSSetFileTrace([&events](const TOSFileTraceEvent& e) { events.push_back(e); });
    env.Database->CommitTransaction(c.Flush, true, false);
    OSSetFileTrace({});
    tables.Close();
    const auto isJournal = [](const std::string& path) { return path.ends_with(".njl"); };
    const auto isTable = [](const std::string& path) {
      return path.ends_with(".dat") || path.ends_with(".idx") || path.ends_with(".blb");
    };
    size_t firstTableWrite = events.size();
    size_t firstJournalSync = events.size();
    size_t journalDone = events.size();  // the last write of the master's header
    std::string master;
    for (size_t i = 0; i < events.size(); ++i) {
      const TOSFileTraceEvent& e = events[i];
      if (e.Op == TOSFileTraceOp::ftWrite && isTable(e.Path) && firstTableWrite == events.size()) firstTableWrite = i;
      if (e.Op == TOSFileTraceOp::ftFlush && isJournal(e.Path) && firstJournalSync == events.size())
        firstJournalSync = i;
      if (e.Op == TOSFileTraceOp::ftWrite && isJournal(e.Path) && e.Position == 0 && e.Count == 64 &&
          (master.empty() || e.Path == master) && i > firstTableWrite && firstTableWrite < events.size()) {
        master = e.Path;
        journalDone = i;
      }
    }
    ASSERT_LT(firstTableWrite, events.size());
    ASSERT_LT(journalDone, events.size());
    if (!c.Flush) {
      // A plain commit keeps its behaviour: no sync at all.
      for (const TOSFileTraceEvent& e : events) EXPECT_NE(e.Op, TOSFileTraceOp::ftFlush) << e.Path;
      continue;
    }
    EXPECT_LT(firstJournalSync, firstTableWrite) << "a table file was overwritten before the journal was synced";
    // Every table file written is synced after its last write and before the journal is marked done.
    std::map<std::string, size_t> lastWrite;
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].Op == TOSFileTraceOp::ftWrite && isTable(events[i].Path)) lastWrite[events[i].Path] = i;
    EXPECT_GE(lastWrite.size(), 4u);
    for (const auto& [path, at] : lastWrite) {
      bool synced = false;
      for (size_t i = at + 1; i < journalDone; ++i)
        synced |= events[i].Op == TOSFileTraceOp::ftFlush && events[i].Path == path;
      EXPECT_TRUE(synced) << path << " was not synced before the journal was marked done";
    }
  }
}

// ---- A writer killed inside its commit ----

struct TKillCase {
  const char* Name;
  const char* Step;
  int Restricted;
  bool RepairFirst;
};

class CommitJournalKill : public testing::TestWithParam<TKillCase> {};

TEST_P(CommitJournalKill, AWriterKilledInsideItsCommitIsRolledBackByTheNextProcessAndVerifyReportsItFirst) {
  signal(SIGPIPE, SIG_IGN);
  const TKillCase& c = GetParam();
  test::TCursorEnvironment env;
  {
    test::TJournalTables tables(*env.Database);
    tables.Create();
  }
  const TJournalFiles before = test::ReadJournalTableFiles(env.Dir.Path(), TJournalMask::jmClockAndStamp);
  const test::TBytes docsBefore = test::ReadBytes(env.Dir / "docs.dat");
  {
    test::TOtherProcess writer("journal_helper", "norvex_cursor_");
    writer.Send("commit " + env.Dir.Path() + " " + c.Step + " " + std::to_string(c.Restricted));
    ASSERT_EQ(writer.Receive().Result, 2);
    kill(writer.Pid(), SIGKILL);
  }
  ASSERT_FALSE(JournalsIn(env.Dir.Path()).empty());
  const bool touched = test::ReadJournalTableFiles(env.Dir.Path(), TJournalMask::jmClockAndStamp) != before;
  EXPECT_EQ(touched, std::string(c.Step) == "written");

  // Verify names the journal and leaves it; the files stay as the writer left them.
  test::TRunLog log;
  EXPECT_FALSE(Verify(*env.Database, "docs", &log));
  bool named = false;
  for (const std::string& line : log.Lines) named |= line.starts_with("Hot journal ");
  EXPECT_TRUE(named);
  EXPECT_FALSE(JournalsIn(env.Dir.Path()).empty());

  TJournalFiles expected = before;
  if (c.RepairFirst) {
    Repair(*env.Database, "docs");
    // Repair also rewrites the index and the BLOB chains of the table it repairs; its data file and the other
    // table of the commit are back as they were.
    expected.erase("docs.idx");
    expected.erase("docs.blb");
  } else {
    test::TJournalTables tables(*env.Database);
    tables.Open();
  }
  EXPECT_TRUE(LiveJournalsIn(env.Engine.Engine, env.Dir.Path()).empty());
  TJournalFiles now = test::ReadJournalTableFiles(env.Dir.Path(), TJournalMask::jmClockAndStamp);
  if (c.RepairFirst) {
    now.erase("docs.idx");
    now.erase("docs.blb");
  }
  EXPECT_TRUE(now == expected) << "differing: " << Differing(now, expected);
  // The data header's update stamp has moved on: every process that cached the table drops its caches.
  EXPECT_NE(test::ReadBytes(env.Dir / "docs.dat")[0], docsBefore[0]);
  EXPECT_TRUE(Verify(*env.Database, "docs"));
  EXPECT_TRUE(Verify(*env.Database, "contacts"));
}

INSTANTIATE_TEST_SUITE_P(
    Commits, CommitJournalKill,
    testing::Values(TKillCase{"JournaledAllTables", "journaled", 0, false},
                    TKillCase{"WrittenAllTables", "written", 0, false},
                    TKillCase{"WrittenRestricted", "written", 1, false},
                    TKillCase{"WrittenThenRepaired", "written", 0, true}),
    [](const testing::TestParamInfo<TKillCase>& info) { return std::string(info.param.Name); });

// ---- A reader that stays open while a writer dies inside its commit ----

// How many descriptors of this process are open on a file of the directory with that name (a file deleted
// while open counts under its old name).
int OpenDescriptorsOn(const std::string& directory, const std::string& name) {
  int count = 0;
  const std::string path = (std::filesystem::path(directory) / name).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code failure;
    const std::string target = std::filesystem::read_symlink(entry.path(), failure).string();
    if (!failure && (target == path || target == path + " (deleted)")) ++count;
  }
  return count;
}

struct TOpenReaderCase {
  const char* Name;
  bool JournalsBeforeReader;   // the tables' journals exist when the reader takes its first lock
  bool JournalsReplaced;       // and are deleted afterwards, so that the writer makes new ones
};

class CommitJournalOpenReader : public testing::TestWithParam<TOpenReaderCase> {};

TEST_P(CommitJournalOpenReader, ANextLockOfAReaderThatKeptTheTablesOpenRollsTheDeadWritersCommitBackBeforeItReads) {
  signal(SIGPIPE, SIG_IGN);
  const TOpenReaderCase& c = GetParam();
  test::TCursorEnvironment env;
  {
    test::TJournalTables tables(*env.Database);
    tables.Create();
  }
  const std::string dir = env.Dir.Path();
  if (!c.JournalsBeforeReader)
    for (const std::string& name : JournalsIn(dir)) std::filesystem::remove(std::filesystem::path(dir) / name);
  const TJournalFiles before = test::ReadJournalTableFiles(dir, TJournalMask::jmClockAndStamp);

  test::TJournalTables reader(*env.Database);
  reader.Open();
  for (TNORVEXCursor* cursor : {reader.Docs, reader.Contacts}) {
    cursor->ReadLockTable();
    cursor->ReadUnlockTable();
  }
  EXPECT_EQ(OpenDescriptorsOn(dir, "docs.njl"), c.JournalsBeforeReader ? 1 : 0);
  if (c.JournalsReplaced)
    for (const std::string& name : JournalsIn(dir)) std::filesystem::remove(std::filesystem::path(dir) / name);

  {
    test::TOtherProcess writer("journal_helper", "norvex_cursor_");
    writer.Send("commit " + dir + " written 0");
    ASSERT_EQ(writer.Receive().Result, 2);
    kill(writer.Pid(), SIGKILL);
  }
  ASSERT_FALSE(LiveJournalsIn(env.Engine.Engine, dir).empty());
  ASSERT_NE(test::ReadJournalTableFiles(dir, TJournalMask::jmClockAndStamp), before);

  // The reader's next lock on either table finds the journal before it reads anything of the table.
  for (TNORVEXCursor* cursor : {reader.Contacts, reader.Docs}) {
    SCOPED_TRACE(cursor->TableName());
    cursor->ReadLockTable();
    EXPECT_TRUE(LiveJournalsIn(env.Engine.Engine, dir).empty());
    const TJournalFiles now = test::ReadJournalTableFiles(dir, TJournalMask::jmClockAndStamp);
    EXPECT_TRUE(now == before) << "differing: " << Differing(now, before);
    cursor->ReadUnlockTable();
  }
  // What it reads is the tables as they were before the commit: no sixth document, no renamed contact.
  EXPECT_EQ(reader.Docs->GetRecordCount(), 5);
  EXPECT_EQ(reader.Contacts->GetRecordCount(), 4);
  std::vector<uint8_t> record(reader.Contacts->RecordSize(), 0);
  reader.Contacts->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  reader.Contacts->SetCurrentRecord(2);
  ASSERT_EQ(reader.Contacts->GetCurrentRecord(record.data(), false), 0);
  char name[31] = {};
  bool blank = false;
  reader.Contacts->GetField(2, record.data(), name, blank);
  EXPECT_STREQ(name, "Name 8");
  reader.Close();
  EXPECT_EQ(OpenDescriptorsOn(dir, "docs.njl"), 0);
  EXPECT_TRUE(Verify(*env.Database, "docs"));
  EXPECT_TRUE(Verify(*env.Database, "contacts"));
}

INSTANTIATE_TEST_SUITE_P(
    Readers, CommitJournalOpenReader,
    testing::Values(TOpenReaderCase{"JournalSeenBefore", true, false},
                    TOpenReaderCase{"JournalSeenThenReplaced", true, true},
                    TOpenReaderCase{"NoJournalBefore", false, false}),
    [](const testing::TestParamInfo<TOpenReaderCase>& info) { return std::string(info.param.Name); });

// ---- Two processes that meet the journal at once ----

// True when another process holds the write range of the table in the directory's lock file: the whole of the
// table's area locked as one range (a read lock is one byte of it).
bool WriteRangeHeldElsewhere(const std::string& lockFile, const TNORVEXLockLayout& layout, int32_t tableID) {
  const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const TNORVEXLockRange area = TableLockArea(layout, tableID);
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = area.Offset;
  probe.l_len = area.Length;
  const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK &&
                    probe.l_start == area.Offset && probe.l_len == area.Length;
  close(fd);
  return held;
}

struct TMeetCase {
  const char* Name;
  const char* LateCommand;  // what the process of the later table does: "open" it, or "append" to it
};

class CommitJournalMeet : public testing::TestWithParam<TMeetCase> {};

// Two processes meet a dead writer's journal at the same moment, one opening the table that comes first in the
// order of the journal's locks, the other opening or appending to the later table: each holds a lock on its
// own table then (the read lock; the write range of an append). The first takes its table's write range and
// waits for the later one's; the other must not keep its lock while it waits in turn, or neither gets on until
// both time out. Both succeed, and the commit is rolled back once.
TEST_P(CommitJournalMeet, TwoProcessesThatMeetTheJournalAtOnceBothGetOn) {
  signal(SIGPIPE, SIG_IGN);
  const TMeetCase& c = GetParam();
  const bool appending = std::string(c.LateCommand) == "append";
  test::TCursorEnvironment env;
  {
    test::TJournalTables tables(*env.Database);
    tables.Create();
  }
  const std::string dir = env.Dir.Path();
  const TJournalFiles before = test::ReadJournalTableFiles(dir, TJournalMask::jmClockAndStamp);
  TNORVEXDatabaseLockManager* lockManager = env.Database->GetLockManager();
  ASSERT_NE(lockManager, nullptr);
  // A restricted commit journals its tables in ascending table ID, the order in which they are locked.
  std::string first = "docs", second = "contacts";
  if (lockManager->AddTable(second)->TableID() < lockManager->AddTable(first)->TableID()) std::swap(first, second);
  const int32_t firstID = lockManager->AddTable(first)->TableID();

  auto early = std::make_unique<test::TOtherProcess>("journal_helper", "norvex_cursor_");
  auto late = std::make_unique<test::TOtherProcess>("journal_helper", "norvex_cursor_");
  // The appending process has its tables open from before the commit.
  if (appending) {
    ASSERT_EQ(late->Result("hold " + dir), 1);
  }
  {
    test::TOtherProcess writer("journal_helper", "norvex_cursor_");
    writer.Send("commit " + dir + " written 1");
    ASSERT_EQ(writer.Receive().Result, 2);
    kill(writer.Pid(), SIGKILL);
  }
  ASSERT_FALSE(LiveJournalsIn(env.Engine.Engine, dir).empty());

  early->Send("open " + dir + " " + first);
  ASSERT_EQ(early->Receive().Result, 3);
  late->Send(std::string(c.LateCommand) + " " + dir + " " + second);
  ASSERT_EQ(late->Receive().Result, 3);
  // Each has met the journal holding its lock. The first goes on until it holds the first table's write range
  // (and waits for the later one's).
  early->Send("go");
  const std::string lockFile = dir + "/" + env.Engine.Engine.FLockFileName;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!WriteRangeHeldElsewhere(lockFile, env.Engine.Engine.LockLayout(), firstID) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(WriteRangeHeldElsewhere(lockFile, env.Engine.Engine.LockLayout(), firstID));
  late->Send("go");
  EXPECT_EQ(early->Receive().Result, 1);
  EXPECT_EQ(late->Receive().Result, 1);
  // Both end: the tables are then free for the checks, which open them exclusively.
  early.reset();
  late.reset();

  EXPECT_TRUE(LiveJournalsIn(env.Engine.Engine, dir).empty());
  if (!appending) {
    const TJournalFiles now = test::ReadJournalTableFiles(dir, TJournalMask::jmClockAndStamp);
    EXPECT_TRUE(now == before) << "differing: " << Differing(now, before);
  }
  // The tables as before the commit, with the appended record.
  test::TJournalTables tables(*env.Database);
  tables.Open();
  EXPECT_EQ(tables.Docs->GetRecordCount(), 5 + (appending && second == "docs"));
  EXPECT_EQ(tables.Contacts->GetRecordCount(), 4 + (appending && second == "contacts"));
  tables.Close();
  EXPECT_TRUE(Verify(*env.Database, "docs"));
  EXPECT_TRUE(Verify(*env.Database, "contacts"));
}

INSTANTIATE_TEST_SUITE_P(Meetings, CommitJournalMeet,
                         testing::Values(TMeetCase{"OpenOfTheLaterTable", "open"},
                                         TMeetCase{"AppendToTheLaterTable", "append"}),
                         [](const testing::TestParamInfo<TMeetCase>& info) { return std::string(info.param.Name); });

// ---- A full disk ----

// The disk-full run in a child process: on a tmpfs of its own when one can be mounted (root, or an unprivileged
// user namespace), else under a file-size limit. 0 when every check held; otherwise the number of the check.
int DiskFullChild(const std::string& directory, bool& mounted) {
  mounted = false;
  if (unshare(CLONE_NEWNS) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
    mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    mounted = mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=384k") == 0;
  }
  if (!mounted) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{256 * 1024, 256 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
  }
  try {
    test::TTestEngine engine;
    engine.SetTimeouts(1);
    TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
    {
      test::TJournalTables tables(*database);
      tables.Create();
    }
    const TJournalFiles before = test::ReadJournalTableFiles(directory, TJournalMask::jmNone);
    uint16_t error = 0;
    {
      test::TJournalTables tables(*database);
      tables.Open();
      tables.Start(false);
      tables.Change();
      // Far more than the file system (or the limit) holds.
      for (int32_t id = 100; id < 112; ++id) {
        tables.Record.assign(tables.Docs->RecordSize(), 0);
        tables.Docs->InitRecord(tables.Record.data());
        tables.Docs->PutField(1, tables.Record.data(), &id, false, false);
        test::WriteBlobText(*tables.Docs, tables.Record, 3, test::JournalText(40000, id));
        tables.Docs->AppendRecord(tables.Record.data(), false, true, false, false, false);
      }
      error = test::ErrorOf([&] { database->CommitTransaction(false, true, false); });
      if (error != NORVEX_WRITEERR) return 1;
      if (!database->InTransaction()) return 2;
      database->RollbackTransaction(false);
    }
    if (test::ReadJournalTableFiles(directory, TJournalMask::jmNone) != before) return 3;
    if (!LiveJournalsIn(engine.Engine, directory).empty()) return 4;
    if (!Verify(*database, "docs") || !Verify(*database, "contacts")) return 5;
    // The process goes on: a commit that fits gets through.
    {
      test::TJournalTables tables(*database);
      tables.Open();
      tables.Run(false, false);
    }
    if (test::ReadJournalTableFiles(directory, TJournalMask::jmNone) == before) return 6;
    if (!Verify(*database, "docs") || !Verify(*database, "contacts")) return 7;
  } catch (const ENORVEXEngineError& e) {
    std::fprintf(stderr, "engine error %u\n", e.FErrorCode);
    return 8;
  }
  return 0;
}

TEST(CommitJournal, ACommitThatMeetsAFullDiskFailsBeforeTheTableChangesAndRollsBackCleanly) {
  test::TTempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    bool mounted = false;
    const int result = DiskFullChild(dir.Path(), mounted);
    const char how = mounted ? 'M' : 'L';
    (void)!write(fds[1], &how, 1);
    if (mounted) umount(dir.Path().c_str());
    _exit(result);
  }
  close(fds[1]);
  char how = '?';
  (void)!read(fds[0], &how, 1);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  RecordProperty("disk", how == 'M' ? "small tmpfs" : "file-size limit");
  ASSERT_TRUE(WIFEXITED(status)) << "the child died, signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << (how == 'M' ? "on a small tmpfs" : "under a file-size limit");
}

}  // namespace
}  // namespace norvex
