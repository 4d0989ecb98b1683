#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// The plain body of a configuration file while it is read or built: numbers little-endian, a text a 32-bit
// signed length and that many bytes (a short text of the files before 4.00: a 1-byte length and that many bytes,
// scrambled).
//
// Reading trusts nothing it reads: a value or text takes at most what is left (a negative length counts as 0),
// and reads past the end give zeros and empty texts, so that a count read from a damaged body costs no more
// than the body's own length. A strict buffer (the old body, read as it lies in the file) raises instead when a
// read runs past the end.
class TNORVEXConfigBuffer {
 public:
  TNORVEXConfigBuffer() = default;
  explicit TNORVEXConfigBuffer(std::string bytes, bool strict = false)
      : FBytes(std::move(bytes)), FStrict(strict) {}

  // Copies at most count bytes from the read position and advances; the count copied.
  int32_t Read(void* destination, int32_t count);
  void ReadString(std::string& text);
  std::string ReadString();
  // A short text, descrambled under seed and key.
  std::string ReadShortString(uint8_t seed, uint8_t key);
  uint8_t ReadU8();
  bool ReadBool() { return ReadU8() != 0; }
  uint16_t ReadU16();
  uint32_t ReadU32();
  int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
  int64_t ReadI64();
  double ReadDouble();
  // True once every byte has been read.
  bool AtEnd() const { return FPos >= FBytes.size(); }

  void Write(const void* source, int32_t count);
  void WriteString(const std::string& text);
  void WriteU8(uint8_t value) { Write(&value, 1); }
  void WriteBool(bool value) { WriteU8(value ? 1 : 0); }
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteI32(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }
  void WriteI64(int64_t value);
  void WriteDouble(double value);

  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
  size_t FPos = 0;
  bool FStrict = false;
};

}  // namespace norvex
