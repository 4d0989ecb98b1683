#include "engine/storage/journal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/foundation/os_files.h"
#include "engine/foundation/os_locale.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/crc32.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/io_section.h"
#include "engine/storage/table_manager.h"

namespace norvex {
namespace {

constexpr uint8_t kMagic[8] = {'N', 'V', 'X', 'J', 'R', 'N', 'L', 1};
constexpr int32_t kEntryHead = 4 + 1 + 8 + 4;
// Every file's header: always journaled when the file is written, since a flush writes it.
constexpr int64_t kFileHeaderSize = 512;
constexpr uint8_t kData = 0;
// A table's before-images up to this many go to the journal in one write, as the header and the list do.
constexpr size_t kWholeBytes = size_t{1} << 20;
// More go in pieces of this many: a piece is read from the table files, then written, and its memory used
// again for the next, so that a commit of megabytes does not gather them in fresh memory.
constexpr size_t kPieceBytes = size_t{64} << 10;
// An entry starts in the pending piece only when this much of its bytes fit there after its head.
constexpr size_t kFirstPieceBytes = size_t{4} << 10;

uint32_t EntrySeed(uint64_t id) {
  uint8_t bytes[8];
  PutU64(bytes, id);
  return Crc32(0, bytes, sizeof bytes);
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 0xFFFF);
  out.push_back(static_cast<uint8_t>(n & 0xFF));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
}

template <typename TBytes>
void PutNumber(TBytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> ListBytes(const std::vector<TNORVEXJournalTable>& tables) {
  std::vector<uint8_t> out;
  PutNumber(out, tables.size(), 4);
  for (const TNORVEXJournalTable& t : tables) {
    PutText(out, t.TableName);
    for (const std::string& name : t.FileNames) PutText(out, name);
    for (int64_t size : t.OldSizes) PutNumber(out, static_cast<uint64_t>(size), 8);
  }
  return out;
}

// A reader over bytes that refuses to run past their end.
struct TReader {
  const uint8_t* P;
  size_t Left;
  bool Take(void* out, size_t n) {
    if (n > Left) return false;
    if (n > 0) std::memcpy(out, P, n);
    P += n;
    Left -= n;
    return true;
  }
  bool Text(std::string& out) {
    uint8_t len[2];
    if (!Take(len, 2)) return false;
    const size_t n = len[0] | (size_t{len[1]} << 8);
    if (n > Left) return false;
    out.assign(reinterpret_cast<const char*>(P), n);
    P += n;
    Left -= n;
    return true;
  }
  bool Number(uint64_t& out, int bytes) {
    uint8_t b[8];
    if (!Take(b, static_cast<size_t>(bytes))) return false;
    out = 0;
    for (int i = 0; i < bytes; ++i) out |= uint64_t{b[i]} << (8 * i);
    return true;
  }
};

bool ParseList(const std::vector<uint8_t>& bytes, std::vector<TNORVEXJournalTable>& tables) {
  TReader r{bytes.data(), bytes.size()};
  uint64_t count = 0;
  if (!r.Number(count, 4) || count == 0 || count > 65536) return false;
  tables.assign(static_cast<size_t>(count), {});
  for (TNORVEXJournalTable& t : tables) {
    if (!r.Text(t.TableName)) return false;
    for (std::string& name : t.FileNames)
      if (!r.Text(name)) return false;
    for (int64_t& size : t.OldSizes) {
      uint64_t v = 0;
      if (!r.Number(v, 8)) return false;
      size = static_cast<int64_t>(v);
      if (size < 0) return false;
    }
  }
  return r.Left == 0;
}

std::string FileNameOnly(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

uint64_t NewID() {
  // Seeded once per thread from the system's source: opening that source for every commit costs more than
  // a small commit's journal.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    return std::mt19937_64((uint64_t{device()} << 32) ^ device());
  }();
  const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (generator() ^ now) | 1;
}

// Opens a file for reading and writing by name, through the registry.
std::unique_ptr<TNORVEXEngineFile> OpenByName(TNORVEXEngineManager& engine, const std::string& name) {
  auto file = std::make_unique<TNORVEXEngineFile>(engine.FileServices());
  file->SetFileName(name);
  file->OpenFile();
  return file;
}

}  // namespace

std::string JournalFileName(const TNORVEXEngineManager& engine, const std::string& directory,
                            const std::string& tableName) {
  // Table names compare ignoring case: every process spells the journal of a table the same way.
  std::string name = StripFilePathAndExtension(tableName, engine.FDataExtension);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return directory + name + engine.FJournalExtension;
}

bool ReadJournal(TNORVEXEngineManager& engine, const std::string& fileName, bool withEntries,
                 TNORVEXJournalContents& contents) {
  contents = {};
  std::unique_ptr<TNORVEXEngineFile> file;
  try {
    file = std::make_unique<TNORVEXEngineFile>(engine.FileServices());
    file->SetFileName(fileName);
    file->SetReadOnly(true);
    file->OpenFile();
    TNORVEXIOSection section(*file);
    const int64_t size = file->GetSize();
    uint8_t head[NORVEX_JOURNAL_HEADER_SIZE];
    file->Seek(0);
    if (file->Read(head, NORVEX_JOURNAL_HEADER_SIZE, true) != NORVEX_JOURNAL_HEADER_SIZE) return false;
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0 || GetU32(head + 60) != Crc32(0, head, 60)) return false;
    const uint32_t state = GetU32(head + 8);
    if (state > 2) return false;
    contents.State = static_cast<TNORVEXJournalState>(state);
    contents.EntryCount = GetU32(head + 12);
    contents.ID = GetU64(head + 16);
    const uint32_t listLength = GetU32(head + 24);
    if (listLength > size - NORVEX_JOURNAL_HEADER_SIZE) return false;
    std::vector<uint8_t> list(listLength);
    if (file->Read(list.data(), static_cast<int32_t>(listLength), true) != static_cast<int32_t>(listLength))
      return false;
    if (Crc32(0, list.data(), list.size()) != GetU32(head + 28) || !ParseList(list, contents.Tables)) return false;
    if (!withEntries) return true;

    const uint32_t seed = EntrySeed(contents.ID);
    int64_t at = NORVEX_JOURNAL_HEADER_SIZE + int64_t{listLength};
    contents.Entries.reserve(std::min<uint32_t>(contents.EntryCount, 4096));
    for (uint32_t i = 0; i < contents.EntryCount; ++i) {
      uint8_t entryHead[kEntryHead];
      if (size - at < kEntryHead + 4) return false;
      if (file->Read(entryHead, kEntryHead, true) != kEntryHead) return false;
      TNORVEXJournalEntry entry;
      entry.Table = GetI32(entryHead);
      entry.Kind = entryHead[4];
      entry.Offset = GetI64(entryHead + 5);
      const uint32_t length = GetU32(entryHead + 13);
      if (entry.Table < 0 || static_cast<size_t>(entry.Table) >= contents.Tables.size() || entry.Kind > 2 ||
          entry.Offset < 0 || int64_t{length} > size - at - kEntryHead - 4 ||
          length > static_cast<uint32_t>(INT32_MAX - 8))
        return false;
      entry.Bytes.resize(length);
      uint8_t stored[4];
      if (file->Read(entry.Bytes.data(), static_cast<int32_t>(length), true) != static_cast<int32_t>(length) ||
          file->Read(stored, 4, true) != 4)
        return false;
      uint32_t crc = Crc32(seed, entryHead, kEntryHead);
      crc = Crc32(crc, entry.Bytes.data(), entry.Bytes.size());
      if (crc != GetU32(stored)) return false;
      // A before-image lies inside the file's old size, which its table names.
      const TNORVEXJournalTable& table = contents.Tables[static_cast<size_t>(entry.Table)];
      if (table.FileNames[entry.Kind].empty() || entry.Offset + int64_t{length} > table.OldSizes[entry.Kind])
        return false;
      at += kEntryHead + int64_t{length} + 4;
      contents.Entries.push_back(std::move(entry));
    }
    return true;
  } catch (const ENORVEXEngineError&) {
    return false;
  }
}

