// Seeded moves over a table of names against a plain model: the rows of each index in a std::multiset ordered
// from the typed values, a range as two typed bounds, filters as predicates over the rows, and the position as
// a place in the visible rows with the BOF and EOF flags. After every move the cursor must stand where the
// model says. Under filters a record number is the record's ordinal in the whole index, with gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::GetNameRow;
using test::TNameRow;

struct TModelRow {
  TNameRow Row;
  int32_t RecordID = 0;
};

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// A blank text sorts before every value; values by their bytes.
int CompareText(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return Sign(static_cast<int>(!a.empty()) - static_cast<int>(!b.empty()));
  return Sign(std::strcmp(a.c_str(), b.c_str()));
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

int KeyFieldCount(uint8_t index) { return index == 2 ? 2 : 1; }

// The order of the first `fields` key fields of the index (all of them for 0 or more than it has).
int ComparePrefix(uint8_t index, const TNameRow& a, const TNameRow& b, int fields) {
  if (fields <= 0 || fields > KeyFieldCount(index)) fields = KeyFieldCount(index);
  switch (index) {
    case 0: return Sign((a.ID > b.ID) - (a.ID < b.ID));
    case 1: return CompareText(Upper(a.Last), Upper(b.Last));
    case 2: {
      const int c = CompareText(a.Last, b.Last);
      return c != 0 || fields == 1 ? c : -CompareText(a.First, b.First);  // First descending
    }
    default: return CompareText(a.First, b.First);
  }
}

struct TOrder {
  uint8_t Index;
  bool operator()(const TModelRow& a, const TModelRow& b) const {
    const int c = ComparePrefix(Index, a.Row, b.Row, 0);
    if (c != 0) return c < 0;
    return Index != 0 && a.RecordID < b.RecordID;  // a non-unique key ends with the record ID
  }
};

const char* const kLast[] = {"", "smith", "Smith", "SMITH", "Jones", "jones", "Brown", "Parker", "P", "M",
                             "Miller", "Mills", "Ng", "Oakes", "Quinn", "Adams", "Zed"};
const char* const kFirst[] = {"", "Ann", "ann", "Bob", "Carl", "Dee", "Eve", "Zoe", "Al"};

// A spread of IDs that has nothing to do with any index order.
bool Scattered(int32_t id, uint32_t modulus) { return (static_cast<uint32_t>(id) * 2654435761u >> 7) % modulus != 0; }

bool ScatteredCallback(void* clientData, TNORVEXCursor* cursor, int32_t, uint8_t* recordBuffer, int32_t) {
  return Scattered(test::GetNameRow(*cursor, recordBuffer).ID, *static_cast<const uint32_t*>(clientData));
}

// An active filter of the cursor and the same test over the model's rows.
struct TModelFilter {
  int32_t Handle = 0;
  std::function<bool(const TNameRow&)> Passes;
};

class NavigationModel {
 public:
  NavigationModel(test::TCursorEnvironment& env, uint32_t seed) : Env(env), Random(seed) {}

  TNameRow RandomRow(int32_t id) {
    return {id, kLast[Random() % std::size(kLast)], kFirst[Random() % std::size(kFirst)]};
  }

  // ---- The model ----

  std::vector<TModelRow> Visible() const {
    std::multiset<TModelRow, TOrder> ordered(TOrder{Index});
    for (const TModelRow& r : Rows) ordered.insert(r);
    std::vector<TModelRow> visible;
    for (const TModelRow& r : ordered) {
      if (Range && (ComparePrefix(Index, Begin, r.Row, BeginFields) > 0 || ComparePrefix(Index, r.Row, End, EndFields) > 0))
        continue;
      if (!Passes(r.Row)) continue;
      visible.push_back(r);
    }
    return visible;
  }
  bool Passes(const TNameRow& row) const {
    return std::all_of(Filters.begin(), Filters.end(), [&](const TModelFilter& f) { return f.Passes(row); });
  }
  // The row's ordinal in the whole index, range and filters left aside.
  int32_t Ordinal(const TModelRow& row) const {
    int32_t before = 0;
    for (const TModelRow& r : Rows) before += TOrder{Index}(r, row) ? 1 : 0;
    return before + 1;
  }
  int32_t ExpectedRecordNumber(const std::vector<TModelRow>& visible) const {
    return Filters.empty() ? Pos + 1 : Ordinal(visible.at(static_cast<size_t>(Pos)));
  }
  // After a refresh, an index change or a range: at an end the end stays; on a record the record, or when it
  // is gone or outside the set the first key above its key (the last when there is none).
  void Reposition(const std::vector<TModelRow>& before) {
    const std::vector<TModelRow> visible = Visible();
    const int32_t n = static_cast<int32_t>(visible.size());
    if (n == 0) {
      Bof = Eof = true;
      Pos = 0;
      return;
    }
    if (Bof || Eof) {
      Pos = Bof ? 0 : n - 1;
      Eof = !Bof;
      return;
    }
    const TModelRow stoodOn = before.at(static_cast<size_t>(Pos));
    const auto at = std::lower_bound(visible.begin(), visible.end(), stoodOn, TOrder{Index});
    Pos = std::min(static_cast<int32_t>(at - visible.begin()), n - 1);
  }

  // ---- The cursor against the model ----

  void Check(const char* what) {
    SCOPED_TRACE(what);
    const std::vector<TModelRow> visible = Visible();
    const int32_t n = static_cast<int32_t>(visible.size());
    ASSERT_EQ(Cursor->GetRecordCount(), n);
    ASSERT_EQ(Cursor->BOF(), Bof);
    ASSERT_EQ(Cursor->EOF_(), Eof);
    if (Bof && Eof) return;
    // Loaded as an operation would: a read lock taken on a cache miss goes with it.
    RunUnderChangeDetection(*Cursor, [&] { Cursor->RefreshCurrentRecord(TNORVEXReadDirection::rdNone); });
    ASSERT_EQ(GetNameRow(*Cursor, Cursor->CurrentRecord()->Buffer()).ID, visible.at(static_cast<size_t>(Pos)).Row.ID)
        << "at " << Pos << " of " << n;
    ASSERT_EQ(Cursor->GetRecordNumber(), ExpectedRecordNumber(visible));
  }
  // Every visible record forward from the start and backward from the end.
  void Walk() {
    const std::vector<TModelRow> visible = Visible();
    std::vector<int32_t> expected, forward, backward;
    for (const TModelRow& r : visible) expected.push_back(r.Row.ID);
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) forward.push_back(GetNameRow(*Cursor, Record.data()).ID);
    ASSERT_TRUE(Cursor->EOF_());
    Cursor->SetToEnd();
    while (Cursor->GetPriorRecord(Record.data()) == 0) backward.push_back(GetNameRow(*Cursor, Record.data()).ID);
    ASSERT_TRUE(Cursor->BOF());
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(forward, expected);
    ASSERT_EQ(backward, expected);
    Bof = true;
    Eof = expected.empty();
    Pos = 0;
  }

  void Next() {
    const int32_t n = static_cast<int32_t>(Visible().size());
    const int32_t result = Cursor->GetNextRecord(Record.data());
    if (n == 0) {
      Bof = Eof = true;
    } else if (Bof) {
      Bof = Eof = false;
      Pos = 0;
    } else if (!Eof && Pos + 1 < n) {
      ++Pos;
    } else {
      Eof = true;
    }
    ASSERT_EQ(result, Eof ? NORVEX_EOF : 0);
  }
  void Prior() {
    const int32_t n = static_cast<int32_t>(Visible().size());
    const int32_t result = Cursor->GetPriorRecord(Record.data());
    if (n == 0) {
      Bof = Eof = true;
    } else if (Eof) {
      Bof = Eof = false;
      Pos = n - 1;
    } else if (!Bof && Pos > 0) {
      --Pos;
    } else {
      Bof = true;
    }
    ASSERT_EQ(result, Bof ? NORVEX_BOF : 0);
  }
  void Skip(int32_t count) {
    const int32_t n = static_cast<int32_t>(Visible().size());
    RunUnderChangeDetection(*Cursor, [&] { Cursor->SkipIndexKeys(count); });
    if (n == 0 || count == 0) return;
    const int32_t target = Pos + count;
    Bof = target < 0;
    Eof = target >= n;
    Pos = std::clamp(target, 0, n - 1);
  }
  void GotoNumber(int32_t number) {
    if (!Filters.empty()) {
      GotoOrdinal(number);
      return;
    }
    const int32_t n = static_cast<int32_t>(Visible().size());
    // True when the number reached is the one asked for (0 on an empty set).
    EXPECT_EQ(Cursor->SetToRecordNumber(number), n == 0 ? number == 0 : number >= 1 && number <= n);
    if (n == 0) {
      Bof = Eof = true;
      return;
    }
    Bof = number < 1;
    Eof = number > n;
    Pos = std::clamp(number - 1, 0, n - 1);
  }
  // Under filters: the first passing record whose ordinal is not below the number; below the first at BOF,
  // beyond the last on the last at EOF.
  void GotoOrdinal(int32_t number) {
    const std::vector<TModelRow> visible = Visible();
    const int32_t n = static_cast<int32_t>(visible.size());
    const bool reached = Cursor->SetToRecordNumber(number);
    if (n == 0) {
      EXPECT_EQ(reached, number == 0);
      Bof = Eof = true;
      return;
    }
    int32_t at = 0;
    while (at < n && Ordinal(visible[static_cast<size_t>(at)]) < number) ++at;
    Eof = at == n;
    Pos = std::min(at, n - 1);
    Bof = at == 0 && number < Ordinal(visible[0]);
    EXPECT_EQ(reached, Ordinal(visible[static_cast<size_t>(Pos)]) == number);
  }
  // Adds a filter (an ID bound, a text, or a callback; now and then one that uses the bitmaps of those ahead),
  // with filter keys or without, or drops one or all.
  void ChangeFilters() {
    const std::vector<TModelRow> before = Visible();
    const uint32_t what = Random() % 6;
    if (what == 0 && !Filters.empty()) {
      Cursor->DropFilter(0);
      Filters.clear();
    } else if (what <= 2 && !Filters.empty()) {
      const size_t victim = Random() % Filters.size();
      Cursor->DropFilter(Filters[victim].Handle);
      Filters.erase(Filters.begin() + static_cast<std::ptrdiff_t>(victim));
    } else if (Filters.size() < 2) {
      Cursor->DatabaseManager().GetEngineManager().FFilterIndexThreshhold = Random() % 2 == 0 ? 100 : 0;
      TNORVEXAddFilterOptions options;
      options.UseExisting = Random() % 4 == 0;
      TModelFilter filter;
      const int32_t bound = static_cast<int32_t>(Random() % (7 * Rows.size() + 8));
      switch (Random() % 5) {
        case 0:
          Cursor->AddFilter(nullptr, ("ID < " + std::to_string(bound)).c_str(), nullptr, false, nullptr, options,
                            filter.Handle);
          filter.Passes = [bound](const TNameRow& row) { return row.ID < bound; };
          break;
        case 1:
          Cursor->AddFilter(nullptr, ("ID > " + std::to_string(bound)).c_str(), nullptr, false, nullptr, options,
                            filter.Handle);
          filter.Passes = [bound](const TNameRow& row) { return row.ID > bound; };
          break;
        case 2:
          Cursor->AddFilter(nullptr, "Last = 'Smith' OR First = 'Ann'", nullptr, false, nullptr, options, filter.Handle);
          filter.Passes = [](const TNameRow& row) { return row.Last == "Smith" || row.First == "Ann"; };
          break;
        default: {
          const uint32_t* modulus = &kModuli[Random() % std::size(kModuli)];
          Cursor->AddFilter(const_cast<uint32_t*>(modulus), nullptr, nullptr, false, ScatteredCallback, options,
                            filter.Handle);
          filter.Passes = [modulus](const TNameRow& row) { return Scattered(row.ID, *modulus); };
          break;
        }
      }
      Cursor->ActivateFilter(filter.Handle);
      Filters.push_back(std::move(filter));
    }
    Reposition(before);
  }
  void SetIndex(uint8_t index) {
    const std::vector<TModelRow> before = Visible();
    static const char* const kNames[] = {"", "ByLast", "ByName", "ByFirst"};
    Cursor->SetIndexName(kNames[index]);
    if (index == Index) return;
    Index = index;
    Range = false;
    Reposition(before);
  }
  void SetRange() {
    const std::vector<TModelRow> before = Visible();
    Begin = RandomRow(static_cast<int32_t>(Random() % 1200000));
    End = RandomRow(static_cast<int32_t>(Random() % 1200000));
    // Mostly ordered bounds; now and then begin above end.
    if (Random() % 5 != 0 && ComparePrefix(Index, Begin, End, 0) > 0) std::swap(Begin, End);
    BeginFields = static_cast<int32_t>(Random() % 4);
    EndFields = static_cast<int32_t>(Random() % 4);
    std::vector<uint8_t> low(Cursor->RecordSize()), high(Cursor->RecordSize());
    test::PutNameRow(*Cursor, low.data(), Begin);
    test::PutNameRow(*Cursor, high.data(), End);
    Cursor->SetRange(false, low.data(), BeginFields, high.data(), EndFields);
    Range = true;
    Reposition(before);
  }
  void ResetRange() {
    const std::vector<TModelRow> before = Visible();
    Cursor->ResetRange();
    Range = false;
    Reposition(before);
  }

  test::TCursorEnvironment& Env;
  std::mt19937 Random;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
  std::vector<TModelRow> Rows;
  int32_t LastRecordID = 0;
  uint8_t Index = 0;
  bool Range = false;
  TNameRow Begin, End;
  int32_t BeginFields = 0, EndFields = 0;
  int32_t Pos = 0;
  bool Bof = true, Eof = false;
  std::vector<TModelFilter> Filters;
  static constexpr uint32_t kModuli[] = {2, 3, 40};  // pass one in two, two in three, 39 in 40
};

