#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/sparse_bitmap.h"
#include "engine/storage/block_number_map.h"
#include "engine/storage/buffer_slab.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/table_services.h"

namespace norvex {

class TNORVEXBufferedFile;

// One cached block of a buffered file. A buffer is free (use count 0, clean), held (use count above 0), dirty
// (changed, not yet queued) or queued (dirty with the write flag, in the owner's write list). A held buffer
// whose cache was dropped is detached: out of the cache, kept only for its holders until the last gives it
// back. The file's
// buffer classes (records, index pages, BLOB blocks) override how a block is loaded from and stored to the
// raw bytes of the file.
class TNORVEXBuffer : public TNORVEXBaseObject {
 public:
  // Keeps the owner and sizes the byte area to the owner's GetBufferSize.
  explicit TNORVEXBuffer(TNORVEXBufferedFile* bufferedFile);
  // Keeps the owner and starts without a byte area, for buffer classes that size it themselves when it is
  // first filled (an index page, whose unpacked entries take more than the block).
  struct TUnsized {};
  TNORVEXBuffer(TNORVEXBufferedFile* bufferedFile, TUnsized);
  // Keeps the owner and takes as its byte area `Size` zeroed bytes that lie in the buffer's own allocation (a
  // buffer class that places them behind the object: one allocation per buffer). The area is never freed by
  // itself; a larger size later moves the bytes to an area of their own.
  struct TInlineBytes {
    uint8_t* Bytes;
    int32_t Size;
  };
  TNORVEXBuffer(TNORVEXBufferedFile* bufferedFile, TInlineBytes bytes);
  ~TNORVEXBuffer() override;