std::string LiveMasterJournal(TNORVEXEngineManager& engine, const std::string& directory,
                              const std::string& fileName) {
  TNORVEXJournalContents contents;
  if (!ReadJournal(engine, fileName, false, contents) || contents.State != TNORVEXJournalState::jsLive) return {};
  const std::string master = JournalFileName(engine, directory, contents.Tables[0].TableName);
  if (OSCompareFileNames(FileNameOnly(master), FileNameOnly(fileName)) == 0) return fileName;
  // A pointer file: live only with its master.
  TNORVEXJournalContents masterContents;
  if (!ReadJournal(engine, master, false, masterContents) || masterContents.State != TNORVEXJournalState::jsLive ||
      masterContents.ID != contents.ID)
    return {};
  return master;
}

bool RemoveJournalFile(TNORVEXEngineManager& engine, const std::string& fileName) {
  return engine.TryDeleteFile(fileName, false) == 0 || !OSFileExistsExactly(fileName);
}

bool RecoverJournal(TNORVEXEngineManager& engine, const std::string& directory, const std::string& masterName,
                    const TNORVEXJournalFiles& files) {
  TNORVEXJournalContents contents;
  const bool whole = ReadJournal(engine, masterName, true, contents);
  // The pointer files name the same tables; without a readable list there is no pointer to look for.
  std::vector<std::string> pointers;
  if (whole || ReadJournal(engine, masterName, false, contents)) {
    for (size_t i = 1; i < contents.Tables.size(); ++i)
      pointers.push_back(JournalFileName(engine, directory, contents.Tables[i].TableName));
  }
  const bool apply = whole && contents.State == TNORVEXJournalState::jsLive;
  if (apply) {
    std::vector<std::unique_ptr<TNORVEXEngineFile>> opened;
    std::map<std::pair<int32_t, uint8_t>, TNORVEXEngineFile*> byKey;
    const auto fileFor = [&](int32_t table, uint8_t kind) -> TNORVEXEngineFile* {
      const auto key = std::make_pair(table, kind);
      if (auto it = byKey.find(key); it != byKey.end()) return it->second;
      TNORVEXEngineFile* file = files ? files(table, kind) : nullptr;
      if (file == nullptr) {
        const std::string& name = contents.Tables[static_cast<size_t>(table)].FileNames[kind];
        opened.push_back(OpenByName(engine, directory + name));
        file = opened.back().get();
      }
      byKey[key] = file;
      return file;
    };
    for (size_t t = 0; t < contents.Tables.size(); ++t) {
      const TNORVEXJournalTable& table = contents.Tables[t];
      for (uint8_t kind = 0; kind < 3; ++kind) {
        if (table.FileNames[kind].empty()) continue;
        TNORVEXEngineFile* file = fileFor(static_cast<int32_t>(t), kind);
        TNORVEXIOSection section(*file);
        int32_t crashedStamp = 0;
        if (kind == kData && file->GetSize() >= 4) {
          uint8_t stamp[4];
          file->Seek(0);
          file->Read(stamp, 4, false);
          crashedStamp = GetI32(stamp);
        }
        for (const TNORVEXJournalEntry& entry : contents.Entries) {
          if (entry.Table != static_cast<int32_t>(t) || entry.Kind != kind) continue;
          file->Seek(entry.Offset);
          file->Write(entry.Bytes.data(), static_cast<int32_t>(entry.Bytes.size()));
        }
        if (file->GetSize() != table.OldSizes[kind]) {
          file->Seek(table.OldSizes[kind]);
          file->Write(nullptr, 0);
        }
        if (kind == kData && table.OldSizes[kind] >= 4) {
          // Past both the stamp the files had before the commit and any the dead writer may have put there.
          uint8_t stamp[4];
          file->Seek(0);
          file->Read(stamp, 4, false);
          const int32_t restored = GetI32(stamp);
          const int32_t next = crashedStamp == restored ? WrapIncInteger(restored)
                                                        : WrapIncInteger(std::max(restored, crashedStamp));
          PutI32(stamp, WrapIncInteger(next));
          file->Seek(0);
          file->Write(stamp, 4);
        }
        file->Flush();
      }
    }
  }
  // Pointer files first: the master goes last, so that a recovery that stops half-way is done again whole.
  for (const std::string& pointer : pointers) RemoveJournalFile(engine, pointer);
  RemoveJournalFile(engine, masterName);
  return apply;
}

