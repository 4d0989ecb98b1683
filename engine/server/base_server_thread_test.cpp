/*
 * Drives the base server thread over real loopback connections and checks what a client sees on
 * the wire as well as what the server logs. A Server listens with TestThread workers. A Client
 * builds frames with FrameReference, a separate implementation of the format, so the two sides
 * check each other. A request reaches TestThread::HandleReceive, which packs a reply, raises an
 * error or starts a callback to the client. Workers run on their own threads, so results that
 * don't come back as a reply go through Owner, whose mutex and condition variable guard the logs
 * and reported results. A client normally starts with Handshake, which fixes its version, logs it
 * in and decides whether later frames are enciphered.
 */
#include "engine/server/base_server_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/frame_test_support.h"

namespace norvex {
namespace {

using test::FrameReference;
using Items = std::vector<std::vector<uint8_t>>;

// Goes into the frames the client builds, is its default handshake version, and equals the 44500
// expected as ServerVersion in the internal-error log record.
constexpr int64_t kCurrent = 44500;
constexpr const char* kPassword = "transport secret";

// Request codes the test handler serves.
constexpr uint16_t kHandshake = 0;
constexpr uint16_t kEcho = 100;      // the request's items back
constexpr uint16_t kSized = 101;     // one item of the asked size
constexpr uint16_t kForeign = 102;   // raises std::runtime_error
constexpr uint16_t kEngine = 103;    // raises the engine error whose code it is sent
constexpr uint16_t kGreedy = 104;    // reads a 4-byte value and a text
constexpr uint16_t kCallback = 110;  // raises the callback whose type it is sent
constexpr uint16_t kBuffers = 105;   // the capacities of the request and reply buffers
constexpr uint16_t kLoggedIn = 106;  // answers when the session user it is sent is logged in

// The server that owns the test's protocol threads: an engine, a configuration timeout, a keyed cipher state,
// the log records and what handlers report.
struct Owner : TNORVEXServerThreadOwner {
  TNORVEXEngineManager engine;
  int32_t timeout = 5;
  void* state = nullptr;
  int32_t stateSize = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<TNORVEXLogEntry> logs;
  std::vector<std::string> results;

  Owner() {
    // The key comes from the same password as Client::key. If the two differed, neither side could
    // read the other's frames after an encrypted handshake.
    const TMD5Digest key = FrameReference::Key(kPassword);
    engine.CryptoInit(key.v, 16, state, stateSize);
  }
  // CryptoInit hands the state out through the reference and this object releases it. Worker
  // threads get the bare pointer from EncryptionData, so the owner has to outlive them.
  ~Owner() override { DeAllocMem(state); }

  TNORVEXEngineManager& Engine() override { return engine; }
  int32_t Timeout() override { return timeout; }
  const void* EncryptionData() override { return state; }
  int32_t EncryptionDataSize() override { return stateSize; }
  // Called on worker threads while the test thread reads, hence the lock. The notification comes
  // after the lock is released, so a woken waiter can take the mutex at once.
  void LogEvent(const TNORVEXLogEntry& entry) override {
    {
      std::lock_guard<std::mutex> held(lock);
      logs.push_back(entry);
    }
    changed.notify_all();
  }
  // Carries a callback's outcome to the test even when the client has gone and no reply can be
  // received.
  void Report(const std::string& result) {
    {
      std::lock_guard<std::mutex> held(lock);
      results.push_back(result);
    }
    changed.notify_all();
  }
  // The condition runs with the lock held, so it may read logs and results directly. It must not
  // call LogTexts or Report, because the mutex is not recursive. Returns false if the condition
  // still fails when the time is up.
  bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> held(lock);
    return changed.wait_for(held, std::chrono::milliseconds(timeoutMs), condition);
  }
  // Copies the texts under the lock, so a caller can go through them while workers keep logging.
  std::vector<std::string> LogTexts() {
    std::lock_guard<std::mutex> held(lock);
    std::vector<std::string> texts;
    for (const auto& e : logs) texts.push_back(e.Text);
    return texts;
  }
};

// The protocol under test with a small set of requests on top. A successful request replies with
// code 0, and a std::exception raised while serving one ends in ProcessException at the bottom of
// HandleReceive.
class TestThread : public TNORVEXBaseServerThread {
 public:
  TestThread(Owner* owner, TNORVEXServerSocketWrapper* server)
      : TNORVEXBaseServerThread(owner, server), FOwner(owner) {}

