/*
 * Builds an empty report library on disk, opens it under fixed session and database names, and
 * gives tests helpers to add rows and read them all back as plain structs. Each helper makes its
 * own table component and closes it before returning, so on a normal return no cursor of the
 * fixture stays open while the tested code works on the same tables. What the helpers share is the
 * open database and the files behind it. A test adds folders and reports, runs its code, then
 * compares what Reports and Folders return.
 */
#pragma once

// The report library's tables in a fresh directory, reached as the import reaches them: the session
// "RemoteSession" and the database "SystemDatabase"; report files go to a folder of their own beside them.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "hq/schema/report_library_tables.h"
#include "platform/report/template_model.h"

namespace norvex {
namespace test {

// A stored report's fields as the tests set and read them.
struct TStoredReport {
  std::string Name = "Sales";
  int32_t Folder = 1;
  int ItemType = 1;
  std::string Author;
  std::string Version;
  std::string Category;
  std::string Description;
  std::string Password;
  int32_t FactoryReport = 0;  // 0: the field stays empty
  bool Favorite = false;
  // The fractions .25 and .5 are exact in binary, so these values can be compared for equality
  // after a trip through a table that keeps the double.
  double DateCreated = 45260.25;
  double DateModified = 45300.5;
  std::string Template;  // empty: a small report template
};

// A report template whose text holds what the test puts into its SQL.
inline std::string SmallTemplate(const std::string& sql = "SELECT * FROM Sales") {
  TReportTemplate t("TReport", "rpSales");
  // The view below is a reference into this template, so it is filled before the template is saved
  // and is not used afterwards.
  TReportObject& view = t.Root().AddChild("TDataView", "dvSales");
  view.SetValue("SQLText", TReportValue::Str(sql));
  view.SetValue("DatabaseType", TReportValue::Ident("dtNORVEX"));
  return t.SaveToStored();
}

class TReportLibraryFixture : public TDataSetFixture {
 public:
  TReportLibraryFixture() : Remote(nullptr), Database(&Remote) {
    // The tables must exist before anything opens them; the database is opened further down, once
    // its session, name and directory are set.
    CreateReportLibraryTables(Dir.Path());
    Remote.SetSessionName("RemoteSession");
    // One retry and the shortest wait, so that a lock conflict shows up as a quick failure and not
    // as a long pause.
    Remote.SetLockRetryCount(1);
    Remote.SetLockWaitTime(1);
    // The same text as the session's own name. Database and tables are tied to the session by this
    // name, so a change has to be made here, above and in SystemTable.
    Database.SetSessionName("RemoteSession");
    Database.SetDatabaseName("SystemDatabase");
    Database.SetDirectory(Dir.Path());
    Database.Open();
    Files = Dir.Path() + "/files";
    std::filesystem::create_directories(Files);
  }

  // A closed table of the system database.
  std::unique_ptr<TNORVEXTable> SystemTable(const std::string& name, const std::string& index = {}) {
    auto table = std::make_unique<TNORVEXTable>(nullptr);
    table->SetSessionName("RemoteSession");
    table->SetDatabaseName("SystemDatabase");
    table->SetTableName(name);
    // Without an index name the table keeps its default order.
    if (!index.empty()) table->SetIndexName(index);
    return table;
  }

  // Appends a report; its number.
  int32_t AddReport(const TStoredReport& r) {
    auto items = SystemTable("ReportItem");
    items->Open();
    items->Append();
    items->FieldByName("Name")->SetAsString(r.Name);
    items->FieldByName("Folder Number")->SetAsInteger(r.Folder);
    items->FieldByName("Item Type")->SetAsInteger(r.ItemType);
    items->FieldByName("Author")->SetAsString(r.Author);
    items->FieldByName("Version")->SetAsString(r.Version);
    items->FieldByName("Category")->SetAsString(r.Category);
    items->FieldByName("Description")->SetAsString(r.Description);
    items->FieldByName("Password")->SetAsString(r.Password);
    // Zero is not written, so the field stays null; Reports tells that apart from a stored number
    // through FactoryEmpty.
    if (r.FactoryReport != 0) items->FieldByName("Factory Report")->SetAsInteger(r.FactoryReport);
    items->FieldByName("Favorite")->SetAsBoolean(r.Favorite);
    items->FieldByName("Date Created")->SetAsDateTime(r.DateCreated);
    items->FieldByName("Date Modified")->SetAsDateTime(r.DateModified);
    const std::string bytes = r.Template.empty() ? SmallTemplate() : r.Template;
    // The cast to a reference throws when the field is no blob field, so a changed schema fails
    // the test here instead of going through a null pointer.
    dynamic_cast<TBlobField&>(*items->FieldByName("Template")).SetAsBytes(bytes);
    // The size is the byte count of the template really stored, also when the small default took
    // the place of an empty one.
    items->FieldByName("Size")->SetAsInteger(static_cast<int32_t>(bytes.size()));
    items->Post();
    // Read only after Post: the number is never set here, it comes from the table, and the posted
    // row is still the current one.
    const int32_t number = items->FieldByName("Number")->AsInteger();
    items->Close();
    return number;
  }