  TNORVEXBufferedFile* BufferedFile() const { return FBufferedFile; }
  uint8_t* Buffer() const { return FBuffer; }
  uint16_t UseCount() const { return FUseCount; }
  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool value) {
    FIsDirty = value;
    if (!value) NoteReplaceable();
  }
  bool WriteFlag() const { return FWriteFlag; }
  void SetWriteFlag(bool value) {
    FWriteFlag = value;
    if (!value) NoteReplaceable();
  }
  // Neither dirty, queued nor held: the cache may give the buffer to another block.
  bool Replaceable() const { return !FIsDirty && !FWriteFlag && FUseCount == 0; }
  // Set when the buffer was stored while a read-ahead covering its block was in progress: the bytes of that
  // read are older than the buffer, so the next load from them is skipped once.
  bool ReadFlag() const { return FReadFlag; }
  void SetReadFlag(bool value) { FReadFlag = value; }
  // Links of the owner's most-recently-used chain (next = less recent).
  TNORVEXBuffer* NextBuffer() const { return FNextBuffer; }
  void SetNextBuffer(TNORVEXBuffer* value) { FNextBuffer = value; }
  TNORVEXBuffer* PrevBuffer() const { return FPrevBuffer; }
  void SetPrevBuffer(TNORVEXBuffer* value) { FPrevBuffer = value; }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t value) { FNumber = value; }
  // The block size in use; the byte area is at least this large.
  int32_t Size() const { return FSize; }
  // When n differs: makes the byte area hold n bytes (0 frees it) and zero-fills the bytes it gains.
  void SetSize(int32_t n);
  // Dropped from the cache while held: no lookup finds it and it is never written.
  bool Detached() const { return FDetached; }
  void SetDetached() { FDetached = true; }

  // Takes the other's dirty flag and number and the first min(both sizes) bytes.
  virtual void Copy(const TNORVEXBuffer& other);
  // Takes Size bytes and becomes dirty.
  virtual void CopyBuffer(const void* bytes);
  // Gives Size bytes.
  virtual void CopyToBuffer(void* bytes) const;
  // Zero-fills the byte area and clears the write, read and dirty flags. The definition position is for the
  // buffer classes (an index page picks its index definition by it).
  virtual void Initialize(uint8_t definitionPosition);
  // Loads the owner's GetBufferSize bytes from a block as read from the file, only when the buffer is neither
  // held, dirty nor read-flagged; a read-flagged buffer only has its flag cleared. Loading clears the dirty
  // flag. Buffer classes may transform the source in place (deciphering).
  virtual void Read(uint8_t* source);
  // Stores the owner's GetBufferSize bytes into the block's place in a write run and clears the write and
  // dirty flags. Buffer classes may transform the destination in place (enciphering).
  virtual void Write(uint8_t* destination);
  // Byte equality over Size.
  virtual bool IsEqualTo(const TNORVEXBuffer& other) const;
  virtual bool IsEqualToBuffer(const void* bytes) const;

  // Makes the byte area at least size bytes (0 frees it); gained bytes are zero.
  void ResizeFileBuffer(int32_t size);
  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount() {
    if (FUseCount > 0 && --FUseCount == 0) NoteReplaceable();
  }
  void ClearUseCount() {
    FUseCount = 0;
    NoteReplaceable();
  }

 protected:
  // Called whenever the buffer may have become replaceable (a flag cleared, the last holder gone): a cached
  // buffer that is replaceable now goes back on its file's chain of replaceable buffers. Buffer classes that
  // clear the dirty or write flag themselves call it too. Making a buffer dirty or held needs no call: the
  // replacement search drops such buffers from that chain as it meets them.
  void NoteReplaceable();

  TNORVEXBufferedFile* FBufferedFile;
  bool FIsDirty = false;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  bool FDetached = false;
  bool FInlineBytes = false;  // FBuffer lies in the buffer's own allocation
  uint16_t FUseCount = 0;
  int32_t FNumber = 0;
  uint8_t* FBuffer = nullptr;
  int32_t FBufferSize = 0;  // allocated bytes
  int32_t FSize = 0;
  TNORVEXBuffer* FNextBuffer = nullptr;
  TNORVEXBuffer* FPrevBuffer = nullptr;

 private:
  friend class TNORVEXBufferedFile;
  // The owner's chain of replaceable buffers, kept in the order of the recently-used chain (next = less
  // recent). A buffer off it is known not to be replaceable; one on it may have become dirty or held since.
  TNORVEXBuffer* FNextClean = nullptr;
  TNORVEXBuffer* FPrevClean = nullptr;
  bool FOnCleanChain = false;
  bool FCached = false;  // on the owner's recently-used chain
};

// The buffers of a cache in block order, owned by the list. The block numbers are the members of a sparse
// bitmap that carries each buffer as its number's object: an insertion or a removal walks the path of one
// number, so nothing shifts however large the cache is, and the bitmap starts each search in the leaf of 256
// numbers where the last one ended, so that the neighbouring blocks a scan asks for next cost a bit test. The
// nearest cached neighbours and the block order come from the bitmap's searches.
//
// Lookups by number go through a table indexed by block number that mirrors the bitmap for the numbers in
// its reach, so that a hit in a large cache walked out of block order (records in the order of an index)
// costs one load rather than a path of nodes. The table starts at a multiple of 4,096 (at first the one below
// the first number filed; later, while it holds only a few buffers, the one below a number out of its reach)
// and reaches up only while it stays within a small multiple of the buffers held; the other numbers go to a
// map (a small cache over a large file keeps using the map alone). Not thread-safe, lookups included.
class TNORVEXBufferList {
 public:
  TNORVEXBufferList() = default;
  ~TNORVEXBufferList() { Clear(); }
  TNORVEXBufferList(const TNORVEXBufferList&) = delete;
  TNORVEXBufferList& operator=(const TNORVEXBufferList&) = delete;

