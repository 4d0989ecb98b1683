#pragma once

#include <QDialog>
#include <QObject>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hq/schema/schema_run.h"

class QLabel;
class QTimer;

namespace norvex {

// Pages flying from one folder to another, drawn by the program itself.
class TCopyAnimation : public QWidget {
 public:
  explicit TCopyAnimation(QWidget* parent);
  int Frame() const { return FFrame; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* FTimer;
  int FFrame = 0;
};

// The window shown while one statement converts a table: no border icons, on top of the other windows.
class TformConvertProgress : public QDialog {
 public:
  explicit TformConvertProgress(const std::string& action);
  QLabel* ActionLine() const { return FAction; }

 private:
  QLabel* FAction;
};

// "Backup Data": the notice shown while the data folder is backed up before its first conversion.
class TformBackupData : public QDialog {
 public:
  static constexpr const char* kNotice =
      "A backup is being made before it is converted. Make sure you regularly make backups of your data. "
      "This "
      "backup is provided as a convenence only. You are responsible for the safety of your data.";
  TformBackupData();
};

// The company schema's progress on the screen: one progress window per statement, shown and painted before
// the statement runs and freed when the event loop next turns (the statement is over) or the next step
// begins; the backup notice from the start of the backup to its end. Notices go to the log.
class TScreenSchemaProgress : public ISchemaProgress {
 public:
  explicit TScreenSchemaProgress(std::function<void(const std::string&)> log);
  ~TScreenSchemaProgress() override;

  void ShowAction(const std::string& action) override;
  void BackupStarted() override;
  void BackupEnded(bool succeeded, const std::string& error) override;
  void Notice(const std::string& text) override;

  // Frees the window of the last statement (the work is over).
  void Finish();

  // What is up now, for the tests.
  TformConvertProgress* ProgressWindow() const { return FProgress.get(); }
  TformBackupData* BackupWindow() const { return FBackup.get(); }

 private:
  std::function<void(const std::string&)> FLog;
  QObject FContext;     // the receiver of the queued frees, gone with this object
  uint64_t FShown = 0;  // counts the windows shown
  std::unique_ptr<TformConvertProgress> FProgress;
  std::unique_ptr<TformBackupData> FBackup;
};

}  // namespace norvex
