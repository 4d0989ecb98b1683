/*
 * Builds small B-trees through a real cursor and compares the pages they produce with counts,
 * links and paths worked out by hand. The first fixture creates the table, opens the cursor and
 * keeps Keys as a model of what the tree should hold; the tests change tree and model together,
 * then pass the sorted model to CheckIndexTree. The second fixture starts from a fixed tree of
 * twenty keys, damages one page or entry at a time and expects the cursor to refuse it. Pages
 * fetched directly must go back through PutPage, since the damage tests check use counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/index_key_test_support.h"
#include "engine/cursor/index_tree_checker.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/index_page.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::MakeField;
using test::MakeIndex;
using test::TCursorEnvironment;
using test::TExpectedKey;
using test::TRecordBytes;

// Slot 1: a unique index on a 110-character string on 1024-byte pages: 112-byte keys, eight to a page (leaves
// and inner pages alike). Slot 2: a unique trailing-byte compressed index on a 334-character string, whose
// short values pack into 87 bytes and long ones into 340.
class TreeEdges : public ::testing::Test {
 public:
  // Index 1 is active when a test starts. The 200 record slots exist before any key is added, so
  // slot numbers up to 200 are valid and 201 is the first one beyond them.
  void SetUp() override {
    TNORVEXTableStructure s;
    s.IndexPageSize = 1024;
    s.Fields = {MakeField(1, "Name", NORVEX_STRING, 110), MakeField(2, "Long", NORVEX_STRING, 334)};
    s.Indexes[1] = MakeIndex("ByName", {1});
    s.Indexes[2] = MakeIndex("ByLong", {2}, true, false, {}, 2);
    s.IndexCount = 2;
    Env.CreateTable("edges", s);
    Open();
    test::AddRecordSlots(*Cursor, 200);
  }
  // Also used to reopen the table after its file was edited on disk, so it has to select index 1
  // again for the new cursor.
  void Open() {
    Cursor = Env.NewCursor("edges", true);
    Cursor->OpenCursor();
    Cursor->InternalSetIndexPos(1);
  }
  // The field filled in follows the active index, so the index must be selected before a key is
  // built: a key made under index 1 does not fit index 2.
  std::vector<uint8_t> Key(const std::string& value) {
    TRecordBytes record(*Cursor);
    record.Text(Cursor->IndexPos() == 1 ? 1 : 2, value);
    return test::KeyOf(*Cursor, record);
  }
  // Zero padding makes byte order equal numeric order, as in k009 before k010. This holds for
  // numbers from 0 to 999.
  static std::string Name(int n) {
    char text[16];
    std::snprintf(text, sizeof(text), "k%03d", n);
    return text;
  }
  // Adds the names as keys pointing to slots 1, 2, ...; remembers them for Expected.
  void Add(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      // The slot number is computed before the push, so the first key gets slot 1. Clearing Keys
      // starts the numbering again at 1.
      Keys.push_back({Key(name), static_cast<int32_t>(Keys.size() + 1)});
      Cursor->AddIndexKey(Keys.back().Key.data(), Keys.back().Record);
    }
  }
  // Sorts a copy by unsigned bytes, the order the checker expects of the leaf chain. Keys itself
  // stays in insertion order, so an index such as Keys[7] keeps its meaning.
  std::vector<TExpectedKey> Expected() const {
    std::vector<TExpectedKey> sorted = Keys;
    std::sort(sorted.begin(), sorted.end(), [](const TExpectedKey& a, const TExpectedKey& b) { return a.Key < b.Key; });
    return sorted;
  }
  // The caller takes over one use of the page and must return it with PutPage. A failed fetch is
  // only recorded as a test failure and does not stop the caller.
  TNORVEXPage* Page(int32_t number) {
    TNORVEXPage* page = nullptr;
    EXPECT_TRUE(Cursor->GetPage(number, page));
    return page;
  }
  // The page numbers on the path from the root to the leaf of the key.
  std::vector<int32_t> PathOf(const std::vector<uint8_t>& key) {
    // Works for keys that are not in the tree too: FindScan then still gives the entry to descend
    // through, so the result is the path such a key would take. Without a root the path is empty.
    std::vector<int32_t> path;
    for (int32_t number = Cursor->GetRootPageNumber(); number != 0;) {
      path.push_back(number);
      TNORVEXPage* page = Page(number);
      int32_t position = 0;
      int32_t ordinal = 1;
      Cursor->FindScan(*page, key.data(), false, position, ordinal);
      // The child number is read before the page is given back. A leaf yields 0, which ends the
      // loop.
      number = page->GetPageType() <= NORVEX_PAGE_INTERNAL ? page->GetRecordNumber(position) : 0;
      Cursor->PutPage(page);
    }
    return path;
  }
  int32_t FreeListHead() {
    uint8_t header[NORVEX_INDEX_HEADER_SIZE];
    Cursor->GetIndexHeader(header);
    TNORVEXIndexHeader h;
    ReadIndexHeader(header, h);
    return h.NextFreePage;
  }

  TCursorEnvironment Env;
  // Borrowed from Env and not deleted here; Open replaces it.
  TNORVEXCursor* Cursor = nullptr;
  std::vector<TExpectedKey> Keys;
};

TEST_F(TreeEdges, TheFirstKeyMakesARootLeafAndTheLastFreesIt) {
  const int32_t pagesBefore = Cursor->GetPhysicalPagesUsed();  // the text index's parameter pages
  Add({"m"});
  const int32_t root = Cursor->GetRootPageNumber();
  ASSERT_NE(root, 0);
  TNORVEXPage* page = Page(root);
  EXPECT_EQ(page->GetPageType(), NORVEX_PAGE_ROOT_LEAF);
  EXPECT_EQ(page->GetNumberOfKeys(), 1);
  EXPECT_EQ(page->GetRecordNumber(1), 1);
  Cursor->PutPage(page);
  EXPECT_EQ(Cursor->GetPhysicalPagesUsed(), pagesBefore + 1);
  EXPECT_EQ(test::CheckIndexTree(*Cursor, Expected()), "");
  Cursor->RemoveIndexKey(Keys[0].Key.data());
  EXPECT_EQ(Cursor->GetRootPageNumber(), 0);
  EXPECT_EQ(FreeListHead(), root);
  // With no root, the freed page can only be accounted for through the free list; otherwise the
  // checker's page total would differ from the pages used.
  EXPECT_EQ(test::CheckIndexTree(*Cursor, {}), "");
  // The freed page serves the next first key.
  Cursor->AddIndexKey(Keys[0].Key.data(), 1);
  EXPECT_EQ(Cursor->GetRootPageNumber(), root);
  EXPECT_EQ(Cursor->GetPhysicalPagesUsed(), pagesBefore + 1);
}

TEST_F(TreeEdges, NineKeysSplitFiveAndFourUnderARootOfTwoEntries) {
  std::vector<std::string> names;
  // Eight keys fill the root leaf, so the ninth forces the split: five keys stay left, four go
  // right, and a new root above them counts 5 + 4 = 9.
  for (int n = 1; n <= 9; ++n) names.push_back(Name(n));
  Add(names);
  TNORVEXPage* root = Page(Cursor->GetRootPageNumber());
  ASSERT_EQ(root->GetPageType(), NORVEX_PAGE_ROOT);
  ASSERT_EQ(root->GetNumberOfKeys(), 2);
  EXPECT_EQ(root->GetLowerKeyCount(1), 5);
  EXPECT_EQ(root->GetLowerKeyCount(2), 4);
  EXPECT_EQ(root->GetTotalLowerKeyCount(), 9);
  TNORVEXPage* left = Page(root->GetRecordNumber(1));
  TNORVEXPage* right = Page(root->GetRecordNumber(2));
  EXPECT_EQ(left->GetPageType(), NORVEX_PAGE_LEAF);
  EXPECT_EQ(right->GetPageType(), NORVEX_PAGE_LEAF);
  EXPECT_EQ(left->GetNumberOfKeys(), 5);
  EXPECT_EQ(right->GetNumberOfKeys(), 4);
  EXPECT_EQ(left->GetRightNumber(), right->Number());
  EXPECT_EQ(right->GetLeftNumber(), left->Number());
  Cursor->PutPage(right);
  Cursor->PutPage(left);
  Cursor->PutPage(root);
  EXPECT_EQ(test::CheckIndexTree(*Cursor, Expected()), "");
}

TEST_F(TreeEdges, ASmallerKeyBecomesTheFirstKeyAlongTheWholePath) {
  std::vector<std::string> names;
  // Ascending inserts leave five keys per leaf, so 90 keys make 18 leaves. A root holds only eight
  // entries, so a third level is needed.
  for (int n = 100; n < 190; ++n) names.push_back(Name(n));
  Add(names);
  const std::vector<uint8_t> smallest = Key("a");
  ASSERT_GE(PathOf(smallest).size(), 3u);
  Add({"a"});
  // Each inner key must equal its child's first key, so a new minimum has to be written on every
  // level, not just in the leaf.
  for (int32_t number : PathOf(smallest)) {
    SCOPED_TRACE("page " + std::to_string(number));
    TNORVEXPage* page = Page(number);
    EXPECT_EQ(std::vector<uint8_t>(page->GetKey(1), page->GetKey(1) + Cursor->KeySize()), smallest);
    Cursor->PutPage(page);
  }
  EXPECT_EQ(test::CheckIndexTree(*Cursor, Expected()), "");
}

TEST_F(TreeEdges, DeletingFromALeafThatKeepsKeysKeepsEveryPage) {
  std::vector<std::string> names;
  for (int n = 100; n < 190; ++n) names.push_back(Name(n));
  Add(names);
  // Erasing shifts the later keys down by one, so the step of seven really skips to the eighth
  // key: k100, then k108, then k116.
  for (size_t i = 0; i < Keys.size(); i += 7) {
    const std::vector<int32_t> path = PathOf(Keys[i].Key);
    TNORVEXPage* leaf = Page(path.back());
    const int keys = leaf->GetNumberOfKeys();
    Cursor->PutPage(leaf);
    // A leaf holding a single key would be emptied by the removal, which is outside what this test
    // claims.
    if (keys < 2) continue;
    std::set<int32_t> before, after;
    ASSERT_EQ(test::detail::CollectTreePages(*Cursor, before), "");
    const int32_t used = Cursor->GetPhysicalPagesUsed();
    const int32_t head = FreeListHead();
    Cursor->RemoveIndexKey(Keys[i].Key.data());
    ASSERT_EQ(test::detail::CollectTreePages(*Cursor, after), "");
    EXPECT_EQ(before, after);
    EXPECT_EQ(Cursor->GetPhysicalPagesUsed(), used);
    EXPECT_EQ(FreeListHead(), head);
    Keys.erase(Keys.begin() + static_cast<long>(i));
  }
  EXPECT_EQ(test::CheckIndexTree(*Cursor, Expected()), "");
}

TEST_F(TreeEdges, AMissingKeyIsNeitherRemovedNorUpdated) {
  const std::vector<uint8_t> missing = Key("k150x");
  EXPECT_EQ(ErrorOf([&] { Cursor->RemoveIndexKey(missing.data()); }), NORVEX_INDEXCORRUPT);  // no root yet
  std::vector<std::string> names;
  for (int n = 100; n < 140; ++n) names.push_back(Name(n));
  Add(names);
  EXPECT_FALSE(Cursor->CheckForKeyViolation(missing.data()));
  EXPECT_EQ(ErrorOf([&] { Cursor->RemoveIndexKey(missing.data()); }), NORVEX_INDEXCORRUPT);
  const std::vector<uint8_t> other = Key("zz");
  EXPECT_EQ(ErrorOf([&] { Cursor->UpdateIndexKey(missing.data(), other.data(), 1); }), NORVEX_INDEXCORRUPT);
  // Also shows that the refused update did not leave its new key zz behind.
  EXPECT_EQ(test::CheckIndexTree(*Cursor, Expected()), "");
  // An update moves the key and its slot.
  Cursor->UpdateIndexKey(Keys[3].Key.data(), other.data(), Keys[3].Record);
  // The model follows the update; Expected then sorts the moved key to the end.
  Keys[3].Key = other;
  EXPECT_EQ(test::CheckIndexTree(*Cursor, Expected()), "");
}

// A removal refused for a missing key changes no page of a three-level tree, not even its dirty flag: the
// counts the descent took on its way down go back.
TEST_F(TreeEdges, ARefusedRemovalLeavesEveryPageAsItWas) {
  std::vector<std::string> names;
  for (int n = 100; n < 190; ++n) names.push_back(Name(n));
  Add(names);
  const std::vector<uint8_t> missing = Key("k150x");
  ASSERT_GE(PathOf(missing).size(), 3u);
  // Adding the keys left pages dirty. Only after a flush can a dirty flag reveal a change made by
  // the refused removal.
  Cursor->FlushBuffers(true, false, true, true, false);
  struct TPageState {
    bool Dirty = false;
    std::vector<uint8_t> Entries;
  };
  // Takes a snapshot in ascending page number, so two snapshots of the same tree can be compared
  // position by position. Each entry becomes its key bytes followed by record number and lower key
  // count, four bytes each, lowest byte first.
  auto states = [&] {
    std::set<int32_t> pages;
    EXPECT_EQ(test::detail::CollectTreePages(*Cursor, pages), "");
    std::vector<TPageState> result;
    for (int32_t number : pages) {
      TNORVEXPage* page = Page(number);
      TPageState state;
      state.Dirty = page->IsDirty();
      for (int32_t n = 1; n <= page->GetNumberOfKeys(); ++n) {
        state.Entries.insert(state.Entries.end(), page->GetKey(n), page->GetKey(n) + Cursor->KeySize());
        for (const int32_t value : {page->GetRecordNumber(n), page->GetLowerKeyCount(n)})
          for (int shift = 0; shift < 32; shift += 8)
            state.Entries.push_back(static_cast<uint8_t>(value >> shift));
      }
      Cursor->PutPage(page);
      result.push_back(state);
    }
    return result;
  };
  const std::vector<TPageState> before = states();
  for (const TPageState& state : before) EXPECT_FALSE(state.Dirty);
  EXPECT_EQ(ErrorOf([&] { Cursor->RemoveIndexKey(missing.data()); }), NORVEX_INDEXCORRUPT);
  const std::vector<TPageState> after = states();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_FALSE(after[i].Dirty) << "page " << i;
    EXPECT_EQ(after[i].Entries, before[i].Entries) << "page " << i;
  }
  EXPECT_EQ(test::CheckIndexTree(*Cursor, Expected()), "");
}

TEST_F(TreeEdges, CompressedLeavesSplitUntilBothHalvesFit) {
  Cursor->InternalSetIndexPos(2);
  const std::string longText(333, 'q');
  struct Case {
    const char* what;
    char shortLead;  // short values sort before long ones when below 'q'
  };
  for (const Case& c : {Case{"long values last", 'a'}, Case{"long values first", 'z'}}) {
    SCOPED_TRACE(c.what);
    // Packed, a short value takes 87 bytes (trailing counts stop at 254) and a long one 340: three short and two
    // long values fit one page; a third long one overflows it, and the halves by count (three and three) would
    // leave the three long values, 1020 bytes, on one page.
    std::vector<std::string> names;
    for (int n = 0; n < 3; ++n) names.push_back(std::string(1, c.shortLead) + std::to_string(100 + n));
    names.push_back(longText + "1");
    names.push_back(longText + "2");
    Add(names);
    TNORVEXPage* root = Page(Cursor->GetRootPageNumber());
    // Five values take 3 x 87 + 2 x 340 = 941 bytes and still fit the 1024-byte page; the sixth
    // brings them to 1281.
    EXPECT_EQ(root->GetPageType(), NORVEX_PAGE_ROOT_LEAF);
    Cursor->PutPage(root);
    Add({longText + "3"});
    root = Page(Cursor->GetRootPageNumber());
    ASSERT_EQ(root->GetPageType(), NORVEX_PAGE_ROOT);
    ASSERT_EQ(root->GetNumberOfKeys(), 2);
    const int32_t leftCount = root->GetLowerKeyCount(1);
    Cursor->PutPage(root);
    // A split that fits must separate the long values, for example four keys of 3 x 87 + 340 = 601
    // bytes against two of 680.
    EXPECT_NE(leftCount, 3);  // not the split by count alone
    EXPECT_EQ(test::CheckIndexTree(*Cursor, Expected()), "");
    // Emptying tree and model lets the second case start from no root and slot 1 again.
    for (const TExpectedKey& key : Keys) Cursor->RemoveIndexKey(key.Key.data());
    Keys.clear();
    EXPECT_EQ(test::CheckIndexTree(*Cursor, {}), "");
  }
}

// ---- Damage ----

class TreeDamage : public TreeEdges {
 public:
  void SetUp() override {
    TreeEdges::SetUp();
    std::vector<std::string> names;
    for (int n = 100; n < 120; ++n) names.push_back(Name(n));
    Add(names);
    // Ascending inserts fill leaves of five: k100-k104, k105-k109, ...
    Root = Cursor->GetRootPageNumber();
    TNORVEXPage* root = Page(Root);
    // Holds k105 to k109, that is Keys[5] to Keys[9] with slots 6 to 10. The damage tests search
    // for Keys[7], k107, so their descent passes through root entry 2.
    SecondLeaf = root->GetRecordNumber(2);
    Cursor->PutPage(root);
  }
  // Every operation on the damaged tree raises 8965 or refuses, and gives back every page it took.
  void ExpectCorrupt(const std::vector<uint8_t>& key) {
    const std::vector<uint8_t> fresh = Key("k107a");  // on the second leaf
    EXPECT_EQ(ErrorOf([&] { Cursor->AddIndexKey(fresh.data(), 150); }), NORVEX_INDEXCORRUPT);
    EXPECT_EQ(ErrorOf([&] { Cursor->SearchIndexKeys(key.data()); }), NORVEX_INDEXCORRUPT);
    EXPECT_EQ(ErrorOf([&] { Cursor->RemoveIndexKey(key.data()); }), NORVEX_INDEXCORRUPT);
    EXPECT_FALSE(Cursor->VerifyIndexKey(key.data(), 17));
    EXPECT_FALSE(Cursor->VerifyNextIndexPage(Root, nullptr, 20));
    for (int32_t number = 1; number <= Cursor->GetPhysicalPagesUsed(); ++number) {
      TNORVEXPage* page = nullptr;
      try {
        if (!Cursor->GetPage(number, page)) continue;
      } catch (const ENORVEXEngineError&) {
        continue;  // the damaged page itself
      }
      // The fetch just made accounts for one use; a higher count means an earlier failing
      // operation kept the page.
      EXPECT_EQ(page->UseCount(), 1) << "page " << number;
      Cursor->PutPage(page);
    }
  }

  int32_t Root = 0;
  int32_t SecondLeaf = 0;
};

TEST_F(TreeDamage, VerifyNextIndexPageRefusesEachFault) {
  EXPECT_TRUE(Cursor->VerifyNextIndexPage(Root, nullptr, 20));
  EXPECT_TRUE(Cursor->VerifyIndexKey(Keys[7].Key.data(), Keys[7].Record));
  EXPECT_FALSE(Cursor->VerifyIndexKey(Keys[7].Key.data(), Keys[8].Record));
  EXPECT_FALSE(Cursor->VerifyNextIndexPage(Root, nullptr, 19));
  // The tree starts with k100, so k101 as the first key is refused.
  EXPECT_FALSE(Cursor->VerifyNextIndexPage(Root, Keys[1].Key.data(), 20));
  EXPECT_FALSE(Cursor->VerifyNextIndexPage(0, nullptr, 20));
  EXPECT_FALSE(Cursor->VerifyNextIndexPage(Cursor->GetPhysicalPagesUsed() + 1, nullptr, 20));
  struct Case {
    const char* what;
    bool onRoot;    // else on the second leaf
    int32_t entry;
    int32_t record;  // a new record or child number, 0: unchanged
    int32_t count;   // a new lower key count (root), 0: unchanged
    bool otherKey;   // the entry's key replaced by another
  };
  const Case cases[] = {
      {"record 0", false, 2, 0, 0, false},
      {"record beyond the slots", false, 2, 201, 0, false},
      {"lower key count off by one", true, 2, 0, 6, false},
      {"inner key not the child's first", true, 2, 0, 0, true},
      {"child beyond the file", true, 2, 99, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNORVEXPage* page = Page(c.onRoot ? Root : SecondLeaf);
    const int32_t record = page->GetRecordNumber(c.entry);
    const int32_t count = page->GetLowerKeyCount(c.entry);
    const std::vector<uint8_t> key(page->GetKey(c.entry), page->GetKey(c.entry) + Cursor->KeySize());
    // On the leaf a record of 0 is the fault itself and must be written; on the root 0 means leave
    // the child number alone.
    if (c.record != 0 || !c.onRoot) page->SetRecordNumber(c.entry, c.record);
    if (c.count != 0) page->SetLowerKeyCount(c.entry, c.count);
    // The replacement k105a still sorts between k100 and k110, so the order of the root's keys
    // holds and only the mismatch with the child's first key, k105, is left to detect.
    if (c.otherKey) page->UpdateKey(Key("k105a").data(), c.entry);
    Cursor->PutPage(page);
    EXPECT_FALSE(Cursor->VerifyNextIndexPage(Root, nullptr, 20));
    // Only these two faults lie on the descent to k107. The leaf cases change entry 2, which is
    // k106.
    if (c.otherKey || c.record == 99) {
      EXPECT_FALSE(Cursor->VerifyIndexKey(Keys[7].Key.data(), Keys[7].Record));
    }
    page = Page(c.onRoot ? Root : SecondLeaf);
    // All three values are put back whatever the case changed, so the next case starts from a
    // sound tree, as the check below confirms.
    page->SetRecordNumber(c.entry, record);
    page->SetLowerKeyCount(c.entry, count);
    page->UpdateKey(key.data(), c.entry);
    Cursor->PutPage(page);
    EXPECT_TRUE(Cursor->VerifyNextIndexPage(Root, nullptr, 20));
  }
}

TEST_F(TreeDamage, APageWithoutKeys) {
  TNORVEXPage* leaf = Page(SecondLeaf);
  leaf->SetNumberOfKeys(0);
  Cursor->PutPage(leaf);
  ExpectCorrupt(Keys[7].Key);
}

TEST_F(TreeDamage, ARootWithoutKeys) {
  TNORVEXPage* root = Page(Root);
  root->SetNumberOfKeys(0);
  Cursor->PutPage(root);
  ExpectCorrupt(Keys[7].Key);
}

TEST_F(TreeDamage, APageOfTypeNine) {
  // The tree must be in the file before a byte of it is edited, and the cursor is released so that
  // reopening reads the edited page.
  Cursor->FlushBuffers(true, false, true, true, false);
  Cursor->Free();
  {
    std::FILE* file = std::fopen(Env.FilePath("edges.idx").c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    // Page numbers start at 1 behind the file header, so page 3 begins 2048 bytes after it. The
    // byte overwritten is the first of the page.
    std::fseek(file, NORVEX_INDEX_FILE_HEADER_SIZE + static_cast<long>(SecondLeaf - 1) * 1024, SEEK_SET);
    std::fputc(9, file);
    std::fclose(file);
  }
  Open();
  ExpectCorrupt(Keys[7].Key);
}

TEST_F(TreeDamage, AChildLoopDeeperThanTheWalkState) {
  TNORVEXPage* root = Page(Root);
  // Root entry 2 now leads back to the root, so a descent for k107 never meets a leaf. It must end
  // with an error at a depth limit instead of running on.
  root->SetRecordNumber(2, Root);
  Cursor->PutPage(root);
  ExpectCorrupt(Keys[7].Key);
}

}  // namespace
}  // namespace norvex