// ---- The commit's side ----

TNORVEXCommitJournal::TNORVEXCommitJournal(TNORVEXEngineManager& engine, std::string directory, bool sync)
    : FEngine(engine), FDirectory(std::move(directory)), FSync(sync) {}

TNORVEXCommitJournal::~TNORVEXCommitJournal() {
  Unguard();
  if (FFile) {
    try {
      FFile->CloseFile();
    } catch (const ENORVEXEngineError&) {
      // Nothing to report to: the journal stays as the file layer left it.
    }
  }
}

void TNORVEXCommitJournal::Unguard() {
  for (TFile& f : FFiles)
    if (f.File->WriteGuard() == this) f.File->SetWriteGuard(nullptr);
}

void TNORVEXCommitJournal::Begin(const std::vector<TNORVEXTableManager*>& tables) {
  FTables = tables;
  FID = NewID();
  for (size_t t = 0; t < tables.size(); ++t) {
    TNORVEXTableManager& table = *tables[t];
    TNORVEXJournalTable entry;
    entry.TableName = table.GetTableName();
    TNORVEXBufferedFile* files[3] = {&table.DataFile(), &table.IndexFile(),
                                     table.HasBlobFields() ? &table.BlobFile() : nullptr};
    for (uint8_t kind = 0; kind < 3; ++kind) {
      TNORVEXBufferedFile* file = files[kind];
      if (file == nullptr || !file->IsOpen()) continue;
      entry.FileNames[kind] = FileNameOnly(file->FileName());
      entry.OldSizes[kind] = file->GetSize();
      FFiles.push_back(TFile{file, static_cast<int32_t>(t), kind, entry.OldSizes[kind], {}});
    }
    FList.push_back(std::move(entry));
  }
  FListBytes = ListBytes(FList);
  FName = JournalFileName(FEngine, FDirectory, FList[0].TableName);
  for (size_t t = 1; t < FList.size(); ++t) FPointerNames.push_back(JournalFileName(FEngine, FDirectory, FList[t].TableName));
  FPointerModes.assign(FPointerNames.size(), 0);

  // A table keeps its journal file from one commit to the next, overwritten in place: creating and deleting
  // a file per commit costs far more than the commit on many file systems.
  FFile = std::make_unique<TNORVEXEngineFile>(FEngine.FileServices());
  FFile->SetFileName(FName);
  bool opened = false;
  try {
    FFile->OpenFile();
    opened = true;
  } catch (const ENORVEXEngineError&) {
    // Not there yet, or removed by a process that closed the table meanwhile: made anew.
  }
  if (!opened) FFile->CreateFile();
  // The header (building) and the list in one write.
  FPending.reset();
  FPieceBytes = kWholeBytes;
  FPendingRoom = 0;
  FPendingSize = 0;
  FEnd = 0;
  {
    const std::vector<uint8_t> head = HeaderBytes(TNORVEXJournalState::jsBuilding);
    Append(head.data(), head.size());
  }
  Append(FListBytes.data(), FListBytes.size());
  WritePending();
  // The pointer files, live from the start: while the master is building they point at nothing.
  for (size_t p = 0; p < FPointerNames.size(); ++p) {
    const std::string& pointer = FPointerNames[p];
    TNORVEXEngineFile file(FEngine.FileServices());
    file.SetFileName(pointer);
    try {
      file.OpenFile();
    } catch (const ENORVEXEngineError& e) {
      if (e.FErrorCode != NORVEX_OSENOENT) throw;
      file.CreateFile();
    }
    try {
      uint8_t head[NORVEX_JOURNAL_HEADER_SIZE] = {};
      std::memcpy(head, kMagic, sizeof kMagic);
      PutU32(head + 8, static_cast<uint32_t>(TNORVEXJournalState::jsLive));
      PutU64(head + 16, FID);
      PutU32(head + 24, static_cast<uint32_t>(FListBytes.size()));
      PutU32(head + 28, Crc32(0, FListBytes.data(), FListBytes.size()));
      PutU32(head + 60, Crc32(0, head, 60));
      TNORVEXIOSection section(file);
      file.Seek(0);
      file.Write(head, NORVEX_JOURNAL_HEADER_SIZE);
      file.Write(FListBytes.data(), static_cast<int32_t>(FListBytes.size()));
      if (FSync) file.Flush();
    } catch (...) {
      file.CloseFile();
      throw;
    }
    file.CloseFile();
    if (!OSFileSetMark(pointer, true, FPointerModes[p]))
      FEngine.RaiseError(NORVEX_WRITEERR, {.TableName = pointer});
  }
}

