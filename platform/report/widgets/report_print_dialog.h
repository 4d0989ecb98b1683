#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "platform/report/render/page_model.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace norvex {

class IReportMailSecrets;
class TReportEngine;
class TUserRegistry;

enum class TPrintDestination : uint8_t { Printer, File, EMail };
enum class TPrintPageRange : uint8_t { All, Current, Pages };

// The file types the print dialog offers, the PDF device first (the default file device).
inline constexpr const char* SPrintFileTypePdf = "PDF";
inline constexpr const char* SPrintFileTypeArchive = "Report Archive";

// What a print needs beyond its pages: the document name, whether printing to a file is allowed, the archive
// setting, and where the e-mail settings live (the settings store, the key the program names, its secrets).
struct TReportPrintOptions {
  std::string DocumentName = "Report";
  bool AllowPrintToFile = true;
  std::string ArchiveFileName = "($MyDocuments)\\ReportArchive.raf";
  int CurrentPage = 1;
  TUserRegistry* Registry = nullptr;
  std::string MailSettingsKey;
  IReportMailSecrets* Secrets = nullptr;
};

// The user's choice.
struct TReportPrintChoice {
  TPrintDestination Destination = TPrintDestination::Printer;
  std::string PrinterName;
  int Copies = 1;
  TPrintPageRange Range = TPrintPageRange::All;
  std::string PageList;  // "1-3,5"
  std::string FileType = SPrintFileTypePdf;
  std::string FileName;
};

// Reads a page list such as "1-3,5" against the page count: the pages in the order given, each once. False for
// anything else (a page outside 1..count, a reversed range, stray text).
bool ParsePageList(const std::string& text, int pageCount, std::vector<int>& pages);

// The pages a choice selects, from 1; false when the page list does not read.
bool SelectedPages(const TReportPrintChoice& choice, int currentPage, int pageCount, std::vector<int>& pages);

// The platform's print dialog: printer (the system's), copies, pages (all, current, a list), destination
// Printer, File (only when printing to a file is allowed) or E-mail, file type and file name. Choosing a file
// type proposes its default name: the document name + ".pdf" in the documents folder, or the archive setting.
class TReportPrintDialog : public QDialog {
 public:
  TReportPrintDialog(const TReportPrintOptions& options, QWidget* parent = nullptr);
  TReportPrintChoice Choice() const;

  // The default file name of a file type.
  static std::string DefaultFileName(const TReportPrintOptions& options, const std::string& fileType);

  void accept() override;

 private:
  void UpdateControls();

  TReportPrintOptions FOptions;
  QComboBox* FPrinter;
  QSpinBox* FCopies;
  QRadioButton* FAll;
  QRadioButton* FCurrent;
  QRadioButton* FPages;
  QLineEdit* FPageList;
  QRadioButton* FToPrinter;
  QRadioButton* FToFile;
  QRadioButton* FToMail;
  QComboBox* FFileType;
  QLineEdit* FFileName;
};

// Shows the print dialog over generated pages and sends the chosen pages where the user chose: the printer
// device, the PDF or archive device, or an e-mail with the PDF device's output. False when the user cancelled
// (or the mail was not sent); device errors propagate.
bool PrintReportPagesWithDialog(const std::vector<TReportPage>& pages, const TReportPrintOptions& options,
                                QWidget* parent = nullptr);

// The options with the engine's document name and its template's print-to-file and archive settings.
TReportPrintOptions ReportPrintOptionsFor(TReportEngine& engine, const TReportPrintOptions& base);

// Makes every print of the engine to the printer device show the print dialog over the pages made.
void InstallReportPrintDialog(TReportEngine& engine, const TReportPrintOptions& options, QWidget* parent = nullptr);

}  // namespace norvex
