/*
 * Takes report code from compiling to running. Most tests put Pascal source into a small template,
 * compile it by constructing TReportCode on the root and start a procedure through Call; then they
 * look at the value left behind, at the changed template objects or at the EReportCodeError.
 * Compile faults come out of the constructor, run-time faults out of Call. The last test evaluates
 * built-in functions through TReportExpression, with no report code involved.
 */
#include "platform/report/report_code.h"

#include <gtest/gtest.h>

#include "platform/report/language_eval.h"
#include "platform/report/pipeline.h"

namespace norvex {
namespace {

using V = TReportValue;

// Detail and Label1 are the objects that the sources below refer to. The source sits in a child
// named Code, which the handler test looks up by that name to attach its table.
TReportTemplate WithCode(const std::string& code) {
  TReportTemplate t("TReport", "rptCode");
  t.Root().AddChild("TDetailBand", "Detail").AddChild("TLabel", "Label1").SetValue("Caption", V::Str("abc"));
  t.Root().AddChild("TCodeModule", "Code").SetValue("Code", V::Str(code));
  return t;
}

// Runs "procedure Run(var Value: Variant)" of the code and answers the value it leaves.
TReportVariant RunValue(const std::string& code, TReportCodeLimits limits = {}) {
  // Running code reads and changes the objects of this template, so it has to live until the call
  // is over.
  TReportTemplate t = WithCode(code);
  TReportCode compiled(t.Root());
  // Set after compiling and before Call, since these limits apply to the run.
  compiled.Limits = limits;
  TReportVariant value;
  // The address is passed for the var parameter, so what the procedure assigns to Value is found
  // in this variable afterwards.
  compiled.Call("Run", {&value});
  return value;
}

TEST(ReportCodeCompile, FaultsNameTheirLineAndColumn) {
  // Columns count from 1 and point at the token where the fault shows. In "  Trim(1;" the
  // semicolon at column 9 stands where a comma or parenthesis was due, and an unterminated string
  // is reported at its opening quote. When the text ends too early the place is one past its last
  // character: "end" without a semicolon gives column 4.
  struct TCase {
    const char* Code;
    int Line, Column;
    const char* Message;
  } cases[] = {
      {"procedure A;\nbegin\n  x := 1;\nend;", 3, 3, "Unknown name x"},
      {"procedure A;\nbegin\n  Trim(1;\nend;", 3, 9, "\",\" or \")\" expected"},
      {"procedure A;\nbegin end;\nprocedure a;\nbegin end;", 3, 11, "a is declared twice"},
      {"var n: Integer;\nvar N: String;", 2, 5, "N is declared twice"},
      {"procedure P(a, A: Integer);\nbegin end;", 1, 16, "A is declared twice"},
      {"var s: Strng;", 1, 8, "Unknown type Strng"},
      {"procedure A;\nbegin\n  Label1.Caption := 'abc;\nend;", 3, 21, "Unterminated string"},
      {"procedure A;\nbegin\n  Copy('a', 1);\nend;", 3, 3, "Copy takes 3 argument(s), 2 given"},
      {"procedure B(var n: Integer);\nbegin end;\nprocedure A;\nbegin\n  B(5);\nend;", 5, 5,
       "A variable is needed for the var parameter n"},
      {"procedure A;\nbegin\nend", 3, 4, "\";\" expected"},
      {"{ never closed\nprocedure A;", 1, 1, "Unterminated comment"},
      {"procedure A;\nbegin\n  if then Exit;\nend;", 3, 6, "Value expected"},
      {"procedure A;\nbegin\n  Label1 := 1;\nend;", 3, 3, "Cannot assign to Label1"},
      {"procedure A;\nbegin\n  Label1;\nend;", 3, 3, "Statement expected"},
      {"procedure A;\nvar i: Integer;\nbegin\n  for i = 1 to 2 do ;\nend;", 4, 9, "Variable expected"},
      {"procedure A;\nbegin\n  x := [Amount];\nend;", 3, 8, "Value expected"},
      {"begin end.", 1, 1, "\"var\", \"procedure\" or \"function\" expected"},
      {"procedure B;\nbegin end;\nprocedure A;\nvar s: String;\nbegin\n  s := 'x' + B;\nend;", 6, 14,
       "B is a procedure and gives no value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    TReportTemplate t = WithCode(c.Code);
    try {
      TReportCode code(t.Root());
      // Reached only when the constructor does not throw; without it a source that compiles would
      // pass unnoticed.
      ADD_FAILURE() << "compiled";
    } catch (const EReportCodeError& e) {
      EXPECT_EQ(e.Line(), c.Line);
      EXPECT_EQ(e.Column(), c.Column);
      EXPECT_EQ(e.Bare(), c.Message);
      // No handler is running while the code compiles, so the full message gives just the place.
      // Run-time faults put "in" and more between, as the run test checks.
      EXPECT_EQ(std::string(e.what()), "Error in report code at line " + std::to_string(c.Line) + ", column " +
                                           std::to_string(c.Column) + ": " + c.Message);
    }
  }
}

TEST(ReportCodeCompile, HandlerTablesAreCheckedAgainstTheTemplate) {
  struct TCase {
    std::vector<TReportCodeHandler> Handlers;
    const char* Fragment;
  } cases[] = {
      {{{"Nothing", "BeforePrint", "P"}}, "The object Nothing of a handler does not exist"},
      {{{"Label1", "BeforePrint", "P"}}, "Label1 has no event BeforePrint"},
      {{{"Detail", "BeforePrint", "Missing"}}, "The handler Missing does not exist"},
      {{{"Label1", "OnGetText", "P"}}, "does not fit Label1.OnGetText: procedure P(var Text: String);"},
      {{{"detail", "beforeprint", "P"}, {"Detail", "BeforePrint", "P"}}, "Detail.BeforePrint has two handlers"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fragment);
    TReportTemplate t = WithCode("procedure P;\nbegin\nend;");
    // The code holds just P, without parameters, so a case fails through its table alone: an
    // unknown object, an event the object lacks, a missing procedure, parameters that do not fit,
    // or one event bound twice. The last pair differs in case only and still counts as the same
    // event.
    SetReportCodeHandlers(*t.Root().FindObject("Code"), c.Handlers);
    try {
      TReportCode code(t.Root());
      ADD_FAILURE() << "compiled";
    } catch (const EReportCodeError& e) {
      // The expected text is only a part of the message, so the words around it are free to
      // change.
      EXPECT_NE(std::string(e.what()).find(c.Fragment), std::string::npos) << e.what();
    }
  }
  // A component name that appears twice cannot be told apart by the code.
  TReportTemplate twice = WithCode("procedure P;\nbegin\nend;");
  // This label sits in another band and is spelled in capitals, yet it clashes with Label1 of
  // Detail.
  twice.Root().AddChild("TSummaryBand", "Summary").AddChild("TLabel", "LABEL1");
  EXPECT_THROW({ TReportCode code(twice.Root()); }, EReportCodeError);
}

TEST(ReportCodeRun, FaultsWhileRunningNameTheHandlerLineAndColumn) {
  struct TCase {
    const char* Code;
    int Line, Column;
    const char* Message;
  } cases[] = {
      {"procedure Run(var Value: Variant);\nvar n: Integer;\nbegin\n  n := 'x';\nend;", 4, 3,
       "Incompatible types: String is not Integer"},
      {"procedure Run(var Value: Variant);\nvar n: Integer;\nbegin\n  n := 0;\n  Value := 10 div n;\nend;", 5, 15,
       "Division by zero"},
      {"procedure Run(var Value: Variant);\nvar L: TStringList;\nbegin\n  L := TStringList.Create;\n"
       "  Value := L.Strings[2];\nend;",
       5, 21, "List index out of bounds (2)"},
      {"procedure Run(var Value: Variant);\nvar L: TStringList;\nbegin\n  Value := L.Count;\nend;", 4, 13,
       "The string list does not exist (not created or freed)"},
      {"procedure Run(var Value: Variant);\nbegin\n  Value := Label1.Nothing;\nend;", 3, 18,
       "Unknown property or method Nothing"},
      {"procedure Deeper(n: Integer);\nbegin\n  Deeper(n + 1);\nend;\n"
       "procedure Run(var Value: Variant);\nbegin\n  Deeper(1);\nend;",
       3, 3, "Calls nested deeper than 64"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    try {
      RunValue(c.Code);
      ADD_FAILURE() << "ran";
    } catch (const EReportCodeError& e) {
      EXPECT_EQ(e.Line(), c.Line);
      EXPECT_EQ(e.Column(), c.Column);
      EXPECT_EQ(e.Bare(), c.Message);
      EXPECT_FALSE(e.Handler().empty());
      EXPECT_NE(std::string(e.what()).find("Error in report code in "), std::string::npos);
    }
  }
}

TEST(ReportCodeRun, LimitsStopRunawayCode) {
  TReportCodeLimits small;
  // The limits are set so that each case meets its own first. Doubling 'x' reaches 65536 bytes
  // after 16 rounds, which is still allowed, and the next round fails after few statements. The
  // list likewise fails at its item 1001, long before 100000 statements. The empty loops show that
  // a loop without a body uses up the statement count too.
  small.Statements = 100'000;
  small.StringBytes = 1 << 16;
  small.ListItems = 1000;
  struct TCase {
    const char* Code;
    const char* Message;
  } cases[] = {
      {"procedure Run(var Value: Variant);\nbegin\n  while True do ;\nend;",
       "The report code ran more than 100000 statements"},
      {"procedure Run(var Value: Variant);\nbegin\n  repeat until False;\nend;",
       "The report code ran more than 100000 statements"},
      {"procedure Run(var Value: Variant);\nvar s: String;\nbegin\n  s := 'x';\n  while True do s := s + s;\nend;",
       "A string is longer than 65536 bytes"},
      {"procedure Run(var Value: Variant);\nvar L: TStringList;\nbegin\n  L := TStringList.Create;\n"
       "  while True do L.Add('x');\nend;",
       "A string list holds more than 1000 items"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    try {
      RunValue(c.Code, small);
      ADD_FAILURE() << "ran";
    } catch (const EReportCodeError& e) {
      EXPECT_EQ(e.Bare(), c.Message);
    }
  }
  // The default allows ten million statements.
  EXPECT_EQ(TReportCodeLimits().Statements, 10'000'000);
}

TEST(ReportCodeRun, NamesIgnoreCaseAndObjectsKeepWhatTheCodeSets) {
  TReportTemplate t = WithCode(
      "VAR counter: integer;\n"
      "PROCEDURE run(VAR value: VARIANT);\n"
      "BEGIN\n"
      "  COUNTER := counter + 1;\n"
      "  label1.CAPTION := uppercase(LABEL1.caption) + inttostr(Counter);\n"
      "  Label1.Font.Bold := True; label1.font.size := 14; Detail.Visible := False;\n"
      "  Value := Label1.Text;\n"
      "END;");
  TReportCode code(t.Root());
  TReportVariant v;
  code.Call("RUN", {&v});
  // The counter is declared outside the procedure and keeps its value between calls. The first
  // call turns "abc" into "ABC1"; the second puts "ABC1" in upper case and adds 2, which gives
  // "ABC12".
  code.Call("run", {&v});
  EXPECT_EQ(v, TReportVariant("ABC12"));
  const TReportObject& label = *t.Root().FindObject("Label1");
  EXPECT_EQ(label.Value("Caption")->Text, "ABC12");
  // Font.Bold is kept as the name fsBold in the set Font.Style, not as a property of its own.
  EXPECT_EQ(label.Value("Font.Style")->Items.at(0).Text, "fsBold");
  // The code assigns the integer 14, but the size is stored as a double.
  EXPECT_EQ(label.Value("Font.Size")->Double, 14.0);
  EXPECT_FALSE(t.Root().FindObject("Detail")->Value("Visible")->AsBoolean());
}

TEST(ReportCodeRun, PipelinesAreReadByFieldName) {
  TMemoryPipeline pipeline("plCodeRows", {{"Name", TReportVariant::String}, {"Qty", TReportVariant::Integer}});
  PublishReportPipeline(pipeline);
  pipeline.AddRow({std::string("Pear"), int64_t{7}});
  pipeline.Open();
  // The code reads the current row, so the pipeline is opened and placed on its first row before
  // anything runs.
  pipeline.First();
  EXPECT_EQ(RunValue("procedure Run(var Value: Variant);\nbegin\n"
                     "  Value := plCodeRows['Name'] + IntToStr(plcoderows['QTY'] * 2);\nend;"),
            TReportVariant("Pear14"));
  // The report's own pipeline, also through Report.DataPipeline.
  TReportTemplate t = WithCode(
      "procedure Run(var Value: Variant);\nbegin\n  Value := Report.DataPipeline + Report.DataPipeline['Name'];\nend;");
  // Gives Report.DataPipeline its target. Used as a plain value it answers the pipeline's name,
  // and with brackets it reads a field, so the sum is "plCodeRows" followed by "Pear".
  t.Root().SetValue("DataPipelineName", V::Str("plCodeRows"));
  TReportCode code(t.Root());
  TReportVariant value;
  code.Call("Run", {&value});
  EXPECT_EQ(value, TReportVariant("plCodeRowsPear"));
  try {
    RunValue("procedure Run(var Value: Variant);\nbegin\n  Value := plCodeRows['Price'];\nend;");
    ADD_FAILURE() << "ran";
  } catch (const EReportCodeError& e) {
    EXPECT_EQ(e.Bare(), "Field Price not found");
  }
}

TEST(ReportBuiltins, TheAddedOnesCountFromOneAndRefuseBadText) {
  // Round takes a half to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while Trunc cuts
  // towards zero. Copy moves a start below 1 up to 1 and keeps the full count, and a count past
  // the end stops there: "ab" and "ef" join to "abef".
  struct TCase {
    const char* Expression;
    TReportVariant Expected;
  } cases[] = {
      {"LowerCase('AbC')", "abc"},
      {"TrimLeft('  a ')", "a "},
      {"TrimRight('  a ')", "  a"},
      {"StrToInt(' 42 ')", int64_t{42}},
      {"StrToFloat('2.5') * 2", 5.0},
      {"FloatToStr(0.1)", "0.1"},
      {"Round(2.5)", int64_t{2}},
      {"Round(3.5)", int64_t{4}},
      {"Trunc(-2.7)", int64_t{-2}},
      {"Abs(-3)", int64_t{3}},
      {"Copy('abcdef', 0, 2) + Copy('abcdef', 5, 9)", "abef"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TReportExpression(c.Expression, "ctTest").Evaluate(nullptr), c.Expected) << c.Expression;
  }
  EXPECT_THROW(TReportExpression("StrToInt('4x')", "ctTest").Evaluate(nullptr), EReportError);
  // The rounded value would not fit a 64-bit integer, so the call must throw instead of giving
  // some number.
  EXPECT_THROW(TReportExpression("Round(1e300)", "ctTest").Evaluate(nullptr), EReportError);
  // The difference is the part of the day gone by, so it is not negative. The small margin, under
  // nine seconds, leaves room for midnight falling between the two readings.
  EXPECT_GT(TReportExpression("Now() - Date()", "ctTest").Evaluate(nullptr).AsDouble(), -0.0001);
}

}  // namespace
}  // namespace norvex
