// Feeds arbitrary bytes to the report code compiler as the code of a small report, and runs whatever compiles:
// every procedure with none to two arguments, under small limits. Every input must compile and run or be
// refused with the platform's own errors.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/report/report_code.h"
#include "platform/report/report_errors.h"

namespace norvex {
namespace {

void Code(std::string_view text) {
  using V = TReportValue;
  TReportTemplate t("TReport", "rptFuzz");
  TReportObject& detail = t.Root().AddChild("TDetailBand", "Detail");
  detail.AddChild("TLabel", "Label1").SetValue("Caption", V::Str("abc"));
  detail.AddChild("TMemo", "Memo1").SetValue("Lines", V::ListOf({V::Str("one")}));
  detail.AddChild("TVariable", "Variable1");
  TReportObject& module = t.Root().AddChild("TCodeModule", "Code");
  module.SetValue("Code", V::Str(std::string(text)));
  SetReportCodeHandlers(module, {{"Variable1", "OnCalc", "VariableCalc"}});
  try {
    TReportCode code(t.Root());
    code.Limits.Statements = 20'000;
    code.Limits.StringBytes = 1 << 16;
    code.Limits.ListItems = 1000;
    TReportVariant value;
    code.OnVariableValue = [&value](const TReportObject&) { return &value; };
    for (const std::string& name : code.ProcedureNames()) {
      TReportVariant a(int64_t{2}), b("x");
      for (const std::vector<TReportVariant*>& args :
           {std::vector<TReportVariant*>{}, std::vector<TReportVariant*>{&a}, std::vector<TReportVariant*>{&a, &b}}) {
        try {
          code.Call(name, args);
        } catch (const EReportError&) {
        }
      }
    }
  } catch (const EReportError&) {
  }
}

}  // namespace
}  // namespace norvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  norvex::Code(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
