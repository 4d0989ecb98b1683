/*
 * Turns the four tab-separated texts of a store batch into typed records and answers questions
 * about how a batch's days fit those imported earlier. ReadStoreBatch takes the result of the
 * unpacking, loads the files and passes them to ParseStoreBatch, which runs one parser per file in
 * the order of kBatchFileNames. The parsers share TRecordReader, whose checks return false after
 * writing the error text, so they can be chained with && and the first fault is the one reported.
 * The day checks at the end work on a list of earlier batches and count only those with an
 * imported status.
 */
#include "hq/mail/batch_reader.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/number_text.h"

namespace norvex {
namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and be
// stripped as blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }

// The non-empty lines of a file's text, a trailing carriage return dropped from each.
std::vector<std::string_view> RecordLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final line feed the rest of the text is the last line, and emptying the view ends
    // the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Reads the records of one file, stopping at the first fault, which names the file and the record.
class TRecordReader {
 public:
  // Keeps a reference to the caller's error string, which must outlive the reader.
  TRecordReader(const char* fileName, std::string& error) : FFile(fileName), FError(error) {}

  // The record's fields; false when it carries fewer than `count`.
  bool Split(std::string_view line, size_t index, size_t count) {
    // Records are numbered from 1 and empty lines are not counted, so in a file with blank lines
    // the number can be lower than the line number an editor shows.
    FRecord = index + 1;
    FFields = ParseDelimited(line, '\t');
    if (FFields.size() >= count) return true;
    return Fail("has " + std::to_string(FFields.size()) + " fields, " + std::to_string(count) + " are needed");
  }

  // Fields are numbered from 1, as in the error texts. The number must not exceed the count that
  // Split has just confirmed, as nothing is checked here.
  const std::string& Text(size_t field) const { return FFields[field - 1]; }

  bool Date(size_t field, int32_t& day) {
    if (ConvertSQLDate(Text(field), day)) return true;
    return Fail("field " + std::to_string(field) + ": '" + Text(field) + "' is not a valid date");
  }

  // An empty field is valid and leaves the day unset; a field with text must be a proper date.
  bool OptionalDate(size_t field, std::optional<int32_t>& day) {
    if (Text(field).empty()) return true;
    int32_t value = 0;
    if (!Date(field, value)) return false;
    day = value;
    return true;
  }

  bool OptionalAmount(size_t field, std::optional<Currency>& amount) {
    if (Text(field).empty()) return true;
    try {
      // The decimal separator comes from the current format settings, so how an amount is read
      // depends on them. The exception for a bad amount is turned into an ordinary failure that
      // names the record.
      amount = TextToCurr(Text(field), GetFormatSettings()->DecimalSeparator);
      return true;
    } catch (const EConvertError&) {
      return Fail("field " + std::to_string(field) + ": '" + Text(field) + "' is not a valid amount");
    }
  }

  bool Fail(const std::string& what) {
    FError = std::string(FFile) + ", record " + std::to_string(FRecord) + ": " + what;
    return false;
  }

