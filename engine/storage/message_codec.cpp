/*
 * Builds and opens single protocol messages in one growing buffer, with FPos as the shared write
 * and read position. Packing leaves room for the header, appends items behind it, and then
 * compresses, pads, writes the header and enciphers, in that order. Opening undoes this: decipher,
 * read the header, inflate, and then hand out items one by one. Every reader goes through
 * PeekItem, which checks the item's length against the rest of the body before anything is copied
 * or the position moves.
 */
#include "engine/storage/message_codec.h"

#include <bit>
#include <cstring>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

static_assert(std::endian::native == std::endian::little, "items are packed in the machine's byte order");

// The struct cannot be copied whole: its alignment leaves a gap before Code, which travels at the
// odd offset 21.
void WriteMessageHeader(uint8_t* p, const TNORVEXMessageHeader& header) {
  std::memcpy(p + 0, header.Signature.v, 16);
  PutI32(p + 16, header.TotalSize);
  PutU8(p + 20, header.Compression);
  PutU16(p + 21, header.Code);
  PutI32(p + 23, header.ParamSize);
}

TNORVEXMessageHeader ReadMessageHeader(const uint8_t* p) {
  TNORVEXMessageHeader header;
  std::memcpy(header.Signature.v, p + 0, 16);
  header.TotalSize = GetI32(p + 16);
  header.Compression = GetU8(p + 20);
  header.Code = GetU16(p + 21);
  header.ParamSize = GetI32(p + 23);
  return header;
}

// With level 6 and a peer that knows the small-body rule, 16 bytes go plain, 17 to 1024 at level
// 1, and 1025 at level 6. Level 0 stays 0 for every size, and an older peer gets the configured
// level even for an empty body.
int32_t ChooseCompressionLevel(int32_t configured, int64_t peerVersion, int32_t bodySize) {
  if (peerVersion >= NORVEX_SMALL_BODY_RULE_VERSION && configured != 0) {
    if (bodySize <= NORVEX_PLAIN_BODY_LIMIT) return 0;
    if (bodySize <= NORVEX_FAST_BODY_LIMIT) return 1;
  }
  return configured;
}

bool ValidMessageTotal(int32_t total, int32_t maxMessageSize) {
  return total >= NORVEX_MIN_MESSAGE_SIZE && total % 8 == 0 && total <= maxMessageSize;
}

namespace {

// Rounds up to a multiple of 8: an empty or 5-byte body gives 32, a 6-byte body 40. The sum is
// 64-bit, so a body near the int32_t limit does not overflow.
int64_t PaddedTotal(int64_t bodySize) { return (NORVEX_MESSAGE_HEADER_SIZE + bodySize + 7) / 8 * 8; }

// Frees an engine block when the scope ends.
struct EngineBlock {
  void* block = nullptr;
  // Runs also when RaiseError throws out of EndPack, so the compressed block is not leaked.
  ~EngineBlock() {
    if (block != nullptr) DeAllocMem(block);
  }
};

}  // namespace

TNORVEXMessageBuffer::TNORVEXMessageBuffer(TNORVEXEngineManager& engine) : FEngine(engine) {}

// Never makes the buffer smaller. Growing can move it, so a pointer taken from Data() before the
// call must not be used after it.
void TNORVEXMessageBuffer::Grow(int64_t size) {
  const int64_t step = NORVEX_MESSAGE_BUFFER_STEP;
  const int64_t rounded = (size + step - 1) / step * step;
  if (rounded > Capacity()) FBuffer.resize(static_cast<size_t>(rounded), 0);
}

void TNORVEXMessageBuffer::Shrink() {
  // An empty buffer also ends up with one step here. Contents beyond the first step are lost,
  // while header and position stay as they were.
  if (Capacity() != NORVEX_MESSAGE_BUFFER_STEP) {
    FBuffer.resize(NORVEX_MESSAGE_BUFFER_STEP, 0);
    FBuffer.shrink_to_fit();
  }
}

