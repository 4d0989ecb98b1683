// The engine's callbacks into the event handlers: cipher, compression, text filters, server events, server
// procedures and custom functions.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/engine_instance.h"
#include "engine/components/functions.h"
#include "engine/components/native_params.h"
#include "engine/components/params.h"
#include "engine/components/record_view.h"
#include "engine/components/dataset_test_support.h"
#include "engine/components/runtime.h"
#include "engine/components/server_engine_test_support.h"
#include "engine/components/session.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_verifier_test_support.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/locale_string_list.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/memory.h"
#include "engine/storage/cipher_test_support.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::ServerEngine;

// ---- Cipher ----

class EngineCipherEvents : public test::OpenSSLBlowfishTest {
 protected:
  // As a fixture member it is constructed anew before the test body runs and destroyed after it,
  // so the body can use EngineInstance() and EngineManager() without setting anything up itself.
  TNORVEXRuntime Runtime;
};

// Runs in three phases whose order matters: the test cipher is installed and exercised while the
// engine is inactive, then assignments are refused while it is active, then the handlers are
// cleared, which needs the engine inactive again.
TEST_F(EngineCipherEvents, HandlersReplaceTheCipherOnlyWhileInactive) {
  TNORVEXEngineInstance& e = EngineInstance();
  TNORVEXEngineManager& m = EngineManager();
  // Counts calls of the reset handler; the lambda captures it by reference, so the handlers have
  // to be cleared before this local goes away.
  int resets = 0;
  // A test cipher: the state is the key's first 8 bytes, a block is XORed with it.
  e.SetOnCryptoInit([](TNORVEXBaseObject*, const void* key, int32_t keyLen, void*& out, int32_t& outBytes) {
    // The state block is allocated by the handler but passes to the caller of CryptoInit, which
    // releases it with DeAllocMem.
    out = AllocMem(8);
    // The modulo lets a key shorter than 8 bytes repeat instead of being read past its end. With
    // the 16-byte digest used here it changes nothing, and bytes 0 to 7 are taken. A key length of
    // 0 would divide by zero.
    for (int i = 0; i < 8; ++i) static_cast<uint8_t*>(out)[i] = static_cast<const uint8_t*>(key)[i % keyLen];
    outBytes = 8;
  });
  // XOR with the same state is its own inverse, so one lambda can serve as both the encrypt and
  // the decrypt handler.
  const auto xorBlock = [](TNORVEXBaseObject*, void* state, void* block) {
    for (int i = 0; i < 8; ++i) static_cast<uint8_t*>(block)[i] ^= static_cast<uint8_t*>(state)[i];
  };
  e.SetOnEncryptBlock(xorBlock);
  e.SetOnDecryptBlock(xorBlock);
  e.SetOnCryptoReset([&](TNORVEXBaseObject*, void*) { ++resets; });

  const TMD5Digest key = MD5Buffer("secret", 6);
  // Twenty bytes make two whole 8-byte blocks and 4 left over, which brings the handling of an
  // incomplete last block into the test.
  std::vector<uint8_t> plain(20);
  // The bytes run 1, 8, 15 and so on up to 19 * 7 + 1 = 134. All differ and fit in a byte, so a
  // skipped or misplaced byte would show in the comparison.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
  void* state = nullptr;
  int32_t stateSize = 0;
  m.CryptoInit(key.v, 16, state, stateSize);
  EXPECT_EQ(stateSize, 8);
  std::vector<uint8_t> buffer = plain;
  m.Encrypt(state, buffer.data(), 20);
  for (size_t i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    // The second block gets the same 8 key bytes as the first, so nothing is chained between
    // blocks here: byte 9 is 64 ^ key.v[1]. The handler sees just whole blocks.
    EXPECT_EQ(buffer[i], i < 16 ? plain[i] ^ key.v[i % 8] : plain[i]);  // the 4-byte tail stays plain
  }
  // Checked before Decrypt, so the count covers CryptoInit and Encrypt together and says nothing
  // about resets during decryption.
  EXPECT_EQ(resets, 1);
  m.Decrypt(state, buffer.data(), 20);
  EXPECT_EQ(buffer, plain);
  DeAllocMem(state);

  // While the engine is active a cipher event cannot change: the handler stays.
  e.SetActive(true);
  // Taken before the refused assignments and compared after them, to show that the setter left the
  // handler in place and did not merely throw after changing it.
  const auto before = e.OnEncryptBlock();
  try {
    e.SetOnEncryptBlock(nullptr);
    // Reached when the setter returns normally. Without it a missing exception would let the test
    // pass unnoticed, because the checks sit in the catch block.
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Cannot perform this operation when the engine is active");
  }
  EXPECT_THROW(e.SetOnCryptoInit(nullptr), EDatabaseError);
  EXPECT_EQ(e.OnEncryptBlock(), before);
  // The setters below throw while the engine is active, so it has to be switched off before they
  // can clear anything.
  e.SetActive(false);

  // Cleared while inactive: the engine's Blowfish-CBC again, keyed with the digest, zero initial block.
  e.SetOnCryptoInit(nullptr);
  // All four handlers go together because they share one state layout. A block handler left behind
  // would apply the test XOR to the state that the engine's own init has filled.
  e.SetOnEncryptBlock(nullptr);
  e.SetOnDecryptBlock(nullptr);
  e.SetOnCryptoReset(nullptr);
  m.CryptoInit(key.v, 16, state, stateSize);
  EXPECT_EQ(stateSize, NORVEX_CIPHER_STATE_SIZE);
  // Exactly two 8-byte blocks this time, so the comparison covers the chaining from the first
  // block to the second and no incomplete tail.
  buffer.assign(plain.begin(), plain.begin() + 16);
  m.Encrypt(state, buffer.data(), 16);
  EXPECT_EQ(buffer, ReferenceCBC(key, plain.data(), 16));
  DeAllocMem(state);
}

// ---- Compression ----

TEST(EngineCompressionEvents, HandlersThenZlibAgain) {
  // Constructed before the engine instance and manager are fetched. Being the first local, it is
  // destroyed last, after the variables that the handlers capture.
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance& e = EngineInstance();
  TNORVEXEngineManager& m = EngineManager();
  // 3000 equal bytes shrink to a tiny zlib stream, so the size of 3001 expected from the test
  // handler cannot be mistaken for real compression.
  const std::string data(3000, 'q');
  int seenLevel = 0;
  // A test format: "H" and the bytes unchanged.
  e.SetOnCompress([&](TNORVEXBaseObject* sender, const void* in, int32_t inBytes, uint8_t level, void*& out,
                      int32_t& outBytes) {
    EXPECT_EQ(sender, &EngineInstance());
    seenLevel = level;
    // One byte more than the input, for the marker. The block is handed to the caller of Compress,
    // which frees it with DeAllocMem.
    out = AllocMem(inBytes + 1);
    static_cast<char*>(out)[0] = 'H';
    std::memcpy(static_cast<char*>(out) + 1, in, static_cast<size_t>(inBytes));
    outBytes = inBytes + 1;
  });
  // The inverse of the compress handler: it drops the first byte without looking at it and copies
  // the rest. It relies on an input of at least one byte, which the marker guarantees.
  e.SetOnDecompress([](TNORVEXBaseObject*, const void* in, int32_t inBytes, void*& out, int32_t& outBytes) {
    out = AllocMem(inBytes - 1);
    std::memcpy(out, static_cast<const char*>(in) + 1, static_cast<size_t>(inBytes - 1));
    outBytes = inBytes - 1;
  });
  void* packed = nullptr;
  int32_t packedSize = 0;
  m.Compress(data.data(), 3000, TNORVEXCompressionLevel(6), packed, packedSize);
  EXPECT_EQ(seenLevel, 6);
  // Fatal on mismatch, because the lines after it read the block and pass the size on. The
  // expected 3001 is the 3000 data bytes plus the marker.
  ASSERT_EQ(packedSize, 3001);
  EXPECT_EQ(static_cast<char*>(packed)[0], 'H');
  void* unpacked = nullptr;
  int32_t unpackedSize = 0;
  m.Decompress(packed, packedSize, unpacked, unpackedSize, 1 << 20);
  EXPECT_EQ(std::string(static_cast<char*>(unpacked), static_cast<size_t>(unpackedSize)), data);
  DeAllocMem(packed);
  DeAllocMem(unpacked);

  // Cleared: the next value is a zlib stream that stock zlib inflates.
  e.SetOnCompress(nullptr);
  e.SetOnDecompress(nullptr);
  m.Compress(data.data(), 3000, TNORVEXCompressionLevel(6), packed, packedSize);
  std::string inflated(3000, '\0');
  // An in-out value for uncompress: the buffer's capacity going in, the real length coming out. A
  // stream holding more than 3000 bytes would fail with Z_BUF_ERROR, and a shorter one would leave
  // zero characters that the comparison catches.
  uLongf inflatedSize = 3000;
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &inflatedSize,
                       static_cast<const Bytef*>(packed), static_cast<uLong>(packedSize)),
            Z_OK);
  EXPECT_EQ(inflated, data);
  DeAllocMem(packed);

  // A raising handler gives 15001; a block it made before is the engine's to free.
  e.SetOnCompress([](TNORVEXBaseObject*, const void*, int32_t, uint8_t, void*& out, int32_t&) {
    // The block exists before the exception leaves the handler, so the caller of the handler sees
    // a non-null output together with a failure and has to clean up.
    out = AllocMem(10);
    throw std::runtime_error("disk full");
  });
  try {
    m.Compress(data.data(), 3000, TNORVEXCompressionLevel(1), packed, packedSize);
    ADD_FAILURE() << "no error";
  } catch (const ENORVEXEngineError& error) {
    EXPECT_EQ(error.FErrorCode, NORVEX_COMPRESS);
  }
  // The half-made result does not reach the caller: the pointer comes back null, so nothing has to
  // be freed here after a failed Compress.
  EXPECT_EQ(packed, nullptr);
}

