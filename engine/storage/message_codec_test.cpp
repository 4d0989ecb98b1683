/*
 * Checks the message codec in both directions against a separate reference that builds and opens
 * frames itself. Messages packed here are compared byte for byte or opened by the reference, and
 * frames written by the reference are read by the codec. The remaining tests feed damaged headers
 * and items, and probe the size cap and the buffer steps. The fixture supplies the engine,
 * signature and key; tests that encipher make a cipher state from that key and free it at the end.
 */
#include "engine/storage/message_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/frame_test_support.h"

namespace norvex {
namespace {

using test::FrameReference;

// Above 41100, so this peer follows the small-body rule; the 41000 used further down does not.
constexpr int64_t kCurrent = 44500;

// The engine error code a call raises, 0 when it raises none.
template <typename F>
uint16_t ErrorOf(F&& call) {
  try {
    call();
  } catch (const ENORVEXEngineError& e) {
    // Other exception types are not caught and fail the test by themselves.
    return e.FErrorCode;
  }
  return 0;
}

class MessageCodecTest : public test::FrameReferenceTest {
 protected:
  // The bytes of the finished message in the buffer.
  static std::vector<uint8_t> Wire(const TNORVEXMessageBuffer& m) {
    // Relies on the header's total, so it gives the wire bytes only after EndPack. After
    // BeginUnpack the total no longer includes the padding.
    return std::vector<uint8_t>(m.Data(), m.Data() + m.TotalSize());
  }
  // Puts a message that came over the wire into a buffer for reading.
  static void Receive(TNORVEXMessageBuffer& m, const std::vector<uint8_t>& bytes) {
    // Grow comes first because a new buffer has no storage at all. Bytes left behind the message
    // by an earlier one are not cleared.
    m.Grow(static_cast<int64_t>(bytes.size()));
    std::memcpy(m.Data(), bytes.data(), bytes.size());
  }
  // The same size and seed give the same bytes on each call, which lets a test build the expected
  // body and the packed item separately.
  static std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    // Text-like bytes compress, so that the compressed and plain forms differ in size.
    for (auto& b : bytes) b = static_cast<uint8_t>('a' + random() % 6);
    return bytes;
  }

  TNORVEXEngineManager engine;
  const TMD5Digest signature = NORVEX_DEFAULT_SIGNATURE_DIGEST;
  const TMD5Digest key = FrameReference::Key("transport secret");
};

TEST_F(MessageCodecTest, HeaderFieldsAtTheirOffsets) {
  TNORVEXMessageHeader h;
  for (int i = 0; i < 16; ++i) h.Signature.v[i] = static_cast<uint8_t>(0xA0 + i);
  // Four different bytes, so a wrong byte order would show: the wire must carry 04 03 02 01.
  h.TotalSize = 0x01020304;
  h.Compression = 61;
  h.Code = 0x0B0C;
  // A negative size checks that the sign survives: -2 travels as FE FF FF FF.
  h.ParamSize = -2;
  uint8_t bytes[27];
  WriteMessageHeader(bytes, h);
  const uint8_t expected[27] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                                0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x04, 0x03,
                                0x02, 0x01, 61,   0x0C, 0x0B, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 27));
  const TNORVEXMessageHeader back = ReadMessageHeader(bytes);
  EXPECT_EQ(0, std::memcmp(back.Signature.v, h.Signature.v, 16));
  EXPECT_EQ(back.TotalSize, h.TotalSize);
  EXPECT_EQ(back.Compression, h.Compression);
  EXPECT_EQ(back.Code, h.Code);
  EXPECT_EQ(back.ParamSize, h.ParamSize);
}

TEST_F(MessageCodecTest, EmptyReplyIsThirtyTwoBytes) {
  TNORVEXMessageBuffer m(engine);
  m.BeginPack(0);
  m.EndPack(signature, {.ConfiguredLevel = 0, .PeerVersion = kCurrent});
  // 27 header bytes are padded with 5 zeros to 32.
  EXPECT_EQ(Wire(m), FrameReference::RawFrame(signature, 0, {}, 0));
  ASSERT_EQ(m.TotalSize(), 32);
  EXPECT_EQ(m.Header().ParamSize, 0);
}

