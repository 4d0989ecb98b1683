/*
 * Lets the user choose pages and a destination for a finished report, then prints, writes or mails
 * them. The dialog only collects a choice; PrintReportPagesWithDialog turns it into page numbers,
 * copies those pages and hands them to a printer, a PDF or archive file, or the mail dialog. Page
 * numbers count from 1 throughout and become indexes just when the pages are copied. An engine is
 * connected by installing a callback, which rebuilds the options from the report's own settings at
 * each print. Document names stay in the ANSI code page until a file name or mail text needs
 * UTF-8.
 */
#include "platform/report/widgets/report_print_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <fstream>
#include <set>

#include "platform/base/code_page.h"
#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"
#include "platform/report/render/archive.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"
#include "platform/report/widgets/report_mail_dialog.h"

namespace norvex {

// Reads numbers and ranges separated by commas, with blanks allowed around the numbers. Pages come
// out in the order written and each just once: "5,1-3,2" gives 5, 1, 2, 3. On false the vector may
// already hold the pages read before the problem, so a caller must not use it then.
bool ParsePageList(const std::string& text, int pageCount, std::vector<int>& pages) {
  pages.clear();
  std::set<int> seen;
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  // Takes at most six digits, so std::stoi cannot overflow; a seventh digit makes it fail. A
  // missing number fails as well, which refuses an empty text, "1,,3", "2-" and a trailing comma.
  auto number = [&](int& value) {
    blanks();
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6) ++i;
    if (i == start || (i < text.size() && text[i] >= '0' && text[i] <= '9')) return false;
    value = std::stoi(text.substr(start, i - start));
    blanks();
    return true;
  };
  do {
    int first = 0;
    if (!number(first)) return false;
    // A single number is a range of one page, so both forms share the check and the loop below.
    int last = first;
    if (i < text.size() && text[i] == '-') {
      ++i;
      if (!number(last)) return false;
    }
    // Checking the limits before the loop also keeps a huge range from filling memory. "3-1" is
    // refused, not read backwards.
    if (first < 1 || last > pageCount || first > last) return false;
    for (int p = first; p <= last; ++p) {
      // insert() reports whether the page is new; the set only detects repeats, while the vector
      // keeps the order.
      if (seen.insert(p).second) pages.push_back(p);
    }
  } while (i < text.size() && text[i++] == ',');
  return i == text.size() && !pages.empty();
}

// Turns the choice into page numbers from 1 to pageCount, and gives false if there is nothing to
// print. A report without pages therefore fails for each kind of range.
bool SelectedPages(const TReportPrintChoice& choice, int currentPage, int pageCount, std::vector<int>& pages) {
  pages.clear();
  switch (choice.Range) {
    case TPrintPageRange::All:
      for (int p = 1; p <= pageCount; ++p) pages.push_back(p);
      return pageCount > 0;
    case TPrintPageRange::Current:
      // The current page comes from the caller's options, not from the dialog, so it is checked
      // against the real page count here.
      if (currentPage < 1 || currentPage > pageCount) return false;
      pages.push_back(currentPage);
      return true;
    case TPrintPageRange::Pages:
      return ParsePageList(choice.PageList, pageCount, pages);
  }
  return false;
}

std::string TReportPrintDialog::DefaultFileName(const TReportPrintOptions& options, const std::string& fileType) {
  if (fileType == SPrintFileTypeArchive) return ResolveReportArchiveName(options.ArchiveFileName);
  const std::string docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
  // Converted before the separators are replaced. In UTF-8 the bytes of a multi-byte letter are
  // all above 127, so none can be mistaken for a slash or backslash.
  std::string name = AnsiToUTF8(options.DocumentName);
  for (char& c : name) {
    // A document named "Sales/May" becomes "Sales_May.pdf"; the slash would otherwise name a
    // folder.
    if (c == '/' || c == '\\') c = '_';
  }
  return docs + "/" + (name.empty() ? std::string("Report") : name) + ".pdf";
}

