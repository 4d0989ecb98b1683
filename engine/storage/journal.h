#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/engine_file.h"

namespace norvex {

class TNORVEXBufferedFile;
class TNORVEXEngineManager;
class TNORVEXTableManager;

// The rollback journal of a commit.
//
// Before a commit overwrites any byte of a table's data, index or BLOB file, the bytes it is about to overwrite
// (their before-image) go to a journal beside the table, with every file's size before the commit; bytes
// appended beyond the old size need no before-image, only that size. The table files' format is not touched. A
// commit that stops half-way (a kill, a full disk, an error, a power cut after a synced journal) is rolled back
// from its journal: by the committing process itself when it can, else by the next process that takes a lock
// on one of the tables. A commit is thus all or nothing, over every table it writes.
//
// Names. A table's journal is `directory + table name in lower case + the engine's journal extension`; the
// file stays from one commit to the next, overwritten in place, and carries the file layer's mark (one look)
// from before it is first live until it is done, so that a lock on the table costs one look. A
// commit over several tables writes one journal, named after its first table (the master), holding every
// before-image, and for each other table a pointer file of the same form with no entries, so that whoever
// opens any of the tables finds the journal; a pointer whose master is missing, not live, or of another commit
// is stale.
//
// Layout, little-endian:
//   0   8  magic "NVXJRNL" and format 1
//   8   4  state: 0 building (nothing of the tables overwritten), 1 live, 2 done
//   12  4  entries the journal holds (only these count; a longer file is a writer that died while appending)
//   16  8  the commit's random ID (also seeds every entry's checksum)
//   24  4  length L of the table list at 64
//   28  4  CRC-32 of the table list
//   32 28  zero
//   60  4  CRC-32 of bytes 0 to 59
//   64  L  table list: count (4), then per table its name and its data, index and BLOB file names within the
//          directory (each a 2-byte length and the bytes; empty: not part of the commit) and the three old
//          sizes (8 each)
//   then entries: table (4), file kind (1: 0 data, 1 index, 2 BLOB), offset (8), length n (4), n bytes, CRC-32
//          of the entry's bytes before it, seeded with the commit ID
// A journal is applied only whole: when its header, its list and every counted entry check out. One that does
// not (cut short or damaged: its writer died while writing it, before the tables were touched) is ignored.
constexpr int32_t NORVEX_JOURNAL_HEADER_SIZE = 64;

enum class TNORVEXJournalState : uint32_t { jsBuilding = 0, jsLive = 1, jsDone = 2 };

struct TNORVEXJournalTable {
  std::string TableName;
  std::array<std::string, 3> FileNames;  // data, index, BLOB; empty: not part of the commit
  std::array<int64_t, 3> OldSizes{};
};

struct TNORVEXJournalEntry {
  int32_t Table = 0;
  uint8_t Kind = 0;
  int64_t Offset = 0;
  std::vector<uint8_t> Bytes;
};

struct TNORVEXJournalContents {
  TNORVEXJournalState State = TNORVEXJournalState::jsBuilding;
  uint64_t ID = 0;
  uint32_t EntryCount = 0;
  std::vector<TNORVEXJournalTable> Tables;
  std::vector<TNORVEXJournalEntry> Entries;
};

// The journal file name of a table of a database directory.
std::string JournalFileName(const TNORVEXEngineManager& engine, const std::string& directory,
                            const std::string& tableName);

// Reads a journal. False when it is missing, cannot be opened or read, or is not whole: a header, list or
// (withEntries) counted entry whose checksum fails, or fewer entries than counted.
bool ReadJournal(TNORVEXEngineManager& engine, const std::string& fileName, bool withEntries,
                 TNORVEXJournalContents& contents);

// The master journal of a live commit that the journal file names (itself, or for a pointer file its master);
// empty when the file is missing, not whole, not live, or a pointer whose master is not the live master of the
// same commit.
std::string LiveMasterJournal(TNORVEXEngineManager& engine, const std::string& directory,
                              const std::string& fileName);

// Gives the open file of a table of the journal (its index in the table list) and kind, or null to have it
// opened by name.
using TNORVEXJournalFiles = std::function<TNORVEXEngineFile*(int32_t table, uint8_t kind)>;

// Rolls the tables of a live master journal back and removes it with its pointer files: every before-image
// written back, every file cut to its old size, synced, and the data headers' update stamps moved on (so that
// every process drops what it cached of the tables). The caller holds the tables exclusively. A journal that is
// not whole or not live is removed unapplied. True when a journal was applied.
bool RecoverJournal(TNORVEXEngineManager& engine, const std::string& directory, const std::string& masterName,
                    const TNORVEXJournalFiles& files);

// Deletes a journal file; false when it stays (in use, or the delete failed).
bool RemoveJournalFile(TNORVEXEngineManager& engine, const std::string& fileName);

// One commit's journal, from before its first write to after its last. The committing process holds the write
// locks of every table it names for the whole life of the journal, so that another process meeting it live while
// holding any lock on one of the tables knows the writer is gone.
class TNORVEXCommitJournal : public TNORVEXWriteGuard {
 public:
  // sync: the commit flushes to disk (COMMIT ... FLUSH, forced flushes): the journal is synced before the first
  // overwrite and the tables' files before it goes.
  TNORVEXCommitJournal(TNORVEXEngineManager& engine, std::string directory, bool sync);
  // Closes the journal file, leaving it where it is.
  ~TNORVEXCommitJournal() override;
  TNORVEXCommitJournal(const TNORVEXCommitJournal&) = delete;
  TNORVEXCommitJournal& operator=(const TNORVEXCommitJournal&) = delete;