  int32_t Count() const { return FCount; }
  // The buffer of block `number`, or null.
  TNORVEXBuffer* Find(int32_t number) const;
  // The buffer with the nearest block number above (Next) or below (Prior) `number`, or null. Next(0) is the
  // first in block order.
  TNORVEXBuffer* Next(int32_t number) const;
  TNORVEXBuffer* Prior(int32_t number) const;
  // Files the buffer under its number, which no buffer in the list may have. Takes the buffer over only once it
  // is in the list: when inserting fails, the caller still owns it.
  void Insert(std::unique_ptr<TNORVEXBuffer>& buffer);
  // Takes the buffer, which the list holds under its number, out and hands it back to the caller.
  std::unique_ptr<TNORVEXBuffer> Extract(TNORVEXBuffer* buffer);
  // Frees every buffer.
  void Clear();
  // Empties the list as Clear does, except that the buffers still held (use count above 0) are handed to the
  // caller in `held` rather than freed.
  void ClearKeepingHeld(std::vector<std::unique_ptr<TNORVEXBuffer>>& held);
  // A hint that block `number` is looked up soon; changes nothing. Stage 0 brings its entry in the lookup table
  // into the processor's cache, stage 1 its buffer, stage 2 the buffer's bytes and its neighbours in the
  // recently-used chain (which a hit relinks). A walk calls the stages for blocks 3, 2 and 1 steps ahead, so
  // that each load a later stage makes was brought near by an earlier one.
  void Prefetch(int32_t number, int stage) const;

 private:
  // Clear, handing the held buffers to `held` when it is not null.
  void ClearKeeping(std::vector<std::unique_ptr<TNORVEXBuffer>>* held);
  // Lets the table reach `number` when that keeps it within its bound, filling the new entries from the bitmap.
  void CoverNumber(int32_t number);
  // The entry of `number` in the table, or -1 when the table does not reach it.
  int64_t TableIndex(int32_t number) const;
  // Files the table's buffers in the map instead and leaves every entry empty; false (nothing changed) when
  // the map has no room for them.
  bool EmptyTable();

  // The list owns the buffers it files, each under its number in FByNumber or FBeyond.
  TNORVEXBlockNumberSet FNumbers;  // the numbers filed, in order for Next and Prior
  int32_t FCount = 0;
  // Entry i: the buffer of block FBase + i, for every i below the size.
  std::vector<TNORVEXBuffer*> FByNumber;
  int32_t FBase = 0;                             // the block of the table's first entry
  size_t FInTable = 0;                           // the buffers filed in the table
  int32_t FInsertionsSinceMove = INT32_MAX;      // since the table last started at another number
  TNORVEXBlockNumberMap<TNORVEXBuffer> FBeyond;  // the buffers of blocks the table does not reach
};

// The common base of a table's data, index and BLOB files: an engine file of fixed-size blocks behind a
// header, with a cache of block buffers. Block n (from 1) lies at GetHeaderSize + (n - 1) x GetIOBlockSize.
//
// The cache keeps every buffer in a list sorted by block number and in a most-recently-used chain. A miss
// reads a run of blocks in one call (read-ahead, bounded by the nearest cached neighbour and the file's
// ends); dirty buffers given back are queued and written by FlushBuffers in runs of consecutive block
// numbers, one call per run of up to 64 KiB. An exclusively opened file writes its queue in block order; a
// shared file in the order the buffers were queued. Replacement takes the least recently used buffer that is
// neither dirty nor held. A second chain links the replaceable buffers in the same order, so that finding
// that buffer costs no walk past the dirty and held ones, however many a transaction keeps.
//
// A buffered file belongs to one table manager of one session and is used by one thread at a time: the cache
// has no lock of its own. Every seek-then-read or seek-then-write runs under the base file's I/O section,
// because other openers share the file's position. A file of a remote table keeps no cache.
class TNORVEXBufferedFile : public TNORVEXEngineFile {
  friend class TNORVEXBuffer;

 public:
  // The table manager owns the file and outlives it (it may not be null).
  TNORVEXBufferedFile(const TNORVEXFileServices& services, TNORVEXTableServices* tableManager);
  // Unless the table is remote, closes through this class's CloseFile and frees the buffers: a subclass
  // whose CloseFile does more closes in its own destructor.
  ~TNORVEXBufferedFile() override;