// Each call runs one whole handler or the engine's own compression while another thread assigns and clears
// the handler.
TEST(EngineCompressionEvents, WorkerThreadWhileHandlersChange) {
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance& e = EngineInstance();
  TNORVEXEngineManager& m = EngineManager();
  const std::string data(200, 'z');
  std::atomic<bool> done{false};
  // Plain ints are enough for the three counters, since the worker alone writes them and the main
  // thread reads them after join, which orders the accesses. The done flag is atomic because both
  // threads use it at the same time.
  int handled = 0;
  int builtIn = 0;
  int wrong = 0;
  std::thread worker([&] {
    for (int i = 0; i < 3000; ++i) {
      void* packed = nullptr;
      int32_t packedSize = 0;
      m.Compress(data.data(), 200, TNORVEXCompressionLevel(1), packed, packedSize);
      const auto* bytes = static_cast<const char*>(packed);
      // Size and content together identify the handler's output. A zlib stream carries a 2-byte
      // header and a 4-byte checksum, so it cannot be as short as 4 bytes and the two formats are
      // not confused.
      if (packedSize == 4 && std::memcmp(bytes, "MARK", 4) == 0) {
        ++handled;
      } else {
        std::string inflated(200, '\0');
        uLongf size = 200;
        // Anything but the marker must inflate to exactly the original data. A result mixed from
        // the two ways, such as one's bytes with the other's size, would end up in the wrong
        // counter.
        const bool ok = uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                                   reinterpret_cast<const Bytef*>(bytes), static_cast<uLong>(packedSize)) == Z_OK;
        if (ok && inflated == data) {
          ++builtIn;
        } else {
          ++wrong;
        }
      }
      // Whichever way the block was made, a handler's AllocMem or the engine's compression, the
      // caller releases it the same way.
      DeAllocMem(packed);
    }
    done = true;
  });
  const std::string marker = "MARK";  // each handler owns its copy, freed when replaced
  // Keeps swapping for as long as the worker runs. How many calls meet a handler depends on
  // scheduling, so the test does not demand a minimum for either kind.
  for (int i = 0; !done.load(); ++i) {
    if (i % 2 == 0) {
      // The marker is captured by value so that the handler owns memory of its own. If a replaced
      // handler were destroyed during a call on the worker, that call would read a freed string.
      e.SetOnCompress([marker](TNORVEXBaseObject*, const void*, int32_t, uint8_t, void*& out, int32_t& outBytes) {
        out = AllocMem(4);
        std::memcpy(out, marker.data(), 4);
        outBytes = 4;
      });
    } else {
      e.SetOnCompress(nullptr);
    }
  }
  worker.join();
  EXPECT_EQ(wrong, 0);
  // Each pass of the worker adds one to exactly one of the three counters, so with wrong at 0 the
  // other two have to add up to the 3000 passes.
  EXPECT_EQ(handled + builtIn, 3000);
}

// ---- Text filters ----

TEST(EngineTextFilterEvents, FiltersSeeUtf8AndChangeWhatIsIndexed) {
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance& e = EngineInstance();
  TNORVEXEngineManager& m = EngineManager();
  std::vector<std::string> seen;
  e.SetOnTextIndexFilter([&](TNORVEXBaseObject*, const std::string& table, const std::string& field,
                             std::string& text) {
    // Records what the filter receives before it changes the text, so the names and the text can
    // be checked in the encoding in which they arrive.
    seen.push_back(table + "." + field + ":" + text);
    // The space and the seven letters are 8 bytes. The phrase has to be present: otherwise find
    // returns npos and erase throws std::out_of_range.
    text.erase(text.find(" private"), 8);
  });
  void* output = nullptr;
  int32_t outputLength = 0;
  // The accented letter is the single byte E9 here, while the filter sees the two bytes C3 A9. The
  // text is converted on the way in and back again on the way out, so the caller gets E9 once
  // more.
  const std::string input = "Caf\xE9 private notes";
  m.TextIndexFilter("Caf\xE9s", "Memo", input.data(), static_cast<int32_t>(input.size()), output, outputLength);
  EXPECT_EQ(std::string(static_cast<char*>(output), static_cast<size_t>(outputLength)), "Caf\xE9 notes");
  // With a filter installed the output is a separate block that the caller has to free. Without
  // one it is the input pointer itself, as shown further down, and must not be freed.
  DeAllocMem(output);
  EXPECT_EQ(seen, (std::vector<std::string>{"Caf\xC3\xA9s.Memo:Caf\xC3\xA9 private notes"}));

  // The handler answers through the include reference: false keeps the token out of the list.
  // Tokens that do not equal the word get true.
  e.SetOnTextIndexTokenFilter([](TNORVEXBaseObject*, const std::string&, const std::string&,
                                 const std::string& token, bool& include) { include = token != "secret"; });
  TNORVEXLocaleStringList words;
  std::vector<std::string> stopWords;
  std::string spaces;
  std::string includes;
  // Supplies the separator and include characters for BuildWordList. The stop words are fetched as
  // well but not passed on, so the missing word below is the token filter's doing.
  e.GetDefaultTextIndexParams(stopWords, spaces, includes);
  e.BuildWordList("Notes", "Memo", "public secret words", words, spaces, includes, false, false);
  int index = 0;
  EXPECT_FALSE(words.Find("secret", index));
  EXPECT_TRUE(words.Find("public", index));
  // Two of the three words are left, which rules out that the filter removed more than the one it
  // refused.
  EXPECT_EQ(words.Count(), 2);

  // Cleared: the text goes through unfiltered and every word is kept.
  e.SetOnTextIndexFilter(nullptr);
  e.SetOnTextIndexTokenFilter(nullptr);
  m.TextIndexFilter("T", "F", input.data(), static_cast<int32_t>(input.size()), output, outputLength);
  // Compares the pointers, not the text: without a filter no copy is made, the output aliases the
  // input and there is nothing to free.
  EXPECT_EQ(output, input.data());
  // The list still holds the two words from the first call. A count of 3 afterwards means that
  // they are not counted a second time.
  e.BuildWordList("Notes", "Memo", "public secret words", words, spaces, includes, false, false);
  EXPECT_EQ(words.Count(), 3);
}

// ---- Server events ----

class TUserData : public TNORVEXBaseObject {
 public:
  // Deriving from TNORVEXBaseObject lets the object travel through the events' user data argument,
  // and dynamic_cast finds it again on the other side.
  explicit TUserData(std::string name) : Name(std::move(name)) {}
  std::string Name;
};

// One object is created in the connect event, carried by the caller through reconnect, login and
// logout, and deleted in the disconnect event. The log shows which object each event received.
TEST_F(ServerEngine, ConnectUserDataReachesTheSessionsLaterEvents) {
  TNORVEXEngineInstance& e = EngineInstance();
  TNORVEXEngineManager& m = EngineManager();
  std::vector<std::string> log;
  // dynamic_cast returns null for a null pointer as well as for an object of another class, so
  // both read as "none" in the log.
  const auto name = [](TNORVEXBaseObject* data) {
    auto* user = dynamic_cast<TUserData*>(data);
    return user != nullptr ? user->Name : std::string("none");
  };
  e.SetOnServerConnect([&](TNORVEXBaseObject*, bool encrypted, const std::string& address,
                           TNORVEXBaseObject*& userData) {
    log.push_back("connect " + std::to_string(encrypted) + " " + address + " " + name(userData));
    // Assigning through the reference hands the object to the caller of ServerConnect as its
    // return value. The log entry is written first, which is why it shows "none" for this event.
    userData = new TUserData("conn1");
  });
  e.SetOnServerReconnect([&](TNORVEXBaseObject*, bool encrypted, const std::string& address,
                             TNORVEXBaseObject* userData) {
    log.push_back("reconnect " + std::to_string(encrypted) + " " + address + " " + name(userData));
  });
  e.SetOnServerLogin([&](TNORVEXBaseObject*, const std::string& user, TNORVEXBaseObject* userData) {
    log.push_back("login " + user + " " + name(userData));
  });
  // Logout receives the pointer by reference, so a handler could exchange it. This one leaves it
  // alone, and the same object therefore arrives at disconnect.
  e.SetOnServerLogout([&](TNORVEXBaseObject*, TNORVEXBaseObject*& userData) {
    log.push_back("logout " + name(userData));
  });
  e.SetOnServerDisconnect([&](TNORVEXBaseObject*, TNORVEXBaseObject* userData, const std::string& last) {
    log.push_back("disconnect " + name(userData) + " " + last);
    // Disconnect is the last event of the connection, so the object made at connect ends here. The
    // pointer is passed by value, so the caller's copy still holds the old address and must not be
    // used again.
    delete userData;
  });
  // The result has to be kept and passed to the later calls by hand; that is how the events of one
  // connection are tied together.
  TNORVEXBaseObject* userData = m.ServerConnect(true, "127.0.0.5");
  m.ServerReconnect(false, "127.0.0.6", userData);
  m.ServerLogin("Cl\xE9rk", userData);
  m.ServerLogout(userData);
  m.ServerDisconnect(userData, "127.0.0.6");
  EXPECT_EQ(log, (std::vector<std::string>{"connect 1 127.0.0.5 none", "reconnect 0 127.0.0.6 conn1",
                                           "login Cl\xC3\xA9rk conn1", "logout conn1",
                                           "disconnect conn1 127.0.0.6"}));
}

