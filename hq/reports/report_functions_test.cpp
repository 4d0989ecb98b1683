/*
 * Runs the report functions as a report does, through expressions evaluated against a registry,
 * and checks the replacement of database names in template text. The fixture registers the
 * functions in a registry of its own, with small services that answer from memory or the test
 * directory. The installed services are process-wide, so TearDown unregisters to drop lambdas that
 * point at the fixture. The message table is created only on request, which lets one test meet its
 * absence first.
 */
#include "hq/reports/report_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "hq/reports/report_import_text.h"
#include "platform/report/binary_form.h"
#include "platform/report/language_eval.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {
namespace {

using test::MakeField;
using V = TReportVariant;

TNORVEXTableStructure StatementMessageStructure() {
  TNORVEXTableStructure s;
  s.Description = "Statement messages";
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "Aging Day", NORVEX_INTEGER), MakeField(2, "Message", NORVEX_STRING, 250)};
  s.IndexCount = 1;
  // Index slots count from 1, while key columns count from 0 and hold field numbers: the 1 in
  // KeyFields[0] means "Aging Day". The name has to match the index that GetAgingMessage selects.
  s.Indexes[1].IndexName = "By Aging Day";
  s.Indexes[1].KeyFields[0] = 1;
  s.Indexes[1].KeyFieldCount = 1;
  s.Indexes[1].KeyUnique = true;
  return s;
}

class ReportFunctions : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    TReportFunctionServices services;
    // Answers in UTF-8, as the service is declared to; the case table expects the single byte E9
    // for the same letter, which shows the conversion.
    services.GetReportPassValue = [this](const std::string& name) {
      return name == "Customer" ? std::string("Caf\xC3\xA9 Lee") : std::string();
    };
    // The names are only recorded; the table is looked for in the test directory whatever session
    // and database were asked for. It is returned closed, since GetAgingMessage sets the table
    // name, index and read-only state itself.
    services.OpenTable = [this](const std::string& session, const std::string& database) {
      Opened.push_back(session + "/" + database);
      auto table = std::make_unique<TNORVEXTable>(nullptr);
      table->SetDatabaseName(Dir.Path());
      return table;
    };
    RegisterReportFunctions(std::move(services), Registry);
  }
  void TearDown() override { UnregisterReportFunctions(Registry); }

  // "ctClaim" is the component name that error texts begin with.
  V Eval(const std::string& text) { return TReportExpression(text, "ctClaim", Registry).Evaluate(nullptr); }

  void CreateMessages() {
    CreateTable("StatementMessage", StatementMessageStructure());
    auto table = NewTable("StatementMessage");
    table->Open();
    for (auto [days, message] : {std::pair{30, "Your account is 30 days past due."}, std::pair{60, "Pay now."}}) {
      table->Append();
      table->FieldByName("Aging Day")->SetAsInteger(days);
      table->FieldByName("Message")->SetAsString(message);
      table->Post();
    }
  }

  TReportFunctionRegistry Registry;
  std::vector<std::string> Opened;
};

