#include "engine/storage/buffered_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/io_section.h"

namespace norvex {

namespace {
// A miss's read buffer up to this size, or up to a quarter of the cache's bytes, is kept for the next miss
// instead of being allocated again.
constexpr int32_t kKeptReadBuffer = 64 * 1024;
// A flush writes a run of consecutive blocks in calls of at most this many bytes (at least one block each),
// through a buffer that it keeps for the next flush: a commit of many blocks then neither makes nor touches a
// buffer as large as all of them.
constexpr int32_t kWriteRunBytes = 64 * 1024;
}  // namespace

// ---- TNORVEXBuffer ----

TNORVEXBuffer::TNORVEXBuffer(TNORVEXBufferedFile* bufferedFile) : FBufferedFile(bufferedFile) {
  SetSize(bufferedFile->GetBufferSize());
}

TNORVEXBuffer::TNORVEXBuffer(TNORVEXBufferedFile* bufferedFile, TUnsized) : FBufferedFile(bufferedFile) {}

TNORVEXBuffer::TNORVEXBuffer(TNORVEXBufferedFile* bufferedFile, TInlineBytes bytes)
    : FBufferedFile(bufferedFile), FInlineBytes(bytes.Bytes != nullptr && bytes.Size > 0) {
  if (FInlineBytes) {
    FBuffer = bytes.Bytes;
    FBufferSize = bytes.Size;
    FSize = bytes.Size;
  }
}

TNORVEXBuffer::~TNORVEXBuffer() {
  if (!FInlineBytes) DeAllocMem(FBuffer);
}

void TNORVEXBuffer::ResizeFileBuffer(int32_t size) {
  if (FInlineBytes) {
    // As an area of its own: it keeps its allocation when it shrinks, and 0 gives it up.
    if (size > 0 && size <= FBufferSize) return;
    uint8_t* moved = nullptr;
    int64_t allocated = 0;
    if (size > 0) {
      ResizeBuffer(size, moved, allocated, false);  // zero-filled
      std::memcpy(moved, FBuffer, static_cast<size_t>(FBufferSize));
    }
    FBuffer = moved;
    FBufferSize = static_cast<int32_t>(allocated);
    FInlineBytes = false;
    return;
  }
  int64_t allocated = FBufferSize;
  ResizeBuffer(size, FBuffer, allocated, false);
  FBufferSize = static_cast<int32_t>(allocated);
}

void TNORVEXBuffer::SetSize(int32_t n) {
  if (n == FSize) return;
  if (n <= 0) {
    ResizeFileBuffer(0);
    FSize = 0;
    return;
  }
  ResizeFileBuffer(n);
  // The area keeps its allocation when it shrinks, so bytes a larger size gains again are cleared here.
  if (n > FSize) std::memset(FBuffer + FSize, 0, static_cast<size_t>(n - FSize));
  FSize = n;
}

void TNORVEXBuffer::NoteReplaceable() {
  if (!FOnCleanChain && FCached && Replaceable()) FBufferedFile->ReturnToCleanChain(this);
}

void TNORVEXBuffer::Copy(const TNORVEXBuffer& other) {
  FIsDirty = other.FIsDirty;
  FNumber = other.FNumber;
  const int32_t n = std::min(FSize, other.FSize);
  if (n > 0) std::memcpy(FBuffer, other.FBuffer, static_cast<size_t>(n));
  NoteReplaceable();
}

void TNORVEXBuffer::CopyBuffer(const void* bytes) {
  if (FSize > 0) std::memcpy(FBuffer, bytes, static_cast<size_t>(FSize));
  FIsDirty = true;
}

void TNORVEXBuffer::CopyToBuffer(void* bytes) const {
  if (FSize > 0) std::memcpy(bytes, FBuffer, static_cast<size_t>(FSize));
}

void TNORVEXBuffer::Initialize(uint8_t /*definitionPosition*/) {
  if (FBufferSize > 0) std::memset(FBuffer, 0, static_cast<size_t>(FBufferSize));
  FWriteFlag = false;
  FReadFlag = false;
  FIsDirty = false;
  NoteReplaceable();
}

void TNORVEXBuffer::Read(uint8_t* source) {
  if (FUseCount > 0 || FIsDirty) return;
  if (FReadFlag) {
    FReadFlag = false;
    return;
  }
  const int32_t n = std::min(FBufferedFile->GetBufferSize(), FBufferSize);
  if (n > 0) std::memcpy(FBuffer, source, static_cast<size_t>(n));
  FIsDirty = false;
}

void TNORVEXBuffer::Write(uint8_t* destination) {
  const int32_t n = std::min(FBufferedFile->GetBufferSize(), FBufferSize);
  if (n > 0) std::memcpy(destination, FBuffer, static_cast<size_t>(n));
  FWriteFlag = false;
  FIsDirty = false;
}

bool TNORVEXBuffer::IsEqualTo(const TNORVEXBuffer& other) const {
  if (other.FSize < FSize) return false;
  return FSize <= 0 || std::memcmp(FBuffer, other.FBuffer, static_cast<size_t>(FSize)) == 0;
}

bool TNORVEXBuffer::IsEqualToBuffer(const void* bytes) const {
  return FSize <= 0 || std::memcmp(FBuffer, bytes, static_cast<size_t>(FSize)) == 0;
}

// ---- TNORVEXBufferList ----

int64_t TNORVEXBufferList::TableIndex(int32_t number) const {
  const int64_t at = int64_t{number} - FBase;
  return at >= 0 && at < static_cast<int64_t>(FByNumber.size()) ? at : -1;
}

TNORVEXBuffer* TNORVEXBufferList::Find(int32_t number) const {
  if (const int64_t at = TableIndex(number); at >= 0) return FByNumber[static_cast<size_t>(at)];
  return FBeyond.Find(number);
}

void TNORVEXBufferList::Prefetch(int32_t number, int stage) const {
  const int64_t at = TableIndex(number);
  if (at < 0) return;
  TNORVEXBuffer* const* entry = FByNumber.data() + at;
  if (stage <= 0) {
    __builtin_prefetch(entry);
    return;
  }
  const TNORVEXBuffer* b = *entry;
  if (b == nullptr) return;
  if (stage == 1) {
    // The fields a hit touches span the buffer's first two cache lines.
    __builtin_prefetch(b);
    __builtin_prefetch(reinterpret_cast<const char*>(b) + 64);
    return;
  }
  __builtin_prefetch(b->Buffer());
  if (b->PrevBuffer() != nullptr) __builtin_prefetch(b->PrevBuffer());
  if (b->NextBuffer() != nullptr) __builtin_prefetch(b->NextBuffer());
}

void TNORVEXBufferList::CoverNumber(int32_t number) {
  // At most a few entries per buffer held and a fixed allowance: the table never costs more than the buffers.
  constexpr int64_t kEntriesPerBuffer = 4;
  constexpr int64_t kAllowance = 4096;
  // A table that holds only a few buffers may start anew at the allowance's multiple below the number, those
  // few going to the map: a walk far from block 1 (the rows in the middle of a large table) then fills a
  // table of its own span rather than the map. At most once per so many insertions, so that a cache whose
  // numbers jump about does not move buffers back and forth at every miss.
  constexpr size_t kFewInTable = 8;
  constexpr int32_t kInsertionsPerMove = 64;
  if (number < 0 || TableIndex(number) >= 0) return;
  int64_t base = FBase;
  if (FInTable <= kFewInTable && FInsertionsSinceMove >= kInsertionsPerMove) {
    base = int64_t{number} & ~(kAllowance - 1);
    if (base != FBase && !EmptyTable()) return;
  }
  const int64_t bound = kEntriesPerBuffer * FCount + kAllowance;
  if (number < base || int64_t{number} - base >= bound) return;
  const int64_t oldEnd = base == FBase ? FBase + static_cast<int64_t>(FByNumber.size()) : base;
  const int64_t wanted = std::min<int64_t>(
      std::max<int64_t>(int64_t{number} - base + 1, static_cast<int64_t>(FByNumber.size()) * 2), bound);
  if (static_cast<int64_t>(FByNumber.size()) < wanted) FByNumber.resize(static_cast<size_t>(wanted), nullptr);
  FBase = static_cast<int32_t>(base);
  // Buffers filed in the map within the table's new reach move into the table; when that is all of them, the
  // map is emptied at once rather than number by number.
  const int64_t end = FBase + static_cast<int64_t>(FByNumber.size());
  size_t moved = 0;
  for (int32_t v = FNumbers.Next(static_cast<int32_t>(std::max<int64_t>(oldEnd, 1) - 1)); v != 0 && v < end;
       v = FNumbers.Next(v)) {
    FByNumber[static_cast<size_t>(v - FBase)] = FBeyond.Find(v);
    ++moved;
  }
  FInTable += moved;
  if (oldEnd == base) FInsertionsSinceMove = 0;
  if (moved == FBeyond.Count()) {
    FBeyond.Clear();
    return;
  }
  for (int32_t v = FNumbers.Next(static_cast<int32_t>(std::max<int64_t>(oldEnd, 1) - 1)); v != 0 && v < end;
       v = FNumbers.Next(v)) {
    FBeyond.Erase(v);
  }
}

bool TNORVEXBufferList::EmptyTable() {
  if (FInTable == 0) return true;
  const int64_t end = FBase + static_cast<int64_t>(FByNumber.size());
  const auto each = [&](const auto& take) {
    for (int32_t v = FNumbers.Next(std::max(FBase, 1) - 1); v != 0 && v < end; v = FNumbers.Next(v)) take(v);
  };
  // Into the map first: when it has no room, the table stays as it was.
  int32_t filed = 0;
  try {
    each([&](int32_t v) {
      FBeyond.Insert(v, FByNumber[static_cast<size_t>(v - FBase)]);
      ++filed;
    });
  } catch (const std::bad_alloc&) {
    each([&](int32_t v) {
      if (filed-- > 0) FBeyond.Erase(v);
    });
    return false;
  }
  each([&](int32_t v) { FByNumber[static_cast<size_t>(v - FBase)] = nullptr; });
  FInTable = 0;
  return true;
}

TNORVEXBuffer* TNORVEXBufferList::Next(int32_t number) const {
  const int32_t next = FNumbers.Next(number);
  return next != 0 ? Find(next) : nullptr;
}

TNORVEXBuffer* TNORVEXBufferList::Prior(int32_t number) const {
  const int32_t prior = FNumbers.Prior(number);
  return prior != 0 ? Find(prior) : nullptr;
}

void TNORVEXBufferList::Insert(std::unique_ptr<TNORVEXBuffer>& buffer) {
  const int32_t number = buffer->Number();
  if (number < 1) throw std::invalid_argument("a cached block is numbered from 1");
  // Everything that may fail to allocate comes first: once the number is filed, the list owns the buffer.
  if (TableIndex(number) < 0) CoverNumber(number);
  const int64_t at = TableIndex(number);
  const bool direct = at >= 0;
  if (!direct) FBeyond.Insert(number, buffer.get());
  try {
    FNumbers.Add(number);
  } catch (...) {
    if (!direct) FBeyond.Erase(number);
    throw;
  }
  if (direct) {
    FByNumber[static_cast<size_t>(at)] = buffer.get();
    ++FInTable;
  }
  if (FInsertionsSinceMove < INT32_MAX) ++FInsertionsSinceMove;
  buffer.release();
  ++FCount;
}

std::unique_ptr<TNORVEXBuffer> TNORVEXBufferList::Extract(TNORVEXBuffer* buffer) {
  const int32_t number = buffer->Number();
  FNumbers.Remove(number);
  if (const int64_t at = TableIndex(number); at >= 0) {
    FByNumber[static_cast<size_t>(at)] = nullptr;
    --FInTable;
  } else {
    FBeyond.Erase(number);
  }
  --FCount;
  return std::unique_ptr<TNORVEXBuffer>(buffer);
}

void TNORVEXBufferList::Clear() { ClearKeeping(nullptr); }

void TNORVEXBufferList::ClearKeepingHeld(std::vector<std::unique_ptr<TNORVEXBuffer>>& held) {
  ClearKeeping(&held);
}

void TNORVEXBufferList::ClearKeeping(std::vector<std::unique_ptr<TNORVEXBuffer>>* held) {
  for (int32_t v = FNumbers.Next(0); v != 0; v = FNumbers.Next(v)) {
    TNORVEXBuffer* b = Find(v);
    if (held == nullptr || b->UseCount() == 0) {
      delete b;
      continue;
    }
    try {
      held->emplace_back(b);
    } catch (const std::bad_alloc&) {
      // Without room to hand it over, the buffer is left to its holder and never freed: freeing it under
      // the holder would be worse than the leak, and the list must still end empty.
    }
  }
  FNumbers.Clear();
  FByNumber.clear();
  FByNumber.shrink_to_fit();
  FBase = 0;
  FInTable = 0;
  FInsertionsSinceMove = INT32_MAX;
  FBeyond.Clear();
  FCount = 0;
}

// ---- TNORVEXBufferedFile: life ----

TNORVEXBufferedFile::TNORVEXBufferedFile(const TNORVEXFileServices& services,
                                         TNORVEXTableServices* tableManager)
    : TNORVEXEngineFile(services), FTableManager(tableManager), FKeepsCache(!tableManager->GetIsRemote()) {}

TNORVEXBufferedFile::~TNORVEXBufferedFile() {
  if (FKeepsCache) {
    try {
      TNORVEXBufferedFile::CloseFile();
    } catch (...) {
      // A destructor may not raise; closing only hands the handle back, and freeing buffers does not fail.
    }
  }
  FreeBuffers();
  DeAllocMem(FReadBuffer);
  DeAllocMem(FWriteBuffer);
}

void TNORVEXBufferedFile::OpenFile() {
  if (!IsOpen()) TNORVEXEngineFile::OpenFile();
}

void TNORVEXBufferedFile::CloseFile() {
  if (!IsOpen()) return;
  DiscardBuffers();
  // The slots of a closed cache go back to the system, unless a holder still has a buffer in one.
  FBufferSlab.Trim();
  TNORVEXEngineFile::CloseFile();
}

void TNORVEXBufferedFile::Write(const void* buffer, int32_t count) {
  DropStagedBlocks();
  // The caller holds the I/O section with the position at the write.
  const int64_t at = GetPos();
  TNORVEXEngineFile::Write(buffer, count);
  if (count == 0) {
    FWrittenUnknown = true;
    return;
  }
  const int64_t header = GetHeaderSize();
  const int64_t blockSize = std::max(GetIOBlockSize(), 1);
  const int64_t end = at + count;
  if (end <= header) return;
  const int64_t first = (std::max(at, header) - header) / blockSize + 1;
  const int64_t last = (end - 1 - header) / blockSize + 1;
  for (int64_t block = first; block <= last; ++block) FWrittenBlocks.push_back(static_cast<int32_t>(block));
}

void TNORVEXBufferedFile::StartWriteRecord() {
  FWrittenBlocks.clear();
  FWrittenUnknown = false;
}

bool TNORVEXBufferedFile::WrittenBlocks(std::vector<int32_t>& blocks) const {
  blocks = FWrittenBlocks;
  // Writes in block order (a flush's runs, a walk's changes) leave nothing to sort.
  if (!std::is_sorted(blocks.begin(), blocks.end())) std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  return !FWrittenUnknown;
}

void TNORVEXBufferedFile::CreateFile() { TNORVEXEngineFile::CreateFile(); }

int32_t TNORVEXBufferedFile::GetReadAheadBuffers(TNORVEXCursorServices* /*cursor*/,
                                                 TNORVEXReadDirection /*direction*/) {
  return 1;
}

void TNORVEXBufferedFile::InitializeBuffers() {
  FCacheHits = 0;
  FCacheMisses = 0;
  FReads = 0;
  FWrites = 0;
  FCapacity = std::max(CalculateCapacity(), 1);
  FWriteCapacity = FCapacity;
  FReadAheadBuffers = CalculateReadAhead();
}

void TNORVEXBufferedFile::ClearHeader() { TruncateFile(GetHeaderSize()); }

void TNORVEXBufferedFile::CheckVersionAndSignature(uint8_t version, const TMD5Digest& signature) {
  if (version < NORVEX_FILE_VERSION) RaiseTableError(NORVEX_OLDVERSION);
  if (version > NORVEX_FILE_VERSION) RaiseTableError(NORVEX_BADSIGNATURE);
  if (!FTableManager->GetEngineManager().IsAcceptedSignatureDigest(signature))
    RaiseTableError(NORVEX_BADSIGNATURE);
}

void TNORVEXBufferedFile::TruncateFile(int64_t size) {
  // A private work table's file is written by this opener alone: when its own writes left the end here (a
  // result emptied again before anything reached the file), there is nothing to cut.
  if (FTableManager->GetPrivate() && WriteGuard() == nullptr && KnownEnd() == size) {
    FTableManager->SetWrittenTo(true);
    return;
  }
  {
    TNORVEXIOSection section(*this);
    Seek(size);
    Write(nullptr, 0);  // sets the end of the file here
  }
  if (FTableManager->GetForceBufferFlush()) Flush();
  FTableManager->SetWrittenTo(true);
}

void TNORVEXBufferedFile::ReadDefinitionRun(int64_t offset, int32_t size, bool cipher,
                                            const std::function<void(const uint8_t*)>& take) {
  ResizeReadBuffer(size);
  try {
    {
      TNORVEXIOSection section(*this);
      Seek(offset);
      Read(FReadBuffer, size, false);
    }
    if (cipher) FTableManager->Decrypt(FReadBuffer, size);
    take(FReadBuffer);
  } catch (...) {
    ResizeReadBuffer(0);
    throw;
  }
  ResizeReadBuffer(0);
}

void TNORVEXBufferedFile::WriteDefinitionRun(int64_t offset, int32_t size, bool cipher,
                                             const std::function<void(uint8_t*)>& fill) {
  ResizeWriteBuffer(size);
  try {
    if (size > 0) std::memset(FWriteBuffer, 0, static_cast<size_t>(size));
    fill(FWriteBuffer);
    if (cipher) FTableManager->Encrypt(FWriteBuffer, size);
    {
      TNORVEXIOSection section(*this);
      Seek(offset);
      Write(FWriteBuffer, size);
    }
    if (FTableManager->GetForceBufferFlush()) Flush();
  } catch (...) {
    ResizeWriteBuffer(0);
    throw;
  }
  ResizeWriteBuffer(0);
  FTableManager->SetWrittenTo(true);
}

int64_t TNORVEXBufferedFile::GetFileSize() const {
  return GetHeaderSize() + static_cast<int64_t>(GetIOBlockSize()) * GetIOBlocksUsed();
}

std::string TNORVEXBufferedFile::GetTableName() const { return FTableManager->GetTableName(); }

std::string TNORVEXBufferedFile::GetProperDatabaseName() const {
  return FTableManager->GetProperDatabaseName();
}

void TNORVEXBufferedFile::RaiseTableError(uint16_t code) {
  FTableManager->GetEngineManager().RaiseError(code, {.DatabaseName = FTableManager->GetProperDatabaseName(),
                                                      .TableName = FTableManager->GetProperTableName()});
}

int64_t TNORVEXBufferedFile::BlockPosition(int32_t number) const {
  return GetHeaderSize() + static_cast<int64_t>(number - 1) * GetIOBlockSize();
}

void TNORVEXBufferedFile::PrefetchFileBlocks(const std::vector<int32_t>& numbers) {
  TNORVEXFile* base = BaseFile();
  if (base == nullptr || !FKeepsCache) return;
  const int32_t used = GetIOBlocksUsed();
  FPrefetchPositions.clear();
  for (const int32_t number : numbers)
    if (number >= 1 && number <= used) FPrefetchPositions.push_back(BlockPosition(number));
  if (!FPrefetchPositions.empty())
    base->PrefetchBlocks(FPrefetchPositions.data(), FPrefetchPositions.size(), GetIOBlockSize());
}

void TNORVEXBufferedFile::StageBlockRuns(const std::vector<std::pair<int32_t, int32_t>>& runs,
                                         bool neighbours) {
  DropStagedBlocks();
  TNORVEXFile* base = BaseFile();
  if (base == nullptr || !FKeepsCache || runs.empty()) return;
  const int32_t used = GetIOBlocksUsed();
  const int32_t blockSize = GetIOBlockSize();
  if (blockSize <= 0) return;
  // A miss that reads the rest of its block's group along (GetBuffer) finds it in the run: each run takes in
  // the group of its first block, and runs that then meet are read as one.
  const int64_t group = neighbours ? std::max(GetNeighbourBlocks(), 1) : 1;
  std::vector<std::pair<int64_t, int64_t>> spans;  // first and last block
  for (const auto& [first, count] : runs) {
    if (first < 1 || count < 1 || int64_t{first} + count - 1 > used) continue;
    const int64_t groupFirst = (first - 1) / group * group + 1;
    const int64_t groupLast = std::min<int64_t>(groupFirst + group - 1, used);
    spans.emplace_back(std::min<int64_t>(first, groupFirst),
                       std::max<int64_t>(int64_t{first} + count - 1, groupLast));
  }
  std::sort(spans.begin(), spans.end());
  size_t bytes = 0;
  for (size_t i = 0; i < spans.size();) {
    auto [first, last] = spans[i];
    for (++i; i < spans.size() && spans[i].first <= last + 1; ++i) last = std::max(last, spans[i].second);
    const int64_t count = last - first + 1;
    if (count * blockSize > INT32_MAX) continue;
    FStagedRuns.push_back({static_cast<int32_t>(first), static_cast<int32_t>(count), bytes});
    bytes += static_cast<size_t>(count) * static_cast<size_t>(blockSize);
  }
  if (FStagedRuns.empty()) return;
  FStagedBytesKept = static_cast<size_t>(KeptReadBufferSize());
  std::vector<TOSReadPiece> pieces(FStagedRuns.size());
  FStagedBytes.resize(bytes);
  for (size_t i = 0; i < pieces.size(); ++i) {
    pieces[i].Buffer = FStagedBytes.data() + FStagedRuns[i].Offset;
    pieces[i].Count = FStagedRuns[i].Count * blockSize;
    pieces[i].Offset = BlockPosition(FStagedRuns[i].First);
  }
  bool any = false;
  {
    TNORVEXIOSection section(*this);
    any = base->ReadPieces(pieces.data(), pieces.size());
  }
  size_t kept = 0;
  for (size_t i = 0; any && i < pieces.size(); ++i)
    if (pieces[i].Result == pieces[i].Count) FStagedRuns[kept++] = FStagedRuns[i];
  FStagedRuns.resize(kept);
}

bool TNORVEXBufferedFile::ReadBlockRuns(uint8_t definitionPosition,
                                        const std::vector<std::pair<int32_t, int32_t>>& runs) {
  TNORVEXFile* base = BaseFile();
  if (base == nullptr || !FKeepsCache || Exclusive() || FReadSize > 0) return false;
  const int32_t used = GetIOBlocksUsed();
  const int32_t blockSize = GetIOBlockSize();
  if (blockSize <= 0) return false;
  // The runs of blocks not cached, as the misses would read them, each one piece of the read buffer.
  std::vector<TOSReadPiece> pieces;
  int64_t bytes = 0;
  for (const auto& [first, count] : runs) {
    const int32_t last = static_cast<int32_t>(std::min<int64_t>(int64_t{first} + count - 1, used));
    for (int32_t block = std::max(first, 1); block <= last;) {
      if (FindBuffer(block) != nullptr) {
        ++block;
        continue;
      }
      int32_t end = block;
      while (end < last && FindBuffer(end + 1) == nullptr) ++end;
      TOSReadPiece piece;
      piece.Count = (end - block + 1) * blockSize;
      piece.Offset = BlockPosition(block);
      pieces.push_back(piece);
      bytes += piece.Count;
      block = end + 1;
    }
  }
  if (pieces.empty()) return true;
  if (bytes > INT32_MAX) return false;
  ResizeReadBuffer(static_cast<int32_t>(bytes));
  struct TKeptReadBuffer {
    TNORVEXBufferedFile* File;
    ~TKeptReadBuffer() {
      if (File->FReadBufferSize > File->KeptReadBufferSize()) File->ResizeReadBuffer(0);
    }
  } kept{this};
  size_t offset = 0;
  for (TOSReadPiece& piece : pieces) {
    piece.Buffer = FReadBuffer + offset;
    offset += static_cast<size_t>(piece.Count);
  }
  {
    TNORVEXIOSection section(*this);
    if (!base->ReadMappedPieces(pieces.data(), pieces.size())) return false;
    // The position ends where the misses' last read would leave it.
    const TOSReadPiece& last = pieces.back();
    Seek(last.Offset + (last.Result == last.Count ? last.Count : 0));
  }
  for (const TOSReadPiece& piece : pieces) {
    if (piece.Result != piece.Count) continue;
    ++FCacheMisses;
    ++FContentStamp;
    ++FReads;
    FTotalReads += piece.Count;
    // As a forward miss distributes its run: the lowest block last, the most recent.
    const int32_t first = static_cast<int32_t>((piece.Offset - GetHeaderSize()) / blockSize) + 1;
    for (int32_t i = piece.Count / blockSize - 1; i >= 0; --i)
      TakeReadBlock(definitionPosition, first + i,
                    static_cast<uint8_t*>(piece.Buffer) + int64_t{i} * blockSize);
  }
  return true;
}

void TNORVEXBufferedFile::DropStagedBlocks() {
  FStagedRuns.clear();
  // A run's bytes are kept for the next run when they are few, as the read buffer is (the bound was taken
  // when they were read: a file being closed no longer answers it).
  if (FStagedBytes.capacity() > FStagedBytesKept) {
    std::vector<uint8_t>().swap(FStagedBytes);
  } else {
    FStagedBytes.clear();
  }
}

bool TNORVEXBufferedFile::TakeStagedBlocks(int32_t first, int32_t count, uint8_t* into) const {
  if (FStagedRuns.empty()) return false;
  // The last run that starts at or below `first`.
  auto at = std::upper_bound(FStagedRuns.begin(), FStagedRuns.end(), first,
                             [](int32_t block, const TStagedRun& run) { return block < run.First; });
  if (at == FStagedRuns.begin()) return false;
  const TStagedRun& run = *(at - 1);
  if (int64_t{first} + count > int64_t{run.First} + run.Count) return false;
  const size_t blockSize = static_cast<size_t>(GetIOBlockSize());
  std::memcpy(into, FStagedBytes.data() + run.Offset + static_cast<size_t>(first - run.First) * blockSize,
              static_cast<size_t>(count) * blockSize);
  return true;
}

void TNORVEXBufferedFile::ResizeReadBuffer(int32_t size) {
  int64_t allocated = FReadBufferSize;
  ResizeBuffer(size, FReadBuffer, allocated, false);
  FReadBufferSize = static_cast<int32_t>(allocated);
}

int64_t TNORVEXBufferedFile::KeptReadBufferSize() const {
  // A read-ahead run with its groups' neighbours on either side (each group at most 32 KiB): a walk's misses
  // reuse one area rather than allocating and clearing one for every run.
  const int64_t run =
      int64_t{std::max(FReadAheadBuffers, 0)} * std::max(GetIOBlockSize(), 0) + kKeptReadBuffer;
  return std::max(run, int64_t{FCapacity} * GetIOBlockSize() / 4);
}

void TNORVEXBufferedFile::ResizeWriteBuffer(int32_t size) {
  int64_t allocated = FWriteBufferSize;
  ResizeBuffer(size, FWriteBuffer, allocated, false);
  FWriteBufferSize = static_cast<int32_t>(allocated);
}

// ---- The recently-used chain ----

void TNORVEXBufferedFile::InsertAsFirstBuffer(TNORVEXBuffer* buffer) {
  buffer->SetPrevBuffer(nullptr);
  buffer->SetNextBuffer(FFirstBuffer);
  if (FFirstBuffer != nullptr) FFirstBuffer->SetPrevBuffer(buffer);
  FFirstBuffer = buffer;
  if (FLastBuffer == nullptr) FLastBuffer = buffer;
  buffer->FCached = true;
  if (buffer->FOnCleanChain) UnlinkClean(buffer);
  if (buffer->Replaceable()) LinkClean(buffer, FFirstClean);
}

void TNORVEXBufferedFile::LinkClean(TNORVEXBuffer* buffer, TNORVEXBuffer* before) {
  TNORVEXBuffer* after = before != nullptr ? before->FPrevClean : FLastClean;
  buffer->FPrevClean = after;
  buffer->FNextClean = before;
  if (after != nullptr)
    after->FNextClean = buffer;
  else
    FFirstClean = buffer;
  if (before != nullptr)
    before->FPrevClean = buffer;
  else
    FLastClean = buffer;
  buffer->FOnCleanChain = true;
}

void TNORVEXBufferedFile::UnlinkClean(TNORVEXBuffer* buffer) {
  if (!buffer->FOnCleanChain) return;
  if (buffer->FPrevClean != nullptr)
    buffer->FPrevClean->FNextClean = buffer->FNextClean;
  else
    FFirstClean = buffer->FNextClean;
  if (buffer->FNextClean != nullptr)
    buffer->FNextClean->FPrevClean = buffer->FPrevClean;
  else
    FLastClean = buffer->FPrevClean;
  buffer->FPrevClean = nullptr;
  buffer->FNextClean = nullptr;
  buffer->FOnCleanChain = false;
}

void TNORVEXBufferedFile::ReturnToCleanChain(TNORVEXBuffer* buffer) {
  if (buffer->FOnCleanChain || !buffer->FCached || buffer->Detached()) return;
  // The chain of replaceable buffers follows the recently-used chain: the buffer goes after its nearest more
  // recent neighbour on it, or before its nearest less recent one, whichever the search meets first. The
  // search runs both ways at once, so it costs the distance to the nearer of the two; a buffer given back
  // soon after it was used lies near the front.
  TNORVEXBuffer* up = buffer->PrevBuffer();
  TNORVEXBuffer* down = buffer->NextBuffer();
  for (;;) {
    if (up == nullptr) {
      LinkClean(buffer, FFirstClean);
      return;
    }
    if (up->FOnCleanChain) {
      LinkClean(buffer, up->FNextClean);
      return;
    }
    if (down == nullptr) {
      LinkClean(buffer, nullptr);
      return;
    }
    if (down->FOnCleanChain) {
      LinkClean(buffer, down);
      return;
    }
    up = up->PrevBuffer();
    down = down->NextBuffer();
  }
}

void TNORVEXBufferedFile::DeleteBuffer(TNORVEXBuffer* buffer) {
  TNORVEXBuffer* prev = buffer->PrevBuffer();
  TNORVEXBuffer* next = buffer->NextBuffer();
  if (prev != nullptr)
    prev->SetNextBuffer(next);
  else if (FFirstBuffer == buffer)
    FFirstBuffer = next;
  if (next != nullptr)
    next->SetPrevBuffer(prev);
  else if (FLastBuffer == buffer)
    FLastBuffer = prev;
  buffer->SetPrevBuffer(nullptr);
  buffer->SetNextBuffer(nullptr);
  buffer->FCached = false;
  UnlinkClean(buffer);
}

void TNORVEXBufferedFile::MoveToFirstBuffer(TNORVEXBuffer* buffer) {
  if (FFirstBuffer == buffer) return;
  DeleteBuffer(buffer);
  InsertAsFirstBuffer(buffer);
}

// ---- Lookup ----

TNORVEXBuffer* TNORVEXBufferedFile::FindFirstBuffer(int32_t number) const {
  TNORVEXBuffer* b = FFirstBuffer;
  for (int i = GetMRUBuffers(); i > 0 && b != nullptr; --i, b = b->NextBuffer()) {
    if (b->Number() == number) return b;
  }
  return nullptr;
}

TNORVEXBuffer* TNORVEXBufferedFile::FindBufferToDelete() {
  // Every replaceable buffer is on the chain, in recently-used order, so its last replaceable buffer is the
  // recently-used chain's. A queued buffer is dirty; the write flag is checked as well so that no buffer
  // still in the write list is ever freed, whatever a buffer class did to its dirty flag.
  while (TNORVEXBuffer* b = FLastClean) {
    if (b->Replaceable()) return b;
    UnlinkClean(b);  // back on the chain when it is replaceable again
  }
  return nullptr;
}

bool TNORVEXBufferedFile::GetBuffer(TNORVEXCursorServices* cursor, uint8_t definitionPosition, int32_t number,
                                    bool readAhead, TNORVEXReadDirection direction, TNORVEXBuffer*& buffer) {
  buffer = nullptr;
  if (number <= 0) CorruptError();
  // No other process adds blocks to an exclusive file or to a table in a transaction, and such a file may
  // read zeros past its end: a block beyond the blocks in use and the one appended next can only come from a
  // damaged pointer, and it is refused here rather than cached as a zero block that fails far from the
  // damage.
  if (int64_t{number} > int64_t{GetIOBlocksUsed()} + 1 &&
      (Exclusive() || FTableManager->GetInTransaction())) {
    CorruptError();
  }
  // A block appended at the end: nothing to read.
  if (number == GetIOBlocksUsed() + 1) {
    CheckMaxBuffers();
    if (FindBuffer(number) != nullptr) CorruptError();  // a cached block beyond the blocks in use
    std::unique_ptr<TNORVEXBuffer> fresh = GetNewBuffer(definitionPosition, number);
    TNORVEXBuffer* b = fresh.get();
    try {
      FBuffers.Insert(fresh);
    } catch (...) {
      DeleteBuffer(b);  // out of the chain before it is freed
      throw;
    }
    b->IncUseCount();
    ++FCacheHits;
    IncNextBuffer();
    buffer = b;
    return true;
  }

  TNORVEXBuffer* b = FindFirstBuffer(number);
  if (b == nullptr) b = FindBuffer(number);
  if (b != nullptr) {
    MoveToFirstBuffer(b);
    ++FCacheHits;
    b->IncUseCount();
    buffer = b;
    return true;
  }

  // A miss: make sure the cache is still the table's before reading into it.
  if (!FTableManager->GetStrictChangeDetection() && cursor != nullptr && cursor->InternalReadLockTable()) {
    return false;
  }
  int64_t n = 1;
  if (readAhead && direction != TNORVEXReadDirection::rdNone && cursor != nullptr) {
    n = GetReadAheadBuffers(cursor, direction);
    // The cached neighbours as the cache holds them now: the read lock's change detection may have emptied
    // it. A run of one block (a walk in an order the slots do not follow) needs neither.
    const TNORVEXBuffer* before = n > 1 ? FBuffers.Prior(number) : nullptr;
    if (n <= 1) {
      n = 1;
    } else if (direction == TNORVEXReadDirection::rdForward) {
      // The run stops at the next cached block only when a cached block lies below as well; otherwise it may
      // reach the end of the file, refreshing cached blocks on its way.
      const TNORVEXBuffer* after = before != nullptr ? FBuffers.Next(number) : nullptr;
      if (after != nullptr) {
        n = std::min<int64_t>(n, static_cast<int64_t>(after->Number()) - number);
      } else {
        n = std::min<int64_t>(n, static_cast<int64_t>(GetIOBlocksUsed()) + 1 - number);
      }
    } else {
      n = std::min<int64_t>(n, number);
      if (before != nullptr) n = std::min<int64_t>(n, number - static_cast<int64_t>(before->Number()));
    }
  }
  // At least the block asked for, and never a run too long for one call.
  const int64_t blockSize = std::max(GetIOBlockSize(), 1);
  n = std::clamp<int64_t>(n, 1, std::max<int64_t>(INT32_MAX / blockSize, 1));

  // The rest of the missed block's group comes along in the same read.
  int64_t below = 0;
  int64_t above = 0;
  if (const int64_t group = GetNeighbourBlocks();
      group > 1 && (cursor == nullptr || cursor->WantsNeighbourBlocks())) {
    const int64_t runFirst = direction == TNORVEXReadDirection::rdBackward ? number - n + 1 : number;
    const int64_t runLast = runFirst + n - 1;
    const int64_t groupFirst = (number - 1) / group * group + 1;
    const int64_t groupLast = std::min<int64_t>(groupFirst + group - 1, GetIOBlocksUsed());
    below = std::max<int64_t>(runFirst - groupFirst, 0);
    above = std::max<int64_t>(groupLast - runLast, 0);
    if ((n + below + above) * blockSize > INT32_MAX) below = above = 0;
  }

  b = ReadBuffers(definitionPosition, number, static_cast<int32_t>(n), direction, static_cast<int32_t>(below),
                  static_cast<int32_t>(above));
  if (b == nullptr || b->Number() != number) CorruptError();
  b->IncUseCount();
  buffer = b;
  return true;
}

// ---- Obtaining and replacing buffers ----

std::unique_ptr<TNORVEXBuffer> TNORVEXBufferedFile::CreateNewBuffer(uint8_t definitionPosition,
                                                                    int32_t number) {
  std::unique_ptr<TNORVEXBuffer> b;
  if (!FSpareBuffers.empty()) {
    b = std::move(FSpareBuffers.back());
    FSpareBuffers.pop_back();
  } else {
    b = CreateCacheBuffer();
  }
  b->Initialize(definitionPosition);
  b->SetNumber(number);
  InsertAsFirstBuffer(b.get());
  return b;
}

std::unique_ptr<TNORVEXBuffer> TNORVEXBufferedFile::GetNewBuffer(uint8_t definitionPosition, int32_t number) {
  // Every buffer made or replaced comes through here: the one place a new one moves the content stamp.
  ++FContentStamp;
  if (FBuffers.Count() < FCapacity) return CreateNewBuffer(definitionPosition, number);
  return ClearLastBuffer(definitionPosition, number);
}

std::unique_ptr<TNORVEXBuffer> TNORVEXBufferedFile::ClearLastBuffer(uint8_t definitionPosition,
                                                                    int32_t number) {
  TNORVEXBuffer* candidate = nullptr;
  if (Exclusive()) {
    if (!FBufferAll) {
      candidate = FindBufferToDelete();
      if (candidate == nullptr && FlushBuffers()) candidate = FindBufferToDelete();
    }
  } else if (static_cast<size_t>(FBuffers.Count()) >
             FWriteBuffers.size() + static_cast<size_t>(std::max(FReadAheadBuffers, 0))) {
    candidate = FindBufferToDelete();
  }

  if (candidate == nullptr) {
    FCapacity += GetBufferExpand();
    FWriteCapacity = std::max(FWriteCapacity, FCapacity);
    return CreateNewBuffer(definitionPosition, number);
  }

  if (FindBuffer(candidate->Number()) != candidate) CorruptError();
  std::unique_ptr<TNORVEXBuffer> reused = FBuffers.Extract(candidate);
  MoveToFirstBuffer(candidate);
  candidate->Initialize(definitionPosition);
  candidate->SetNumber(number);
  return reused;
}

bool TNORVEXBufferedFile::DeleteLastBuffer() {
  ++FContentStamp;
  TNORVEXBuffer* candidate = FindBufferToDelete();
  if (candidate == nullptr && Exclusive() && FlushBuffers()) candidate = FindBufferToDelete();
  if (candidate == nullptr) return false;
  if (FindBuffer(candidate->Number()) != candidate) CorruptError();
  DeleteBuffer(candidate);
  FBuffers.Extract(candidate);  // freed here
  return true;
}

void TNORVEXBufferedFile::AdjustBuffers() {
  if (!FKeepsCache) return;
  const int32_t capacity = std::max(CalculateCapacity(), 1);
  while (FBuffers.Count() > capacity) {
    if (!DeleteLastBuffer()) break;
  }
  FCapacity = std::max(FBuffers.Count(), capacity);
  FWriteCapacity = FCapacity;
  const size_t spare = static_cast<size_t>(std::max(FCapacity - FBuffers.Count(), 0));
  if (FSpareBuffers.size() > spare) FSpareBuffers.resize(spare);
  if (FReadSize == 0 && FReadBufferSize > KeptReadBufferSize()) ResizeReadBuffer(0);
}

void TNORVEXBufferedFile::DropBuffer(TNORVEXBuffer* buffer) {
  std::unique_ptr<TNORVEXBuffer> b = FBuffers.Extract(buffer);
  DeleteBuffer(b.get());
  if (b->UseCount() > 0) {
    b->SetDetached();
    FDetachedBuffers.push_back(std::move(b));
  } else if (FSpareBuffers.size() < static_cast<size_t>(std::max(FCapacity, 0))) {
    b->SetIsDirty(false);
    b->SetWriteFlag(false);
    b->SetReadFlag(false);
    FSpareBuffers.push_back(std::move(b));
  }
}

void TNORVEXBufferedFile::FreeBuffers() {
  DropStagedBlocks();
  ++FContentStamp;
  // Room for every buffer first, so that taking them out of the cache cannot fail half-way.
  std::vector<TNORVEXBuffer*> cached;
  cached.reserve(static_cast<size_t>(FBuffers.Count()));
  size_t held = 0;
  for (TNORVEXBuffer* b = FBuffers.Next(0); b != nullptr; b = FBuffers.Next(b->Number())) {
    cached.push_back(b);
    if (b->UseCount() > 0) ++held;
  }
  FDetachedBuffers.reserve(FDetachedBuffers.size() + held);
  FSpareBuffers.reserve(static_cast<size_t>(std::max(FCapacity, 0)));
  FWriteBuffers.clear();
  for (TNORVEXBuffer* b : cached) DropBuffer(b);
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FFirstClean = nullptr;
  FLastClean = nullptr;
  FBuffers.Clear();
}

void TNORVEXBufferedFile::DiscardBuffers() {
  DropStagedBlocks();
  ++FContentStamp;
  FSpareBuffers.clear();
  FWriteBuffers.clear();
  std::vector<std::unique_ptr<TNORVEXBuffer>> kept;
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FFirstClean = nullptr;
  FLastClean = nullptr;
  FBuffers.ClearKeepingHeld(kept);
  for (std::unique_ptr<TNORVEXBuffer>& b : kept) {
    b->SetPrevBuffer(nullptr);
    b->SetNextBuffer(nullptr);
    b->FNextClean = nullptr;
    b->FPrevClean = nullptr;
    b->FOnCleanChain = false;
    b->FCached = false;
    b->SetDetached();
  }
  try {
    FDetachedBuffers.reserve(FDetachedBuffers.size() + kept.size());
  } catch (const std::bad_alloc&) {
    // As in the list: a held buffer without room to be kept is left to its holder, never freed under it.
    for (std::unique_ptr<TNORVEXBuffer>& b : kept) static_cast<void>(b.release());
    return;
  }
  for (std::unique_ptr<TNORVEXBuffer>& b : kept) FDetachedBuffers.push_back(std::move(b));
}

void TNORVEXBufferedFile::DropBlocks(const std::vector<int32_t>& numbers) {
  DropStagedBlocks();
  ++FContentStamp;
  std::vector<TNORVEXBuffer*> dropped;
  size_t held = 0;
  for (const int32_t number : numbers) {
    if (TNORVEXBuffer* b = FindBuffer(number)) {
      dropped.push_back(b);
      if (b->UseCount() > 0) ++held;
    }
  }
  if (dropped.empty()) return;
  FDetachedBuffers.reserve(FDetachedBuffers.size() + held);
  FSpareBuffers.reserve(static_cast<size_t>(std::max(FCapacity, 0)));
  std::erase_if(FWriteBuffers, [&](const TNORVEXBuffer* w) {
    return std::binary_search(numbers.begin(), numbers.end(), w->Number());
  });
  for (TNORVEXBuffer* b : dropped) DropBuffer(b);
}

std::vector<TNORVEXBuffer*> TNORVEXBufferedFile::CachedBuffers() const {
  std::vector<TNORVEXBuffer*> buffers;
  buffers.reserve(static_cast<size_t>(FBuffers.Count()));
  for (TNORVEXBuffer* b = FBuffers.Next(0); b != nullptr; b = FBuffers.Next(b->Number()))
    buffers.push_back(b);
  return buffers;
}

// ---- Reading ----

void TNORVEXBufferedFile::SetReadAheadBuffers(int32_t value) {
  FReadAheadBuffers = value;
  if (FReadSize == 0 && FReadBufferSize > KeptReadBufferSize()) ResizeReadBuffer(0);
}

TNORVEXBuffer* TNORVEXBufferedFile::ReadBuffers(uint8_t definitionPosition, int32_t number, int32_t count,
                                                TNORVEXReadDirection direction, int32_t below,
                                                int32_t above) {
  ++FCacheMisses;
  ++FContentStamp;
  const int32_t blockSize = GetIOBlockSize();
  const bool backward = direction == TNORVEXReadDirection::rdBackward;
  const int32_t runFirst = backward ? number - count + 1 : number;  // the run's lowest block
  const int32_t runLast = runFirst + count - 1;
  const int32_t first = runFirst - below;  // the read's lowest block
  const int32_t total = count + below + above;
  const int32_t readSize = total * blockSize;
  const int64_t position = BlockPosition(first);

  // However the read ends: no read is in progress any more, so no buffer of the run may skip a later load
  // (a flush may have flagged one the run had already passed). The read buffer stays for the next miss while
  // it is no larger than KeptReadBufferSize; a larger one goes.
  struct TReadEnd {
    TNORVEXBufferedFile* File;
    int32_t First, Count;
    ~TReadEnd() {
      if (File->FReadSize > 0) {
        for (int32_t block = First; block < First + Count; ++block) {
          if (TNORVEXBuffer* b = File->FindBuffer(block)) b->SetReadFlag(false);
        }
      }
      File->FReadSize = 0;
      File->FReadFilePos = 0;
      if (File->FReadBufferSize > File->KeptReadBufferSize()) File->ResizeReadBuffer(0);
    }
  } readEnd{this, first, total};

  ResizeReadBuffer(readSize);
  int32_t bytesRead = 0;
  {
    TNORVEXIOSection section(*this);
    if (TakeStagedBlocks(first, total, FReadBuffer)) {
      // The read a miss would have made, made before: the position ends where its read would leave it.
      bytesRead = readSize;
      ++FStagedReads;
      Seek(position + readSize);
    } else {
      bytesRead = ReadBlocks(FReadBuffer, readSize, position);
    }
  }
  // The neighbours after the run are read only as far as the file has them: a read that covers the run is
  // whole.
  const int32_t runEnd = (runLast - first + 1) * blockSize;
  if (bytesRead < runEnd) {
    // Blocks a transaction or an exclusive file appended but never wrote may lie beyond the end of the file.
    const bool accept = (Exclusive() || FTableManager->GetInTransaction()) && FTableManager->GetWrittenTo();
    if (!accept) {
      FServices.Errors.RaiseError(
          NORVEX_READERR, {.DatabaseName = GetProperDatabaseName(), .TableName = GetProperFileName()});
    }
  }
  bytesRead = std::max(bytesRead, 0);
  if (bytesRead < readSize)
    std::memset(FReadBuffer + bytesRead, 0, static_cast<size_t>(readSize - bytesRead));
  ++FReads;
  FTotalReads += bytesRead;
  // From here on a flush (a replacement in an exclusive file may flush) read-flags the buffers it stores over
  // these bytes, so that the stale bytes are not loaded into them.
  FReadSize = readSize;
  FReadFilePos = position;

  // The neighbours first, so that the run's buffers are the more recent ones: only blocks that the cache does
  // not hold and that the read covered whole.
  auto takeNeighbour = [&](int32_t block) {
    const int32_t offset = (block - first) * blockSize;
    if (offset + blockSize > bytesRead || FindBuffer(block) != nullptr) return;
    TakeReadBlock(definitionPosition, block, FReadBuffer + offset);
  };
  for (int32_t block = first + total - 1; block > runLast; --block) takeNeighbour(block);
  for (int32_t block = first; block < runFirst; ++block) takeNeighbour(block);

  // Distribute so that the block asked for comes last: forward runs from the top down, backward runs from the
  // bottom up.
  TNORVEXBuffer* result = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t block = backward ? runFirst + i : number + count - 1 - i;
    const int32_t offset = (block - first) * blockSize;
    // A short read delivers only what it covered, and always the block asked for.
    if (block != number && offset >= bytesRead) continue;
    TNORVEXBuffer* b = TakeReadBlock(definitionPosition, block, FReadBuffer + offset);
    if (block == number) result = b;
  }
  return result;
}