void RunModel(int32_t rowCount, int32_t steps, uint32_t seed, bool withFilters = false) {
  test::TCursorEnvironment env;
  env.CreateTable("names", test::NamesStructure());
  NavigationModel model(env, seed);
  {
    TNORVEXCursor* loader = env.NewCursor("names");
    loader->OpenCursor();
    std::vector<uint8_t> record(loader->RecordSize());
    std::vector<int32_t> ids(static_cast<size_t>(rowCount));
    for (int32_t i = 0; i < rowCount; ++i) ids[static_cast<size_t>(i)] = i * 7 + 1 + static_cast<int32_t>(model.Random() % 7);
    std::shuffle(ids.begin(), ids.end(), model.Random);
    for (int32_t id : ids) {
      const TNameRow row = model.RandomRow(id);
      test::PutNameRow(*loader, record.data(), row);
      loader->AppendRecord(record.data(), false, true, false, false, false);
      model.Rows.push_back({row, ++model.LastRecordID});
    }
    loader->Free();
  }
  model.Cursor = env.NewCursor("names");
  model.Cursor->OpenCursor();
  model.Record.assign(model.Cursor->RecordSize(), 0);
  model.Check("open");
  TNORVEXCursor* other = env.NewCursor("names");
  other->OpenCursor();
  test::TOtherProcess child("cursor_helper", "norvex_cursor_");
  int32_t nextID = 20000000;

  for (int32_t step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const uint32_t what = model.Random() % 100;
    // Index, range, reset range, begin, end, next or prior, skip, record number, others' writes, filters;
    // the rest walks. Through filters ranges are fewer (they keep filter keys away) and record numbers more.
    static constexpr uint32_t kPlain[] = {8, 20, 24, 28, 32, 52, 64, 74, 86, 86};
    static constexpr uint32_t kFiltered[] = {6, 10, 16, 19, 22, 38, 48, 66, 76, 92};
    const uint32_t* limits = withFilters ? kFiltered : kPlain;
    if (what < limits[0]) {
      model.SetIndex(static_cast<uint8_t>(model.Random() % 4));
      model.Check("index");
    } else if (what < limits[1]) {
      model.SetRange();
      model.Check("range");
    } else if (what < limits[2]) {
      model.ResetRange();
      model.Check("reset range");
    } else if (what < limits[3]) {
      model.Cursor->SetToBegin();
      model.Bof = true;
      model.Eof = model.Visible().empty();
      model.Pos = 0;
      model.Check("begin");
    } else if (what < limits[4]) {
      model.Cursor->SetToEnd();
      model.Eof = true;
      model.Bof = model.Visible().empty();
      model.Pos = static_cast<int32_t>(model.Visible().size()) - 1;
      model.Check("end");
    } else if (what < limits[5]) {
      const int32_t run = 1 + static_cast<int32_t>(model.Random() % 12);
      const bool forward = model.Random() % 2 == 0;
      for (int32_t i = 0; i < run; ++i) {
        if (forward)
          model.Next();
        else
          model.Prior();
      }
      model.Check(forward ? "next" : "prior");
    } else if (what < limits[6]) {
      const int32_t count = static_cast<int32_t>(model.Random() % 41) - 20;
      if (model.Bof && model.Eof) continue;
      model.Skip(count);
      model.Check("skip");
    } else if (what < limits[7]) {
      // Under filters record numbers are ordinals in the whole index.
      const int32_t n = static_cast<int32_t>(withFilters ? model.Rows.size() : model.Visible().size());
      const int32_t pick = static_cast<int32_t>(model.Random() % 5);
      const int32_t number = pick == 0 ? 0 : pick == 1 ? -3 : pick == 2 ? n + 1 + static_cast<int32_t>(model.Random() % 5)
                                                                        : 1 + static_cast<int32_t>(model.Random() % (n + 1));
      model.GotoNumber(number);
      model.Check("record number");
    } else if (what < limits[8]) {
      // Another cursor or another process appends or deletes; this cursor sees it after a refresh.
      const std::vector<TModelRow> before = model.Visible();
      const bool byChild = model.Random() % 6 == 0;
      if (model.Random() % 2 == 0 || model.Rows.empty()) {
        const TNameRow row = model.RandomRow(nextID++);
        if (byChild) {
          ASSERT_EQ(child.Run("namesappend " + env.Dir.Path() + " names " + std::to_string(row.ID) + " " +
                              (row.Last.empty() ? "-" : row.Last) + " " + (row.First.empty() ? "-" : row.First))
                        .Result,
                    1);
        } else {
          test::AppendNameRow(*other, row);
        }
        model.Rows.push_back({row, ++model.LastRecordID});
      } else {
        const size_t victim = model.Random() % model.Rows.size();
        const int32_t id = model.Rows[victim].Row.ID;
        if (byChild) {
          ASSERT_EQ(child.Run("namesdelete " + env.Dir.Path() + " names " + std::to_string(id)).Result, 1);
        } else {
          std::vector<int32_t> ids;
          for (const TModelRow& r : model.Rows) ids.push_back(r.Row.ID);
          std::sort(ids.begin(), ids.end());
          other->SetIndexName("");
          const int32_t rank = static_cast<int32_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin()) + 1;
          ASSERT_TRUE(other->SetToRecordNumber(rank));
          std::vector<uint8_t> record(other->RecordSize());
          ASSERT_EQ(other->GetCurrentRecord(record.data(), false), 0);
          ASSERT_EQ(GetNameRow(*other, record.data()).ID, id);
          other->DeleteRecord(record.data(), true);
        }
        model.Rows.erase(model.Rows.begin() + static_cast<std::ptrdiff_t>(victim));
      }
      model.Cursor->Refresh();
      model.Reposition(before);
      model.Check(byChild ? "after the child's write" : "after the other cursor's write");
    } else if (what < limits[9]) {
      model.ChangeFilters();
      model.Check("filters");
    } else {
      model.Walk();
    }
  }
  model.Walk();
}

TEST(NavigationModel, SeededMovesRangesAndWritesOfOthers) { RunModel(200, 100, 20261214); }

TEST(NavigationModelSoak, ThreeThousandRows) { RunModel(3000, 1500, 7); }

TEST(NavigationModel, ThroughFiltersWithAndWithoutFilterKeys) { RunModel(120, 300, 20261215, true); }

TEST(NavigationModelSoak, ThroughFiltersThousandRows) { RunModel(1000, 1500, 11, true); }

}  // namespace
}  // namespace norvex
