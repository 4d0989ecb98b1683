/*
 * Shows one import batch, of which only the highlight mark and the notes can be changed, with its
 * alert messages in an editable grid. Run finds the batch, fills the labels and the grid, and
 * shows the dialog. The two tables are saved separately: the batch row stays in edit mode until
 * done() cancels or posts it, while a changed alert is posted as soon as its grid row is left, or
 * at the close. FAlertNumbers and FAlertChanged run parallel to the grid's rows and must stay in
 * step with them, since they lead from a row back to its alert.
 */
#include "hq/centres/import_batch_view.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdlib>

#include "engine/components/remote_read_size.h"
#include "engine/components/table_component.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/centres/entry_support.h"
#include "hq/centres/insert_date_time.h"
#include "hq/ui/data_check_box.h"
#include "hq/ui/data_memo.h"
#include "platform/dataset/data_link.h"
#include "platform/qt/busy_cursor.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

// In the order of the grid's columns; reading and writing both go by this index, so the headers,
// this list and the column count of 4 must change together.
const char* const kAlertFields[] = {"Location", "Type", "Description", "Date Created"};

// The batch number the text names, or 0 when it names none.
int32_t BatchNumber(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a positive number: "42" gives 42, but "42a" stops at the "a" and gives
  // 0, as do "0" and "-5".
  return *end == '\0' && value > 0 && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
}

}  // namespace

TformImportBatchView::TformImportBatchView(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("formImportBatchView"));
  setWindowTitle(QStringLiteral("Import Batch View"));
  setProperty("helpContext", 1605);
  FBatch = CompanyTable("ImportBatch", "By Number");
  FStore = CompanyTable("Store", "By Code");
  FAlerts = CompanyTable("AlertMessage", "By Number");
  FSource = std::make_unique<TDataSource>(nullptr);
  FSource->SetDataSet(FBatch.get());

  auto* layout = new QVBoxLayout(this);
  Tabs = new QTabWidget(this);
  layout->addWidget(Tabs, 1);
  auto* general = new QWidget(Tabs);
  auto* generalLayout = new QVBoxLayout(general);
  auto* form = new QFormLayout;
  generalLayout->addLayout(form);
  auto label = [&](const char* name) {
    auto* l = new QLabel(general);
    l->setObjectName(QString::fromUtf8(name));
    return l;
  };
  labelNumber = label("labelNumber");
  form->addRow(QStringLiteral("Batch:"), labelNumber);
  labelStoreCode = label("labelStoreCode");
  labelStoreName = label("labelStoreName");
  auto* store = new QHBoxLayout;
  store->addWidget(labelStoreCode);
  store->addWidget(labelStoreName, 1);
  form->addRow(QStringLiteral("Store Code:"), store);
  labelRemoteBatch = label("labelRemoteBatch");
  form->addRow(QStringLiteral("Store Batch:"), labelRemoteBatch);
  labelDayFrom = label("labelDayFrom");
  labelDayTo = label("labelDayTo");
  auto* range = new QHBoxLayout;
  range->addWidget(labelDayFrom);
  range->addWidget(new QLabel(QStringLiteral("to"), general));
  range->addWidget(labelDayTo, 1);
  form->addRow(QStringLiteral("Date Range:"), range);
  labelSentOn = label("labelSentOn");
  form->addRow(QStringLiteral("Sent On:"), labelSentOn);
  labelReceivedOn = label("labelReceivedOn");
  form->addRow(QStringLiteral("Received On:"), labelReceivedOn);
  labelStatus = label("labelStatus");
  form->addRow(QStringLiteral("Status:"), labelStatus);
  generalLayout->addWidget(new QLabel(QStringLiteral("Alert Messages"), general));
  gridAlerts = new QTableWidget(0, 4, general);
  gridAlerts->setObjectName(QStringLiteral("gridAlerts"));
  gridAlerts->setHorizontalHeaderLabels({QStringLiteral("Location"), QStringLiteral("Alert Type"),
                                         QStringLiteral("Description"), QStringLiteral("Date")});
  gridAlerts->horizontalHeader()->setStretchLastSection(true);
  generalLayout->addWidget(gridAlerts, 1);
  checkHighlight = new TDataCheckBox(general);
  checkHighlight->setObjectName(QStringLiteral("checkHighlight"));
  checkHighlight->setText(QStringLiteral("Highlight In List"));
  checkHighlight->SetDataSource(FSource.get());
  checkHighlight->SetDataField("Highlighted");
  generalLayout->addWidget(checkHighlight);
  Tabs->addTab(general, QStringLiteral("General"));
  // Filling the grid raises this signal as well; FReading keeps rows just read from being marked
  // as changed.
  connect(gridAlerts, &QTableWidget::cellChanged, this, [this](int row, int) {
    if (!FReading && row >= 0 && static_cast<size_t>(row) < FAlertChanged.size()) FAlertChanged[row] = true;
  });
  // Moving between cells of one row posts nothing, so several edits go to the table in a single
  // post. PostAlertRow can throw, and an exception must not escape into Qt's event loop, hence the
  // guard.
  connect(gridAlerts, &QTableWidget::currentCellChanged, this, [this](int row, int, int previousRow, int) {
    if (row != previousRow) GuardSlot([this, previousRow] { PostAlertRow(previousRow); });
  });

  AddNotesTab(Tabs, QStringLiteral("Notes"), FSource.get(), DateBar, memoNotes);

  const TEntryButtons buttons =
      AddEntryButtons(this, layout, QStringLiteral("Save"), false, 1605, [this] { PressSave(); });
  btnSave = buttons.Save;
  btnCancel = buttons.Cancel;
  btnHelp = buttons.Help;
  resize(520, 480);
}