TNORVEXBuffer* TNORVEXBufferedFile::TakeReadBlock(uint8_t definitionPosition, int32_t number,
                                                  uint8_t* bytes) {
  TNORVEXBuffer* b = FindBuffer(number);
  if (b == nullptr) {
    std::unique_ptr<TNORVEXBuffer> fresh = GetNewBuffer(definitionPosition, number);
    b = fresh.get();
    try {
      b->Read(bytes);
      FBuffers.Insert(fresh);
    } catch (...) {
      DeleteBuffer(b);  // out of the chain before it is freed
      throw;
    }
  } else if (b->UseCount() == 0 && !b->IsDirty()) {
    b->Read(bytes);
  }
  return b;
}

// ---- Writing ----

void TNORVEXBufferedFile::PutBuffer(TNORVEXBuffer* buffer) {
  if (buffer == nullptr) return;
  if (buffer->IsDirty() || buffer->Detached()) ++FContentStamp;
  buffer->DecUseCount();
  if (buffer->Detached()) {
    if (buffer->UseCount() == 0) {
      std::erase_if(FDetachedBuffers,
                    [&](const std::unique_ptr<TNORVEXBuffer>& b) { return b.get() == buffer; });
    }
    return;
  }
  if (buffer->IsDirty() && !buffer->WriteFlag()) {
    buffer->SetWriteFlag(true);
    FWriteBuffers.push_back(buffer);
  }
}