// One byte and its length make a 5-byte body, which fills the message to exactly 32 without
// padding. Of the 12 bytes from offset 20 on, one 8-byte block is enciphered and 4 are left over.
TEST_F(MessageCodecTest, FiveByteBodyEnciphered) {
  ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
  void* state = nullptr;
  int32_t stateSize = 0;
  engine.CryptoInit(key.v, 16, state, stateSize);
  // Runs the same message plain and enciphered, so a failure in only one run points to the cipher
  // step.
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered);
    TNORVEXMessageBuffer m(engine);
    m.BeginPack(0);
    const uint8_t item = 0x5A;
    m.Pack(&item, 1);
    m.EndPack(signature, {.PeerVersion = kCurrent, .CipherState = enciphered ? state : nullptr});
    const std::vector<uint8_t> wire = Wire(m);
    ASSERT_EQ(wire.size(), 32u);
    std::vector<uint8_t> body;
    FrameReference::AppendItem(body, &item, 1);
    // A null key asks the reference for the plain frame.
    EXPECT_EQ(wire, FrameReference::RawFrame(signature, 0, body, 0, enciphered ? &key : nullptr));
    // The last 4 bytes (the last 4 body bytes) travel as written.
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 28, wire.end()),
              std::vector<uint8_t>(body.begin() + 1, body.end()));
    // And the codec reads it back.
    TNORVEXMessageBuffer r(engine);
    Receive(r, wire);
    ASSERT_TRUE(r.BeginUnpack({.CipherState = enciphered ? state : nullptr}));
    uint8_t back = 0;
    r.Unpack(&back, 1);
    EXPECT_EQ(back, item);
    EXPECT_EQ(r.RemainingSize(), 0);
  }
  // CryptoInit hands over an engine block, which the test has to free.
  DeAllocMem(state);
}

// The compression byte and the applied level for a sender at level 6, by body size and peer version.
TEST_F(MessageCodecTest, CompressionByteByBodySizeAndPeer) {
  // The body is 4 bytes longer than the item because of the length: 896 gives 900, and 12 gives
  // the limit of 16. A value of -1 packs nothing, unlike 0, which would still add a 4-byte length.
  struct Case {
    int32_t items;  // one item of this many bytes; -1 for an empty body
    int64_t peer;
    uint8_t byte;
  } cases[] = {
      {896, kCurrent, 61},                       // a 900-byte body: level 1
      {6, kCurrent, 60},                         // a 10-byte body: plain
      {12, kCurrent, 60},                        // 16 bytes: plain
      {13, kCurrent, 61},                        // 17 bytes: level 1
      {1020, kCurrent, 61},                      // 1024 bytes: level 1
      {1021, kCurrent, 6},                       // 1025 bytes: the configured level
      {5000, kCurrent, 6},  {-1, kCurrent, 60},  // empty: plain
      {-1, 41000, 6},  // an older peer gets the configured level, even for an empty body
      {6, 41000, 6},        {5000, 41000, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.items << " @" << c.peer);
    std::vector<uint8_t> body;
    if (c.items >= 0) {
      // Uses the same size and seed as the item packed below, so the expected body matches the
      // packed one.
      const std::vector<uint8_t> item = Pattern(static_cast<size_t>(c.items), 7);
      FrameReference::AppendItem(body, item.data(), c.items);
    }
    TNORVEXMessageBuffer m(engine);
    m.BeginPack(0);
    if (c.items >= 0) {
      const std::vector<uint8_t> item = Pattern(static_cast<size_t>(c.items), 7);
      m.Pack(item.data(), c.items);
    }
    m.EndPack(signature, {.ConfiguredLevel = 6, .PeerVersion = c.peer});
    const std::vector<uint8_t> wire = Wire(m);
    // The message is not enciphered, so its compression byte can be read straight from offset 20.
    EXPECT_EQ(wire[20], c.byte);
    EXPECT_EQ(wire.size() % 8, 0u);
    // Stock zlib inflates what the codec deflated.
    const FrameReference::Frame f = FrameReference::OpenFrame(wire);
    ASSERT_TRUE(f.Ok);
    EXPECT_EQ(f.Body, body);
    // The same frame as the reference writes it (zlib at the same level is deterministic).
    EXPECT_EQ(wire, FrameReference::BuildFrame(signature, 0, body, 6, c.peer));
  }
}

