/*
 * Tests report code from end to end: small templates are built in memory, given code modules with
 * handlers, generated by the engine, and judged by the text that comes out. Some tests write a PDF
 * and read it back with pdftotext, so they are skipped where that tool is absent; the others keep
 * the pages in the engine and look at the draw operations. They cover the language itself, totals
 * over database rows, variable resets, failing code, and code modules that are saved, loaded and
 * freed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>

#include "hq/reports/report_functions.h"
#include "hq/reports/report_import.h"
#include "platform/qt/dialogs.h"
#include "platform/report/pipeline.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/report_code.h"
#include "platform/report/template_store.h"

namespace norvex {
namespace {

using testing::RunTool;
using V = TReportValue;

// The shell prints the tool's path when it finds one, so empty output means that it is not
// installed.
bool HavePdfText() { return !RunTool("command -v pdftotext").empty(); }

// The program's functions, registered for one test.
class TRegisteredFunctions {
 public:
  TRegisteredFunctions() { RegisterReportFunctions({}); }
  // Done in the destructor so that a test left early by a failed ASSERT still leaves no functions
  // registered for the next one.
  ~TRegisteredFunctions() { UnregisterReportFunctions(); }
};

// A handler entry names the component, its event and the routine to run, in that order. The
// routine must be declared in the code for the module to compile into something the engine can
// fire.
TReportObject& AddModule(TReportObject& root, const std::string& name, const std::string& code,
                         const std::vector<TReportCodeHandler>& handlers) {
  TReportObject& module = root.AddChild("TCodeModule", name);
  module.SetValue("Code", V::Str(code));
  SetReportCodeHandlers(module, handlers);
  return module;
}

// Positions are in µm, relative to the band. No Height is set, so it counts as 0; the returned
// reference lets a test add ResetType or other properties.
TReportObject& AddVariable(TReportObject& band, const std::string& name, int32_t left, int32_t top, int32_t width) {
  TReportObject& v = band.AddChild("TVariable", name);
  v.SetValue("Left", V::Int(left));
  v.SetValue("Top", V::Int(top));
  v.SetValue("Width", V::Int(width));
  return v;
}

// Each program is the body of an OnCalc handler (with locals i, n, x, y: Integer; s: String; c: Currency;
// d: TDateTime; L: TStringList) and may bring routines of its own; its Value is printed.
struct TProgram {
  const char* Routines;
  const char* Body;
  const char* Printed;
};

// Each expected text can be worked out by hand. In the swap program 1 and 2 change places three
// times through var parameters and end as 21, while Bump works on a copy and leaves 5. In the
// first list program IndexOf('C') finds 'c' at 2 whatever the case, and after Clear the count is 0
// and the search gives -1, hence za320-1.
const TProgram kPrograms[] = {
    {"", "Value := 2 + 3 * 4 - 10 div 3", "11"},
    {"", "if 3 > 2 then Value := 'yes' else Value := 'no'", "yes"},
    {"", "n := 7; case n of 1, 2: Value := 'low'; 3..9: Value := 'mid'; else Value := 'high'; end", "mid"},
    {"", "case 'b' of 'a': Value := 1; else begin Value := 'other'; Value := Value + '!' end end", "other!"},
    {"", "s := ''; for i := 1 to 3 do s := s + IntToStr(i); for i := 3 downto 1 do s := s + IntToStr(i); Value := s",
     "123321"},
    {"",
     "i := 0; s := ''; while True do begin i := i + 1; if i > 6 then break; if i mod 2 = 0 then continue; "
     "s := s + IntToStr(i) end; Value := s",
     "135"},
    {"", "i := 1; repeat i := i * 2 until i > 100; Value := i", "128"},
    {"function SignOf(n: Integer): String;\nbegin\n  Result := 'neg';\n  if n < 0 then exit;\n  Result := 'pos';\nend;",
     "Value := SignOf(-1) + SignOf(1)", "negpos"},
    {"procedure Swap(var a, b: Integer);\nvar t: Integer;\nbegin\n  t := a; a := b; b := t;\nend;\n"
     "procedure SwapTwice(var a, b: Integer);\nbegin\n  Swap(a, b); Swap(b, a); Swap(a, b);\nend;",
     "x := 1; y := 2; SwapTwice(x, y); Value := IntToStr(x) + IntToStr(y)", "21"},
    {"procedure Bump(n: Integer);\nbegin\n  n := n + 1;\nend;", "x := 5; Bump(x); Value := x", "5"},
    {"function Fact(n: Integer): Integer;\nbegin\n  if n <= 1 then Result := 1 else Result := n * Fact(n - 1);\nend;",
     "Value := Fact(10)", "3628800"},
    {"",
     "Value := IntToStr(Pos('c', 'abcd')) + Copy('abcdef', 2, 3) + Copy('abc', 0, 2) + Copy('abc', 3, 9) + "
     "IntToStr(Length('hello')) + UpperCase(Trim('  x '))",
     "3bcdabc5X"},
    {"", "Value := FormatClaimName('O.Neil', 'Jr.', 'Mary', 'Ann') + ' / ' + PutLastNameLast('Smith, John Jr.')",
     "ONeil Jr, Mary, A / John Smith Jr."},
    {"", "Value := GetDiagCodePointer('1,2;C9') + KeepOnlyAlphaNums('a-b c')", "ABLIabc"},
    {"", "L := TStringList.Create; L.Add('keep'); GetProductionList(1, 2, L); Value := IntToStr(L.Count) + L[0]",
     "1keep"},
    {"",
     "L := TStringList.Create; L.Add('b'); L.Add('a'); L.Add('c'); i := L.IndexOf('C'); L.Strings[0] := 'z'; "
     "Value := L[0] + L.Strings[1] + IntToStr(L.Count) + IntToStr(i); L.Clear; "
     "Value := Value + IntToStr(L.Count) + IntToStr(L.IndexOf('a')); L.Free",
     "za320-1"},
    {"", "L := TStringList.Create; L.Text := 'one'#13#10'two'; Value := L.Strings[1] + IntToStr(L.Count)", "two2"},
    {"", "c := 0.1; c := c + 0.2; c := c * 3; Value := FormatFloat('0.0000', c)", "0.9000"},
    {"", "d := StrToFloat('45352'); Value := FormatDateTime('yyyy-mm-dd', d + 1)", "2024-03-02"},
    {"", "Value := 'page ' + IntToStr(Report.PageNo) + ' ' + lblProgram1.Caption", "page 1 P1:"},
    {"", "{ a comment } Value := 'a' (* another *) + 'b' // the rest of the line", "ab"},
    {"", "Value := not (1 > 2) and (StrToInt('7') = 7)", "True"},
};

TEST(ReportCodeOutput, ProgramsPrintTheirValuesThroughVariables) {
  if (!HavePdfText()) GTEST_SKIP() << "poppler-utils is installed by scripts/install-deps";
  TRegisteredFunctions functions;
  TReportTemplate t("TReport", "rptPrograms");
  TReportObject& detail = t.Root().AddChild("TDetailBand", "Detail");
  const int32_t row = 5000;
  const int count = static_cast<int>(std::size(kPrograms));
  // The band is as high as all its rows together, one row of 5000 µm per program, so that label
  // and variable of a program share a line of their own in the extracted text.
  detail.SetValue("Height", V::Int(row * count));
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i + 1);
    TReportObject& label = detail.AddChild("TLabel", "lblProgram" + n);
    label.SetValue("Caption", V::Str("P" + n + ":"));
    label.SetValue("Top", V::Int(row * i));
    AddVariable(detail, "varProgram" + n, 25400, row * i, 150000);
    // Routines come before the handler because they are declarations of their own. The line break
    // before the closing end matters: one body finishes with a // comment, which swallows the
    // semicolon put after it, and only the new line lets end be read as code.
    const std::string code = std::string(kPrograms[i].Routines) + "\nprocedure Calc" + n +
                             "(var Value: Variant);\nvar i, n, x, y: Integer; s: String; c: Currency; d: TDateTime; "
                             "L: TStringList;\nbegin\n  " + kPrograms[i].Body + ";\nend;\n";
    AddModule(t.Root(), "cmProgram" + n, code, {{"varProgram" + n, "OnCalc", "Calc" + n}});
  }
  TReportEngine engine;
  engine.SetTemplate(t);
  test::TTempDir dir;
  engine.SetDeviceType(TReportDeviceType::PDFFile);
  engine.OutputFileName = dir.Path() + "/programs.pdf";
  ASSERT_TRUE(engine.Print());
  const std::string text = RunTool("pdftotext -layout '" + engine.OutputFileName + "' -");
  std::map<std::string, std::string> printed;
  // Takes the label as the key and the rest of the line, without outer blanks, as the value. For
  // "P20:  page 1 P1:" the key is P20 and the value "page 1 P1:", since the match starts at the
  // first label.
  const std::regex line(R"(^\s*(P\d+):[ ]+(\S.*?)\s*$)");
  std::smatch m;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(at, end - at);
    if (std::regex_match(one, m, line)) printed[m[1]] = m[2];
    at = end + 1;
  }
  for (int i = 0; i < count; ++i) {
    // A program that printed nothing has no entry; the lookup then yields an empty string, which
    // differs from each expected text and fails with the program's body as the message.
    EXPECT_EQ(printed["P" + std::to_string(i + 1)], kPrograms[i].Printed) << kPrograms[i].Body;
  }
}

// The engine holds pointers to the query source and the dictionary. It is declared last and so
// destroyed first, while both still exist.
class ReportCodeOrders : public ::testing::Test {
 protected:
  ReportCodeOrders() {
    Dictionary.Fields = {{"CustomerOrder", "Business Day", "", "dtDate"},
                         {"CustomerOrder", "Date Created", "", "dtDateTime"}};
    Engine.SetQuerySource(&Source);
    Engine.SetDataDictionary(&Dictionary);
  }

  testing::TOrderDatabase Db;
  testing::TEngineQuerySource Source;
  TReportDataDictionary Dictionary;
  TReportEngine Engine;
};

TEST_F(ReportCodeOrders, RunningTotalsHiddenRowsAndUpperCasedNames) {
  if (!HavePdfText()) GTEST_SKIP() << "poppler-utils is installed by scripts/install-deps";
  // Two small orders the detail band hides; the running totals still count them.
  std::vector<testing::TOrderRow> rows = Db.Rows;
  const testing::TOrderRow small[] = {
      {"North", "Tiny Order", static_cast<int32_t>(testing::DateOf(2024, 3, 2)), testing::DateOf(2024, 3, 2), 4.5},
      {"West", "Small Order", static_cast<int32_t>(testing::DateOf(2024, 3, 9)), testing::DateOf(2024, 3, 9), 9.99}};
  for (const testing::TOrderRow& r : small) {
    Db.Insert(r);
    rows.push_back(r);
  }

  TReportTemplate t = testing::CustomerOrderTemplate();
  // The variable adds each order's amount and is cleared when the store group closes. If a store
  // began with a hidden order of 4.50 followed by one of 20.00, the second line would show 20.00
  // and a running total of 24.50.
  TReportObject& running = AddVariable(*t.Root().FindObject("Detail"), "varRunning", 177800, 0, 25400);
  running.SetValue("ResetType", V::Ident("vrGroup"));
  running.SetValue("ResetGroup", V::Str("grpStore"));
  running.SetValue("DisplayFormat", V::Str("0.00"));
  running.SetValue("Alignment", V::Ident("taRightJustify"));
  // The three routines cover three event paths: a value carried from record to record, a band
  // hidden before it is placed, and a text changed after it was read from the field but before it
  // is drawn.
  AddModule(t.Root(), "Code",
            "procedure RunningCalc(var Value: Variant);\n"
            "begin\n"
            "  Value := Value + plOrders['Amount'];\n"
            "end;\n"
            "procedure DetailBeforePrint;\n"
            "begin\n"
            "  Detail.Visible := plOrders['Amount'] >= 10.00;\n"
            "end;\n"
            "procedure CustomerGetText(var Text: String);\n"
            "begin\n"
            "  Text := UpperCase(Text);\n"
            "end;\n",
            {{"varRunning", "OnCalc", "RunningCalc"},
             {"Detail", "BeforePrint", "DetailBeforePrint"},
             {"txtCustomer", "OnGetText", "CustomerGetText"}});
  Engine.SetTemplate(t);
  Engine.SetDeviceType(TReportDeviceType::PDFFile);
  Engine.OutputFileName = Db.Dir.Path() + "/orders.pdf";
  ASSERT_TRUE(Engine.Print());
  // The template is untouched by what the code set while it ran.
  EXPECT_TRUE(Engine.Template().Root().FindObject("Detail")->Value("Visible")->AsBoolean());
  std::string text = RunTool("pdftotext -layout '" + Engine.OutputFileName + "' -");
  // The layout option pads columns with runs of blanks; one blank between them makes the amounts
  // comparable as plain text.
  text = std::regex_replace(text, std::regex("[ ]+"), " ");

  // The report's order: store, business day, customer.
  std::sort(rows.begin(), rows.end(), [](const testing::TOrderRow& a, const testing::TOrderRow& b) {
    // The expected running totals depend on this order, so it must follow the same three keys as
    // the report.
    return std::tie(a.Store, a.BusinessDay, a.Customer) < std::tie(b.Store, b.BusinessDay, b.Customer);
  });
  std::map<std::string, double> running_;
  std::map<std::string, double> totals;
  for (const testing::TOrderRow& r : rows) totals[r.Store] += r.Amount;
  for (const testing::TOrderRow& r : rows) {
    // The total grows before the check for hidden rows below, just as the engine computes
    // variables even for a record whose detail band does not print.
    running_[r.Store] += r.Amount;
    std::string upper = r.Customer;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    char amounts[64];
    std::snprintf(amounts, sizeof amounts, "%.2f %.2f", r.Amount, running_[r.Store]);
    if (r.Amount < 10.0) {
      // Both spellings are looked for, so a hidden row is caught whether or not its text went
      // through the upper-casing handler.
      EXPECT_EQ(text.find(upper), std::string::npos) << upper;
      EXPECT_EQ(text.find(r.Customer), std::string::npos) << r.Customer;
      continue;
    }
    const size_t at = text.find(upper + " ");
    ASSERT_NE(at, std::string::npos) << upper;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(amounts), std::string::npos) << line << " / " << amounts;
  }
  // The store totals include the hidden orders too, because the engine adds a row to its totals
  // before it places the detail band.
  for (const auto& [store, total] : totals) {
    char shown[64];
    std::snprintf(shown, sizeof shown, "Store total %.2f", total);
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  }
}

TEST(ReportCodeGeneration, ACompileErrorRefusesTheGeneration) {
  TReportEngine engine;
  engine.Template().Root().AddChild("TDetailBand", "Detail");
  AddModule(engine.Template().Root(), "Code", "procedure DetailBeforePrint;\nbegin\n  Detail.Visible := Nothing;\nend;",
            {{"Detail", "BeforePrint", "DetailBeforePrint"}});
  engine.SetCachePages(true);
  try {
    engine.Print();
    ADD_FAILURE() << "generated";
  } catch (const EReportError& e) {
    // The position counts from 1 within the module's code. The statement is on the third line,
    // after two blanks; Detail.Visible takes columns 3 to 16 and := columns 18 and 19, which puts
    // the unknown name at column 21.
    EXPECT_EQ(std::string(e.what()), "Error in report code at line 3, column 21: Unknown name Nothing");
  }
  // The code is compiled before the engine turns busy and before a page is made, so the refusal
  // leaves nothing to undo.
  EXPECT_FALSE(engine.Busy());
  EXPECT_TRUE(engine.Pages().empty());
}

TEST(ReportCodeGeneration, RunawayCodeIsStoppedAndTheEngineIsIdleAfterwards) {
  TReportEngine engine;
  EXPECT_EQ(engine.StatementLimit(), 10'000'000);
  engine.SetStatementLimit(100'000);
  TReportObject& detail = engine.Template().Root().AddChild("TDetailBand", "Detail");
  detail.AddChild("TLabel", "lblHello").SetValue("Caption", V::Str("Hello"));
  // The loop never ends by itself, so only the statement limit can stop it. The handler hangs on
  // the report's start of page, which runs before the first page is finished.
  AddModule(engine.Template().Root(), "Code", "procedure Spin;\nbegin\n  while True do ;\nend;",
            {{"Report", "OnStartPage", "Spin"}});
  engine.SetCachePages(true);
  std::vector<bool> busy;
  engine.OnPrintStateChange = [&] { busy.push_back(engine.Busy()); };
  {
    TDialogScript script;
    script.Expect("Error in report code in Spin at line 3, column 3: The report code ran more than 100000 statements",
                  TDialogAnswer::Ok);
    // Unlike a compile error, a fault at run time is shown in a dialog and Print returns false. No
    // dialog left pending proves that the message appeared.
    EXPECT_FALSE(engine.Print());
    EXPECT_EQ(script.Pending(), 0u);
  }
  EXPECT_FALSE(engine.Busy());
  // Exactly two changes are reported: the failing run turned the engine busy once and idle once.
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));

  // The same engine generates again once the code is mended.
  SetReportCodeHandlers(*engine.Template().Root().FindObject("Code"), {});
  ASSERT_TRUE(engine.Print());
  ASSERT_EQ(engine.Pages().size(), 1u);
  EXPECT_EQ(engine.Pages()[0].Ops.at(0).Text, "Hello");
}

TEST(ReportCodeGeneration, VariablesAreComputedOncePerRecordAndResetPerPage) {
  TMemoryPipeline pipeline("plNumbers", {{"N", TReportVariant::Integer}});
  // Publishing makes the pipeline findable by the name that the report's root gives; no data view
  // or query is involved.
  PublishReportPipeline(pipeline);
  for (int i = 1; i <= 40; ++i) pipeline.AddRow({int64_t{i}});
  TReportEngine engine;
  TReportObject& root = engine.Template().Root();
  root.SetValue("DataPipelineName", V::Str("plNumbers"));
  // Detail bands of 100 mm: two to a page, and the third of each page breaks to a new page.
  TReportObject& detail = root.AddChild("TDetailBand", "Detail");
  detail.SetValue("Height", V::Int(100000));
  AddVariable(detail, "varCalls", 0, 0, 50000);
  AddVariable(detail, "varPage", 60000, 0, 50000).SetValue("ResetType", V::Ident("vrPage"));
  AddModule(root, "Code",
            "var Calls: Integer;\n"
            "procedure CountCalls(var Value: Variant);\nbegin\n  Calls := Calls + 1;\n  Value := Calls;\nend;\n"
            "procedure PageSum(var Value: Variant);\nbegin\n  Value := Value + plNumbers['N'];\nend;\n",
            {{"varCalls", "OnCalc", "CountCalls"}, {"varPage", "OnCalc", "PageSum"}});
  engine.SetCachePages(true);
  ASSERT_TRUE(engine.Print());
  ASSERT_EQ(engine.Pages().size(), 20u);
  for (size_t p = 0; p < engine.Pages().size(); ++p) {
    const auto& ops = engine.Pages()[p].Ops;
    // Two bands with two variables each make four operations, in the order calls, sum, calls, sum.
    // On the second page first is 3, so the texts are 3, 3, 4 and 7, where 7 is 3 + 4, or 2 * 3 +
    // 1.
    ASSERT_EQ(ops.size(), 4u);
    const int64_t first = static_cast<int64_t>(2 * p + 1);
    // Every record counted once, the record that moved to a new page included; the page sum starts afresh.
    EXPECT_EQ(ops[0].Text, std::to_string(first));
    EXPECT_EQ(ops[2].Text, std::to_string(first + 1));
    EXPECT_EQ(ops[1].Text, std::to_string(first));
    EXPECT_EQ(ops[3].Text, std::to_string(2 * first + 1));
  }
}

TEST(ReportCodeGeneration, CodeHoldingNowStaysUnbrokenInTheTextForm) {
  TReportTemplate t("TReport", "rptNow");
  AddVariable(t.Root().AddChild("TSummaryBand", "Summary"), "varPrinted", 0, 0, 50000);
  const std::string code =
      "procedure PrintedCalc(var Value: Variant);\r\nbegin\r\n"
      "  { the moment of printing, as the year and the day of the year in a long line of code }\r\n"
      "  Value := FormatDateTime('yyyy', Now()) + ' / ' + FormatDateTime('mm-dd', Now());\r\nend;\r\n";
  AddModule(t.Root(), "Code", code, {{"varPrinted", "OnCalc", "PrintedCalc"}});
  const std::string text = t.SaveToText();
  // The text form must hold the call in one piece, and loading it must give back the code exactly,
  // its CRLF line ends and its long comment line included.
  EXPECT_NE(text.find("Now("), std::string::npos);
  EXPECT_TRUE(NeedsSqlCorrection(text));
  TReportTemplate back;
  back.LoadFromText(text);
  EXPECT_EQ(back.Root().FindObject("Code")->Value("Code")->Text, code);
  // Building a TReportCode compiles the modules, so this shows that the loaded text is still valid
  // code.
  EXPECT_NO_THROW({ TReportCode compiled(back.Root()); });
}

TEST(ReportCodeGeneration, ACodeModuleSavedAndLoadedRunsInAnotherReportUntilFreed) {
  TReportTemplate first("TReport", "rptFirst");
  AddModule(first.Root(), "Code", "function Twice(n: Integer): Integer;\nbegin\n  Result := 2 * n;\nend;", {});
  // The module carries a function but no handlers, which makes it of use only to code that calls
  // it from elsewhere.
  const TReportTemplate module = ReportCodeAsModule(first.Root(), "cmShared");
  EXPECT_EQ(module.Extension(), "ctm");

  TMemoryPipeline items("plCodeItems", {{"Name", TReportVariant::String}, {"Template", TReportVariant::String}});
  items.Open();
  TTemplateStore store;
  store.SetPipeline(&items);
  store.Template() = TReportTemplate(module.Root().ClassName);
  store.Template().SetRoot(module.Root().Clone());
  store.SaveToDatabase("cmShared");
  // The store is emptied first, so that the check after loading cannot pass on what was left from
  // saving.
  store.New("TCodeModule");
  items.First();
  store.LoadFromDatabase();
  ASSERT_EQ(store.Template().Kind(), TReportTemplateKind::CodeModule);

  // The other report calls Twice, which only the loaded module declares.
  TTemplateStore reports;
  reports.New();
  TReportObject& root = reports.Template().Root();
  AddVariable(root.AddChild("TSummaryBand", "Summary"), "varTwice", 0, 0, 50000);
  AddModule(root, "Code", "procedure TwiceCalc(var Value: Variant);\nbegin\n  Value := Twice(21);\nend;",
            {{"varTwice", "OnCalc", "TwiceCalc"}});
  // Without the module the name Twice is unknown and compiling fails. The same root compiles once
  // the module is loaded into it, and the printed 42 is 2 * 21.
  EXPECT_THROW({ TReportCode code(root); }, EReportCodeError);
  LoadReportCodeModule(root, store.Template());
  TReportEngine engine;
  engine.SetTemplate(reports.Template());
  engine.SetCachePages(true);
  ASSERT_TRUE(engine.Print());
  EXPECT_EQ(engine.Pages().at(0).Ops.at(0).Text, "42");

  // A new report keeps the loaded modules until they are freed.
  reports.New();
  // Freeing is checked through another New: after it the fresh report has no children at all, and
  // with them the last code is gone.
  EXPECT_NE(reports.Template().Root().FindObject("cmShared"), nullptr);
  reports.FreeCodeModules();
  reports.New();
  EXPECT_TRUE(reports.Template().Root().Children.empty());
  EXPECT_FALSE(TReportCode::HasCode(reports.Template().Root()));
}

}  // namespace
}  // namespace norvex
