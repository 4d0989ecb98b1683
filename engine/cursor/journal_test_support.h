#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace test {

// The two tables of the commit tests, "docs" (documents with memos and packed BLOBs) and "contacts" (with a
// secondary index on Name and a memo), and a scripted transaction over both: memos grown and shrunk, a record
// appended in each, a document deleted, a contact renamed (its index key moves).
inline const std::vector<std::string>& JournalTableFiles() {
  static const std::vector<std::string> files = {"docs.dat",     "docs.idx",     "docs.blb",
                                                 "contacts.dat", "contacts.idx", "contacts.blb"};
  return files;
}

// Text of n bytes that differs with the seed.
inline std::string JournalText(size_t n, int seed) {
  std::string text(n, ' ');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345;
    text[i] = "abcdefghijklmnopqrstuvwxyz .,\n"[(x >> 16) % 30];
  }
  return text;
}

class TJournalTables {
 public:
  explicit TJournalTables(TNORVEXDatabaseManager& database) : FDatabase(database) {}
  ~TJournalTables() { Close(); }
  TJournalTables(const TJournalTables&) = delete;
  TJournalTables& operator=(const TJournalTables&) = delete;

  // Creates both tables with their first rows (each written at once).
  void Create() {
    for (const auto& [name, structure] : {std::pair{"docs", DocumentsStructure()}, {"contacts", ContactsStructure()}}) {
      TNORVEXCursor* cursor = TNORVEXCursor::Create(FDatabase);
      cursor->SetTableName(name);
      cursor->SetExclusive(true);
      TNORVEXTableStructure s = structure;
      cursor->CreateTable(s, false, false);
      cursor->Free();
    }
    Open();
    for (int32_t id = 1; id <= 5; ++id) Append(*Docs, id, "Doc " + std::to_string(id), JournalText(300 * id, id));
    for (int32_t id = 1; id <= 4; ++id)
      Append(*Contacts, id, "Name " + std::to_string(10 - id), JournalText(100 * id, 20 + id));
  }

  void Open() {
    if (Docs != nullptr) return;
    Docs = Cursor("docs");
    Contacts = Cursor("contacts");
  }
  void Close() {
    if (Docs != nullptr) Docs->Free();
    if (Contacts != nullptr) Contacts->Free();
    Docs = Contacts = nullptr;
  }

  // The changes of the scripted transaction (the caller starts and commits it).
  void Change() {
    Edit(*Docs, 1, kDocNotes, JournalText(2500, 101));  // grows over more blocks
    Edit(*Docs, 2, kDocNotes, "short now");             // shrinks
    Edit(*Docs, 3, kDocPacked, JournalText(4000, 103));
    Append(*Docs, 6, "Doc 6", JournalText(1200, 106));
    Go(*Docs, 4);
    Docs->DeleteRecord(Record.data(), false);
    Go(*Contacts, 2);
    Check(Contacts->GetCurrentRecord(Record.data(), true) == 0);
    const std::string name = "Aaron";
    char text[31] = {};
    name.copy(text, 30);
    Contacts->PutField(2, Record.data(), text, false, false);
    WriteBlobText(*Contacts, Record, 3, JournalText(900, 202));
    Contacts->ModifyRecord(Record.data(), true, false, false);
    Append(*Contacts, 5, "Zora", JournalText(700, 205));
  }

  // The scripted transaction from start to commit.
  void Run(bool restricted, bool flush) {
    Start(restricted);
    Change();
    FDatabase.CommitTransaction(flush, true, false);
  }
  void Start(bool restricted) {
    TNORVEXStringList tables;
    tables.Add("docs");
    tables.Add("contacts");
    FDatabase.StartTransaction(false, restricted ? &tables : nullptr);
  }

  TNORVEXCursor* Docs = nullptr;
  TNORVEXCursor* Contacts = nullptr;
  std::vector<uint8_t> Record;

 private:
  static void Check(bool ok) {
    if (!ok) throw std::runtime_error("the scripted transaction found a record missing");
  }
  TNORVEXCursor* Cursor(const std::string& table) {
    TNORVEXCursor* cursor = TNORVEXCursor::Create(FDatabase);
    cursor->SetTableName(table);
    cursor->OpenCursor();
    return cursor;
  }
  void Go(TNORVEXCursor& cursor, int32_t slot) {
    Record.assign(cursor.RecordSize(), 0);
    cursor.InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor.SetCurrentRecord(slot);
    Check(cursor.GetCurrentRecord(Record.data(), false) == 0);
  }
  void Edit(TNORVEXCursor& cursor, int32_t slot, int32_t field, const std::string& text) {
    Go(cursor, slot);
    Check(cursor.GetCurrentRecord(Record.data(), true) == 0);
    WriteBlobText(cursor, Record, field, text);
    cursor.ModifyRecord(Record.data(), true, false, false);
  }
  void Append(TNORVEXCursor& cursor, int32_t id, const std::string& title, const std::string& notes) {
    Record.assign(cursor.RecordSize(), 0);
    cursor.InitRecord(Record.data());
    cursor.PutField(1, Record.data(), &id, false, false);
    char text[31] = {};
    title.copy(text, 30);
    cursor.PutField(2, Record.data(), text, false, false);
    WriteBlobText(cursor, Record, 3, notes);
    cursor.AppendRecord(Record.data(), false, true, false, false, false);
  }

  TNORVEXDatabaseManager& FDatabase;
};

// The bytes of the tables' files.
using TJournalFiles = std::map<std::string, TBytes>;

// What a comparison of table files leaves out of the data headers: nothing; the clock of their last write
// (which differs between two runs of the same commit); that and their update stamps (a recovery by another
// process moves them on).
enum class TJournalMask { jmNone, jmClock, jmClockAndStamp };

inline TJournalFiles ReadJournalTableFiles(const std::string& directory, TJournalMask mask) {
  TJournalFiles files;
  for (const std::string& name : JournalTableFiles()) {
    TBytes bytes = ReadBytes(directory + "/" + name);
    if (name.ends_with(".dat") && bytes.size() >= 71 && mask != TJournalMask::jmNone) {
      for (size_t i = 63; i < 71; ++i) bytes[i] = 0;
      if (mask == TJournalMask::jmClockAndStamp)
        for (size_t i = 0; i < 4; ++i) bytes[i] = 0;
    }
    files[name] = std::move(bytes);
  }
  return files;
}

// Masks a set of files read whole.
inline TJournalFiles MaskJournalTableFiles(TJournalFiles files, TJournalMask mask) {
  for (auto& [name, bytes] : files) {
    if (!name.ends_with(".dat") || bytes.size() < 71 || mask == TJournalMask::jmNone) continue;
    for (size_t i = 63; i < 71; ++i) bytes[i] = 0;
    if (mask == TJournalMask::jmClockAndStamp)
      for (size_t i = 0; i < 4; ++i) bytes[i] = 0;
  }
  return files;
}

inline void WriteJournalTableFiles(const std::string& directory, const TJournalFiles& files) {
  for (const auto& [name, bytes] : files) WriteBytes(directory + "/" + name, bytes);
}

}  // namespace test
}  // namespace norvex
