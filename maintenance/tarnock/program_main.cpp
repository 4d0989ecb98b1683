#include "maintenance/tarnock/program_main.h"

namespace norvex {

int RunAdministrator(int, char*[]) { return 0; }

}  // namespace norvex
