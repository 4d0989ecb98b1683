/*
 * Registers the head office on the local server through a remote session, then builds its tables
 * and settings file from this process. The two registering calls run in order, and each must
 * answer with its own success text, "1" and then "True", or an exception ends the set-up. The
 * session is closed before the table work, which uses folder paths mapped by MapDrivePath. One
 * vector of lines gathers the notices of the table building and the closing message for the
 * caller.
 */
#include "hq/setup/head_office_setup.h"

#include <filesystem>
#include <stdexcept>

#include "engine/components/session.h"
#include "engine/foundation/file_names.h"
#include "hq/discovery_secrets.h"
#include "hq/findserver/discovery_settings.h"
#include "maintenance/schema/company_schema.h"
#include "maintenance/schema/report_library_tables.h"
#include "platform/base/program_paths.h"
#include "platform/base/user_registry.h"

namespace norvex {

namespace {

class TPrintedProgress : public ISchemaProgress {
 public:
  explicit TPrintedProgress(std::vector<std::string>& lines) : FLines(lines) {}
  void ShowAction(const std::string&) override {}
  void StatementRunning(const std::vector<std::string>&) override {}
  void BackupStarted() override {}
  void BackupEnded(bool, const std::string&) override {}
  void Notice(const std::string& text) override { FLines.push_back(text); }

 private:
  // Refers to the caller's vector, which must outlive this object; notices land there ahead of
  // lines the caller adds later.
  std::vector<std::string>& FLines;
};

// Inputs and result share the session's one parameter list, so it is cleared first, or inputs of
// the previous call would go along with this one. A missing "Result" gives an empty string, which
// matches neither success text.
std::string Call(TNORVEXSession& session, const std::string& procedure,
                 const std::vector<std::pair<std::string, std::string>>& inputs) {
  session.RemoteParams().Clear();
  for (const auto& [name, value] : inputs) session.RemoteParams().CreateParam(ftString, name)->SetAsString(value);
  session.CallRemoteProcedure(procedure);
  TNORVEXParam* result = session.RemoteParams().FindParam("Result");
  return result != nullptr ? result->AsString() : std::string();
}

}  // namespace

std::vector<std::string> SetUpHeadOffice(const THeadOfficeSetup& setup) {
  std::vector<std::string> lines;
  const TDiscoverySecrets secrets = ReadDiscoverySecrets(TUserRegistry());
  TNORVEXSession session(nullptr);
  session.SetSessionName("HeadOfficeSetup");
  session.SetSessionType(stRemote);
  session.SetRemoteAddress("127.0.0.1");
  session.SetRemotePort(setup.MainPort);
  session.SetRemoteEncryption(secrets.Encrypt);
  session.SetRemoteEncryptionPassword(secrets.TransportPassword);
  session.SetRemoteUser("SUser");
  session.SetRemotePassword(secrets.UserPassword);
  session.SetActive(true);
  // The tab before and the line break after the code pin the match to a whole field at the end of
  // a line, so an entry ending in "ZUL2" or "XZUL" does not count.
  if (Call(session, "GetAppRegList", {}).find("\tZUL\r\n") != std::string::npos) {
    session.SetActive(false);
    lines.push_back("The head office \"ZUL\" is set up on the server.");
    return lines;
  }
  if (Call(session, "RegApp",
           {{"Code", "ZUL"},
            {"Description", "Corvessa HQ"},
            {"Root Directory", "c:\\Corvessa"},
            {"System Data Directory", "System"},
            {"Backup Directory", "Backup"},
            {"Sample Data Directory", ""}}) != "1")
    throw std::runtime_error("The server did not register the head office \"ZUL\".");
  if (Call(session, "SetupDB",
                           {{"Code", "ZUL"}, {"DataName", "ZUL Data"}, {"Description", "Corvessa HQ"},
                            {"Directory", "Data"}}) != "True")
    throw std::runtime_error("The server did not set up the databases of \"ZUL\".");
  session.SetActive(false);

  const std::string data = MapDrivePath("c:\\Corvessa\\Data");
  const std::string system = MapDrivePath("c:\\Corvessa\\System");
  ForceDirectories(data);
  ForceDirectories(system);
  TPrintedProgress progress(lines);
  CreateCompanyTables("ZUL Data", data, progress);
  CreateReportLibraryTables(system);

  const std::string folder = GetAppdataPath(setup.ProgramFile);
  ForceDirectories(folder);
  TIniEditor settings(DiscoverySettingsFile(folder, "ZUL"));
  settings.Write("Database", "LocalServer", "1");
  settings.Save();
  lines.push_back("Set up the head office \"ZUL\": company data in " + data + ", discovery settings in " +
                  DiscoverySettingsFile(folder, "ZUL") + ".");
  return lines;
}

}  // namespace norvex
