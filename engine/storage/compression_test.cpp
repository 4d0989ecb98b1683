#include "engine/storage/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Text-like data that compresses but not trivially.
Bytes TextBytes(size_t n) {
  static const char* const words[] = {"record ", "index ", "table ", "locks ", "BLOB ", "session ", "\n"};
  std::mt19937 rng(7);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 7];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// Stock zlib, the reference: a result or nothing when the stream is refused.
bool StockInflate(const uint8_t* data, size_t size, size_t expectedMax, Bytes& out) {
  out.assign(expectedMax + 1, 0);
  uLongf outLen = static_cast<uLongf>(out.size());
  uLong srcLen = static_cast<uLong>(size);
  if (uncompress2(out.data(), &outLen, size == 0 ? reinterpret_cast<const Bytef*>("") : data, &srcLen) !=
      Z_OK)
    return false;
  out.resize(outLen);
  return true;
}

Bytes StockDeflate(const Bytes& in, int level) {
  uLongf len = compressBound(static_cast<uLong>(in.size()));
  Bytes out(len);
  EXPECT_EQ(compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), level), Z_OK);
  out.resize(len);
  return out;
}

// 0 .. n - 1.
std::vector<size_t> Every(size_t n) {
  std::vector<size_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  return all;
}

// Of 0 .. n - 1: the first and the last `edge` (where a stream's header, its first block and its end with the
// checksum lie) and `samples` more drawn with a fixed seed.
std::vector<size_t> EdgesAndSample(size_t n, size_t edge, size_t samples, uint32_t seed) {
  if (n <= 2 * edge + samples) return Every(n);
  std::vector<size_t> picked;
  for (size_t i = 0; i < edge; ++i) {
    picked.push_back(i);
    picked.push_back(n - 1 - i);
  }
  std::mt19937 rng(seed);
  for (size_t i = 0; i < samples; ++i) picked.push_back(edge + rng() % (n - 2 * edge));
  return picked;
}

// Streams cut short must fail. The zeros inflate to far more than their stream's size: a cut stream must
// stop, not grow its buffer forever.
const std::vector<Bytes>& TruncationInputs() {
  static const std::vector<Bytes> inputs = {TextBytes(20000), Bytes(300000, 0)};
  return inputs;
}

// The bit-flip input: each bit of its stream, flipped on its own, must fail or read as stock zlib reads it.
const Bytes& BitFlipInput() {
  static const Bytes in = TextBytes(1500);
  return in;
}

class CompressionHooks : public ::testing::Test {
 protected:
  // Compresses through the hooks and hands back the engine block's bytes.
  Bytes Compress(const Bytes& in, int32_t level) {
    void* out = nullptr;
    int32_t size = 0;
    hooks.Compress(in.data(), static_cast<int32_t>(in.size()), TNORVEXCompressionLevel(level), out, size);
    Bytes result(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    DeAllocMem(out);
    return result;
  }

  // Without a cap of its own a test bounds the result at the 32-bit size limit, the loosest cap there is.
  Bytes Decompress(const uint8_t* data, size_t n, int32_t cap = INT32_MAX) {
    void* out = nullptr;
    int32_t size = 0;
    hooks.Decompress(data, static_cast<int32_t>(n), out, size, cap);
    Bytes result(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    DeAllocMem(out);
    return result;
  }
  Bytes Decompress(const Bytes& in, int32_t cap = INT32_MAX) { return Decompress(in.data(), in.size(), cap); }

  // The first n bytes of the stream must fail.
  void ExpectCutFails(const Bytes& packed, size_t n) {
    Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));  // exact-size copy for ASan
    EXPECT_EQ(CodeOf([&] { Decompress(cut.data(), cut.size()); }), NORVEX_UNCOMPRESS)
        << "first " << n << " bytes";
  }

  // The stream with one bit flipped fails as stock zlib refuses it, or reads as stock zlib reads it (some
  // bits, as the padding after the last block, are never read). True when it was read.
  bool ExpectBitFlipAsStock(const Bytes& packed, size_t plainSize, size_t bit) {
    Bytes bad = packed;
    bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    Bytes stock;
    if (StockInflate(bad.data(), bad.size(), 2 * plainSize, stock)) {
      EXPECT_EQ(Decompress(bad), stock) << "bit " << bit;
      return true;
    }
    EXPECT_EQ(CodeOf([&] { Decompress(bad); }), NORVEX_UNCOMPRESS) << "bit " << bit;
    return false;
  }

  // The code of the engine error f raises, or 0.
  template <typename F>
  uint16_t CodeOf(F&& f) {
    try {
      f();
    } catch (const ENORVEXEngineError& e) {
      return e.FErrorCode;
    }
    return 0;
  }

  TNORVEXErrorState errors;
  TNORVEXCompressionHooks hooks{errors};
};