void TNORVEXMessageBuffer::Release() {
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<uint8_t>().swap(FBuffer);
  FPos = 0;
}

void TNORVEXMessageBuffer::BeginPack(uint16_t code) {
  Grow(NORVEX_MESSAGE_BUFFER_STEP);
  FHeader = TNORVEXMessageHeader();
  FHeader.Code = code;
  FPos = NORVEX_MESSAGE_HEADER_SIZE;
}

// Writes the length and then the bytes: one byte packed at position 27 puts its length at 27 to
// 30, the byte at 31, and leaves the position at 32. A negative count becomes an empty item. The
// source must not lie in this buffer, because Grow may move it.
void TNORVEXMessageBuffer::Pack(const void* buffer, int32_t count) {
  if (count < 0) count = 0;
  Grow(static_cast<int64_t>(FPos) + 4 + count);
  PutI32(FBuffer.data() + FPos, count);
  if (count > 0) std::memcpy(FBuffer.data() + FPos + 4, buffer, static_cast<size_t>(count));
  FPos += 4 + count;
}

void TNORVEXMessageBuffer::PackString(std::string_view text) {
  Pack(text.data(), static_cast<int32_t>(text.size()));
}

void TNORVEXMessageBuffer::EndPack(const TMD5Digest& signature, const TNORVEXMessageSettings& settings,
                                   std::string_view oversize) {
  const int32_t bodySize = FPos - NORVEX_MESSAGE_HEADER_SIZE;
  const int32_t applied = ChooseCompressionLevel(settings.ConfiguredLevel, settings.PeerVersion, bodySize);
  int32_t sentSize = bodySize;
  if (applied != 0) {
    EngineBlock compressed;
    FEngine.Compress(FBuffer.data() + NORVEX_MESSAGE_HEADER_SIZE, bodySize, TNORVEXCompressionLevel(applied),
                     compressed.block, sentSize);
    // Checked before Grow, so the buffer is not enlarged for a message that will be refused.
    if (PaddedTotal(sentSize) > settings.MaxMessageSize)
      FEngine.RaiseError(NORVEX_REMOTEUNKNOWN, {.Message = oversize});
    // Compressed output can be longer than its input, as with an empty body, so the room for the
    // plain body may not be enough.
    Grow(PaddedTotal(sentSize));
    if (sentSize > 0)
      std::memcpy(FBuffer.data() + NORVEX_MESSAGE_HEADER_SIZE, compressed.block,
                  static_cast<size_t>(sentSize));
  }
  const int64_t total = PaddedTotal(sentSize);
  if (total > settings.MaxMessageSize) FEngine.RaiseError(NORVEX_REMOTEUNKNOWN, {.Message = oversize});
  Grow(total);
  // The padding is zero so that no byte of an earlier message leaves with this one.
  std::memset(FBuffer.data() + NORVEX_MESSAGE_HEADER_SIZE + sentSize, 0,
              static_cast<size_t>(total - NORVEX_MESSAGE_HEADER_SIZE - sentSize));
  FHeader.Signature = signature;
  // Level 6 with level 1 applied gives 61, sent plain 60, and applied as configured just 6.
  FHeader.Compression = CompressionByte(applied, settings.ConfiguredLevel);
  FHeader.ParamSize = sentSize;
  FHeader.TotalSize = static_cast<int32_t>(total);
  // Must come before enciphering, because header bytes 20 to 26 are part of the enciphered range.
  // The digest and total size stay clear, so the receiver can learn the length first.
  WriteMessageHeader(FBuffer.data(), FHeader);
  if (settings.CipherState != nullptr)
    FEngine.Encrypt(settings.CipherState, FBuffer.data() + 20, FHeader.TotalSize - 20);
}