  TNORVEXTableServices* TableManager() const { return FTableManager; }

  // Opens unless already open.
  void OpenFile() override;
  // When open: FreeBuffers, then closes the engine file.
  void CloseFile() override;
  void CreateFile() override;

  // ---- What the concrete files supply ----

  // A new buffer of the file's buffer class.
  virtual std::unique_ptr<TNORVEXBuffer> CreateBuffer() = 0;
  // A new buffer for the cache itself, which never hands one out to own: the files whose caches make a buffer
  // per block read take it from FBufferSlab. Its bytes need not be cleared; Initialize follows.
  virtual std::unique_ptr<TNORVEXBuffer> CreateCacheBuffer() { return CreateBuffer(); }
  // Raises the file's corruption error with the table and database names.
  [[noreturn]] virtual void CorruptError() = 0;
  // Raises the file's limit error when one more block would pass the file's limits.
  virtual void CheckMaxBuffers() = 0;
  // Records in the header that one more block is in use.
  virtual void IncNextBuffer() = 0;
  // Cache size in buffers, at least 1.
  virtual int32_t CalculateCapacity() = 0;
  // The read-ahead allowance (kept in ReadAheadBuffers).
  virtual int32_t CalculateReadAhead() = 0;
  // Bytes per block in the file.
  virtual int32_t GetIOBlockSize() const = 0;
  // Bytes per buffer in memory.
  virtual int32_t GetBufferSize() const = 0;
  // Byte offset of block 1.
  virtual int64_t GetHeaderSize() const = 0;
  // Number of blocks in use.
  virtual int32_t GetIOBlocksUsed() const = 0;
  // The header's update stamp.
  virtual int32_t GetLastUpdateStamp() const = 0;
  // How many entries of the recently-used chain a lookup searches before the sorted list.
  virtual uint8_t GetMRUBuffers() const = 0;
  // By how many buffers the cache grows when nothing can be replaced.
  virtual uint8_t GetBufferExpand() const = 0;
  // Blocks to read for a miss in the given direction: 1 here; the files ask the cursor.
  virtual int32_t GetReadAheadBuffers(TNORVEXCursorServices* cursor, TNORVEXReadDirection direction);
  // The size of the aligned groups of blocks (1 .. g, g + 1 .. 2g, ...) that a miss reads whole: the blocks of
  // the missed block's group that the cache does not hold come along in the same read and are cached clean.
  // 1 here: no neighbours.
  virtual int32_t GetNeighbourBlocks() const { return 1; }
  // Zeroes the hit, miss, read and write counts, sizes the cache with CalculateCapacity and sets the
  // read-ahead allowance with CalculateReadAhead.
  virtual void InitializeBuffers();
  virtual void ReadHeader() = 0;
  // Writes the header when changed or forced; true when written.
  virtual bool WriteHeader(bool force) = 0;
  virtual void UpdateHeaderStamp() = 0;
  // Cuts the file after the header (flushing it when the session forces flushes) and marks the table written
  // to.
  virtual void ClearHeader();
  // Raises when the header is not valid.
  virtual void CheckHeader() = 0;
  // Verifies or repairs the header, reporting through the cursor; true when valid.
  virtual bool RepairHeader(TNORVEXCursorServices* cursor, bool verifyOnly) = 0;
  // True when another process changed the file since the header was read.
  virtual bool CheckForChanges() = 0;
  // The header, and the definitions that follow it, changed and not yet written; MarkChanged marks them so.
  virtual bool HeaderChanged() const = 0;
  virtual bool DefinitionsChanged() const { return false; }
  virtual void MarkChanged(bool header, bool definitions) = 0;

  // ---- The cache ----

