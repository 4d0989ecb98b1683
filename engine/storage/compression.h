#pragma once

#include <cstdint>

#include "engine/storage/callback.h"

namespace norvex {

class TNORVEXErrorState;

// Replacement compressor installed by the component layer. It sets output to a new block from AllocMem (the
// caller frees it with DeAllocMem) and outputSize to its length; it reports failure by raising.
using TNORVEXCompressCallback = void (*)(void* clientData, const void* input, int32_t inputSize,
                                         int32_t level, void*& output, int32_t& outputSize);
using TNORVEXDecompressCallback = void (*)(void* clientData, const void* input, int32_t inputSize,
                                           void*& output, int32_t& outputSize);

// A compression level, 1 (fastest) to 9 (smallest); a copy's level 0 (no compression) never reaches the
// compressor. A type of its own, so that no size can take its place in a call, nor it a size's:
// Compress(input, inputSize, TNORVEXCompressionLevel(6), output, outputSize).
class TNORVEXCompressionLevel {
 public:
  constexpr explicit TNORVEXCompressionLevel(int32_t level) : FLevel(level) {}
  constexpr int32_t Value() const { return FLevel; }

 private:
  int32_t FLevel;
};

// The engine's own compressor: one zlib stream (RFC 1950) of the input at level 1 to 9, in a new block from
// AllocMem sized to the result. Raises norvex::Exception ("Compression error: ...") on failure.
void ZlibCompress(const void* input, int32_t inputSize, TNORVEXCompressionLevel level, void*& output,
                  int32_t& outputSize);

// Inflates one zlib stream into a new block from AllocMem sized to the result (null for an empty result).
// Raises norvex::Exception ("Decompression error: ...") when the stream is damaged, ends early, or would
// inflate to more than maxOutputSize bytes (0 or more; a negative limit is refused). Bytes after the end of
// the stream are ignored.
void ZlibDecompress(const void* input, int32_t inputSize, void*& output, int32_t& outputSize,
                    int32_t maxOutputSize);

// The engine's compression hooks: the installed callbacks, or zlib without them. Every failure, and every
// exception a callback raises, is raised as engine error 15001 (compress) or 15002 (decompress) through the
// error state. Callbacks may be installed and removed at any time: each call takes the callback current when it
// starts (or zlib).
class TNORVEXCompressionHooks {
 public:
  explicit TNORVEXCompressionHooks(TNORVEXErrorState& errors) : FErrors(errors) {}
  TNORVEXCompressionHooks(const TNORVEXCompressionHooks&) = delete;
  TNORVEXCompressionHooks& operator=(const TNORVEXCompressionHooks&) = delete;

  // Install a callback, or remove it with null.
  void SetCompressCallback(void* clientData, TNORVEXCompressCallback callback) {
    FCompressCallback.Set(clientData, callback);
  }
  void SetDecompressCallback(void* clientData, TNORVEXDecompressCallback callback) {
    FDecompressCallback.Set(clientData, callback);
  }

  // output becomes a new engine block (what it held before is not freed) that the caller frees with
  // DeAllocMem. On failure output is null and outputSize 0.
  void Compress(const void* input, int32_t inputSize, TNORVEXCompressionLevel level, void*& output,
                int32_t& outputSize);

  // As Compress. The input comes from a file or a peer, so the caller always bounds the result: a result of
  // more than maxOutputSize bytes fails with 15002, also from a callback, before a small damaged or hostile
  // input can inflate without end. The bound is what the caller's format allows: a copy chunk
  // NORVEX_COPY_BLOCK_SIZE, a message body what its protocol carries, a BLOB value (whose inflated size is
  // stored nowhere) INT32_MAX, the limit of its 32-bit size.
  void Decompress(const void* input, int32_t inputSize, void*& output, int32_t& outputSize,
                  int32_t maxOutputSize);

 private:
  TNORVEXErrorState& FErrors;
  TNORVEXCallback<TNORVEXCompressCallback> FCompressCallback;
  TNORVEXCallback<TNORVEXDecompressCallback> FDecompressCallback;
};

}  // namespace norvex