 private:
  const char* FFile;
  std::string& FError;
  size_t FRecord = 0;
  std::vector<std::string> FFields;
};

// Accepts an optional sign followed by digits only. For an empty text or a lone sign, start equals
// the size, and the text is refused before the digit test, which would pass on an empty range.
bool IsWholeNumber(const std::string& text, int32_t& value) {
  const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (start == text.size()) return false;
  if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return TryTextToInt32(text, value);
}

// Reads the first record only; further lines are ignored. Unlike the other three files, this one
// must hold a record. Six fields are required, though just the first five are used.
bool ParseHeader(std::string_view text, TBatchHeader& header, std::string& error) {
  TRecordReader r(kBatchFileNames[0], error);
  const std::vector<std::string_view> lines = RecordLines(text);
  if (lines.empty()) {
    error = std::string(kBatchFileNames[0]) + " holds no record";
    return false;
  }
  if (!r.Split(lines[0], 0, 6)) return false;
  header.StoreCode = r.Text(1);
  if (header.StoreCode.empty() || header.StoreCode.size() > kMaxStoreCodeLength) {
    return r.Fail("the store code must have 1 to " + std::to_string(kMaxStoreCodeLength) + " characters");
  }
  if (!IsWholeNumber(r.Text(2), header.RemoteBatch)) {
    return r.Fail("field 2: '" + r.Text(2) + "' is not a whole number");
  }
  return r.Date(3, header.DayFrom) && r.Date(4, header.DayTo) && r.Date(5, header.Transmitted);
}

// An empty file is valid and adds nothing. Records are appended as they pass, so after a fault the
// list still holds those before it.
bool ParseFinancials(std::string_view text, std::vector<TFinancialLine>& out, std::string& error) {
  TRecordReader r(kBatchFileNames[1], error);
  const std::vector<std::string_view> lines = RecordLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    TFinancialLine line;
    if (!r.Split(lines[i], i, 6) || !r.Date(1, line.BusinessDay)) return false;
    line.Type = r.Text(2);
    line.Category = r.Text(3);
    if (!r.OptionalAmount(4, line.Gross) || !r.OptionalAmount(5, line.Discount) || !r.OptionalAmount(6, line.Net)) {
      return false;
    }
    out.push_back(std::move(line));
  }
  return true;
}

bool ParseOrders(std::string_view text, std::vector<TOrderLine>& out, std::string& error) {
  TRecordReader r(kBatchFileNames[2], error);
  const std::vector<std::string_view> lines = RecordLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    TOrderLine line;
    if (!r.Split(lines[i], i, 13)) return false;
    // The first nine fields are kept as plain text, so Texts[0] is field 1 and Texts[8] is field
    // 9. Fields 10 to 13 have members of their own.
    for (size_t f = 1; f <= 9; ++f) line.Texts.push_back(r.Text(f));
    line.ServiceType = r.Text(12);
    if (!r.OptionalDate(10, line.BusinessDay) || !r.OptionalAmount(11, line.OrderAmount) ||
        !r.OptionalDate(13, line.CustomerSince)) {
      return false;
    }
    out.push_back(std::move(line));
  }
  return true;
}

bool ParseAlerts(std::string_view text, std::vector<TAlertLine>& out, std::string& error) {
  TRecordReader r(kBatchFileNames[3], error);
  const std::vector<std::string_view> lines = RecordLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!r.Split(lines[i], i, 3)) return false;
    // Field 1 must be present to make up the count but is not kept.
    out.push_back({r.Text(2), r.Text(3)});
  }
  return true;
}

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// Cuts at each delimiter first and trims each piece afterwards, so empty fields keep their place:
// with a tab as delimiter, "a", tab, tab, " b " gives "a", "" and "b". An empty line gives one
// empty field, and a delimiter at the end gives an empty last one.
std::vector<std::string> ParseDelimited(std::string_view line, char delimiter) {
  std::vector<std::string> fields;
  for (;;) {
    const size_t end = line.find(delimiter);
    std::string_view part = line.substr(0, end);
    while (!part.empty() && IsBlankOrControl(part.front())) part.remove_prefix(1);
    while (!part.empty() && IsBlankOrControl(part.back())) part.remove_suffix(1);
    fields.emplace_back(part);
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end + 1);
  }
}

