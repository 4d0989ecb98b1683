/*
 * Tracks handles, positions, a logical size and held byte ranges for a file shared by several
 * openers, without moving any data. Open and CreateNew append a handle record, which Read, Write
 * and Seek find again by number and whose position they move against the shared size. Ranges live
 * in a separate list, sorted by begin offset and free of overlaps, so a binary search and a look
 * at two neighbours decide each request. Handles and size are guarded by the file section, ranges
 * by the lock section, and no method here takes both.
 */
#include "engine/storage/file_object.h"

#include <limits>

#include "engine/foundation/error_codes.h"
#include "engine/storage/comparers.h"

namespace norvex {

namespace {

constexpr uint16_t kMaxHandles = std::numeric_limits<uint16_t>::max();

}  // namespace

TNORVEXFile::TNORVEXFile(TNORVEXErrorState& errors) : FErrors(errors) { FHandlesList.reserve(64); }

TNORVEXFile::~TNORVEXFile() = default;

int64_t TNORVEXFile::GetFileSize() {
  TNORVEXSectionGuard g(FFileSection);
  return FFileSize;
}

int32_t TNORVEXFile::AddHandle() {
  // Tested before the increment, because the 16-bit count would wrap from 65,535 to 0. The caller
  // holds the file section.
  if (FUseCount == kMaxHandles) return -NORVEX_OSEMFILE;
  ++FUseCount;
  // Incremented before use, so the first handle is 1 and stays apart from the negated error codes.
  // Close never lowers the counter.
  FHandlesList.push_back(TNORVEXFileHandleRecord{++FLastHandle, 0});
  return FLastHandle;
}

int32_t TNORVEXFile::Open() {
  TNORVEXSectionGuard g(FFileSection);
  return AddHandle();
}

int32_t TNORVEXFile::CreateNew() {
  TNORVEXSectionGuard g(FFileSection);
  const int32_t handle = AddHandle();
  // A refused handle leaves the size alone. Other openers keep their positions, which may now lie
  // past the end, where Read gives 0.
  if (handle > 0) FFileSize = 0;
  return handle;
}

void TNORVEXFile::Close(int32_t handle) {
  TNORVEXSectionGuard g(FFileSection);
  const int32_t pos = GetHandlePos(handle);
  if (pos < 0) return;
  // Later records move down, so an index from GetHandlePos holds only while the section is held.
  FHandlesList.erase(FHandlesList.begin() + pos);
  --FUseCount;
}

int32_t TNORVEXFile::Rename(const std::string& newName) {
  TNORVEXSectionGuard g(FFileSection);
  FFileName = newName;
  return 0;
}

int32_t TNORVEXFile::Delete() { return 0; }

int32_t TNORVEXFile::Read(int32_t handle, void* buffer, int32_t count) {
  TNORVEXSectionGuard g(FFileSection);
  const int32_t pos = GetHandlePos(handle);
  if (pos < 0 || count <= 0) return 0;
  // A reference into the vector: it stays valid only because the section keeps others from adding
  // or erasing records.
  int64_t& filePos = FHandlesList[pos].FilePos;
  if (filePos < 0 || filePos > FFileSize) return 0;
  // Compared by subtraction, since filePos + count could overflow. With size 100, position 90 and
  // count 20, the result is 10 and the position 100. The buffer is not touched.
  if (count > FFileSize - filePos) {
    count = static_cast<int32_t>(FFileSize - filePos);
    filePos = FFileSize;
  } else {
    filePos += count;
  }
  return count;
}

int32_t TNORVEXFile::Write(int32_t handle, const void* buffer, int32_t count) {
  TNORVEXSectionGuard g(FFileSection);
  const int32_t pos = GetHandlePos(handle);
  if (pos < 0 || count < 0) return 0;
  int64_t& filePos = FHandlesList[pos].FilePos;
  // A negative position, or one from which the count would pass the largest offset, takes nothing.
  if (filePos < 0 || filePos > std::numeric_limits<int64_t>::max() - count) return 0;
  // Cuts or extends the file to the position: at 40 in a file of 100, the size becomes 40. The 0
  // returned looks the same as a refusal.
  if (count == 0) {
    FFileSize = filePos;
    return 0;
  }
  filePos += count;
  // The size only grows here: 20 bytes written at 10 leave a file of 100 at 100, while 10 bytes at
  // 150 make it 160.
  if (filePos > FFileSize) FFileSize = filePos;
  return count;
}

bool TNORVEXFile::Allocate(int32_t handle, int64_t offset, int64_t length) {
  (void)handle;
  (void)offset;
  (void)length;
  return true;
}

bool TNORVEXFile::Flush(int32_t handle) { return true; }

int64_t TNORVEXFile::Seek(int32_t handle, int64_t position, TNORVEXSeekOrigin origin) {
  TNORVEXSectionGuard g(FFileSection);
  const int32_t pos = GetHandlePos(handle);
  if (pos < 0) return 0;
  int64_t& filePos = FHandlesList[pos].FilePos;
  int64_t base = 0;
  switch (origin) {
    case TNORVEXSeekOrigin::soFromBeginning: base = 0; break;
    case TNORVEXSeekOrigin::soFromCurrent: base = filePos; break;
    case TNORVEXSeekOrigin::soFromEnd: base = FFileSize; break;
  }
  // Positions below zero or past the end are accepted; Read then gives 0, and Write refuses only
  // the negative ones.
  int64_t result = 0;
  // A sum beyond the 64-bit range leaves the position where it was.
  if (!__builtin_add_overflow(base, position, &result)) filePos = result;
  return filePos;
}

bool TNORVEXFile::Lock(int64_t offset, int64_t length) {
  int64_t end = 0;
  // The end is inclusive: offset 10 and length 5 give 14. Adding length - 1 lets a range reach the
  // largest offset without overflowing.
  if (length < 1 || __builtin_add_overflow(offset, length - 1, &end)) return false;
  TNORVEXSectionGuard g(FLockSection);
  int32_t index = 0;
  if (FindLock(offset, index)) return false;
  // In a sorted list without overlaps, only the neighbours can collide. With 10-14 and 20-24 held,
  // offset 15 fits with length 5 (end 19) but not with 6 (end 20).
  if (index > 0 && FLocksList[index - 1].EndOffset >= offset) return false;
  if (index < static_cast<int32_t>(FLocksList.size()) && FLocksList[index].BeginOffset <= end) return false;
  if (FLocksList.size() == FLocksList.capacity()) FLocksList.reserve(FLocksList.capacity() + 1024);
  FLocksList.insert(FLocksList.begin() + index, TNORVEXLockRecord{offset, end, length});
  return true;
}

bool TNORVEXFile::LockRun(int64_t offset, int64_t length) {
  int64_t end = 0;
  if (length < 1 || __builtin_add_overflow(offset, length - 1, &end)) return false;
  TNORVEXSectionGuard g(FLockSection);
  int32_t index = 0;
  if (FindLock(offset, index)) return false;
  if (index > 0 && FLocksList[index - 1].EndOffset >= offset) return false;
  if (index < static_cast<int32_t>(FLocksList.size()) && FLocksList[index].BeginOffset <= end) return false;
  // The records are built aside, so the held list changes in a single insert. One record per byte
  // lets Unlock release them singly; memory and time grow with length.
  std::vector<TNORVEXLockRecord> bytes;
  bytes.reserve(static_cast<size_t>(length));
  for (int64_t byte = offset; byte <= end; ++byte) bytes.push_back(TNORVEXLockRecord{byte, byte, 1});
  FLocksList.insert(FLocksList.begin() + index, bytes.begin(), bytes.end());
  return true;
}

bool TNORVEXFile::LockHeldHere(int64_t offset, int64_t length) {
  int64_t end = 0;
  if (length < 1 || __builtin_add_overflow(offset, length - 1, &end)) return false;
  TNORVEXSectionGuard g(FLockSection);
  int32_t index = 0;
  // The same overlap test as in Lock, but nothing is taken, so the answer can be outdated once the
  // section is left.
  if (FindLock(offset, index)) return true;
  return (index > 0 && FLocksList[index - 1].EndOffset >= offset) ||
         (index < static_cast<int32_t>(FLocksList.size()) && FLocksList[index].BeginOffset <= end);
}

bool TNORVEXFile::Unlock(int64_t offset, int64_t length) {
  TNORVEXSectionGuard g(FLockSection);
  int32_t index = 0;
  // Only an exact begin matches: with 10-14 held, unlocking at 12 releases nothing.
  if (!FindLock(offset, index)) return false;
  FLocksList.erase(FLocksList.begin() + index);
  return true;
}

bool TNORVEXFile::UnlockRun(int64_t offset, int64_t length) {
  int64_t end = 0;
  if (length < 1 || __builtin_add_overflow(offset, length - 1, &end)) return false;
  TNORVEXSectionGuard g(FLockSection);
  int32_t first = 0;
  if (!FindLock(offset, first)) return false;
  size_t last = static_cast<size_t>(first);
  int64_t next = offset;
  // Walks records that join end to end. For offset 5 and length 3 with bytes 5, 6 and 7 held, next
  // goes 6, 7, 8 and all three are released; without 6 it stops at 6, and the check below refuses.
  while (last < FLocksList.size() && FLocksList[last].BeginOffset == next && FLocksList[last].EndOffset <= end) {
    next = FLocksList[last].EndOffset + 1;
    ++last;
    if (next > end) break;
  }
  if (next - 1 != end) return false;
  // Reached only after the whole run was matched, so a refusal leaves every range held.
  FLocksList.erase(FLocksList.begin() + first, FLocksList.begin() + static_cast<ptrdiff_t>(last));
  return true;
}

int32_t TNORVEXFile::GetHandlePos(int32_t handle) const {
  for (size_t i = 0; i < FHandlesList.size(); ++i)
    if (FHandlesList[i].Handle == handle) return static_cast<int32_t>(i);
  return -1;
}

// Binary search that relies on the sort order; the caller holds the lock section. With begins 10,
// 20 and 30, offset 25 ends with low at 2, the place that keeps the list sorted.
bool TNORVEXFile::FindLock(int64_t offset, int32_t& index) const {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(FLocksList.size()) - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int c = CompareLocks(FLocksList[middle].BeginOffset, offset);
    if (c < 0) {
      low = middle + 1;
    } else if (c == 0) {
      index = middle;
      return true;
    } else {
      high = middle - 1;
    }
  }
  index = low;
  return false;
}

void TNORVEXFile::FreeLocks() {
  TNORVEXSectionGuard g(FLockSection);
  FLocksList.clear();
}

void TNORVEXFile::FreeHandles() {
  TNORVEXSectionGuard g(FFileSection);
  FHandlesList.clear();
  // FLastHandle stays, so handles given out later still differ from the dropped ones.
  FUseCount = 0;
}

int32_t TNORVEXFile::LockCount() {
  TNORVEXSectionGuard g(FLockSection);
  return static_cast<int32_t>(FLocksList.size());
}

}  // namespace norvex