void TNORVEXBufferedFile::AppendBlocks(const uint8_t* bytes, int32_t count) {
  if (count <= 0) return;
  if (!Exclusive()) CorruptError();
  const int32_t blockSize = GetIOBlockSize();
  const int64_t position = BlockPosition(GetIOBlocksUsed() + 1);
  const int64_t size = static_cast<int64_t>(count) * blockSize;
  if (size > INT32_MAX) CorruptError();
  ++FContentStamp;
  {
    TNORVEXIOSection section(*this);
    Seek(position);
    Write(bytes, static_cast<int32_t>(size));
  }
  FTableManager->SetWrittenTo(true);
  ++FWrites;
  // A read in progress that reaches past the old end holds zeros where these blocks are now.
  if (FReadSize > 0) {
    const int64_t from = std::max(position, FReadFilePos);
    const int64_t to = std::min(position + size, FReadFilePos + FReadSize);
    if (from < to) {
      std::memcpy(FReadBuffer + (from - FReadFilePos), bytes + (from - position),
                  static_cast<size_t>(to - from));
    }
  }
  for (int32_t n = 0; n < count; ++n) {
    CheckMaxBuffers();
    IncNextBuffer();
  }
}

bool TNORVEXBufferedFile::FlushBuffers() {
  if (!FKeepsCache) return false;
  if (Exclusive()) {
    FWriteBuffers.clear();
    for (TNORVEXBuffer* b = FBuffers.Next(0); b != nullptr; b = FBuffers.Next(b->Number())) {
      if (b->WriteFlag() && b->UseCount() == 0) FWriteBuffers.push_back(b);
    }
  }
  if (FWriteBuffers.empty()) return false;

  const int32_t blockSize = GetIOBlockSize();
  const size_t maxRun = static_cast<size_t>(std::max(kWriteRunBytes / std::max(blockSize, 1), 1));
  size_t start = 0;
  size_t end = 0;
  try {
    while (start < FWriteBuffers.size()) {
      end = start + 1;
      while (end < FWriteBuffers.size() && end - start < maxRun &&
             FWriteBuffers[end]->Number() == FWriteBuffers[end - 1]->Number() + 1) {
        ++end;
      }
      for (size_t i = start; i < end; ++i) {
        if (FWriteBuffers[i]->UseCount() > 0) CorruptError();
      }
      const int32_t runSize = static_cast<int32_t>(end - start) * blockSize;
      ResizeWriteBuffer(runSize);
      for (size_t i = start; i < end; ++i) {
        TNORVEXBuffer* b = FWriteBuffers[i];
        const int64_t at = BlockPosition(b->Number());
        b->Write(FWriteBuffer + static_cast<int64_t>(i - start) * blockSize);
        b->NoteReplaceable();  // buffer classes clear the flags themselves
        if (FReadSize > 0 && at >= FReadFilePos && at < FReadFilePos + FReadSize) b->SetReadFlag(true);
      }
      const int64_t runPosition = BlockPosition(FWriteBuffers[start]->Number());
      {
        TNORVEXIOSection section(*this);
        Seek(runPosition);
        Write(FWriteBuffer, runSize);
      }
      FTableManager->SetWrittenTo(true);
      ++FWrites;
      // The bytes of a read in progress that this run covers are older than the disk now. The read flag keeps
      // them out of the buffers just written, but a replacement may yet hand such a buffer to another block,
      // and its own block would then be loaded afresh from the read: it takes what is on disk instead.
      if (FReadSize > 0) {
        const int64_t from = std::max(runPosition, FReadFilePos);
        const int64_t to = std::min(runPosition + runSize, FReadFilePos + FReadSize);
        if (from < to) {
          std::memcpy(FReadBuffer + (from - FReadFilePos), FWriteBuffer + (from - runPosition),
                      static_cast<size_t>(to - from));
        }
      }
      start = end;
    }
  } catch (...) {
    // The run that failed, and every run after it, stays queued and dirty; runs already on disk leave the
    // queue. A shared file's queue is the only record of its dirty buffers, and replacement never takes a
    // dirty one, so emptying it would strand them.
    for (size_t i = start; i < end && i < FWriteBuffers.size(); ++i) {
      FWriteBuffers[i]->SetIsDirty(true);
      FWriteBuffers[i]->SetWriteFlag(true);
    }
    FWriteBuffers.erase(FWriteBuffers.begin(), FWriteBuffers.begin() + static_cast<ptrdiff_t>(start));
    if (FWriteBufferSize > kWriteRunBytes) ResizeWriteBuffer(0);
    throw;
  }
  FWriteBuffers.clear();
  if (FWriteBufferSize > kWriteRunBytes) ResizeWriteBuffer(0);
  return true;
}

TNORVEXBufferedFile::TPendingWrites TNORVEXBufferedFile::PendingWrites() const {
  TPendingWrites pending;
  if (Exclusive()) {
    for (TNORVEXBuffer* b = FBuffers.Next(0); b != nullptr; b = FBuffers.Next(b->Number()))
      if (b->WriteFlag() && b->UseCount() == 0) pending.Blocks.push_back(b->Number());
  } else {
    for (const TNORVEXBuffer* b : FWriteBuffers) pending.Blocks.push_back(b->Number());
  }
  pending.Header = HeaderChanged();
  pending.Definitions = DefinitionsChanged();
  return pending;
}

void TNORVEXBufferedFile::RestorePendingWrites(const TPendingWrites& pending) {
  ++FContentStamp;
  for (const int32_t number : pending.Blocks) {
    TNORVEXBuffer* b = FindBuffer(number);
    if (b == nullptr) continue;
    b->SetIsDirty(true);
    if (!b->WriteFlag()) {
      b->SetWriteFlag(true);
      if (!Exclusive()) FWriteBuffers.push_back(b);
    }
  }
  MarkChanged(pending.Header, pending.Definitions);
}

}  // namespace norvex
