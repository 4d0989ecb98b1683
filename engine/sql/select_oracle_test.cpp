// Single-table SELECTs checked against SQLite answering the same statements over the same rows. The rows have
// no NULLs and only short, non-empty ASCII texts; what the two engines do differently by design (TOP for
// LIMIT, NOCASE for ORDER BY UPPER, booleans as 1 or 0) is written differently on each side.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_engine_test_support.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TRow;
using test::TValue;

struct TStaffRow {
  int32_t ID;
  std::string Name;
  int16_t Dept;
  uint16_t Grade;
  double Salary;
  int32_t Hired;  // day number
  int64_t Code;
  bool Active;
};

// Staff: ID (primary key), Name, Dept, Grade, Salary, Hired, Code, Active; "ByName" on Name, "ByDeptDesc" on
// Dept descending.
TNORVEXTableStructure StaffStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER),   MakeField(2, "Name", NORVEX_STRING, 12),
              MakeField(3, "Dept", NORVEX_SMALLINT), MakeField(4, "Grade", NORVEX_WORD),
              MakeField(5, "Salary", NORVEX_FLOAT), MakeField(6, "Hired", NORVEX_DATE),
              MakeField(7, "Code", NORVEX_LARGEINT), MakeField(8, "Active", NORVEX_BOOLEAN)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 2;
  s.Indexes[1].IndexName = "ByName";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[2].IndexName = "ByDeptDesc";
  s.Indexes[2].KeyFields[0] = 3;
  s.Indexes[2].KeyDescendingFields[0] = true;
  s.Indexes[2].KeyDescending = true;
  return s;
}

std::vector<TStaffRow> MakeStaff(int count) {
  std::mt19937 random(20261214);
  const std::string letters = "abcxyzABCXYZ_";
  std::vector<TStaffRow> rows;
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i * 7 + 3;
  std::shuffle(ids.begin(), ids.end(), random);
  for (int i = 0; i < count; ++i) {
    TStaffRow row;
    row.ID = ids[static_cast<size_t>(i)];
    const int length = 1 + static_cast<int>(random() % 5);
    for (int c = 0; c < length; ++c) row.Name += letters[random() % letters.size()];
    row.Dept = static_cast<int16_t>(static_cast<int>(random() % 9) - 2);
    row.Grade = static_cast<uint16_t>(random() % 60000);
    row.Salary = static_cast<double>(static_cast<int64_t>(random() % 2000000) - 500000) / 100.0;
    row.Hired = test::DayNumber(1990 + static_cast<int>(random() % 30), 1 + static_cast<int>(random() % 12),
                                1 + static_cast<int>(random() % 28));
    row.Code = (static_cast<int64_t>(random()) << 20) - (int64_t{1} << 40);
    row.Active = random() % 2 == 0;
    rows.push_back(row);
  }
  return rows;
}

void AppendStaff(TNORVEXCursor& cursor, const TStaffRow& row) {
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.InitRecord(record.data());
  const uint16_t active = row.Active ? 1 : 0;
  cursor.PutField(1, record.data(), &row.ID, false, false);
  cursor.PutField(2, record.data(), row.Name.c_str(), false, false);
  cursor.PutField(3, record.data(), &row.Dept, false, false);
  cursor.PutField(4, record.data(), &row.Grade, false, false);
  cursor.PutField(5, record.data(), &row.Salary, false, false);
  cursor.PutField(6, record.data(), &row.Hired, false, false);
  cursor.PutField(7, record.data(), &row.Code, false, false);
  cursor.PutField(8, record.data(), &active, false, false);
  cursor.AppendRecord(record.data(), true, true, false, false, false);
}

class SelectOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Staff = new std::vector<TStaffRow>(MakeStaff(300)); }
  static void TearDownTestSuite() {
    delete Staff;
    Staff = nullptr;
  }

  void SetUp() override {
    Sql.Env.CreateTable("Staff", StaffStructure());
    TNORVEXCursor* cursor = Sql.Env.NewCursor("Staff");
    cursor->OpenCursor();
    for (const TStaffRow& row : *Staff) AppendStaff(*cursor, row);
    cursor->Free();
    ASSERT_EQ(sqlite3_open(":memory:", &Lite), SQLITE_OK);
    Exec("PRAGMA case_sensitive_like = ON");
    Exec("CREATE TABLE Staff (ID INTEGER, Name TEXT, Dept INTEGER, Grade INTEGER, Salary REAL, Hired TEXT, "
         "Code INTEGER, Active INTEGER)");
    for (const TStaffRow& row : *Staff) {
      char text[512];
      std::snprintf(text, sizeof(text), "INSERT INTO Staff VALUES (%d, '%s', %d, %u, %.2f, '%s', %lld, %d)", row.ID,
                    row.Name.c_str(), row.Dept, row.Grade, row.Salary, test::IsoDate(row.Hired).c_str(),
                    static_cast<long long>(row.Code), row.Active ? 1 : 0);
      Exec(text);
    }
  }
  void TearDown() override { sqlite3_close(Lite); }

  void Exec(const std::string& text) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(Lite, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  }

  std::vector<TRow> LiteRows(const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    std::vector<TRow> rows;
    EXPECT_EQ(sqlite3_prepare_v2(Lite, text.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(Lite);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      TRow row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(statement, i))); break;
          case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(statement, i)); break;
          case SQLITE_TEXT:
            row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, i))));
            break;
          default: row.emplace_back(std::monostate{});
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
  }

  static inline std::vector<TStaffRow>* Staff = nullptr;
  test::TSqlEnvironment Sql;
  sqlite3* Lite = nullptr;
};

