/*
 * Checks how an event of a report object gets an empty handler in the report's code. Each test
 * builds a template with Bare, binds events through AddReportCodeStub and reads back the code
 * text, the handler table or the saved template. The first test lets its stubs pile up in one
 * template, so its cases depend on their order; the other two cover bindings that change nothing
 * and names that are already taken.
 */
#include "platform/report/report_code_stub.h"

#include <gtest/gtest.h>

#include "platform/report/report_code.h"

namespace norvex {
namespace {

using V = TReportValue;

// A report without code: a detail band with a label, a variable and a line.
TReportTemplate Bare() {
  TReportTemplate t("TReport", "rptStub");
  TReportObject& detail = t.Root().AddChild("TDetailBand", "Detail");
  detail.AddChild("TLabel", "Label1").SetValue("Caption", V::Str("abc"));
  detail.AddChild("TVariable", "Variable1");
  detail.AddChild("TLine", "Line1");
  return t;
}

std::string CodeOf(TReportTemplate& t) {
  // A template without a code object and a code object without a Code value both read as an empty
  // string.
  const TReportObject* code = ReportCodeObject(t.Root(), false);
  return code != nullptr && code->Value("Code") != nullptr ? code->Value("Code")->Text : std::string();
}

TEST(ReportCodeStub, EachEventGetsAStubWithItsHeadingAndTheCodeCompiles) {
  struct TCase {
    const char* Object;  // "Report" for the root
    const char* Event;
    const char* Procedure;
    const char* Heading;
  } cases[] = {
      {"Label1", "OnGetText", "Label1GetText", "procedure Label1GetText(var Text: String);"},
      {"Variable1", "oncalc", "Variable1Calc", "procedure Variable1Calc(var Value: Variant);"},
      {"Line1", "OnPrint", "Line1Print", "procedure Line1Print;"},
      {"Detail", "BeforePrint", "DetailBeforePrint", "procedure DetailBeforePrint;"},
      {"Report", "OnEndPage", "ReportEndPage", "procedure ReportEndPage;"},
  };
  TReportTemplate t = Bare();
  std::string expected;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Object) + "." + c.Event);
    // "Report" stands for the root, whose own name is rptStub, and ReportCodeHandlerOf below takes
    // the same word. Other names must exist in Bare, as the result of FindObject is dereferenced
    // unchecked.
    TReportObject& object = std::string(c.Object) == "Report" ? t.Root() : *t.Root().FindObject(c.Object);
    const TReportCodeStub stub = AddReportCodeStub(t.Root(), object, c.Event);
    EXPECT_TRUE(stub.Made);
    EXPECT_EQ(stub.Procedure, c.Procedure);
    EXPECT_EQ(stub.Text, std::string(c.Heading) + "\r\nbegin\r\n  \r\nend;\r\n");
    // All cases share one template, so the expected text grows: a blank line parts each stub from
    // the one before, and the first has none in front.
    if (!expected.empty()) expected += "\r\n";
    expected += std::string(c.Heading) + "\r\nbegin\r\n  \r\nend;\r\n";
    EXPECT_EQ(CodeOf(t), expected);
    EXPECT_EQ(ReportCodeHandlerOf(t.Root(), c.Object, c.Event), stub.Procedure);
  }
  // The events are bound under their own spelling, and the compiler takes stubs and table as they are.
  const std::vector<TReportCodeHandler> table = ReportCodeHandlers(*ReportCodeObject(t.Root(), false));
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[1].Event, "OnCalc");
  EXPECT_NO_THROW({ TReportCode code(t.Root()); });
}

TEST(ReportCodeStub, ABoundEventKeepsItsHandlerAndTheTemplateStaysAsItWas) {
  TReportTemplate t = Bare();
  TReportObject& label = *t.Root().FindObject("Label1");
  ASSERT_TRUE(AddReportCodeStub(t.Root(), label, "OnGetText").Made);
  const std::string before = t.SaveToText();
  // The event differs from the bound one in case only. Made turns false, while Procedure still
  // names the handler that is there.
  const TReportCodeStub again = AddReportCodeStub(t.Root(), label, "ONGETTEXT");
  EXPECT_FALSE(again.Made);
  EXPECT_EQ(again.Procedure, "Label1GetText");
  EXPECT_EQ(t.SaveToText(), before);

  // Nothing to bind: an event the object does not offer, an object without a name.
  TReportObject& unnamed = t.Root().FindObject("Detail")->AddChild("TLabel", "");
  // Taken after the unnamed label was added, because that label itself changes the saved text.
  const std::string unchanged = t.SaveToText();
  EXPECT_EQ(AddReportCodeStub(t.Root(), label, "OnCalc").Procedure, "");
  EXPECT_EQ(AddReportCodeStub(t.Root(), unnamed, "OnGetText").Procedure, "");
  EXPECT_EQ(t.SaveToText(), unchanged);
}

TEST(ReportCodeStub, TakenNamesAreNumberedAndTheCodeBeforeIsKept) {
  TReportTemplate t = Bare();
  // The report's code declares the name; a loaded module the next; an object of the template the one after.
  TReportObject& own = *ReportCodeObject(t.Root(), true);
  // The declared name differs from Label1GetText in case only and still counts as taken. The two
  // blank lines at the end shrink to one before the new stub.
  own.SetValue("Code",
               V::Str("var Shown: Integer;\r\n\r\nprocedure label1gettext;\r\nbegin\r\nend;\r\n\r\n\r\n"));
  TReportTemplate module("TCodeModule", "cmShared");
  module.Root().SetValue("Code", V::Str("procedure Label1GetText2;\nbegin\nend;\n"));
  LoadReportCodeModule(t.Root(), module);
  t.Root().FindObject("Detail")->AddChild("TLabel", "Label1GetText3");

  const TReportCodeStub stub = AddReportCodeStub(t.Root(), *t.Root().FindObject("Label1"), "OnGetText");
  EXPECT_EQ(stub.Procedure, "Label1GetText4");
  EXPECT_EQ(CodeOf(t),
            "var Shown: Integer;\r\n\r\nprocedure label1gettext;\r\nbegin\r\nend;\r\n\r\n"
            "procedure Label1GetText4(var Text: String);\r\nbegin\r\n  \r\nend;\r\n");
  // Compares addresses: the stub went into the code object that was already there.
  EXPECT_EQ(ReportCodeObject(t.Root(), false), &own);
}

}  // namespace
}  // namespace norvex
