// Sets up the head office on the database server of this computer (the set-up behind make run):
//   hq_setup <main port> <head-office program file>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/components/runtime.h"
#include "engine/foundation/numeric_utils.h"
#include "hq/setup/head_office_setup.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hq_setup <main port> <head-office program file>\n");
    return 2;
  }
  try {
    norvex::TNORVEXRuntime runtime;
    norvex::THeadOfficeSetup setup;
    const int32_t port = norvex::StrToInteger(argv[1]);
    if (port < 1 || port > 65535) throw std::runtime_error(std::string("not a port: ") + argv[1]);
    setup.MainPort = static_cast<uint16_t>(port);
    setup.ProgramFile = argv[2];
    for (const std::string& line : norvex::SetUpHeadOffice(setup)) std::printf("%s\n", line.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hq_setup: %s\n", error.what());
    return 1;
  }
}