TEST_F(CompressionHooks, AgreesWithStockZlibBothWays) {
  const std::vector<Bytes> inputs = {Bytes(), Bytes{0x42}, TextBytes(65536), RandomBytes(200000, 1),
                                     Bytes(1 << 20, 0)};
  for (const Bytes& in : inputs) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE("size " + std::to_string(in.size()) + " level " + std::to_string(level));
      const Bytes packed = Compress(in, level);
      ASSERT_GE(packed.size(), 6u);
      EXPECT_EQ(packed[0], 0x78);  // deflate with a 32 KB window, RFC 1950 header
      EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
      Bytes stock;
      ASSERT_TRUE(StockInflate(packed.data(), packed.size(), in.size(), stock));
      EXPECT_EQ(stock, in);
      EXPECT_EQ(Decompress(StockDeflate(in, level)), in);
    }
  }
}

TEST_F(CompressionHooks, EmptyResultIsANullBlock) {
  const Bytes packed = StockDeflate(Bytes(), 6);
  void* out = reinterpret_cast<void*>(1);
  int32_t size = -1;
  hooks.Decompress(packed.data(), static_cast<int32_t>(packed.size()), out, size, 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0);
}

// The long runs: every cut and every flip of the inputs that the quick tests sample.
class CompressionHooksSoak : public CompressionHooks {};

TEST_F(CompressionHooks, TruncatedStreamsFail) {
  for (const Bytes& in : TruncationInputs()) {
    const Bytes packed = StockDeflate(in, 6);
    for (size_t n : EdgesAndSample(packed.size(), 64, 200, 11)) ExpectCutFails(packed, n);
  }
}

TEST_F(CompressionHooksSoak, EveryTruncationFails) {
  for (const Bytes& in : TruncationInputs()) {
    const Bytes packed = StockDeflate(in, 6);
    for (size_t n : Every(packed.size())) ExpectCutFails(packed, n);
  }
}

TEST_F(CompressionHooks, BitFlipsFailOrMatchStockZlib) {
  const Bytes& in = BitFlipInput();
  const Bytes packed = StockDeflate(in, 9);
  for (size_t bit : EdgesAndSample(packed.size() * 8, 128, 400, 13))
    ExpectBitFlipAsStock(packed, in.size(), bit);
}

TEST_F(CompressionHooksSoak, EveryBitFlipFailsOrMatchesStockZlib) {
  const Bytes& in = BitFlipInput();
  const Bytes packed = StockDeflate(in, 9);
  int refused = 0;
  for (size_t bit : Every(packed.size() * 8)) refused += ExpectBitFlipAsStock(packed, in.size(), bit) ? 0 : 1;
  EXPECT_GT(refused, static_cast<int>(packed.size() * 8) * 9 / 10);
}

TEST_F(CompressionHooks, GarbageAndBadArgumentsFail) {
  const Bytes junk = RandomBytes(5000, 3);
  EXPECT_EQ(CodeOf([&] { Decompress(junk); }), NORVEX_UNCOMPRESS);
  EXPECT_EQ(CodeOf([&] { Decompress(Bytes()); }), NORVEX_UNCOMPRESS);
  void* out = nullptr;
  int32_t size = 0;
  EXPECT_EQ(CodeOf([&] { hooks.Decompress(junk.data(), -1, out, size, INT32_MAX); }), NORVEX_UNCOMPRESS);
  EXPECT_EQ(CodeOf([&] { hooks.Compress(junk.data(), -1, TNORVEXCompressionLevel(6), out, size); }),
            NORVEX_COMPRESS);
  EXPECT_EQ(CodeOf([&] { hooks.Compress(junk.data(), 10, TNORVEXCompressionLevel(10), out, size); }),
            NORVEX_COMPRESS);  // no level 10
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0);
}

TEST_F(CompressionHooks, OutputCap) {
  const Bytes zeros(1 << 20, 0);
  const Bytes packed = StockDeflate(zeros, 9);
  EXPECT_EQ(Decompress(packed, 1 << 20), zeros);
  EXPECT_EQ(CodeOf([&] { Decompress(packed, (1 << 20) - 1); }), NORVEX_UNCOMPRESS);
  EXPECT_EQ(CodeOf([&] { Decompress(packed, 0); }), NORVEX_UNCOMPRESS);
  EXPECT_EQ(Decompress(StockDeflate(Bytes(), 1), 0), Bytes());
  // There is no "no cap": a negative one is refused, even for an empty result and from a callback.
  EXPECT_EQ(CodeOf([&] { Decompress(packed, -1); }), NORVEX_UNCOMPRESS);
  EXPECT_EQ(CodeOf([&] { Decompress(StockDeflate(Bytes(), 1), -1); }), NORVEX_UNCOMPRESS);
}

