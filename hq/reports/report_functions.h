#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/report/function_registry.h"

namespace norvex {

class TNORVEXTable;

// What the report language functions reach outside the report platform. The program installs the data
// module's services; tests install their own.
struct TReportFunctionServices {
  // The data module's report pass value of a name (empty when there is none); UTF-8.
  std::function<std::string(const std::string& name)> GetReportPassValue;
  // A closed table component bound to a session and database by name ("RemoteSession", "AppDatabase"); the
  // caller names the table and index, sets it read-only and opens it.
  std::function<std::unique_ptr<TNORVEXTable>(const std::string& sessionName, const std::string& databaseName)>
      OpenTable;
};

// Registers the program's thirteen functions and procedures with the report language, in this order:
// GetProductionList, GetReportPassValue, PutLastNameLast, InitializeBilling, MarkEncounterAsBilled,
// KeepOnlyAlphaNums, StripPunctuation, FormatClaimName, FormatClaimPhone, GetProgramOptionAsString,
// GetAgingMessage, GetDiagCodePointer, GetClaimFooterHeight. Unregistering removes them by name.
void RegisterReportFunctions(TReportFunctionServices services,
                             TReportFunctionRegistry& registry = TReportFunctionRegistry::Instance());
void UnregisterReportFunctions(TReportFunctionRegistry& registry = TReportFunctionRegistry::Instance());

// The text routines behind the string functions, on 8-bit text.
std::string PutLastNameLast(const std::string& fullName);
// Letters and digits only, letter case kept (the program's KeepOnlyAlphaNums also capitalises).
std::string KeepAlphaNumerics(const std::string& text);
std::string StripPunctuation(const std::string& text);
std::string FormatClaimName(const std::string& lastName, const std::string& suffix, const std::string& firstName,
                            const std::string& middleName);
std::string FormatClaimPhone(const std::string& text);
std::string GetDiagCodePointer(const std::string& codes);

// ---- The function classes ----

// Functions of the production side, listed under "Special Functions".
class TvxProductionStorage : public TReportSystemFunction {
 public:
  std::string Category() const override { return "Special Functions"; }
};

class TvxGetProductionListFunction : public TvxProductionStorage {
 public:
  std::string Signature() const override {
    return "procedure GetProductionList(nTicket, nLineOrder : integer; aStringList: TStringList);";
  }
  bool IsFunction() const override { return false; }
  int ParamCount() const override { return 3; }
  void ExecuteFunction(TReportParams& params) override;
};

class TvxGetReportParamFunction : public TvxProductionStorage {
 public:
  std::string Signature() const override { return "function GetReportPassValue(sFieldName : string) : string;"; }
  int ParamCount() const override { return 1; }
  void ExecuteFunction(TReportParams& params) override;
};

// Claim billing functions, listed under "Billing". No billing service is attached in this system.
class TBillingFunction : public TReportSystemFunction {
 public:
  std::string Category() const override { return "Billing"; }
};

class TInitializeBilling : public TBillingFunction {
 public:
  std::string Signature() const override { return "function InitializeBilling(const CforClaims: string): boolean;"; }
  int ParamCount() const override { return 1; }
  void ExecuteFunction(TReportParams& params) override;
};

class TMarkEncounterAsBilled : public TBillingFunction {
 public:
  std::string Signature() const override {
    return "function MarkEncounterAsBilled(const EncounterNumber : integer; const BilledAmount: double): string;";
  }
  int ParamCount() const override { return 2; }
  void ExecuteFunction(TReportParams& params) override;
};

class TGetAgingMessage : public TBillingFunction {
 public:
  std::string Signature() const override { return "function GetAgingMessage(const nDays : integer): string;"; }
  int ParamCount() const override { return 1; }
  void ExecuteFunction(TReportParams& params) override;
};

class TGetDiagCodePointer : public TBillingFunction {
 public:
  std::string Signature() const override { return "function GetDiagCodePointer(const sCodes : string): string;"; }
  int ParamCount() const override { return 1; }
  void ExecuteFunction(TReportParams& params) override;
};

class TGetClaimFooterHeight : public TBillingFunction {
 public:
  std::string Signature() const override { return "function GetClaimFooterHeight : double;"; }
  int ParamCount() const override { return 0; }
  void ExecuteFunction(TReportParams& params) override;
};

class TPutLastNameLast : public TReportStringFunction {
 public:
  std::string Signature() const override { return "function PutLastNameLast(const FullName: string): string;"; }
  int ParamCount() const override { return 1; }
  void ExecuteFunction(TReportParams& params) override;
};

class TKeepOnlyAlphaNums : public TReportStringFunction {
 public:
  std::string Signature() const override { return "function KeepOnlyAlphaNums(const Text: string): string;"; }
  int ParamCount() const override { return 1; }
  void ExecuteFunction(TReportParams& params) override;
};

class TStripPunctuation : public TReportStringFunction {
 public:
  std::string Signature() const override { return "function StripPunctuation(const Text: string): string;"; }
  int ParamCount() const override { return 1; }
  void ExecuteFunction(TReportParams& params) override;
};

class TFormatClaimName : public TReportStringFunction {
 public:
  std::string Signature() const override {
    return "function FormatClaimName(const LastName, Suffix, FirstName, MiddleName : string): string;";
  }
  int ParamCount() const override { return 4; }
  void ExecuteFunction(TReportParams& params) override;
};

class TFormatClaimPhone : public TReportStringFunction {
 public:
  std::string Signature() const override { return "function FormatClaimPhone(const Text: string): string;"; }
  int ParamCount() const override { return 1; }
  void ExecuteFunction(TReportParams& params) override;
};

class TGetProgramOptionAsString : public TReportStringFunction {
 public:
  std::string Signature() const override {
    return "function GetProgramOptionAsString(PropertyName : string): string;";
  }
  int ParamCount() const override { return 1; }
  void ExecuteFunction(TReportParams& params) override;
};

}  // namespace norvex
