/*
 * Builds a report, a code module and a data module in memory, ready to be saved, loaded and
 * compared. Each call answers a fresh template that its caller may change. The report's root
 * carries the difficult values, and its children add nested groups, bands and views. AddChild
 * first copies the defaults of a registered class, so the values set here replace those or come
 * after them.
 */
#pragma once

// Templates of the three kinds that use every class of the platform and the awkward values a template can hold.

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "platform/report/template_model.h"

namespace norvex::testing {

// Holds each byte value once, in order, so the result is 256 bytes long with a zero at its start.
// The counter is an int because a char could not reach 256 to end the loop.
inline std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

inline TReportTemplate ReportFixture() {
  using V = TReportValue;
  TReportTemplate t("TReport", "rptInvoice");
  TReportObject& root = t.Root();
  root.SetValue("DataPipelineName", V::Str("plOrders"));
  root.SetValue("Quotes", V::Str("it's a 'quoted' text"));
  root.SetValue("Lines", V::Str("first\r\nsecond\r\n"));
  root.SetValue("Empty", V::Str(""));
  // The length is given so that it states all 8 bytes. The bytes above 127 are not valid UTF-8, so
  // a form that converts text would damage them.
  root.SetValue("HighBytes", V::Str(std::string("caf\xE9 \x80\x9F\xFF", 8)));
  // Without the length the string would end at the zero byte and hold only "a".
  root.SetValue("Zero", V::Str(std::string("a\0b", 3)));
  root.SetValue("Blob", V::Binary(AllBytes()));
  root.SetValue("EmptyBlob", V::Binary(""));
  root.SetValue("Tenth", V::Float(0.1));
  root.SetValue("Tiny", V::Float(1e-300));
  // Equal to 0.0 as a number, but values compare their doubles by bytes, so a lost sign counts as
  // a difference.
  root.SetValue("NegZero", V::Float(-0.0));
  root.SetValue("Huge", V::Float(std::numeric_limits<double>::max()));
  // The smallest positive double; rounding it to zero on the way would show.
  root.SetValue("Denormal", V::Float(std::numeric_limits<double>::denorm_min()));
  // This value has no positive counterpart in 64 bits, so a reader that takes the digits first and
  // negates afterwards would overflow.
  root.SetValue("MinInt", V::Int(std::numeric_limits<int64_t>::min()));
  root.SetValue("MaxInt", V::Int(std::numeric_limits<int64_t>::max()));
  root.SetValue("EmptySet", V::SetOf({}));
  // Lists inside lists, an empty one among them, next to other kinds, so nesting has to be
  // followed to the end and the items keep their order.
  root.SetValue("Nested", V::ListOf({V::Int(1), V::ListOf({V::Str("x"), V::ListOf({}), V::SetOf({"a", "b"})}),
                                     V::Binary(std::string("\0\x80", 2)), V::Bool(false), V::Ident("clRed"),
                                     V::Float(-2.5)}));
  TReportObject& view = root.AddChild("TDataView", "dvOrders");
  view.SetValue("SQLText", V::Str("SELECT * FROM \"Order\" WHERE \"Order Date\" < Now()"));
  view.AddChild("TSearchField", "sfDate").SetValue("FieldName", V::Str("Order Date"));
  root.AddChild("TTitleBand", "Title").AddChild("TLabel", "lblTitle").SetValue("Caption", V::Str("Invoices"));
  TReportObject& header = root.AddChild("TPageHeaderBand", "Header");
  header.AddChild("TLine", "Line1");
  header.AddChild("TShape", "Shape1");
  TReportObject& group = root.AddChild("TGroup", "grpCustomer");
  group.SetValue("BreakName", V::Str("Customer Code"));
  group.AddChild("TGroupHeaderBand", "GroupHeader").AddChild("TDBText", "txtCustomer");
  TReportObject& footer = group.AddChild("TGroupFooterBand", "GroupFooter");
  TReportObject& calc = footer.AddChild("TDBCalc", "calcTotal");
  calc.SetValue("DBCalcType", V::Ident("dcCount"));
  calc.SetValue("ResetGroup", V::Str("grpCustomer"));
  TReportObject& detail = root.AddChild("TDetailBand", "Detail");
  detail.AddChild("TCalcText", "ctAmount").SetValue("Expression", V::Str("FormatFloat('0.00', [Amount])"));
  detail.AddChild("TMemo", "memNotes").SetValue("Lines", V::ListOf({V::Str("one"), V::Str("two")}));
  root.AddChild("TSummaryBand", "Summary").AddChild("TSystemVariable", "svPrinted");
  root.AddChild("TPageFooterBand", "Footer").AddChild("TSystemVariable", "svPage").SetValue(
      "VarType", V::Ident("vtPageNoDesc"));
  // AddChild gives no defaults to a class without a registry entry, so such an object holds just
  // what is set here: a property name with a dot and a child without a name.
  TReportObject& unknown = root.AddChild("TSomeoneElsesChart", "Chart1");
  unknown.SetValue("Series.Count", V::Int(3));
  unknown.AddChild("TUnknownAxis", "");
  root.AddChild("TCodeModule", "Code").SetValue(
      "Code", V::Str("procedure ReportBeforePrint;\r\nbegin\r\n  Label1.Caption := 'x';\r\nend;\r\n"));
  return t;
}

inline TReportTemplate CodeModuleFixture() {
  // Here the root itself is the code module, so the code is a property of the root and not of a
  // child as in the report.
  TReportTemplate t("TCodeModule", "cmShared");
  t.Root().SetValue("Code", TReportValue::Str("function Twice(n: Integer): Integer;\r\nbegin Result := 2 * n; end;"));
  return t;
}

inline TReportTemplate DataModuleFixture() {
  // The root is given an empty name, which a saved form has to carry as well.
  TReportTemplate t("TDataModule", "");
  TReportObject& view = t.Root().AddChild("TDataView", "dvStaff");
  view.SetValue("SQLText", TReportValue::Str("SELECT \"Code\", \"Name\" FROM \"Staff\""));
  view.AddChild("TSearchField", "sfCode").SetValue("Mandatory", TReportValue::Bool(true));
  return t;
}

}  // namespace norvex::testing