bool SameRow(const TRow& a, const TRow& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!test::SameValue(a[i], b[i])) return false;
  return true;
}

bool RowLess(const TRow& a, const TRow& b) { return test::RowText(a) < test::RowText(b); }

// Rows as multisets; with order keys (result column indexes) in order, rows with equal keys as multisets.
void ExpectSameRows(std::vector<TRow> ours, std::vector<TRow> theirs, const std::vector<size_t>& orderKeys) {
  ASSERT_EQ(ours.size(), theirs.size());
  if (orderKeys.empty()) {
    std::sort(ours.begin(), ours.end(), RowLess);
    std::sort(theirs.begin(), theirs.end(), RowLess);
  } else {
    auto sameKeys = [&](const TRow& a, const TRow& b) {
      for (size_t k : orderKeys)
        if (!test::SameValue(a[k], b[k])) return false;
      return true;
    };
    for (size_t begin = 0; begin < theirs.size();) {
      size_t end = begin + 1;
      while (end < theirs.size() && sameKeys(theirs[begin], theirs[end])) ++end;
      std::sort(ours.begin() + static_cast<ptrdiff_t>(begin), ours.begin() + static_cast<ptrdiff_t>(end), RowLess);
      std::sort(theirs.begin() + static_cast<ptrdiff_t>(begin), theirs.begin() + static_cast<ptrdiff_t>(end), RowLess);
      begin = end;
    }
  }
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_TRUE(SameRow(ours[i], theirs[i])) << "row " << i << ": " << test::RowText(ours[i]) << " vs "
                                             << test::RowText(theirs[i]);
    if (!SameRow(ours[i], theirs[i])) return;
  }
}

struct TOracleCase {
  const char* Ours;
  const char* Theirs;
  std::vector<size_t> OrderKeys;  // result columns of the ORDER BY, in order
  bool NoCase = false;            // the keys compare as upper-cased texts
};

