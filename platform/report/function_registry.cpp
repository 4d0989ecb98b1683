/*
 * Keeps the functions added to the report language by name and creates an instance when one is to
 * be called. Registering runs the factory once to read the function's facts, and later lookups
 * answer from that stored copy. The list is read and changed under one mutex, while factories run
 * outside it. Callers receive copies, so nothing they hold points into the list.
 */
#include "platform/report/function_registry.h"

#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {

// The reference points into the slot itself, so a later SetParamValue on the same index shows
// through it.
const TReportVariant& TReportParams::GetParamValue(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= FValues.size()) {
    throw EReportError("Parameter index out of range (" + std::to_string(index) + ")");
  }
  return FValues[static_cast<size_t>(index)];
}

void TReportParams::SetParamValue(int index, TReportVariant value) {
  if (index < 0 || static_cast<size_t>(index) >= FValues.size()) {
    throw EReportError("Parameter index out of range (" + std::to_string(index) + ")");
  }
  FValues[static_cast<size_t>(index)] = std::move(value);
}

TReportFunctionRegistry& TReportFunctionRegistry::Instance() {
  static TReportFunctionRegistry registry;
  return registry;
}

void TReportFunctionRegistry::RegisterFunction(const std::string& name, TReportFunctionFactory factory) {
  std::unique_ptr<TReportFunction> sample = factory ? factory() : nullptr;
  // An empty factory and one that returns null both end here, before the list is touched.
  if (!sample) throw EReportError("Function " + name + " has no implementation");
  // The evaluator sizes its slots as the parameter count plus one for the result, which a negative
  // count would break.
  if (sample->ParamCount() < 0) throw EReportError("Function " + name + " declares a negative parameter count");
  // Taken only after the factory has run: the mutex is not recursive, so a factory that used the
  // registry would deadlock under it. The duplicate check and the insert share one hold, so two
  // threads cannot both add the same name.
  std::lock_guard<std::mutex> guard(FLock);
  for (const TEntry& e : FEntries) {
    if (ReportSameName(e.Info.Name, name)) throw EReportError("Function " + name + " is already registered");
  }
  FEntries.push_back({{name, sample->Category(), sample->Signature(), sample->IsFunction(), sample->ParamCount()},
                      std::move(factory)});
}

bool TReportFunctionRegistry::UnregisterFunction(const std::string& name) {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
    if (ReportSameName(it->Info.Name, name)) {
      FEntries.erase(it);
      return true;
    }
  }
  return false;
}

// When the name is not found, info is left as it was.
bool TReportFunctionRegistry::Find(const std::string& name, TReportFunctionInfo& info) const {
  std::lock_guard<std::mutex> guard(FLock);
  for (const TEntry& e : FEntries) {
    if (ReportSameName(e.Info.Name, name)) {
      info = e.Info;
      return true;
    }
  }
  return false;
}

// The factory is copied under the lock and called after its release, so an UnregisterFunction in
// between does not pull it away. An unknown name gives null.
std::unique_ptr<TReportFunction> TReportFunctionRegistry::Create(const std::string& name) const {
  TReportFunctionFactory factory;
  {
    std::lock_guard<std::mutex> guard(FLock);
    for (const TEntry& e : FEntries) {
      if (ReportSameName(e.Info.Name, name)) factory = e.Factory;
    }
  }
  return factory ? factory() : nullptr;
}

std::vector<TReportFunctionInfo> TReportFunctionRegistry::List() const {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<TReportFunctionInfo> list;
  for (const TEntry& e : FEntries) list.push_back(e.Info);
  return list;
}

std::vector<TReportFunctionInfo> TReportFunctionRegistry::ListCategory(const std::string& category) const {
  std::vector<TReportFunctionInfo> list;
  // List() hands over its own copy, so moving entries out of it leaves the registry intact.
  for (TReportFunctionInfo& info : List()) {
    if (ReportSameName(info.Category, category)) list.push_back(std::move(info));
  }
  return list;
}

// Categories come in the order they first appear and in their first spelling: "Text" followed by
// "TEXT" gives just "Text".
std::vector<std::string> TReportFunctionRegistry::Categories() const {
  std::vector<std::string> categories;
  for (const TReportFunctionInfo& info : List()) {
    bool seen = false;
    for (const std::string& c : categories) seen = seen || ReportSameName(c, info.Category);
    if (!seen) categories.push_back(info.Category);
  }
  return categories;
}

}  // namespace norvex
