#include "maintenance/morlish/data_creator.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>

#include "engine/components/database.h"
#include "engine/components/params.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/file_names.h"
#include "engine/storage/engine_error.h"
#include "hq/findserver/find_server.h"
#include "hq/findserver/table_in_use.h"
#include "hq/reports/report_import.h"
#include "hq/schema/list_field_rows.h"
#include "hq/schema/report_dictionary.h"
#include "hq/schema/report_library_tables.h"
#include "maintenance/schema/company_schema.h"
#include "platform/base/program_paths.h"
#include "platform/qt/dialogs.h"

namespace norvex {

namespace {

const char* const kAppCode = "ZUL";
const char* const kRootFolder = "c:\\Corvessa\\";
const char* const kSystemFolder = "c:\\Corvessa\\System Data";
const char* const kReportImportFolder = "c:\\Corvessa\\Report Import\\";
// The folder the import falls back to when a report file names none; no standard folder has this number.
const int32_t kImportFolder = 6;

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

void AddText(TNORVEXParams& params, const std::string& name, const std::string& value) {
  params.CreateParam(ftString, name)->SetAsString(value);
}

// The report files waiting in the folder: regular files (links followed) whose name ends in ".rtm" in any
// case, hidden ones included, as full paths sorted by name.
std::vector<std::string> WaitingReportFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (name.size() < 4 || Lower(name.substr(name.size() - 4)) != ".rtm") continue;
    if (!std::filesystem::is_regular_file(it->path(), kind)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = folder + "/" + name;
  return names;
}

// The folder the import falls back to: 6 where the library has a folder of that number, else "My Reports"
// (a report in a folder without a row would be listed nowhere).
int32_t ImportFallbackFolder(const std::string& sessionName, const std::string& databaseName) {
  TNORVEXTable folders(nullptr);
  folders.SetSessionName(sessionName);
  folders.SetDatabaseName(databaseName);
  folders.SetTableName("ReportFolder");
  folders.SetIndexName("By Name");
  folders.Open();
  bool numbered = false;
  for (folders.First(); !folders.Eof() && !numbered; folders.Next())
    numbered = folders.FieldByName("Number")->AsInteger() == kImportFolder;
  const int32_t folder =
      numbered ? kImportFolder : GetDefaultFolderByName(folders, kMyReportsFolder, TLocalSchemaClock().Now());
  folders.Close();
  return folder;
}

}  // namespace

TDataCreatorArguments TDataCreatorArguments::Parse(const std::vector<std::string>& words) {
  auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
  TDataCreatorArguments arguments;
  arguments.Unattended = word(0) == "install";
  arguments.Mode = word(1);
  if (Lower(arguments.Mode) == "-n") {
    arguments.NameFixed = true;
    arguments.DataName = "ZUL Data";
    arguments.DataPath = "Data";
  } else {
    arguments.DataName = word(2);
    arguments.DataPath = arguments.DataName.empty() ? std::string() : word(3);
  }
  return arguments;
}

bool TDataCreatorArguments::ImportOnly() const { return Lower(Mode) == "import"; }

TSessionSuserServer::TSessionSuserServer(TFindServerSeams seams)
    : FSeams(std::move(seams)), FSession(std::make_unique<TNORVEXSession>(nullptr)) {
  FSession->SetSessionName("SessionSuser");
  FSession->SetSessionType(stRemote);
  FSession->SetRemoteAddress("127.0.0.1");
  FSession->SetForceBufferFlush(true);
}

TSessionSuserServer::~TSessionSuserServer() {
  try {
    FSession->SetActive(false);
  } catch (const std::exception&) {
    // The server may be gone by now; the session is freed all the same.
  }
}

bool TSessionSuserServer::Connect(std::string& message, bool& isLocal) {
  std::string serverName;
  return ConnectToServer(kAppCode, true, serverName, *FSession, isLocal, message, FSeams);
}

TNORVEXParams& TSessionSuserServer::Params() { return FSession->RemoteParams(); }

void TSessionSuserServer::Call(const std::string& procedure) { FSession->CallRemoteProcedure(procedure); }

TDataCreator::TDataCreator(TDataCreatorArguments arguments, TSeams seams)
    : FArguments(std::move(arguments)), FSeams(std::move(seams)) {}

void TDataCreator::AddLog(const std::string& line) {
  FLog.push_back(line);
  if (OnLog) OnLog(line);
}

bool TDataCreator::CheckServerIsLocal() {
  std::string message;
  bool isLocal = false;
  const bool connected = FSeams.Server->Connect(message, isLocal);
  if (!message.empty()) AddLog(message);
  if (connected && isLocal) return true;
  Dialogs::ShowWarning(kNotLocalWarning);
  FFailed = true;
  return false;
}

std::string TDataCreator::CheckDataPath(const std::string& dataPath) {
  // The path is a folder below the root on this computer and the server's "Directory" below the
  // application's root: every part must name a folder of its own there.
  size_t start = 0;
  for (;;) {
    const size_t end = dataPath.find_first_of("\\/", start);
    const std::string part =
        dataPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos)
      return kBadPathError;
    if (std::any_of(part.begin(), part.end(), IsControl)) return kBadPathError;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

std::string TDataCreator::CheckDataName(const std::string& dataName) {
  // The name names a server database, its backup folder and the conversion archive.
  for (const char c : dataName)
    if (c == '/' || c == '\\' || c == ':' || IsControl(c)) return kBadNameError;
  return {};
}

bool TDataCreator::CreateNewDatabase(const std::string& dataName, const std::string& dataPath) {
  std::string refusal = dataName.empty() || dataPath.empty() ? kBlankFieldsError : CheckDataPath(dataPath);
  if (refusal.empty()) refusal = CheckDataName(dataName);
  if (!refusal.empty()) {
    Dialogs::ShowError(refusal);
    FFailed = true;
    return false;
  }
  try {
    if (!FArguments.ImportOnly() && RegisterApplication()) SetupServerDatabase(dataName, dataPath);
    if (FArguments.MakesTables()) {
      const std::string folder = MapDrivePath(kRootFolder + dataPath);
      ForceDirectories(folder);
      if (FSeams.Progress != nullptr) {
        CreateCompanyTables(dataName, folder, *FSeams.Progress);
      } else {
        class TNoProgress : public ISchemaProgress {
          void ShowAction(const std::string&) override {}
          void BackupStarted() override {}
          void BackupEnded(bool, const std::string&) override {}
          void Notice(const std::string&) override {}
        } none;
        CreateCompanyTables(dataName, folder, none);
      }
    }
    ImportNewReports();
  } catch (const std::exception& error) {
    // A table open elsewhere (the head-office program, through the server) is the usual refusal: say so.
    const auto* engine = dynamic_cast<const ENORVEXEngineError*>(&error);
    const std::string message =
        engine != nullptr && IsTableInUse(*engine) ? TableInUseMessage(engine->FErrorTableName, {}) : error.what();
    std::fprintf(stderr, "morlish: %s\n", message.c_str());
    Dialogs::ShowError(message);
    FFailed = true;
    return false;
  }
  FFailed = false;
  return true;
}

bool TDataCreator::RegisterApplication() {
  TNORVEXParams& params = FSeams.Server->Params();
  AddText(params, "Code", kAppCode);
  AddText(params, "Description", "Corvessa Headquarters");
  AddText(params, "Root Directory", "c:\\Corvessa");
  AddText(params, "Backup Directory", "Backup");
  AddText(params, "System Data Directory", "System Data");
  AddText(params, "Sample Data Directory", "Sample Data");
  try {
    FSeams.Server->Call("RegApp");
    switch (params.ParamByName("Result")->AsInteger()) {
      case 0:
        AddLog("Remote call to register application ZUL failed");
        return false;
      case 1:
        AddLog("ZUL was registered.");
        return true;
      case 2:
        AddLog("Cannot create applicaton registry");
        return false;
      case 3:
        AddLog("Application is already registered");
        return true;
      default:
        return false;
    }
  } catch (const std::exception& error) {
    AddLog(error.what());
    return false;
  }
}

void TDataCreator::SetupServerDatabase(const std::string& dataName, const std::string& dataPath) {
  if (dataName.empty() || dataPath.empty()) return;
  // The list still holds what the registration left: its answer, or its inputs after a failed call. The
  // server reads the first parameter of each name.
  TNORVEXParams& params = FSeams.Server->Params();
  AddText(params, "Code", kAppCode);
  AddText(params, "Description", "Corvessa Headquarters Data");
  AddText(params, "DataName", dataName);
  AddText(params, "Directory", dataPath);
  try {
    FSeams.Server->Call("SetupDB");
    params.ParamByName("Result")->AsBoolean();
  } catch (const std::exception& error) {
    AddLog(error.what());
  }
}

void TDataCreator::ImportNewReports() {
  const std::string systemFolder = MapDrivePath(kSystemFolder);
  ForceDirectories(systemFolder);
  // A new field table gets the columns of the program's lists first; then the designer's dictionary of the
  // company tables gets what it misses, rows already there being the administrator's.
  TLocalSchemaClock clock;
  CreateDataFieldTableWithListFields(systemFolder, clock);
  CreateReportLibraryTables(systemFolder, clock);
  WriteReportDictionary(systemFolder, clock);

  // The names the import's tables use, so that they work on the local folder. The database goes before its
  // session on every path.
  auto session = std::make_unique<TNORVEXSession>(nullptr);
  session->SetSessionName("RemoteSession");
  auto database = std::make_unique<TNORVEXDatabase>(nullptr);
  database->SetSessionName("RemoteSession");
  database->SetDatabaseName("SystemDatabase");
  database->SetDirectory(systemFolder);
  database->Open();

  std::string importFolder = MapDrivePath(kReportImportFolder);
  while (importFolder.size() > 1 && importFolder.back() == '/') importFolder.pop_back();
  const std::vector<std::string> files = WaitingReportFiles(importFolder);
  if (!files.empty() && FSeams.ImportReports) {
    const int32_t folder = ImportFallbackFolder("RemoteSession", "SystemDatabase");
    if (FSeams.ImportReports(files, folder, true))
      AddLog(std::to_string(files.size()) + " reports were imported");
  }
  database->Close();
  database.reset();
  session->SetActive(false);
}

int RunDataCreator(TDataCreator& creator, const std::function<bool(TDataCreator&)>& showWindow) {
  if (!creator.CheckServerIsLocal()) return 1;
  const TDataCreatorArguments& arguments = creator.Arguments();
  if (arguments.Unattended && !arguments.DataPath.empty()) {
    creator.CreateNewDatabase(arguments.DataName, arguments.DataPath);
  } else if (!showWindow(creator)) {
    return 1;
  }
  return creator.Failed() ? 1 : 0;
}

}  // namespace norvex