// The check box and the memo are deleted after the source and the tables, in the base destructor,
// so the source lets go of the batch first.
TformImportBatchView::~TformImportBatchView() { FSource->SetDataSet(nullptr); }

std::string TformImportBatchView::Run(const std::string& batchNumber) {
  const int32_t number = BatchNumber(batchNumber);
  // When the batch is not found the dialog is never shown, and the caller gets the same empty
  // string as after Cancel.
  if (!ReadBatch(number)) {
    Dialogs::ShowError("Batch not found!");
    return std::string();
  }
  exec();
  // A refused post clears the flag, so it is still set here only when the batch was posted. The
  // key is rebuilt from the parsed number: "007" comes back as "7".
  return FSavePressed ? std::to_string(number) : std::string();
}

bool TformImportBatchView::ReadBatch(int32_t number) {
  TBusyCursor busy;  // a batch with many alerts takes a while
  FBatch->Open();
  // 0 stands for text that names no batch, so it is turned away without a search.
  if (number == 0 || !FBatch->FindKey({Variant(number)})) return false;
  // The row stays in edit mode for as long as the dialog is up, ready for the check box and the
  // memo; done() ends it.
  FBatch->Edit();
  auto text = [&](const char* field) { return QString::fromStdString(FBatch->FieldByName(field)->AsString()); };
  labelNumber->setText(text("Number"));
  labelStoreCode->setText(text("Store Code"));
  labelRemoteBatch->setText(text("Remote Batch"));
  labelDayFrom->setText(text("Business Day From"));
  labelDayTo->setText(text("Business Day To"));
  labelSentOn->setText(text("Remote Transmitted"));
  labelReceivedOn->setText(text("Date Created"));
  labelStatus->setText(text("Status"));
  FStore->Open();
  const std::string storeCode = FBatch->FieldByName("Store Code")->AsString();
  // A batch without a store code, or with a code no longer in the table, just leaves the name
  // label blank.
  if (!storeCode.empty() && FStore->FindKey({Variant(storeCode)}))
    labelStoreName->setText(QString::fromStdString(FStore->FieldByName("Name")->AsString()));
  ReadAlerts(number);
  return true;
}