TEST_F(ServerEngine, LogStartStopAndScheduledEvents) {
  TNORVEXEngineInstance& e = EngineInstance();
  TNORVEXEngineManager& m = EngineManager();
  std::vector<std::string> log;
  std::vector<TLogRecord> kept;
  e.SetOnServerStart([&](TNORVEXBaseObject*) { log.push_back("start"); });
  e.SetOnServerStop([&](TNORVEXBaseObject*) { log.push_back("stop"); });
  // This handler and the next two form a small log store over one vector: append, count, and read
  // by number. They capture local variables, so they work just while this test runs.
  e.SetOnServerLogEvent([&](TNORVEXBaseObject*, const TLogRecord& record) { kept.push_back(record); });
  e.SetOnServerLogCount([&](TNORVEXBaseObject*, int32_t& count) { count = static_cast<int32_t>(kept.size()); });
  e.SetOnServerLogRecord([&](TNORVEXBaseObject*, int32_t number, TLogRecord& record) {
    // Record numbers start at 1, so number 1 is element 0. For a number outside the range the
    // record is left as it came in.
    if (number >= 1 && number <= static_cast<int32_t>(kept.size())) record = kept[static_cast<size_t>(number - 1)];
  });
  e.SetOnServerScheduledEvent([&](TNORVEXBaseObject*, const std::string& event, bool& completed) {
    // Logs the flag before changing it, so the entry "event Backup 0" proves that the handler was
    // given false.
    log.push_back("event " + event + " " + std::to_string(completed));
    completed = true;
  });
  TLogRecord record;
  // The cast wraps at 256, so bytes 256 and up start again from 0 and the last one, index 415,
  // holds 415 - 256 = 159.
  for (size_t i = 0; i < record.Bytes.size(); ++i) record.Bytes[i] = static_cast<uint8_t>(i);
  m.LogServerEvent(record);
  // Makes the second record differ from the first in its last byte alone, 238 against 159. A copy
  // that stopped short or a store that shared one record would be noticed.
  record.Bytes[415] = 0xEE;
  m.LogServerEvent(record);
  EXPECT_EQ(e.GetServerLogCount(), 2);
  EXPECT_EQ(e.GetServerLogRecord(2).Bytes, record.Bytes);  // all 416 bytes
  EXPECT_EQ(e.GetServerLogRecord(1).Bytes[415], 415 % 256);
  // Record 3 does not exist, so the handler does not touch it and the caller sees a
  // default-constructed record.
  EXPECT_EQ(e.GetServerLogRecord(3).Bytes, TLogRecord{}.Bytes);
  m.ServerStart();
  bool completed = false;
  m.ServerScheduledEvent("Backup", completed);
  EXPECT_TRUE(completed);
  m.ServerStop();
  EXPECT_EQ(log, (std::vector<std::string>{"start", "event Backup 0", "stop"}));

  // Without handlers each callback returns at once.
  e.SetOnServerLogCount(nullptr);
  e.SetOnServerScheduledEvent(nullptr);
  EXPECT_EQ(e.GetServerLogCount(), 0);
  // Reset from the true that the handler gave earlier, so that false after the call shows the
  // callback wrote nothing.
  completed = false;
  m.ServerScheduledEvent("Backup", completed);
  EXPECT_FALSE(completed);
}

// The text of a string parameter in a native buffer, or "null".
std::string TextAt(const std::vector<uint8_t>& buffer, const TNORVEXFieldDefinition& definition) {
  // The byte at the definition's offset is the null flag, 0 for null, and the text starts one byte
  // later and ends at its zero byte. The at() call throws if the offset lies beyond the buffer.
  if (buffer.at(definition.Offset) == 0) return "null";
  return reinterpret_cast<const char*>(buffer.data() + definition.Offset + 1);
}

// Calls one procedure that replaces the parameters, one that leaves them alone and one with no
// handler installed. The same output variables are reused, so each call must also get rid of what
// the previous one left.
TEST_F(ServerEngine, ProceduresReadAndAnswerThroughRemoteParams) {
  TNORVEXEngineInstance& e = EngineInstance();
  TNORVEXEngineManager& m = EngineManager();
  TNORVEXSessionManager* session = nullptr;
  m.StartSession(session);

  TNORVEXParams incoming;
  incoming.CreateParam(ftString, "DataName")->SetAsString("Stock");
  TNORVEXNativeParams in;
  // Turns the parameter objects into the definitions and value buffer that ServerProcedure takes.
  // The same native form is passed to all three calls.
  incoming.GetNativeBuffer(in);

  std::vector<TNORVEXSession*> wrappers;
  std::vector<std::string> names;
  e.SetOnServerProcedure([&](TNORVEXBaseObject*, TNORVEXSession* serverSession, const std::string& procedure) {
    wrappers.push_back(serverSession);
    names.push_back(procedure);
    if (procedure != "Backup") return;  // an unknown procedure answers the caller's own parameters
    TNORVEXParams& params = serverSession->RemoteParams();
    // Must be read before Clear, which removes the incoming parameters. The string is a copy, so
    // it is still there for building the answer.
    const std::string dataName = serverSession->RemoteParamByName("DataName")->AsString();
    params.Clear();
    params.CreateParam(ftString, "Result")->SetAsString(dataName + " saved");
    params.CreateParam(ftBlob, "Log")->SetAsBlob(std::string(3000, 'x'));
    params.CreateParam(ftMemo, "Note")->SetAsMemo("done");
  });

  // Starts at a value that no call here returns, so a count that was never written would not pass
  // for a result.
  uint16_t count = 99;
  std::vector<TNORVEXFieldDefinition> definitions;
  std::vector<uint8_t> values;
  std::vector<std::vector<uint8_t>> blobs;
  m.ServerProcedure(session, "Backup", in.Count(), in.Definitions.data(), in.Values.data(), count, definitions,
                    values, blobs);
  // Fatal on mismatch, because the following checks index the definitions. The three are the
  // string and the two BLOB kinds that the handler created.
  ASSERT_EQ(count, 3);
  ASSERT_EQ(definitions.size(), 3u);
  EXPECT_EQ(definitions[0].FieldName, "Result");
  EXPECT_EQ(TextAt(values, definitions[0]), "Stock saved");
  EXPECT_EQ(definitions[1].FieldName, "Log");
  ASSERT_EQ(blobs.size(), 2u);  // in BLOB-parameter order
  EXPECT_EQ(blobs[0], std::vector<uint8_t>(3000, 'x'));
  // Compares the first four bytes, so the check does not depend on whether anything follows the
  // memo text in the buffer.
  EXPECT_EQ(std::string(blobs[1].begin(), blobs[1].end()).substr(0, 4), "done");

  m.ServerProcedure(session, "Unknown", in.Count(), in.Definitions.data(), in.Values.data(), count, definitions,
                    values, blobs);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(definitions[0].FieldName, "DataName");
  EXPECT_EQ(TextAt(values, definitions[0]), "Stock");
  // The previous call left two BLOBs in this vector. That it is empty now shows that
  // ServerProcedure replaces old output instead of adding to it.
  EXPECT_TRUE(blobs.empty());
  ASSERT_EQ(wrappers.size(), 2u);
  EXPECT_EQ(wrappers[0], wrappers[1]);  // one wrapper per session manager
  EXPECT_TRUE(wrappers[0]->AcquiredHandle());
  EXPECT_EQ(names, (std::vector<std::string>{"Backup", "Unknown"}));

  e.SetOnServerProcedure(nullptr);
  m.ServerProcedure(session, "Backup", in.Count(), in.Definitions.data(), in.Values.data(), count, definitions,
                    values, blobs);
  // The count was 1 after the previous call, so the 0 was written by this call even though there
  // is no handler to answer it.
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(definitions.empty());
  EXPECT_TRUE(values.empty());
  // Deactivation frees the session manager and with it the wrapper.
}

// ---- Custom functions through the expression evaluator ----

