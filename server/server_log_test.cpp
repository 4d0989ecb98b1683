/*
 * Runs the log class on real files in a temporary folder, checking file sizes in steps of 416
 * bytes as well as the texts read back. The fixture gives each test an empty folder. A test
 * configures and opens a log, writes to it, and calls LogCount before LogRecord, because records
 * are read from the snapshot that the count takes. Refusal windows run on a clock the test moves
 * by hand, and a small size cap brings on the renaming after a few records. The last tests cover
 * writing from several threads and the file copy.
 */
#include "server/server_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/storage/server_log.h"

namespace norvex {
namespace {

TNORVEXLogRecord NumberedRecord(uint8_t n) {
  TNORVEXLogEntry entry;
  // to_string takes the byte as a number, so 7 gives "engine 7" and not a control character.
  entry.Text = "engine " + std::to_string(n);
  TNORVEXLogRecord record = MakeLogRecord(entry);
  return record;
}

class SkelderLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart; the removal below clears what
    // an earlier process with the same id left.
    FDir = std::filesystem::temp_directory_path() / ("skelder_log_" + std::to_string(getpid()));
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
    FAppDir = FDir.string() + "/";
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  uintmax_t Size(const std::string& name) { return std::filesystem::file_size(name); }
  // Writes past the log class, to stand for a log from an earlier run. The texts count from
  // "engine 0"; a count of 0 leaves an empty file.
  void WriteRecords(const std::string& name, int count) {
    std::ofstream out(name, std::ios::binary);
    for (int i = 0; i < count; ++i) {
      const TNORVEXLogRecord r = NumberedRecord(static_cast<uint8_t>(i));
      out.write(reinterpret_cast<const char*>(r.Bytes.data()), 416);
    }
  }
  std::filesystem::path FDir;
  std::string FAppDir;
};

TEST_F(SkelderLogFile, OpeningKeepsOrBacksUpTheOldLog) {
  struct Case {
    const char* name;
    bool append;
    int existing;  // records in an existing log; -1: no log
    uintmax_t logBytes;
    int backupRecords;  // -1: no backup
  };
  // Ten records of 416 bytes make the 4160 expected when appending. A fresh start leaves 0 bytes
  // in the log and moves the ten to the backup.
  const Case cases[] = {{"fresh start keeps the old log as backup", false, 10, 0, 10},
                        {"append to an existing log", true, 10, 4160, -1},
                        {"append without a log creates it", true, -1, 0, -1},
                        {"fresh start without a log leaves no backup", false, -1, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go before each case, or a backup from the first case would be found by the later
    // ones.
    std::filesystem::remove(FAppDir + "skelder.log");
    std::filesystem::remove(FAppDir + "skelder.lgb");
    if (c.existing >= 0) WriteRecords(FAppDir + "skelder.log", c.existing);
    TSkelderLog log;
    log.Configure(FAppDir, "SKELDER", c.append);
    log.Open();
    EXPECT_EQ(log.FileName(), FAppDir + "skelder.log");
    EXPECT_EQ(Size(FAppDir + "skelder.log"), c.logBytes);
    if (c.backupRecords < 0) EXPECT_FALSE(std::filesystem::exists(FAppDir + "skelder.lgb"));
    else EXPECT_EQ(Size(FAppDir + "skelder.lgb"), static_cast<uintmax_t>(c.backupRecords) * 416);
  }
}

TEST_F(SkelderLogFile, OpenErrorNamesTheConfiguredServerName) {
  // A directory where the log should be cannot be opened as the log, for root too.
  std::filesystem::create_directory(FAppDir + "mysrv.log");
  // Covers both ways of opening. When appending, stat finds the directory and opening it for
  // writing fails; otherwise the creating open fails on it.
  for (bool append : {true, false}) {
    SCOPED_TRACE(append);
    TSkelderLog log;
    log.Configure(FAppDir, "MySrv", append);
    try {
      log.Open();
      FAIL() << "opened";
    } catch (const Exception& e) {
      // The message keeps the capitals of the configured name, although the file itself is named
      // in lower case.
      EXPECT_EQ(std::string(e.what()), "Cannot open or create log file " + FAppDir + "MySrv.log for database server");
    }
  }
}

TEST_F(SkelderLogFile, CountsSnapshotAndRecordNumbers) {
  // Holds "engine 0" and "engine 1", so the event logged below becomes record 3.
  WriteRecords(FAppDir + "skelder.log", 2);
  TSkelderLog log;
  log.Configure(FAppDir, "Skelder", true);
  log.Open();
  EXPECT_EQ(log.LogCount(), 2);
  log.LogEvent(NumberedRecord(7));
  {
    // A partial record at the end is not counted.
    std::ofstream(FAppDir + "skelder.log", std::ios::binary | std::ios::app) << "partial";
  }
  // The file now has 3 * 416 + 7 = 1255 bytes, which hold three whole records. The size has
  // changed since the first count, so the snapshot is taken again.
  EXPECT_EQ(log.LogCount(), 3);

  TNORVEXLogRecord record;
  log.LogRecord(3, record);
  EXPECT_EQ(ReadLogRecord(record).Text, "engine 7");
  log.LogRecord(1, record);
  EXPECT_EQ(ReadLogRecord(record).Text, "engine 0");

  // Numbers outside 1..count leave the record as it came.
  TNORVEXLogRecord marker;
  // A fill that shows up any byte LogRecord would write.
  marker.Bytes.fill(0xAB);
  // 4 is the first number past the end. INT32_MAX would overflow an offset worked out in 32 bits,
  // and INT32_MIN has to be turned away before 1 is subtracted.
  for (int32_t n : {0, -1, 4, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(n);
    TNORVEXLogRecord answer = marker;
    log.LogRecord(n, answer);
    EXPECT_EQ(answer.Bytes, marker.Bytes);
  }
}

TEST_F(SkelderLogFile, OwnLinesAreInformationRecords) {
  TSkelderLog log;
  log.Configure(FAppDir, "skelder", true);
  log.Open();
  // All three texts are longer than their limits, by 45, 10 and 10 bytes, so the cuts show.
  log.WriteServerLogText(std::string(300, 't'), std::string(70, 'a'), std::string(40, 'u'));
  ASSERT_EQ(log.LogCount(), 1);
  TNORVEXLogRecord record;
  log.LogRecord(1, record);
  // Starts as "x" so that the empty name found below must have been put there by the reading.
  std::string requestName = "x";
  const TNORVEXLogEntry entry = ReadLogRecord(record, &requestName);
  EXPECT_EQ(entry.Text, std::string(255, 't'));
  EXPECT_EQ(entry.ClientAddress, std::string(60, 'a'));
  EXPECT_EQ(entry.ClientUser, std::string(30, 'u'));
  EXPECT_EQ(entry.Category, lcInformation);
  EXPECT_EQ(entry.EventType, leNone);
  EXPECT_EQ(entry.ServerVersion, 0);
  EXPECT_EQ(entry.ClientRequest, 0);
  EXPECT_EQ(requestName, "");
  EXPECT_GT(entry.DateTime, 40000.0);  // a date of this century
}

TEST_F(SkelderLogFile, ClearEmptiesTheLogAndLeavesTheBackup) {
  std::ofstream(FAppDir + "skelder.lgb") << "old backup";
  TSkelderLog log;
  log.Configure(FAppDir, "SKELDER", true);
  log.Open();
  log.WriteServerLogText("one", "", "");
  EXPECT_EQ(log.LogCount(), 1);
  log.Clear();
  EXPECT_EQ(Size(FAppDir + "skelder.log"), 0u);
  EXPECT_EQ(log.LogCount(), 0);
  // The ten bytes are the length of "old backup": clearing did not copy the cleared log over it.
  EXPECT_EQ(Size(FAppDir + "skelder.lgb"), 10u);
  // Clear leaves the log open, so the next line is taken without another Open.
  log.WriteServerLogText("two", "", "");
  EXPECT_EQ(log.LogCount(), 1);
}

TNORVEXLogRecord Refusal(TLogEventType type, const std::string& address) {
  TNORVEXLogEntry entry;
  entry.Category = lcWarning;
  entry.EventType = type;
  entry.Text = "refused";
  entry.ClientAddress = address;
  return MakeLogRecord(entry);
}

// Each peer's refusals: ten a window, the rest counted in one record once the window has ended; other records
// and other peers are not held back. The clock is the test's.
TEST_F(SkelderLogFile, RefusalsOfAPeerAreLoggedTenAWindowThenCounted) {
  uint64_t now = 1000;
  TSkelderLog log;
  log.Configure(FAppDir, "skelder", true);
  // The clock reads the variable by reference, so changing now moves the time of the log.
  log.SetClock([&] { return now; });
  log.Open();
  const TLogEventType kinds[] = {leInvalidLogin, leNoSession,          leLoginDenied,    leMaxConnect,
                                 leAddressBlock, leEncryptionMismatch, leVersionMismatch};
  // The seven kinds share one allowance for the address: of 25 refusals 10 are written and 15 held
  // back.
  for (int i = 0; i < 25; ++i) log.LogEvent(Refusal(kinds[i % 7], "10.0.0.1"));
  for (int i = 0; i < 3; ++i) log.LogEvent(Refusal(leInvalidLogin, "10.0.0.2"));
  TNORVEXLogEntry accepted;
  accepted.EventType = leReconnect;
  accepted.ClientAddress = "10.0.0.1";
  // Twelve is more than a window's ten, and the address is the refused one, so this shows that the
  // kind of event decides and not the address alone.
  for (int i = 0; i < 12; ++i) log.LogEvent(MakeLogRecord(accepted));
  EXPECT_EQ(log.LogCount(), 10 + 3 + 12);
  // Just before the window's end nothing is told; at its end the next record is preceded by the count.
  now += TLogFloodLimit::kWindowMs - 1;
  // Still inside the window, so this is the sixteenth held back and the count stays at 25.
  log.LogEvent(Refusal(leInvalidLogin, "10.0.0.1"));
  EXPECT_EQ(log.LogCount(), 25);
  now += 1;
  // The window has ended, so this line adds two records: the count as 26 and the line itself as
  // 27. The second address held nothing back and gets no count.
  log.WriteServerLogText("later", "", "Server");
  ASSERT_EQ(log.LogCount(), 27);
  TNORVEXLogRecord record;
  log.LogRecord(26, record);
  TNORVEXLogEntry told = ReadLogRecord(record);
  EXPECT_EQ(told.Text,
            "16 more refused connections, logins and reconnections from 10.0.0.1 in the last minute were not "
            "logged");
  EXPECT_EQ(told.Category, lcWarning);
  EXPECT_EQ(told.ClientAddress, "10.0.0.1");
  // A new window logs ten again; closing the log tells what it held back.
  for (int i = 0; i < 11; ++i) log.LogEvent(Refusal(leInvalidLogin, "10.0.0.1"));
  // Of the eleven, ten are written (27 + 10) and one is held back.
  EXPECT_EQ(log.LogCount(), 37);
  // Closing writes that one count although its window is still running. The log appends, so it is
  // record 38 after reopening.
  log.Close();
  log.Open();
  ASSERT_EQ(log.LogCount(), 38);
  log.LogRecord(38, record);
  told = ReadLogRecord(record);
  EXPECT_EQ(told.Text.rfind("1 more refused", 0), 0u) << told.Text;
}

// Past the size cap the log is renamed to its predecessor, replacing the one kept before, and starts anew.
TEST_F(SkelderLogFile, PastItsCapTheLogBecomesThePredecessor) {
  std::ofstream(FAppDir + "skelder.lgb") << "old backup";
  TSkelderLog log;
  log.Configure(FAppDir, "skelder", true);
  log.SetSizeLimit(3 * 416);
  log.Open();
  // Records 1 to 3 fill the file and 4 renames it; 4 to 6 fill the next and 7 renames that. The
  // log is left with 7 and the predecessor with 4 to 6, the first three being replaced.
  for (int i = 1; i <= 7; ++i) log.LogEvent(NumberedRecord(static_cast<uint8_t>(i)));
  EXPECT_EQ(log.LogCount(), 1);
  TNORVEXLogRecord record;
  log.LogRecord(1, record);
  EXPECT_EQ(ReadLogRecord(record).Text, "engine 7");
  EXPECT_EQ(Size(FAppDir + "skelder.lgb"), 3u * 416);
  std::ifstream older(FAppDir + "skelder.lgb", std::ios::binary);
  older.read(reinterpret_cast<char*>(record.Bytes.data()), 416);
  EXPECT_EQ(ReadLogRecord(record).Text, "engine 4");
  // A cap below one record still writes each record, one to a file.
  log.SetSizeLimit(100);
  // The file holding record 7 is past the new cap, so 8 renames it, and 9 then renames the file of
  // 8.
  log.LogEvent(NumberedRecord(8));
  log.LogEvent(NumberedRecord(9));
  EXPECT_EQ(Size(FAppDir + "skelder.log"), 416u);
  EXPECT_EQ(Size(FAppDir + "skelder.lgb"), 416u);
}

// Lines of many threads, engine records and a clear in the middle: the file holds whole records only, each
// one of those written.
TEST_F(SkelderLogFile, ThreadsAndClearLeaveWholeRecords) {
  TSkelderLog log;
  log.Configure(FAppDir, "SKELDER", true);
  log.Open();
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.WriteServerLogText("thread " + std::to_string(t), "", "T");
    });
  std::thread engine([&log] {
    for (int i = 0; i < kLines; ++i) {
      log.LogEvent(NumberedRecord(9));
      // Takes snapshots while other threads write and clear, so that reading meets both.
      if (i % 100 == 0) log.LogCount();
    }
  });
  std::thread clearer([&log] {
    for (int i = 0; i < 3; ++i) {
      log.Clear();
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
  clearer.join();
  engine.join();
  // Written once the other threads have ended, so it must be the last record and the log cannot be
  // empty.
  log.WriteServerLogText("last", "", "T");

  const uintmax_t size = Size(FAppDir + "skelder.log");
  ASSERT_EQ(size % 416, 0u);
  // How many records remain depends on when the clears fell, so only their texts are checked,
  // against all that could have been written.
  std::set<std::string> texts = {"engine 9", "last"};
  for (int t = 0; t < kThreads; ++t) texts.insert("thread " + std::to_string(t));
  const int32_t count = log.LogCount();
  ASSERT_EQ(static_cast<uintmax_t>(count), size / 416);
  for (int32_t n = 1; n <= count; ++n) {
    TNORVEXLogRecord record;
    log.LogRecord(n, record);
    ASSERT_TRUE(texts.count(ReadLogRecord(record).Text)) << "record " << n;
  }
  TNORVEXLogRecord record;
  log.LogRecord(count, record);
  EXPECT_EQ(ReadLogRecord(record).Text, "last");
}

TEST_F(SkelderLogFile, CopyFileContentsAnswersTheFailingStep) {
  // Longer than three blocks of 65536 bytes, so the copy needs a fourth, partial one of 3392.
  std::string big(200000, '\0');
  // Multiplying by 7 runs through all 256 byte values, zeros and line ends among them.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::ofstream(FAppDir + "src", std::ios::binary) << big;
  EXPECT_EQ(CopyFileContents(FAppDir + "src", FAppDir + "dst"), 0);
  std::ifstream in(FAppDir + "dst", std::ios::binary);
  const std::string copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(copy, big);
  EXPECT_LT(CopyFileContents(FAppDir + "missing", FAppDir + "dst2"), 0);
  // The missing source is found before the destination is created, so no empty file is left.
  EXPECT_FALSE(std::filesystem::exists(FAppDir + "dst2"));
  // Opening creates a file but not the folders above it, so here the destination is the step that
  // fails.
  EXPECT_LT(CopyFileContents(FAppDir + "src", FAppDir + "no/such/dst"), 0);
}

}  // namespace
}  // namespace norvex