// A reply a server sends enciphered and compressed, opened by OpenSSL (zero IV, key MD5 of the password) and
// stock zlib into the items the handler packed.
TEST_F(MessageCodecTest, EncipheredCompressedReplyOpensWithReferences) {
  ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
  void* state = nullptr;
  int32_t stateSize = 0;
  engine.CryptoInit(key.v, 16, state, stateSize);
  // With 3,000 bytes the body passes the 1024 limit, so the configured level 9 is applied and the
  // compression byte is a bare 9, not 91.
  const std::vector<uint8_t> record = Pattern(3000, 11);
  TNORVEXMessageBuffer m(engine);
  m.BeginPack(0);
  m.PackString("customers");
  m.PackValue<int32_t>(-77);
  m.Pack(record.data(), static_cast<int32_t>(record.size()));
  m.PackValue<int64_t>(kCurrent);
  m.EndPack(signature, {.ConfiguredLevel = 9, .PeerVersion = kCurrent, .CipherState = state});
  const FrameReference::Frame f = FrameReference::OpenFrame(Wire(m), &key);
  ASSERT_TRUE(f.Ok);
  EXPECT_EQ(f.Compression, 9);
  // The whole body is 3,037 bytes, so a size below 3000 shows that it was really compressed.
  EXPECT_LT(f.ParamSize, 3000);
  // Splitting by the length prefixes must give the four items in the order in which they were
  // packed.
  const auto items = FrameReference::SplitItems(f.Body);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(FrameReference::Text(items[0]), "customers");
  EXPECT_EQ(FrameReference::Value<int32_t>(items[1]), -77);
  EXPECT_EQ(items[2], record);
  EXPECT_EQ(FrameReference::Value<int64_t>(items[3]), kCurrent);
  DeAllocMem(state);
}

// Messages the reference writes, read by the codec: plain, compressed, enciphered, at several levels.
TEST_F(MessageCodecTest, ReadsReferenceFrames) {
  ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
  void* state = nullptr;
  int32_t stateSize = 0;
  engine.CryptoInit(key.v, 16, state, stateSize);
  // Makes the body 2,523 bytes, above the small-body limits, so each level in the loop is applied
  // as configured.
  const std::vector<uint8_t> record = Pattern(2500, 3);
  std::vector<uint8_t> body;
  FrameReference::AppendText(body, "Admin");
  FrameReference::AppendValue<uint16_t>(body, 780);
  FrameReference::AppendItem(body, record.data(), static_cast<int32_t>(record.size()));
  FrameReference::AppendText(body, "");
  // One cipher state opens all four enciphered frames, which works only if each message starts its
  // chain afresh.
  for (int level : {0, 1, 6, 9}) {
    for (bool enciphered : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << " enciphered " << enciphered);
      TNORVEXMessageBuffer r(engine);
      Receive(
          r, FrameReference::BuildFrame(signature, 1310, body, level, kCurrent, enciphered ? &key : nullptr));
      ASSERT_TRUE(r.BeginUnpack({.CipherState = enciphered ? state : nullptr}));
      EXPECT_EQ(r.Header().Code, 1310);
      EXPECT_EQ(ConfiguredCompressionLevel(r.Header().Compression), level);
      // The same 2,550 is expected in all eight runs, because the total is reset to 27 plus the
      // plain body whatever the size on the wire.
      EXPECT_EQ(r.Header().TotalSize, 27 + static_cast<int32_t>(body.size()));
      EXPECT_EQ(r.UnpackString(), "Admin");
      EXPECT_EQ(r.UnpackValue<uint16_t>(), 780);
      EXPECT_EQ(r.UnpackBytes(), record);
      // An empty text still occupies 4 length bytes, so it is a real item and must be read before
      // the remainder reaches 0.
      EXPECT_EQ(r.UnpackString(), "");
      EXPECT_EQ(r.RemainingSize(), 0);
      // Padding is never read as an item.
      EXPECT_EQ(ErrorOf([&] { r.SkipUnpack(); }), NORVEX_UNCOMPRESS);
    }
  }
  DeAllocMem(state);
}

// An old peer's empty body compressed at its level is a zlib stream of no bytes: the reader accepts it.
TEST_F(MessageCodecTest, CompressedEmptyBodyIsRead) {
  TNORVEXMessageBuffer r(engine);
  // For peer 41000 the small-body rule does not apply, so even this empty body goes out at level 6
  // with a compression byte of 6.
  Receive(r, FrameReference::BuildFrame(signature, 0, {}, 6, 41000));
  ASSERT_TRUE(r.BeginUnpack({}));
  // The wire body holds stream bytes but inflates to nothing, which leaves just the header in the
  // total.
  EXPECT_EQ(r.Header().TotalSize, 27);
  EXPECT_EQ(r.RemainingSize(), 0);
}

