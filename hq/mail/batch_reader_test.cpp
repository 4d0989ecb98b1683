/*
 * Checks the batch reader from single fields up to whole batches: cutting lines, reading dates by
 * position, parsing four texts together, reading them from a folder, and comparing a new day range
 * with earlier batches. GoodTexts supplies one valid set of texts, which the parsing tests use as
 * it is or with parts replaced. Expected dates are day numbers and expected amounts are
 * ten-thousandths. One test changes the process-wide format settings and has to restore them
 * before other tests run.
 */
#include "hq/mail/batch_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/foundation/format_settings.h"
#include "hq/mail/mail_test_support.h"

namespace norvex {
namespace {

using mailtest::TTempFolder;

// Brackets make empty fields and their number visible in one string: the fields a, empty, b become
// [a][][b]. No fields at all would give an empty string, distinct from the [] of one empty field.
std::string Join(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += "[" + f + "]";
  return out;
}

TEST(BatchReader, ParseDelimitedCutsAtEveryTabAndTrims) {
  struct Case { const char* line; const char* fields; };
  const Case cases[] = {
      {"", "[]"},
      {"a", "[a]"},
      {"\t", "[][]"},
      {"\t\t\t", "[][][][]"},
      {"a\t\tb", "[a][][b]"},
      {" a \t  b c \r", "[a][b c]"},
      {"\x01x\x1f\tz\x7f", "[x][z]"},
      {"Sales\tSoda\t12.50\t\t", "[Sales][Soda][12.50][][]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Join(ParseDelimited(c.line, '\t')), c.fields);
  }
}

// Day numbers from Python's date.toordinal().
TEST(BatchReader, ConvertSQLDateReadsByPosition) {
  struct Case { const char* text; bool ok; int32_t day; };
  // Refused rows carry day 0 as a filler that is not compared. February 29 tells leap years apart:
  // 2024 accepts it, 2023 does not.
  const Case cases[] = {
      {"2024-03-11", true, 738956},
      {"2024/03/11 14:05:00", true, 738956},  // the separators and the time are not looked at
      {"2024x03y11", true, 738956},
      {"2024-02-29", true, 738945},
      {"0001-01-01", true, 1},
      {"9999-12-31", true, 3652059},
      {"2023-02-29", false, 0},
      {"2024-13-01", false, 0},
      {"2024-00-10", false, 0},
      {"0000-01-01", false, 0},
      {"2024-3-11", false, 0},   // the month's second place holds "-"
      {"2024-03-1", false, 0},   // too short
      {" 2024-03-11", false, 0},
      {"2024-+3-11", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t day = 0;
    ASSERT_EQ(ConvertSQLDate(c.text, day), c.ok);
    if (c.ok) {
      EXPECT_EQ(day, c.day);
    }
  }
}

// Builds a batch that must parse although it has a second header line, a blank line between
// records, a surplus seventh field and empty optional fields. Each call returns a fresh copy, so a
// test can spoil its own.
TBatchTexts GoodTexts() {
  TBatchTexts t;
  t.Header = "ST1\t42\t2024-03-11\t2024-03-17\t2024-03-18 02:00:00\tY\r\nignored second line\r\n";
  t.Financials =
      "2024-03-11\tSales\tSoda\t12.50\t0.50\t12\r\n"
      "\r\n"
      "2024-03-12\tPaid Out\t\t\t\t-3.25\textra\r\n";
  // Thirteen fields: nine texts, day, amount, service type and customer-since date. The last tab
  // is what makes the thirteenth exist; the carriage return after it is trimmed away, leaving it
  // empty.
  t.Orders = "C1\tAnn Lee\t1 Main St\t\tTown\tST\t12345\t555-1212\ta@b.c\t2024-03-11\t19.99\tDelivery\t\r\n";
  t.Alerts = "";
  return t;
}

TEST(BatchReader, GoodBatchReadsEveryField) {
  TStoreBatch b;
  std::string error;
  ASSERT_TRUE(ParseStoreBatch(GoodTexts(), b, error)) << error;
  EXPECT_EQ(b.Header.StoreCode, "ST1");
  EXPECT_EQ(b.Header.RemoteBatch, 42);
  // 2024-03-11 is day 738956, so the 17th is 738962 and the 18th, its 02:00:00 dropped, is 738963.
  EXPECT_EQ(b.Header.DayFrom, 738956);
  EXPECT_EQ(b.Header.DayTo, 738962);
  EXPECT_EQ(b.Header.Transmitted, 738963);
  ASSERT_EQ(b.Financials.size(), 2u);
  EXPECT_EQ(b.Financials[0].Type, "Sales");
  EXPECT_EQ(b.Financials[0].Category, "Soda");
  EXPECT_EQ(b.Financials[0].Gross, Currency(125000));
  EXPECT_EQ(b.Financials[0].Discount, Currency(5000));
  EXPECT_EQ(b.Financials[0].Net, Currency(120000));
  EXPECT_EQ(b.Financials[1].Type, "Paid Out");
  // An empty amount stays without a value, so it remains distinct from a stated 0.
  EXPECT_FALSE(b.Financials[1].Gross.has_value());
  EXPECT_EQ(b.Financials[1].Net, Currency(-32500));
  ASSERT_EQ(b.Orders.size(), 1u);
  EXPECT_EQ(Join(b.Orders[0].Texts), "[C1][Ann Lee][1 Main St][][Town][ST][12345][555-1212][a@b.c]");
  EXPECT_EQ(b.Orders[0].BusinessDay, 738956);
  EXPECT_EQ(b.Orders[0].OrderAmount, Currency(199900));
  EXPECT_EQ(b.Orders[0].ServiceType, "Delivery");
  EXPECT_FALSE(b.Orders[0].CustomerSince.has_value());
  EXPECT_TRUE(b.Alerts.empty());
}

// Each case spoils one file of a good batch; the batch is refused with the file and record named.
TEST(BatchReader, FaultsRefuseTheWholeBatch) {
  // The file number indexes the array in the loop below: 0 header, 1 financials, 2 orders, 3
  // alerts. The fault is only a part of the expected message.
  struct Case { int file; const char* text; const char* fault; };
  // With a blank line between two records, the bad date on the third line is reported as record 2.
  // A line of five tabs is not blank: it has six empty fields and fails on its date.
  const Case cases[] = {
      {0, "", "Header.txt holds no record"},
      {0, "\r\n\r\n", "Header.txt holds no record"},
      {0, "ST1\t42\t2024-03-11\t2024-03-17\t2024-03-18", "Header.txt, record 1: has 5 fields, 6 are needed"},
      {0, "\t42\t2024-03-11\t2024-03-17\t2024-03-18\tY", "store code must have 1 to 10"},
      {0, "ABCDEFGHIJK\t42\t2024-03-11\t2024-03-17\t2024-03-18\tY", "store code must have 1 to 10"},
      {0, "ST1\t4x\t2024-03-11\t2024-03-17\t2024-03-18\tY", "field 2: '4x' is not a whole number"},
      {0, "ST1\t$1F\t2024-03-11\t2024-03-17\t2024-03-18\tY", "is not a whole number"},
      {0, "ST1\t1.5\t2024-03-11\t2024-03-17\t2024-03-18\tY", "is not a whole number"},
      {0, "ST1\t99999999999\t2024-03-11\t2024-03-17\t2024-03-18\tY", "is not a whole number"},
      {0, "ST1\t42\t2024-03-11\t2024-13-17\t2024-03-18\tY", "field 4: '2024-13-17' is not a valid date"},
      {0, "ST1\t42\t2024-03-11\t2024-03-17\t\tY", "field 5: '' is not a valid date"},
      {1, "2024-03-11\tSales\tSoda\t1\t2\t3\n\n2024-02-30\tSales\tSoda\t1\t2\t3",
       "FinancialResults.txt, record 2: field 1: '2024-02-30' is not a valid date"},
      {1, "\t\t\t\t\t", "record 1: field 1: '' is not a valid date"},
      {1, "2024-03-11\tSales\tSoda\t1\t2", "record 1: has 5 fields, 6 are needed"},
      {1, "2024-03-11\tSales\tSoda\t1\t2x\t3", "field 5: '2x' is not a valid amount"},
      {2, "C1\tA\t\t\t\t\t\t\t\t\t\tX", "CustomerOrders.txt, record 1: has 12 fields, 13 are needed"},
      {2, "C1\tA\t\t\t\t\t\t\t\t2024-03-11\t1.0.0\tX\t", "field 11: '1.0.0' is not a valid amount"},
      {2, "C1\tA\t\t\t\t\t\t\t\t\t\tX\t03/11/2024", "field 13: '03/11/2024' is not a valid date"},
      {3, "1\tLow Stock", "AlertMessages.txt, record 1: has 2 fields, 3 are needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TBatchTexts texts = GoodTexts();
    std::string* files[] = {&texts.Header, &texts.Financials, &texts.Orders, &texts.Alerts};
    *files[c.file] = c.text;
    TStoreBatch b;
    std::string error;
    EXPECT_FALSE(ParseStoreBatch(texts, b, error));
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
  }
}

// Amounts follow the process-wide decimal separator: under a comma a point is a fault.
TEST(BatchReader, AmountsUseTheProcessDecimalSeparator) {
  TNORVEXFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  SetFormatSettings(comma);
  TBatchTexts texts = GoodTexts();
  texts.Financials = "2024-03-11\tSales\tSoda\t12,5\t\t";
  // The good orders hold 19.99, which would itself be a fault under a comma.
  texts.Orders = "";
  TStoreBatch b;
  std::string error;
  const bool commaRead = ParseStoreBatch(texts, b, error);
  // Copied before the next parse reuses b, and only after a success, since a refused batch may
  // have no first financial line.
  const std::optional<Currency> gross = commaRead ? b.Financials[0].Gross : std::nullopt;
  texts.Financials = "2024-03-11\tSales\tSoda\t12.5\t\t";
  const bool pointRead = ParseStoreBatch(texts, b, error);
  // The outcomes are kept in locals so that the settings are restored before the first expectation
  // runs.
  ResetFormatSettings();
  EXPECT_TRUE(commaRead);
  EXPECT_EQ(gross, Currency(125000));
  EXPECT_FALSE(pointRead);
  EXPECT_NE(error.find("'12.5' is not a valid amount"), std::string::npos) << error;
}

// Only the files this archive wrote count: an older copy left in the folder is not read.
TEST(BatchReader, ReadStoreBatchTakesOnlyTheArchivesFiles) {
  TTempFolder folder;
  const TBatchTexts good = GoodTexts();
  // In the order of kBatchFileNames, because the loop pairs texts and names by index.
  const std::string texts[] = {good.Header, good.Financials, good.Orders, good.Alerts};
  for (size_t i = 0; i < 4; ++i) mailtest::WriteFile(folder / kBatchFileNames[i], texts[i]);

  TUnzipResult unzipped;
  unzipped.Ok = true;
  unzipped.Written = {"Header.txt", "FinancialResults.txt", "CustomerOrders.txt", "AlertMessages.txt"};
  TStoreBatch b;
  std::string error;
  ASSERT_TRUE(ReadStoreBatch(unzipped, folder.Path(), b, error)) << error;
  EXPECT_EQ(b.Header.StoreCode, "ST1");

  // AlertMessages.txt leaves the list but stays in the folder, so a success here would mean the
  // folder was trusted over the list.
  unzipped.Written.pop_back();
  EXPECT_FALSE(ReadStoreBatch(unzipped, folder.Path(), b, error));
  EXPECT_EQ(error, "The batch archive holds no AlertMessages.txt");

  // Four good files still lie in the folder, yet the failed unzip decides and its message is
  // passed on unchanged.
  TUnzipResult refused;
  refused.Error = "entry name is not a plain file name";
  EXPECT_FALSE(ReadStoreBatch(refused, folder.Path(), b, error));
  EXPECT_EQ(error, refused.Error);

  DeleteTextFiles(folder.Path());
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

// The checks of a new batch against the store's earlier batches, over 2024-03-11 (day 738956) .. 03-17.
TEST(BatchReader, MissingDaysAndOverlapRules) {
  const int32_t d11 = 738956;  // 2024-03-11
  // Works before the 11th too: day(1) is 738956 - 10 = 738946.
  auto day = [&](int n) { return d11 + (n - 11); };  // day n of March 2024
  struct Case {
    const char* name;
    std::vector<TEarlierBatch> earlier;
    int from, to;
    bool missing;
    int32_t overlap;
  };
  const TEarlierBatch a{7, kStatusImported, day(11), day(17)};
  // Missing days depend on the new first day alone, overlap on both ends. With batch 7 covering 11
  // to 17, a start on 18 leaves no gap, while 19 is two days past the latest and does. The range
  // 13 to 15 meets batches 12 and 8, and 8 is expected as the lower number although it is listed
  // second. In the last row the latest day is 17, from the first entry, not the 3rd, from the
  // last.
  const Case cases[] = {
      {"first batch of the store", {}, 18, 24, false, 0},
      {"one day after the latest", {a}, 18, 24, false, 0},
      {"two days after the latest", {a}, 19, 25, true, 0},
      {"two days before the latest", {a}, 15, 15, true, 7},
      {"far before, no overlap", {a}, 1, 5, true, 0},
      {"only failed, removed or empty earlier batches",
       {{3, kStatusFailed, day(1), day(7)}, {4, kStatusRemoved, day(1), day(7)}, {5, "", day(1), day(7)}},
       11, 17, false, 0},
      {"overlap with Imported", {a}, 17, 23, false, 7},
      {"overlap with Imported With Alerts", {{9, kStatusImportedWithAlerts, day(11), day(17)}}, 16, 22, false, 9},
      {"enclosing an older range", {{9, kStatusImported, day(13), day(14)}}, 12, 15, true, 9},
      {"inside an older range", {a}, 12, 13, true, 7},
      {"the first of several is named",
       {{12, kStatusImported, day(14), day(20)}, {8, kStatusImportedWithAlerts, day(11), day(13)}},
       13, 15, true, 8},
      {"adjacent before a later batch", {{9, kStatusImported, day(18), day(24)}}, 11, 17, true, 0},
      {"latest of several", {a, {9, kStatusImported, day(1), day(3)}}, 18, 20, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HasMissingDays(LatestImportedDay(c.earlier), day(c.from)), c.missing);
    EXPECT_EQ(FirstOverlap(c.earlier, day(c.from), day(c.to)), c.overlap);
  }
}

}  // namespace
}  // namespace norvex
