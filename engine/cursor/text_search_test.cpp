/*
 * Compares three answers to the same full-text search: the bitmap of a TEXTSEARCH filter,
 * TextSearch run over each body, and SQLite's FTS5 MATCH. Append stores a body in the engine's
 * table, in an FTS5 table and in a list, so the three sides search the same texts. IDs must be
 * given as 1, 2, 3 and on, because the slot, the rowid and the list position plus 1 are taken as
 * one number. The second test leaves FTS5 out and checks which conditions the filter answers from
 * the index.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/filter_optimiser_test_support.h"
#include "engine/cursor/index_build_test_support.h"
#include "engine/foundation/bytes.h"

namespace norvex {
namespace {

using test::MakeField;

constexpr int32_t kBody = 2;

// The docs table: ID and Body, a memo in the text index.
TNORVEXTableStructure DocsStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Body", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0] = kBody;
  return s;
}

// The three answers to one search: the filter's indexed bitmap, TextSearch over each body, SQLite's MATCH.
class TextSearchOracle : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("docs", DocsStructure());
    Cursor = Env.NewCursor("docs", true);
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
    // FTS5 folds case by default; the underscore is made a word character and accents are left
    // alone, so that it splits these words as the engine does.
    ASSERT_EQ(Sql.Exec("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize = \"unicode61 remove_diacritics 0 "
                       "tokenchars '_'\")"),
              "");
  }
  void Append(int32_t id, const std::string& body) {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(1, Record.data(), &id, false, false);
    if (!body.empty()) test::WriteBlobText(*Cursor, Record, kBody, body);
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
    Bodies.push_back(body);
    ASSERT_EQ(Sql.Exec("INSERT INTO docs (rowid, body) VALUES (" + std::to_string(id) + ", " + Sql.Quote(body) + ")"),
              "");
  }
  // The slots (the IDs: records are appended in order) the filter selects; its level and the records its
  // evaluation read.
  std::set<int32_t> Filtered(const std::string& text, TNORVEXOptimizeLevel& level, int64_t& reads) {
    // The filter is activated and the active filters are checked before the bitmap is built, and
    // level and slots are copied out before DropFilter. The read counter keeps running, so reads
    // is the difference around UpdateFilter.
    int32_t handle = 0;
    Cursor->AddFilter(nullptr, text.c_str(), nullptr, false, nullptr, {}, handle);
    TNORVEXFilter* filter = Cursor->FindFilter(handle);
    filter->Activate();
    Cursor->CheckForActiveFilters();
    const int64_t before = Cursor->FilterRecordReads();
    Cursor->UpdateFilter(*filter);
    reads = Cursor->FilterRecordReads() - before;
    level = filter->FOptimizeLevel;
    std::set<int32_t> slots = test::BitmapSlots(*filter->FFilterBitmap);
    Cursor->DropFilter(handle);
    return slots;
  }
  std::set<int32_t> Searched(const std::string& search) {
    std::set<int32_t> ids;
    for (size_t i = 0; i < Bodies.size(); ++i) {
      // Bodies still holds the texts of deleted records, so they are left out by ID.
      if (Deleted.count(static_cast<int32_t>(i + 1)) != 0) continue;
      if (Cursor->TextSearch(kBody, "Body", search.data(), static_cast<int32_t>(search.size()), Bodies[i].data(),
                             static_cast<int32_t>(Bodies[i].size())))
        ids.insert(static_cast<int32_t>(i + 1));
    }
    return ids;
  }
  // Deletes are not carried over to the FTS5 table, so this serves only tests that delete nothing.
  std::set<int32_t> Matched(const std::string& query) {
    std::set<int32_t> ids;
    for (int64_t id : Sql.Column("SELECT rowid FROM docs WHERE docs MATCH " + Sql.Quote(query)))
      ids.insert(static_cast<int32_t>(id));
    return ids;
  }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
  test::TSqlite Sql;
  std::vector<std::string> Bodies;
  std::set<int32_t> Deleted;
};

TEST_F(TextSearchOracle, IndexEvaluatorAndFts5Agree) {
  std::mt19937 random(2025);
  static const std::string chars = "abcdeABCDE0123_";
  // The engine's default space characters, and nothing else, separate the words.
  std::string spaces;
  for (int c = 1; c <= 32; ++c) spaces += static_cast<char>(c);
  spaces += "*+,-./:;<=>\\`";
  // No stop words: the index never holds them, so a prefix could not find them as the word lists do.
  std::vector<std::string> vocabulary;
  while (vocabulary.size() < 40) {
    // Long words have 40 to 60 letters. The index cuts words at 60 and FTS5 does not, so longer
    // ones could make the two disagree.
    const size_t length = random() % 8 == 0 ? 40 + random() % 21 : 1 + random() % 4;
    std::string word;
    for (size_t i = 0; i < length; ++i) word += chars[random() % chars.size()];
    if (!Cursor->IsTextStopWord(word)) vocabulary.push_back(word);
  }
  for (int32_t id = 1; id <= 90; ++id) {
    std::string body;
    const int words = static_cast<int>(random() % 12);
    for (int w = 0; w < words; ++w) {
      body += vocabulary[random() % vocabulary.size()];
      body += spaces[random() % spaces.size()];
    }
    Append(id, body);
  }

  std::vector<std::pair<std::string, std::string>> searches;  // the engine's search, FTS5's query
  for (int n = 0; n < 24; ++n) {
    const std::string& word = vocabulary[random() % vocabulary.size()];
    const std::string& other = vocabulary[random() % vocabulary.size()];
    const std::string stem = word.substr(0, 1 + random() % 2);
    // The cases take turns: a whole word, a prefix, and a word with a prefix. FTS5 takes each part
    // in quotes with the asterisk outside them, and parts side by side must all match: abc De*
    // becomes "abc" "De"*.
    switch (n % 3) {
      case 0:
        searches.push_back({word, "\"" + word + "\""});
        break;
      case 1:
        searches.push_back({stem + "*", "\"" + stem + "\"*"});
        break;
      default:
        searches.push_back({word + " " + other.substr(0, 2) + "*", "\"" + word + "\" \"" + other.substr(0, 2) + "\"*"});
        break;
    }
  }
  for (const auto& [search, query] : searches) {
    SCOPED_TRACE(search);
    const std::set<int32_t> matched = Matched(query);
    EXPECT_EQ(Searched(search), matched);
    // Start values that the checks below would refuse, so a filter that sets nothing fails.
    TNORVEXOptimizeLevel level = olNone;
    int64_t reads = -1;
    EXPECT_EQ(Filtered("TEXTSEARCH('" + search + "' IN Body) = TRUE", level, reads), matched);
    EXPECT_EQ(level, olFull);
    // The index alone gives the answer, without one record read.
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(Filtered("TEXTSEARCH('" + search + "' IN Body) <> FALSE", level, reads), matched);
    EXPECT_EQ(level, olFull);
  }
}

TEST_F(TextSearchOracle, OnlyAskingForMatchesUsesTheIndex) {
  Append(1, "red cat");
  Append(2, "blue dog");
  Append(3, "red dog");
  Append(4, "the end");
  Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  // Record 4 is deleted so that searches which select every live record show that they leave it
  // out.
  Cursor->SetCurrentRecord(4);
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), false), 0);
  Cursor->DeleteRecord(Record.data(), false);
  Deleted.insert(4);
  struct Case {
    const char* filter;
    TNORVEXOptimizeLevel level;
    std::set<int32_t> slots;
  };
  // The index lists the records that hold a word, not those that lack it, so asking for FALSE
  // stays at olNone. Both words are needed, in either order, so dog red selects 3 alone. The lone
  // asterisk still reaches olFull, with an empty set.
  const Case cases[] = {
      {"TEXTSEARCH('red' IN Body) = TRUE", olFull, {1, 3}},
      {"TEXTSEARCH('red' IN Body) = FALSE", olNone, {2}},
      {"TEXTSEARCH('red' IN Body) <> TRUE", olNone, {2}},
      {"TEXTSEARCH('dog red' IN Body) = TRUE", olFull, {3}},
      // No word left to look for: every record that is not deleted, as the evaluator decides.
      {"TEXTSEARCH('the' IN Body) = TRUE", olFull, {1, 2, 3}},
      {"TEXTSEARCH('' IN Body) = TRUE", olNone, {1, 2, 3}},  // an empty text is a null constant
      {"TEXTSEARCH('*' IN Body) = TRUE", olFull, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    TNORVEXOptimizeLevel level = olNone;
    int64_t reads = -1;
    EXPECT_EQ(Filtered(c.filter, level, reads), c.slots);
    EXPECT_EQ(level, c.level);
  }
  // The evaluator has to agree with the index on a search of stop words alone.
  EXPECT_EQ(Searched("the"), (std::set<int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace norvex
