#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/render/data_dictionary.h"
#include "platform/report/render/data_view.h"
#include "platform/report/render/page_model.h"
#include "platform/report/render/query_source.h"
#include "platform/report/language_value.h"
#include "platform/report/template_model.h"

namespace norvex {

class TReportPipeline;

// Where Print sends the pages.
enum class TReportDeviceType : uint8_t { Printer, Screen, PDFFile, ArchiveFile };

// The paper and margins, in µm, and the document name; held by the template's root as "PrinterSetup.*"
// properties (defaults: Letter, 215900 x 279401, margins 6350, "Report").
struct TReportPrinterSetup {
  std::string PaperName = "Letter";
  int32_t PaperWidth = 215900;
  int32_t PaperHeight = 279401;
  int32_t MarginLeft = 6350, MarginTop = 6350, MarginRight = 6350, MarginBottom = 6350;
  std::string DocumentName = "Report";
  std::string PrinterName;  // empty: the system's default printer
};

// Calls from the generation for the report's code (none by default). text may be changed by GetText.
class IReportEventHandler {
 public:
  virtual ~IReportEventHandler() = default;
  virtual void ReportBeforePrint() {}
  virtual void ReportAfterPrint() {}
  virtual void PageBeforePrint(int /*pageNo*/) {}
  virtual void PageAfterPrint(int /*pageNo*/) {}
  virtual void BandBeforePrint(const TReportObject& /*band*/) {}
  virtual void BandAfterPrint(const TReportObject& /*band*/) {}
  virtual void ComponentBeforePrint(const TReportObject& /*component*/) {}
  virtual void GetText(const TReportObject& /*component*/, std::string& /*text*/) {}
  // A TVariable's value for the current record (computed once per record).
  virtual void CalcVariable(const TReportObject& /*variable*/, TReportVariant& /*value*/) {}
};

// The message of a report without rows (shown when the report's no-data behaviours include the dialog).
inline constexpr const char* SReportNoData = "There is no data for this report.";

// Generates a report template into pages and sends them to a device.
//
// Generation runs on the caller's thread and yields to the event loop after each page, so handlers (a
// preview's Cancel button, say) run meanwhile. Pages are laid out in µm: the printable area is the paper less
// its margins; the title band starts the first page, the page header and footer go on every page, a group's
// header and footer print where its break field changes, the detail band once per row and the summary at the
// end. A band that does not fit above the page footer starts a new page.
class TReportEngine {
 public:
  TReportEngine();
  ~TReportEngine();
  TReportEngine(const TReportEngine&) = delete;
  TReportEngine& operator=(const TReportEngine&) = delete;

  // A new empty template with the engine's defaults; pages, data and the device's settings are dropped.
  void Reset();

  TReportTemplate& Template() { return *FTemplate; }
  void SetTemplate(const TReportTemplate& value);

  TReportPrinterSetup PrinterSetup() const;
  void SetPrinterSetup(const TReportPrinterSetup& value);

  TReportDeviceType DeviceType() const { return FDeviceType; }
  void SetDeviceType(TReportDeviceType value) { FDeviceType = value; }
  // The file a PDF or archive export writes; empty for an archive: the template's "ArchiveFileName".
  std::string OutputFileName;
  // The printer device writes the PDF device's output to this file instead of printing, when set.
  std::string PrintToFileName;

  void SetQuerySource(IReportQuerySource* value) { FQuerySource = value; }
  void SetDataDictionary(const TReportDataDictionary* value) { FDictionary = value; }
  void SetEventHandler(IReportEventHandler* value) { FEventHandler = value; }

  // The report's data pipeline: a data view of the template, or a pipeline published by the program.
  std::string DataPipelineName() const;
  void SetDataPipelineName(const std::string& value);

  // Keeps the pages after Print (the screen device reads them); off, they are dropped once sent.
  bool CachePages() const { return FCachePages; }
  void SetCachePages(bool value) { FCachePages = value; }
  const std::vector<TReportPage>& Pages() const { return FPages; }

  // Generates and sends the pages to the device. False when the auto-search hook declined or the generation
  // was cancelled; errors (a refused criterion, a query the source refuses) propagate after the engine is idle
  // again, a partial export file removed.
  bool Print();
  // Stops the generation after the page being made (called from a handler while Print runs).
  void Cancel() { FCancelled = true; }
  bool Busy() const { return FBusy; }
  // The most statements the report's code may run in one generation.
  int64_t StatementLimit() const { return FStatementLimit; }
  void SetStatementLimit(int64_t value) { FStatementLimit = value; }
  const std::string& Status() const { return FStatus; }

  // Events.
  std::function<void()> OnPrintStateChange;                 // Busy changed
  std::function<void(int pageNo)> OnPageAdded;              // a page is complete
  std::function<void(const std::string& status)> OnStatusChange;
  std::function<void()> OnNoData;
  // Before the query: the report's criteria of its main data view, to be filled in; false cancels the print.
  std::function<bool(std::vector<TReportSearchField>& fields)> OnAutoSearch;
  // The printer device's dialog: given the pages made, it sends them where the user chooses. False cancels the
  // print. Without one the pages go straight to the printer.
  std::function<bool(const std::vector<TReportPage>& pages)> OnPrintDialog;

 private:
  class TGenerator;
  void SetBusy(bool value);
  void SetStatus(const std::string& value);
  void SendToDevice();

  std::unique_ptr<TReportTemplate> FTemplate;
  TReportDeviceType FDeviceType = TReportDeviceType::Screen;
  IReportQuerySource* FQuerySource = nullptr;
  const TReportDataDictionary* FDictionary = nullptr;
  IReportEventHandler* FEventHandler = nullptr;
  bool FCachePages = false;
  std::vector<TReportPage> FPages;
  std::atomic<bool> FCancelled{false};
  bool FBusy = false;
  std::string FStatus;
  int64_t FStatementLimit = 10'000'000;
};

}  // namespace norvex