  // Delivers block `number` with its use count raised. Searches the recently-used chain, then the sorted
  // list. A new block (GetIOBlocksUsed + 1) comes empty without a read and counts as a hit. On a miss, unless
  // the session uses strict change detection, first takes the table's read lock through the cursor: when that
  // reports the table changed by another process, returns false with no buffer (the caches are gone; the
  // caller starts its walk again). Then reads the block, and with readAhead and a direction the blocks that
  // follow it in that direction, in one call. Block 0, a missing block and bookkeeping that does not add up
  // raise the file's corruption error, and so does, in an exclusive file or a transaction, a block beyond
  // GetIOBlocksUsed + 1. The cursor may be null (no read lock, no read-ahead).
  bool GetBuffer(TNORVEXCursorServices* cursor, uint8_t definitionPosition, int32_t number, bool readAhead,
                 TNORVEXReadDirection direction, TNORVEXBuffer*& buffer);
  // Gives a buffer back (null is ignored): lowers its use count and queues it for writing when it is dirty
  // and not yet queued. A detached buffer is freed when its last holder gives it back, and never queued.
  void PutBuffer(TNORVEXBuffer* buffer);
  // Writes the queued buffers in runs of consecutive block numbers; true when anything was written. A run
  // that fails stays queued (its buffers dirty and flagged again) with every run not yet written, and the
  // error goes on to the caller; runs written before it leave the queue.
  bool FlushBuffers();
  // What a flush is about to write: the queued blocks (in an exclusive file, every block flagged for writing),
  // and whether the header and the definitions that follow it are changed.
  struct TPendingWrites {
    std::vector<int32_t> Blocks;
    bool Header = false;
    bool Definitions = false;
  };
  TPendingWrites PendingWrites() const;
  // A flush wrote these and its writes were then undone on disk: the blocks still cached go back on the queue,
  // dirty, and the header and definitions count as changed again, so that the next flush writes them.
  void RestorePendingWrites(const TPendingWrites& pending);
  // Drops the cache: empties the chain and the write list and frees every buffer that nobody holds. A held
  // buffer (change detection on a miss drops the caches while a cursor's walk holds a page) is detached
  // instead: its bytes stay readable for its holders, no lookup finds it again, and it is never written
  // back, even when dirty. It is freed at its last PutBuffer (or with the file). What was changed in the
  // dropped cache and not yet written is lost: the caller starts its work again from the file.
  void FreeBuffers();
  // FreeBuffers for a file being closed: the same outcome, but nothing is kept for reuse and the buffers go in
  // one pass over the list, none taken out of it one at a time (a large cache closes at the speed of freeing).
  void DiscardBuffers();
  // Drops the blocks of the list from the cache as FreeBuffers drops them all; the other blocks stay cached.
  void DropBlocks(const std::vector<int32_t>& numbers);
  // Shrinks the cache to CalculateCapacity, as far as free buffers allow.
  void AdjustBuffers();
  // Every write to the file is noted by the blocks it covers. StartWriteRecord forgets what was noted;
  // WrittenBlocks gives the blocks written since (sorted, each once), or false when the file was also cut
  // (its blocks after the cut are then unknown). Writes within the header and its definitions count as no
  // block: whoever learns of a change reads the headers again.
  void StartWriteRecord();
  bool WrittenBlocks(std::vector<int32_t>& blocks) const;
  void Write(const void* buffer, int32_t count) override;
  // GetHeaderSize + GetIOBlockSize x GetIOBlocksUsed.
  int64_t GetFileSize() const;
  std::string GetTableName() const;
  std::string GetProperDatabaseName() const;

  // ---- Statistics and state ----

