/*
 * Imports store data batches, either from the mailbox or again from the archive kept in a batch
 * row, and removes what a batch brought in. Execute checks the batch and asks the user, then opens
 * the modal window with the batch number, where 0 stands for the mailbox run. Showing the window
 * starts a timer whose timeout calls StartRun, which picks RunRedo or CheckForMail; both pass
 * unpacked files in the temporary folder to RunImport. FRunning and FRunEnded keep the window open
 * until that run is over. RemoveImportedData needs no window and sets a status that Execute
 * accepts for a new import.
 */
#include "hq/import/import_data.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <QElapsedTimer>
#include <QThread>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "engine/components/table_component.h"
#include "engine/foundation/file_names.h"
#include "hq/application_services.h"
#include "hq/centres/entry_support.h"
#include "hq/data_module_main.h"
#include "hq/import/batch_import.h"
#include "hq/import/mail_limits.h"
#include "hq/mail/batch_archive.h"
#include "hq/mail/mailbox_pass.h"
#include "platform/base/user_registry.h"
#include "platform/dataset/field.h"
#include "platform/qt/busy_cursor.h"
#include "platform/qt/dialogs.h"

namespace norvex {
namespace {

const char* const kReimportText = "Data will be re-imported for this batch";
const char* const kMailText = "The mail server will check for data batches from each of the stores";
// Both kinds of run read their mail limits under this key, and the mailbox run also its CA file.
const char* const kSetupKey = "\\Software\\Corvessa HQ\\Setup";

// The batch number the text names, or 0.
int32_t ParseBatchNumber(const std::string& text) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a positive number that fits 32 bits. "12" gives 12, while "12a", "
  // 12", "-3", an empty text and a number too large all give 0.
  return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : 0;
}

// The batch row's status and archive; false when there is no such batch.
bool ReadBatch(int32_t number, std::string* status, std::string* archive) {
  // 0 is what ParseBatchNumber returns for text that is no number, so it never reaches the table.
  if (number == 0) return false;
  auto table = CompanyTable("ImportBatch", "By Number");
  table->Open();
  if (!table->FindKey({Variant(number)})) return false;
  if (status != nullptr) *status = table->FieldByName("Status")->AsString();
  // The archive is binary and is taken as bytes. The cast is to a reference, so a field of another
  // kind throws instead of giving a null pointer.
  if (archive != nullptr) *archive = dynamic_cast<TBlobField&>(*table->FieldByName("Import Data")).AsBytes();
  return true;
}

}  // namespace

TformImportData::TformImportData(QWidget* owner, int32_t redoNumber)
    : QDialog(owner), FRedoMode(redoNumber != 0), FRedoNumber(redoNumber) {
  setObjectName(QStringLiteral("formImportData"));
  setWindowTitle(QStringLiteral("Import Data"));
  auto* layout = new QVBoxLayout(this);
  labelDescription = new QLabel(QString::fromUtf8(FRedoMode ? kReimportText : kMailText), this);
  labelDescription->setObjectName(QStringLiteral("labelDescription"));
  labelDescription->setWordWrap(true);
  layout->addWidget(labelDescription);
  labelStatus = new QLabel(QStringLiteral("Ready to receive data"), this);
  labelStatus->setObjectName(QStringLiteral("labelStatus"));
  layout->addWidget(labelStatus);
  TimerStart = new QTimer(this);
  // The timer is started in showEvent and fires from the event loop, so the run begins with the
  // window already showing.
  TimerStart->setInterval(1);
  TimerStart->setSingleShot(true);
  connect(TimerStart, &QTimer::timeout, this, [this] { StartRun(); });
  resize(420, 110);
  FTempDir = MapDrivePath("c:\\Corvessa\\Temp");
  std::error_code ignored;
  // With the error_code overload a folder that cannot be made does not throw out of the
  // constructor.
  std::filesystem::create_directories(FTempDir, ignored);
}

TformImportData::~TformImportData() = default;

void TformImportData::ShowStatus(const std::string& text) {
  labelStatus->setText(QString::fromStdString(text));
  // The run holds the window's own thread, so without this the new text would not be painted until
  // the run ended. User input is handled here as well, which is why done has to refuse while
  // FRunning is set.
  QApplication::processEvents();
}