class EngineCustomFunctions : public ::testing::Test {
 protected:
  // Registers the functions first, then the one handler that serves them all, and activates the
  // engine last. The declared result types differ while the arguments stay simple, because the
  // tests are about converting the answer.
  EngineCustomFunctions() {
    TNORVEXFunctions& functions = EngineInstance().Functions();
    functions.CreateFunction(ftString, "myfunc")->Params().CreateFunctionParam(ftInteger);
    functions.CreateFunction(ftInteger, "AsInt")->Params().CreateFunctionParam(ftInteger);
    functions.CreateFunction(ftBCD, "AsBcd")->Params().CreateFunctionParam(ftInteger);
    functions.CreateFunction(ftBoolean, "AsBool")->Params().CreateFunctionParam(ftInteger);
    functions.CreateFunction(ftString, "Echo")->Params().CreateFunctionParam(ftString);
    // Copies what it receives into the fixture's members, where the test reads it after Evaluate,
    // then raises or returns Answer as the test has chosen. Capturing this ties the handler to the
    // lifetime of the fixture.
    EngineInstance().SetOnCustomFunction([this](TNORVEXBaseObject* sender, const std::string& name,
                                                TNORVEXParams& params, Variant& result) {
      EXPECT_EQ(sender, &EngineInstance());
      EXPECT_TRUE(result.IsNull());
      Name = name;
      ParamName = params.Count() > 0 ? params.GetParam(0)->Name() : "";
      ParamNull = params.Count() > 0 && params.GetParam(0)->IsNull();
      // Stays at -1 unless the first parameter is a non-null integer, so a text or null argument
      // is not taken for a number.
      ParamValue = params.Count() > 0 && !ParamNull && params.GetParam(0)->DataType() == ftInteger
                       ? params.GetParam(0)->AsInteger()
                       : -1;
      // Comes after the members are recorded, so they describe the call even when the handler
      // fails.
      if (Raise) throw std::runtime_error("handler failed");
      result = Answer;
    });
    EngineInstance().SetActive(true);
    Verifier.FErrorCode = NORVEX_INVALIDFILTER;
    // Verification and evaluation both look columns up in Row, here through VerifyField and later
    // through EvaluateField, so a name in the expression resolves to the same test column in both.
    Verifier.SetFieldCallback(&Row, test::TTestColumns::VerifyField);
    Row.Add("Qty", NORVEX_INTEGER, 0, 4);
    Row.Set<int32_t>("Qty", 7);
  }

  // Parses, verifies and evaluates the text; the tree keeps the value.
  TNORVEXExprTree Evaluate(const std::string& text) {
    Parser.SetExpression(text.c_str(), 1, 1);
    // Loads the first token, which ParseExpression1 then starts from. The steps depend on each
    // other: the tree has to be parsed before it can be verified and verified before it is
    // evaluated.
    Parser.NextToken();
    TNORVEXExprTree tree = Parser.ParseExpression1(TNORVEXParseOptions{pmAllowExtPredicates});
    Verifier.VerifyExpression(tree.get(), false, true);
    // Gives the arguments a source name, which becomes part of the parameter name for a column, as
    // in "Orders_Qty_1". A constant argument is named "Param_1" regardless.
    for (int i = 0; i < tree->ArgumentCount(); ++i) tree->GetArgumentExpToken(i)->FSourceAlias = "Orders";
    EvaluateExpressionToken(tree.get(), nullptr, &Row, 0, test::TTestColumns::EvaluateField);
    return tree;
  }

  TNORVEXRuntime Runtime;
  TNORVEXExprParser Parser{nullptr};
  TNORVEXExprVerifier Verifier{nullptr};
  test::TTestColumns Row;
  // Set by a test before Evaluate and returned by the handler as the function's result.
  Variant Answer = Variant::Null();
  bool Raise = false;
  // This and the three members below are written by the handler during a call and keep their old
  // values when it does not run, so a test that expects no call has to clear them first.
  std::string Name;
  std::string ParamName;
  int32_t ParamValue = 0;
  bool ParamNull = false;
};

TEST_F(EngineCustomFunctions, ArgumentsArriveAsParameters) {
  Answer = Variant(42);
  TNORVEXExprTree tree = Evaluate("MyFunc(1)");
  // The function was registered as "myfunc" and called as "MyFunc", and the handler still gets one
  // upper-case spelling. A handler that compares names has to compare with that one.
  EXPECT_EQ(Name, "MYFUNC");
  EXPECT_EQ(ParamName, "Param_1");
  EXPECT_EQ(ParamValue, 1);
  ASSERT_FALSE(tree->FIsNull);
  EXPECT_STREQ(tree->ValueText(), "42");
  tree = Evaluate("myfunc(Qty)");
  // A column argument is named from its alias, its field and its position in the argument list,
  // joined by underscores. Its value is the 7 that the fixture stored in the row.
  EXPECT_EQ(ParamName, "Orders_Qty_1");
  EXPECT_EQ(ParamValue, 7);
  // A blank text argument arrives as null; a text keeps its value.
  Answer = Variant("x");
  Evaluate("Echo('   ')");
  EXPECT_TRUE(ParamNull);
  // The trailing blank does not make this text blank as a whole, so it arrives as a value and not
  // as null.
  Evaluate("Echo('a ')");
  EXPECT_FALSE(ParamNull);
}

