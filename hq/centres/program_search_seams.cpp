/*
 * Fills the search list's connections, permission check and entry callbacks from the application
 * services, tying the general list to this program.
 */
#include "hq/centres/program_search_seams.h"

#include "hq/application_services.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/data_module.h"

namespace norvex {

TPopupSearchSeams ProgramPopupSearchSeams() {
  TvxApplicationServices& services = ApplicationServices();
  TPopupSearchSeams seams;
  seams.AppDatabase = services.DataConnection();
  seams.SystemDatabase = services.SystemDataConnection();
  seams.RegistryPath = services.UserRegistryPath();
  // The data module is asked for at each call, not kept from when the seams were made. Without
  // one, every operation is allowed.
  seams.CanUserDoOperation = [](int operation) {
    IHQDataModule* data = ApplicationServices().DataModule();
    return data == nullptr || data->CanUserDoOperation(operation);
  };
  // The entry's result, the saved key or an empty string, goes back to the search list unchanged.
  seams.NewStaff = [] { return StaffEntry::Execute(nullptr, std::string(), std::string(), false); };
  seams.EditStaff = [](const std::string& code) { return StaffEntry::Execute(nullptr, code, std::string(), false); };
  seams.NewStore = [] { return StoreEntry::Execute(nullptr, std::string(), false, false); };
  return seams;
}

}  // namespace norvex