void TformImportBatchView::ReadAlerts(int32_t batch) {
  FReading = true;
  FAlerts->Open();
  // The batch's alerts are read through: on a server, in blocks.
  UseBlockRemoteReads(*FAlerts);
  // The grid and both lists are emptied together, so that index 0 means the same alert in all
  // three.
  gridAlerts->setRowCount(0);
  FAlertNumbers.clear();
  FAlertChanged.clear();
  // The grid's rows are found again through "By Number" (PostAlertRow): the range is on the other index only
  // while reading.
  FAlerts->SetIndexName("By Import Batch");
  // The same value at both ends limits the table to the alerts of this batch.
  FAlerts->SetRange({Variant(batch)}, {Variant(batch)});
  for (FAlerts->First(); !FAlerts->Eof(); FAlerts->Next()) {
    const int row = gridAlerts->rowCount();
    gridAlerts->insertRow(row);
    // Each cell gets an item, even for an empty field; PostAlertRow relies on that when it reads
    // the cells back.
    for (int column = 0; column < 4; ++column) {
      gridAlerts->setItem(row, column,
                          new QTableWidgetItem(QString::fromStdString(FAlerts->FieldByName(kAlertFields[column])->AsString())));
    }
    // Pushed once for each grid row, so the row's index finds its alert number.
    FAlertNumbers.push_back(FAlerts->FieldByName("Number")->AsInteger());
    FAlertChanged.push_back(false);
  }
  FAlerts->CancelRange();
  // PostAlertRow searches by alert number, so both the range and the batch index have to be gone
  // before the first edit.
  FAlerts->SetIndexName("By Number");
  FReading = false;
}

void TformImportBatchView::PostAlertRow(int row) {
  // The row is -1 when the grid had no current cell; that, and a row without changes, needs no
  // write.
  if (row < 0 || static_cast<size_t>(row) >= FAlertChanged.size() || !FAlertChanged[row]) return;
  // The mark goes before the write, so a row that fails to post is not tried again until one of
  // its cells changes.
  FAlertChanged[row] = false;
  // An alert deleted in the meantime is passed over and its edits are dropped.
  if (!FAlerts->FindKey({Variant(FAlertNumbers[row])})) return;
  FAlerts->Edit();
  try {
    for (int column = 0; column < 4; ++column) {
      const std::string value = gridAlerts->item(row, column)->text().toStdString();
      TField* field = FAlerts->FieldByName(kAlertFields[column]);
      // An emptied cell clears the field instead of storing an empty string.
      if (value.empty()) field->Clear();
      else field->SetAsString(value);
    }
    FAlerts->Post();
  } catch (...) {
    // Takes the table out of edit mode, so the next row can be searched for and edited, then lets
    // the caller see the error.
    FAlerts->Cancel();
    throw;
  }
}

void TformImportBatchView::PressSave() {
  // Takes the focus off the memo or cell being edited, so its text is stored before the close.
  btnSave->setFocus(Qt::OtherFocusReason);
  FSavePressed = true;
  close();
}

void TformImportBatchView::done(int result) {
  // The grid is left: the alert being edited goes to its table whichever button closes the dialog.
  if (QTableWidgetItem* editing = gridAlerts->currentItem()) gridAlerts->closePersistentEditor(editing);
  // Rows left earlier were posted on leaving, so only the current one can still be waiting. This
  // comes before the save flag is looked at: Cancel drops the highlight mark and the notes, but
  // not the alert edits.
  PostAlertRow(gridAlerts->currentRow());
  if (CloseWithoutSaving(*this, FSavePressed, *FBatch)) return;
  // On a refusal the dialog stays open with the batch still in edit mode.
  if (!PostOrShowError(*FBatch, FSavePressed)) return;
  // PressSave closes by way of close(), which arrives as Rejected; a posted batch reports
  // Accepted.
  QDialog::done(result == Rejected ? Accepted : result);
}

std::string ImportBatchView::Execute(QWidget* owner, const std::string& batchNumber) {
  TformImportBatchView form(owner);
  return form.Run(batchNumber);
}

}  // namespace norvex