TEST_F(EngineCustomFunctions, ResultsConvertToTheDeclaredType) {
  // One row of the table: the call to evaluate, what the handler returns, and how the converted
  // result should read.
  struct Case {
    const char* text;
    Variant answer;
    const char* expected;  // "null", the text, or the value as the test renders it
  };
  // Has to outlive the table, because one row keeps its c_str() pointer as the expected text.
  const std::string long600(600, 'w');
  // The declared result type decides. A string function returns 600 characters in full, while
  // unsigned and ShortInt variants give null although Smallint works. An integer function accepts
  // "123" and 2.0 but gives null for "abc" and for 2 to the 40th, which does not fit 32 bits. The
  // currency value 123456 is 12.3456 counted in ten-thousandths, hence four places.
  const std::vector<Case> cases = {
      {"MyFunc(1)", Variant(42), "42"},
      {"MyFunc(1)", Variant("abc"), "abc"},
      {"MyFunc(1)", Variant(long600), long600.c_str()},
      {"MyFunc(1)", Variant::Null(), "null"},
      {"MyFunc(1)", Variant(), "null"},
      {"MyFunc(1)", Variant::FromLongWord(5), "null"},
      {"MyFunc(1)", Variant::FromWord(5), "null"},
      {"MyFunc(1)", Variant::FromShortInt(5), "null"},
      {"MyFunc(1)", Variant::FromUInt64(5), "null"},
      {"MyFunc(1)", Variant::FromSmallint(-5), "-5"},
      {"AsInt(1)", Variant("abc"), "null"},
      {"AsInt(1)", Variant("123"), "int 123"},
      {"AsInt(1)", Variant(2.0), "int 2"},
      {"AsInt(1)", Variant(long600), "null"},
      {"AsInt(1)", Variant(int64_t{1} << 40), "null"},
      {"AsBool(1)", Variant(true), "bool 1"},
      {"AsBool(1)", Variant(false), "bool 0"},
      {"AsBcd(1)", Variant::FromCurrency(123456), "bcd 123456 places 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " <- " + c.expected);
    Answer = c.answer;
    TNORVEXExprTree tree = Evaluate(c.text);
    // Stays empty if the result has a type that none of the branches below handles, so the
    // comparison fails instead of passing by accident.
    std::string got;
    if (tree->FIsNull) {
      got = "null";
    } else if (tree->FDataType == NORVEX_STRING) {
      got = tree->ValueText();
    } else if (tree->FDataType == NORVEX_INTEGER) {
      int32_t v = 0;
      // The value is raw bytes in the tree. Copying them out avoids reading through a pointer of
      // another type or alignment.
      std::memcpy(&v, tree->Value(), 4);
      got = "int " + std::to_string(v);
    } else if (tree->FDataType == NORVEX_BOOLEAN) {
      // A boolean result takes two bytes in the tree, unlike a C++ bool, so it is read as a 16-bit
      // number.
      uint16_t v = 0;
      std::memcpy(&v, tree->Value(), 2);
      got = "bool " + std::to_string(v);
    } else if (tree->FDataType == NORVEX_BCD) {
      TBcd bcd;
      std::memcpy(&bcd, tree->Value(), sizeof(bcd));
      // The low six bits of SignSpecialPlaces hold the number of decimal places; the mask removes
      // the two bits above them.
      got = "bcd " + std::to_string(TBCDToCurr(bcd)) + " places " + std::to_string(bcd.SignSpecialPlaces & 0x3F);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(EngineCustomFunctions, RaisingOrClearedHandlerGivesNull) {
  Raise = true;
  // The answer would be valid, so the null result can come from the exception alone. Unlike in the
  // triggers below, the handler's error does not reach the caller.
  Answer = Variant(42);
  EXPECT_TRUE(Evaluate("MyFunc(1)")->FIsNull);
  Raise = false;
  EngineInstance().SetOnCustomFunction(nullptr);
  // Emptied after the first call had filled it, so that it is still empty at the end shows that
  // the cleared handler was not called.
  Name.clear();
  EXPECT_TRUE(Evaluate("MyFunc(1)")->FIsNull);
  EXPECT_EQ(Name, "");
}

// ---- Transaction and SQL triggers ----

class EngineDatabaseTriggers : public ::testing::Test {
 protected:
  // The database has to be open before the tables are created, because they are made through its
  // handle.
  void SetUp() override {
    Db.SetDatabaseName("Shop");
    Db.SetDirectory(Dir.Path());
    Db.Open();
    test::CreateStaffIn(*Db.Handle(), "staff");
    test::CreateStaffIn(*Db.Handle(), "orders");
  }

  // The order of these members matters, since they are destroyed in reverse: first the database,
  // then the directory that holds its files, and the runtime at the end.
  TNORVEXRuntime Runtime;
  test::TTempDir Dir;
  TNORVEXDatabase Db{nullptr};
};

TEST_F(EngineDatabaseTriggers, TransactionTriggersGetTheSameWrappers) {
  TNORVEXEngineInstance& e = EngineInstance();
  std::vector<std::string> log;
  std::vector<TNORVEXSession*> sessions;
  std::vector<TNORVEXDatabase*> databases;
  // Shared by the three triggers, so the two lists end up with one entry per trigger call, in the
  // order of the calls.
  const auto seen = [&](TNORVEXSession* session, TNORVEXDatabase* database) {
    sessions.push_back(session);
    databases.push_back(database);
  };
  e.SetStartTransactionTrigger([&](TNORVEXBaseObject*, TNORVEXSession* session, TNORVEXDatabase* database,
                                   const std::vector<std::string>* tables) {
    seen(session, database);
    std::string names;
    // A null list stands for a transaction on the whole database, so it is tested before the names
    // are read and is logged differently from a list.
    if (tables != nullptr)
      for (const std::string& t : *tables) names += " " + t;
    log.push_back(tables == nullptr ? "start all" : "start" + names);
  });
  e.SetCommitTrigger([&](TNORVEXBaseObject*, TNORVEXSession* session, TNORVEXDatabase* database) {
    seen(session, database);
    log.push_back("commit");
  });
  e.SetRollbackTrigger([&](TNORVEXBaseObject*, TNORVEXSession* session, TNORVEXDatabase* database) {
    seen(session, database);
    log.push_back("rollback");
  });
  Db.StartTransaction();
  Db.Commit();
  const std::vector<std::string> tables{"staff"};
  Db.StartTransaction(&tables);
  Db.Rollback();
  EXPECT_EQ(log, (std::vector<std::string>{"start all", "commit", "start staff", "rollback"}));
  // Two transactions with a start and an end each make four calls. Fatal on mismatch, because the
  // loop and the checks after it index these lists.
  ASSERT_EQ(sessions.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(sessions[i], sessions[0]);
    EXPECT_EQ(databases[i], databases[0]);
  }
  // The wrappers stand for the program's own session manager and database manager.
  EXPECT_NE(sessions[0], &Session());
  EXPECT_NE(databases[0], &Db);
  // The wrapper is another object than the program's session but works on the same underlying
  // handle. The database wrapper below follows the same pattern.
  EXPECT_EQ(sessions[0]->Handle(), Session().Handle());
  EXPECT_TRUE(sessions[0]->AcquiredHandle());
  EXPECT_EQ(databases[0]->Handle(), Db.Handle());
  // Closing the database frees its wrapper with its manager; the session wrapper stays with the session.
  Db.Close();
  Db.Open();
  Db.StartTransaction();
  Db.Commit();
  EXPECT_EQ(sessions.back(), sessions[0]);
  // Compares through the newest wrapper. The pointers gathered before the close refer to a wrapper
  // that is gone, so they must not be followed any more.
  EXPECT_EQ(databases.back()->Handle(), Db.Handle());
  // Deactivation frees the session manager and with it both wrappers.
  const std::string wrapperName = sessions[0]->SessionName();
  // Looked up by name, which was copied beforehand: after deactivation the wrapper can no longer
  // be asked for it.
  EXPECT_EQ(e.FindSession(wrapperName), sessions[0]);
  Db.Close();
  e.SetActive(false);
  EXPECT_EQ(e.FindSession(wrapperName), nullptr);
}

TEST_F(EngineDatabaseTriggers, RaisingTriggersBecomeEngineErrors) {
  TNORVEXEngineInstance& e = EngineInstance();
  e.SetStartTransactionTrigger([](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*,
                                  const std::vector<std::string>*) { throw std::runtime_error("not today"); });
  try {
    Db.StartTransaction();
    ADD_FAILURE() << "no error";
  } catch (const ENORVEXEngineError& error) {
    // The exception from the handler is turned into an engine error with the trigger's own code,
    // and its text is kept as the message.
    EXPECT_EQ(error.FErrorCode, 11315);
    EXPECT_EQ(error.FErrorMessage, "not today");
    // The error names the database by its directory, passed through RemoveBS, and not by the name
    // "Shop" that the component was given.
    EXPECT_EQ(error.FErrorDatabaseName, RemoveBS(Dir.Path()));
    EXPECT_NE(std::string(error.what()).find("transaction trigger"), std::string::npos);
  }
  // A failure in the start trigger leaves no transaction behind, so StartTransaction can be called
  // again right after it.
  EXPECT_FALSE(Db.InTransaction());
  // An engine error passes unchanged, and so does what is not a std::exception.
  e.SetStartTransactionTrigger([](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*,
                                  const std::vector<std::string>*) { EngineManager().RaiseError(NORVEX_KEYVIOL); });
  try {
    Db.StartTransaction();
    ADD_FAILURE() << "no error";
  } catch (const ENORVEXEngineError& error) {
    // The code arrives as it was raised and is not replaced by 11315, so a caller can still tell
    // the original cause.
    EXPECT_EQ(error.FErrorCode, NORVEX_KEYVIOL);
  }
  e.SetStartTransactionTrigger(
      [](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::vector<std::string>*) { throw 7; });
  // An int does not derive from std::exception, so it is not converted and the caller has to be
  // ready for the raw type.
  EXPECT_THROW(Db.StartTransaction(), int);
  e.SetStartTransactionTrigger(nullptr);

  // The SQL trigger: the statement kind mapped, the text as UTF-8, 11316 for a failure.
  std::string seen;
  e.SetSQLTrigger([&](TNORVEXBaseObject*, TNORVEXSession* session, TNORVEXDatabase* database,
                      TSQLStatementType type, const std::string& sql, double time, int32_t rows) {
    EXPECT_EQ(database->Handle(), Db.Handle());
    EXPECT_TRUE(session->AcquiredHandle());
    // Statement kind 16 passed to SQLTrigger shows up here as 6, so the handler gets the mapped
    // value. std::to_string writes the time with six decimals, which is where "0.500000" comes
    // from.
    seen = std::to_string(type) + " " + sql + " " + std::to_string(time) + " " + std::to_string(rows);
    // The test uses a negative row count as its signal to make the handler fail; the second call
    // below passes -1 for that purpose.
    if (rows < 0) throw std::runtime_error("bad rows");
  });
  EngineManager().SQLTrigger(Session().Handle(), Db.Handle(), 16, "CREATE INDEX \"Caf\xE9\"", 0.5, 3);
  EXPECT_EQ(seen, "6 CREATE INDEX \"Caf\xC3\xA9\" 0.500000 3");
  try {
    EngineManager().SQLTrigger(Session().Handle(), Db.Handle(), 1, "SELECT 1", 0, -1);
    ADD_FAILURE() << "no error";
  } catch (const ENORVEXEngineError& error) {
    EXPECT_EQ(error.FErrorCode, 11316);
    EXPECT_EQ(error.FErrorMessage, "bad rows");
    EXPECT_EQ(std::string(error.what()),
              "NORVEX Engine Error # 11316 An error occurred during an SQL trigger on the database '" +
                  RemoveBS(Dir.Path()) + "' - bad rows");
  }
}

// ---- Record triggers and record errors ----

std::string TextOf(const Variant& value) { return value.IsNull() ? std::string() : value.AsString(); }

// The items table of the data-set tests, written through a table component while the six record triggers and
// the three error handlers watch.
class EngineRecordTriggers : public ::testing::Test {
 protected:
  void SetUp() override {
    Env.CreateTable("items");
    Table = Env.NewTable("items");
    Table->Open();
  }
  // The handlers capture local variables of the test body, which are gone by now, so they are
  // removed before the fixture's table and environment are destroyed and could cause another
  // event.
  void TearDown() override { ClearRecordEvents(); }

  // Static because it works on the engine instance alone. One test also calls it from inside a
  // running handler.
  static void ClearRecordEvents() {
    TNORVEXEngineInstance& e = EngineInstance();
    // The six trigger setters share one signature, so pointers to them fit in one list. The error
    // setters take handlers with an exception and an action as well, so they are called one by
    // one.
    for (auto set : {&TNORVEXEngineInstance::SetBeforeInsertTrigger, &TNORVEXEngineInstance::SetAfterInsertTrigger,
                     &TNORVEXEngineInstance::SetBeforeUpdateTrigger, &TNORVEXEngineInstance::SetAfterUpdateTrigger,
                     &TNORVEXEngineInstance::SetBeforeDeleteTrigger, &TNORVEXEngineInstance::SetAfterDeleteTrigger})
      (e.*set)(nullptr);
    e.SetOnInsertError(nullptr);
    e.SetOnUpdateError(nullptr);
    e.SetOnDeleteError(nullptr);
  }

  // Post runs the insert triggers and may throw. The table can then still be in insert state, and
  // the test has to cancel before going on.
  void Add(const std::string& name, int32_t qty, const std::string& notes = {}) {
    Table->Append();
    Table->FieldByName("Name")->SetAsString(name);
    Table->FieldByName("Qty")->SetAsInteger(qty);
    if (!notes.empty()) Table->FieldByName("Notes")->SetAsString(notes);
    Table->Post();
  }
  // Name=Qty of every stored row, in Qty order.
  std::string Rows() {
    // Leaves the table on this index and positioned after the last row, which is why the tests
    // call First before they edit or delete.
    Table->SetIndexName("ByQty");
    std::string rows;
    for (Table->First(); !Table->Eof(); Table->Next())
      rows += Table->FieldByName("Name")->AsString() + "=" + Table->FieldByName("Qty")->AsString() + " ";
    return rows;
  }

  test::TDataSetFixture Env;
  std::unique_ptr<TNORVEXTable> Table;
};

TEST_F(EngineRecordTriggers, SixHandlersSeeNewAndOldValues) {
  TNORVEXEngineInstance& e = EngineInstance();
  std::vector<std::string> log;
  std::vector<TNORVEXSession*> sessions;
  std::vector<TNORVEXDatabase*> databases;
  std::vector<TNORVEXRecordView*> views;
  // Builds one handler per stage. The label and the write flag are captured by value because they
  // are parameters that end when this call returns, while the lists belong to the test and are
  // captured by reference.
  const auto handler = [&](const std::string& kind, bool write) {
    return [&, kind, write](TNORVEXBaseObject*, TNORVEXSession* session, TNORVEXDatabase* database,
                            const std::string& tableName, TNORVEXRecordView* record) {
      sessions.push_back(session);
      databases.push_back(database);
      views.push_back(record);
      // An entry reads as stage, table, name/quantity, the old name, and "updating" when the view
      // accepts changes. The name has no old value during an insert, so that part is empty.
      log.push_back(kind + " " + tableName + " " + record->FieldByName("Name")->AsString() + "/" +
                    record->FieldByName("Qty")->AsString() + " old " +
                    TextOf(record->FieldByName("Name")->OldValue()) + (record->Updating() ? " updating" : ""));
      // Before an insert the handler completes the row; after one a write changes nothing.
      if (write) record->FieldByName("Qty")->SetAsInteger(record->FieldByName("Qty")->AsInteger() + 100);
    };
  };
  e.SetBeforeInsertTrigger(handler("before insert", true));
  e.SetAfterInsertTrigger(handler("after insert", true));
  e.SetBeforeUpdateTrigger(handler("before update", false));
  e.SetAfterUpdateTrigger(handler("after update", true));
  e.SetBeforeDeleteTrigger(handler("before delete", false));
  e.SetAfterDeleteTrigger(handler("after delete", false));
  // The quantity starts at 1 and the before trigger makes it 101. The after trigger sets 201 in
  // the view, but the row keeps 101.
  Add("bolt", 1);
  EXPECT_EQ(Rows(), "bolt=101 ");
  Table->First();
  Table->Edit();
  Table->FieldByName("Name")->SetAsString("nut");
  Table->Post();
  EXPECT_EQ(Rows(), "nut=101 ");
  Table->First();
  Table->Delete();
  EXPECT_EQ(Rows(), "");
  // The stages differ in what they show: before a delete the current and old values are the same,
  // after it the current ones are empty and just the old name is left. Update mode is on in the
  // three before stages and off in the after stages.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "before insert items bolt/1 old  updating", "after insert items bolt/101 old ",
                     "before update items nut/101 old bolt updating", "after update items nut/101 old bolt",
                     "before delete items nut/101 old nut updating", "after delete items / old nut"}));
  // One session wrapper, one database wrapper and one record view throughout.
  ASSERT_EQ(views.size(), 6u);
  for (size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(sessions[i], sessions[0]);
    EXPECT_EQ(databases[i], databases[0]);
    EXPECT_EQ(views[i], views[0]);
  }
  EXPECT_EQ(databases[0]->Handle(), &Table->Handle()->DatabaseManager());
  EXPECT_TRUE(sessions[0]->AcquiredHandle());
  EXPECT_FALSE(views[0]->Updating());
  EXPECT_EQ(Table->Handle()->CallbackRecordObject(), views[0]);
  // The cursor frees its view at close; the next open makes a new one.
  Table->Close();
  Table->Open();
  // Opening the table does not create a view. It appears with the first event that needs one, here
  // the insert below, since the handlers are still installed.
  EXPECT_EQ(Table->Handle()->CallbackRecordObject(), nullptr);
  Add("washer", 2);
  EXPECT_NE(Table->Handle()->CallbackRecordObject(), nullptr);
}

TEST_F(EngineRecordTriggers, RaisingHandlersBecomeTriggerErrors) {
  TNORVEXEngineInstance& e = EngineInstance();
  Add("bolt", 1);
  TNORVEXRecordView* seen = nullptr;
  e.SetBeforeUpdateTrigger([&](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                               TNORVEXRecordView* record) {
    seen = record;
    // Changes the row and then fails, so the final check on the rows also proves that this 7 was
    // discarded along with the new name.
    record->FieldByName("Qty")->SetAsInteger(7);
    throw std::runtime_error("too many");
  });
  Table->First();
  Table->Edit();
  Table->FieldByName("Name")->SetAsString("nut");
  try {
    Table->Post();
    ADD_FAILURE() << "no error";
  } catch (const ENORVEXEngineError& error) {
    EXPECT_EQ(error.FErrorCode, NORVEX_TRIGGERERROR);
    EXPECT_EQ(error.FErrorMessage, "too many");
    EXPECT_EQ(error.FErrorTableName, "items");
    EXPECT_EQ(std::string(error.what()),
              "NORVEX Engine Error # 11314 An error occurred during a trigger on the table 'items' - too many");
  }
  // The view left update mode; nothing was stored.
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(seen->Updating());
  // The failed Post leaves the edit open, so it has to be cancelled before the table can be read
  // from the start.
  Table->Cancel();
  EXPECT_EQ(Rows(), "bolt=1 ");
  // An engine error passes unchanged, and so does what is not a std::exception.
  e.SetBeforeUpdateTrigger([](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                              TNORVEXRecordView*) { EngineManager().RaiseError(NORVEX_KEYVIOL); });
  Table->First();
  Table->Edit();
  try {
    Table->Post();
    ADD_FAILURE() << "no error";
  } catch (const ENORVEXEngineError& error) {
    EXPECT_EQ(error.FErrorCode, NORVEX_KEYVIOL);
  }
  Table->Cancel();
  e.SetBeforeUpdateTrigger(nullptr);
  e.SetAfterInsertTrigger(
      [](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&, TNORVEXRecordView*) { throw 7; });
  EXPECT_THROW(Add("nut", 2), int);
  e.SetAfterInsertTrigger(nullptr);
  // Conditional, because this test does not fix which state the table is in after an exception
  // from the after stage.
  if (Table->State() == dsInsert) Table->Cancel();
  // The insert itself was stored before its after stage.
  EXPECT_EQ(Rows(), "bolt=1 nut=2 ");
}

TEST_F(EngineRecordTriggers, ViewLeavesUpdateModeWhateverTheHandlersDo) {
  TNORVEXEngineInstance& e = EngineInstance();
  // Fetches the view afresh at each use, since the cursor has none until an event has created it.
  const auto view = [&] { return dynamic_cast<TNORVEXRecordView*>(Table->Handle()->CallbackRecordObject()); };
  // A before handler that clears every handler: the after stage still ends its update mode.
  e.SetBeforeInsertTrigger([&](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                               TNORVEXRecordView* record) {
    record->FieldByName("Qty")->SetAsInteger(3);
    // The handler removes itself and the others during its own call, so later stages cannot rely
    // on finding a handler to know that update mode has to end.
    ClearRecordEvents();
  });
  Add("bolt", 1);
  ASSERT_NE(view(), nullptr);
  EXPECT_FALSE(view()->Updating());
  EXPECT_EQ(Rows(), "bolt=3 ");
  // An error handler that raises: its exception replaces the key violation, and the view is out of update mode.
  e.SetOnInsertError([](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                        TNORVEXRecordView*, const std::exception&, TDataAction& action) {
    action = daRetry;
    throw std::runtime_error("handler failed");
  });
  // Quantity 3 is already taken by "bolt" and must be unique, so the insert fails and the error
  // handler runs. Its retry answer has no effect, because the exception comes first.
  EXPECT_EQ(test::MessageOf([&] { Add("nut", 3); }), "handler failed");
  EXPECT_FALSE(view()->Updating());
  Table->Cancel();
  // An error with no handler for its operation: the before stage's update mode ends with the failure.
  e.SetOnInsertError(nullptr);
  // A handler for another operation is present, but a failed insert must not call it. ADD_FAILURE
  // would report it if that happened.
  e.SetOnDeleteError([](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                        TNORVEXRecordView*, const std::exception&, TDataAction&) { ADD_FAILURE(); });
  // Does nothing itself, but having a before trigger puts the view into update mode, which then
  // has to end although no insert error handler runs.
  e.SetBeforeInsertTrigger(
      [](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&, TNORVEXRecordView*) {});
  EXPECT_NE(test::MessageOf([&] { Add("washer", 3); }).find("Duplicate key"), std::string::npos);
  EXPECT_FALSE(view()->Updating());
  Table->Cancel();
  EXPECT_EQ(Rows(), "bolt=3 ");
}

// How a record-error handler answers and what follows: the error raised, a silent abort, the rows left.
struct TErrorAnswerCase {
  const char* Name;
  // With no value the handler returns without touching the action, and the tests expect the same
  // outcome as for daFail.
  std::optional<TDataAction> Answer;  // none: the handler answers nothing
  uint16_t Error;                     // 0: no engine error
  bool Aborts;
  const char* Rows;
};

TEST_F(EngineRecordTriggers, InsertErrorAnswers) {
  TNORVEXEngineInstance& e = EngineInstance();
  Add("bolt", 1);
  // The first three rows leave the table as it was, so each starts from one stored row. The retry
  // adds a row and therefore has to come last.
  const TErrorAnswerCase cases[] = {{"fail", daFail, NORVEX_KEYVIOL, false, "bolt=1 "},
                        {"no answer", std::nullopt, NORVEX_KEYVIOL, false, "bolt=1 "},
                        {"abort", daAbort, 0, true, "bolt=1 "},
                        {"retry", daRetry, 0, false, "bolt=1 nut=2 "}};
  for (const TErrorAnswerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int calls = 0;
    std::string seenTable;
    std::string seenError;
    e.SetOnInsertError([&](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string& tableName,
                           TNORVEXRecordView* record, const std::exception& error, TDataAction& action) {
      ++calls;
      seenTable = tableName;
      seenError = error.what();
      // The view accepts changes during the error handler, which is what allows a handler to
      // correct the row before asking for a retry.
      EXPECT_TRUE(record->Updating());
      if (!c.Answer) return;
      action = *c.Answer;
      // The correction goes into the caller's buffer, which the retry reads again.
      if (action == daRetry) record->FieldByName("Qty")->SetAsInteger(2);
    });
    Table->Append();
    Table->FieldByName("Name")->SetAsString("nut");
    Table->FieldByName("Qty")->SetAsInteger(1);
    // The code and the flag stay at these values when Post succeeds, which is the expected outcome
    // for a retry.
    uint16_t code = 0;
    bool aborted = false;
    try {
      Table->Post();
    } catch (const ENORVEXEngineError& error) {
      code = error.FErrorCode;
    } catch (const EAbort&) {
      aborted = true;
    }
    EXPECT_EQ(code, c.Error);
    EXPECT_EQ(aborted, c.Aborts);
    // One call is expected for the retry too: quantity 2 is free, so the second attempt succeeds
    // and no further error occurs.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenTable, "items");
    EXPECT_NE(seenError.find("Duplicate key"), std::string::npos) << seenError;
    auto* view = dynamic_cast<TNORVEXRecordView*>(Table->Handle()->CallbackRecordObject());
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->Updating());
    // A failed or aborted Post leaves the insert open, whereas a successful retry closes it, so
    // the cancel depends on the state.
    if (Table->State() == dsInsert) Table->Cancel();
    EXPECT_EQ(Rows(), c.Rows);
  }
}

