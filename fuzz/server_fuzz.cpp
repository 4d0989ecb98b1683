// Fuzzes a running database server program (the sanitizer build) over loopback for a while, and reports what it
// sent and whether the server held: the server's sanitizer reports, its exit, and a well-behaved client (a
// process of its own, in TLS) that works throughout and must never fail.
//
//   server_fuzz [--seconds N] [--seed S] [--threads T] [--keep]
//
// Each fuzz thread picks, again and again: a client session of the engine that logs in through a proxy which
// then changes the session's requests at random (or changes them from the first message, the login too);
// random bytes; a message whose header and items were changed; a message cut short; a slow sender; many
// connections at once. Connections come plain or in TLS, to the main and the administration port, from the
// loopback addresses 127.0.0.2 and up (the well-behaved client has 127.0.0.1). The same seed gives the same
// choices; what the server answers and when it does still varies from run to run.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/storage/tls_settings.h"
#include "fuzz/server_fuzz_net.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace fuzz {
namespace {

using Clock = std::chrono::steady_clock;

// Run logs in with this before it has created any user, so it must match what the server already
// accepts.
constexpr char kAdminPassword[] = "kwm5394Q640713";
constexpr char kCipherPassword[] = "qelmax7395";
// Run creates the Clerk account with this password, and the client process, being the same program
// started again, takes it from the same constant. It never has to appear on a command line.
constexpr char kClerkPassword[] = "clerk word";
constexpr char kFuzzerPassword[] = "fuzz word";

// ParseOptions overwrites only the values that the command line names; the defaults hold for the
// rest.
struct Options {
  int Seconds = 900;
  uint64_t Seed = 20261216;
  int Threads = 6;
  // Matters only for a run that held: after a failed run the folder stays in any case.
  bool Keep = false;
};

// Calls the function and swallows what it raises: the fuzzed session's requests may fail in any way.
bool Try(const std::function<void()>& call) {
  // Everything is caught, not just std::exception: whatever left a fuzz thread's function would
  // end the whole program.
  try {
    call();
    return true;
  } catch (...) {
    return false;
  }
}

// Builds the table straight in a folder, with no session name set. Run does this before it starts
// the server, so each registered database has its table from the beginning.
void MakeItemsTable(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder.string());
  table.SetTableName("Items");
  // The INSERT statements leave this column out and count on it being numbered by itself; the
  // updates and deletes then choose their rows by it.
  table.FieldDefs().Add("ID", ftAutoInc, 0);
  table.FieldDefs().Add("Name", ftString, 40);
  table.FieldDefs().Add("Amount", ftInteger, 0);
  table.FieldDefs().Add("Note", ftMemo, 0);
  // Index options are a set held as bits, so each member is shifted into place. ByName gets 0
  // because names repeat: the good client inserts the same one each time. ByName and ByID are also
  // opened by name in the fuzzed session's cursor step, so renaming them here means renaming them
  // there.
  table.IndexDefs().Add("", "RecordID", (1u << ixPrimary) | (1u << ixUnique));
  table.IndexDefs().Add("ByID", "ID", 1u << ixUnique, {}, icNone, false);
  table.IndexDefs().Add("ByName", "Name", 0, {}, icNone, false);
  table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
}

// Only configures the session; the caller activates it where a refused login can be caught. The
// address is fixed, so the port decides who answers: the server itself for the admin and the
// clerk, a MutatingProxy for the fuzzed sessions.
std::unique_ptr<TNORVEXSession> NewSession(const std::string& name, uint16_t port, const std::string& user,
                                           const std::string& password, bool encrypted, uint8_t compression) {
  auto session = std::make_unique<TNORVEXSession>(nullptr);
  session->SetSessionName(name);
  session->SetSessionType(stRemote);
  session->SetRemoteAddress("127.0.0.1");
  session->SetRemotePort(port);
  session->SetRemoteEncryption(encrypted);
  session->SetRemoteEncryptionPassword(kCipherPassword);
  session->SetRemoteCompression(compression);
  session->SetRemoteUser(user);
  session->SetRemotePassword(password);
  return session;
}