 protected:
  void HandleReceive(uint16_t code, bool callback) override {
    try {
      switch (code) {
        case kHandshake: {
          // Items must be unpacked in the order the client appended them: version, encryption
          // flag, then the optional login flag.
          FClientVersion = Request().UnpackValue<int64_t>();
          FClientEncrypted = Request().UnpackValue<uint8_t>() != 0;
          // The test protocol logs its peer in with the handshake, unless a third item says otherwise.
          if (Request().RemainingSize() == 0 || Request().UnpackValue<uint8_t>() != 0) MarkAuthenticated();
          BeginPack(0);
          EndPack();
          break;
        }
        // The items are copied out until the request is empty and only then is the reply begun. A
        // request without items gives an empty reply, which other tests use as the smallest
        // possible exchange.
        case kEcho: {
          Items items;
          while (Request().RemainingSize() > 0) items.push_back(Request().UnpackBytes());
          BeginPack(0);
          for (const auto& item : items) Reply().Pack(item.data(), static_cast<int32_t>(item.size()));
          EndPack();
          break;
        }
        case kSized: {
          const int32_t size = Request().UnpackValue<int32_t>();
          std::vector<uint8_t> item(static_cast<size_t>(size));
          // The content cycles through the letters a to g, so it compresses well at any size.
          for (size_t i = 0; i < item.size(); ++i) item[i] = static_cast<uint8_t>('a' + i % 7);
          BeginPack(0);
          Reply().Pack(item.data(), size);
          EndPack();
          break;
        }
        case kForeign:
          // The last two bytes are an accented letter in UTF-8. ErrorReplies expects them
          // unchanged in the log but as the single byte E9 in the reply.
          throw std::runtime_error("disk on fire \xC3\xA9");
        case kEngine: {
          const uint16_t error = Request().UnpackValue<uint16_t>();
          // RaiseError leaves by exception, so the case needs no break. Every field has a distinct
          // value, which lets a test notice swapped items in the error reply. The table is given
          // as a full path, and clients are expected to receive just "customers".
          FOwner->engine.RaiseError(error, {.UserName = "ann",
                                            .DatabaseName = "sales",
                                            .TableName = "/srv/data/customers.dat",
                                            .FieldName = "name",
                                            .IndexName = "byname",
                                            .Message = "context",
                                            .ProcedureName = "proc",
                                            .EventName = "nightly",
                                            .Line = 3,
                                            .Column = 9});
        }
        case kGreedy: {
          const int32_t value = Request().UnpackValue<int32_t>();
          // With a length that claims more than the request holds, this call raises. The handler
          // then replies with an error, since BeginPack has not been reached.
          const std::string text = Request().UnpackString();
          BeginPack(0);
          Reply().PackValue<int32_t>(value);
          Reply().PackString(text);
          EndPack();
          break;
        }
        case kCallback:
          RunCallback(Request().UnpackValue<uint16_t>());
          break;
        case kBuffers: {
          // Both capacities are read before BeginPack, so they show what the previous request left
          // behind and not the effect of this reply.
          const int64_t request = Request().Capacity();
          const int64_t reply = Reply().Capacity();
          BeginPack(0);
          Reply().PackValue<int64_t>(request);
          Reply().PackValue<int64_t>(reply);
          EndPack();
          break;
        }
        case kLoggedIn:
          // Nothing is packed when the check fails, so the refusal the client receives has to come
          // from CheckSessionUser itself.
          if (CheckSessionUser(Request().UnpackString())) {
            BeginPack(0);
            EndPack();
          }
          break;
        default:
          TNORVEXBaseServerThread::HandleReceive(code, callback);
      }
    } catch (const std::exception& e) {
      // The context "while testing" is passed for the foreign exception alone. ErrorReplies looks
      // for it in the log as the additional info.
      ProcessException(e, "ann", code == kForeign ? "while testing" : "");
    }
  }

 private:
  // Runs one callback with fixed arguments, which CallbackCases repeats as the expected items.
  // Calls with an answer block here until the client responds or the connection fails. Progress,
  // stepped progress and log callbacks return nothing, so their result stays empty.
  void RunCallback(uint16_t type) {
    std::string result;
    const char record[] = "REC1";
    const char old[] = "OLD";
    switch (type) {
      case ctPassword:
        result = std::to_string(PasswordCallback());
        break;
      case ctFilter:
        // The length 4 leaves out the terminating zero of the array; the 3 given for "OLD" below
        // does the same. The final 42 reaches only newer clients: the cases expect it at version
        // 44000 but not at 43900.
        result = std::to_string(FilterCallback(record, 4, 7, 42));
        break;
      case ctProgress:
        ProgressCallback(50);
        break;
      case ctAbortProgress:
        result = std::to_string(AbortProgressCallback(30, false));
        break;
      case ctSteppedProgress:
        SteppedProgressCallback("step", 20);
        break;
      case ctLog:
        LogCallback("line");
        break;
      case ctDataLost: {
        // The flags start as true and false and are sent to the client with these values. A failed
        // wait is expected to give "00", so continueOn must really be overwritten and not just
        // left alone.
        bool continueOn = true;
        bool stopAsking = false;
        DataLostCallback(3, "ctx", continueOn, stopAsking);
        result = std::to_string(continueOn) + std::to_string(stopAsking);
        break;
      }
      case ctProcedureProgress:
        result = std::to_string(ProcedureProgressCallback("status", 10, false));
        break;
      case ctCacheError:
        result = std::to_string(CacheErrorCallback(record, 4, old, 3, 5, 1, 2, std::runtime_error("cache")));
        break;
    }
    // Reported before the reply is packed, because after a lost connection this is the only way
    // the result reaches the test. A password callback that fails gives "0:0", the type followed
    // by the result.
    FOwner->Report(std::to_string(type) + ":" + result);
    BeginPack(0);
    Reply().PackString(result);
    EndPack();
  }

