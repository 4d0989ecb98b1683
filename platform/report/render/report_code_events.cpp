/*
 * Passes each step of a report's generation first to the report's own code and then to an optional
 * next handler. Report and page events are fired on the root object, band and component events on
 * the object concerned. Text and variable values go by reference through both, so the next handler
 * starts from what the code left.
 */
#include "platform/report/render/report_code_events.h"

namespace norvex {

void TReportCodeEvents::ReportBeforePrint() {
  FCode.Fire(FRoot, "BeforePrint");
  if (FNext) FNext->ReportBeforePrint();
}

void TReportCodeEvents::ReportAfterPrint() {
  FCode.Fire(FRoot, "AfterPrint");
  if (FNext) FNext->ReportAfterPrint();
}

void TReportCodeEvents::PageBeforePrint(int pageNo) {
  // The code gets the page number before its handler fires, so that the handler can ask for it.
  FCode.SetPageNo(pageNo);
  FCode.Fire(FRoot, "OnStartPage");
  if (FNext) FNext->PageBeforePrint(pageNo);
}

void TReportCodeEvents::PageAfterPrint(int pageNo) {
  FCode.Fire(FRoot, "OnEndPage");
  if (FNext) FNext->PageAfterPrint(pageNo);
}

void TReportCodeEvents::BandBeforePrint(const TReportObject& band) {
  FCode.Fire(band, "BeforePrint");
  if (FNext) FNext->BandBeforePrint(band);
}

void TReportCodeEvents::BandAfterPrint(const TReportObject& band) {
  FCode.Fire(band, "AfterPrint");
  if (FNext) FNext->BandAfterPrint(band);
}

void TReportCodeEvents::ComponentBeforePrint(const TReportObject& component) {
  FCode.Fire(component, "OnPrint");
  if (FNext) FNext->ComponentBeforePrint(component);
}

void TReportCodeEvents::GetText(const TReportObject& component, std::string& text) {
  // Without a handler the text skips the trip through a variant; with one, whatever the code
  // assigned is turned back into text.
  if (FCode.HasHandler(component, "OnGetText")) {
    TReportVariant value(text);
    FCode.Fire(component, "OnGetText", &value);
    text = value.ToText();
  }
  if (FNext) FNext->GetText(component, text);
}

void TReportCodeEvents::CalcVariable(const TReportObject& variable, TReportVariant& value) {
  FCode.Fire(variable, "OnCalc", &value);
  if (FNext) FNext->CalcVariable(variable, value);
}

}  // namespace norvex
