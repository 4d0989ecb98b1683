#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/function_registry.h"
#include "platform/report/language_value.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {

class TReportPipeline;

// A fault of report code, at a line and column (from 1) of the code module that holds it. Found when the code
// is compiled, the message reads "Error in report code at line L, column C: <message>"; found while a handler
// runs, "Error in report code in <handler> at line L, column C: <message>".
class EReportCodeError : public EReportError {
 public:
  EReportCodeError(const std::string& bare, int line, int column, const std::string& handler = {});

  const std::string& Bare() const { return FBare; }
  int Line() const { return FLine; }
  int Column() const { return FColumn; }
  const std::string& Handler() const { return FHandler; }

 private:
  std::string FBare;
  int FLine;
  int FColumn;
  std::string FHandler;
};

// What report code may use up in one generation before it is stopped.
struct TReportCodeLimits {
  int64_t Statements = 10'000'000;
  int CallDepth = 64;
  size_t StringBytes = 16u << 20;
  size_t ListItems = 1'000'000;
};

// The events objects of a template offer to report code, and the parameters of their handlers.
struct TReportCodeEvent {
  std::string Name;
  bool HasVarParam = false;  // OnGetText(var Text: String), OnCalc(var Value: Variant)
};
std::vector<TReportCodeEvent> ReportCodeEvents(const TReportObject& object, bool isRoot);
// The declaration a new handler starts from, e.g. "procedure DetailBeforePrint;".
std::string ReportCodeHandlerHeading(const std::string& procedure, const TReportCodeEvent& event);

// The handler table of a code module ("Events": object, event and procedure names).
struct TReportCodeHandler {
  std::string Object, Event, Procedure;
};
std::vector<TReportCodeHandler> ReportCodeHandlers(const TReportObject& module);
void SetReportCodeHandlers(TReportObject& module, const std::vector<TReportCodeHandler>& handlers);

// A procedure or function of code text: its name and the bytes [Begin, End) it takes, whole lines where it
// stands on lines of its own. Text that does not split into tokens has none.
struct TReportCodeRoutine {
  std::string Name;
  size_t Begin = 0, End = 0;
};
std::vector<TReportCodeRoutine> ReportCodeRoutines(const std::string& text);

// The report's own code object: the first code module among the root's children that was not loaded into it
// (made, named "Code", when there is none and make is set; nullptr otherwise).
TReportObject* ReportCodeObject(TReportObject& reportRoot, bool make);
// The report's own code as a code module template (".ctm") of that name.
TReportTemplate ReportCodeAsModule(TReportObject& reportRoot, const std::string& name);
// Adds a code module to the report (a copy of its root marked Loaded, renamed when the name is taken); its
// code is compiled with the report's until the template's FreeCodeModules drops it.
void LoadReportCodeModule(TReportObject& reportRoot, const TReportTemplate& module);

// The report's code: every code module among the root's children (the report's own and those loaded into it)
// compiled together against the template's objects. The code may read and set the code-visible properties of
// the objects it is compiled against, read fields of pipelines and call registered functions; it reaches
// nothing outside the report.
//
// Declarations: var sections (String, Integer, Double, Currency, Boolean, TDateTime, Variant, TStringList),
// procedures and functions with value and var parameters, locals and Result. Statements: :=, begin end,
// if then else, case of, for to/downto do, while do, repeat until, break, continue, exit and calls.
class TReportCode {
 public:
  // Raises EReportCodeError for the first fault.
  explicit TReportCode(TReportObject& root,
                       const TReportFunctionRegistry& registry = TReportFunctionRegistry::Instance());
  ~TReportCode();
  TReportCode(const TReportCode&) = delete;
  TReportCode& operator=(const TReportCode&) = delete;

  // Whether the root holds code modules with any text.
  static bool HasCode(const TReportObject& root);

  TReportCodeLimits Limits;
  // The pipeline the report runs over (a data view's, not published by name); the page being made.
  void SetMainPipeline(TReportPipeline* pipeline) { FMainPipeline = pipeline; }
  void SetPageNo(int pageNo) { FPageNo = pageNo; }
  // The value a TVariable shows, kept by the generation.
  std::function<TReportVariant*(const TReportObject& variable)> OnVariableValue;

  // Runs the handler the tables give for the object's event, with its var parameter when the event has one.
  // False when no handler is set. Run-time faults raise EReportCodeError.
  bool Fire(const TReportObject& object, const std::string& event, TReportVariant* varParam = nullptr);
  bool HasHandler(const TReportObject& object, const std::string& event) const;
  // Runs a procedure of the code by name (tests and tools), its var parameters updated in place.
  void Call(const std::string& procedure, const std::vector<TReportVariant*>& args = {});
  int64_t StatementsRun() const;
  // The procedures and functions declared, in the order of their modules.
  std::vector<std::string> ProcedureNames() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  TReportPipeline* FMainPipeline = nullptr;
  int FPageNo = 0;
};

}  // namespace norvex
