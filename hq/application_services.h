#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/date_arith.h"
#include "hq/center_framework.h"

class QLabel;
class QStatusBar;

namespace norvex {

class IHQDataModule;
class TNORVEXDatabase;

// The one services object of the program: the registered centres, the centre caption, the status bar, the
// navigation list of the centre in front, the data connections and the program options. Made by
// ApplicationServices() only; creating it any other way raises.
class TvxApplicationServices {
 public:
  // Raises "TvxApplicationServices class already initialized." when the object exists, else "Call the
  // ApplicationServices function to reference this class.", unless ApplicationServices() is making it.
  TvxApplicationServices();
  ~TvxApplicationServices();
  TvxApplicationServices(const TvxApplicationServices&) = delete;
  TvxApplicationServices& operator=(const TvxApplicationServices&) = delete;

  void AddAppCenter(ICustomCenterPlugin* center);
  // A centre going away leaves the list (the program's centres live to its end).
  void RemoveAppCenter(ICustomCenterPlugin* center);
  const std::vector<ICustomCenterPlugin*>& AppCenters() const { return FAppCenterList; }

  // The first centre whose title equals the name, both lower-cased, is handed the find value and field and
  // brought up; no match does nothing.
  void GoToCenter(const std::string& centerName, const std::string& findValue, const std::string& findField);
  void CenterVisible(const std::string& centerName, bool visible);

  // The status bar's first panel shows the status text; nothing without a status bar.
  void SetStatusBar(QStatusBar* statusBar) { FStatusBar = statusBar; }
  void SetStatusBarText(const std::string& text);
  void SetCenterLabel(QLabel* label) { FCenterLabel = label; }
  void SetCenterCaption(const std::string& text);
  std::string GetCenterCaption() const;
  void SetActionListProc(std::function<void(TActionList*)> proc) { FSetActionProc = std::move(proc); }
  // Hands the list (or none) to the installed procedure, which rebuilds the navigation panel.
  void SetCenterActions(TActionList* actions);

  void SetDataConnection(TNORVEXDatabase* database) { FDataConnection = database; }
  void SetSystemDataConnection(TNORVEXDatabase* database) { FSystemDataConnection = database; }
  TNORVEXDatabase* DataConnection() const { return FDataConnection; }
  TNORVEXDatabase* SystemDataConnection() const { return FSystemDataConnection; }
  void SetUserRegistryPath(const std::string& path) { FUserRegistryPath = path; }
  const std::string& UserRegistryPath() const { return FUserRegistryPath; }

  // The program options, through the data module (which must be set before they are used).
  void SetDataModule(IHQDataModule* dataModule) { FDataModule = dataModule; }
  IHQDataModule* DataModule() const { return FDataModule; }
  bool GetProgramOptionBoolean(const std::string& name);
  double GetProgramOptionCurrency(const std::string& name);
  int32_t GetProgramOptionInteger(const std::string& name);
  std::string GetProgramOptionString(const std::string& name);
  TNORVEXDateTime GetProgramOptionDateTime(const std::string& name);
  void SetProgramOptionBoolean(const std::string& name, bool value);
  void SetProgramOptionCurrency(const std::string& name, double value);
  void SetProgramOptionInteger(const std::string& name, int32_t value);
  void SetProgramOptionString(const std::string& name, const std::string& value);
  void SetProgramOptionDateTime(const std::string& name, const TNORVEXDateTime& value);

  // The business day the program books under (a date at midnight), by the options "Auto Close by Time",
  // "Current Business Day", "Schedule Time to Close" and "Use Business Day"; may store "Current Business Day".
  TNORVEXDateTime GetCurrentBusinessDay();

 private:
  IHQDataModule& Data() const;
  ICustomCenterPlugin* Find(const std::string& centerName) const;

  std::string FUserRegistryPath;
  std::vector<ICustomCenterPlugin*> FAppCenterList;
  QLabel* FCenterLabel = nullptr;
  std::function<void(TActionList*)> FSetActionProc;
  TNORVEXDatabase* FDataConnection = nullptr;
  TNORVEXDatabase* FSystemDataConnection = nullptr;
  QStatusBar* FStatusBar = nullptr;
  IHQDataModule* FDataModule = nullptr;
};

// The services object, made on the first call.
TvxApplicationServices& ApplicationServices();
// The services object when it exists, else null (never makes one).
TvxApplicationServices* ExistingApplicationServices();
// Frees the services object (the program's end; tests between cases). The next call makes a new one.
void FreeApplicationServices();

}  // namespace norvex