  bool Sync() const { return FSync; }
  const std::string& FileName() const { return FName; }

  // Names the tables, the first the master, with their open files and their sizes now, and writes the journal
  // (and the pointer files). Nothing of the tables is written.
  void Begin(const std::vector<TNORVEXTableManager*>& tables);
  // Before a table's writes: the before-images of its headers and queued blocks go to the journal, which is then
  // live (and synced when asked), the files are extended to their new sizes with real blocks, and every further
  // write to them is guarded (a write the journal did not foresee has its before-image taken first).
  void PrepareTable(TNORVEXTableManager& table);
  // The table's files are no longer guarded.
  void ReleaseTable(TNORVEXTableManager& table);
  // Every table written: the journal is marked done, which commits, and removed. The mark is not synced: a
  // power cut right after a flushed commit may roll the commit back whole.
  void Finish();
  // Puts every file back as it was before the commit and removes the journal. False when that failed: the
  // journal then stays, live, for the next process (or this one) that takes a lock on the tables.
  bool Rollback();

  void BeforeWrite(TNORVEXEngineFile& file, int64_t position, int32_t count) override;

 private:
  struct TFile {
    TNORVEXBufferedFile* File = nullptr;
    int32_t Table = 0;
    uint8_t Kind = 0;
    int64_t OldSize = 0;
    std::map<int64_t, int64_t> Saved;  // byte ranges [first, second) whose before-image is in the journal
  };
  // A before-image taken by this commit: its bytes lie at offset At of the journal, where the file has them
  // too.
  struct TImage {
    int32_t Table = 0;
    uint8_t Kind = 0;
    int64_t Offset = 0;
    int64_t At = 0;
    size_t Size = 0;
  };
  TFile* FindFile(const TNORVEXEngineFile& file);
  // Appends before-images of the parts of [from, to) not yet saved; true when any was appended.
  bool Capture(TFile& file, int64_t from, int64_t to);
  std::vector<uint8_t> HeaderBytes(TNORVEXJournalState state) const;
  // Appends bytes to the journal after those pending, writing the pending piece out whenever it fills.
  void Append(const uint8_t* bytes, size_t count);
  // Makes room for `bytes` pending bytes in all (at most FPieceBytes), keeping those pending.
  void Reserve(size_t bytes);
  // Writes the pending piece (the bytes appended since the last write).
  void WritePending();
  // Copies count bytes of the journal from offset at: from the file where written, else from the pending
  // piece.
  void ReadBack(int64_t at, uint8_t* out, size_t count);
  // Writes the pending piece, then the header.
  void WriteHeader(TNORVEXJournalState state);
  void Unguard();
  // Clears the mark of the journal and its pointer files: done, nothing to look at.
  void Unmark();

  TNORVEXEngineManager& FEngine;
  std::string FDirectory;
  bool FSync;
  uint64_t FID = 0;
  std::string FName;
  std::vector<std::string> FPointerNames;
  // The permission bits of the journal and of each pointer file as this commit's marks left them (0: not
  // marked yet).
  uint32_t FMode = 0;
  std::vector<uint32_t> FPointerModes;
  std::vector<TNORVEXTableManager*> FTables;
  std::vector<TFile> FFiles;
  std::vector<TNORVEXJournalTable> FList;
  std::vector<uint8_t> FListBytes;
  std::vector<TImage> FEntries;
  std::unique_ptr<TNORVEXEngineFile> FFile;
  // The journal's bytes after the first FEnd, not yet written: they go to the file in pieces of at most
  // FPieceBytes, so that a large commit does not gather its before-images in fresh memory. A rollback reads
  // them back.
  std::unique_ptr<uint8_t[]> FPending;
  size_t FPieceBytes = 0;
  size_t FPendingRoom = 0;
  size_t FPendingSize = 0;
  int64_t FEnd = 0;  // the journal's bytes already in the file
  bool FHooked = false;
  bool FMarked = false;
};

}  // namespace norvex
