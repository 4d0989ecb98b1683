/*
 * Loads one store batch into the company tables and records how that went. RunImport reads the
 * unzipped files into memory and hands them to a TBatchRun, which makes or finds the ImportBatch
 * row, checks it against the store's earlier batches, writes results, orders and alerts, and sets
 * the status last. The batch number and the store key from the first step are used by the later
 * ones. No transaction is opened here: rows are posted one by one, and a cancelled or broken
 * import is undone by deletes on the batch number.
 */
#include "hq/import/batch_import.h"

#include <memory>
#include <stdexcept>

#include "engine/components/query.h"
#include "engine/components/remote_read_size.h"
#include "engine/components/table_component.h"
#include "engine/foundation/date_arith.h"
#include "hq/centres/category_dialogs.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/centres/entry_support.h"
#include "hq/data_module_main.h"
#include "hq/ui/list_window.h"
#include "platform/base/code_page.h"
#include "platform/dataset/field.h"
#include "platform/qt/dialogs.h"

namespace norvex {
namespace {

// The batch files are 8-bit text (Windows-1252); the tables take UTF-8.
std::string Utf8(const std::string& ansi) { return AnsiToUTF8(ansi); }

// The time part is zero, so the value is midnight at the start of the day.
double DayValue(int32_t day) { return DateTimeToFloat(TNORVEXDateTime{day, 0}); }

// Returns the query with its SQL set but not yet run: the caller fills the parameters, then calls
// Open for a SELECT or ExecSQL for a change. It has no owner object, so the unique_ptr alone frees
// it.
std::unique_ptr<TNORVEXQuery> ImportQuery(const std::string& sql) {
  auto q = std::make_unique<TNORVEXQuery>(nullptr);
  q->SetSessionName("RemoteSession");
  q->SetDatabaseName("AppDatabase");
  q->SetSQLText(sql);
  return q;
}

// The parentheses matter because this text is appended after an AND. Without them AND would bind
// tighter than OR, and 'Imported With Alerts' rows of other stores would match too. "Failed"
// batches do not count as earlier ones.
const char* const kImportedStatuses = "(\"Status\" = 'Imported' OR \"Status\" = 'Imported With Alerts')";

// The batch's store code and range, as the checks take them.
struct TBatchKey {
  // UTF-8, as the tables hold it, so it can be used for lookups and parameters without converting
  // again.
  std::string StoreCode;
  // Day numbers without a time; both ends belong to the range.
  int32_t DayFrom = 0;
  int32_t DayTo = 0;
};

// Meant for a single Run, since the result and key stay in the members. The context and batch are
// held by reference and must outlive the object.
class TBatchRun {
 public:
  TBatchRun(const TImportContext& context, const TStoreBatch& batch) : FContext(context), FBatch(batch) {}

  TBatchResult Run(const std::string& archive, int32_t redoNumber) {
    // On a redo the number is known from the start; for a new batch it stays 0 until the row has
    // been posted. The catch block below relies on this.
    FResult.Number = redoNumber;
    try {
      if (redoNumber == 0) {
        Status("Importing header and creating a batch...");
        ImportHeaderAndCreateBatch(archive);
      } else if (!ReadBatchKey(redoNumber)) {
        // Returns before anything is written, so there is no cleanup and no PostImportDone for
        // this case.
        FResult.Outcome = TBatchOutcome::Refused;
        FResult.Error = "Batch not found!";
        return FResult;
      }
      Import();
      // "Ended" means only that the run reached its end; the status may still be "Failed".
      FResult.Outcome = TBatchOutcome::Ended;
    } catch (const std::exception& e) {
      FResult.Outcome = TBatchOutcome::Error;
      FResult.Error = e.what();
      // With number 0 there is no batch to which rows could belong, so there is nothing to delete
      // or mark.
      if (FResult.Number != 0) CleanUpAfterError();
    }
    return FResult;
  }

 private:
  void Status(const std::string& text) {
    if (FContext.ShowStatus) FContext.ShowStatus(text);
  }