// Escape and the window's close button go through QDialog::reject, which calls done, so this one
// override holds back both.
void TformImportData::done(int result) {
  // The run ends by closing the window; until then a close request is not taken.
  if (FRunning || (!FRunEnded && TimerStart->isActive())) return;
  QDialog::done(result);
}

void TformImportData::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can be shown more than once. The flags keep a later show from starting a second run.
  if (!FRunEnded && !FRunning) TimerStart->start();
}

void TformImportData::StartRun() {
  TimerStart->stop();
  FRunning = true;
  {
    TBusyCursor busy;
    // A std::exception from either run is shown here and goes no further, so the flags below are
    // still set and the window still closes.
    try {
      if (FRedoMode) {
        RunRedo();
      } else {
        CheckForMail();
      }
    } catch (const std::exception& e) {
      Dialogs::ShowError(e.what());
    }
  }
  // Both flags change before done is called. With FRunning still true, done would return early and
  // exec would never end.
  FRunning = false;
  FRunEnded = true;
  done(QDialog::Accepted);
}

void TformImportData::RunRedo() {
  std::string archive;
  if (!ReadBatch(FRedoNumber, nullptr, &archive)) {
    Dialogs::ShowError("Batch not found!");
    return;
  }
  std::string error;
  // The bytes are written under the archive name that the unzip below opens. A return up to this
  // point leaves the batch row as it was.
  if (!SaveBatchArchive(FTempDir, archive, error)) {
    Dialogs::ShowError(error);
    return;
  }
  const TMailLimits limits = ReadMailLimits(TUserRegistry(TUserRegistry::DefaultFileName()), kSetupKey);
  const TUnzipResult unzipped = UnzipFileToFolder(FTempDir + "/" + kBatchArchiveName, FTempDir, limits.Zip);
  TImportContext context;
  context.Owner = this;
  context.ShowStatus = [this](const std::string& text) { ShowStatus(text); };
  context.CompletedCount = &FMailCount;
  // The result of the unzip is not looked at here but handed on, and RunImport reports through its
  // outcome. The batch number makes it fill the existing row, where the mailbox run passes 0.
  const TBatchResult result = RunImport(context, unzipped, FTempDir, archive, FRedoNumber);
  // Ended also covers a batch whose status became Failed. Its reasons are in its alerts, so no box
  // is shown for it.
  if (result.Outcome != TBatchOutcome::Ended) Dialogs::ShowError(result.Error);
}

namespace {

// The mailbox's ports: "plain:tls" from CORVESSA_POP3_PORTS (a test's own server), else 110 and 995.
void ApplyPortSeam(TPop3Options& options) {
  const char* seam = std::getenv("CORVESSA_POP3_PORTS");
  if (seam == nullptr) return;
  unsigned plain = 0, tls = 0;
  char end = 0;
  // The %c catches anything after the second number: "110:995" reads 2 items and is taken,
  // "110:995x" reads 3 and is ignored. A refused value leaves the port as it was loaded.
  if (std::sscanf(seam, "%u:%u%c", &plain, &tls, &end) != 2 || plain == 0 || plain > 65535 || tls == 0 ||
      tls > 65535) {
    return;
  }
  options.Connection.Port = static_cast<uint16_t>(options.Connection.ImplicitTls ? tls : plain);
}

// The window's status line and boxes for the mailbox pass.
class TWindowProgress : public TMailProgress {
 public:
  explicit TWindowProgress(TformImportData& form) : FForm(form) {}
  void ShowStatus(const std::string& text) override { FForm.ShowStatus(text); }
  void ShowError(const std::string& text) override { Dialogs::ShowError(text); }
  void ShowInformation(const std::string& text) override { Dialogs::ShowInformation(text); }
  void ProcessMessages() override { QApplication::processEvents(); }
  // Waits in short slices and handles events between them, so the window stays alive. The 10 ms
  // pause keeps the loop from using a full core, and the wait can run slightly over.
  void Sleep(int milliseconds) override {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(10);
    }
  }

 private:
  // The form must outlive this object. It does in CheckForMail, where the object is a local of the
  // form's own method.
  TformImportData& FForm;
};

}  // namespace