// Ties the database to its session by name, not by pointer: session Good3 gets database Good3DB.
// Session names therefore carry a running number, and callers release the database before the
// session.
std::unique_ptr<TNORVEXDatabase> NewDatabase(const std::string& session, const std::string& remote) {
  auto database = std::make_unique<TNORVEXDatabase>(nullptr);
  database->SetSessionName(session);
  database->SetDatabaseName(session + "DB");
  database->SetRemoteDatabase(remote);
  return database;
}

// With open set, the text must yield rows, and they are read and dropped; without it the statement
// is only executed.
void Sql(TNORVEXDatabase& database, const std::string& text, bool open = false) {
  TNORVEXQuery query(nullptr);
  query.SetSessionName(database.SessionName());
  query.SetDatabaseName(database.DatabaseName());
  query.SetSQLText(text);
  if (!open) {
    query.ExecSQL();
    return;
  }
  query.Open();
  // The empty loop walks through every row, so that fetching is exercised and not just opening.
  for (query.First(); !query.Eof(); query.Next()) {
  }
  query.Close();
}

// ---- The well-behaved client ----

// Logs in over TLS as the clerk and works on the shared database until the time is over: reads, writes,
// transactions and now and then a new session. Every failure is printed; the exit status is 0 only without
// any.
int RunGoodClient(uint16_t port, const std::string& pins, int seconds) {
  // Declared first so that it outlives every session and database made below.
  TNORVEXRuntime runtime;
  TNORVEXTlsClientSettings tls = TlsClientSettings();
  tls.PinFolder = pins;
  // The opposite of what Run sets for the fuzzing process. The settings name no session, so the
  // two kinds of client are kept in separate processes.
  tls.Plain = false;
  SetTlsClientSettings(tls);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  uint64_t requests = 0;
  uint64_t failures = 0;
  int generation = 0;
  while (Clock::now() < end) {
    const std::string name = "Good" + std::to_string(++generation);
    // Declared outside the try block so that one release below it serves both the normal end and a
    // failure.
    std::unique_ptr<TNORVEXSession> session;
    std::unique_ptr<TNORVEXDatabase> database;
    try {
      session = NewSession(name, port, "Clerk", kClerkPassword, true, 6);
      session->SetActive(true);
      database = NewDatabase(name, "Shared");
      database->Open();
      // Up to 50 steps with a pause of 100 ms each: a session lives for five seconds or a little
      // more, then the next one logs in.
      for (int step = 0; step < 50 && Clock::now() < end; ++step) {
        // Counted before the work, so the number in a failure message includes the request that
        // failed. The transaction step counts as one request though it sends three statements.
        ++requests;
        switch (step % 5) {
          case 0:
            session->GetRemoteDateTime();
            break;
          case 1:
            Sql(*database, "INSERT INTO \"Items\" (\"Name\", \"Amount\") VALUES ('good', " + std::to_string(step) + ")");
            break;
          case 2:
            Sql(*database, "SELECT COUNT(*) FROM \"Items\"", true);
            break;
          case 3:
            Sql(*database, "START TRANSACTION");
            Sql(*database, "UPDATE \"Items\" SET \"Amount\" = \"Amount\" + 1 WHERE \"ID\" < 5");
            Sql(*database, "COMMIT");
            break;
          default:
            // Keeps the table small. One row is inserted per five requests, while the bound grows
            // by one for every two: at request 10 it deletes IDs below 5, when at most two rows
            // have been inserted.
            Sql(*database, "DELETE FROM \"Items\" WHERE \"ID\" < " + std::to_string(requests / 2));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } catch (const std::exception& e) {
      // Only the first ten failures are printed, but all are counted and decide the exit status.
      if (++failures <= 10) {
        std::printf("good client failed after %llu requests: %s\n", static_cast<unsigned long long>(requests),
                    e.what());
        std::fflush(stdout);
      }
      // Without the pause, a server that is gone would have this loop reconnecting at full speed
      // until the time is over.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    database.reset();
    session.reset();
  }
  // In a run this goes to good_client.out, which the parent prints after the client has ended.
  std::printf("good client: %llu requests, %llu failures\n", static_cast<unsigned long long>(requests),
              static_cast<unsigned long long>(failures));
  return failures == 0 ? 0 : 1;
}

// ---- The fuzz threads ----

class FuzzThread {
 public:
  // The counters are shared by all fuzz threads and their proxies; the rest belongs to this object
  // alone. Its own generator keeps the thread's choices independent of how the other threads are
  // scheduled.
  FuzzThread(int number, uint64_t seed, uint16_t mainPort, uint16_t adminPort, Counters& counters)
      : FNumber(number), FRandom(seed), FMainPort(mainPort), FAdminPort(adminPort), FCounters(counters) {}

  // Until the time is over or stop is set.
  void Run(Clock::time_point end, const std::atomic<bool>& stop) {
    // The time and the stop flag are looked at between rounds only, so a round that has begun runs
    // to its end. The round number goes into the session name.
    for (int round = 0; Clock::now() < end && !stop; ++round) {
      // The thresholds add up: of 100 rounds about 30 are sessions changed after login, 10
      // sessions changed from the start, 15 random blocks, 15 changed messages, 10 cut ones, 10
      // slow senders and 10 connection bursts. A pick of 35, for example, gives Session(round,
      // true).
      const uint64_t pick = FRandom() % 100;
      if (pick < 30) {
        Session(round, false);
      } else if (pick < 40) {
        Session(round, true);
      } else if (pick < 55) {
        RandomBlock();
      } else if (pick < 70) {
        MutatedMessage();
      } else if (pick < 80) {
        CutMessage();
      } else if (pick < 90) {
        SlowSender(end);
      } else {
        ManyConnections();
      }
    }
  }

 private:
  std::string Source() { return "127.0.0." + std::to_string(2 + FRandom() % 250); }
  uint16_t Port() { return FRandom() % 4 == 0 ? FAdminPort : FMainPort; }
  bool Tls() { return FRandom() % 2 == 0; }
  std::unique_ptr<Link> Connect() {
    const bool tls = Tls();
    // The link may come back closed, for instance when the server refuses it. Callers need no
    // check: sending on it fails and draining returns at once. Connections therefore counts
    // attempts, TlsConnections only completed handshakes.
    auto link = std::make_unique<Link>(Source(), Port(), tls);
    ++FCounters.Connections;
    if (tls && link->Open()) ++FCounters.TlsConnections;
    return link;
  }
  // A plausible first message: a known request code (or any) with a body of items.
  Bytes Message() {
    // Each item is a four-byte length followed by that many bytes. Items of 3 and 10 bytes make a
    // body of 4 + 3 + 4 + 10 = 21 bytes, which Frame turns into a message of 48.
    Bytes body;
    const int items = static_cast<int>(FRandom() % 6);
    for (int i = 0; i < items; ++i) {
      const Bytes item = RandomBytes(FRandom, FRandom() % 4 == 0 ? FRandom() % 3000 : FRandom() % 16);
      const int32_t length = static_cast<int32_t>(item.size());
      body.insert(body.end(), reinterpret_cast<const uint8_t*>(&length), reinterpret_cast<const uint8_t*>(&length) + 4);
      body.insert(body.end(), item.begin(), item.end());
    }
    // Two thirds of the codes fall in 0 to 1199, the rest anywhere in 16 bits.
    const uint16_t code = static_cast<uint16_t>(FRandom() % 3 == 0 ? FRandom() : FRandom() % 1200);
    // A third of the messages claim compression 6 while Frame copies the body as it is, so the
    // reader has to unpack bytes that were never packed.
    return Frame(code, body, FRandom() % 3 == 0 ? 6 : 0);
  }

  void RandomBlock() {
    auto link = Connect();
    const Bytes bytes = RandomBytes(FRandom, 1 + FRandom() % 8192);
    ++FCounters.Messages;
    link->Send(bytes);
    // Keeps the connection open for up to 300 ms so that the server can act on the bytes, and
    // returns early if it hangs up.
    link->Drain(300);
  }
  void MutatedMessage() {
    auto link = Connect();
    // The count, 1 to 3, is drawn once. Later messages reach a connection that has already seen a
    // bad one; a failed send ends the loop.
    for (int i = 0, n = 1 + static_cast<int>(FRandom() % 3); i < n; ++i) {
      ++FCounters.Messages;
      ++FCounters.MutatedMessages;
      if (!link->Send(Mutate(Message(), FRandom))) break;
    }
    link->Drain(300);
  }
  void CutMessage() {
    auto link = Connect();
    const Bytes frame = Message();
    ++FCounters.Messages;
    // The remainder is below the frame's size, so at least the last byte is missing. A frame is
    // never empty: even without a body it has 32 bytes.
    link->Send(frame.data(), FRandom() % frame.size());
    // Half of the time the connection stays open with the message incomplete, otherwise it closes
    // right after the cut. The server meets both a stalled and a vanished sender.
    if (FRandom() % 2 == 0) link->Drain(static_cast<int>(FRandom() % 1500));
  }
  void SlowSender(Clock::time_point end) {
    auto link = Connect();
    const Bytes frame = Message();
    ++FCounters.Messages;
    // At 20 to 99 ms a byte, the smallest frame of 32 bytes takes 0.6 to 3.2 seconds. The limit
    // keeps longer ones from filling the run.
    const auto stop = std::min(end, Clock::now() + std::chrono::seconds(3));
    for (size_t at = 0; at < frame.size() && Clock::now() < stop; ++at) {
      if (!link->Send(frame.data() + at, 1)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + FRandom() % 80));
    }
    link->Drain(300);
  }
  // More connections from one address than it may hold before logging in, most of them silent.
  void ManyConnections() {
    // Address and port are drawn once, before the loop, so that the whole burst counts against the
    // same address.
    const std::string source = Source();
    const uint16_t port = Port();
    std::vector<std::unique_ptr<Link>> links;
    const int count = 20 + static_cast<int>(FRandom() % 40);
    for (int i = 0; i < count; ++i) {
      links.push_back(std::make_unique<Link>(source, port, false));
      ++FCounters.Connections;
      if (FRandom() % 4 == 0) {
        ++FCounters.Messages;
        links.back()->Send(Message());
      }
    }
    // The vector holds every link open during this wait; they are all closed together when the
    // function returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + FRandom() % 1000));
  }

  // A session of the engine through the mutating proxy: logs in (its login changed too when fromFirst), then
  // works on the fuzz database while its requests are changed.
  void Session(int round, bool fromFirst) {
    // Declared before the session and the database, so it is destroyed after them and still
    // carries what they send while closing.
    MutatingProxy proxy(FMainPort, Source(), Tls(), FRandom(), fromFirst ? 0.3 : 0.25, FCounters);
    // Must be set before the session connects: it decides whether the login passes unchanged.
    proxy.Mutating = fromFirst;
    const std::string name = "Fuzz" + std::to_string(FNumber) + "_" + std::to_string(round);
    const uint8_t levels[] = {0, 1, 6, 9};
    auto session = NewSession(name, proxy.Port(), "Fuzzer", kFuzzerPassword, FRandom() % 2 == 0,
                              levels[FRandom() % 4]);
    std::unique_ptr<TNORVEXDatabase> database;
    // A refused login isn't the end of the round. The database then stays null, and every step
    // below asks for the server's time instead.
    if (Try([&] { session->SetActive(true); })) {
      ++FCounters.Logins;
      database = NewDatabase(name, "Fuzz");
      if (!Try([&] { database->Open(); })) database.reset();
    }
    // Login and opening are over, so from here on frames are changed in both modes.
    proxy.Mutating = true;
    int failures = 0;
    // Takes 5 to 24 steps, but gives up after three failures in a row, since the connection is
    // then probably lost.
    for (int step = 0, steps = 5 + static_cast<int>(FRandom() % 20); step < steps && failures < 3; ++step) {
      const uint64_t op = FRandom() % 9;
      const int n = static_cast<int>(FRandom() % 100);
      const bool ok = Try([&] {
        // Operation 0 ends here, as does every operation without a database, so the switch below
        // sees only 1 to 8.
        if (op == 0 || database == nullptr) {
          session->GetRemoteDateTime();
          return;
        }
        TNORVEXDatabase& db = *database;
        switch (op) {
          case 1:
            // The note grows with n, from nothing to 1980 characters, so message sizes vary.
            Sql(db, "INSERT INTO \"Items\" (\"Name\", \"Amount\", \"Note\") VALUES ('fuzz" + std::to_string(n) +
                        "', " + std::to_string(n) + ", '" + std::string(static_cast<size_t>(n) * 20, 'n') + "')");
            break;
          case 2:
            Sql(db, "SELECT * FROM \"Items\" WHERE \"Amount\" < " + std::to_string(n) + " ORDER BY \"Name\"", true);
            break;
          case 3:
            Sql(db, "UPDATE \"Items\" SET \"Amount\" = \"Amount\" + 1 WHERE \"ID\" > " + std::to_string(n));
            break;
          case 4:
            Sql(db, "DELETE FROM \"Items\" WHERE \"ID\" < " + std::to_string(n));
            break;
          case 5:
            Sql(db, "START TRANSACTION");
            Sql(db, "INSERT INTO \"Items\" (\"Name\") VALUES ('t')");
            Sql(db, n % 2 == 0 ? "COMMIT" : "ROLLBACK");
            break;
          case 6: {
            // Reads and inserts through a table cursor instead of SQL, which sends other requests.
            // If a call raises, the table is destroyed on the way out to Try.
            TNORVEXTable table(nullptr);
            table.SetSessionName(db.SessionName());
            table.SetDatabaseName(db.DatabaseName());
            table.SetTableName("Items");
            table.SetIndexName(n % 2 == 0 ? "ByName" : "ByID");
            table.Open();
            for (table.First(); !table.Eof(); table.Next()) {
            }
            table.Append();
            table.FieldByName("Name")->SetAsString("cursor");
            table.FieldByName("Note")->SetAsString(std::string(static_cast<size_t>(n) * 50, 'c'));
            table.Post();
            table.Close();
            break;
          }
          case 7: {
            std::vector<std::string> names;
            session->GetTableNames(db.DatabaseName(), names);
            break;
          }
          default:
            session->GetRemoteServerName();
            break;
        }
      });
      // One success clears the count, so only consecutive failures end the session.
      failures = ok ? 0 : failures + 1;
    }
    // Released by hand inside Try, the database first: left to the end of the scope, they would be
    // destroyed with nothing around them to catch a failure.
    Try([&] { database.reset(); });
    Try([&] { session.reset(); });
  }

  int FNumber;
  // Used by this thread only. A proxy gets a seed drawn from it, not the generator itself, because
  // the proxy's own threads run at the same time.
  std::mt19937_64 FRandom;
  uint16_t FMainPort;
  uint16_t FAdminPort;
  Counters& FCounters;
};

// ---- The run ----

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // An option that stands last without its value matches none of the branches and ends in the
    // usage message.
    const bool hasValue = i + 1 < argc;
    if (word == "--seconds" && hasValue) {
      options.Seconds = std::atoi(argv[++i]);
    } else if (word == "--seed" && hasValue) {
      options.Seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (word == "--threads" && hasValue) {
      // Zero, a negative number or a word that isn't a number becomes one thread.
      options.Threads = std::max(1, std::atoi(argv[++i]));
    } else if (word == "--keep") {
      options.Keep = true;
    } else {
      std::fprintf(stderr, "usage: server_fuzz [--seconds N] [--seed S] [--threads T] [--keep]\n");
      return false;
    }
  }
  return true;
}

// Sanitizer reports in the server's error output.
int CountReports(const std::string& errors) {
  int count = 0;
  // The undefined behaviour sanitizer words its reports as "runtime error:", without the ERROR
  // prefix of the others.
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "WARNING: ThreadSanitizer"}) {
    for (size_t at = errors.find(marker); at != std::string::npos; at = errors.find(marker, at + 1)) ++count;
  }
  return count;
}