  void ImportHeaderAndCreateBatch(const std::string& archive) {
    TDataModuleMain& data = EntryDataModule();
    auto table = CompanyTable("ImportBatch", "By Number");
    table->Open();
    table->Append();
    const TBatchHeader& h = FBatch.Header;
    // Set before the fields are filled, because the checks in Import use this key and not the
    // header. A redo gets the same key from ReadBatchKey.
    FKey = {Utf8(h.StoreCode), h.DayFrom, h.DayTo};
    table->FieldByName("Store Code")->SetAsString(FKey.StoreCode);
    table->FieldByName("Remote Batch")->SetAsInteger(h.RemoteBatch);
    table->FieldByName("Business Day From")->SetAsDateTime(DayValue(h.DayFrom));
    table->FieldByName("Business Day To")->SetAsDateTime(DayValue(h.DayTo));
    table->FieldByName("Remote Transmitted")->SetAsDateTime(DayValue(h.Transmitted));
    table->FieldByName("Date Created")->SetAsDateTime(DateTimeToFloat(data.GetServerDateTime()));
    table->FieldByName("User Code")->SetAsString(data.UserID());
    // The reference cast throws std::bad_cast if the column is not a blob field, which Run reports
    // like a database error. The archive is stored as raw bytes, without the text conversion.
    dynamic_cast<TBlobField&>(*table->FieldByName("Import Data")).SetAsBytes(archive);
    table->Post();
    // Read back only after Post, as nothing above assigns it. The rows of this batch are linked by
    // this number, so the import stops if there is none.
    FResult.Number = table->FieldByName("Number")->AsInteger();
    if (FResult.Number <= 0) throw std::runtime_error("The new batch row has no number");
  }

  // Takes the key from the stored row, so a redo keeps that row's store code and dates even if the
  // header in the files differs. The code is already UTF-8 and is not converted. False when there
  // is no such row.
  bool ReadBatchKey(int32_t number) {
    auto table = CompanyTable("ImportBatch", "By Number");
    table->Open();
    if (!table->FindKey({Variant(number)})) return false;
    FKey.StoreCode = table->FieldByName("Store Code")->AsString();
    FKey.DayFrom = FloatToDateTime(table->FieldByName("Business Day From")->AsDateTime()).Date;
    FKey.DayTo = FloatToDateTime(table->FieldByName("Business Day To")->AsDateTime()).Date;
    return true;
  }

  // The three checks run one after another without an early exit, so a batch can collect several
  // alerts. Missing days only lower the status to "with alerts", while an unknown store or an
  // overlap makes it "Failed" and nothing later raises it again. Example: a gap plus an overlap
  // leaves two alerts, status "Failed", and no results or orders.
  void Import() {
    std::string status = kStatusImported;
    if (CheckForMissingDays()) {
      AddAlertToBatch(FResult.Number, kLocationHeadquarters, kAlertMissingDays, kAlertMissingDaysText);
      status = kStatusImportedWithAlerts;
    }
    // The user is asked only when the lookup fails, because && stops at a known store.
    if (!StoreKnown() && !AskToAddStore()) {
      AddAlertToBatch(FResult.Number, kLocationHeadquarters, kAlertUnknownStore, kAlertUnknownStoreText);
      status = kStatusFailed;
    }
    if (const int32_t older = CheckForOverlap(); older != 0) {
      AddAlertToBatch(FResult.Number, kLocationHeadquarters, kAlertOverlap, kAlertOverlapText + std::to_string(older));
      status = kStatusFailed;
    }
    if (status != kStatusFailed) {
      Status("Importing financial data...");
      if (!ImportFinancials()) {
        Status("Cancelling import...");
        // Lines before the cancelled one are already posted and must go. Orders are written later,
        // so only the financial results need deleting.
        CancelBatchImport(FResult.Number);
        AddAlertToBatch(FResult.Number, kLocationHeadquarters, kAlertCategory, kAlertCategoryText);
        status = kStatusFailed;
      }
    }
    if (status != kStatusFailed) {
      Status("Importing customer orders...");
      ImportCustomerOrders();
      Status("Import alerts...");
      // Without alerts in the file the status stays as it was, so "with alerts" from missing days
      // is kept.
      if (ImportAlerts()) status = kStatusImportedWithAlerts;
      int completed = 1;
      // The counter belongs to the caller and runs across batches: at 2 it becomes 3 and the text
      // says "Batch 3 completed". Without a counter the text says 1.
      if (FContext.CompletedCount != nullptr) completed = ++*FContext.CompletedCount;
      Status("Batch " + std::to_string(completed) + " completed");
    }
    // Written last, so the row shows an imported status only after its results, orders and alerts
    // have been posted.
    SetStatus(status);
    FResult.Status = status;
    PostImportDone();
  }

