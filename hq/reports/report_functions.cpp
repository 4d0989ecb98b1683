/*
 * Makes the program's functions callable from the report language and runs those that need data
 * from outside the report platform. The services sit in one process-wide pointer, since the
 * factories create function objects without arguments; a function fetches it when it runs.
 * Arguments come in slots from 0 and a result goes into the slot after them. Text in the slots is
 * 8-bit while the services deal in UTF-8, so it is converted on the way.
 */
#include "hq/reports/report_functions.h"

#include <mutex>

#include "engine/components/table_component.h"
#include "platform/base/code_page.h"
#include "platform/report/report_errors.h"

namespace norvex {

namespace {

std::mutex gServicesLock;
std::shared_ptr<const TReportFunctionServices> gServices;

// Returns a counted copy, so a running function keeps its services alive when they are replaced or
// dropped meanwhile, and calls them without holding the lock.
std::shared_ptr<const TReportFunctionServices> Services() {
  std::lock_guard<std::mutex> guard(gServicesLock);
  return gServices;
}

template <typename T>
TReportFunctionFactory Factory() {
  return [] { return std::make_unique<T>(); };
}

struct TRegistration {
  const char* Name;
  TReportFunctionFactory Factory;
};

// Registering and unregistering both build this list, which keeps their names the same; as it is
// built afresh each time, the factories can be moved out of it.
std::vector<TRegistration> Registrations() {
  return {{"GetProductionList", Factory<TvxGetProductionListFunction>()},
          {"GetReportPassValue", Factory<TvxGetReportParamFunction>()},
          {"PutLastNameLast", Factory<TPutLastNameLast>()},
          {"InitializeBilling", Factory<TInitializeBilling>()},
          {"MarkEncounterAsBilled", Factory<TMarkEncounterAsBilled>()},
          {"KeepOnlyAlphaNums", Factory<TKeepOnlyAlphaNums>()},
          {"StripPunctuation", Factory<TStripPunctuation>()},
          {"FormatClaimName", Factory<TFormatClaimName>()},
          {"FormatClaimPhone", Factory<TFormatClaimPhone>()},
          {"GetProgramOptionAsString", Factory<TGetProgramOptionAsString>()},
          {"GetAgingMessage", Factory<TGetAgingMessage>()},
          {"GetDiagCodePointer", Factory<TGetDiagCodePointer>()},
          {"GetClaimFooterHeight", Factory<TGetClaimFooterHeight>()}};
}

}  // namespace

// Services go in before the names, so a function found in the registry can already reach them;
// unregistering goes the other way round.
void RegisterReportFunctions(TReportFunctionServices services, TReportFunctionRegistry& registry) {
  {
    std::lock_guard<std::mutex> guard(gServicesLock);
    gServices = std::make_shared<const TReportFunctionServices>(std::move(services));
  }
  for (TRegistration& r : Registrations()) registry.RegisterFunction(r.Name, std::move(r.Factory));
}

void UnregisterReportFunctions(TReportFunctionRegistry& registry) {
  for (const TRegistration& r : Registrations()) registry.UnregisterFunction(r.Name);
  std::lock_guard<std::mutex> guard(gServicesLock);
  gServices.reset();
}

void TvxGetProductionListFunction::ExecuteFunction(TReportParams&) {
  // Production lists are not kept in this system: the list is left as it was passed.
}

void TvxGetReportParamFunction::ExecuteFunction(TReportParams& params) {
  const auto services = Services();
  std::string value;
  // An unset std::function throws when called, so a missing service gives an empty value instead.
  if (services && services->GetReportPassValue) {
    value = UTF8ToAnsi(services->GetReportPassValue(AnsiToUTF8(params.GetParamValue(0).AsString())));
  }
  params.SetParamValue(1, value);
}

void TGetAgingMessage::ExecuteFunction(TReportParams& params) {
  const int64_t days = params.GetParamValue(0).AsInteger();
  const auto services = Services();
  if (!services || !services->OpenTable) throw EReportError("GetAgingMessage: no company database");
  std::unique_ptr<TNORVEXTable> table = services->OpenTable("RemoteSession", "AppDatabase");
  table->SetTableName("StatementMessage");
  table->SetIndexName("By Aging Day");
  table->SetReadOnly(true);
  table->Open();
  // Stays empty without a matching row. The range test has to precede the cast: 9999999999 would
  // wrap to 1410065407 and look up another day.
  std::string message;
  // A day count beyond the key's range has no row.
  if (days >= INT32_MIN && days <= INT32_MAX &&
      table->FindKey({Variant(static_cast<int32_t>(days))})) {
    message = UTF8ToAnsi(table->FieldByName("Message")->AsString());
  }
  table->Close();
  params.SetParamValue(1, message);
}

}  // namespace norvex
