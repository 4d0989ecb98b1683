#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/numeric_utils.h"
#include "hq/mail/batch_archive.h"

namespace norvex {

// Reading a store data batch: the four tab-separated text files of one archive, each record one line (empty
// lines skipped, a trailing carriage return dropped), each field trimmed. A batch is read and checked whole
// before the import writes anything: every record of every file must carry its fields, every date its digits
// by position, every amount the process-wide decimal separator. Dates are day numbers (engine/foundation/
// date_arith.h); amounts are Currency (ten-thousandths).

// The fields of a record: the text is cut at every delimiter, so n delimiters give n + 1 fields, an empty part
// an empty field; each field is trimmed of leading and trailing blanks and control characters.
std::vector<std::string> ParseDelimited(std::string_view line, char delimiter);

// A "YYYY-MM-DD" date read by position: year from characters 1-4, month from 6-7, day from 9-10, each all
// decimal digits; characters 5 and 8 and anything after 10 are not looked at. False for a shorter text, a
// non-digit in those places or a day that does not exist.
bool ConvertSQLDate(std::string_view text, int32_t& date);

// The longest store code the batch row holds; a longer one would be cut on write and never match again.
inline constexpr size_t kMaxStoreCodeLength = 10;

struct TBatchHeader {
  std::string StoreCode;       // 1 to 10 characters
  int32_t RemoteBatch = 0;     // the store's own batch number
  int32_t DayFrom = 0;         // first business day
  int32_t DayTo = 0;           // last business day
  int32_t Transmitted = 0;     // the day the store sent the batch (its time is not kept)
};

struct TFinancialLine {
  int32_t BusinessDay = 0;
  std::string Type;             // "Sales" lines carry a product category
  std::string Category;         // the store's own category
  std::optional<Currency> Gross;
  std::optional<Currency> Discount;
  std::optional<Currency> Net;
};

struct TOrderLine {
  // "Customer Code", "Customer Name", "Street 1", "Street 2", "City", "State", "Zip Code", "Phone", "Email".
  std::vector<std::string> Texts;
  std::optional<int32_t> BusinessDay;
  std::optional<Currency> OrderAmount;
  std::string ServiceType;
  std::optional<int32_t> CustomerSince;
};

struct TAlertLine {
  std::string Type;
  std::string Description;
};

struct TStoreBatch {
  TBatchHeader Header;
  std::vector<TFinancialLine> Financials;
  std::vector<TOrderLine> Orders;
  std::vector<TAlertLine> Alerts;
};

// The texts of the four files, in the order of kBatchFileNames.
struct TBatchTexts {
  std::string Header;
  std::string Financials;
  std::string Orders;
  std::string Alerts;
};

// Reads and checks a whole batch. False with the first fault in `error` (the file, its record number counted
// over non-empty lines, and what is wrong); `batch` is then not to be used.
bool ParseStoreBatch(const TBatchTexts& texts, TStoreBatch& batch, std::string& error);

// The batch files `unzipped` wrote into `folder`, read and checked. A file this archive did not hold is a
// fault even when an older copy lies in the folder.
bool ReadStoreBatch(const TUnzipResult& unzipped, const std::string& folder, TStoreBatch& batch,
                    std::string& error);

// Deletes the four batch files from `folder` (those that are there).
void DeleteTextFiles(const std::string& folder);

// The statuses a batch row takes.
inline constexpr const char* kStatusImported = "Imported";
inline constexpr const char* kStatusImportedWithAlerts = "Imported With Alerts";
inline constexpr const char* kStatusFailed = "Failed";
inline constexpr const char* kStatusRemoved = "Removed";

// An earlier batch of the same store, as the checks of a new batch see it.
struct TEarlierBatch {
  int32_t Number = 0;
  std::string Status;
  std::optional<int32_t> DayFrom;
  std::optional<int32_t> DayTo;
};

// True for the statuses whose days count as imported: "Imported" and "Imported With Alerts".
bool CountsAsImported(std::string_view status);

// The latest last day of the imported batches, or nothing when there is none.
std::optional<int32_t> LatestImportedDay(const std::vector<TEarlierBatch>& earlier);

// Days are missing when the latest imported day and the new first day lie more than one whole day apart,
// in either direction. Nothing imported yet: no missing days.
bool HasMissingDays(std::optional<int32_t> latestImportedDay, int32_t dayFrom);

// The lowest number of an imported batch whose range meets the new range (its first day not after the new
// last day and its last day not before the new first day), or 0 when none does. A range that ends the day
// before the other begins does not meet it.
int32_t FirstOverlap(const std::vector<TEarlierBatch>& earlier, int32_t dayFrom, int32_t dayTo);

}  // namespace norvex
