#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"

namespace norvex {

// Stream failures: a short read of ReadBuffer ("Stream read error"), a failed write, a file that cannot be
// opened or created.
class EStreamError : public Exception {
 public:
  explicit EStreamError(const std::string& message) : Exception(message) {}
};

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// A sequence of bytes with a position. Read and Write move the position by the bytes they moved.
class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Up to count bytes; answers how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Answers how many bytes were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Answers the new position. A position before 0 raises EStreamError.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() const = 0;
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }

  // Exactly count bytes, or EStreamError ("Stream read error" / "Stream write error").
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source (count 0: all of source from its position 0); answers the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream held in memory.
class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t size) override;

  const std::vector<uint8_t>& Bytes() const { return FData; }
  void Clear();
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// Open modes of a file stream.
enum TFileMode : uint8_t {
  fmCreate,          // create or replace, read and write
  fmOpenRead,        // existing file, read only, others may read but not write
  fmOpenReadWrite,   // existing file, read and write, others may read but not write
};

// A stream over a file (names in the engine's separators: "\" and "/" are alike).
class TFileStream : public TStream {
 public:
  // Raises EStreamError "Cannot open file \"name\"" or "Cannot create file \"name\"" on failure.
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override;
  void SetSize(int64_t size) override;

 private:
  int FHandle = -1;
  int64_t FPosition = 0;
  std::string FFileName;
};

// An object that writes itself to a stream and reads itself back.
class IStreamPersist {
 public:
  virtual ~IStreamPersist() = default;
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
};

}  // namespace norvex
