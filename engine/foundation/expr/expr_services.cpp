#include "engine/foundation/expr/expr_services.h"

#include <atomic>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os_locale.h"

namespace norvex {

namespace {
std::atomic<TNORVEXExprServices*> GInstalledServices{nullptr};
}  // namespace

TNORVEXExprServices* InstallExprServices(TNORVEXExprServices* services) {
  return GInstalledServices.exchange(services);
}

void UninstallExprServices(TNORVEXExprServices* services) {
  TNORVEXExprServices* expected = services;
  GInstalledServices.compare_exchange_strong(expected, nullptr);
}

TNORVEXExprServices* GetExprServices() { return GInstalledServices.load(); }

void RaiseExprError(uint16_t code, std::string_view databaseName, std::string_view tableName,
                    std::string_view message, int32_t line, int32_t column) {
  TNORVEXExprServices* services = GetExprServices();
  if (services != nullptr) services->RaiseError(code, databaseName, tableName, message, line, column);
  throw Exception(std::string(message));
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AnsiUpperChar(static_cast<uint8_t>(a[i])) != AnsiUpperChar(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

}  // namespace norvex
