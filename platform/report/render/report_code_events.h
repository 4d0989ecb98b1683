#pragma once

#include "platform/report/render/report_engine.h"
#include "platform/report/report_code.h"

namespace norvex {

// Hands the generation's event points to the report's code, then to the program's own handler (when set).
class TReportCodeEvents : public IReportEventHandler {
 public:
  TReportCodeEvents(TReportCode& code, const TReportObject& root, IReportEventHandler* next)
      : FCode(code), FRoot(root), FNext(next) {}

  void ReportBeforePrint() override;
  void ReportAfterPrint() override;
  void PageBeforePrint(int pageNo) override;
  void PageAfterPrint(int pageNo) override;
  void BandBeforePrint(const TReportObject& band) override;
  void BandAfterPrint(const TReportObject& band) override;
  void ComponentBeforePrint(const TReportObject& component) override;
  void GetText(const TReportObject& component, std::string& text) override;
  void CalcVariable(const TReportObject& variable, TReportVariant& value) override;

 private:
  TReportCode& FCode;
  const TReportObject& FRoot;
  IReportEventHandler* FNext;
};

}  // namespace norvex
