/*
 * Starts the headquarters program by handing RunCorvessaHQ a data module factory, a login function
 * and the centres. The factory keeps a non-owning pointer to the module it made; the login uses it
 * and fails while it is null.
 */
#include <memory>

#include "engine/components/runtime.h"
#include "hq/data_module_main.h"
#include "hq/entry_point.h"
#include "hq/reports/report_centre.h"
#include "hq/user_login.h"

int main(int argc, char** argv) {
  norvex::TNORVEXRuntime runtime;
  norvex::TDataModuleMain* module = nullptr;
  norvex::THQProgram program;
  program.MakeDataModule = [&module]() -> std::unique_ptr<norvex::IHQDataModule> {
    auto made = std::make_unique<norvex::TDataModuleMain>();
    module = made.get();
    return made;
  };
  program.UserLogin = [&module](QWidget* owner, bool pinOnly) {
    return module != nullptr && norvex::UserLogin::Execute(owner, pinOnly, norvex::LoginChecksOf(*module));
  };
  program.Centers = norvex::CenterReport::ProgramCenters();
  return norvex::RunCorvessaHQ(argc, argv, program);
}