std::vector<uint8_t> TNORVEXCommitJournal::HeaderBytes(TNORVEXJournalState state) const {
  std::vector<uint8_t> head(NORVEX_JOURNAL_HEADER_SIZE, 0);
  std::memcpy(head.data(), kMagic, sizeof kMagic);
  PutU32(head.data() + 8, static_cast<uint32_t>(state));
  PutU32(head.data() + 12, static_cast<uint32_t>(FEntries.size()));
  PutU64(head.data() + 16, FID);
  PutU32(head.data() + 24, static_cast<uint32_t>(FListBytes.size()));
  PutU32(head.data() + 28, Crc32(0, FListBytes.data(), FListBytes.size()));
  PutU32(head.data() + 60, Crc32(0, head.data(), 60));
  return head;
}

void TNORVEXCommitJournal::Append(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    if (FPendingSize >= FPieceBytes) WritePending();
    const size_t n = std::min(count, FPieceBytes - FPendingSize);
    Reserve(FPendingSize + n);
    std::memcpy(FPending.get() + FPendingSize, bytes, n);
    FPendingSize += n;
    bytes += n;
    count -= n;
  }
}

void TNORVEXCommitJournal::Reserve(size_t bytes) {
  if (bytes <= FPendingRoom) return;
  const size_t room = std::max(bytes, std::min(FPieceBytes, 2 * FPendingRoom));
  std::unique_ptr<uint8_t[]> grown = std::make_unique_for_overwrite<uint8_t[]>(room);
  if (FPendingSize > 0) std::memcpy(grown.get(), FPending.get(), FPendingSize);
  FPending = std::move(grown);
  FPendingRoom = room;
}