const TOracleCase kCases[] = {
    {"SELECT * FROM Staff", "SELECT * FROM Staff", {}},
    {"SELECT ID, Name FROM Staff WHERE ID = 10", "SELECT ID, Name FROM Staff WHERE ID = 10", {}},
    {"SELECT ID FROM Staff WHERE ID <> 10", "SELECT ID FROM Staff WHERE ID <> 10", {}},
    {"SELECT ID, Salary FROM Staff WHERE Salary > 1000", "SELECT ID, Salary FROM Staff WHERE Salary > 1000", {}},
    {"SELECT ID FROM Staff WHERE Salary >= 1000 AND Salary < 5000",
     "SELECT ID FROM Staff WHERE Salary >= 1000 AND Salary < 5000", {}},
    {"SELECT ID, Dept, Grade FROM Staff WHERE Dept <= 0 OR Grade > 50000",
     "SELECT ID, Dept, Grade FROM Staff WHERE Dept <= 0 OR Grade > 50000", {}},
    {"SELECT ID FROM Staff WHERE NOT (Dept = 3)", "SELECT ID FROM Staff WHERE NOT (Dept = 3)", {}},
    {"SELECT ID, Dept FROM Staff WHERE Dept IN (1, 3, 5)", "SELECT ID, Dept FROM Staff WHERE Dept IN (1, 3, 5)", {}},
    {"SELECT ID FROM Staff WHERE Name IN ('a', 'AB', 'x', 'zz')",
     "SELECT ID FROM Staff WHERE Name IN ('a', 'AB', 'x', 'zz')", {}},
    {"SELECT ID FROM Staff WHERE 1000 BETWEEN Dept AND Grade",
     "SELECT ID FROM Staff WHERE 1000 BETWEEN Dept AND Grade", {}},
    {"SELECT Name FROM Staff WHERE Name LIKE 'a%'", "SELECT Name FROM Staff WHERE Name LIKE 'a%'", {}},
    {"SELECT Name FROM Staff WHERE Name LIKE '%\\_%' ESCAPE '\\'",
     "SELECT Name FROM Staff WHERE Name LIKE '%\\_%' ESCAPE '\\'", {}},
    {"SELECT Name FROM Staff WHERE UPPER(Name) LIKE '%AB%'",
     "SELECT Name FROM Staff WHERE UPPER(Name) LIKE '%AB%'", {}},
    {"SELECT ID, Hired FROM Staff WHERE Hired >= '2000-01-01' AND Hired < '2005-06-30'",
     "SELECT ID, Hired FROM Staff WHERE Hired >= '2000-01-01' AND Hired < '2005-06-30'", {}},
    {"SELECT ID, Code FROM Staff WHERE Code > 0", "SELECT ID, Code FROM Staff WHERE Code > 0", {}},
    {"SELECT ID FROM Staff WHERE Active = TRUE", "SELECT ID FROM Staff WHERE Active = 1", {}},
    {"SELECT ID, Active FROM Staff WHERE Active", "SELECT ID, Active FROM Staff WHERE Active <> 0", {}},
    {"SELECT ID, Name FROM Staff WHERE Name > 'b' AND Name <= 'y'",
     "SELECT ID, Name FROM Staff WHERE Name > 'b' AND Name <= 'y'", {}},
    {"SELECT ID, Salary * 2, Dept + 1 FROM Staff WHERE Dept > 2",
     "SELECT ID, Salary * 2, Dept + 1 FROM Staff WHERE Dept > 2", {}},
    {"SELECT Name + '!' AS Shout FROM Staff", "SELECT Name || '!' FROM Staff", {}},
    {"SELECT ID, UPPER(Name), LOWER(Name) FROM Staff WHERE ID < 100",
     "SELECT ID, UPPER(Name), LOWER(Name) FROM Staff WHERE ID < 100", {}},
    {"SELECT ID, Name FROM Staff ORDER BY ID", "SELECT ID, Name FROM Staff ORDER BY ID", {0}},
    {"SELECT ID, Name FROM Staff ORDER BY ID DESC", "SELECT ID, Name FROM Staff ORDER BY ID DESC", {0}},
    {"SELECT Name, ID FROM Staff ORDER BY Name", "SELECT Name, ID FROM Staff ORDER BY Name", {0}},
    {"SELECT Name, ID FROM Staff WHERE Dept < 2 ORDER BY Name DESC",
     "SELECT Name, ID FROM Staff WHERE Dept < 2 ORDER BY Name DESC", {0}},
    {"SELECT Dept, Salary FROM Staff ORDER BY Dept DESC, Salary ASC",
     "SELECT Dept, Salary FROM Staff ORDER BY Dept DESC, Salary ASC", {0, 1}},
    {"SELECT Dept, ID FROM Staff ORDER BY Dept DESC", "SELECT Dept, ID FROM Staff ORDER BY Dept DESC", {0}},
    {"SELECT Name, ID FROM Staff ORDER BY Name NOCASE", "SELECT Name, ID FROM Staff ORDER BY UPPER(Name)", {0}, true},
    {"SELECT Name, Salary FROM Staff ORDER BY 2 DESC", "SELECT Name, Salary FROM Staff ORDER BY 2 DESC", {1}},
    {"SELECT ID, Name FROM Staff ORDER BY ID TOP 5", "SELECT ID, Name FROM Staff ORDER BY ID LIMIT 5", {0}},
    {"SELECT ID, Salary FROM Staff ORDER BY Salary DESC, ID TOP 7",
     "SELECT ID, Salary FROM Staff ORDER BY Salary DESC, ID LIMIT 7", {1, 0}},
    {"SELECT Name, ID FROM Staff WHERE Dept = 2 ORDER BY Name DESC, ID DESC TOP 4",
     "SELECT Name, ID FROM Staff WHERE Dept = 2 ORDER BY Name DESC, ID DESC LIMIT 4", {0, 1}},
    {"SELECT ID FROM Staff ORDER BY ID TOP 0", "SELECT ID FROM Staff ORDER BY ID LIMIT 0", {0}},
};

TEST_F(SelectOracle, SingleTableStatementsMatchSQLite) {
  for (const TOracleCase& c : kCases) {
    const std::vector<TRow> theirs = LiteRows(c.Theirs);
    for (bool live : {false, true}) {
      SCOPED_TRACE(std::string(c.Ours) + (live ? " (live wanted)" : " (canned)"));
      TNORVEXStatementManager* statement = Sql.Prepare(c.Ours, live);
      TNORVEXCursor* cursor = Sql.Execute(*statement);
      ASSERT_NE(cursor, nullptr);
      std::vector<TRow> ours = test::ReadRows(*cursor);
      EXPECT_EQ(statement->FRowsAffected, static_cast<int32_t>(ours.size()));
      std::vector<TRow> expected = theirs;
      if (c.NoCase) {
        // Equal keys are those equal upper-cased: compare the keys so.
        auto upper = [](std::vector<TRow>& rows, size_t k) {
          for (TRow& row : rows) {
            std::string& text = std::get<std::string>(row[k]);
            for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          }
        };
        for (size_t k : c.OrderKeys) {
          upper(ours, k);
          upper(expected, k);
        }
      }
      ExpectSameRows(ours, expected, c.OrderKeys);
      statement->Free();
    }
  }
}

}  // namespace
}  // namespace norvex