pid_t SpawnGoodClient(const std::filesystem::path& dir, uint16_t port, int seconds) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // main recognises exactly this form of five words, so the order and the count must match there.
  std::vector<std::string> words = {self, "--good-client", std::to_string(port), dir.string(),
                                    std::to_string(seconds)};
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must therefore stay unchanged until the
  // spawn is done. The list has to end in a null pointer.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (dir / "good_client.out").string();
  // Output goes to the file first and errors are then pointed at the same place; in the other
  // order errors would go to the parent's output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // On failure the result is -1. Run then has no client to wait for, its status stays at -1, and
  // the run counts as not held.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Run(const Options& options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "server_fuzz_XXXXXX").string();
  // mkdtemp writes the final name over the X's, so pattern is the real path afterwards. Exit
  // status 2 stands for a run that couldn't be set up, 1 for a server that didn't hold.
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  const std::filesystem::path dir = pattern;
  std::printf("server fuzz: %d s, seed %llu, %d threads, in %s\n", options.Seconds,
              static_cast<unsigned long long>(options.Seed), options.Threads, dir.c_str());
  std::fflush(stdout);

  TNORVEXRuntime runtime;
  MakeItemsTable(dir / "shared");
  MakeItemsTable(dir / "fuzz");
  test::SkelderProcess server(dir);
  server.Environment["UBSAN_OPTIONS"] = "print_stacktrace=1";
  // Written before the start so that the server finds it. The temporary stream is closed at the
  // end of the statement, which puts the text on disk. Plain connections are needed by about half
  // of the links and by this process's admin session.
  std::ofstream(server.ProgramDir() / "skelder.ini") << "[Server Parameters]\nAllow Plain Connections=1\n";
  if (!server.Start()) {
    std::printf("the server did not start:\n%s\n", server.Errors().c_str());
    return 2;
  }
  // This process's sessions speak plain; the proxy puts TLS under them where a round asks for it.
  TNORVEXTlsClientSettings tls = TlsClientSettings();
  tls.Plain = true;
  SetTlsClientSettings(tls);
  // One Try around the whole setup: if any step raises, the run ends here instead of fuzzing a
  // server without its users.
  const bool prepared = Try([&] {
    auto admin = NewSession("Admin", server.AdminPort, "Admino", kAdminPassword, true, 0);
    admin->SetActive(true);
    admin->AddRemoteDatabase("Shared", "The well-behaved client's", (dir / "shared").string());
    admin->AddRemoteDatabase("Fuzz", "The fuzzed sessions'", (dir / "fuzz").string());
    TDatabaseRights all;
    for (int r = 0; r < 11; ++r) all.Include(static_cast<TDatabaseRight>(r));
    admin->AddRemoteUser("Clerk", kClerkPassword, "A till", false, 64);
    admin->AddRemoteUser("Fuzzer", kFuzzerPassword, "The fuzzer", false, 1000);
    admin->AddRemoteDatabaseUser("Shared", "Clerk", all);
    admin->AddRemoteDatabaseUser("Fuzz", "Fuzzer", all);
    admin->SetActive(false);
  });
  if (!prepared) {
    std::printf("the server's users and databases could not be set up\n");
    return 2;
  }

  const pid_t good = SpawnGoodClient(dir, server.MainPort, options.Seconds);
  Counters counters;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(options.Seconds);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < options.Threads; ++t) {
    // t is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // The seeds are spaced so that each thread gets a sequence of its own: with seed 100,
      // threads 0, 1 and 2 start from 100, 8019 and 15938.
      FuzzThread(t, options.Seed + static_cast<uint64_t>(t) * 7919, server.MainPort, server.AdminPort, counters)
          .Run(end, stop);
    });
  }
  bool alive = true;
  // Looks at the server twice a second and leaves early if it has ended. Reports are due on a
  // fixed schedule of 60 seconds, so delays don't add up.
  for (auto report = start + std::chrono::seconds(60); Clock::now() < end && alive;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    alive = server.Running();
    if (Clock::now() >= report) {
      std::printf("  %lld s: %llu messages, %llu connections\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()),
                  static_cast<unsigned long long>(counters.Messages.load()),
                  static_cast<unsigned long long>(counters.Connections.load()));
      std::fflush(stdout);
      report += std::chrono::seconds(60);
    }
  }
  // Needed when the server ended early; otherwise the threads would go on until the full time was
  // over.
  stop = true;
  for (std::thread& t : threads) t.join();
  int goodStatus = -1;
  if (good > 0) {
    // Without a server the client would only retry until its own time ran out.
    if (!alive) kill(good, SIGTERM);
    int status = 0;
    waitpid(good, &status, 0);
    // A client ended by a signal gets 128 plus the signal's number, 143 for SIGTERM, so it can't
    // pass for a success.
    goodStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Asked again because the server may have ended since the last look, and before the SIGTERM
  // below, which ends it on purpose.
  alive = alive && server.Running();
  server.Signal(SIGTERM);
  const int exitStatus = server.WaitExit(std::chrono::seconds(60));
  // Read after the exit, because leaks are reported only when the process ends.
  const std::string errors = server.Errors();
  const int reports = CountReports(errors);

  std::printf("messages sent: %llu (changed on their way: %llu)\n",
              static_cast<unsigned long long>(counters.Messages.load()),
              static_cast<unsigned long long>(counters.MutatedMessages.load()));
  std::printf("connections: %llu (in TLS: %llu), logged-in fuzzed sessions: %llu\n",
              static_cast<unsigned long long>(counters.Connections.load()),
              static_cast<unsigned long long>(counters.TlsConnections.load()),
              static_cast<unsigned long long>(counters.Logins.load()));
  std::printf("%s", test::SkelderProcess::ReadText((dir / "good_client.out").string()).c_str());
  std::printf("server: %s, exit status %d after SIGTERM, %d sanitizer reports\n",
              alive ? "ran throughout" : "ENDED DURING THE RUN", exitStatus, reports);
  if (reports > 0 || !alive) std::printf("server's error output:\n%s\n", errors.c_str());
  // All four must hold: the server ran to the end, it stopped with status 0 when told to, it
  // printed no sanitizer report, and the good client never failed.
  const bool held = alive && exitStatus == 0 && reports == 0 && goodStatus == 0;
  std::printf("%s\n", held ? "the server held" : "THE SERVER DID NOT HOLD");
  if (options.Keep || !held) {
    std::printf("files kept in %s\n", dir.c_str());
  } else {
    // With an error code given, a folder that can't be removed neither raises nor changes the
    // result.
    std::error_code error;
    std::filesystem::remove_all(dir, error);
  }
  return held ? 0 : 1;
}

}  // namespace
}  // namespace fuzz
}  // namespace norvex

int main(int argc, char** argv) {
  // A write to a closed connection would otherwise end the process. Plain sends suppress the
  // signal themselves, but SSL_write has no such flag.
  signal(SIGPIPE, SIG_IGN);
  // Checked before the options are parsed, because ParseOptions would refuse this word.
  if (argc == 5 && std::string(argv[1]) == "--good-client")
    return norvex::fuzz::RunGoodClient(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
  norvex::fuzz::Options options;
  if (!norvex::fuzz::ParseOptions(argc, argv, options)) return 2;
  return norvex::fuzz::Run(options);
}
