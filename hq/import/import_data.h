#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QTimer;

namespace norvex {

// "Import Data": brings store data batches in, from the mailbox or, for one stored batch, again from its own
// archive. The run starts from a one-shot timer once the window shows, keeps the busy cursor, reports each step
// in the status line (letting pending events run) and closes the window when it ends; close requests wait for
// that end.
class TformImportData : public QDialog {
 public:
  // The temporary folder is made (with its parents) when the window is.
  TformImportData(QWidget* owner, int32_t redoNumber);
  ~TformImportData() override;

  void ShowStatus(const std::string& text);
  void done(int result) override;

  QLabel* labelDescription = nullptr;
  QLabel* labelStatus = nullptr;
  QTimer* TimerStart = nullptr;

  const std::string& TempDir() const { return FTempDir; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void StartRun();
  void RunRedo();
  void CheckForMail();

  std::string FTempDir;
  bool FRedoMode = false;
  int32_t FRedoNumber = 0;
  int FMailCount = 0;
  bool FRunning = false;
  bool FRunEnded = false;
};

namespace ImportData {
// With an empty number: the mailbox run. With a number: that batch imported again, when it exists, has failed
// or was removed, and the user agrees.
void Execute(QWidget* owner, const std::string& batchNumber);
}  // namespace ImportData

// Removes the financial results and orders of the batch (after the question), marks it "Removed" and writes
// the audit row. True when removed.
bool RemoveImportedData(QWidget* owner, const std::string& batchNumber);

}  // namespace norvex