TEST_F(EngineRecordTriggers, RetryAfterABeforeTriggerKeepsTheCorrection) {
  // A before trigger runs again on the retry, on the buffer the error handler corrected.
  TNORVEXEngineInstance& e = EngineInstance();
  Add("bolt", 1);
  std::vector<std::string> seen;
  e.SetBeforeInsertTrigger([&](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                               TNORVEXRecordView* record) {
    // Logs the quantity with which the trigger starts: 1 on the first attempt, 5 on the retry
    // after the correction below.
    seen.push_back(record->FieldByName("Qty")->AsString());
    // Adds one mark per run, and the changes of the first run stay in the buffer: "nut" becomes
    // "nut!" and then "nut!!". A trigger that is not written for it will repeat its effect on a
    // retry.
    record->FieldByName("Name")->SetAsString(record->FieldByName("Name")->AsString() + "!");
  });
  e.SetOnInsertError([&](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                         TNORVEXRecordView* record, const std::exception&, TDataAction& action) {
    record->FieldByName("Qty")->SetAsInteger(5);
    action = daRetry;
  });
  Table->Append();
  Table->FieldByName("Name")->SetAsString("nut");
  Table->FieldByName("Qty")->SetAsInteger(1);
  Table->Post();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "5"}));
  EXPECT_EQ(Rows(), "bolt=1 nut!!=5 ");
}