bool TNORVEXMessageBuffer::BeginUnpack(const TNORVEXMessageSettings& settings) {
  const int32_t total = GetI32(FBuffer.data() + 16);
  // The total comes from the peer, so it is bounded by the buffer before Decrypt works on that
  // many bytes.
  if (total < NORVEX_MESSAGE_HEADER_SIZE || total > Capacity()) return false;
  if (settings.CipherState != nullptr) FEngine.Decrypt(settings.CipherState, FBuffer.data() + 20, total - 20);
  FHeader = ReadMessageHeader(FBuffer.data());
  FPos = NORVEX_MESSAGE_HEADER_SIZE;
  if (FHeader.ParamSize < 0 || FHeader.ParamSize > total - NORVEX_MESSAGE_HEADER_SIZE ||
      FHeader.Compression > NORVEX_MAX_COMPRESSION_BYTE)
    return false;
  if (AppliedCompressionLevel(FHeader.Compression) != 0) {
    // The compressed body lies in the same buffer that receives the plain one, so it is inflated
    // into a separate block first.
    EngineBlock plain;
    int32_t plainSize = 0;
    FEngine.Decompress(FBuffer.data() + NORVEX_MESSAGE_HEADER_SIZE, FHeader.ParamSize, plain.block, plainSize,
                       settings.MaxMessageSize - NORVEX_MESSAGE_HEADER_SIZE);
    Grow(static_cast<int64_t>(NORVEX_MESSAGE_HEADER_SIZE) + plainSize);
    if (plainSize > 0)
      std::memcpy(FBuffer.data() + NORVEX_MESSAGE_HEADER_SIZE, plain.block, static_cast<size_t>(plainSize));
    FHeader.ParamSize = plainSize;
  }
  // Leaves the padding out: a 10-byte body arrives as 40 bytes and is set to 37, so RemainingSize
  // counts item bytes only.
  FHeader.TotalSize = NORVEX_MESSAGE_HEADER_SIZE + FHeader.ParamSize;
  return true;
}

void TNORVEXMessageBuffer::ItemError() { FEngine.RaiseError(NORVEX_UNCOMPRESS); }

int32_t TNORVEXMessageBuffer::PeekItem() {
  if (RemainingSize() < 4) ItemError();
  const int32_t length = GetI32(FBuffer.data() + FPos);
  // Subtracting 4 from the remainder, not adding it to length, keeps a length near INT32_MAX from
  // overflowing.
  if (length < 0 || length > RemainingSize() - 4) ItemError();
  return length;
}

void TNORVEXMessageBuffer::Unpack(void* dest, int32_t width) {
  const int32_t length = PeekItem();
  if (length != width) ItemError();
  if (length > 0) std::memcpy(dest, FBuffer.data() + FPos + 4, static_cast<size_t>(length));
  FPos += 4 + length;
}

int32_t TNORVEXMessageBuffer::UnpackBuffer(void* dest, int32_t maxLength) {
  const int32_t length = PeekItem();
  if (length > maxLength) ItemError();
  if (length > 0) std::memcpy(dest, FBuffer.data() + FPos + 4, static_cast<size_t>(length));
  FPos += 4 + length;
  return length;
}

std::string TNORVEXMessageBuffer::UnpackString(int32_t maxLength) {
  const int32_t length = PeekItem();
  // Checked before the string is built, so an overlong item costs no allocation and leaves the
  // position in place.
  if (length > maxLength) ItemError();
  std::string text(reinterpret_cast<const char*>(FBuffer.data() + FPos + 4), static_cast<size_t>(length));
  FPos += 4 + length;
  return text;
}

std::vector<uint8_t> TNORVEXMessageBuffer::UnpackBytes(int32_t maxLength) {
  const int32_t length = PeekItem();
  if (length > maxLength) ItemError();
  std::vector<uint8_t> bytes(FBuffer.data() + FPos + 4, FBuffer.data() + FPos + 4 + length);
  FPos += 4 + length;
  return bytes;
}

// When PeekItem raises, the addition never happens and the position stays.
void TNORVEXMessageBuffer::SkipUnpack() { FPos += 4 + PeekItem(); }

}  // namespace norvex