  int32_t CacheHits() const { return FCacheHits; }
  int32_t CacheMisses() const { return FCacheMisses; }
  // Read calls and the bytes they read.
  int32_t Reads() const { return FReads; }
  int64_t TotalReads() const { return FTotalReads; }
  // Write calls.
  int32_t Writes() const { return FWrites; }
  // Reads (counted in Reads) whose bytes came from a batch (StageBlockRuns) rather than a read of their own.
  int32_t StagedReads() const { return FStagedReads; }
  int32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
  // Lowering it gives back a kept read buffer larger than the new runs need.
  void SetReadAheadBuffers(int32_t value);
  // An exclusively opened file never replaces a buffer; the cache only grows.
  bool BufferAll() const { return FBufferAll; }
  void SetBufferAll(bool value) { FBufferAll = value; }
  // The cache size in buffers, and the buffers it holds (in block order).
  int32_t Capacity() const { return FCapacity; }
  int32_t BufferCount() const { return FBuffers.Count(); }
  // Moves on whenever a cached buffer may hold other bytes than before: a buffer given back dirty, a load
  // from the file, a buffer made, replaced or freed, the cache dropped. Between two equal readings, every
  // buffer that is still cached holds the bytes it held at the first (a lookup that hits leaves it alone).
  uint64_t ContentStamp() const { return FContentStamp; }
  // A hint that block `number` is asked for soon (TNORVEXBufferList::Prefetch); changes nothing.
  void PrefetchBlock(int32_t number, int stage) const { FBuffers.Prefetch(number, stage); }
  // A hint that the blocks, which the cache does not hold, are read from the file soon (a run of misses):
  // their bytes are fetched toward the processor where the file is mapped, so that the reads' copies wait for
  // memory together. Changes nothing; numbers outside the blocks in use are passed over.
  void PrefetchFileBlocks(const std::vector<int32_t>& numbers);
  // A run of misses whose blocks are known before its first read: each run of blocks (first block, count) is
  // read from the file in one batch of reads for all of them where the file can, and a miss whose read lies
  // within one of the runs later takes its bytes from there instead of reading the file. The caller holds
  // what makes the cache's bytes the file's (the table's read lock, or an exclusive file) from before this
  // call until DropStagedBlocks; whatever drops the cache or writes the file drops the staged bytes with it,
  // so a miss never gets bytes other than those the file held under that hold. Runs that could not be read
  // whole are left to the misses' own reads. With `neighbours` each run reaches over its first block's group,
  // as a miss's read does (GetNeighbourBlocks). Changes nothing a reader sees.
  void StageBlockRuns(const std::vector<std::pair<int32_t, int32_t>>& runs, bool neighbours);
  // A run of misses whose blocks are known before the first, over pages read often (a walk in an order the
  // blocks do not follow): each run of blocks (first block, count) comes into the cache as a miss of its
  // first block reading the run would bring it, every run in one call to the file. A run stops before a block
  // the cache holds; the rest of it is read as a run of its own. The caller holds the table's read lock from
  // before this call until after it. Only a shared file reads so (an exclusive one may flush while it
  // replaces buffers): false, with nothing read, for any other, and a run the file did not give whole is left
  // to the misses' own reads. Changes nothing a reader sees.
  bool ReadBlockRuns(uint8_t definitionPosition, const std::vector<std::pair<int32_t, int32_t>>& runs);
  void DropStagedBlocks();
  // Whether any staged bytes are kept.
  bool HasStagedBlocks() const { return !FStagedRuns.empty(); }
  // Whether block `number`, one of the blocks in use, is cached; the recently-used chain is left alone.
  bool HoldsBlock(int32_t number) const {
    return number >= 1 && number <= GetIOBlocksUsed() && FindBuffer(number) != nullptr;
  }
  std::vector<TNORVEXBuffer*> CachedBuffers() const;
  // Writes `count` new blocks, laid out in `bytes` as they are on disk (each GetIOBlockSize() bytes), at the end
  // of an exclusive file in one write, past the cache: block GetIOBlocksUsed() + 1 onwards, none of which the
  // cache can hold. The end moves past each block as the file's limits allow; on a failure the end stays at
  // the last block counted, the blocks before it written.
  void AppendBlocks(const uint8_t* bytes, int32_t count);
  // The queued buffers in queue order.
  const std::vector<TNORVEXBuffer*>& WriteBuffers() const { return FWriteBuffers; }
  // Ends of the recently-used chain (first = most recent).
  TNORVEXBuffer* FirstBuffer() const { return FFirstBuffer; }
  TNORVEXBuffer* LastBuffer() const { return FLastBuffer; }
  // The read in progress (0 when none).
  int32_t ReadSize() const { return FReadSize; }
  int64_t ReadFilePos() const { return FReadFilePos; }

