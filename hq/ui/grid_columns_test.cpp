/*
 * Checks single entries against a table of cases, then saved layouts by a round trip through
 * encoding and decoding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hq/ui/grid_columns.h"

namespace norvex {
namespace {

TEST(GridColumns, EntriesReadAndWrite) {
  struct Case { const char* entry; const char* name; int width; const char* title; bool namesAColumn; };
  // Width text "x" reads as 0 while a minus sign is accepted, and a third tab belongs to the
  // title.
  const Case cases[] = {
      {"Name\t20\tStore Name", "Name", 20, "Store Name", true},
      {"Code\t6\t", "Code", 6, "", true},
      {"\t1\t", "", 1, "", false},             // the chooser's blank entry
      {"Name", "Name", 0, "", false},          // no tab: no column for the SELECT
      {"Name\tx\tTitle", "Name", 0, "Title", true},
      {"Name\t-3\tA\tB", "Name", -3, "A\tB", true},
      {"Name\t12", "Name", 12, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const TGridColumn column = ParseGridColumn(c.entry);
    EXPECT_EQ(column.FieldName, c.name);
    EXPECT_EQ(column.Width, c.width);
    EXPECT_EQ(column.Title, c.title);
    EXPECT_EQ(NamesAColumn(c.entry), c.namesAColumn);
  }
  EXPECT_EQ(FormatGridColumn({"Name", 20, "Store Name"}), "Name\t20\tStore Name");
}

TEST(GridColumns, SavedLayoutsReadBackEntryForEntry) {
  // The last layout holds ";;" and "\s" as plain text, so a decoder that split before unescaping,
  // or unescaped twice, would return different entries.
  const std::vector<std::vector<std::string>> layouts = {
      {},
      {"Name\t20\tStore Name"},
      {"Name\t20\tName", "Code\t6\tCode"},
      {"Qty\t5\tQty;", ";Note\t9\ta;;b", "Path\t9\tc:\\x\\s;"},  // semicolons and backslashes of their own
  };
  for (const auto& entries : layouts) {
    SCOPED_TRACE(entries.size());
    const std::string layout = EncodeColumnLayout(entries);
    EXPECT_EQ(DecodeColumnLayout(layout), entries) << layout;
  }
  EXPECT_EQ(EncodeColumnLayout({"A\t1\tA", "B\t2\tB"}), "A\t1\tA;;B\t2\tB");
  // The doubled delimiter and the one at the end leave empty pieces, which are dropped, so two
  // entries remain.
  EXPECT_EQ(DecodeColumnLayout("A\t1\tA;;;;B\t2\tB;;"), (std::vector<std::string>{"A\t1\tA", "B\t2\tB"}));
}

}  // namespace
}  // namespace norvex
