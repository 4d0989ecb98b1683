#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace norvex {

class TDataCheckBox;
class TDataMemo;
class TDataSource;
class TNORVEXTable;
class TframeInsertDateTime;

// "Import Batch View": a batch's facts, its alert messages (editable; an edited alert is posted as the grid
// leaves its row, whichever button then closes the dialog), its highlight flag and its notes. Save posts the
// batch; any other close cancels it.
class TformImportBatchView : public QDialog {
 public:
  explicit TformImportBatchView(QWidget* owner);
  ~TformImportBatchView() override;

  std::string Run(const std::string& batchNumber);
  void PressSave();
  void done(int result) override;
  // The batch and its alerts into the window, under the busy cursor; false when there is no such batch.
  bool ReadBatch(int32_t number);
  // Fills the alert grid with the batch's alert messages, read through the index "By Import Batch" (only the
  // batch's rows cross the network).
  void ReadAlerts(int32_t batch);
  TNORVEXTable& Alerts() const { return *FAlerts; }

  QTabWidget* Tabs = nullptr;
  QLabel* labelNumber = nullptr;
  QLabel* labelStoreCode = nullptr;
  QLabel* labelStoreName = nullptr;
  QLabel* labelRemoteBatch = nullptr;
  QLabel* labelDayFrom = nullptr;
  QLabel* labelDayTo = nullptr;
  QLabel* labelSentOn = nullptr;
  QLabel* labelReceivedOn = nullptr;
  QLabel* labelStatus = nullptr;
  QTableWidget* gridAlerts = nullptr;
  TDataCheckBox* checkHighlight = nullptr;
  TDataMemo* memoNotes = nullptr;
  TframeInsertDateTime* DateBar = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

 private:
  // Posts the grid row's changes to its alert (nothing when unchanged).
  void PostAlertRow(int row);

  std::unique_ptr<TNORVEXTable> FBatch;
  std::unique_ptr<TNORVEXTable> FStore;
  std::unique_ptr<TNORVEXTable> FAlerts;
  std::unique_ptr<TDataSource> FSource;
  std::vector<int32_t> FAlertNumbers;  // by grid row
  std::vector<bool> FAlertChanged;     // by grid row
  bool FSavePressed = false;
  bool FReading = false;
};

}  // namespace norvex