  Owner* FOwner;
};

// A listener on 127.0.0.1 whose workers are test protocol threads.
struct Server {
  // Declared before the socket, so it is destroyed after it. Worker threads hold its address.
  Owner owner;
  TNORVEXServerSocket socket;
  int port = 0;

  Server() {
    // Must be set before Open, since a connection may need a worker as soon as the listener
    // accepts.
    socket.SetOnGetThread([this](TNORVEXBaseObject*, TNORVEXServerClientSocketWrapper* wrapper,
                                 TNORVEXServerClientThread*& thread) {
      thread = TNORVEXThread::Create<TestThread>(&owner, wrapper->ServerSocketWrapper());
    });
    socket.SetAddress("127.0.0.1");
    socket.Open();
    // Only the address is set above, so the port clients use is asked from the listener once it is
    // open.
    port = socket.ServerSocketWrapper()->GetLocalPort();
  }
  // Closes the listener while the owner still exists, before any member is destroyed.
  ~Server() { socket.Close(); }
  // A worker becomes idle some time after the client sees its connection close, so this polls
  // every 5 ms for up to 5 seconds. It wants the exact idle count together with no active
  // connection; either one alone could hold while a worker is still finishing.
  bool WorkersIdle(int32_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (socket.ServerSocketWrapper()->GetIdleThreads() == count &&
          socket.ServerSocketWrapper()->GetActiveConnections() == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

// A client speaking through the reference peer.
struct Client {
  FrameReference::Connection connection;
  TMD5Digest signature = NORVEX_DEFAULT_SIGNATURE_DIGEST;
  TMD5Digest key = FrameReference::Key(kPassword);
  // Sent only in the handshake body. Frame passes kCurrent whatever is set here, so changing this
  // after Handshake has no effect on the server.
  int64_t version = kCurrent;
  int level = 0;
  bool enciphered = false;  // from the second exchange on

  explicit Client(int port) : connection(port) {}

  // Signature, level and enciphered are read anew for each frame, so a test can change them
  // between two requests.
  std::vector<uint8_t> Frame(uint16_t code, const std::vector<uint8_t>& body) {
    return FrameReference::BuildFrame(signature, code, body, level, kCurrent, enciphered ? &key : nullptr);
  }
  bool Send(uint16_t code, const std::vector<uint8_t>& body = {}) {
    return connection.Send(Frame(code, body));
  }
  FrameReference::Frame Read() {
    std::vector<uint8_t> wire = connection.ReadFrame();
    // This check is not fatal because the function returns a value. Callers test Ok on the frame
    // they get back.
    EXPECT_FALSE(wire.empty()) << "no reply";
    return FrameReference::OpenFrame(wire, enciphered ? &key : nullptr);
  }
  // The handshake of the test handler; afterwards messages are enciphered when asked.
  void Handshake(bool encrypt) {
    std::vector<uint8_t> body;
    FrameReference::AppendValue<int64_t>(body, version);
    FrameReference::AppendValue<uint8_t>(body, encrypt ? 1 : 0);
    // A failing ASSERT returns from this helper only, not from the calling test, and leaves the
    // client unenciphered.
    ASSERT_TRUE(Send(kHandshake, body));
    const FrameReference::Frame reply = Read();
    ASSERT_TRUE(reply.Ok);
    ASSERT_EQ(reply.Code, 0);
    // Switched only after the reply has been read, because request and reply of the first exchange
    // are both plain.
    enciphered = encrypt;
  }
  // Sends one request and takes the next frame as its reply. During a callback wait that frame may
  // belong to an outer request, which RequestsDuringACallbackWait uses on purpose. EXPECT is used
  // throughout, as ASSERT needs a function returning void.
  Items Call(uint16_t code, const std::vector<uint8_t>& body, uint16_t* resultCode = nullptr) {
    EXPECT_TRUE(Send(code, body));
    const FrameReference::Frame reply = Read();
    EXPECT_TRUE(reply.Ok);
    if (resultCode != nullptr) *resultCode = reply.Code;
    bool ok = false;
    Items items = FrameReference::SplitItems(reply.Body, &ok);
    EXPECT_TRUE(ok);
    return items;
  }
};

std::vector<uint8_t> Body(const std::function<void(std::vector<uint8_t>&)>& fill) {
  std::vector<uint8_t> body;
  fill(body);
  return body;
}

class BaseServerThreadTest : public test::FrameReferenceTest {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so without Blowfish a test stops
  // here with the message instead of failing later on ciphered frames.
  void SetUp() override { ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing; }
};

// The first exchange is plain although the client asked for encryption; a ping before it is not answered and
// leaves it the first; afterwards both directions are enciphered.
TEST_F(BaseServerThreadTest, FirstExchangePlainThenEnciphered) {
  Server server;
  Client client(server.port);
  ASSERT_TRUE(client.Send(REQUEST_PING));
  // Silence for 200 ms is taken as proof that the ping got no reply. A late one would otherwise be
  // read as the handshake reply.
  EXPECT_TRUE(client.connection.Silent(200));
  client.Handshake(true);
  const std::vector<uint8_t> record(3000, 'r');
  // Raised after the handshake, so this exchange is compressed and enciphered at once, while the
  // first was neither.
  client.level = 6;
  const Items items = client.Call(kEcho, Body([&](auto& b) {
                                    FrameReference::AppendText(b, "hello");
                                    FrameReference::AppendItem(b, record.data(), 3000);
                                  }));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(FrameReference::Text(items[0]), "hello");
  EXPECT_EQ(items[1], record);
}

TEST_F(BaseServerThreadTest, ReplyCompressionFollowsClientLevelAndVersion) {
  struct Case {
    int64_t version;
    int32_t size;  // -1: an empty reply
    uint8_t byte;
  } cases[] = {{kCurrent, 2000, 6}, {kCurrent, 900, 61}, {kCurrent, 5, 60},
               {kCurrent, -1, 60},  {41000, 5, 6},       {41000, -1, 6}};
  Server server;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.version << " " << c.size);
    Client client(server.port);
    client.version = c.version;
    client.Handshake(false);
    client.level = 6;
    if (c.size >= 0) {
      ASSERT_TRUE(
          client.Send(kSized, Body([&](auto& b) { FrameReference::AppendValue<int32_t>(b, c.size); })));
    } else {
      // An echo without items is how the -1 rows get an empty reply; kSized would still pack one
      // item.
      ASSERT_TRUE(client.Send(kEcho));
    }
    const FrameReference::Frame reply = client.Read();
    ASSERT_TRUE(reply.Ok);
    EXPECT_EQ(reply.Compression, c.byte);
    // The item is preceded by a 4-byte length, so the 900-byte case opens to a body of 904 bytes.
    EXPECT_EQ(reply.Body.size(), c.size < 0 ? 0u : static_cast<size_t>(c.size) + 4);
  }
}

TEST_F(BaseServerThreadTest, SignatureDigests) {
  Server server;
  // Configuring a signature adds a second accepted digest. The default one is still answered, as
  // the first row shows.
  server.owner.engine.SetSignature("OTHERSIGNA");
  struct Case {
    const char* name;
    TMD5Digest digest;
    bool answered;
  } cases[] = {
      {"default", NORVEX_DEFAULT_SIGNATURE_DIGEST, true},
      {"configured", MD5Buffer("OTHERSIGNA", 10), true},
      {"foreign", MD5Buffer("WRONGSIGNX", 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port);
    client.signature = c.digest;
    // No handshake is needed: a first request is served as it comes, so the signature alone
    // decides the outcome.
    ASSERT_TRUE(client.Send(kEcho));
    if (c.answered) {
      EXPECT_TRUE(client.Read().Ok);
    } else {
      EXPECT_TRUE(client.connection.ClosedWithoutReply());
    }
  }
}

TEST_F(BaseServerThreadTest, RequestsArriveInPieces) {
  Server server;
  const std::vector<uint8_t> body = Body([](auto& b) {
    FrameReference::AppendValue<int32_t>(b, 77);
    FrameReference::AppendText(b, "pieces");
  });
  struct Case {
    const char* name;
    std::vector<size_t> cuts;  // bytes per send; the rest goes one byte at a time when the last is 1
  } cases[] = {{"16 then byte by byte", {16, 1}}, {"10, a pause, the rest", {10, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port);
    const std::vector<uint8_t> frame = client.Frame(kGreedy, body);
    size_t at = 0;
    // Neither first piece contains the whole header. Sixteen bytes end right after the signature
    // digest, and ten stop in the middle of it, so the server has to keep partial input between
    // reads.
    ASSERT_TRUE(client.connection.Send(frame, 0, c.cuts[0]));
    at = c.cuts[0];
    while (at < frame.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.cuts[1] == 1 ? 2 : 200));
      // A second cut of 1 sends single bytes 2 ms apart. A cut of 0 sends the whole rest after 200
      // ms.
      const size_t n = c.cuts[1] == 1 ? 1 : frame.size() - at;
      ASSERT_TRUE(client.connection.Send(frame, at, n));
      at += n;
    }
    const FrameReference::Frame reply = client.Read();
    ASSERT_TRUE(reply.Ok);
    const Items items = FrameReference::SplitItems(reply.Body);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(FrameReference::Value<int32_t>(items[0]), 77);
    EXPECT_EQ(FrameReference::Text(items[1]), "pieces");
  }
}

TEST_F(BaseServerThreadTest, ErrorReplies) {
  Server server;
  struct Case {
    const char* name;
    int64_t version;
    uint16_t code;
    std::vector<uint8_t> body;
    uint16_t result;
    std::vector<std::string> texts;
  };
  std::vector<uint8_t> pastEnd = Body([](auto& b) { FrameReference::AppendValue<int32_t>(b, 1); });
  const int32_t claim = 50;
  // Appends a raw length of 50 followed by only two bytes of text. The value 1 before it unpacks
  // normally, so it is the string read of kGreedy that runs past the end.
  pastEnd.insert(pastEnd.end(), reinterpret_cast<const uint8_t*>(&claim),
                 reinterpret_cast<const uint8_t*>(&claim) + 4);
  pastEnd.insert(pastEnd.end(), {'a', 'b'});
  // An empty texts list means the texts are not compared. Otherwise the order is user, database,
  // table, field, index, message, procedure and event.
  const std::vector<Case> cases = {
      {"item past the end, 4.09", 40900, kGreedy, pastEnd, NORVEX_UNCOMPRESS, {}},
      {"item past the end, 4.05", 40500, kGreedy, pastEnd, NORVEX_UNCOMPRESS, {}},
      {"foreign exception",
       kCurrent,
       kForeign,
       {},
       NORVEX_REMOTEUNKNOWN,
       {"", "", "", "", "", "disk on fire \xE9", "", ""}},
      {"engine error",
       kCurrent,
       kEngine,
       Body([](auto& b) { FrameReference::AppendValue<uint16_t>(b, 8965); }),
       8965,
       {"ann", "sales", "customers", "name", "byname", "context", "proc", "nightly"}},
      {"engine error, 4.05",
       40500,
       kEngine,
       Body([](auto& b) { FrameReference::AppendValue<uint16_t>(b, NORVEX_KEYVIOL); }),
       NORVEX_KEYVIOL,
       {"ann", "sales", "customers", "name", "byname", "context", "proc", "nightly"}},
      {"unknown request", kCurrent, 999, {}, NORVEX_REMOTEINVREQUEST, {"", "", "", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port);
    client.version = c.version;
    client.Handshake(false);
    uint16_t result = 0;
    const Items items = client.Call(c.code, c.body, &result);
    EXPECT_EQ(result, c.result);
    // Clients from version 40900 on get ten items, the last two being line and column. Older ones
    // get the eight texts only, as the 40500 rows check.
    ASSERT_EQ(items.size(), c.version >= 40900 ? 10u : 8u);
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(FrameReference::Text(items[i]), c.texts[i]) << i;
    if (c.version >= 40900 && c.code == kEngine) {
      EXPECT_EQ(FrameReference::Value<int32_t>(items[8]), 3);
      EXPECT_EQ(FrameReference::Value<int32_t>(items[9]), 9);
    }
  }
  // Logged: the 15002s, the foreign exception with its additional info, 8965; not the key violation.
  const std::vector<std::string> logs = server.owner.LogTexts();
  int engineErrors = 0;
  for (const auto& text : logs) {
    if (text.rfind("Engine error [", 0) == 0) ++engineErrors;
    EXPECT_EQ(text.find("9729"), std::string::npos) << text;
  }
  // The four are the two items past the end, the foreign exception and 8965. The key violation and
  // the unknown request add none.
  EXPECT_EQ(engineErrors, 4);
  bool foreign = false;
  for (const auto& text : logs)
    foreign |= text == "Engine error [disk on fire \xC3\xA9] Additional info [while testing]";
  EXPECT_TRUE(foreign);
}

// A body that does not inflate: no reply, the connection closed, the internal-error record.
TEST_F(BaseServerThreadTest, BodyThatDoesNotInflate) {
  Server server;
  Client client(server.port);
  const std::vector<uint8_t> notZlib =
      Body([](auto& b) { FrameReference::AppendText(b, "not a zlib stream"); });
  // RawFrame marks the body with compression byte 6 although it was never compressed, so inflating
  // it has to fail.
  ASSERT_TRUE(client.connection.Send(FrameReference::RawFrame(client.signature, kEcho, notZlib, 6)));
  EXPECT_TRUE(client.connection.ClosedWithoutReply());
  // The wait is needed because the connection may close before the worker's log record is visible
  // here.
  EXPECT_TRUE(server.owner.WaitFor([&] {
    for (const auto& e : server.owner.logs)
      if (e.Text.rfind("Internal error processing request [", 0) == 0 && e.Category == lcError &&
          e.ClientRequest == kEcho && e.ServerVersion == 44500)
        return true;
    return false;
  }));
}

TEST_F(BaseServerThreadTest, BeforeTheLoginMessagesStaySmall) {
  // Before the login a message may be 64 KiB, its inflated body too; a larger one closes the connection
  // without a reply and nothing beyond the limit is inflated.
  const std::vector<uint8_t> fits(60 * 1024, 'f');
  const std::vector<uint8_t> large(70 * 1024, 'l');
  struct Case {
    const char* name;
    const std::vector<uint8_t>* item;
    int level;
    bool served;
  } cases[] = {{"plain, fits", &fits, 0, true},
               {"plain, too large", &large, 0, false},
               {"small as sent, inflates too large", &large, 6, false},
               {"compressed, fits", &fits, 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    Client client(server.port);
    std::vector<uint8_t> hello;
    FrameReference::AppendValue<int64_t>(hello, client.version);
    FrameReference::AppendValue<uint8_t>(hello, 0);
    // This third item of 0 keeps the handler from calling MarkAuthenticated. Client::Handshake
    // would log the client in and lift the limit under test.
    FrameReference::AppendValue<uint8_t>(hello, 0);
    ASSERT_TRUE(client.Send(kHandshake, hello));
    ASSERT_EQ(client.Read().Code, 0);
    client.level = c.level;
    const std::vector<uint8_t> body =
        Body([&](auto& b) { FrameReference::AppendItem(b, c.item->data(), static_cast<int32_t>(c.item->size())); });
    ASSERT_TRUE(client.Send(kEcho, body));
    if (c.served) {
      EXPECT_TRUE(client.Read().Ok);
    } else {
      EXPECT_TRUE(client.connection.ClosedWithoutReply());
    }
  }
}

TEST_F(BaseServerThreadTest, BadHeadersCloseWithoutReply) {
  Server server;
  // Set before any client connects. It lies below the 64 KiB limit for clients without a login, so
  // the 8192-byte frame is refused because of this cap.
  server.owner.engine.FMaxMessageSize = 4096;
  const std::vector<uint8_t> body = Body([](auto& b) { FrameReference::AppendText(b, "abc"); });
  // Builds a valid frame and overwrites one header field, so that each row breaks a single rule.
  // The total length is at offset 16, the compression byte at 20 and the body size at 23. A width
  // of 1 copies the lowest byte of the value on a little-endian host.
  auto patched = [&](int at, int32_t value, int width, uint8_t compression = 0) {
    std::vector<uint8_t> f =
        FrameReference::RawFrame(NORVEX_DEFAULT_SIGNATURE_DIGEST, kEcho, body, compression);
    std::memcpy(f.data() + at, &value, static_cast<size_t>(width));
    return f;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
  };
  // Sent in full, with a valid signature and a total divisible by 8, which leaves its size as the
  // only reason to refuse it.
  std::vector<uint8_t> big(8192, 0);
  std::memcpy(big.data(), NORVEX_DEFAULT_SIGNATURE_DIGEST.v, 16);
  const int32_t bigTotal = 8192;
  std::memcpy(big.data() + 16, &bigTotal, 4);
  const std::vector<Case> cases = {
      {"total below 32",
       [&] {
         std::vector<uint8_t> f = patched(16, 24, 4);
         // Cut to the 24 bytes it claims, so the server is not left with extra input and the total
         // itself is what gets refused.
         f.resize(24);
         return f;
       }()},
      {"total not a multiple of 8", patched(16, 36, 4)},
      {"total above the cap", big},
      {"negative body size", patched(23, -5, 4)},
      {"body beyond the total", patched(23, 14, 4)},
      {"compression byte above 99", patched(20, 100, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port);
    ASSERT_TRUE(client.connection.Send(c.frame));
    EXPECT_TRUE(client.connection.ClosedWithoutReply());
    // Expecting one idle worker after every row shows that a refused header ends the connection
    // but not the thread, which is free again before the next client connects.
    EXPECT_TRUE(server.WorkersIdle(1));
  }
}

TEST_F(BaseServerThreadTest, StalledMessageEndsAfterTheTimeout) {
  Server server;
  server.owner.timeout = 1;
  Client client(server.port);
  const std::vector<uint8_t> frame = client.Frame(kEcho, std::vector<uint8_t>(100, 0));
  // Thirty bytes include the total length at offset 16, so the server knows that more is due and
  // waits for it until the timeout.
  ASSERT_TRUE(client.connection.Send(frame, 0, 30));
  EXPECT_TRUE(client.connection.ClosedWithoutReply(5000));
  EXPECT_TRUE(server.WorkersIdle(1));
}

TEST_F(BaseServerThreadTest, ReplyAboveTheCapIsAnError) {
  Server server;
  server.owner.engine.FMaxMessageSize = 4096;
  Client client(server.port);
  client.Handshake(false);
  uint16_t result = 0;
  const Items items =
      client.Call(kSized, Body([](auto& b) { FrameReference::AppendValue<int32_t>(b, 5000); }), &result);
  EXPECT_EQ(result, NORVEX_REMOTEUNKNOWN);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(FrameReference::Text(items[5]), "Reply exceeds the maximum message size");
}

// Both buffers go back to 64 KB after a request that made them grow.
TEST_F(BaseServerThreadTest, BuffersShrinkAfterEachRequest) {
  Server server;
  Client client(server.port);
  client.Handshake(false);
  // 200000 bytes outgrow the 65536-byte capacity in both directions, as the echo sends them back.
  // The handshake above is required, because without a login such a request would close the
  // connection.
  const std::vector<uint8_t> big(200000, 'b');
  EXPECT_EQ(client.Call(kEcho, Body([&](auto& b) { FrameReference::AppendItem(b, big.data(), 200000); }))[0],
            big);
  const Items sizes = client.Call(kBuffers, {});
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(FrameReference::Value<int64_t>(sizes[0]), 65536);
  EXPECT_EQ(FrameReference::Value<int64_t>(sizes[1]), 65536);
}

TEST_F(BaseServerThreadTest, SessionUserCheck) {
  Server server;
  Client client(server.port);
  client.Handshake(false);
  struct Case {
    const char* user;
    uint16_t result;
  } cases[] = {{"", NORVEX_REMOTEINVREQUEST}, {"ann", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // Starts at a value no row expects, so a result that was never filled in cannot pass as
    // success.
    uint16_t result = 1;
    client.Call(kLoggedIn, Body([&](auto& b) { FrameReference::AppendText(b, c.user); }), &result);
    EXPECT_EQ(result, c.result);
  }
}

// ---- Callbacks ----

struct CallbackCase {
  uint16_t type;
  int64_t version;
  std::vector<std::vector<uint8_t>> items;  // after the type; the error items of type 8 are not compared
  std::vector<uint8_t> answer;              // the body of the 780; empty: no answer is awaited
  std::string result;
  std::string failResult;
};

// Gives the bare bytes without a length, since SplitItems has already removed it from the items
// compared.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
template <typename T>
std::vector<uint8_t> Le(T value) {
  std::vector<uint8_t> b(sizeof(T));
  // Copies the value in host byte order, so the expected bytes match the wire on a little-endian
  // host.
  std::memcpy(b.data(), &value, sizeof(T));
  return b;
}

std::vector<CallbackCase> CallbackCases() {
  // Each byte becomes an item of its own, so answer({1, 1}) is two items and not one of two bytes.
  auto answer = [](std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> b;
    for (uint8_t v : bytes) FrameReference::AppendValue<uint8_t>(b, v);
    return b;
  };
  return {
      {ctPassword, kCurrent, {}, answer({1}), "1", "0"},
      {ctFilter, 44000, {Bytes("REC1"), Le<int32_t>(7), Le<int32_t>(42)}, answer({1}), "1", "0"},
      {ctFilter, 43900, {Bytes("REC1"), Le<int32_t>(7)}, answer({1}), "1", "0"},
      {ctProgress, kCurrent, {Le<int16_t>(50)}, {}, "", ""},
      {ctAbortProgress, kCurrent, {Le<int16_t>(30), Le<uint8_t>(0)}, answer({0}), "0", "1"},
      {ctSteppedProgress, kCurrent, {Bytes("step"), Le<int16_t>(20)}, {}, "", ""},
      {ctLog, kCurrent, {Bytes("line")}, {}, "", ""},
      {ctDataLost,
       kCurrent,
       {Le<uint8_t>(3), Bytes("ctx"), Le<uint8_t>(1), Le<uint8_t>(0)},
       answer({1, 1}),
       "11",
       "00"},
      {ctProcedureProgress,
       kCurrent,
       {Bytes("status"), Le<int16_t>(10), Le<uint8_t>(0)},
       answer({0}),
       "0",
       "1"},
      {ctCacheError,
       41900,
       {Bytes("REC1"), Bytes("OLD"), Le<int32_t>(5), Le<uint8_t>(1), Le<uint8_t>(2)},
       answer({2}),
       "2",
       "0"},
      {ctCacheError,
       41800,
       {Bytes("REC1"), Bytes("OLD"), Le<int32_t>(5), Le<uint8_t>(1)},
       answer({2}),
       "2",
       "0"},
  };
}

TEST_F(BaseServerThreadTest, CallbacksCarryTheirItemsAndAnswers) {
  Server server;
  for (const CallbackCase& c : CallbackCases()) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " @" << c.version);
    Client client(server.port);
    client.version = c.version;
    client.Handshake(true);
    ASSERT_TRUE(
        client.Send(kCallback, Body([&](auto& b) { FrameReference::AppendValue<uint16_t>(b, c.type); })));
    const FrameReference::Frame callback = client.Read();
    ASSERT_TRUE(callback.Ok);
    EXPECT_EQ(callback.Code, NORVEX_REMOTECALLBACK);
    const Items items = FrameReference::SplitItems(callback.Body);
    ASSERT_GE(items.size(), 1 + c.items.size());
    EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), c.type);
    for (size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(items[1 + i], c.items[i]) << i;
    if (c.type == ctCacheError) {
      // Ten error items follow the callback's own. At version 41900 that makes 1 + 5 + 10 = 16
      // items, with the message at index 6 + 5 = 11.
      ASSERT_EQ(items.size(), 1 + c.items.size() + 10);
      EXPECT_EQ(FrameReference::Text(items[1 + c.items.size() + 5]), "cache");
    } else {
      EXPECT_EQ(items.size(), 1 + c.items.size());
    }
    if (!c.answer.empty()) {
      ASSERT_TRUE(client.Send(REQUEST_CALLBACKRESPONSE, c.answer));
    }
    uint16_t code = 1;
    // For a callback without an answer this is simply the next frame. For the others it arrives
    // only once the answer has ended the wait.
    const FrameReference::Frame final = client.Read();
    ASSERT_TRUE(final.Ok);
    code = final.Code;
    EXPECT_EQ(code, 0);
    const Items result = FrameReference::SplitItems(final.Body);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(FrameReference::Text(result[0]), c.result);
  }
}

TEST_F(BaseServerThreadTest, WaitingCallbacksFailWhenTheClientCloses) {
  Server server;
  for (const CallbackCase& c : CallbackCases()) {
    if (c.answer.empty()) continue;
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " @" << c.version);
    {
      Client client(server.port);
      client.version = c.version;
      client.Handshake(false);
      ASSERT_TRUE(
          client.Send(kCallback, Body([&](auto& b) { FrameReference::AppendValue<uint16_t>(b, c.type); })));
      ASSERT_EQ(client.Read().Code, NORVEX_REMOTECALLBACK);
    }
    const std::string expected = std::to_string(c.type) + ":" + c.failResult;
    // The result is taken from the owner, because no connection is left to receive the reply that
    // carries it.
    EXPECT_TRUE(server.owner.WaitFor([&] {
      return !server.owner.results.empty() && server.owner.results.back() == expected;
    })) << expected;
  }
}

// A message that does not open during a wait ends the connection: no reply, the fail default.
TEST_F(BaseServerThreadTest, BadMessageDuringACallbackWait) {
  Server server;
  Client client(server.port);
  client.Handshake(false);
  ASSERT_TRUE(
      client.Send(kCallback, Body([](auto& b) { FrameReference::AppendValue<uint16_t>(b, ctPassword); })));
  ASSERT_EQ(client.Read().Code, NORVEX_REMOTECALLBACK);
  const std::vector<uint8_t> notZlib =
      Body([](auto& b) { FrameReference::AppendText(b, "not a zlib stream"); });
  ASSERT_TRUE(client.connection.Send(FrameReference::RawFrame(client.signature, kEcho, notZlib, 6)));
  EXPECT_TRUE(client.connection.ClosedWithoutReply());
  EXPECT_TRUE(server.owner.WaitFor(
      [&] { return !server.owner.results.empty() && server.owner.results.back() == "0:0"; }));
  bool logged = false;
  // Read after the result has been reported, by which time the wait has ended and the bad message
  // has been dealt with.
  for (const auto& text : server.owner.LogTexts())
    logged |= text.rfind("Internal error processing request [", 0) == 0;
  EXPECT_TRUE(logged);
}

// While the server waits for an answer, other requests are served; a ping is not answered; waits nest four
// deep and a request that would open a fifth is refused.
TEST_F(BaseServerThreadTest, RequestsDuringACallbackWait) {
  Server server;
  Client client(server.port);
  client.Handshake(true);
  const std::vector<uint8_t> ask =
      Body([](auto& b) { FrameReference::AppendValue<uint16_t>(b, ctPassword); });
  // The outer requests stay unfinished while the next one is sent, so each round adds one open
  // wait on the same connection.
  for (int depth = 1; depth <= NORVEX_MAX_CALLBACK_DEPTH; ++depth) {
    SCOPED_TRACE(depth);
    ASSERT_TRUE(client.Send(kCallback, ask));
    ASSERT_EQ(client.Read().Code, NORVEX_REMOTECALLBACK);
    // A nested request is served while fewer than four waits are open, a ping ignored.
    uint16_t code = 1;
    const Items echo =
        client.Call(kEcho, Body([](auto& b) { FrameReference::AppendText(b, "inside"); }), &code);
    if (depth < NORVEX_MAX_CALLBACK_DEPTH) {
      EXPECT_EQ(code, 0);
      ASSERT_EQ(echo.size(), 1u);
      EXPECT_EQ(FrameReference::Text(echo[0]), "inside");
    } else {
      // With the last permitted wait open, even a plain echo is refused, because requests are no
      // longer served at this depth.
      EXPECT_EQ(code, NORVEX_REMOTEINVREQUEST);
    }
    ASSERT_TRUE(client.Send(REQUEST_PING));
    EXPECT_TRUE(client.connection.Silent(100));
  }
  uint16_t refused = 0;
  // The refusal opens no wait, so the loop below still has exactly NORVEX_MAX_CALLBACK_DEPTH
  // answers to give.
  client.Call(kCallback, ask, &refused);
  EXPECT_EQ(refused, NORVEX_REMOTEINVREQUEST);
  // Every answer ends the innermost wait, whose request then gets its reply.
  for (int depth = NORVEX_MAX_CALLBACK_DEPTH; depth >= 1; --depth) {
    SCOPED_TRACE(depth);
    uint16_t code = 1;
    const Items result =
        client.Call(REQUEST_CALLBACKRESPONSE,
                    Body([&](auto& b) { FrameReference::AppendValue<uint8_t>(b, depth % 2); }), &code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(FrameReference::Text(result[0]), std::to_string(depth % 2));
  }
  // And the connection goes on as before.
  EXPECT_EQ(client.Call(kEcho, {}).size(), 0u);
}

}  // namespace
}  // namespace norvex