TEST_F(EngineRecordTriggers, UpdateErrorRetriesAfterTheLockGoes) {
  // A holds the record pessimistically; B (optimistic) posts, its handler cancels A's edit and retries.
  TNORVEXEngineInstance& e = EngineInstance();
  Add("bolt", 1);
  TNORVEXSession b(nullptr);
  b.SetSessionName("B");
  // Low limits let the conflict surface quickly as an error instead of holding up the test.
  b.SetLockRetryCount(1);
  b.SetLockWaitTime(1);
  b.SetLockProtocol(TLockProtocol::lpOptimistic);
  // Has to be set before Edit, because under the pessimistic protocol it is Edit that takes the
  // lock needed for the conflict.
  Session().SetLockProtocol(TLockProtocol::lpPessimistic);
  auto other = Env.NewTable("items", "B");
  other->Open();
  Table->First();
  Table->Edit();
  std::vector<uint16_t> codes;
  e.SetOnUpdateError([&](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                         TNORVEXRecordView*, const std::exception& error, TDataAction& action) {
    const auto* engineError = dynamic_cast<const ENORVEXEngineError*>(&error);
    codes.push_back(engineError != nullptr ? engineError->FErrorCode : 0);
    // Gives up A's lock while B's Post is still waiting for the handler's answer, so the repeated
    // attempt can get the record.
    Table->Cancel();
    action = daRetry;
  });
  other->First();
  other->Edit();
  other->FieldByName("Name")->SetAsString("theirs");
  other->Post();
  // Exactly one code means that the first attempt failed on the lock and the second went through.
  EXPECT_EQ(codes, (std::vector<uint16_t>{NORVEX_RECLOCKFAILED}));
  // The row was changed through the other session, so this table is refreshed before its contents
  // are compared.
  Table->Refresh();
  EXPECT_EQ(Rows(), "theirs=1 ");
}

TEST_F(EngineRecordTriggers, HandlersReadBlobCopies) {
  TNORVEXEngineInstance& e = EngineInstance();
  Add("bolt", 1, "old memo");
  std::vector<std::string> seen;
  // Only the after handler: the old memo still reads through the view.
  e.SetAfterUpdateTrigger([&](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                              TNORVEXRecordView* record) {
    seen.push_back(record->FieldByName("Notes")->AsString() + " / " +
                   record->FieldByName("Notes")->OldValue().AsString());
  });
  Table->First();
  Table->Edit();
  Table->FieldByName("Notes")->SetAsString("new memo");
  Table->Post();
  e.SetBeforeDeleteTrigger([&](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                               TNORVEXRecordView* record) {
    // Before a delete nothing has been changed, so the current and the old memo are equal.
    seen.push_back(record->FieldByName("Notes")->AsString() + " / " +
                   record->FieldByName("Notes")->OldValue().AsString());
  });
  Table->First();
  EXPECT_EQ(Table->FieldByName("Notes")->AsString(), "new memo");
  Table->Delete();
  EXPECT_EQ(seen, (std::vector<std::string>{"new memo / old memo", "new memo / new memo"}));
  EXPECT_EQ(Rows(), "");
  // The copies went with the operations: the table's memo pages are whole for the next row.
  ClearRecordEvents();
  Add("nut", 2, "another memo");
  Table->First();
  EXPECT_EQ(Table->FieldByName("Notes")->AsString(), "another memo");
}


