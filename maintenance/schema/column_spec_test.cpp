#include "maintenance/schema/column_spec.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/exceptions.h"

namespace norvex {
namespace {

TEST(ColumnSpec, NameSizeAndClause) {
  struct Case {
    const char* spec;
    const char* name;
    int32_t size;
    const char* clause;
  };
  const Case cases[] = {
      // The forms the conversion lists use.
      {"Store Code;ADD COLUMN \"Store Code\" VarChar(10)", "Store Code", 0, "ADD COLUMN \"Store Code\" VarChar(10)"},
      {"Street 1~60;REDEFINE \"Street 1\" \"Street 1\" VarChar(60)", "Street 1", 60,
       "REDEFINE \"Street 1\" \"Street 1\" VarChar(60)"},
      {"Old;DROP \"Old\"", "Old", -1, "DROP \"Old\""},
      {"User Code;", "User Code", 0, ""},
      {"Cell Phone;REDEFINE \"Mobile Phone\" \"Cell Phone\" VarChar(20)", "Cell Phone", 0,
       "REDEFINE \"Mobile Phone\" \"Cell Phone\" VarChar(20)"},
      // "~" or ";" at position 1 does not end a name.
      {"~60;Clause", "~60", 0, "Clause"},
      {";Col", ";Col", 0, ""},
      {";DROP x", ";DROP x", 0, ""},
      {"~", "~", 0, ""},
      {"", "", 0, ""},
      // A size needs a ";" after the "~".
      {"Col~60", "Col", 0, ""},
      {"Col", "Col", 0, ""},
      // Only the first ";" counts for the clause; only the four characters after it for DROP.
      {"A;B;C", "A", 0, "B;C"},
      {"Col;", "Col", 0, ""},
      {"Col;DRO", "Col", 0, "DRO"},
      {"Col;DROPPED", "Col", -1, "DROPPED"},
      {"Col;drop x", "Col", 0, "drop x"},
      {"Col; DROP", "Col", 0, " DROP"},
      // "~" wins over ";" wherever the ";" is.
      {"Col~20;DROP x", "Col", 20, "DROP x"},
      {"A;B~5;C", "A;B", 5, "B~5;C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("spec ") + c.spec);
    const TColumnSpec parsed = ParseColumnSpec(c.spec);
    EXPECT_EQ(parsed.Name, c.name);
    EXPECT_EQ(parsed.Size, c.size);
    EXPECT_EQ(GetColumnClause(c.spec), c.clause);
  }
}

TEST(ColumnSpec, ASizeThatIsNoIntegerRaises) {
  struct Case {
    const char* spec;
    const char* message;
  };
  const Case cases[] = {
      {"Col~6x;REDEFINE \"Col\" \"Col\" VarChar(6)", "'6x' is not a valid integer value"},
      {"Col~;", "'' is not a valid integer value"},
      {"Col~60 ;x", "'60 ' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    try {
      ParseColumnSpec(c.spec);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The clause is read without the size.
  EXPECT_EQ(GetColumnClause("Col~6x;REDEFINE"), "REDEFINE");
}

}  // namespace
}  // namespace norvex
