#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hq/reports/report_saving.h"

namespace norvex {

class TNORVEXTable;
class TReportPipeline;
class TTemplateStore;

// What the report library asks of the program around it.
struct TReportCoreServices {
  std::function<double()> ServerNow;                             // the server's current date-time
  std::function<bool()> CanEditFactoryReports;                   // "Edit Factory" is "Y"
  std::function<void(const std::string& text)> ShowInformation;  // information icon, OK
  std::function<void(const std::string& text)> ShowWarning;      // warning icon, OK
  std::function<void(const std::string& text)> ShowError;        // error icon, OK
  // The password prompt for a stored password: true when the user typed one whose transform it is.
  std::function<bool(const std::string& stored)> AskReportPassword;
  // A factory report's copy is about to be saved: the properties shown no longer mark it (optional).
  std::function<void()> NotFactoryReport;
};

// The report library's state and its save and design paths around a template store, without windows: the
// store's locate and save-end events are this object's while it exists.
class TReportLibraryCore {
 public:
  // items: "ReportItem", open, read and written through itemPipeline, the store's pipeline.
  TReportLibraryCore(TNORVEXTable& items, TReportPipeline& itemPipeline, TTemplateStore& store,
                     TReportCoreServices services);
  ~TReportLibraryCore();
  TReportLibraryCore(const TReportLibraryCore&) = delete;
  TReportLibraryCore& operator=(const TReportLibraryCore&) = delete;

  // Saves the store's template under a name in a folder; the current folder is the same afterwards on every
  // path, failures included. A report not saved before takes the number of the row written.
  void SaveReport(const std::string& name, int32_t folder);

  // The save dialog's OK with its folder, name and item type. A folder that has no row and is not the recycle
  // bin (0, -1, ...) is refused with "bad folder": nothing is saved and the report stays modified, as it
  // would be listed in no folder. The recycle bin is told as "bad folder" too and saved into. True when it
  // saved.
  bool SaveFromDialog(const std::string& name, int32_t folder, int itemType);

  // Loads report n for printing or previewing: false for n <= 0; "Report not found!" and false for a number
  // not in the table;
  // a report with a password asks for it first and, cancelled, is not loaded (false). Sets the current
  // number, folder and name.
  bool LoadForOutput(int32_t n);
  static constexpr const char* kReportNotFound = "Report not found!";

  // Loads report n for the designer; false for n <= 0 or a number not in the table. A factory report that may
  // not be edited is copied first under a unique name in its folder, after a notice, and the copy is loaded.
  bool LoadForDesign(int32_t n);

  static constexpr const char* kFactoryNotice =
      "This report is a \"factory report\". A copy will automatically \r\nbe made to protect the original.";

  int32_t CurrentFolderId = -1;
  int32_t CurrentItemNumber = -1;
  int CurrentItemType = 1;
  // The properties the next save stores (the properties dialog's values).
  TReportItemProperties Properties;

 private:
  TNORVEXTable& FItems;
  TReportPipeline& FItemPipeline;
  TTemplateStore& FStore;
  TReportCoreServices FServices;
};

}  // namespace norvex