// Whether Decompress accepts these arguments.
template <typename... Args>
concept CanDecompress = requires(TNORVEXCompressionHooks& hooks, Args... args) {
  hooks.Decompress(args...);
};

// The cap is required: a call that leaves it out does not compile, so no caller can inflate without a bound.
static_assert(CanDecompress<const void*, int32_t, void*&, int32_t&, int32_t>);
static_assert(!CanDecompress<const void*, int32_t, void*&, int32_t&>);
static_assert(!CanDecompress<const void*, int32_t, int32_t&, void*&>);

// Whether Compress accepts these arguments.
template <typename... Args>
concept CanCompress = requires(TNORVEXCompressionHooks& hooks, Args... args) {
  hooks.Compress(args...);
};

// The level is its own type: a call that gives the output size before the output and the level last, or a
// plain number for the level, does not compile, so the output size can never be written into a level.
static_assert(CanCompress<const void*, int32_t, TNORVEXCompressionLevel, void*&, int32_t&>);
static_assert(!CanCompress<const void*, int32_t, int32_t&, void*&, TNORVEXCompressionLevel>);
static_assert(!CanCompress<const void*, int32_t, int32_t&, void*&, int32_t&>);
static_assert(!CanCompress<const void*, int32_t, int32_t, void*&, int32_t&>);
static_assert(!CanCompress<const void*, int32_t, uint8_t, void*&, int32_t&>);
static_assert(!std::is_convertible_v<int32_t, TNORVEXCompressionLevel>);
static_assert(!std::is_convertible_v<TNORVEXCompressionLevel, int32_t>);

// Callbacks of the component layer: a reversible stand-in format (bytes reversed) and raising variants.
void ReverseInto(const void* input, int32_t inputSize, void*& output, int32_t& outputSize) {
  output = AllocMem(inputSize);
  outputSize = inputSize;
  for (int32_t i = 0; i < inputSize; ++i)
    static_cast<uint8_t*>(output)[i] = static_cast<const uint8_t*>(input)[inputSize - 1 - i];
}

void ReverseCompress(void* clientData, const void* input, int32_t inputSize, int32_t level, void*& output,
                     int32_t& outputSize) {
  *static_cast<int*>(clientData) = level;
  ReverseInto(input, inputSize, output, outputSize);
}

void ReverseDecompress(void* clientData, const void* input, int32_t inputSize, void*& output,
                       int32_t& outputSize) {
  ++*static_cast<int*>(clientData);
  ReverseInto(input, inputSize, output, outputSize);
}

void RaisingCompress(void*, const void* input, int32_t inputSize, int32_t, void*& output,
                     int32_t& outputSize) {
  ReverseInto(input, inputSize, output, outputSize);  // hands out a block, then fails: the hook frees it
  throw std::runtime_error("callback failed");
}

void EngineErrorDecompress(void*, const void*, int32_t, void*&, int32_t&) {
  throw ENORVEXEngineError(NORVEX_READERR);
}

void NegativeSizeDecompress(void*, const void*, int32_t, void*& output, int32_t& outputSize) {
  output = nullptr;
  outputSize = -5;
}

TEST_F(CompressionHooks, CallbacksReplaceZlibAndTheirFailuresBecomeEngineErrors) {
  const Bytes in = {1, 2, 3, 4, 5};
  int lastLevel = 0;
  int decompressCalls = 0;
  hooks.SetCompressCallback(&lastLevel, ReverseCompress);
  hooks.SetDecompressCallback(&decompressCalls, ReverseDecompress);
  EXPECT_EQ(Compress(in, 4), (Bytes{5, 4, 3, 2, 1}));
  EXPECT_EQ(lastLevel, 4);
  EXPECT_EQ(Decompress(Bytes{5, 4, 3, 2, 1}), in);
  EXPECT_EQ(decompressCalls, 1);
  EXPECT_EQ(CodeOf([&] { Decompress(in, 4); }), NORVEX_UNCOMPRESS);  // the cap holds for a callback too

  hooks.SetCompressCallback(nullptr, RaisingCompress);
  EXPECT_EQ(CodeOf([&] { Compress(in, 6); }), NORVEX_COMPRESS);
  hooks.SetDecompressCallback(nullptr, EngineErrorDecompress);
  EXPECT_EQ(CodeOf([&] { Decompress(in); }), NORVEX_UNCOMPRESS);
  hooks.SetDecompressCallback(nullptr, NegativeSizeDecompress);
  EXPECT_EQ(CodeOf([&] { Decompress(in); }), NORVEX_UNCOMPRESS);

  // Removing the callbacks brings zlib back.
  hooks.SetCompressCallback(nullptr, nullptr);
  hooks.SetDecompressCallback(nullptr, nullptr);
  EXPECT_EQ(Decompress(Compress(in, 6)), in);
}

}  // namespace
}  // namespace norvex
