/*
 * Copies whole files block by block, plain or compressed, and restores them. CopyToFile creates
 * its target and hands over to CopyToHandle, and WriteCopy does the writing. CopyFromHandle and
 * SkipFromHandle share ReadCopy, which stops by the expected size because other data may follow
 * the copy. CopyFromFile has a loop of its own, since there the end of the file ends the copy.
 * Both readers use ReadHead to choose the format and ReadChunk to check each chunk before it is
 * unpacked.
 */
#include "engine/storage/file_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/compression.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_object.h"
#include "engine/storage/file_registry.h"

namespace norvex {

namespace {

constexpr int32_t kDigestSize = 16;

// A block from the compression hooks, freed on every path.
struct TEngineBlock {
  void* Data = nullptr;
  int32_t Size = 0;
  // Blocks are declared inside the copy loops, so each one is freed before the next is made, also
  // on an early return or a raised error.
  ~TEngineBlock() { DeAllocMem(Data); }
};

// Closes a handle directly on the file object when the scope ends: the object stays registered.
class THandleCloser {
 public:
  THandleCloser(TNORVEXFile& file, int32_t handle) : FFile(file), FHandle(handle) {}
  ~THandleCloser() { FFile.Close(FHandle); }
  // A copied closer would close the same handle twice.
  THandleCloser(const THandleCloser&) = delete;
  THandleCloser& operator=(const THandleCloser&) = delete;

 private:
  TNORVEXFile& FFile;
  int32_t FHandle;
};

// Turns byte counts into percentages for the callback. Without a callback, all calls do nothing.
class TProgress {
 public:
  TProgress(void* clientData, TNORVEXProgressCallback callback, uint16_t step, std::string fileName)
      : FClientData(clientData), FCallback(callback), FStep(step), FFileName(std::move(fileName)) {}

  void Start() { Report(0); }
  void Update(int64_t total, int64_t size) {
    // An empty file would divide by zero; it gets only the 0 and 100 of Start and Finish.
    if (FCallback == nullptr || size <= 0) return;
    const double percent = std::min(100.0, static_cast<double>(total) / static_cast<double>(size) * 100.0);
    const auto whole = static_cast<int32_t>(percent);
    // With a step of 5, 4 per cent is held back, 6 is reported and the next report comes at 11 or
    // more. If Update itself reports 100, Finish reports it a second time.
    if (whole >= FLast + FStep) {
      Report(static_cast<uint16_t>(whole));
      FLast = whole;
    }
  }
  void Finish() { Report(100); }

 private:
  void Report(uint16_t percent) {
    if (FCallback != nullptr) FCallback(FClientData, FFileName, percent);
  }

