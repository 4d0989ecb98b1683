#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/md5.h"

namespace norvex {

class TNORVEXEngineManager;

// The message format of the client/server protocol, for both directions.
//
// A message is a 27-byte header, a body of items and 0 to 7 padding bytes that make the total a multiple
// of 8. Header (little-endian, packed): digest of the engine signature (0, 16), total size (16, 4),
// compression byte (20, 1), request or result code (21, 2), body size as sent (23, 4). An item is a signed
// 32-bit length L and L bytes. On an enciphered connection bytes 20 to the end are enciphered as one chain
// (whole blocks only, so the last 4 bytes stay clear); the first exchange of a connection is always plain.
//
// Compression byte v: below 10 the sender's configured level, which is also the level the body was compressed
// at (0 = plain); from 10 on, v mod 10 is the applied level and v div 10 the configured one.

inline constexpr int32_t NORVEX_MESSAGE_HEADER_SIZE = 27;
// The smallest message: a header and an empty body, padded.
inline constexpr int32_t NORVEX_MIN_MESSAGE_SIZE = 32;
// Buffers grow in steps of this many bytes and shrink back to one step after every request.
inline constexpr int32_t NORVEX_MESSAGE_BUFFER_STEP = 65536;
// Peers from this version on leave small bodies plain and compress medium ones at level 1.
inline constexpr int64_t NORVEX_SMALL_BODY_RULE_VERSION = 41100;
// Bodies up to this size go plain, up to the next at level 1 (peers with the rule above).
inline constexpr int32_t NORVEX_PLAIN_BODY_LIMIT = 16;
inline constexpr int32_t NORVEX_FAST_BODY_LIMIT = 1024;
// The highest compression byte a message may carry.
inline constexpr uint8_t NORVEX_MAX_COMPRESSION_BYTE = 99;

struct TNORVEXMessageHeader {
  TMD5Digest Signature{};
  int32_t TotalSize = 0;
  uint8_t Compression = 0;
  uint16_t Code = 0;      // request code, or result code of a reply
  int32_t ParamSize = 0;  // body bytes
};

// Field by field at the fixed offsets; p holds at least 27 bytes.
void WriteMessageHeader(uint8_t* p, const TNORVEXMessageHeader& header);
TNORVEXMessageHeader ReadMessageHeader(const uint8_t* p);

// The level a body was compressed at, and the sender's configured level, from a compression byte.
inline int32_t AppliedCompressionLevel(uint8_t v) { return v < 10 ? v : v % 10; }
inline int32_t ConfiguredCompressionLevel(uint8_t v) { return v > 9 ? v / 10 : v; }
// The byte for an applied and a configured level.
inline uint8_t CompressionByte(int32_t applied, int32_t configured) {
  return static_cast<uint8_t>(applied == configured ? applied : applied + 10 * configured);
}
// The level a body of this size is compressed at for a peer of the version.
int32_t ChooseCompressionLevel(int32_t configured, int64_t peerVersion, int32_t bodySize);

// True when a total size read from bytes 16..19 can start a message: at least 32, a multiple of 8, at most
// the cap.
bool ValidMessageTotal(int32_t total, int32_t maxMessageSize);

// How one message is finished or opened.
struct TNORVEXMessageSettings {
  // The sender's configured compression level (0 to 9).
  int32_t ConfiguredLevel = 0;
  // The engine version of the peer (version x 10000), for the small-body rule.
  int64_t PeerVersion = 0;
  // The keyed cipher state of the connection; null for a plain exchange.
  void* CipherState = nullptr;
  // The cap on the total, the body and the inflated body.
  int32_t MaxMessageSize = 256 * 1024 * 1024;
};

// One message being built or read, header included, in a buffer that grows in 64 KB steps.
//
// Writing: BeginPack, Pack/PackString..., EndPack. Reading: the receiver fills Data() up to the total size,
// then BeginUnpack and the readers, strictly in order. A reader that finds an item running past the body, or
// a fixed-width item of another length, raises engine error 15002 and moves nothing.
class TNORVEXMessageBuffer {
 public:
  explicit TNORVEXMessageBuffer(TNORVEXEngineManager& engine);

  // Grows to hold size bytes (rounded up to a 64 KB step), keeping the contents; the new part is zero.
  void Grow(int64_t size);
  // Back to one 64 KB step.
  void Shrink();
  // Frees the buffer.
  void Release();
  // Exchanges contents, header and position with another buffer.
  void Swap(TNORVEXMessageBuffer& other) {
    FBuffer.swap(other.FBuffer);
    std::swap(FHeader, other.FHeader);
    std::swap(FPos, other.FPos);
  }
  uint8_t* Data() { return FBuffer.data(); }
  const uint8_t* Data() const { return FBuffer.data(); }
  int64_t Capacity() const { return static_cast<int64_t>(FBuffer.size()); }

  TNORVEXMessageHeader& Header() { return FHeader; }
  const TNORVEXMessageHeader& Header() const { return FHeader; }
  int32_t Position() const { return FPos; }

  // ---- Writing ----
  // Position 27, empty body; the code is set.
  void BeginPack(uint16_t code);
  void Pack(const void* buffer, int32_t count);
  void PackString(std::string_view text);
  template <typename T>
  void PackValue(T value) {
    Pack(&value, static_cast<int32_t>(sizeof(T)));
  }
  // Compresses the body at the chosen level, writes the header (with the signature digest) and enciphers
  // when a cipher state is given. A message above the cap raises 11279 with the text oversize; a failing
  // compressor raises 15001.
  void EndPack(const TMD5Digest& signature, const TNORVEXMessageSettings& settings,
               std::string_view oversize = "Reply exceeds the maximum message size");
  // Bytes of the finished message.
  int32_t TotalSize() const { return FHeader.TotalSize; }

  // ---- Reading ----
  // Opens the message whose TotalSize bytes are in the buffer: deciphers (with a cipher state), reads the
  // header, inflates a compressed body. Afterwards the header's total is 27 + the plain body. Answers false
  // for a message whose header cannot be right (body size negative or beyond the total, compression byte
  // above 99); a body that does not inflate within the cap raises 15002.
  bool BeginUnpack(const TNORVEXMessageSettings& settings);
  // Body bytes after the read position.
  int32_t RemainingSize() const { return FHeader.TotalSize - FPos; }
  // Reads an item of exactly width bytes into dest.
  void Unpack(void* dest, int32_t width);
  template <typename T>
  T UnpackValue() {
    T value{};
    Unpack(&value, static_cast<int32_t>(sizeof(T)));
    return value;
  }
  // Reads an item of at most maxLength bytes into dest; its length.
  int32_t UnpackBuffer(void* dest, int32_t maxLength);
  // A text item of at most maxLength characters.
  std::string UnpackString(int32_t maxLength = INT32_MAX);
  // The next item's bytes, at most maxLength of them.
  std::vector<uint8_t> UnpackBytes(int32_t maxLength = INT32_MAX);
  // Steps over the next item.
  void SkipUnpack();

 private:
  // The next item's length, checked against what remains; the position is not moved.
  int32_t PeekItem();
  [[noreturn]] void ItemError();

  TNORVEXEngineManager& FEngine;
  std::vector<uint8_t> FBuffer;
  TNORVEXMessageHeader FHeader;
  int32_t FPos = 0;
};

}  // namespace norvex
