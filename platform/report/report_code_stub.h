#pragma once

#include <string>

#include "platform/report/template_model.h"

namespace norvex {

// The procedure the report's own code binds to an object's event ("Report" names the root), or empty.
std::string ReportCodeHandlerOf(const TReportObject& reportRoot, const std::string& objectName,
                                const std::string& event);

// The handler of an object's event, made when it has none.
struct TReportCodeStub {
  std::string Procedure;  // empty when the object has no such event or no name to bind it by
  bool Made = false;      // a stub was written and bound
  std::string Text;       // the stub as appended (lines end in CR LF), when made
};

// Makes sure an object of the report (its root or a named object under it) has a handler for the event: the
// procedure already bound to it, or else a stub with the event's heading and an empty body, appended to the
// report's own code (made when missing) and bound in its handler table. The stub's name is the object's and
// the event's without "On" (Label1GetText), numbered from 2 when a routine of the report's code modules or an
// object of the template already has it. Changes nothing but the report's own code object.
TReportCodeStub AddReportCodeStub(TReportObject& reportRoot, const TReportObject& object,
                                  const std::string& event);

}  // namespace norvex
