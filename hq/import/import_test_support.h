#pragma once

// The store data import on a real server: batches written as a store writes them and run into the company
// tables, with helpers that read back what a batch left.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/date_arith.h"
#include "hq/centres/centre_test_support.h"
#include "hq/import/batch_import.h"
#include "hq/mail/mail_test_support.h"

namespace norvex {
namespace test {

// The day number of day `d` of March 2024.
inline int32_t March(int d) {
  int32_t day = 0;
  TryEncodeDate(2024, 3, d, day);
  return day;
}

inline std::string Ymd(int d) {
  char text[16];
  std::snprintf(text, sizeof text, "2024-03-%02d", d);
  return text;
}

// A batch's four files as a store writes them.
struct TTestBatch {
  std::string Store = "ST1";
  int From = 11;
  int To = 17;
  std::vector<std::string> Financials;
  std::vector<std::string> Orders;
  std::vector<std::string> Alerts;
};

// The texts of the four files, in the archive's order.
inline std::vector<std::string> BatchTexts(const TTestBatch& b) {
  const std::string header = b.Store + "\t7\t" + Ymd(b.From) + "\t" + Ymd(b.To) + "\t" + Ymd(b.To) + " 23:10\tN\r\n";
  auto lines = [](const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& r : rows) text += r + "\r\n";
    return text;
  };
  return {header, lines(b.Financials), lines(b.Orders), lines(b.Alerts)};
}

// The batch as a zip archive, written by Python's zipfile (the reference writer) in `folder`.
inline std::string PythonZip(const TTestBatch& b, const std::string& folder) {
  const std::vector<std::string> texts = BatchTexts(b);
  std::filesystem::create_directories(folder + "/entries");
  std::string command = "python3 -c \"import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) "
                        "as z:\n  for n in sys.argv[3:]: z.write(sys.argv[2] + '/' + n, n)\" '" +
                        folder + "/batch.zip' '" + folder + "/entries'";
  for (size_t i = 0; i < 4; ++i) {
    mailtest::WriteFile(folder + "/entries/" + kBatchFileNames[i], texts[i]);
    command += std::string(" ") + kBatchFileNames[i];
  }
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "python3 could not write the archive";
  return mailtest::ReadFile(folder + "/batch.zip");
}

class ImportOnServer : public CentresOnServer {
 protected:
  void SetUp() override {
    CentresOnServer::SetUp();
    Context.ShowStatus = [this](const std::string& text) { StatusLines.push_back(text); };
    Context.CompletedCount = &Completed;
  }

  // Writes the batch's files into the temporary folder and runs it; the archive stored is `archive`.
  TBatchResult Import(const TTestBatch& b, const std::string& archive = std::string()) {
    const std::vector<std::string> texts = BatchTexts(b);
    TUnzipResult unzipped;
    unzipped.Ok = true;
    for (size_t i = 0; i < 4; ++i) {
      mailtest::WriteFile(Temp / kBatchFileNames[i], texts[i]);
      unzipped.Written.emplace_back(kBatchFileNames[i]);
    }
    Context.Owner = Window.get();
    return RunImport(Context, unzipped, Temp.Path(), archive.empty() ? "archive bytes of " + b.Store : archive, 0);
  }

  // Its number.
  int32_t AddEarlierBatch(const std::string& store, const std::string& status, int from, int to) {
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(DataFolder());
    t.SetTableName("ImportBatch");
    t.Open();
    t.Append();
    t.FieldByName("Store Code")->SetAsString(store);
    if (!status.empty()) t.FieldByName("Status")->SetAsString(status);
    t.FieldByName("Business Day From")->SetAsDateTime(DateTimeToFloat({March(from), 0}));
    t.FieldByName("Business Day To")->SetAsDateTime(DateTimeToFloat({March(to), 0}));
    t.Post();
    const int32_t number = t.FieldByName("Number")->AsInteger();
    t.Close();
    return number;
  }

  void ClearBatches() {
    for (const char* table : {"ImportBatch", "AlertMessage", "FinancialResults", "CustomerOrder"}) {
      Sql(DataFolder(), std::string("DELETE FROM \"") + table + "\"");
    }
  }

  std::vector<std::string> Alerts(int32_t batch) {
    std::vector<std::string> rows;
    for (const std::string& r : Rows(DataFolder(), "AlertMessage", {"Import Batch", "Location", "Type", "Description"})) {
      if (r.rfind(std::to_string(batch) + "|", 0) == 0) rows.push_back(r.substr(r.find('|') + 1));
    }
    return rows;
  }

  size_t CountFor(const char* table, int32_t batch) {
    const std::vector<std::string> rows = Rows(DataFolder(), table, {"Import Batch"});
    return static_cast<size_t>(std::count(rows.begin(), rows.end(), std::to_string(batch)));
  }

  mailtest::TTempFolder Temp;
  TImportContext Context;
  int Completed = 0;
  std::vector<std::string> StatusLines;
};

}  // namespace test
}  // namespace norvex