  bool CheckForMissingDays() {
    // MAX gives one row even when no batch matches, with NULL as its value. That NULL becomes an
    // empty optional, which tells HasMissingDays that the store has no earlier imported batch.
    auto q = ImportQuery("SELECT MAX(\"Business Day To\") AS \"Latest Day To\" FROM \"ImportBatch\" WHERE \"Store Code\" = "
                         ":StoreCode AND " + std::string(kImportedStatuses));
    q->ParamByName("StoreCode")->SetAsString(FKey.StoreCode);
    q->Open();
    TField* latest = q->FieldByName("Latest Day To");
    std::optional<int32_t> day;
    if (!latest->IsNull()) day = FloatToDateTime(latest->AsDateTime()).Date;
    return HasMissingDays(day, FKey.DayFrom);
  }

  bool StoreKnown() {
    auto store = CompanyTable("Store", "BY CODE");
    store->Open();
    return store->FindKey({Variant(FKey.StoreCode)});
  }

  // The question; Yes opens a new store with the code, and the import goes on whatever it returns.
  bool AskToAddStore() {
    const std::string question =
        "Store Code: " + FKey.StoreCode + "\n\nThis Store Code was not found.  Do you want to add this store?";
    if (Dialogs::Show(TDialogKind::Information, question, TDialogButtons::YesNo) != TDialogAnswer::Yes) return false;
    StoreEntry::Execute(FContext.Owner, FKey.StoreCode, false, true);
    return true;
  }

  // The number of the first imported batch of the store whose range meets this one, or 0.
  int32_t CheckForOverlap() {
    // Two ranges meet when each starts no later than the other ends. For a batch of days 10 to 14,
    // an earlier 14 to 16 matches (14 <= 14 and 16 >= 10), but 15 to 16 does not, as 15 <= 14 is
    // false.
    auto q = ImportQuery("SELECT \"Number\", \"Status\", \"Business Day From\", \"Business Day To\" FROM \"ImportBatch\" "
                         "WHERE \"Store Code\" = :StoreCode AND " + std::string(kImportedStatuses) +
                         " AND \"Business Day From\" <= :DayTo AND \"Business Day To\" >= :DayFrom");
    q->ParamByName("StoreCode")->SetAsString(FKey.StoreCode);
    q->ParamByName("DayTo")->SetAsDate(DayValue(FKey.DayTo));
    q->ParamByName("DayFrom")->SetAsDate(DayValue(FKey.DayFrom));
    q->Open();
    UseBlockRemoteReads(*q);
    std::vector<TEarlierBatch> earlier;
    for (q->First(); !q->Eof(); q->Next()) {
      earlier.push_back({q->FieldByName("Number")->AsInteger(), q->FieldByName("Status")->AsString(),
                         FloatToDateTime(q->FieldByName("Business Day From")->AsDateTime()).Date,
                         FloatToDateTime(q->FieldByName("Business Day To")->AsDateTime()).Date});
    }
    return FirstOverlap(earlier, FKey.DayFrom, FKey.DayTo);
  }