void TNORVEXCommitJournal::WritePending() {
  if (FPendingSize == 0) return;
  {
    TNORVEXIOSection section(*FFile);
    FFile->Seek(FEnd);
    FFile->Write(FPending.get(), static_cast<int32_t>(FPendingSize));
  }
  FEnd += static_cast<int64_t>(FPendingSize);
  FPendingSize = 0;
}

void TNORVEXCommitJournal::ReadBack(int64_t at, uint8_t* out, size_t count) {
  if (at < FEnd) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(FEnd - at, static_cast<int64_t>(count)));
    TNORVEXIOSection section(*FFile);
    FFile->Seek(at);
    FFile->Read(out, static_cast<int32_t>(n), false);
    at += static_cast<int64_t>(n);
    out += n;
    count -= n;
  }
  if (count > 0) std::memcpy(out, FPending.get() + (at - FEnd), count);
}

void TNORVEXCommitJournal::WriteHeader(TNORVEXJournalState state) {
  // The entries it counts are in the file before the header counts them.
  WritePending();
  const std::vector<uint8_t> head = HeaderBytes(state);
  TNORVEXIOSection section(*FFile);
  FFile->Seek(0);
  FFile->Write(head.data(), NORVEX_JOURNAL_HEADER_SIZE);
}

TNORVEXCommitJournal::TFile* TNORVEXCommitJournal::FindFile(const TNORVEXEngineFile& file) {
  for (TFile& f : FFiles)
    if (f.File == &file) return &f;
  return nullptr;
}

