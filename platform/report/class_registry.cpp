#include "platform/report/class_registry.h"


namespace norvex {

namespace {

using V = TReportValue;

// Position and size of a printable component.
std::vector<TReportProperty> Placed(std::vector<TReportProperty> more) {
  std::vector<TReportProperty> props = {
      {"Left", V::Int(0)}, {"Top", V::Int(0)}, {"Width", V::Int(25400)}, {"Height", V::Int(4233)},
      {"Visible", V::Bool(true)}};
  props.insert(props.end(), more.begin(), more.end());
  return props;
}

// The same with another size than a line of text.
std::vector<TReportProperty> Sized(std::vector<TReportProperty> props, int64_t width, int64_t height) {
  for (TReportProperty& p : props) {
    if (p.Name == "Width") p.Value = V::Int(width);
    if (p.Name == "Height") p.Value = V::Int(height);
  }
  return props;
}

std::vector<TReportProperty> Band() { return {{"Height", V::Int(8467)}, {"Visible", V::Bool(true)}}; }

TReportClassInfo Root(const char* name, TReportTemplateKind kind, const char* extension,
                      std::vector<TReportProperty> defaults) {
  return {name, kind, extension, std::move(defaults), {}};
}

TReportClassInfo Plain(const char* name, std::vector<TReportProperty> defaults) {
  return {name, std::nullopt, {}, std::move(defaults), {}};
}

}  // namespace

const TReportValue* TReportClassInfo::Default(const std::string& name) const {
  for (const TReportProperty& p : Defaults) {
    if (ReportSameName(p.Name, name)) return &p.Value;
  }
  return nullptr;
}

TReportClassRegistry::TReportClassRegistry() {
  FClasses = {
      Root("TReport", TReportTemplateKind::Report, "rtm",
           {{"DocumentName", V::Str("Report")},
            {"PrinterSetup.PaperName", V::Str("Letter")},
            {"PrinterSetup.PaperWidth", V::Int(215900)},
            {"PrinterSetup.PaperHeight", V::Int(279401)},
            {"PrinterSetup.MarginLeft", V::Int(6350)},
            {"PrinterSetup.MarginTop", V::Int(6350)},
            {"PrinterSetup.MarginRight", V::Int(6350)},
            {"PrinterSetup.MarginBottom", V::Int(6350)},
            {"NoDataBehaviors", V::SetOf({"ndMessageDialog", "ndBlankPage"})},
            {"OutlineEnabled", V::Bool(false)},
            {"ArchiveFileName", V::Str("($MyDocuments)\\ReportArchive.raf")},
            {"DefaultFileDeviceType", V::Str("PDF")},
            {"AllowPrintToFile", V::Bool(true)},
            {"DataPipelineName", V::Str("")}}),
      Root("TCodeModule", TReportTemplateKind::CodeModule, "ctm", {{"Code", V::Str("")}}),
      Root("TDataModule", TReportTemplateKind::DataModule, "dtm", {}),
      Plain("TDataView",
            {{"DataPipelineName", V::Str("")},
             {"DatabaseName", V::Str("")},
             {"DatabaseType", V::Ident("dtNORVEX")},
             {"SessionType", V::Str("NORVEXSession")},
             {"SQLText", V::Str("")}}),
      Plain("TSearchField",
            {{"TableName", V::Str("")},
             {"FieldName", V::Str("")},
             {"SearchOperator", V::Ident("soEqual")},
             {"SearchExpression", V::Str("")},
             {"Mandatory", V::Bool(false)}}),
      Plain("TTitleBand", Band()),
      Plain("TPageHeaderBand", Band()),
      Plain("TGroup", {{"BreakName", V::Str("")}, {"NewPage", V::Bool(false)}}),
      Plain("TGroupHeaderBand", Band()),
      Plain("TGroupFooterBand", Band()),
      Plain("TDetailBand", Band()),
      Plain("TSummaryBand", Band()),
      Plain("TPageFooterBand", Band()),
      Plain("TLabel", Placed({{"Caption", V::Str("")}})),
      Plain("TDBText",
            Placed({{"DataPipelineName", V::Str("")}, {"DataField", V::Str("")}, {"DisplayFormat", V::Str("")}})),
      // DBCalcType: dcSum or dcCount; ResetGroup names the group whose break starts the total again.
      Plain("TDBCalc", Placed({{"DataPipelineName", V::Str("")},
                               {"DataField", V::Str("")},
                               {"DBCalcType", V::Ident("dcSum")},
                               {"ResetGroup", V::Str("")},
                               {"DisplayFormat", V::Str("")}})),
      Plain("TCalcText", Placed({{"Expression", V::Str("")}})),
      // VarType: vtPageNo, vtPageCount, vtPageNoDesc ("Page N of M"), vtPrintDate or vtDateTime.
      Plain("TSystemVariable", Placed({{"VarType", V::Ident("vtPageNo")}, {"DisplayFormat", V::Str("")}})),
      Plain("TMemo", Placed({{"Lines", V::ListOf({})}})),
      Plain("TLine", Placed({{"Position", V::Ident("lpTop")}, {"Weight", V::Float(0.75)}})),
      Plain("TShape", Placed({{"Shape", V::Ident("stRectangle")}, {"BrushColor", V::Int(0xFFFFFF)}})),
      // Pictures: PNG, JPEG or BMP bytes held by the template (TImage) or read from a BLOB field of a pipeline
      // (TDBImage). PictureMode: pmStretch, pmProportional (fitted, centred) or pmCenter (own size, centred).
      Plain("TImage", Placed({{"Picture", V::Binary("")}, {"PictureMode", V::Ident("pmProportional")}})),
      Plain("TDBImage", Placed({{"DataPipelineName", V::Str("")},
                                {"DataField", V::Str("")},
                                {"PictureMode", V::Ident("pmProportional")}})),
      // ChartType: ctBar, ctLine or ctPie. ValueFields: up to 8 field names; CalcTypes: dcSum or dcCount for each.
      Plain("TDBChart", Sized(Placed({{"DataPipelineName", V::Str("")},
                                      {"ChartType", V::Ident("ctBar")},
                                      {"CategoryField", V::Str("")},
                                      {"ValueFields", V::ListOf({})},
                                      {"CalcTypes", V::ListOf({})},
                                      {"Title", V::Str("")},
                                      {"ShowLegend", V::Bool(true)}}),
                              101600, 63500)),
      // A value computed by the report's code (OnCalc) and shown like a data field. ResetType: vrNever,
      // vrGroup (after the footer of ResetGroup, or of any group when empty) or vrPage.
      Plain("TVariable", Placed({{"ResetType", V::Ident("vrNever")},
                                 {"ResetGroup", V::Str("")},
                                 {"DisplayFormat", V::Str("")}})),
  };
  for (TReportClassInfo& c : FClasses) {
    if (c.Default("Left") != nullptr) c.CodeVisible = {"Left", "Top", "Width", "Height"};
    if (c.ClassName.ends_with("Band")) c.CodeVisible = {"Height"};
    if (c.Default("DataField") != nullptr) c.CodeVisible.push_back("DataField");
    if (c.ClassName == "TShape") c.CodeVisible.push_back("BrushColor");
  }
}

const TReportClassRegistry& TReportClassRegistry::Instance() {
  static const TReportClassRegistry registry;
  return registry;
}

const TReportClassInfo* TReportClassRegistry::Find(const std::string& className) const {
  for (const TReportClassInfo& c : FClasses) {
    if (ReportSameName(c.ClassName, className)) return &c;
  }
  return nullptr;
}

}  // namespace norvex