 protected:
  // The cached buffer of block `number`, or null.
  TNORVEXBuffer* FindBuffer(int32_t number) const { return FBuffers.Find(number); }
  // The buffer among the first GetMRUBuffers entries of the chain, or null.
  TNORVEXBuffer* FindFirstBuffer(int32_t number) const;
  // A new initialised buffer with the number, put in front of the chain.
  std::unique_ptr<TNORVEXBuffer> CreateNewBuffer(uint8_t definitionPosition, int32_t number);
  void InsertAsFirstBuffer(TNORVEXBuffer* buffer);
  void MoveToFirstBuffer(TNORVEXBuffer* buffer);
  // The chain of replaceable buffers: a cached buffer that has become replaceable goes back on it where the
  // recently-used chain puts it, between its nearest neighbours there that are on it.
  void ReturnToCleanChain(TNORVEXBuffer* buffer);
  void LinkClean(TNORVEXBuffer* buffer, TNORVEXBuffer* before);  // before null: last
  void UnlinkClean(TNORVEXBuffer* buffer);
  // Unlinks the buffer from the chain.
  void DeleteBuffer(TNORVEXBuffer* buffer);
  // Takes a cached buffer out of the cache as a drop does: a held one is detached, any other kept spare.
  void DropBuffer(TNORVEXBuffer* buffer);
  // The least recently used buffer that is neither dirty, queued nor held, or null. Takes that buffer from the
  // tail of the chain of replaceable buffers, dropping from it the buffers met on the way that have become
  // dirty or held.
  TNORVEXBuffer* FindBufferToDelete();
  // A buffer for block `number`, initialised, in front of the chain and not yet in the buffer list (the
  // caller inserts it): a new one while the cache has room, else a replaced one (ClearLastBuffer).
  std::unique_ptr<TNORVEXBuffer> GetNewBuffer(uint8_t definitionPosition, int32_t number);
  std::unique_ptr<TNORVEXBuffer> ClearLastBuffer(uint8_t definitionPosition, int32_t number);
  // Frees one replaceable buffer; false when there is none.
  bool DeleteLastBuffer();
  // Reads `count` blocks ending (backward) or starting (otherwise) at `number` in one call and distributes
  // them into the cache; returns the buffer of block `number`. The same call reads `below` blocks before the
  // run and `above` after it: those are cached only when the cache holds no buffer for them and the file
  // holds them whole, and they never make a read short.
  TNORVEXBuffer* ReadBuffers(uint8_t definitionPosition, int32_t number, int32_t count,
                             TNORVEXReadDirection direction, int32_t below = 0, int32_t above = 0);
  // Takes block `number` as a read from the file gave it (`bytes`, GetIOBlockSize of them) into the cache:
  // into a new buffer in front of the chain when the cache holds none, else into the cached one unless it is
  // held or dirty. Returns the block's buffer.
  TNORVEXBuffer* TakeReadBlock(uint8_t definitionPosition, int32_t number, uint8_t* bytes);
  // Copies blocks [first, first + count) into `into` when one staged run holds them all.
  bool TakeStagedBlocks(int32_t first, int32_t count, uint8_t* into) const;
  // Size the read and write buffers (0 frees them).
  void ResizeReadBuffer(int32_t size);
  // The largest read buffer kept between misses: 64 KiB, a quarter of the cache's bytes in a larger cache
  // (whose read-aheads are larger), or a read-ahead run and 64 KiB when that is more. Shrinking the cache or
  // the read-ahead drops a read buffer kept beyond the new bound.
  int64_t KeptReadBufferSize() const;
  void ResizeWriteBuffer(int32_t size);
  // Where block `number` starts in the file.
  int64_t BlockPosition(int32_t number) const;
  // Raises an engine error with the table and database names.
  [[noreturn]] void RaiseTableError(uint16_t code);
  // 12035 for a format version below 6, 12036 for one above it or for a signature digest the engine does not
  // accept.
  void CheckVersionAndSignature(uint8_t version, const TMD5Digest& signature);
  // Ends the file at the position (a zero-byte write there), flushes it when the session forces flushes and
  // marks the table written to.
  void TruncateFile(int64_t size);
  // The definitions that follow a header, as one run: reads `size` bytes at the offset under the I/O section,
  // deciphers them as one chain when `cipher` is set and hands them to `take`; the read buffer is freed on
  // every path.
  void ReadDefinitionRun(int64_t offset, int32_t size, bool cipher,
                         const std::function<void(const uint8_t*)>& take);
  // Has `fill` build `size` zeroed bytes, enciphers them as one chain when `cipher` is set, writes them at
  // the offset under the I/O section, flushes when the session forces flushes and marks the table written to.
  void WriteDefinitionRun(int64_t offset, int32_t size, bool cipher, const std::function<void(uint8_t*)>& fill);