TReportPrintDialog::TReportPrintDialog(const TReportPrintOptions& options, QWidget* parent)
    : QDialog(parent), FOptions(options) {
  setObjectName("PrintDialog");
  setWindowTitle("Print");

  auto* printerBox = new QGroupBox("Printer");
  printerBox->setObjectName("PrinterGroup");
  auto* printerForm = new QFormLayout(printerBox);
  FPrinter = new QComboBox;
  FPrinter->setObjectName("Printer");
  FPrinter->addItems(QPrinterInfo::availablePrinterNames());
  const QString defaultPrinter = QPrinterInfo::defaultPrinterName();
  // The list is not editable, so a name that is not in it changes nothing. Without a default
  // printer the first entry stays chosen.
  if (!defaultPrinter.isEmpty()) FPrinter->setCurrentText(defaultPrinter);
  FCopies = new QSpinBox;
  FCopies->setObjectName("Copies");
  FCopies->setRange(1, 999);
  printerForm->addRow("&Name:", FPrinter);
  printerForm->addRow("&Copies:", FCopies);

  auto* pagesBox = new QGroupBox("Pages");
  pagesBox->setObjectName("PagesGroup");
  auto* pagesLayout = new QVBoxLayout(pagesBox);
  // Radio buttons exclude each other within one parent. The pages and the destinations sit in
  // separate group boxes, so the two choices are independent.
  FAll = new QRadioButton("&All");
  FAll->setObjectName("AllPages");
  FAll->setChecked(true);
  FCurrent = new QRadioButton("C&urrent page");
  FCurrent->setObjectName("CurrentPage");
  FPages = new QRadioButton("Pa&ges:");
  FPages->setObjectName("PageRange");
  FPageList = new QLineEdit;
  FPageList->setObjectName("PageList");
  FPageList->setPlaceholderText("1-3,5");
  auto* rangeRow = new QHBoxLayout;
  rangeRow->addWidget(FPages);
  rangeRow->addWidget(FPageList);
  pagesLayout->addWidget(FAll);
  pagesLayout->addWidget(FCurrent);
  pagesLayout->addLayout(rangeRow);

  auto* destinationBox = new QGroupBox("Destination");
  destinationBox->setObjectName("DestinationGroup");
  auto* destinationLayout = new QVBoxLayout(destinationBox);
  FToPrinter = new QRadioButton("&Printer");
  FToPrinter->setObjectName("ToPrinter");
  FToPrinter->setChecked(true);
  FToFile = new QRadioButton("&File");
  FToFile->setObjectName("ToFile");
  FToMail = new QRadioButton("&E-mail");
  FToMail->setObjectName("ToMail");
  FFileType = new QComboBox;
  FFileType->setObjectName("FileType");
  FFileType->addItems({SPrintFileTypePdf, SPrintFileTypeArchive});
  // PDF is the first file type, so the name starts out matching it. The connection that refreshes
  // the name is made later and does not run for this first value.
  FFileName = new QLineEdit(QString::fromStdString(DefaultFileName(FOptions, SPrintFileTypePdf)));
  FFileName->setObjectName("FileName");
  destinationLayout->addWidget(FToPrinter);
  destinationLayout->addWidget(FToMail);
  auto* fileForm = new QFormLayout;
  fileForm->addRow(FToFile);
  fileForm->addRow("File &type:", FFileType);
  fileForm->addRow("File na&me:", FFileName);
  destinationLayout->addLayout(fileForm);
  // Printing to a file that is not allowed is not offered at all.
  if (!FOptions.AllowPrintToFile) {
    FToFile->hide();
    FFileType->hide();
    FFileName->hide();
    fileForm->labelForField(FFileType)->hide();
    fileForm->labelForField(FFileName)->hide();
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName("Buttons");
  // Calls the dialog's own accept(), which can refuse and keep the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { GuardSlot([this] { accept(); }); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(printerBox);
  layout->addWidget(pagesBox);
  layout->addWidget(destinationBox);
  layout->addWidget(buttons);

  // Connected after the defaults are set, hence the explicit UpdateControls() at the end. One
  // click toggles two buttons and runs it twice, which does no harm as it reads the whole state
  // each time.
  for (QRadioButton* r : {FAll, FCurrent, FPages, FToPrinter, FToFile, FToMail}) {
    connect(r, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  }
  // Choosing another type replaces the whole name, including one the user has typed, since the two
  // types have different default names.
  connect(FFileType, &QComboBox::currentTextChanged, this, [this](const QString& type) {
    FFileName->setText(QString::fromStdString(DefaultFileName(FOptions, type.toStdString())));
  });
  UpdateControls();
}

void TReportPrintDialog::UpdateControls() {
  FPageList->setEnabled(FPages->isChecked());
  const bool toPrinter = FToPrinter->isChecked();
  const bool toFile = FToFile->isChecked();
  FPrinter->setEnabled(toPrinter);
  FCopies->setEnabled(toPrinter);
  FFileType->setEnabled(toFile);
  FFileName->setEnabled(toFile);
}

// Fills in each field, even those whose controls are disabled. Readers must look at Destination
// and Range first to know which of the others count.
TReportPrintChoice TReportPrintDialog::Choice() const {
  TReportPrintChoice c;
  c.Destination = FToFile->isChecked()   ? TPrintDestination::File
                  : FToMail->isChecked() ? TPrintDestination::EMail
                                         : TPrintDestination::Printer;
  c.PrinterName = FPrinter->currentText().toStdString();
  c.Copies = FCopies->value();
  c.Range = FCurrent->isChecked() ? TPrintPageRange::Current
            : FPages->isChecked() ? TPrintPageRange::Pages
                                  : TPrintPageRange::All;
  c.PageList = FPageList->text().toStdString();
  c.FileType = FFileType->currentText().toStdString();
  c.FileName = FFileName->text().toStdString();
  return c;
}

// Failing checks return without closing, so the user can correct the entry with everything else
// kept.
void TReportPrintDialog::accept() {
  const TReportPrintChoice c = Choice();
  std::vector<int> pages;
  // The dialog does not know how many pages the report has, so 99999 is a loose limit and the
  // parsed pages are dropped. "7" passes here for a three-page report and is refused by
  // SelectedPages after the dialog has closed.
  if (c.Range == TPrintPageRange::Pages && !ParsePageList(c.PageList, 99999, pages)) {
    Dialogs::ShowWarning("The pages are not valid: " + c.PageList);
    return;
  }
  if (c.Destination == TPrintDestination::File && c.FileName.empty()) {
    Dialogs::ShowWarning("Enter the name of the file");
    return;
  }
  QDialog::accept();
}

namespace {

void WriteArchiveFile(const std::string& name, const std::vector<TReportPage>& pages) {
  // Built in full before the file is opened, since opening empties an existing file.
  const std::string bytes = WriteReportArchive(pages);
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test because buffered bytes may reach the disk only now, so a full disk can
  // first show here.
  out.close();
  if (!out) {
    std::remove(name.c_str());
    throw EReportError("Cannot write the report archive " + name);
  }
}

// Loads the settings, asks for the message, attaches the PDF and sends it. Gives true only for a
// mail that was sent.
bool SendByMail(const std::vector<TReportPage>& pages, const TReportPrintOptions& options, QWidget* parent) {
  TReportMailSettings settings;
  // Without both a registry and a key the dialog starts from default settings, and the same
  // condition below keeps changes from being stored.
  if (options.Registry != nullptr && !options.MailSettingsKey.empty()) {
    settings = LoadReportMailSettings(*options.Registry, options.MailSettingsKey, options.Secrets);
  }
  const std::string document = AnsiToUTF8(options.DocumentName.empty() ? std::string("Report") : options.DocumentName);
  TReportMailDialog dialog(document, settings, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Saved before sending, so corrected settings are kept even if the send fails or is cancelled.
  if (dialog.SettingsChanged() && options.Registry != nullptr && !options.MailSettingsKey.empty()) {
    SaveReportMailSettings(*options.Registry, options.MailSettingsKey, dialog.Settings(), options.Secrets);
  }
  TReportMailMessage message = dialog.Message();
  message.AttachmentName = document + ".pdf";
  // Made after the dialog is accepted, so a cancelled dialog costs no PDF. The writer gets the
  // name unconverted, as the file and printer destinations do.
  message.Attachment = WriteReportPdfBytes(pages, options.DocumentName);
  const std::string error = SendReportMailWithProgress(dialog.Settings(), message, parent);
  // The user's own cancel needs no error box. The comparison relies on the exact text that
  // SendReportMail returns for it.
  if (error == "Cancelled") return false;
  if (!error.empty()) {
    Dialogs::ShowError(error);
    return false;
  }
  return true;
}

}  // namespace

// True means that the pages went out; false covers a cancelled dialog, a selection without pages
// and a destination that reports failure. An archive that cannot be written throws EReportError
// instead.
bool PrintReportPagesWithDialog(const std::vector<TReportPage>& pages, const TReportPrintOptions& options,
                                QWidget* parent) {
  TReportPrintDialog dialog(options, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  const TReportPrintChoice choice = dialog.Choice();
  std::vector<int> numbers;
  if (!SelectedPages(choice, options.CurrentPage, static_cast<int>(pages.size()), numbers)) {
    Dialogs::ShowWarning("The report has no such page");
    return false;
  }
  std::vector<TReportPage> chosen;
  // SelectedPages has checked each number against the page count, so n - 1 is a valid index: page
  // 3 is pages[2].
  for (int n : numbers) chosen.push_back(pages[static_cast<size_t>(n - 1)]);
  switch (choice.Destination) {
    case TPrintDestination::Printer: {
      std::vector<TReportPage> copies;
      // Whole sets are repeated, which gives collated copies: pages 1 and 2 in two copies print as
      // 1, 2, 1, 2.
      for (int i = 0; i < choice.Copies; ++i) copies.insert(copies.end(), chosen.begin(), chosen.end());
      return PrintReportPages(copies, options.DocumentName, choice.PrinterName, {});
    }
    case TPrintDestination::File:
      // The dialog hides the file choice in this case; the test here keeps the rule even if a
      // choice arrives with that destination.
      if (!options.AllowPrintToFile) return false;
      if (choice.FileType == SPrintFileTypeArchive) {
        WriteArchiveFile(choice.FileName, chosen);
        return true;
      }
      return WriteReportPdf(choice.FileName, chosen, options.DocumentName);
    case TPrintDestination::EMail:
      return SendByMail(chosen, options, parent);
  }
  return false;
}

// Starts from the base, so the registry, settings key and secrets carry over, and replaces just
// what the engine or its template defines.
TReportPrintOptions ReportPrintOptionsFor(TReportEngine& engine, const TReportPrintOptions& base) {
  TReportPrintOptions o = base;
  o.DocumentName = engine.PrinterSetup().DocumentName;
  // The report's own settings: whether it may print to a file, and where its archive goes.
  const TReportObject& root = engine.Template().Root();
  // A value that is missing or not a boolean leaves the base's permission as it is.
  if (const TReportValue* allow = root.Value("AllowPrintToFile"); allow != nullptr && allow->IsBoolean()) {
    o.AllowPrintToFile = allow->AsBoolean();
  }
  // An empty name does not count as a setting, so the base's archive name survives it.
  if (const TReportValue* archive = root.Value("ArchiveFileName");
      archive != nullptr && archive->Kind == TReportValueKind::String && !archive->Text.empty()) {
    o.ArchiveFileName = AnsiToUTF8(archive->Text);
  }
  return o;
}

void InstallReportPrintDialog(TReportEngine& engine, const TReportPrintOptions& options, QWidget* parent) {
  // The options are copied, but the engine and the parent are only referred to and must still
  // exist when the callback runs. ReportPrintOptionsFor runs at each print, so a template set
  // after installation is taken into account.
  engine.OnPrintDialog = [&engine, options, parent](const std::vector<TReportPage>& pages) {
    return PrintReportPagesWithDialog(pages, ReportPrintOptionsFor(engine, options), parent);
  };
}

}  // namespace norvex