bool TNORVEXCommitJournal::Capture(TFile& f, int64_t from, int64_t to) {
  to = std::min(to, f.OldSize);
  if (from >= to) return false;
  // The gaps of [from, to) between the ranges saved already.
  std::vector<std::pair<int64_t, int64_t>> gaps;
  int64_t at = from;
  auto it = f.Saved.upper_bound(from);
  if (it != f.Saved.begin()) {
    auto before = std::prev(it);
    if (before->second > at) at = before->second;
  }
  for (; at < to; ++it) {
    const int64_t next = it == f.Saved.end() ? to : std::min(it->first, to);
    if (next > at) gaps.emplace_back(at, next);
    if (it == f.Saved.end()) break;
    at = std::max(at, it->second);
  }
  if (gaps.empty()) return false;

  const uint32_t seed = EntrySeed(FID);
  TNORVEXIOSection fileSection(*f.File);
  const int64_t position = f.File->GetPos();
  for (const auto& [a, b] : gaps) {
    const size_t wanted = static_cast<size_t>(b - a);
    // The entry's head and its first bytes share the pending piece: the first read tells how many bytes the
    // file has (fewer than wanted only where it ends), which the head gives before them.
    if (FPendingSize + kEntryHead + std::min(wanted, kFirstPieceBytes) > FPieceBytes) WritePending();
    const int64_t entryAt = FEnd + static_cast<int64_t>(FPendingSize);
    size_t size = 0;
    try {
      const size_t first = std::min(wanted, FPieceBytes - FPendingSize - kEntryHead);
      Reserve(FPendingSize + kEntryHead + first);
      uint8_t* head = FPending.get() + FPendingSize;
      f.File->Seek(a);
      const int32_t n = f.File->Read(head + kEntryHead, static_cast<int32_t>(first), true);
      const size_t got = static_cast<size_t>(std::clamp<int32_t>(n, 0, static_cast<int32_t>(first)));
      if (got == 0) continue;
      // A first read that filled its part leaves the rest of the gap to read piece by piece: the file holds
      // it, since the gap ends at or before the size the file had when the commit began.
      size = got == first ? wanted : got;
      PutI32(head, f.Table);
      head[4] = f.Kind;
      PutI64(head + 5, a);
      PutU32(head + 13, static_cast<uint32_t>(size));
      uint32_t crc = Crc32(seed, head, kEntryHead + got);
      FPendingSize += kEntryHead + got;
      for (size_t done = got; done < size;) {
        if (FPendingSize >= FPieceBytes) WritePending();
        const size_t piece = std::min(size - done, FPieceBytes - FPendingSize);
        Reserve(FPendingSize + piece);
        f.File->Read(FPending.get() + FPendingSize, static_cast<int32_t>(piece), false);
        crc = Crc32(crc, FPending.get() + FPendingSize, piece);
        FPendingSize += piece;
        done += piece;
      }
      // Written with the next header: nothing is overwritten before that.
      uint8_t tail[4];
      PutU32(tail, crc);
      Append(tail, sizeof tail);
    } catch (...) {
      // The entry is dropped: what comes next goes where its head went.
      if (entryAt >= FEnd) {
        FPendingSize = static_cast<size_t>(entryAt - FEnd);
      } else {
        FPendingSize = 0;
        FEnd = entryAt;
      }
      throw;
    }
    // Merge the saved range.
    int64_t first = a;
    int64_t last = a + static_cast<int64_t>(size);
    auto m = f.Saved.lower_bound(first);
    if (m != f.Saved.begin() && std::prev(m)->second >= first) --m;
    while (m != f.Saved.end() && m->first <= last) {
      first = std::min(first, m->first);
      last = std::max(last, m->second);
      m = f.Saved.erase(m);
    }
    f.Saved.emplace(first, last);
    FEntries.push_back(TImage{f.Table, f.Kind, a, entryAt + kEntryHead, size});
  }
  f.File->Seek(position);
  return true;
}

void TNORVEXCommitJournal::PrepareTable(TNORVEXTableManager& table) {
  // Per file, the byte ranges to save: its header, then its queued blocks in runs of consecutive numbers.
  struct TRange {
    TFile* File;
    int64_t From, To;
  };
  std::vector<TRange> ranges;
  for (TFile& f : FFiles) {
    if (FTables[static_cast<size_t>(f.Table)] != &table) continue;
    ranges.push_back({&f, 0, kFileHeaderSize});
    std::vector<int32_t> numbers;
    for (const TNORVEXBuffer* b : f.File->WriteBuffers()) numbers.push_back(b->Number());
    if (!std::is_sorted(numbers.begin(), numbers.end())) std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    const int64_t blockSize = f.File->GetIOBlockSize();
    const int64_t base = f.File->GetHeaderSize();
    for (size_t i = 0; i < numbers.size();) {
      size_t j = i + 1;
      while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1) ++j;
      const int64_t from = base + (int64_t{numbers[i]} - 1) * blockSize;
      if (from >= f.OldSize) break;
      ranges.push_back({&f, from, base + int64_t{numbers[j - 1]} * blockSize});
      i = j;
    }
  }
  // Room for the before-images at once (up to a piece): grown entry by entry, the pending bytes would be
  // copied over and over.
  int64_t room = 0;
  for (const TRange& r : ranges) {
    room += std::max<int64_t>(std::min(r.To, r.File->OldSize) - r.From, 0) + kEntryHead + 4;
  }
  const size_t total = FPendingSize + static_cast<size_t>(room);
  FPieceBytes = total <= kWholeBytes ? kWholeBytes : kPieceBytes;
  if (FPendingSize >= FPieceBytes) WritePending();
  Reserve(std::min(FPieceBytes, total));
  for (const TRange& r : ranges) Capture(*r.File, r.From, r.To);
  // The mark first: a live journal always carries it, so that a look at the file tells whether to read it.
  if (!FMarked) {
    if (!OSFileSetMark(FName, true, FMode)) FEngine.RaiseError(NORVEX_WRITEERR, {.TableName = FName});
    FMarked = true;
  }
  WriteHeader(TNORVEXJournalState::jsLive);
  if (FSync) FFile->Flush();
  if (!FHooked) {
    FHooked = true;
    if (FEngine.FCommitHook) FEngine.FCommitHook("journaled");
  }
  // Real blocks for what the commit appends (up to the end of its highest queued block; a file that is
  // shorter than its header says stays so where nothing is written): a full disk stops the commit here, before
  // anything is overwritten.
  for (TFile& f : FFiles) {
    if (FTables[static_cast<size_t>(f.Table)] != &table) continue;
    int64_t end = 0;
    for (const TNORVEXBuffer* b : f.File->WriteBuffers())
      end = std::max(end, f.File->GetHeaderSize() + int64_t{b->Number()} * f.File->GetIOBlockSize());
    // Nothing has written the file since Begin took its size: the table's writes come after this.
    if (end > f.OldSize) f.File->Allocate(end, f.OldSize);
  }
  for (TFile& f : FFiles)
    if (FTables[static_cast<size_t>(f.Table)] == &table) f.File->SetWriteGuard(this);
}