  // Slots for the buffers of the cache (CreateCacheBuffer). Declared before every member that holds buffers, so
  // that it is destroyed after all of them.
  TNORVEXBufferSlab FBufferSlab;
  TNORVEXTableServices* FTableManager;
  uint8_t* FReadBuffer = nullptr;
  int32_t FReadBufferSize = 0;
  int32_t FReadSize = 0;
  int64_t FReadFilePos = 0;
  uint8_t* FWriteBuffer = nullptr;
  int32_t FWriteBufferSize = 0;
  TNORVEXBuffer* FFirstBuffer = nullptr;
  TNORVEXBuffer* FLastBuffer = nullptr;
  TNORVEXBuffer* FFirstClean = nullptr;  // the chain of replaceable buffers (first = most recent)
  TNORVEXBuffer* FLastClean = nullptr;
  TNORVEXBufferList FBuffers;                                    // by block number
  int32_t FCapacity = 0;                                         // cache size in buffers
  std::vector<TNORVEXBuffer*> FWriteBuffers;                     // queued buffers, in queue order
  std::vector<std::unique_ptr<TNORVEXBuffer>> FDetachedBuffers;  // held when the cache was dropped
  // Buffers of a dropped cache, kept for the blocks read next rather than freed and made again; never more
  // than the cache's capacity.
  std::vector<std::unique_ptr<TNORVEXBuffer>> FSpareBuffers;
  std::vector<int64_t> FPrefetchPositions;  // PrefetchFileBlocks' positions, kept for the next call
  struct TStagedRun {
    int32_t First;
    int32_t Count;
    size_t Offset;  // in FStagedBytes
  };
  // StageBlockRuns' runs read whole, by first block, and their bytes.
  std::vector<TStagedRun> FStagedRuns;
  std::vector<uint8_t> FStagedBytes;
  size_t FStagedBytesKept = 0;              // FStagedBytes' allocation kept between runs
  std::vector<int32_t> FWrittenBlocks;      // noted since StartWriteRecord, unsorted
  bool FWrittenUnknown = false;         // the file was cut since StartWriteRecord
  int32_t FWriteCapacity = 0;
  uint64_t FContentStamp = 0;
  int32_t FCacheHits = 0;
  int32_t FCacheMisses = 0;
  int32_t FReads = 0;
  int64_t FTotalReads = 0;
  int32_t FWrites = 0;
  int32_t FStagedReads = 0;
  int32_t FReadAheadBuffers = 0;
  bool FBufferAll = false;
  bool FKeepsCache;  // false for a remote table
};

}  // namespace norvex
