/*
 * Finds the procedure bound to an object's event, or appends an empty handler to the report's own
 * code and binds it. The lookup reads the handler table and creates nothing. The adding path
 * checks the object name, the event and any existing binding first, then picks a free name. Only
 * after that does it fetch or make the code object, so an early return leaves the report
 * untouched.
 */
#include "platform/report/report_code_stub.h"

#include <algorithm>
#include <vector>

#include "platform/report/report_code.h"

namespace norvex {
namespace {

std::string ObjectName(const TReportObject& reportRoot, const TReportObject& object) {
  return &object == &reportRoot ? std::string("Report") : object.Name;
}

// The cast keeps bytes above 127, as in UTF-8 text, from comparing as negative and being trimmed.
std::string TrimEnd(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

std::string CodeText(const TReportObject& module) {
  const TReportValue* code = module.Value("Code");
  return code != nullptr ? code->Text : std::string();
}

}  // namespace

std::string ReportCodeHandlerOf(const TReportObject& reportRoot, const std::string& objectName,
                                const std::string& event) {
  // Looking only: the code object is not made.
  const TReportObject* code = ReportCodeObject(const_cast<TReportObject&>(reportRoot), false);
  if (code == nullptr) return {};
  for (const TReportCodeHandler& h : ReportCodeHandlers(*code)) {
    // The first matching row wins.
    if (ReportSameName(h.Object, objectName) && ReportSameName(h.Event, event)) return h.Procedure;
  }
  return {};
}

TReportCodeStub AddReportCodeStub(TReportObject& reportRoot, const TReportObject& object,
                                  const std::string& event) {
  const std::string objectName = ObjectName(reportRoot, object);
  if (objectName.empty()) return {};
  const std::vector<TReportCodeEvent> events = ReportCodeEvents(object, &object == &reportRoot);
  const auto found = std::find_if(events.begin(), events.end(),
                                  [&](const TReportCodeEvent& e) { return ReportSameName(e.Name, event); });
  if (found == events.end()) return {};
  if (std::string bound = ReportCodeHandlerOf(reportRoot, objectName, found->Name); !bound.empty()) {
    return {bound, false, {}};
  }

  // Names come from loaded modules too, because all code modules are compiled together.
  std::vector<std::string> taken;
  for (const auto& child : reportRoot.Children) {
    if (!ReportSameName(child->ClassName, "TCodeModule")) continue;
    for (const TReportCodeRoutine& r : ReportCodeRoutines(CodeText(*child))) taken.push_back(r.Name);
  }
  auto isTaken = [&](const std::string& name) {
    return reportRoot.FindObject(name) != nullptr ||
           std::any_of(taken.begin(), taken.end(),
                       [&](const std::string& t) { return ReportSameName(t, name); });
  };
  const std::string& eventName = found->Name;
  // Label1 with OnGetText gives Label1GetText; if that is taken, the loop tries Label1GetText2,
  // then Label1GetText3.
  const std::string base = objectName + (eventName.rfind("On", 0) == 0 ? eventName.substr(2) : eventName);
  std::string name = base;
  for (int n = 2; isTaken(name); ++n) name = base + std::to_string(n);

  // Lines end as the Code tab writes them.
  TReportObject& code = *ReportCodeObject(reportRoot, true);
  const std::string stub = ReportCodeHandlerHeading(name, *found) + "\r\nbegin\r\n  \r\nend;\r\n";
  // Trimming first leaves one blank line before the stub however the old text ended; empty code
  // gets none.
  std::string text = TrimEnd(CodeText(code));
  if (!text.empty()) text += "\r\n\r\n";
  code.SetValue("Code", TReportValue::Str(text + stub));
  // The table is written back whole, so existing rows must be read first to survive.
  std::vector<TReportCodeHandler> table = ReportCodeHandlers(code);
  table.push_back({objectName, eventName, name});
  SetReportCodeHandlers(code, table);
  return {name, true, stub};
}

}  // namespace norvex