  // The head office's category for the store's: a category of that description, a stored match, or the
  // user's choice in the match dialog (which stores the match). Empty with `cancelled` set when the user
  // cancelled the import there.
  std::string MatchCategory(const std::string& remote, bool& cancelled) {
    // Opened at the first "Sales" line and kept for the rest of the run, so a batch without such
    // lines never opens these tables.
    if (!FCategories) {
      FCategories = CompanyTable("ProductCategory", "By Description");
      FCategories->Open();
      FMatches = CompanyTable("ProductCategoryMatch", "By Remote Category");
      FMatches->Open();
    }
    if (FCategories->FindKey({Variant(remote)})) return FCategories->FieldByName("Description")->AsString();
    // The match dialog may have stored a new row since this table was opened. Refreshing first
    // lets a second line with the same category find that match instead of asking again.
    FMatches->Refresh();
    if (FMatches->FindKey({Variant(remote)})) return FMatches->FieldByName("Headquarters Category")->AsString();
    const std::string chosen = CategoryMatchEntry::Execute(FContext.Owner, remote, false, true);
    // The dialog reports a cancel through a reserved text, which must not reach the table as a
    // category. The two returns above leave `cancelled` untouched, so the caller has to pass it in
    // as false.
    cancelled = chosen == kCategoryCancelled;
    return cancelled ? std::string() : chosen;
  }

  // False when the user cancelled a category match: the file stops there.
  bool ImportFinancials() {
    TDataModuleMain& data = EntryDataModule();
    auto table = CompanyTable("FinancialResults", "By Number");
    table->Open();
    for (const TFinancialLine& line : FBatch.Financials) {
      std::string category;
      // Only "Sales" lines carry a category. It is settled before Append, so a cancel leaves no
      // half-filled row behind; lines already posted are left for the caller to delete.
      if (line.Type == "Sales") {
        bool cancelled = false;
        category = MatchCategory(Utf8(line.Category), cancelled);
        if (cancelled) return false;
      }
      table->Append();
      table->FieldByName("Import Batch")->SetAsInteger(FResult.Number);
      table->FieldByName("Business Day")->SetAsDateTime(DayValue(line.BusinessDay));
      table->FieldByName("Store Code")->SetAsString(FKey.StoreCode);
      table->FieldByName("Type")->SetAsString(Utf8(line.Type));
      if (line.Type == "Sales") table->FieldByName("Product Category")->SetAsString(category);
      // An amount absent from the file leaves its field unset instead of writing 0.
      if (line.Gross) table->FieldByName("Gross Amount")->SetAsCurrency(*line.Gross);
      if (line.Discount) table->FieldByName("Total Discount")->SetAsCurrency(*line.Discount);
      if (line.Net) table->FieldByName("Net Amount")->SetAsCurrency(*line.Net);
      table->FieldByName("Date Created")->SetAsDateTime(DateTimeToFloat(data.GetServerDateTime()));
      table->Post();
    }
    return true;
  }

  void ImportCustomerOrders() {
    // Matched to the line's texts by position: Texts[3] goes to "Street 2". The loop below runs
    // over Texts, so this list needs at least as many names, in the same order.
    static const char* const kTextFields[] = {"Customer Code", "Customer Name", "Street 1", "Street 2", "City",
                                              "State",         "Zip Code",      "Phone",    "Email"};
    TDataModuleMain& data = EntryDataModule();
    auto table = CompanyTable("CustomerOrder", "By Number");
    table->Open();
    for (const TOrderLine& line : FBatch.Orders) {
      table->Append();
      table->FieldByName("Import Batch")->SetAsInteger(FResult.Number);
      table->FieldByName("Store Code")->SetAsString(FKey.StoreCode);
      for (size_t i = 0; i < line.Texts.size(); ++i) table->FieldByName(kTextFields[i])->SetAsString(Utf8(line.Texts[i]));
      if (line.BusinessDay) table->FieldByName("Business Day")->SetAsDateTime(DayValue(*line.BusinessDay));
      if (line.OrderAmount) table->FieldByName("Order Amount")->SetAsCurrency(*line.OrderAmount);
      table->FieldByName("Service Type")->SetAsString(Utf8(line.ServiceType));
      if (line.CustomerSince) table->FieldByName("Customer Since")->SetAsDateTime(DayValue(*line.CustomerSince));
      table->FieldByName("Date Created")->SetAsDateTime(DateTimeToFloat(data.GetServerDateTime()));
      table->Post();
    }
  }

  // True when the file held at least one alert.
  bool ImportAlerts() {
    for (const TAlertLine& alert : FBatch.Alerts) {
      // The "Remote" location tells alerts sent by the store from those raised by the checks here.
      AddAlertToBatch(FResult.Number, kLocationRemote, Utf8(alert.Type), Utf8(alert.Description));
    }
    return !FBatch.Alerts.empty();
  }