  // Appends a folder; its number.
  int32_t AddFolder(const std::string& name) {
    auto folders = SystemTable("ReportFolder");
    folders->Open();
    // Only the name is set; parent number and modification date are left to the table.
    folders->Append();
    folders->FieldByName("Name")->SetAsString(name);
    folders->Post();
    const int32_t number = folders->FieldByName("Number")->AsInteger();
    folders->Close();
    return number;
  }

  // Every report row, in number order.
  struct TRow {
    int32_t Number;
    TStoredReport Report;
    int32_t Size;
    // Kept beside the report because AsInteger returns a plain number, which cannot say whether
    // the field was null.
    bool FactoryEmpty;
  };
  std::vector<TRow> Reports() {
    // The index gives the number order, so a test can address rows by position: reports added one
    // after another come back in that sequence if their numbers rise.
    auto items = SystemTable("ReportItem", "BY NUMBER");
    items->Open();
    std::vector<TRow> rows;
    for (items->First(); !items->Eof(); items->Next()) {
      TRow row;
      row.Number = items->FieldByName("Number")->AsInteger();
      TStoredReport& r = row.Report;
      r.Name = items->FieldByName("Name")->AsString();
      r.Folder = items->FieldByName("Folder Number")->AsInteger();
      r.ItemType = items->FieldByName("Item Type")->AsInteger();
      r.Author = items->FieldByName("Author")->AsString();
      r.Version = items->FieldByName("Version")->AsString();
      r.Category = items->FieldByName("Category")->AsString();
      r.Description = items->FieldByName("Description")->AsString();
      r.Password = items->FieldByName("Password")->AsString();
      r.FactoryReport = items->FieldByName("Factory Report")->AsInteger();
      row.FactoryEmpty = items->FieldByName("Factory Report")->IsNull();
      r.Favorite = items->FieldByName("Favorite")->AsBoolean();
      r.DateCreated = items->FieldByName("Date Created")->AsDateTime();
      r.DateModified = items->FieldByName("Date Modified")->AsDateTime();
      r.Template = dynamic_cast<TBlobField&>(*items->FieldByName("Template")).AsBytes();
      row.Size = items->FieldByName("Size")->AsInteger();
      rows.push_back(row);
    }
    items->Close();
    return rows;
  }

  // Folder rows as (number, name, parent number).
  struct TFolderRow {
    int32_t Number;
    std::string Name;
    int32_t Parent;
    double Modified;
  };
  std::vector<TFolderRow> Folders() {
    // No index is named here, so unlike Reports the folders come in the table's default order.
    auto folders = SystemTable("ReportFolder");
    folders->Open();
    std::vector<TFolderRow> rows;
    for (folders->First(); !folders->Eof(); folders->Next())
      rows.push_back({folders->FieldByName("Number")->AsInteger(), folders->FieldByName("Name")->AsString(),
                      folders->FieldByName("Parent Number")->AsInteger(),
                      folders->FieldByName("Date Modified")->AsDateTime()});
    folders->Close();
    return rows;
  }

  static std::string ReadFile(const std::string& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string, so a test that must tell missing from empty has to check for existence itself.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    // Replaces earlier content. The folder must exist already; a failed open raises no exception
    // and writes nothing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Declared before the database, whose constructor takes its address: members are built in this
  // order and destroyed in reverse, so the session outlives the database.
  TNORVEXSession Remote;
  TNORVEXDatabase Database;
  std::string Files;
};

}  // namespace test
}  // namespace norvex
