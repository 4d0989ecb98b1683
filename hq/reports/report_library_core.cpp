/*
 * Saves and loads library reports by tying the item table to a template store. The store calls
 * back into this object to locate a record and to fill in the report's fields after a save, and
 * both callbacks read the current folder and properties kept here. Each operation therefore has to
 * set that state before it calls the store. Loading finds the row by number, takes name and folder
 * from it and then lets the store load the template.
 */
#include "hq/reports/report_library_core.h"

#include <utility>

#include "engine/components/table_component.h"
#include "hq/reports/report_library_rules.h"
#include "platform/report/pipeline.h"
#include "platform/report/template_store.h"

namespace norvex {

TReportLibraryCore::TReportLibraryCore(TNORVEXTable& items, TReportPipeline& itemPipeline,
                                       TTemplateStore& store, TReportCoreServices services)
    : FItems(items), FItemPipeline(itemPipeline), FStore(store), FServices(std::move(services)) {
  FStore.SetPipeline(&FItemPipeline);
  FStore.OnLocateRecord = [this](const std::string& name) {
    CurrentItemType = ItemTypeForExtension(FStore.Extension());
    return LocateReportItem(FItems, CurrentFolderId, CurrentItemType, name);
  };
  FStore.OnSaveEnd = [this] {
    WriteSavedReportFields(FItemPipeline, ItemTypeForExtension(FStore.Extension()), CurrentFolderId,
                           FStore.StreamSize(), FServices.ServerNow(), Properties);
  };
}

TReportLibraryCore::~TReportLibraryCore() {
  // Both callbacks capture this, and the store is only referenced here, so it may live on; left in
  // place, they would call into a destroyed object.
  FStore.OnLocateRecord = nullptr;
  FStore.OnSaveEnd = nullptr;
}

void TReportLibraryCore::SaveReport(const std::string& name, int32_t folder) {
  struct TRestore {
    int32_t& Target;
    int32_t Value;
    // Puts the previous folder back on every way out, exceptions included. With CurrentFolderId 3
    // and a save into folder 7, the store's callbacks see 7 and the caller finds 3 again
    // afterwards.
    ~TRestore() { Target = Value; }
  } restore{CurrentFolderId, CurrentFolderId};
  CurrentFolderId = folder;
  FStore.SetCurrentName(name);
  FStore.SaveToDatabase(name);
  // Only a report without a number yet takes the one of the table's current row; a valid number is
  // kept.
  if (CurrentItemNumber < 1) CurrentItemNumber = FItems.FieldByName("Number")->AsInteger();
}

bool TReportLibraryCore::SaveFromDialog(const std::string& name, int32_t folder, int itemType) {
  if (folder <= 0) FServices.ShowWarning("bad folder");
  if (folder <= 0 && folder != kRecycleBinFolder) return false;
  // Set before SaveReport, which restores the folder it finds on entry, so the chosen folder stays
  // current after the save.
  CurrentFolderId = folder;
  CurrentItemType = itemType;
  SaveReport(name, folder);
  return true;
}

bool TReportLibraryCore::LoadForOutput(int32_t n) {
  if (n <= 0) return false;
  FItems.SetIndexName("BY NUMBER");
  if (!FItems.FindKey({Variant(n)})) {
    FServices.ShowError(kReportNotFound);
    return false;
  }
  const std::string password = FItems.FieldByName("Password")->AsString();
  // A report with an empty password is loaded without a prompt.
  if (!password.empty() && !FServices.AskReportPassword(password)) return false;
  // The prompt runs while the table may be used elsewhere: the row is found again before it is read.
  if (!FItems.FindKey({Variant(n)})) return false;
  // The current item changes only once the password is accepted and the row is found, so a refused
  // load leaves the earlier state in place.
  CurrentItemNumber = n;
  CurrentFolderId = FItems.FieldByName("Folder Number")->AsInteger();
  FStore.SetCurrentName(FItems.FieldByName("Name")->AsString());
  FStore.LoadFromDatabase();
  return true;
}

bool TReportLibraryCore::LoadForDesign(int32_t n) {
  if (n <= 0) return false;
  FItems.SetIndexName("BY NUMBER");
  if (!FItems.FindKey({Variant(n)})) return false;
  FStore.SetCurrentName(FItems.FieldByName("Name")->AsString());
  CurrentItemNumber = n;
  CurrentFolderId = FItems.FieldByName("Folder Number")->AsInteger();
  // OnSaveEnd hands these properties on with each save, so they must belong to this report before
  // anything is saved, the factory copy below included.
  Properties.Description = FItems.FieldByName("Description")->AsString();
  Properties.Author = FItems.FieldByName("Author")->AsString();
  Properties.Version = FItems.FieldByName("Version")->AsString();
  Properties.Category = FItems.FieldByName("Category")->AsString();
  Properties.Password = FItems.FieldByName("Password")->AsString();
  Properties.Favorite = FItems.FieldByName("Favorite")->AsBoolean();
  const std::string factory = FItems.FieldByName("Factory Report")->AsString();
  // Empty and "0" both mean an ordinary report; any other text marks a factory report.
  Properties.FactoryReport = !factory.empty() && factory != "0";
  FStore.LoadFromDatabase();
  // A user who may not edit factory reports goes on with a copy under a unique name in the same
  // folder.
  if (Properties.FactoryReport && !FServices.CanEditFactoryReports()) {
    FServices.ShowInformation(kFactoryNotice);
    const std::string copy = GetUniqueName(FItems, FStore.CurrentName(), CurrentFolderId);
    // Any number below 1 makes SaveReport take over the number of the saved row; otherwise the
    // original's number would stay current.
    CurrentItemNumber = -1;
    // Cleared before the save, because OnSaveEnd passes Properties on and the copy would otherwise
    // be written with the factory mark.
    Properties.FactoryReport = false;
    if (FServices.NotFactoryReport) FServices.NotFactoryReport();
    SaveReport(copy, CurrentFolderId);
  }
  return true;
}

}  // namespace norvex