  static void CancelBatchImport(int32_t batch) {
    ExecForBatch("DELETE FROM \"FinancialResults\" WHERE \"Import Batch\" = :Batch", batch);
  }

  void SetStatus(const std::string& status) {
    auto q = ImportQuery("UPDATE \"ImportBatch\" SET \"Status\" = :Status, \"Highlighted\" = :Highlighted WHERE "
                         "\"Number\" = :Batch");
    q->ParamByName("Status")->SetAsString(status);
    // Set together with the status, so a redo that ends as "Imported" or "Failed" also clears a
    // highlight from an earlier run.
    q->ParamByName("Highlighted")->SetAsBoolean(status == kStatusImportedWithAlerts);
    q->ParamByName("Batch")->SetAsInteger(FResult.Number);
    q->ExecSQL();
  }

  // After a database error: the batch's results and orders go (each step tried on its own) and the row is
  // set "Failed" where that still works.
  void CleanUpAfterError() {
    // Run calls this from its catch block, so an exception escaping here would leave Run and hide
    // the original error. Each step may fail again, for example if the connection is gone, and the
    // next is still tried. Alerts already added stay.
    auto attempt = [](const std::function<void()>& step) {
      try {
        step();
      } catch (const std::exception&) {
      }
    };
    const int32_t batch = FResult.Number;
    attempt([&] { ExecForBatch("DELETE FROM \"FinancialResults\" WHERE \"Import Batch\" = :Batch", batch); });
    attempt([&] { ExecForBatch("DELETE FROM \"CustomerOrder\" WHERE \"Import Batch\" = :Batch", batch); });
    attempt([&] {
      SetStatus(kStatusFailed);
      // Reached only if the UPDATE went through, so the result does not claim a "Failed" status
      // that could not be stored.
      FResult.Status = kStatusFailed;
    });
    PostImportDone();
  }

  const TImportContext& FContext;
  const TStoreBatch& FBatch;
  TBatchResult FResult;
  TBatchKey FKey;
  // Both are empty until MatchCategory first needs them.
  std::unique_ptr<TNORVEXTable> FCategories;
  std::unique_ptr<TNORVEXTable> FMatches;
};

}  // namespace

TBatchResult RunImport(const TImportContext& context, const TUnzipResult& unzipped, const std::string& folder,
                       const std::string& archive, int32_t redoNumber) {
  TStoreBatch batch;
  TBatchResult refused;
  // A default result already has the outcome Refused, so only the error text has to be filled in.
  // No batch row exists at this point for a new batch.
  if (!ReadStoreBatch(unzipped, folder, batch, refused.Error)) return refused;
  TBatchResult result = TBatchRun(context, batch).Run(archive, redoNumber);
  // Both tests are needed, because an ended run can still be "Failed". In the failed, refused and
  // error cases the text files stay in the folder.
  if (result.Outcome == TBatchOutcome::Ended && result.Status != kStatusFailed) DeleteTextFiles(folder);
  return result;
}

// Lets database errors through to the caller; during cleanup they are caught step by step.
void ExecForBatch(const std::string& sql, int32_t batch) {
  auto q = ImportQuery(sql);
  q->ParamByName("Batch")->SetAsInteger(batch);
  q->ExecSQL();
}

// Expects UTF-8 texts: ImportAlerts converts the store's alerts before calling.
void AddAlertToBatch(int32_t batch, const std::string& location, const std::string& type,
                     const std::string& description) {
  TDataModuleMain& data = EntryDataModule();
  auto table = CompanyTable("AlertMessage", "By Number");
  table->Open();
  table->Append();
  table->FieldByName("Import Batch")->SetAsInteger(batch);
  table->FieldByName("Location")->SetAsString(location);
  table->FieldByName("Type")->SetAsString(type);
  table->FieldByName("Description")->SetAsString(description);
  // Only the day is kept, unlike the results and orders, which store the server's time as well.
  table->FieldByName("Date Created")->SetAsDateTime(DayValue(data.GetServerDateTime().Date));
  table->Post();
}

}  // namespace norvex
