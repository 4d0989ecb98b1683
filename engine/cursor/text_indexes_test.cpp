/*
 * Checks the full-text index over a string field and a memo: the keys in the tree must be those
 * that the word rules give for the live records, after appends, updates and deletes. The fixture
 * opens a fresh table for each test and shares one record buffer between its helpers. Expected
 * keys are written out from the word and the record ID, then compared with the tree. The random
 * test takes its words from a Python script, not the engine. The last tests cover the packed
 * parameters, without a table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/index_build_test_support.h"
#include "engine/cursor/index_tree_checker.h"
#include "engine/cursor/text_index_wire.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/foundation/source_tree_test_support.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TCursorEnvironment;

constexpr int32_t kTitle = 2;
constexpr int32_t kBody = 3;

// The notes table: ID, Title (string 80) and Body (memo), both text-indexed.
TNORVEXTableStructure NotesStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Title", NORVEX_STRING, 80),
              MakeField(3, "Body", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0] = kTitle;
  s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[1] = kBody;
  return s;
}

// A full-text key written out from its layout: 1, the field number big-endian, the word zero-padded to 61
// bytes, the record ID big-endian with its sign bit flipped.
std::vector<uint8_t> LayoutKey(int32_t field, const std::string& upperWord, int32_t recordID) {
  // The 68 bytes are 1 + 2 + 61 + 4. Filling with zeros first gives the word its padding, so a
  // word must be at most 61 bytes or it would run into the record ID at byte 64.
  std::vector<uint8_t> key(68, 0);
  key[0] = 1;
  key[1] = static_cast<uint8_t>(field >> 8);
  key[2] = static_cast<uint8_t>(field);
  std::memcpy(key.data() + 3, upperWord.data(), upperWord.size());
  // With the sign bit flipped, signed IDs sort correctly as plain bytes: -1 becomes 7F FF FF FF
  // and 1 becomes 80 00 00 01.
  const uint32_t id = static_cast<uint32_t>(recordID) ^ 0x80000000u;
  for (int i = 0; i < 4; ++i) key[static_cast<size_t>(64 + i)] = static_cast<uint8_t>(id >> (24 - 8 * i));
  return key;
}

class TextIndexes : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("notes", NotesStructure());
    Cursor = Env.NewCursor("notes", true);
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
  }
  int32_t Append(int32_t id, const std::string& title, const std::string& body) {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(1, Record.data(), &id, false, false);
    Cursor->PutField(kTitle, Record.data(), title.c_str(), false, false);
    if (!body.empty()) test::WriteBlobText(*Cursor, Record, kBody, body);
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
    // The slot number is read back from byte 1 of the record buffer, so it is known only once
    // AppendRecord has run.
    return GetI32(Record.data() + 1);
  }
  // Loads the record of a slot into Record for an update or delete. The physical order is selected
  // first, as a record number means a slot there. A failed assertion ends only this helper, not
  // the calling test.
  void Go(int32_t slot) {
    Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    Cursor->SetCurrentRecord(slot);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
  }
  // The record ID is separate from the ID field and an update can change it, so it is looked up
  // each time. A slot without a live record gives 0.
  int32_t RecordIDOf(int32_t slot) {
    for (const test::TLiveRecord& r : test::LiveRecords(*Cursor))
      if (r.Slot == slot) return GetI32(r.Bytes.data() + NORVEX_RECORD_ID_POS);
    return 0;
  }
  // The text index against the keys given (any order).
  std::string CheckTextIndex(std::vector<test::TExpectedKey> expected) {
    std::sort(expected.begin(), expected.end(),
              [](const test::TExpectedKey& a, const test::TExpectedKey& b) { return a.Key < b.Key; });
    // The checker works on the active index, so the text index is selected for the check and the
    // caller's one is put back afterwards.
    const uint8_t active = Cursor->IndexPos();
    Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_TEXT);
    std::string fault = test::CheckIndexTree(*Cursor, expected);
    Cursor->InternalSetIndexPos(active);
    return fault;
  }

  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

// Traced through the rules: The is a stop word, the apostrophe drops out and leaves CATS, the
// hyphen separates TOY, and the brackets drop out around RED. The run of 70 letters is cut to 60.
TEST_F(TextIndexes, KeysOfTheWordRules) {
  const int32_t first = Append(1, "The cat's-toy (red)", "");
  const int32_t second = Append(2, "", std::string(70, 'q') + " end");
  const int32_t id1 = RecordIDOf(first);
  const int32_t id2 = RecordIDOf(second);
  EXPECT_EQ(CheckTextIndex({{LayoutKey(kTitle, "CATS", id1), first},
                            {LayoutKey(kTitle, "TOY", id1), first},
                            {LayoutKey(kTitle, "RED", id1), first},
                            {LayoutKey(kBody, std::string(60, 'Q'), id2), second},
                            {LayoutKey(kBody, "END", id2), second}}),
            "");
  // Deleting the records takes every key away, the memo's included.
  Go(first);
  Cursor->DeleteRecord(Record.data(), false);
  Go(second);
  Cursor->DeleteRecord(Record.data(), false);
  EXPECT_EQ(CheckTextIndex({}), "");
}

TEST_F(TextIndexes, SearchAndOccurrences) {
  // A value is found only if no search word is missing, stop words aside, while occurs adds up the
  // hits of each word. So red blue in red RED is not found yet has 2 hits.
  struct Case {
    const char* search;
    const char* value;
    bool found;
    int32_t occurs;
  };
  const Case cases[] = {
      {"ca*", "Catalog of things", true, 1},
      {"cat", "Catalog of things", false, 0},
      {"the of", "anything at all", true, 0},  // stop words alone
      {"*", "anything at all", false, 0},      // a lone asterisk matches nothing
      {"the red", "red RED Red the", true, 3},
      {"red*", "redder, red; reddish red", true, 4},
      {"red blue", "red RED", false, 2},
      {"cats", "The cat's-toy (red)", true, 1},
      {"", "anything", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.search) + " in " + c.value);
    const int32_t searchLength = static_cast<int32_t>(std::strlen(c.search));
    const int32_t valueLength = static_cast<int32_t>(std::strlen(c.value));
    EXPECT_EQ(Cursor->TextSearch(kTitle, "Title", c.search, searchLength, c.value, valueLength), c.found);
    EXPECT_EQ(Cursor->TextOccurs(kTitle, "Title", c.search, searchLength, c.value, valueLength), c.occurs);
  }
}

// The text filter rewrites values, never the search text.
TEST_F(TextIndexes, TheFilterRewritesValuesOnly) {
  Env.Engine.Engine.SetTextIndexFilterCallback(nullptr, [](void*, const std::string&, const std::string& field,
                                                           std::string& text) {
    if (field == "Title") text = "replaced";
  });
  // The value original becomes replaced before the words are compared, so only a search for
  // replaced can hit. If the search text were rewritten too, the second search would also find a
  // match.
  EXPECT_TRUE(Cursor->TextSearch(kTitle, "Title", "replaced", 8, "original", 8));
  EXPECT_FALSE(Cursor->TextSearch(kTitle, "Title", "original", 8, "original", 8));
  const int32_t slot = Append(1, "original", "");
  EXPECT_EQ(CheckTextIndex({{LayoutKey(kTitle, "REPLACED", RecordIDOf(slot)), slot}}), "");
  Env.Engine.Engine.SetTextIndexFilterCallback(nullptr, nullptr);
}

TEST_F(TextIndexes, ClearedStopWordsIndexTheAfterARebuild) {
  const int32_t slot = Append(1, "the end", "");
  const int32_t id = RecordIDOf(slot);
  EXPECT_EQ(CheckTextIndex({{LayoutKey(kTitle, "END", id), slot}}), "");
  // The rebuild: the record's keys out, the parameters changed and written, the whole text indexed again.
  std::vector<uint8_t> stored = test::LiveRecords(*Cursor)[0].Bytes;
  // The keys have to go while the old stop words still apply. Under the new ones the title also
  // yields THE, for which the index holds no key yet.
  Cursor->RemoveTextIndexes(stored.data(), nullptr);
  // A null list clears the stop words. The space and include characters are handed back as they
  // are, so THE is the one word that changes.
  Cursor->SetTextIndexParams(nullptr, Cursor->GetTextSpaceChars(), Cursor->GetTextIncludeChars());
  Cursor->CloseCursor(false);
  Cursor->OpenCursor();
  EXPECT_EQ(Cursor->GetTextStopWords().Count(), 0);
  stored = test::LiveRecords(*Cursor)[0].Bytes;
  Cursor->CreateTextIndexes(stored.data(), slot);
  EXPECT_EQ(CheckTextIndex({{LayoutKey(kTitle, "END", id), slot}, {LayoutKey(kTitle, "THE", id), slot}}), "");
  EXPECT_TRUE(Cursor->VerifyTextIndexes(stored.data(), slot));
}

// ---- The index against an independent model of the word rules ----

std::string Hex(const std::string& text) {
  // Texts hold tabs and line ends but are passed one per line, so they travel as hex: a tab and a
  // comma become 092c.
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The indexed words of each text, by text_words_reference.py.
std::vector<std::vector<std::string>> ReferenceWords(const std::vector<std::string>& texts, const std::string& dir) {
  const std::string input = dir + "/texts.hex";
  {
    std::ofstream out(input);
    for (const std::string& text : texts) out << Hex(text) << "\n";
  }
  const std::string script = SourceTreePath("engine/cursor/text_words_reference.py").string();
  FILE* pipe = popen(("python3 " + script + " < " + input).c_str(), "r");
  std::vector<std::vector<std::string>> words;
  // Without a pipe the result is empty, and the caller's check on the number of lists fails.
  if (pipe == nullptr) return words;
  char line[65536];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    // An empty line becomes an empty list and is kept, so that list n still belongs to text n.
    std::istringstream in(line);
    std::vector<std::string> list;
    for (std::string word; in >> word;) list.push_back(word);
    words.push_back(list);
  }
  pclose(pipe);
  return words;
}

// ASCII text of words (letters, digits, "_", an apostrophe now and then, a stop word now and then, a long
// word now and then) between runs of the default space characters and dropped characters.
std::string RandomText(std::mt19937& random, int words) {
  static const std::string letters = "abcdefgABCDEFG0123_";
  static const std::string spaces = " \t\n,.-/:;<=>*+\\`";
  static const char* const stops[] = {"the", "And", "OF", "which"};
  std::string text;
  for (int w = 0; w < words; ++w) {
    const unsigned kind = random() % 10;
    if (kind == 0) {
      text += stops[random() % 4];
    } else {
      // A long word has 55 to 74 letters, on both sides of the 60 at which the index cuts. The
      // others have 1 to 4.
      const int length = kind == 1 ? 55 + static_cast<int>(random() % 20) : 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < length; ++i) {
        text += letters[random() % letters.size()];
        if (random() % 15 == 0) text += "'()!?"[random() % 5];
      }
    }
    text += spaces[random() % spaces.size()];
  }
  return text;
}

TEST_F(TextIndexes, KeysFollowAReferenceModelThroughEveryChange) {
  std::mt19937 random(25);
  struct TLive {
    std::string Title;
    std::string Body;
  };
  std::map<int32_t, TLive> live;  // slot -> texts
  // Titles and bodies go to the script in turn, so record i has its title at 2 * i and its body at
  // 2 * i + 1.
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    std::vector<std::string> texts;
    std::vector<int32_t> slots;
    for (const auto& [slot, texts2] : live) {
      texts.push_back(texts2.Title);
      texts.push_back(texts2.Body);
      slots.push_back(slot);
    }
    const std::vector<std::vector<std::string>> words = ReferenceWords(texts, Env.Dir.Path());
    // Guards the indexing below. An assertion in a lambda only leaves the lambda, so the steps
    // after it still run.
    ASSERT_EQ(words.size(), texts.size());
    std::vector<test::TExpectedKey> expected;
    for (size_t i = 0; i < slots.size(); ++i) {
      const int32_t id = RecordIDOf(slots[i]);
      for (const std::string& word : words[2 * i]) expected.push_back({LayoutKey(kTitle, word, id), slots[i]});
      for (const std::string& word : words[2 * i + 1]) expected.push_back({LayoutKey(kBody, word, id), slots[i]});
    }
    EXPECT_EQ(CheckTextIndex(expected), "");
  };

  for (int32_t i = 1; i <= 20; ++i) {
    const std::string title = RandomText(random, 1 + static_cast<int>(random() % 6)).substr(0, 80);
    const std::string body = RandomText(random, static_cast<int>(random() % 16));
    live[Append(i, title, body)] = {title, body};
  }
  check("appended");

  std::vector<int32_t> slots;
  for (const auto& entry : live) slots.push_back(entry.first);
  for (int n = 0; n < 24; ++n) {
    const int32_t slot = slots[random() % slots.size()];
    TLive& texts = live[slot];
    Go(slot);
    // 0 changes the title alone, 1 the body alone, 2 and 3 both.
    const unsigned kind = random() % 4;
    if (kind != 1) {
      // A new title sharing some words with the old one.
      texts.Title = (texts.Title.substr(0, texts.Title.size() / 2) + " " + RandomText(random, 2)).substr(0, 80);
      Cursor->PutField(kTitle, Record.data(), texts.Title.c_str(), false, false);
    }
    if (kind != 0) {
      texts.Body = texts.Body.substr(texts.Body.size() / 3) + RandomText(random, 5);
      test::WriteBlobText(*Cursor, Record, kBody, texts.Body);
    }
    // Now and then the record takes another record ID.
    const bool newID = random() % 3 == 0;
    // With suppression on, the ID put into the buffer is kept. As the ID is part of each key, all
    // keys of the record must move, even those of a field whose text did not change. 1000 + n
    // differs in every round.
    Cursor->SetSuppressRecordIDs(newID);
    if (newID) PutI32(Record.data() + NORVEX_RECORD_ID_POS, 1000 + n);
    Cursor->ModifyRecord(Record.data(), true, false, false);
    Cursor->SetSuppressRecordIDs(false);
  }
  check("modified");

  for (int n = 0; n < 10; ++n) {
    const size_t at = random() % slots.size();
    Go(slots[at]);
    Cursor->DeleteRecord(Record.data(), false);
    // Taken out of both the model and the slot list, so no slot is drawn twice.
    live.erase(slots[at]);
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(at));
  }
  check("deleted");
  EXPECT_EQ(test::CheckEveryIndex(*Cursor), "");
}


// ---- Parameters on the wire ----

TNORVEXCharSet Members(const std::string& chars) {
  TNORVEXCharSet set;
  for (unsigned char c : chars) set.set(c);
  return set;
}

TEST(TextIndexWire, ItemsAsWritten) {
  TNORVEXTextIndexParams params;
  params.StopWords = std::vector<std::string>{"AB"};
  params.SpaceChars = Members(" ,");
  params.IncludeChars = Members("ba");
  std::vector<uint8_t> bytes;
  PackTextIndexParams(params, bytes);
  // Each item is a four-byte length, low byte first, and then its bytes; the count of stop words
  // is an item of its own. Members given as ba come out as a, b.
  const std::vector<uint8_t> expected = {4, 0, 0, 0, 1, 0, 0, 0,            // one stop word
                                         2, 0, 0, 0, 'A', 'B',              // the word
                                         2, 0, 0, 0, ' ', ',',              // space members ascending
                                         2, 0, 0, 0, 'a', 'b'};             // include members ascending
  EXPECT_EQ(bytes, expected);
  // No list at all is written as count -1, four bytes of 255, with no words after it. The size 8 +
  // 6 + 6 also shows that the added character 0 left the space item at two members.
  params.StopWords.reset();
  params.SpaceChars.set(0);  // never on the wire
  bytes.clear();
  PackTextIndexParams(params, bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), (std::vector<uint8_t>{4, 0, 0, 0, 255, 255, 255, 255}));
  EXPECT_EQ(bytes.size(), 8u + 6u + 6u);
}

TEST(TextIndexWire, RoundTrips) {
  // The first case has no stop word list, the second an empty one, and these must stay distinct.
  // The word of 300 characters needs a second length byte, as 300 is 44 + 1 * 256.
  std::vector<TNORVEXTextIndexParams> cases(3);
  cases[1].StopWords = std::vector<std::string>{};
  cases[1].SpaceChars = TNORVEXEngineManager::GetDefaultTextIndexSpaceChars();
  cases[2].StopWords = std::vector<std::string>{"THE", "AND", std::string(300, 'x')};
  cases[2].SpaceChars = Members("\x01 *");
  cases[2].IncludeChars = TNORVEXEngineManager::GetDefaultTextIndexIncludeChars();
  for (const TNORVEXTextIndexParams& params : cases) {
    // Foreign bytes stand before and after: packing must append behind the two 9s, and reading
    // must start at offset 2 and stop before the 7.
    std::vector<uint8_t> bytes = {9, 9};
    PackTextIndexParams(params, bytes);
    bytes.push_back(7);
    size_t offset = 2;
    TNORVEXTextIndexParams read;
    ASSERT_TRUE(UnpackTextIndexParams(bytes.data(), bytes.size(), offset, read));
    EXPECT_EQ(offset, bytes.size() - 1);
    EXPECT_EQ(read.StopWords, params.StopWords);
    EXPECT_EQ(read.SpaceChars, params.SpaceChars);
    EXPECT_EQ(read.IncludeChars, params.IncludeChars);
    // Every cut short of the end is refused and leaves the offset.
    for (size_t cut = 2; cut < bytes.size() - 1; cut += 3) {
      size_t at = 2;
      EXPECT_FALSE(UnpackTextIndexParams(bytes.data(), cut, at, read)) << cut;
      EXPECT_EQ(at, 2u);
    }
  }
  // The count bytes read as -2. Of the negative counts only -1 has a meaning, so this one must be
  // refused.
  const std::vector<uint8_t> badCount = {4, 0, 0, 0, 254, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  size_t offset = 0;
  TNORVEXTextIndexParams read;
  EXPECT_FALSE(UnpackTextIndexParams(badCount.data(), badCount.size(), offset, read));
  const std::vector<uint8_t> negativeLength = {4, 0, 0, 0, 1, 0, 0, 0, 255, 255, 255, 255};
  EXPECT_FALSE(UnpackTextIndexParams(negativeLength.data(), negativeLength.size(), offset, read));
}

}  // namespace
}  // namespace norvex
