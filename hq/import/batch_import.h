#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hq/mail/batch_reader.h"

class QWidget;

namespace norvex {

// One store data batch into the company tables, on the program's remote session ("RemoteSession",
// "AppDatabase"): the batch row, its checks against the store's earlier batches, its financial results,
// orders and alerts, and its status. Every value reaches SQL as a parameter. Runs on the main thread; the
// questions and dialogs it opens are the program's own (the store entry and the category match).

// Headquarters alerts.
inline constexpr const char* kLocationHeadquarters = "Headquarters";
inline constexpr const char* kLocationRemote = "Remote";
inline constexpr const char* kAlertMissingDays = "Missing Days";
inline constexpr const char* kAlertMissingDaysText = "Missing days between the last batch and this batch";
inline constexpr const char* kAlertUnknownStore = "Unrecognized Store Code";
inline constexpr const char* kAlertUnknownStoreText =
    "The store code was not recognized and user chose not to add it to the system";
inline constexpr const char* kAlertOverlap = "Date Overlap";
inline constexpr const char* kAlertOverlapText = "Overlapping with previous batch: ";
inline constexpr const char* kAlertCategory = "Product Category";
inline constexpr const char* kAlertCategoryText = "The process of matching product categories was cancelled";
// The category match dialog's answer when the user cancelled the import.
inline constexpr const char* kCategoryCancelled = "!cancelled!";

// What a batch run shows and asks; the import window gives its status line (which lets pending events run).
struct TImportContext {
  QWidget* Owner = nullptr;
  std::function<void(const std::string&)> ShowStatus;
  int* CompletedCount = nullptr;  // batches that reached their orders and alerts in this run
};

enum class TBatchOutcome {
  Ended,    // the batch row has its status ("Failed" included)
  Refused,  // the batch did not pass its checks: nothing was written
  Error     // a database error: the batch's results and orders were removed, its row set "Failed" if possible
};

struct TBatchResult {
  TBatchOutcome Outcome = TBatchOutcome::Refused;
  int32_t Number = 0;
  std::string Status;
  std::string Error;  // Refused and Error: the reason
};

// Runs one batch from the files `unzipped` wrote into `folder`. With redoNumber 0 a new batch row is made
// from the header, holding `archive` (the bytes as received); otherwise the batch row with that number is
// imported again with its own store code and dates (its alerts are added again). The batch is read and
// checked whole first.
TBatchResult RunImport(const TImportContext& context, const TUnzipResult& unzipped, const std::string& folder,
                       const std::string& archive, int32_t redoNumber);

// Runs a statement on the company database whose one parameter, :Batch, is the batch number.
void ExecForBatch(const std::string& sql, int32_t batch);

// Appends an alert row to the batch, dated with the server's date.
void AddAlertToBatch(int32_t batch, const std::string& location, const std::string& type,
                     const std::string& description);

}  // namespace norvex