// Takes year, month and day from fixed places, so "2024-03-05 10:00" gives 2024, 3 and 5. The
// characters between the numbers are skipped and those after the tenth ignored; TryEncodeDate
// decides whether the day exists.
bool ConvertSQLDate(std::string_view text, int32_t& date) {
  // The lambda below indexes up to position 9 without a check of its own.
  if (text.size() < 10) return false;
  auto number = [&](size_t from, size_t count, int& value) {
    value = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0;
  return number(0, 4, year) && number(5, 2, month) && number(8, 2, day) && TryEncodeDate(year, month, day, date);
}

bool ParseStoreBatch(const TBatchTexts& texts, TStoreBatch& batch, std::string& error) {
  // The parsers append to their lists and leave optional values alone, so records of an earlier
  // call would otherwise stay. After a failure the batch may be partly filled and should not be
  // used.
  batch = TStoreBatch();
  return ParseHeader(texts.Header, batch.Header, error) && ParseFinancials(texts.Financials, batch.Financials, error) &&
         ParseOrders(texts.Orders, batch.Orders, error) && ParseAlerts(texts.Alerts, batch.Alerts, error);
}

bool ReadStoreBatch(const TUnzipResult& unzipped, const std::string& folder, TStoreBatch& batch,
                    std::string& error) {
  if (!unzipped.Ok) {
    error = unzipped.Error;
    return false;
  }
  TBatchTexts texts;
  // Must stay in the order of kBatchFileNames, as the loop pairs the two by index.
  std::string* targets[] = {&texts.Header, &texts.Financials, &texts.Orders, &texts.Alerts};
  for (size_t i = 0; i < 4; ++i) {
    const std::string name = kBatchFileNames[i];
    // Goes by what this unpacking wrote, not by what lies in the folder. An archive with only
    // Header.txt and FinancialResults.txt unpacks with Ok set but is refused here at
    // CustomerOrders.txt.
    if (std::find(unzipped.Written.begin(), unzipped.Written.end(), name) == unzipped.Written.end()) {
      error = "The batch archive holds no " + name;
      return false;
    }
    if (!ReadText(folder + "/" + name, *targets[i])) {
      error = "Cannot read " + name;
      return false;
    }
  }
  return ParseStoreBatch(texts, batch, error);
}

void DeleteTextFiles(const std::string& folder) {
  // The result of unlink is ignored, so a file that is already gone does not matter. The saved
  // archive itself stays.
  for (const char* name : kBatchFileNames) unlink((folder + "/" + name).c_str());
}

bool CountsAsImported(std::string_view status) {
  return status == kStatusImported || status == kStatusImportedWithAlerts;
}

// The result is empty when no imported batch has an end day, which HasMissingDays takes as nothing
// to compare with.
std::optional<int32_t> LatestImportedDay(const std::vector<TEarlierBatch>& earlier) {
  std::optional<int32_t> latest;
  for (const TEarlierBatch& b : earlier) {
    if (CountsAsImported(b.Status) && b.DayTo && (!latest || *b.DayTo > *latest)) latest = b.DayTo;
  }
  return latest;
}

bool HasMissingDays(std::optional<int32_t> latestImportedDay, int32_t dayFrom) {
  if (!latestImportedDay) return false;
  // Widened to 64 bits so that the subtraction cannot overflow. With a latest day of 100, a start
  // on 99, 100 or 101 gives false, while 102 (gap 2) and 98 (gap -2) give true.
  const int64_t gap = static_cast<int64_t>(dayFrom) - *latestImportedDay;
  return gap > 1 || gap < -1;
}

// Returns the lowest number among the imported batches that share a day with the given range,
// whatever the order of the list, or 0 when there is none.
int32_t FirstOverlap(const std::vector<TEarlierBatch>& earlier, int32_t dayFrom, int32_t dayTo) {
  int32_t first = 0;
  for (const TEarlierBatch& b : earlier) {
    if (!CountsAsImported(b.Status) || !b.DayFrom || !b.DayTo) continue;
    // Both ends count as part of a range: an earlier batch for days 10 to 12 overlaps 12 to 15,
    // since 10 <= 15 and 12 >= 12, but not 13 to 15.
    if (*b.DayFrom <= dayTo && *b.DayTo >= dayFrom && (first == 0 || b.Number < first)) first = b.Number;
  }
  return first;
}

}  // namespace norvex