// Each case is a well-formed frame with one faulty item or one unsuitable read, and all of them
// must end in the same error code.
TEST_F(MessageCodecTest, ItemFaultsRaiseUncompressError) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::function<void(TNORVEXMessageBuffer&)> read;
  };
  // Makes an item whose stated length may differ from the bytes that follow: 10 with 5 bytes
  // claims too much, 5 with 5 is correct and only breaks a reader's maximum.
  auto withLength = [](int32_t length, size_t bytes) {
    std::vector<uint8_t> body(4 + bytes, 0x41);
    std::memcpy(body.data(), &length, 4);
    return body;
  };
  std::vector<uint8_t> fourBytes;
  // A valid item of 4 bytes: reading it as 8 fails on the width, and a second read finds nothing
  // left.
  FrameReference::AppendValue<int32_t>(fourBytes, 1);
  // The length of 100 matches the 100 bytes behind it, so only the width check can refuse this
  // item.
  std::vector<uint8_t> hundred(104, 0);
  const int32_t h = 100;
  std::memcpy(hundred.data(), &h, 4);
  const std::vector<Case> cases = {
      {"past the end", withLength(10, 5), [](TNORVEXMessageBuffer& r) { r.SkipUnpack(); }},
      {"negative length", withLength(-1, 4), [](TNORVEXMessageBuffer& r) { r.UnpackString(); }},
      {"length cut short", std::vector<uint8_t>{1, 0}, [](TNORVEXMessageBuffer& r) { r.UnpackBytes(); }},
      {"after the last item", fourBytes,
       [](TNORVEXMessageBuffer& r) {
         r.SkipUnpack();
         r.UnpackValue<int32_t>();
       }},
      {"wider than the value", hundred, [](TNORVEXMessageBuffer& r) { r.UnpackValue<int32_t>(); }},
      {"narrower than the value", fourBytes, [](TNORVEXMessageBuffer& r) { r.UnpackValue<int64_t>(); }},
      {"text above its maximum", withLength(5, 5), [](TNORVEXMessageBuffer& r) { r.UnpackString(4); }},
      {"buffer above its maximum", withLength(5, 5),
       [](TNORVEXMessageBuffer& r) {
         uint8_t dest[4];
         r.UnpackBuffer(dest, 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNORVEXMessageBuffer r(engine);
    // Compression byte 0 leaves the body as it is, so BeginUnpack succeeds and the fault is left
    // to the reader.
    Receive(r, FrameReference::RawFrame(signature, 5, c.body, 0));
    ASSERT_TRUE(r.BeginUnpack({}));
    EXPECT_EQ(ErrorOf([&] { c.read(r); }), NORVEX_UNCOMPRESS);
  }
}

// Separates two outcomes: a header that cannot be right makes BeginUnpack answer false, while a
// body that does not inflate raises an error.
TEST_F(MessageCodecTest, BadHeadersAreRefusedAndBadBodiesRaise) {
  std::vector<uint8_t> body;
  // The item takes 7 bytes, so the frame is 34 padded to 40. That leaves 13 bytes behind the
  // header, which is why a body size of 13 still opens and 14 does not.
  FrameReference::AppendText(body, "abc");
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    bool opens;
    uint16_t error;
  };
  // Overwrites one header field of a good frame: offset 23 is the body size, 20 the compression
  // byte. With width 1 only the low byte of value is copied, which relies on little-endian order.
  auto patched = [&](int at, int32_t value, int width) {
    std::vector<uint8_t> f = FrameReference::RawFrame(signature, 5, body, 0);
    std::memcpy(f.data() + at, &value, static_cast<size_t>(width));
    return f;
  };
  const std::vector<Case> cases = {
      {"negative body size", patched(23, -1, 4), false, 0},
      {"body beyond the total", patched(23, 14, 4), false, 0},
      {"body up to the padding's end", patched(23, 13, 4), true, 0},
      {"compression byte above 99", patched(20, 100, 1), false, 0},
      {"body not zlib", FrameReference::RawFrame(signature, 5, body, 6), true, NORVEX_UNCOMPRESS},
      {"zlib cut short",
       [&] {
         // Half of a real stream starts correctly, so the fault appears only when the data ends
         // too early.
         std::vector<uint8_t> z = FrameReference::Deflate(Pattern(500, 1), 6);
         z.resize(z.size() / 2);
         return FrameReference::RawFrame(signature, 5, z, 6);
       }(),
       true, NORVEX_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNORVEXMessageBuffer r(engine);
    Receive(r, c.frame);
    bool opened = false;
    EXPECT_EQ(ErrorOf([&] { opened = r.BeginUnpack({}); }), c.error);
    // When an error is raised BeginUnpack returns nothing, so the opens value of those cases is
    // not compared.
    if (c.error == 0) {
      EXPECT_EQ(opened, c.opens);
    }
  }
}

// A small frame can inflate to a very large body, so the cap has to hold for the inflated size as
// well as for the frame.
TEST_F(MessageCodecTest, InflatedBodyIsBoundedByTheCap) {
  std::vector<uint8_t> body;
  const std::vector<uint8_t> zeros(200000, 0);
  FrameReference::AppendItem(body, zeros.data(), static_cast<int32_t>(zeros.size()));
  const std::vector<uint8_t> frame = FrameReference::BuildFrame(signature, 5, body, 9, kCurrent);
  // Shows that the frame itself is far below both caps used here, so only the inflated size can
  // cause the refusal.
  ASSERT_LT(frame.size(), 4096u);
  TNORVEXMessageBuffer r(engine);
  Receive(r, frame);
  // The body inflates to 200,004 bytes, above the 99,973 that a cap of 100000 leaves after the
  // header.
  EXPECT_EQ(ErrorOf([&] { r.BeginUnpack({.MaxMessageSize = 100000}); }), NORVEX_UNCOMPRESS);
  // Fills the buffer again so that the second attempt does not depend on what the failed one left
  // behind.
  Receive(r, frame);
  bool opened = false;
  EXPECT_EQ(ErrorOf([&] { opened = r.BeginUnpack({.MaxMessageSize = 300000}); }), 0);
  EXPECT_TRUE(opened);
}

TEST_F(MessageCodecTest, OversizeMessageIsNotBuilt) {
  const std::vector<uint8_t> item = Pattern(5000, 2);
  TNORVEXMessageBuffer m(engine);
  m.BeginPack(0);
  m.Pack(item.data(), static_cast<int32_t>(item.size()));
  try {
    // The settings keep level 0, so the body stays at 5,004 bytes and the padded total of 5,032 is
    // over the cap.
    m.EndPack(signature, {.MaxMessageSize = 4096});
    // Reached only when EndPack does not throw; without it a missing error would pass unnoticed.
    FAIL() << "no error";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_REMOTEUNKNOWN);
    EXPECT_EQ(e.FErrorMessage, "Reply exceeds the maximum message size");
  }
  // Exactly at the cap is fine.
  m.BeginPack(0);
  // An item of 4,060 bytes plus its length and the header makes 4,091, and 5 padding bytes bring
  // it to exactly 4,096.
  m.Pack(item.data(), 4096 - 27 - 4 - 5);
  m.EndPack(signature, {.MaxMessageSize = 4096});
  EXPECT_EQ(m.TotalSize(), 4096);
}

TEST_F(MessageCodecTest, BuffersGrowInStepsAndShrinkBack) {
  TNORVEXMessageBuffer m(engine);
  m.BeginPack(0);
  EXPECT_EQ(m.Capacity(), 65536);
  const std::vector<uint8_t> item(70000, 1);
  m.Pack(item.data(), static_cast<int32_t>(item.size()));
  // Header, length and item need 70,031 bytes, which rounds up to two steps.
  EXPECT_EQ(m.Capacity(), 131072);
  // One byte more than two steps takes a third.
  m.Grow(131073);
  EXPECT_EQ(m.Capacity(), 196608);
  // Offset 31 is the item's first byte, behind the header and the length; it must survive the
  // growth.
  EXPECT_EQ(m.Data()[27 + 4], 1);
  // The last byte of the newly added step, which has to be zero.
  EXPECT_EQ(m.Data()[196607], 0);
  m.Shrink();
  EXPECT_EQ(m.Capacity(), 65536);
  m.Release();
  // Release goes down to nothing, whereas Shrink keeps one step for the next message.
  EXPECT_EQ(m.Capacity(), 0);
}

// With a cap of 1024, 24 is a multiple of 8 but too small, 31 and 33 lie on either side of the
// minimum of 32, 1024 is allowed because the cap is inclusive, and 1032 is the next multiple above
// it. A total of -8 also divides by 8 and falls to the minimum.
TEST(MessageCodec, TotalSizeChecks) {
  struct Case {
    int32_t total;
    bool valid;
  } cases[] = {{32, true}, {24, false}, {31, false}, {33, false}, {-8, false}, {1024, true}, {1032, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(ValidMessageTotal(c.total, 1024), c.valid);
  }
}

}  // namespace
}  // namespace norvex
