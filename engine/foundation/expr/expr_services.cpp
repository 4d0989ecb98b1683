#include "engine/foundation/expr/expr_services.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os_locale.h"

namespace norvex {

namespace {

// Every installation still in force, the latest last; the latest is the one in use. An engine manager that ends
// takes its own installation away and the one made before it is in use again: a process holding more than one
// engine manager (a server beside the process's own, a short-lived work engine) keeps its custom functions and
// engine errors when one of them ends.
std::mutex GInstallLock;
std::atomic<TNORVEXExprServices*> GInstalledServices{nullptr};

std::vector<TNORVEXExprServices*>& Installations() {
  static std::vector<TNORVEXExprServices*> installations;
  return installations;
}

}  // namespace

TNORVEXExprServices* InstallExprServices(TNORVEXExprServices* services) {
  std::lock_guard<std::mutex> guard(GInstallLock);
  std::vector<TNORVEXExprServices*>& installations = Installations();
  TNORVEXExprServices* previous = installations.empty() ? nullptr : installations.back();
  if (services != nullptr) installations.push_back(services);
  GInstalledServices = installations.empty() ? nullptr : installations.back();
  return previous;
}

void UninstallExprServices(TNORVEXExprServices* services) {
  std::lock_guard<std::mutex> guard(GInstallLock);
  std::vector<TNORVEXExprServices*>& installations = Installations();
  installations.erase(std::remove(installations.begin(), installations.end(), services), installations.end());
  GInstalledServices = installations.empty() ? nullptr : installations.back();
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