// In '1,2;C9' the separators drop out and 1, 2, C, 9 give A, B, L, I; in 'ABCD0' the letters A, B,
// C give J, K, L while D and 0 give nothing. #233 is an accented letter in 8-bit text, which both
// clean-up functions drop. "Jr." and "III" move behind the last name, "IV" stays with the first.
TEST_F(ReportFunctions, CasesOfTheTextAndBillingFunctions) {
  struct Case {
    const char* Expression;
    V Expected;
  };
  const Case cases[] = {
      {"PutLastNameLast('Smith, John')", V("John Smith")},
      {"PutLastNameLast('Smith, John Jr.')", V("John Smith Jr.")},
      {"PutLastNameLast('Smith, John III')", V("John Smith III")},
      {"PutLastNameLast('Smith, John IV')", V("John IV Smith")},
      {"PutLastNameLast('John Smith')", V("John Smith")},
      {"PutLastNameLast('')", V("")},
      {"FormatClaimName('O.Neil', 'Jr.', 'Mary', 'Ann')", V("ONeil Jr, Mary, A")},
      {"FormatClaimName('Lee', '', '', 'B.')", V("Lee, B")},
      {"FormatClaimPhone('555-1234')", V("       5551234")},
      {"FormatClaimPhone('(212) 555-1234')", V("212   5551234")},
      {"GetDiagCodePointer('1,2;C9')", V("ABLI")},
      {"GetDiagCodePointer('ABCD0')", V("JKL")},
      {"KeepOnlyAlphaNums('Caf'#233' #12-b!')", V("Caf12b")},
      {"StripPunctuation('Caf'#233' #12-b!')", V("Caf 12b")},
      {"GetProgramOptionAsString('Company Name')", V("Company Name")},
      {"InitializeBilling('C')", V(false)},
      {"MarkEncounterAsBilled(12, 3.5)", V("OK")},
      {"GetClaimFooterHeight", V(0.0)},
      {"GetReportPassValue('Customer')", V("Caf\xE9 Lee")},
      {"GetReportPassValue('Nothing')", V("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expression);
    // The text after << is evaluated only when the comparison fails.
    EXPECT_EQ(Eval(c.Expression), c.Expected) << Eval(c.Expression).ToText();
  }
}

TEST_F(ReportFunctions, ASuffixOfAShortNameKeepsTheNameBeforeIt) {
  // The blank before the suffix is counted from where the last five characters really begin.
  EXPECT_EQ(PutLastNameLast("A Jr."), "A Jr.");
}

TEST_F(ReportFunctions, RegistryListsTheThirteenInOrderUntilShutdown) {
  struct Expected {
    const char* Name;
    const char* Category;
    bool IsFunction;
    int ParamCount;
    const char* Signature;
  };
  const Expected expected[] = {
      {"GetProductionList", "Special Functions", false, 3,
       "procedure GetProductionList(nTicket, nLineOrder : integer; aStringList: TStringList);"},
      {"GetReportPassValue", "Special Functions", true, 1, "function GetReportPassValue(sFieldName : string) : string;"},
      {"PutLastNameLast", "String", true, 1, "function PutLastNameLast(const FullName: string): string;"},
      {"InitializeBilling", "Billing", true, 1, "function InitializeBilling(const CforClaims: string): boolean;"},
      {"MarkEncounterAsBilled", "Billing", true, 2,
       "function MarkEncounterAsBilled(const EncounterNumber : integer; const BilledAmount: double): string;"},
      {"KeepOnlyAlphaNums", "String", true, 1, "function KeepOnlyAlphaNums(const Text: string): string;"},
      {"StripPunctuation", "String", true, 1, "function StripPunctuation(const Text: string): string;"},
      {"FormatClaimName", "String", true, 4,
       "function FormatClaimName(const LastName, Suffix, FirstName, MiddleName : string): string;"},
      {"FormatClaimPhone", "String", true, 1, "function FormatClaimPhone(const Text: string): string;"},
      {"GetProgramOptionAsString", "String", true, 1,
       "function GetProgramOptionAsString(PropertyName : string): string;"},
      {"GetAgingMessage", "Billing", true, 1, "function GetAgingMessage(const nDays : integer): string;"},
      {"GetDiagCodePointer", "Billing", true, 1, "function GetDiagCodePointer(const sCodes : string): string;"},
      {"GetClaimFooterHeight", "Billing", true, 0, "function GetClaimFooterHeight : double;"},
  };
  const std::vector<TReportFunctionInfo> list = Registry.List();
  // The loop indexes both lists together, so differing sizes must stop the test here.
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(list[i].Name, expected[i].Name);
    EXPECT_EQ(list[i].Category, expected[i].Category);
    EXPECT_EQ(list[i].IsFunction, expected[i].IsFunction);
    EXPECT_EQ(list[i].ParamCount, expected[i].ParamCount);
    EXPECT_EQ(list[i].Signature, expected[i].Signature);
  }
  // With the two under "Special Functions" these make up the thirteen.
  EXPECT_EQ(Registry.ListCategory("Billing").size(), 5u);
  EXPECT_EQ(Registry.ListCategory("String").size(), 6u);

  // A procedure has no value for an expression; a wrong count names the function and the component.
  EXPECT_THROW(Eval("GetProductionList(1, 2, 3)"), EReportError);
  // Caught by hand because the message matters and not just the type: the function takes four
  // arguments and gets one.
  try {
    Eval("FormatClaimName('a')");
    ADD_FAILURE();
  } catch (const EReportError& e) {
    EXPECT_STREQ(e.what(), "ctClaim: FormatClaimName takes 4 argument(s), 1 given");
  }
  // Three slots for three arguments, as a procedure has no result slot. The last one still being
  // null shows that the list argument is left alone.
  TReportParams params(3);
  TvxGetProductionListFunction().ExecuteFunction(params);
  EXPECT_TRUE(params.GetParamValue(2).IsNull());

  UnregisterReportFunctions(Registry);
  EXPECT_TRUE(Registry.List().empty());
  EXPECT_THROW(Eval("PutLastNameLast('a, b')"), EReportError);
  RegisterReportFunctions({}, Registry);  // for TearDown
}

TEST_F(ReportFunctions, AgingMessageFromTheCompanyTable) {
  // Missing table: the engine's own error reaches the report unchanged.
  try {
    // Runs before CreateMessages, while the table does not exist. The EReportError handler fails
    // the test because the engine's error must not be wrapped or replaced.
    Eval("GetAgingMessage(30)");
    ADD_FAILURE();
  } catch (const EReportError& e) {
    ADD_FAILURE() << e.what();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("StatementMessage"), std::string::npos) << e.what();
  }
  CreateMessages();
  EXPECT_EQ(Eval("GetAgingMessage(30)"), V("Your account is 30 days past due."));
  EXPECT_EQ(Eval("GetAgingMessage(60)"), V("Pay now."));
  EXPECT_EQ(Eval("GetAgingMessage(45)"), V(""));
  // Too large for the 32-bit key: it has to count as a day without a row, not wrap round to
  // another one.
  EXPECT_EQ(Eval("GetAgingMessage(9999999999)"), V(""));
  ASSERT_FALSE(Opened.empty());
  EXPECT_EQ(Opened.back(), "RemoteSession/AppDatabase");
  // Each call closes its table: the table opens exclusively afterwards.
  auto exclusive = NewTable("StatementMessage");
  // A table left open by one of the calls above would make the exclusive open throw.
  exclusive->SetExclusive(true);
  EXPECT_NO_THROW(exclusive->Open());
}

