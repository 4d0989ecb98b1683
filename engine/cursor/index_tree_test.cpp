/*
 * Applies random inserts, deletes and updates to a real B-tree index through the cursor and to an
 * ordered multiset, then demands that both hold the same keys in the same order. The multiset is
 * ordered from the typed values, not from encoded keys, so a fault in key encoding shows up as a
 * difference. Each shape describes one table and index layout, and a driver creates the table,
 * runs the steps, refills the reopened index and at last empties it. Between these stages it
 * closes the cursor so that a helper process can open the table and repeat the check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/index_key_test_support.h"
#include "engine/cursor/index_tree_checker.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/index_page.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::MakeField;
using test::MakeIndex;
using test::TCursorEnvironment;
using test::TExpectedKey;
using test::TRecordBytes;

// ---- The model ----

// Fields of the model table.
constexpr int16_t kNum = 1;     // integer
constexpr int16_t kName = 2;    // string
constexpr int16_t kAmount = 3;  // float
// The three pad numbers must stay consecutive, because a field number minus this one is the index
// into a row's Pad array.
constexpr int16_t kPad1 = 4;    // strings that make keys long
constexpr int16_t kPad2 = 5;
constexpr int16_t kPad3 = 6;

// One B-tree to exercise: the table's page size and field lengths, and the index in slot 1.
struct TShape {
  const char* Name;
  int32_t PageSize;
  uint16_t NameLength;
  // Pads without an entry here get length 1 when the table is built.
  std::vector<uint16_t> PadLengths;
  std::vector<int16_t> Fields;
  bool Unique;
  bool CaseInsensitive;
  // May be shorter than Fields; the fields beyond its end sort ascending.
  std::vector<bool> Descending;
  uint8_t Compression;
  bool NoStatistics;
  bool Encrypted;
  int32_t MaximumKeys;  // of an inner page; 0: not checked
  // Random operations in the main phase. It also sets the number of record slots and how often the
  // tree is checked.
  int Steps;
};

// Lets the test framework print a failing parameter by name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const TShape& shape) { return out << shape.Name; }

// A record as the model sees it: typed values (none = blank), its record ID and slot.
struct TRow {
  std::optional<int32_t> Num;
  std::optional<std::string> Name;
  std::optional<double> Amount;
  std::optional<std::string> Pad[3];
  int32_t ID = 0;
  int32_t Slot = 0;
  // The encoded key exactly as it was added to the index, kept so that a later removal or update
  // passes the same bytes. The ordering ignores it.
  std::vector<uint8_t> Key;
};

// Orders rows as the index must, written from the values: per field blanks first, numbers by value, strings by
// their bytes (upper-cased for a case-insensitive index), each field reversed when descending; a non-unique
// index then by record ID.
struct TModelLess {
  const TShape* Shape;

  // Both arguments must hold a value, as they are dereferenced unchecked; the caller deals with
  // blanks first. With upper set, "aB" and "Ab" compare equal.
  static int Compare(const std::optional<std::string>& a, const std::optional<std::string>& b, bool upper) {
    auto text = [&](const std::string& s) {
      std::string t = s;
      if (upper)
        for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return t;
    };
    const std::string x = text(*a), y = text(*b);
    const int r = x.compare(y);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  // The first field that differs decides. A result of 0 means that all indexed fields tie, which a
  // unique index treats as a duplicate.
  int CompareFields(const TRow& a, const TRow& b) const {
    for (size_t i = 0; i < Shape->Fields.size(); ++i) {
      const int16_t field = Shape->Fields[i];
      bool blankA = false, blankB = false;
      int r = 0;
      switch (field) {
        case kNum:
          blankA = !a.Num, blankB = !b.Num;
          if (!blankA && !blankB) r = *a.Num < *b.Num ? -1 : (*a.Num > *b.Num ? 1 : 0);
          break;
        case kName:
          blankA = !a.Name, blankB = !b.Name;
          if (!blankA && !blankB) r = Compare(a.Name, b.Name, Shape->CaseInsensitive);
          break;
        case kAmount:
          blankA = !a.Amount, blankB = !b.Amount;
          if (!blankA && !blankB) r = *a.Amount < *b.Amount ? -1 : (*a.Amount > *b.Amount ? 1 : 0);
          break;
        default: {
          const auto& pa = a.Pad[field - kPad1];
          const auto& pb = b.Pad[field - kPad1];
          blankA = !pa, blankB = !pb;
          if (!blankA && !blankB) r = Compare(pa, pb, Shape->CaseInsensitive);
        }
      }
      // Two blanks leave r at 0 and so tie. The reversal below comes after this line on purpose:
      // in a descending field a blank against 5 gives -1, turned to 1, so blanks sort last there.
      if (blankA != blankB) r = blankA ? -1 : 1;
      if (i < Shape->Descending.size() && Shape->Descending[i]) r = -r;
      if (r != 0) return r;
    }
    return 0;
  }
  bool operator()(const TRow& a, const TRow& b) const {
    const int r = CompareFields(a, b);
    // In a unique index rows with equal fields are equivalent, so find() detects duplicates.
    // Otherwise the record ID breaks the tie, and find() locates exactly one row.
    if (r != 0 || Shape->Unique) return r < 0;
    return a.ID < b.ID;
  }
};

using TModel = std::multiset<TRow, TModelLess>;

TNORVEXTableStructure ShapeStructure(const TShape& shape) {
  TNORVEXTableStructure s;
  s.IndexPageSize = shape.PageSize;
  s.Encrypted = shape.Encrypted;
  if (shape.Encrypted) s.Password = "treesecret";
  s.Fields = {MakeField(kNum, "Num", NORVEX_INTEGER), MakeField(kName, "Name", NORVEX_STRING, shape.NameLength),
              MakeField(kAmount, "Amount", NORVEX_FLOAT)};
  for (int i = 0; i < 3; ++i) {
    const uint16_t length = i < static_cast<int>(shape.PadLengths.size()) ? shape.PadLengths[static_cast<size_t>(i)] : 1;
    s.Fields.push_back(MakeField(static_cast<uint16_t>(kPad1 + i), "Pad" + std::to_string(i + 1), NORVEX_STRING, length));
  }
  // Slot 1 is the position that Open selects and that the helper process is told to check; the
  // three must agree.
  s.Indexes[1] = MakeIndex("Model", shape.Fields, shape.Unique, shape.CaseInsensitive, shape.Descending,
                           shape.Compression, shape.NoStatistics);
  s.IndexCount = 1;
  return s;
}

// Drives one shape: random inserts, deletes and updates through the cursor and the model side by side.
class TreeModel {
 public:
  // The driver keeps a reference to the shape and the model's comparator keeps its address, so the
  // shape must outlive this object.
  TreeModel(const TShape& shape, uint32_t seed) : Shape(shape), Model(TModelLess{&shape}), Rng(seed) {}

  void Open() {
    Cursor = Env.NewCursor("tree", true);
    Cursor->OpenCursor();
    Cursor->InternalSetIndexPos(1);
  }
  void Create(int32_t slots) {
    if (Shape.Encrypted) Env.Engine.Session.AddPassword("treesecret");
    Env.CreateTable("tree", ShapeStructure(Shape));
    Open();
    test::AddRecordSlots(*Cursor, slots);
    // Pushed from high to low so that slot 1 is taken first. Deleted slots go back on the same
    // end, so the next insert reuses the latest one.
    for (int32_t slot = slots; slot >= 1; --slot) FreeSlots.push_back(slot);
  }
  // Must run before the check in the other process, which reads the table's files for itself. No
  // cursor is usable afterwards until Open is called again.
  void Close() {
    Cursor->FlushBuffers(true, false, true, true, false);
    Cursor->Free();
    Cursor = nullptr;
  }

  // One draw in ten is blank; the others have 0 to maxLength letters. An empty text is not a
  // blank: the model sorts it after the blanks.
  std::optional<std::string> RandomText(const char* letters, int maxLength) {
    if (Rng() % 10 == 0) return std::nullopt;
    std::string text;
    const int length = static_cast<int>(Rng() % static_cast<uint32_t>(maxLength + 1));
    for (int i = 0; i < length; ++i) text += letters[Rng() % std::strlen(letters)];
    return text;
  }
  // Replaces the values but leaves ID, Slot and Key alone, so the caller has to rebuild the key
  // afterwards.
  void RandomValues(TRow& row) {
    // Negative and positive zero compare equal in the model, so the encoded keys must treat them
    // as equal too, or a unique index would disagree about duplicates.
    static const double amounts[] = {-1.5, -0.0, 0.0, 0.5, 2.0, 1e10};
    row.Num = Rng() % 10 == 0 ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(Rng() % 1001) - 500);
    row.Name = RandomText("aAbBc", 4);
    row.Amount = Rng() % 10 == 0 ? std::nullopt : std::optional<double>(amounts[Rng() % 6]);
    for (auto& pad : row.Pad) pad = RandomText("xyZ", 3);
  }
  // Needs an open cursor and the row's final ID, since a non-unique key ends with the ID.
  std::vector<uint8_t> KeyOf(const TRow& row) {
    TRecordBytes record(*Cursor);
    if (row.Num) record.I32(kNum, *row.Num);
    if (row.Name) record.Text(kName, *row.Name);
    if (row.Amount) record.F64(kAmount, *row.Amount);
    for (int i = 0; i < 3; ++i)
      if (row.Pad[i]) record.Text(kPad1 + i, *row.Pad[i]);
    record.ID(row.ID);
    return test::KeyOf(*Cursor, record);
  }

  void Insert() {
    if (FreeSlots.empty()) return;
    TRow row;
    RandomValues(row);
    row.ID = ++LastID;
    row.Slot = FreeSlots.back();
    row.Key = KeyOf(row);
    const bool duplicate = Shape.Unique && Model.find(row) != Model.end();
    // The cursor's verdict must match the model's both ways: a missed duplicate fails, and so does
    // a false alarm. A failed assertion leaves just this method, so Run has to test for fatal
    // failures itself.
    ASSERT_EQ(Cursor->CheckForKeyViolation(row.Key.data()), duplicate);
    if (duplicate) return;
    Cursor->AddIndexKey(row.Key.data(), row.Slot);
    // Taken off only after the key is added, so a refused duplicate does not use up a slot. Its ID
    // is lost, though, and IDs may have gaps.
    FreeSlots.pop_back();
    Model.insert(row);
  }
  // The model must not be empty, or the remainder would divide by zero.
  TModel::iterator Pick() {
    auto it = Model.begin();
    std::advance(it, static_cast<long>(Rng() % Model.size()));
    return it;
  }
  void Delete() {
    if (Model.empty()) return;
    const auto it = Pick();
    Cursor->RemoveIndexKey(it->Key.data());
    FreeSlots.push_back(it->Slot);
    Model.erase(it);
  }
  void Update() {
    if (Model.empty()) return;
    const auto it = Pick();
    TRow row = *it;
    RandomValues(row);
    row.Key = KeyOf(row);
    if (Shape.Unique) {
      const auto same = Model.find(row);
      // Finding the picked row itself is no conflict: its new values may tie with its old ones, as
      // when 0.0 replaces -0.0.
      if (same != Model.end() && same != it) return;  // the record operation would refuse it
    }
    // The old key is read through the iterator, so this must come before the erase. The row is
    // then erased and inserted again because elements of a multiset cannot be changed in place.
    Cursor->UpdateIndexKey(it->Key.data(), row.Key.data(), row.Slot);
    Model.erase(it);
    Model.insert(row);
  }

  std::vector<TExpectedKey> Expected() const {
    std::vector<TExpectedKey> keys;
    for (const TRow& row : Model) keys.push_back({row.Key, row.Slot});
    return keys;
  }
  std::string Check() { return test::CheckIndexTree(*Cursor, Expected()); }

  // The check again in a second process that opens the table afresh.
  void CheckInOtherProcess(const std::string& when) {
    SCOPED_TRACE(when);
    const std::string file = Env.FilePath("expected.txt");
    {
      std::ofstream out(file);
      for (const TExpectedKey& key : Expected()) {
        // Writes the form the helper reads: slot 3 with key bytes 0A and FF becomes "3 0AFF".
        out << key.Record << ' ';
        for (uint8_t b : key.Key) out << "0123456789ABCDEF"[b >> 4] << "0123456789ABCDEF"[b & 15];
        out << '\n';
      }
    }
    test::TOtherProcess other("index_tree_helper", "norvex_cursor_");
    const long long result = other.Result("check " + Env.Dir.Path() + " tree 1 " +
                                          (Shape.Encrypted ? "treesecret" : "-") + " " + file);
    // After an engine error the helper answers a negative number without writing this file, so the
    // fault text may be empty although the check failed.
    std::ifstream faultFile(file + ".fault");
    const std::string fault((std::istreambuf_iterator<char>(faultFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(result, 1) << fault;
  }

  void Run() {
    // Even if each step inserted a row, 8 slots would remain, so the main phase cannot run out.
    Create(Shape.Steps + 8);
    if (Shape.MaximumKeys != 0) {
      std::unique_ptr<TNORVEXPage> page = Cursor->CreatePage();
      page->SetPageType(NORVEX_PAGE_INTERNAL);
      ASSERT_EQ(page->GetMaximumKeys(), Shape.MaximumKeys);
    }
    // For 500 steps the batch is 83, giving checks after steps 83, 166 and so on to 498; the check
    // after the loop covers the last two. The minimum of 1 keeps the remainder below from dividing
    // by zero.
    const int batch = std::max(Shape.Steps / 6, 1);
    for (int step = 1; step <= Shape.Steps; ++step) {
      // Of 20 outcomes 11 insert, 5 delete and 4 update, so the tree tends to grow while still
      // shrinking often enough to exercise removal.
      const uint32_t dice = Rng() % 20;
      if (dice < 11)
        Insert();
      else if (dice < 16)
        Delete();
      else
        Update();
      if (::testing::Test::HasFatalFailure()) return;
      if (step % batch == 0) {
        ASSERT_EQ(Check(), "") << "after step " << step;
      }
    }
    ASSERT_EQ(Check(), "");
    Close();
    CheckInOtherProcess("after the run");

    // Keys added to pages read back from the file, whose key areas hold only the keys they came with.
    Open();
    for (int i = 0; i < 2 * batch; ++i) {
      Insert();
      if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_EQ(Check(), "") << "after inserting into pages read back";
    Close();
    CheckInOtherProcess("after inserting into pages read back");

    // Everything deleted: no root, and every page on the free list.
    Open();
    // The first third from the left, so that pages that are their parent's first entry underflow again and
    // again; the rest in random order.
    std::vector<TRow> rows(Model.begin(), Model.end());
    // With 200 rows, the first 66 stay in index order and the other 134 are shuffled.
    std::shuffle(rows.begin() + static_cast<long>(rows.size() / 3), rows.end(), Rng);
    for (size_t i = 0; i < rows.size(); ++i) {
      Cursor->RemoveIndexKey(rows[i].Key.data());
      Model.erase(Model.find(rows[i]));
      if (i == rows.size() / 3 || i == rows.size() * 2 / 3) {
        ASSERT_EQ(Check(), "") << i << " deleted";
      }
    }
    EXPECT_EQ(Cursor->GetRootPageNumber(), 0);
    ASSERT_EQ(Check(), "");
    Close();
    CheckInOtherProcess("after deleting everything");
  }

  const TShape& Shape;
  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  TModel Model;
  // The single source of randomness, so a seed fixes the whole sequence. One extra draw anywhere
  // changes all that follows.
  std::mt19937 Rng;
  std::vector<int32_t> FreeSlots;
  int32_t LastID = 0;
};

// Key sizes: Num 5, Name length + 2, Amount 9, Pads length + 2; a non-unique index adds 4.
const TShape kShapes[] = {
    {"UniqueInteger", 1024, 8, {}, {kNum}, true, false, {}, 0, false, false, 0, 1200},
    // Deeper trees whose inner pages merge and balance: four and eight keys a page.
    {"InnerPagesOfFour", 1024, 194, {}, {kName}, false, true, {}, 0, false, false, 4, 500},
    {"InnerPagesOfEight", 1024, 102, {}, {kName, kNum}, false, false, {false, true}, 0, false, false, 8, 600},
    {"CaseInsensitiveString", 1024, 40, {}, {kName}, false, true, {}, 0, false, false, 0, 500},
    {"CompoundWithDescendingField", 1024, 40, {}, {kName, kNum, kAmount}, true, false, {false, true, false}, 0, false,
     false, 0, 500},
    {"DuplicateByteCompression", 1024, 40, {}, {kName, kNum}, false, true, {}, 1, false, false, 0, 500},
    {"TrailingByteCompression", 1024, 40, {}, {kName, kAmount}, false, false, {true}, 2, false, false, 0, 500},
    {"FullCompression", 1024, 60, {}, {kName}, false, true, {}, 3, false, false, 0, 600},
    {"FullCompressionUnique", 1024, 60, {}, {kName, kNum}, true, false, {}, 3, false, false, 0, 500},
    {"NoKeyStatistics", 1024, 40, {}, {kNum, kName}, false, false, {}, 0, true, false, 0, 500},
    // 1361 bytes on 4096-byte pages: two keys a page.
    {"MaximumKeysTwo", 4096, 8, {512, 512, 331}, {kPad1, kPad2, kPad3}, true, false, {}, 0, false, false, 2, 200},
    {"MaximumKeysTwoSmallPages", 1024, 8, {335}, {kPad1}, false, false, {}, 0, false, false, 2, 300},
    {"MaximumKeysThree", 4096, 8, {512, 497}, {kPad1, kPad2}, true, false, {}, 0, false, false, 3, 300},
    {"LargePages", 16384, 200, {}, {kName}, false, true, {}, 0, false, false, 0, 1000},
    {"Encrypted", 1024, 40, {}, {kName}, false, true, {}, 0, false, true, 0, 400},
};

class IndexTree : public ::testing::TestWithParam<TShape> {};

TEST_P(IndexTree, RandomChangesKeepTheTreeEqualToTheModel) {
  TreeModel model(GetParam(), 20261214);
  model.Run();
}

// The shape's name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, IndexTree, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<TShape>& info) { return std::string(info.param.Name); });

class IndexTreeSoak : public ::testing::TestWithParam<TShape> {};

TEST_P(IndexTreeSoak, LongRandomRuns) {
  // A copy, because the parameter is constant. It is declared outside the loop so that it outlives
  // each driver that refers to it.
  TShape shape = GetParam();
  shape.Steps *= 20;
  for (uint32_t seed : {1u, 2u, 3u}) {
    TreeModel model(shape, seed);
    model.Run();
    // Also stops after a non-fatal failure, such as one reported by the check in the other
    // process.
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, IndexTreeSoak, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<TShape>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace norvex
