#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/slot_guard.h"
#include "platform/report/render/data_dictionary.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/template_store.h"
#include "platform/report/widgets/report_mail.h"

class QAction;
class QMenu;

namespace norvex {

class IReportQuerySource;
class TDBPipeline;
class TMemoryPipeline;
class TNORVEXTable;
class TReportDesigner;
class TReportItems;
class TReportLibraryCore;
class TReportViewer;
class TUserRegistry;
class TformOpenReport;

// The mail password of the print dialog's e-mail, kept as the program keeps its session secrets: the value
// "Mail Password" under the settings key, in the per-user settings store. Never shown or logged.
class TSetupMailSecrets : public IReportMailSecrets {
 public:
  explicit TSetupMailSecrets(TUserRegistry& registry) : FRegistry(registry) {}
  std::string ReadMailPassword(const std::string& key) override;
  void WriteMailPassword(const std::string& key, const std::string& password) override;

 private:
  TUserRegistry& FRegistry;
};

// Where the report library finds its tables and what it asks of the program.
struct TReportCoreSettings {
  // The database (name, or folder) of the library's tables and the company database of the box labels,
  // both in the session named.
  std::string SystemDatabase = "SystemDatabase";
  std::string AppDatabase = "AppDatabase";
  std::string SessionName = "RemoteSession";
  // The server's current date-time (the data module's).
  std::function<double()> ServerNow;
  // The per-user settings ("Edit Factory", the designer's window); none: the user's own store.
  TUserRegistry* Registry = nullptr;
  // The designer's "&About".
  std::function<void()> ShowAbout;
  // Where the reports' data views read.
  IReportQuerySource* QuerySource = nullptr;
  // The e-mail settings of the print dialog live under kSetupKey; the mail password in these secrets (none:
  // TSetupMailSecrets over the settings store).
  IReportMailSecrets* MailSecrets = nullptr;
};

// The report library: the report engine, the designer with its data dictionary and the report library's
// tables ("ReportItem", "ReportFolder", "DataTable", "DataField", "ReportJoin") of the system database. The
// window is never shown: it owns the library's parts and is the owner of its dialogs. While it exists its
// exception handler is the application's (a report asking for a column its data lacks is told as such), the
// open and save dialog is the designers' template dialog and the store's events are its own.
//
// Report numbers are "ReportItem" "Number"; a selected list holds report numbers as text.
class TformReportCore : public QWidget {
 public:
  TformReportCore(QWidget* owner, TReportCoreSettings settings);
  ~TformReportCore() override;

  // The one-time set-up: opens the item pipeline ("Report Item Pipeline could not be opened" and false when
  // it cannot, the next call trying again) and configures the template store.
  bool Initialize();
  void ConfigureReportTemplate();

  // Prints report n (the print dialog of the engine); false when it was not found, its password was not
  // given or the library could not be set up.
  bool PrintReport(int32_t n);
  // Generates report n into the viewer after its search dialog: true when it was generated; false when it
  // was not found, its password not given, the search dialog cancelled, or no viewer given ("Preview form not
  // set").
  bool PreviewReport(int32_t n, TReportViewer* preview);
  void DesignNewReport(int32_t folder);
  void DesignReport(int32_t n);
  void SaveReport(const std::string& name, int32_t folder);

  void DeleteReports(int32_t n, const std::vector<std::string>& selected);
  void DeleteAReport(int32_t n);
  void MoveReports(int32_t n, int32_t folder, const std::vector<std::string>& selected);
  void RenameReport(int32_t n, const std::string& name);
  void MarkAsFavoriteReport(int32_t n);
  void ChangeReportPassword(int32_t n);

  std::string GetUniqueName(const std::string& name, int32_t folder);
  std::string GetNewReportName(int32_t folder) { return GetUniqueName("New Report", folder); }
  // The folder's name ("My Reports" when it has no row); folder 0 is the current folder.
  std::string GetDefaultFolder(int32_t folder);
  // "Edit Factory" is exactly "Y" under "\Software\Corvessa HQ\Setup".
  bool CanEditFactoryReports();
  static int ItemTypeForTemplate(const TReportTemplate& reportTemplate);

  // The box labels of the last open order into the pipeline "BoxLabelData"; the label rows stay until
  // CloseBoxLabelTables.
  void PrepareBoxLabelData();
  void CloseBoxLabelTables();

  int32_t CurrentFolderId() const;
  int32_t CurrentItemNumber() const;
  int CurrentItemType() const;
  const std::string& CurrentReportName() const { return Store.CurrentName(); }
  bool Initialized() const { return FInitialized; }

  TTemplateStore Store;
  TReportEngine RepEngine;
  TReportDataDictionary DataDictionary;
  TReportDesigner* RepDesigner;
  QMenu* DevMenu;
  QAction* ReportPropertiesItem;
  std::unique_ptr<TNORVEXTable> tblReportItem;
  std::unique_ptr<TNORVEXTable> tblReportFolder;
  std::unique_ptr<TNORVEXTable> tblDataTable;
  std::unique_ptr<TNORVEXTable> tblDataField;
  std::unique_ptr<TNORVEXTable> tblReportJoin;
  std::unique_ptr<TNORVEXTable> tblItemNames;
  std::unique_ptr<TDBPipeline> plReportItems;
  std::unique_ptr<TMemoryPipeline> BoxLabelData;

  // The version byte of exported report files.
  static constexpr uint8_t FrtmVersion = 1;
  // The per-user settings of the program ("Edit Factory", the e-mail settings).
  static constexpr const char* kSetupKey = "\\Software\\Corvessa HQ\\Setup";
  static constexpr const char* kDesignerKey = "\\software\\Quillmark\\RepDesigner";
  static constexpr const char* kPipelineNotOpened = "Report Item Pipeline could not be opened";
  static constexpr const char* kPreviewFormNotSet = "Preview form not set";

 private:
  std::unique_ptr<TNORVEXTable> NewTable(const std::string& database, const std::string& name);
  void HandleException(const std::exception& error);
  bool UsesBoxLabels();
  void CreateDialog(TTemplateDialog& dialog);
  bool CloseDialog(TformOpenReport& dialog);

  TReportCoreSettings FSettings;
  std::unique_ptr<TUserRegistry> FOwnRegistry;
  std::unique_ptr<TSetupMailSecrets> FOwnSecrets;
  std::unique_ptr<TReportLibraryCore> FCore;
  std::unique_ptr<TReportItems> FItems;
  TSlotExceptionHandler FPreviousHandler;
  TformOpenReport* FDialog = nullptr;
  bool FInitialized = false;
};

// The report centre's report library; no owner: the application's.
std::unique_ptr<TformReportCore> InitializeReportCore(QWidget* owner, TReportCoreSettings settings);

}  // namespace norvex
