#include "engine/storage/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_error.h"

namespace norvex {

namespace {

constexpr int64_t kCompressGrowth = 256;
constexpr int64_t kDecompressGrowth = 65536;
constexpr int64_t kMaxBlock = std::numeric_limits<int32_t>::max();

[[noreturn]] void ZlibFailure(const char* what, int ret, const z_stream& strm) {
  std::string text = what;
  text += strm.msg != nullptr ? strm.msg : zError(ret);
  throw Exception(text);
}

// Frees the output block and ends the zlib stream on every exit path.
struct TDeflater {
  z_stream Stream{};
  bool Open = false;
  ~TDeflater() {
    if (Open) deflateEnd(&Stream);
  }
};

struct TInflater {
  z_stream Stream{};
  bool Open = false;
  ~TInflater() {
    if (Open) inflateEnd(&Stream);
  }
};

struct TOutputBlock {
  void* Data = nullptr;
  int64_t Size = 0;
  ~TOutputBlock() { DeAllocMem(Data); }
  Bytef* At(int64_t offset) { return static_cast<Bytef*>(Data) + offset; }
};

}  // namespace

void ZlibCompress(const void* input, int32_t inputSize, TNORVEXCompressionLevel level, void*& output,
                  int32_t& outputSize) {
  output = nullptr;
  outputSize = 0;
  if (inputSize < 0 || (inputSize > 0 && input == nullptr))
    throw Exception("Compression error: invalid input");

  TDeflater d;
  int ret = deflateInit(&d.Stream, level.Value());
  if (ret != Z_OK) ZlibFailure("Compression error: ", ret, d.Stream);
  d.Open = true;

  TOutputBlock out;
  ResizeBuffer(BlockOffset(int64_t{inputSize} + inputSize / 10 + 12, kCompressGrowth), out.Data, out.Size,
               false);
  d.Stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  d.Stream.avail_in = static_cast<uInt>(inputSize);
  d.Stream.next_out = out.At(0);
  d.Stream.avail_out = static_cast<uInt>(out.Size);
  for (;;) {
    ret = deflate(&d.Stream, Z_FINISH);
    if (ret == Z_STREAM_END) break;
    // With Z_FINISH deflate stops short only for want of output room.
    if ((ret != Z_OK && ret != Z_BUF_ERROR) || d.Stream.avail_out != 0)
      ZlibFailure("Compression error: ", ret, d.Stream);
    if (out.Size + kCompressGrowth > kMaxBlock) throw Exception("Compression error: result too large");
    const int64_t used = out.Size;
    ResizeBuffer(out.Size + kCompressGrowth, out.Data, out.Size, false);
    d.Stream.next_out = out.At(used);
    d.Stream.avail_out = static_cast<uInt>(kCompressGrowth);
  }
  const int64_t size = static_cast<int64_t>(d.Stream.total_out);
  ResizeBuffer(size, out.Data, out.Size, true);
  output = out.Data;
  outputSize = static_cast<int32_t>(size);
  out.Data = nullptr;
}

void ZlibDecompress(const void* input, int32_t inputSize, void*& output, int32_t& outputSize,
                    int32_t maxOutputSize) {
  output = nullptr;
  outputSize = 0;
  if (inputSize < 0 || (inputSize > 0 && input == nullptr))
    throw Exception("Decompression error: invalid input");
  if (maxOutputSize < 0) throw Exception("Decompression error: invalid output limit");
  // The buffer may hold one byte more than the cap, so a stream that goes beyond it is seen; a cap at the
  // 32-bit limit is the limit itself.
  const int64_t limit = std::min(int64_t{maxOutputSize} + 1, kMaxBlock);

  TInflater d;
  d.Stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  d.Stream.avail_in = static_cast<uInt>(inputSize);
  int ret = inflateInit(&d.Stream);
  if (ret != Z_OK) ZlibFailure("Decompression error: ", ret, d.Stream);
  d.Open = true;

  TOutputBlock out;
  int64_t used = 0;
  for (;;) {
    if (used == out.Size) {
      // Output room is used up: grow, unless the buffer already stands at the limit. The room doubles (at least
      // kDecompressGrowth more), so a large result costs a few copies rather than one per 64 KiB.
      if (out.Size >= limit) throw Exception("Decompression error: result too large");
      ResizeBuffer(std::min(out.Size + std::max(out.Size, kDecompressGrowth), limit), out.Data, out.Size, false);
      d.Stream.next_out = out.At(used);
      d.Stream.avail_out = static_cast<uInt>(out.Size - used);
    }
    ret = inflate(&d.Stream, Z_NO_FLUSH);
    used = out.Size - d.Stream.avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) ZlibFailure("Decompression error: ", ret, d.Stream);
    // inflate returns short of the end only when output room or input ran out. With room left the input is
    // used up and the stream is cut short: no more input will come, so stop here instead of growing forever.
    if (d.Stream.avail_out != 0) throw Exception("Decompression error: unexpected end of data");
  }
  if (used > maxOutputSize) throw Exception("Decompression error: result too large");
  ResizeBuffer(used, out.Data, out.Size, true);
  output = out.Data;
  outputSize = static_cast<int32_t>(used);
  out.Data = nullptr;
}

void TNORVEXCompressionHooks::Compress(const void* input, int32_t inputSize, TNORVEXCompressionLevel level,
                                       void*& output, int32_t& outputSize) {
  output = nullptr;
  outputSize = 0;
  bool ok = true;
  try {
    if (const auto callback = FCompressCallback.Load(); callback.Assigned()) {
      callback.Call(input, inputSize, level.Value(), output, outputSize);
      ok = outputSize >= 0 && (outputSize == 0 || output != nullptr);
    } else {
      ZlibCompress(input, inputSize, level, output, outputSize);
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    // A callback may have handed out its block before it raised.
    DeAllocMem(output);
    outputSize = 0;
    FErrors.RaiseError(NORVEX_COMPRESS);
  }
}

void TNORVEXCompressionHooks::Decompress(const void* input, int32_t inputSize, void*& output,
                                         int32_t& outputSize, int32_t maxOutputSize) {
  output = nullptr;
  outputSize = 0;
  bool ok = true;
  try {
    if (const auto callback = FDecompressCallback.Load(); callback.Assigned()) {
      callback.Call(input, inputSize, output, outputSize);
      ok = outputSize >= 0 && (outputSize == 0 || output != nullptr) && outputSize <= maxOutputSize;
    } else {
      ZlibDecompress(input, inputSize, output, outputSize, maxOutputSize);
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    DeAllocMem(output);
    outputSize = 0;
    FErrors.RaiseError(NORVEX_UNCOMPRESS);
  }
}

}  // namespace norvex