void TformImportData::CheckForMail() {
  TMailSettings settings;
  TvxApplicationServices& services = ApplicationServices();
  settings.Server = services.GetProgramOptionString("POP3 Server");
  settings.Username = services.GetProgramOptionString("POP3 Username");
  settings.Password = services.GetProgramOptionString("POP3 Password");
  settings.PortType = services.GetProgramOptionString("Central Office POP3 Port Type");
  const TUserRegistry registry(TUserRegistry::DefaultFileName());
  settings.CaFile = registry.ReadString(kSetupKey, "POP3 CA File").value_or(std::string());
  const TMailLimits limits = ReadMailLimits(registry, kSetupKey);
  TWindowProgress progress(*this);
  // No options means the settings cannot be used. The run then ends here with no box of its own,
  // as the check was given progress to report through.
  std::optional<TPop3Options> options = CheckAndLoadPOP3Settings(settings, progress);
  if (!options) return;
  // Comes after the settings are loaded, because the choice between the two ports depends on
  // ImplicitTls.
  ApplyPortSeam(*options);
  options->MaxMessageBytes = limits.MaxMessageBytes;
  TImportContext context;
  context.Owner = this;
  context.ShowStatus = [this](const std::string& text) { ShowStatus(text); };
  context.CompletedCount = &FMailCount;
  // The namespace is needed, since inside this class the plain name finds the member function.
  norvex::CheckForMail(*options, FTempDir, progress,
                       [&](const TUnzipResult& unzipped, const std::string& archive, std::string& error) {
                         const TBatchResult result = RunImport(context, unzipped, FTempDir, archive, 0);
                         // A refused batch hands its text back through error and shows no box
                         // here. An Error breaks out of the switch, is shown at once and stops the
                         // mailbox pass.
                         switch (result.Outcome) {
                           case TBatchOutcome::Ended:
                             return TStoreMessageOutcome::Ended;
                           case TBatchOutcome::Refused:
                             error = result.Error;
                             return TStoreMessageOutcome::Refused;
                           case TBatchOutcome::Error:
                             break;
                         }
                         Dialogs::ShowError(result.Error);
                         return TStoreMessageOutcome::Stop;
                       },
                       limits.Mime, limits.Zip);
}

namespace ImportData {

void Execute(QWidget* owner, const std::string& batchNumber) {
  int32_t number = 0;
  if (!batchNumber.empty()) {
    // Text that is no number becomes 0, and ReadBatch then fails. It ends as "Batch not found!"
    // and never slips into the mailbox run, which 0 would mean to the form.
    number = ParseBatchNumber(batchNumber);
    std::string status;
    if (!ReadBatch(number, &status, nullptr)) {
      Dialogs::ShowError("Batch not found!");
      return;
    }
    if (status != kStatusFailed && status != kStatusRemoved) {
      Dialogs::ShowInformation("Batches can only be re-imported for\nfailed or removed batches");
      return;
    }
    if (!Dialogs::Confirm("If you continue data will be re-imported\nfor this batch.  Are you sure you want to "
                          "continue?")) {
      return;
    }
  }
  TformImportData form(owner, number);
  form.exec();
}

}  // namespace ImportData

bool RemoveImportedData(QWidget* owner, const std::string& batchNumber) {
  const int32_t number = ParseBatchNumber(batchNumber);
  if (number == 0) return false;
  if (!Dialogs::Confirm("Are you sure you want to remove the data associated with this batch?\n\nContinuing will "
                        "delete all of the financial results\nand orders associated with this batch and the data\n"
                        "will need to be re-imported.")) {
    return false;
  }
  TBusyCursor busy;
  // Only the status and the two data tables are touched. The batch row keeps its archive and its
  // alerts stay, so Execute can import the batch again.
  const char* const statements[] = {
      "UPDATE \"ImportBatch\" SET \"Status\" = 'Removed' WHERE \"Number\" = :Batch",
      "DELETE FROM \"FinancialResults\" WHERE \"Import Batch\" = :Batch",
      "DELETE FROM \"CustomerOrder\" WHERE \"Import Batch\" = :Batch",
  };
  for (const char* sql : statements) ExecForBatch(sql, number);
  TDataModuleMain& data = EntryDataModule();
  // Written last, so a statement that throws leaves no audit row claiming a removal.
  data.WriteAuditRecord(autDelete, "ImportBatch", std::to_string(number), "Import data was removed for this batch",
                        data.UserID(), "", 0);
  return true;
}

}  // namespace norvex