// Replaces the names in a template's text form and turns the result back into objects, since
// changed text is of use only if it still parses.
TEST(ReportImportText, ForeignDatabaseNamesAreReplacedAndTheTemplateStillReads) {
  TReportTemplate t("TDataModule", "dm");
  TReportObject& view = t.Root().AddChild("TDataView", "dvDAZAR");
  view.SetValue("DataPluginName", TReportValue::Str("DAZARQuery"));
  view.SetValue("DatabaseType", TReportValue::Ident("dtAdvantage"));
  view.SetValue("SessionType", TReportValue::Str("NORVEXSession"));
  view.SetValue("Picture", TReportValue::Binary("\xDA\x2A\xAD\x7A"));  // hex DA2AAD7A: no name inside
  const std::string text = ObjectBinaryToText(t.SaveToStored());
  const std::string replaced = ReplaceDatabaseProductNames(text);
  // Each find below targets one place: the quotes keep the second from matching the object name.
  // Only these three change, so "NORVEXSession" and the rest of the text have to stay as they
  // were.
  std::string expected = text;
  expected.replace(expected.find("dvDAZAR"), 7, "dvdaNORVEX");
  expected.replace(expected.find("'DAZARQuery'"), 12, "'daNORVEXQuery'");
  expected.replace(expected.find("dtAdvantage"), 11, "dtNORVEX");
  EXPECT_EQ(replaced, expected);
  const std::unique_ptr<TReportObject> root = ReadObjectBinary(ObjectTextToBinary(replaced) + std::string(1, '\0'));
  TReportObject* read = root->FindObject("dvdaNORVEX");
  ASSERT_NE(read, nullptr);
  // Still an identifier and not a string: the replacement must keep the kind of value.
  EXPECT_EQ(*read->Value("DatabaseType"), TReportValue::Ident("dtNORVEX"));
  EXPECT_EQ(*read->Value("Picture"), TReportValue::Binary("\xDA\x2A\xAD\x7A"));
  // Matching ignores letter case, while the replacement has one fixed spelling.
  EXPECT_EQ(ReplaceDatabaseProductNames("x DTADVANTAGE daZar"), "x dtNORVEX daNORVEX");
}

}  // namespace
}  // namespace norvex