void TNORVEXCommitJournal::ReleaseTable(TNORVEXTableManager& table) {
  for (TFile& f : FFiles)
    if (FTables[static_cast<size_t>(f.Table)] == &table && f.File->WriteGuard() == this)
      f.File->SetWriteGuard(nullptr);
}

void TNORVEXCommitJournal::BeforeWrite(TNORVEXEngineFile& file, int64_t position, int32_t count) {
  TFile* f = FindFile(file);
  if (f == nullptr) return;
  const int64_t end = count == 0 ? f->OldSize : position + count;
  if (!Capture(*f, position, end)) return;
  WriteHeader(TNORVEXJournalState::jsLive);
  if (FSync) FFile->Flush();
}

void TNORVEXCommitJournal::Finish() {
  Unguard();
  if (FEngine.FCommitHook) FEngine.FCommitHook("written");
  // The done mark is not synced, as a rollback journal's removal is not: the tables are (when asked), and a
  // power cut that loses the mark rolls the whole commit back, never part of it.
  WriteHeader(TNORVEXJournalState::jsDone);
  // Committed. The file stays for the next commit, done and unmarked, and so do the pointer files.
  try {
    FFile->CloseFile();
  } catch (const ENORVEXEngineError&) {
  }
  FFile.reset();
  Unmark();
}

void TNORVEXCommitJournal::Unmark() {
  // The marks were set by this commit, which holds the tables' write locks since: nobody changed the modes.
  OSFileSetMark(FName, false, FMode);
  for (size_t p = 0; p < FPointerNames.size(); ++p) OSFileSetMark(FPointerNames[p], false, FPointerModes[p]);
}

bool TNORVEXCommitJournal::Rollback() {
  Unguard();
  try {
    std::vector<uint8_t> piece;
    for (TFile& f : FFiles) {
      TNORVEXIOSection section(*f.File);
      for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it) {
        if (it->Table != f.Table || it->Kind != f.Kind) continue;
        piece.resize(std::min(it->Size, kPieceBytes));
        for (size_t done = 0; done < it->Size;) {
          const size_t n = std::min(it->Size - done, kPieceBytes);
          ReadBack(it->At + static_cast<int64_t>(done), piece.data(), n);
          f.File->Seek(it->Offset + static_cast<int64_t>(done));
          f.File->Write(piece.data(), static_cast<int32_t>(n));
          done += n;
        }
      }
      if (f.File->GetSize() != f.OldSize) {
        f.File->Seek(f.OldSize);
        f.File->Write(nullptr, 0);
      }
      if (FSync) f.File->Flush();
    }
    if (FFile && FFile->IsOpen()) {
      WriteHeader(TNORVEXJournalState::jsDone);
      if (FSync) FFile->Flush();
    }
  } catch (const ENORVEXEngineError&) {
    // The journal stays live: whoever takes a lock on these tables next rolls them back from it.
    return false;
  }
  if (FFile) {
    try {
      FFile->CloseFile();
    } catch (const ENORVEXEngineError&) {
    }
    FFile.reset();
  }
  Unmark();
  return true;
}

}  // namespace norvex