TEST_F(EngineRecordTriggers, DeleteErrorAnswers) {
  // A holds the record pessimistically, so B's delete cannot lock it: 10258 reaches OnDeleteError.
  TNORVEXEngineInstance& e = EngineInstance();
  Add("bolt", 1);
  TNORVEXSession b(nullptr);
  b.SetSessionName("B");
  b.SetLockRetryCount(1);
  b.SetLockWaitTime(1);
  Session().SetLockProtocol(TLockProtocol::lpPessimistic);
  auto other = Env.NewTable("items", "B");
  other->Open();
  // The first three answers leave the row in place for the next round. The retry deletes it and so
  // stands last.
  const TErrorAnswerCase cases[] = {{"fail", daFail, NORVEX_RECLOCKFAILED, false, "bolt=1 "},
                        {"no answer", std::nullopt, NORVEX_RECLOCKFAILED, false, "bolt=1 "},
                        {"abort", daAbort, 0, true, "bolt=1 "},
                        {"retry once A lets go", daRetry, 0, false, ""}};
  for (const TErrorAnswerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Table->First();
    // Takes the lock again at the start of each round, because the previous round ended by
    // cancelling the edit.
    Table->Edit();
    std::vector<std::string> seen;
    e.SetOnDeleteError([&](TNORVEXBaseObject*, TNORVEXSession* session, TNORVEXDatabase*,
                           const std::string& tableName, TNORVEXRecordView* record, const std::exception& error,
                           TDataAction& action) {
      const auto* engineError = dynamic_cast<const ENORVEXEngineError*>(&error);
      // The event carries the session that attempted the delete, B, and not the session that holds
      // the lock.
      EXPECT_EQ(session->Handle(), b.Handle());
      seen.push_back(tableName + " " + record->FieldByName("Name")->AsString() +
                     " " + std::to_string(engineError != nullptr ? engineError->FErrorCode : 0));
      if (!c.Answer) return;
      // Cancels before answering, so the lock is free when the delete is tried again. For the
      // other answers it stays held.
      if (*c.Answer == daRetry) Table->Cancel();
      action = *c.Answer;
    });
    uint16_t code = 0;
    bool aborted = false;
    other->First();
    try {
      other->Delete();
    } catch (const ENORVEXEngineError& error) {
      code = error.FErrorCode;
    } catch (const EAbort&) {
      aborted = true;
    }
    EXPECT_EQ(code, c.Error);
    EXPECT_EQ(aborted, c.Aborts);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "items bolt " + std::to_string(NORVEX_RECLOCKFAILED));
    // After the retry the handler has already cancelled the edit. In the other rounds it is still
    // open here and would keep the record locked.
    if (Table->State() == dsEdit) Table->Cancel();
    Table->Refresh();
    EXPECT_EQ(Rows(), c.Rows);
  }
}

// A worker session posts rows with a compressed BLOB while the main thread assigns and clears the insert
// triggers and the compression handler: each row shows one whole before-trigger or none, each BLOB one whole
// format, and every handler's captured state outlives its calls.
TEST(EngineEventsAcrossThreads, WorkerPostsWhileHandlersChange) {
  test::TDataSetFixture env;
  TNORVEXTableStructure structure = test::ItemsStructure();
  // Turns on compression for this one field, so that posting a row runs the compress handler or
  // the engine's own compression.
  structure.Fields[9].Compression = 6;  // Data
  env.CreateTable("items", structure);
  TNORVEXEngineInstance& e = EngineInstance();
  // Builds the text from the row number alone, so the check at the end can rebuild it from the
  // stored quantity. For 3 it starts "row 3 part 0;row 3 part 1;".
  const auto payload = [](int32_t n) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "row " + std::to_string(n) + " part " + std::to_string(i) + ";";
    return text;
  };
  // Reads both stored forms: the handler's ("H" and the bytes) and zlib's.
  e.SetOnDecompress([](TNORVEXBaseObject*, const void* in, int32_t inBytes, void*& out, int32_t& outBytes) {
    const auto* bytes = static_cast<const uint8_t*>(in);
    // The marker H is 0x48, while a zlib stream with the default 32K window starts with 0x78, so
    // the first byte tells the two forms apart.
    if (bytes[0] == 'H') {
      out = AllocMem(inBytes - 1);
      std::memcpy(out, bytes + 1, static_cast<size_t>(inBytes - 1));
      outBytes = inBytes - 1;
      return;
    }
    // 65536 bytes is ample: the longest part, "row 150 part 39;", has 16 characters, and 40 of
    // them make at most 640.
    uLongf size = 1 << 16;
    out = AllocMem(static_cast<int32_t>(size));
    if (uncompress(static_cast<Bytef*>(out), &size, bytes, static_cast<uLong>(inBytes)) != Z_OK)
      throw std::runtime_error("not a zlib stream");
    outBytes = static_cast<int32_t>(size);
  });
  constexpr int32_t kRows = 150;
  std::atomic<bool> done{false};
  // This and the next counter are raised by handlers running on the worker, so they are atomic and
  // can be used from either thread.
  std::atomic<int> afterCalls{0};
  std::atomic<int> packed{0};
  std::string workerError;
  std::thread worker([&] {
    // An exception that left the thread function would end the whole process. Its text is kept
    // instead and checked after join.
    try {
      TNORVEXSession session(nullptr);
      session.SetSessionName("Worker");
      // Declared after the session, so it is destroyed before the session in which it was opened.
      auto table = env.NewTable("items", "Worker");
      table->Open();
      for (int32_t i = 1; i <= kRows; ++i) {
        table->Append();
        // The name and the false flag mark a row that no before trigger has touched. The trigger
        // changes both, so a row with just one of them changed would reveal a partly applied
        // handler.
        table->FieldByName("Name")->SetAsString("plain");
        table->FieldByName("Qty")->SetAsInteger(i);
        table->FieldByName("Active")->SetAsBoolean(false);
        table->FieldByName("Data")->SetAsString(payload(i));
        table->Post();
      }
      table->Close();
    } catch (const std::exception& error) {
      workerError = error.what();
    }
    // Set after a failure as well, because the main thread's loop waits for it and would not end
    // otherwise.
    done = true;
  });
  // Each handler holds its own copies, freed when the handler is replaced.
  const std::string tag = "trig";
  const std::string marker = "H";
  // Cycles through four steps: install the before trigger, install the after trigger and the
  // compressor, remove the first, remove the other two. Rows are thus posted under different
  // combinations of handlers.
  for (int i = 0; !done.load(); ++i) {
    switch (i % 4) {
      case 0:
        e.SetBeforeInsertTrigger([tag](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                                       TNORVEXRecordView* record) {
          record->FieldByName("Name")->SetAsString(tag);
          record->FieldByName("Active")->SetAsBoolean(true);
        });
        break;
      case 1:
        e.SetAfterInsertTrigger([tag, &afterCalls](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*,
                                                   const std::string&, TNORVEXRecordView* record) {
          // Uses the captured string, so the handler's own state is really read during the call.
          if (record->FieldByName("Qty")->AsInteger() > 0 && !tag.empty()) ++afterCalls;
        });
        e.SetOnCompress([marker, &packed](TNORVEXBaseObject*, const void* in, int32_t inBytes, uint8_t, void*& out,
                                          int32_t& outBytes) {
          out = AllocMem(inBytes + 1);
          static_cast<char*>(out)[0] = marker[0];
          std::memcpy(static_cast<char*>(out) + 1, in, static_cast<size_t>(inBytes));
          outBytes = inBytes + 1;
          ++packed;
        });
        break;
      case 2:
        e.SetBeforeInsertTrigger(nullptr);
        break;
      default:
        e.SetAfterInsertTrigger(nullptr);
        e.SetOnCompress(nullptr);
        break;
    }
    std::this_thread::yield();
  }
  worker.join();
  // The loop can stop at any of the four steps, so some handlers may still be installed. The
  // decompress handler stays, because the rows are read back below.
  e.SetBeforeInsertTrigger(nullptr);
  e.SetAfterInsertTrigger(nullptr);
  e.SetOnCompress(nullptr);
  ASSERT_EQ(workerError, "");

  auto table = env.NewTable("items");
  table->Open();
  int32_t rows = 0;
  int triggered = 0;
  for (table->First(); !table->Eof(); table->Next()) {
    ++rows;
    const int32_t qty = table->FieldByName("Qty")->AsInteger();
    SCOPED_TRACE(qty);
    const std::string name = table->FieldByName("Name")->AsString();
    const bool active = table->FieldByName("Active")->AsBoolean();
    // Accepts the two complete outcomes alone: both fields set by the trigger or both as the
    // worker wrote them.
    EXPECT_TRUE((name == "trig" && active) || (name == "plain" && !active)) << name << " " << active;
    triggered += name == "trig" ? 1 : 0;
    // The quantity is the row number, so the expected text can be rebuilt whichever of the two
    // forms the BLOB was stored in.
    EXPECT_EQ(table->FieldByName("Data")->AsString(), payload(qty));
  }
  EXPECT_EQ(rows, kRows);
  // The compress handler runs at most once per posted row. There is no lower bound, since it
  // depends on timing how many rows meet the handler; the counts are recorded as test properties
  // instead.
  EXPECT_LE(packed.load(), kRows);
  // Cleared after the last BLOB has been read, because the marked ones can be unpacked by this
  // handler alone.
  e.SetOnDecompress(nullptr);
  ::testing::Test::RecordProperty("BeforeTriggerRows", triggered);
  ::testing::Test::RecordProperty("HandlerBlobs", packed.load());
  ::testing::Test::RecordProperty("AfterTriggerCalls", afterCalls.load());
}
}  // namespace
}  // namespace norvex