  void* FClientData;
  TNORVEXProgressCallback FCallback;
  int32_t FStep;
  std::string FFileName;
  int32_t FLast = 0;
};

// Callers rely on this not returning: they go on to use the length or data they have just checked.
// The copy's file name fills the error's table name.
[[noreturn]] void Damaged(const TNORVEXFileServices& services, const TNORVEXFile& copy) {
  services.Errors.RaiseError(NORVEX_UNCOMPRESS, {.TableName = copy.FileName()});
}

// A short write counts as a failure. A count of 0 succeeds without touching the file, which the
// plain restore needs for its last, empty read.
bool WriteAll(TNORVEXFile& target, int32_t handle, const void* data, int32_t count) {
  return count == 0 || target.Write(handle, data, count) == count;
}

// Writes the copy of the whole source at the target's position. Both sections are held.
int32_t WriteCopy(const TNORVEXFileServices& services, TNORVEXFile& source, int32_t sourceHandle,
                  TNORVEXFile& target, int32_t targetHandle, uint8_t level, TProgress& progress) {
  progress.Start();
  if (level > 0) {
    uint8_t head[kDigestSize + 1];
    std::memcpy(head, CompressedCopyDigest().v, kDigestSize);
    head[kDigestSize] = level;
    if (!WriteAll(target, targetHandle, head, sizeof(head))) return -NORVEX_WRITEERR;
  }
  // The size serves only the progress percentages; the loop runs until the source gives no more.
  // Seeking back to the start makes the copy whole wherever the handle stood before.
  const int64_t size = source.Seek(sourceHandle, 0, TNORVEXSeekOrigin::soFromEnd);
  source.Seek(sourceHandle, 0, TNORVEXSeekOrigin::soFromBeginning);
  std::vector<uint8_t> buffer(NORVEX_COPY_BLOCK_SIZE);
  int64_t total = 0;
  int32_t n = 0;
  do {
    n = source.Read(sourceHandle, buffer.data(), NORVEX_COPY_BLOCK_SIZE);
    if (n < 0) return -NORVEX_READERR;
    // A source of exactly 65,536 bytes gives a full block and then 0. Leaving here avoids an empty
    // chunk, whose length of 0 a reader would reject as damage.
    if (n == 0) break;
    if (level > 0) {
      TEngineBlock packed;
      services.Compression.Compress(buffer.data(), n, TNORVEXCompressionLevel(level), packed.Data,
                                    packed.Size);
      // A restoring side reads no chunk beyond this size: a replacement compressor must stay within it.
      if (packed.Size <= 0 || packed.Size > NORVEX_MAX_COPY_CHUNK) services.Errors.RaiseError(NORVEX_COMPRESS);
      // The length goes first, so a reader knows how many bytes to fetch before it unpacks them.
      uint8_t length[4];
      PutI32(length, packed.Size);
      if (!WriteAll(target, targetHandle, length, 4) ||
          !WriteAll(target, targetHandle, packed.Data, packed.Size))
        return -NORVEX_WRITEERR;
    } else if (!WriteAll(target, targetHandle, buffer.data(), n)) {
      return -NORVEX_WRITEERR;
    }
    // Source bytes are counted, not packed ones, so the total matches the size at every level.
    total += n;
    // A block shorter than the buffer is the last one. A source of 100,000 bytes is read as 65,536
    // and 34,464.
    progress.Update(total, size);
  } while (n == NORVEX_COPY_BLOCK_SIZE);
  progress.Finish();
  return 0;
}

// Reads a chunk's length and bytes. False when nothing at all was read (the end of a copy file); raises 15002
// for a damaged chunk. n is the chunk's length, or -1 when a read failed.
bool ReadChunk(const TNORVEXFileServices& services, TNORVEXFile& copy, int32_t handle, uint8_t* buffer,
               int32_t& n) {
  uint8_t length[4];
  const int32_t got = copy.Read(handle, length, 4);
  if (got < 0) {
    // A failed read also answers true, so callers must test n for a negative value before they use
    // it as a length.
    n = -1;
    return true;
  }
  // Only an end exactly between two chunks counts as the end of the copy; 1 to 3 bytes of a length
  // mean that it was cut.
  if (got == 0) return false;
  if (got < 4) Damaged(services, copy);
  n = GetI32(length);
  // This check must come before the read: buffer has to hold NORVEX_MAX_COPY_CHUNK bytes, and a
  // larger n would run past it.
  if (n <= 0 || n > NORVEX_MAX_COPY_CHUNK) Damaged(services, copy);
  const int32_t body = copy.Read(handle, buffer, n);
  if (body < 0) {
    n = -1;
    return true;
  }
  if (body != n) Damaged(services, copy);
  return true;
}

// Reads the head of a copy at the source's position: true with the level read for a compressed copy; otherwise
// the source is back where it was.
bool ReadHead(const TNORVEXFileServices& services, TNORVEXFile& copy, int32_t handle) {
  // The position is remembered instead of assuming 0, because a copy can begin in the middle of a
  // larger file.
  const int64_t start = copy.Seek(handle, 0, TNORVEXSeekOrigin::soFromCurrent);
  uint8_t head[kDigestSize];
  if (copy.Read(handle, head, kDigestSize) == kDigestSize &&
      std::memcmp(head, CompressedCopyDigest().v, kDigestSize) == 0) {
    uint8_t level = 0;
    // The level is read only to move on to the first chunk; unpacking does not use it.
    if (copy.Read(handle, &level, 1) != 1) Damaged(services, copy);
    return true;
  }
  // A copy of fewer than 16 bytes comes here too and is read as plain.
  copy.Seek(handle, start, TNORVEXSeekOrigin::soFromBeginning);
  return false;
}

// Restores (target set) or passes over (target null) a copy that begins at the source's position, until
// expectedSize bytes came out of it. The caller holds the sections.
int32_t ReadCopy(const TNORVEXFileServices& services, TNORVEXFile* target, int32_t targetHandle,
                 TNORVEXFile& source, int32_t sourceHandle, int64_t expectedSize, TProgress* progress) {
  const bool compressed = ReadHead(services, source, sourceHandle);
  if (target != nullptr) target->Seek(targetHandle, 0, TNORVEXSeekOrigin::soFromBeginning);
  std::vector<uint8_t> buffer(NORVEX_MAX_COPY_CHUNK);
  int64_t total = 0;
  // With an expected size of 0 only a compressed head is consumed, which is all that WriteCopy
  // writes for an empty source.
  while (total < expectedSize) {
    if (compressed) {
      int32_t n = 0;
      // Running out of chunks before expectedSize is damage, whereas a plain copy that ends early
      // leaves the loop and returns 0.
      if (!ReadChunk(services, source, sourceHandle, buffer.data(), n)) Damaged(services, source);
      if (n < 0) return -NORVEX_READERR;
      TEngineBlock plain;
      // Unpacking is needed even when skipping: only the unpacked sizes tell when expectedSize is
      // reached and the copy is over.
      services.Compression.Decompress(buffer.data(), n, plain.Data, plain.Size, NORVEX_COPY_BLOCK_SIZE);
      if (target != nullptr && !WriteAll(*target, targetHandle, plain.Data, plain.Size)) return -NORVEX_WRITEERR;
      total += plain.Size;
    } else {
      // Never asks for more than is left, since the bytes after the copy may belong to something
      // else. For 70,000 bytes the reads are 65,536 and 4,464.
      const auto want = static_cast<int32_t>(std::min<int64_t>(expectedSize - total, NORVEX_COPY_BLOCK_SIZE));
      const int32_t n = source.Read(sourceHandle, buffer.data(), want);
      if (n < 0) return -NORVEX_READERR;
      if (n == 0) break;
      if (target != nullptr && !WriteAll(*target, targetHandle, buffer.data(), n)) return -NORVEX_WRITEERR;
      total += n;
    }
    if (progress != nullptr) progress->Update(total, expectedSize);
  }
  if (progress != nullptr) progress->Finish();
  return 0;
}

}  // namespace

const TMD5Digest& CompressedCopyDigest() {
  // Computed once, on the first call; the reference stays valid afterwards.
  static const TMD5Digest digest = MD5String("NORVEX_COMP");
  return digest;
}

int32_t CopyToFile(const TNORVEXFileServices& services, TNORVEXFile* source, int32_t sourceHandle,
                   bool targetInMemory, const std::string& targetName, uint8_t level, void* clientData,
                   TNORVEXProgressCallback progress, uint16_t progressStep) {
  // The registry's lock is taken before any file's I/O section, never inside one: a thread that opens the
  // source's name holds the registry while it enters the source's section.
  TNORVEXFile* target = nullptr;
  const int32_t targetHandle = services.Registry.CreateFile(targetName, targetInMemory, target, false, false);
  if (targetHandle < 0) return targetHandle;
  // Closes the new handle after CopyToHandle has returned and so released both sections, also when
  // it raises an error.
  THandleCloser closer(*target, targetHandle);
  return CopyToHandle(services, source, sourceHandle, target, targetHandle, level, clientData, progress,
                      progressStep);
}

int32_t CopyToHandle(const TNORVEXFileServices& services, TNORVEXFile* source, int32_t sourceHandle,
                     TNORVEXFile* target, int32_t targetHandle, uint8_t level, void* clientData,
                     TNORVEXProgressCallback progress, uint16_t progressStep) {
  // The original file's section is entered before the copy's. The restoring functions keep that
  // order, target first, so a copy and a restore of the same pair cannot each hold one section and
  // wait for the other.
  TNORVEXFileSectionGuard sourceSection(*source);
  TNORVEXFileSectionGuard targetSection(*target);
  TProgress report(clientData, progress, progressStep, source->FileName());
  return WriteCopy(services, *source, sourceHandle, *target, targetHandle, level, report);
}

int32_t CopyFromFile(const TNORVEXFileServices& services, TNORVEXFile* target, int32_t targetHandle,
                     bool sourceInMemory, const std::string& sourceName, void* clientData,
                     TNORVEXProgressCallback progress, uint16_t progressStep) {
  // The copy file is opened before any section is entered (see CopyToFile).
  TNORVEXFile* copy = nullptr;
  bool markedReadOnly = false;
  bool readOnly = true;  // the copy file is only read
  const int32_t copyHandle =
      services.Registry.OpenFile(sourceName, sourceInMemory, copy, markedReadOnly, readOnly, true, false, false);
  if (copyHandle < 0) return copyHandle;
  // Declared before the guards, so it is destroyed after them: the sections are left first, then
  // the handle is closed.
  THandleCloser closer(*copy, copyHandle);
  TNORVEXFileSectionGuard targetSection(*target);
  TNORVEXFileSectionGuard copySection(*copy);

  TProgress report(clientData, progress, progressStep, target->FileName());
  report.Start();
  int64_t size = copy->Seek(copyHandle, 0, TNORVEXSeekOrigin::soFromEnd);
  copy->Seek(copyHandle, 0, TNORVEXSeekOrigin::soFromBeginning);
  const bool compressed = ReadHead(services, *copy, copyHandle);
  // Takes the 17 bytes of the head off, so that size covers the chunks alone, as total does below.
  if (compressed) size -= kDigestSize + 1;
  target->Seek(targetHandle, 0, TNORVEXSeekOrigin::soFromBeginning);
  std::vector<uint8_t> buffer(NORVEX_MAX_COPY_CHUNK);
  int64_t total = 0;
  if (compressed) {
    for (;;) {
      int32_t n = 0;
      if (!ReadChunk(services, *copy, copyHandle, buffer.data(), n)) break;
      if (n < 0) return -NORVEX_READERR;
      TEngineBlock plain;
      services.Compression.Decompress(buffer.data(), n, plain.Data, plain.Size, NORVEX_COPY_BLOCK_SIZE);
      if (!WriteAll(*target, targetHandle, plain.Data, plain.Size)) return -NORVEX_WRITEERR;
      // Progress follows the packed bytes, as the unpacked size is not known. In a copy file of
      // 1,017 bytes, one chunk of 996 bytes plus its 4-byte length gives 1,000 of 1,000.
      total += int64_t{n} + 4;
      report.Update(total, size);
    }
  } else {
    int32_t n = 0;
    do {
      n = copy->Read(copyHandle, buffer.data(), NORVEX_COPY_BLOCK_SIZE);
      if (n < 0) return -NORVEX_READERR;
      // An empty read reaches this line too; WriteAll passes it and the loop then ends.
      if (!WriteAll(*target, targetHandle, buffer.data(), n)) return -NORVEX_WRITEERR;
      total += n;
      report.Update(total, size);
    } while (n == NORVEX_COPY_BLOCK_SIZE);
  }
  report.Finish();
  return 0;
}

int32_t CopyFromHandle(const TNORVEXFileServices& services, TNORVEXFile* target, int32_t targetHandle,
                       TNORVEXFile* source, int32_t sourceHandle, int64_t expectedSize, void* clientData,
                       TNORVEXProgressCallback progress, uint16_t progressStep) {
  TNORVEXFileSectionGuard targetSection(*target);
  TNORVEXFileSectionGuard sourceSection(*source);
  TProgress report(clientData, progress, progressStep, target->FileName());
  report.Start();
  return ReadCopy(services, target, targetHandle, *source, sourceHandle, expectedSize, &report);
}

int32_t SkipFromHandle(const TNORVEXFileServices& services, TNORVEXFile* source, int32_t sourceHandle,
                       int64_t expectedSize) {
  TNORVEXFileSectionGuard sourceSection(*source);
  // Without a target the handle 0 is never used, and no progress is reported.
  return ReadCopy(services, nullptr, 0, *source, sourceHandle, expectedSize, nullptr);
}

}  // namespace norvex
