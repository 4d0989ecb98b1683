#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace norvex {

class TDataCreator;

// The window "Create New Database": the data name and the data path, the button that starts the work once,
// and the log, shown on request.
class TformCreateNewDatabase : public QDialog {
 public:
  static constexpr int kHeight = 169;
  static constexpr int kHeightWithLog = 410;

  explicit TformCreateNewDatabase(TDataCreator& creator, QWidget* parent = nullptr);
  ~TformCreateNewDatabase() override;

  // The button "Create &Data Now": checks the boxes and runs the work.
  void CreateClicked();
  // "View Log": the window grows and shows the log.
  void ViewLogClicked();

  QLineEdit* DataNameBox() const { return FDataName; }
  QLineEdit* DataPathBox() const { return FDataPath; }
  QPushButton* CreateButton() const { return FCreate; }
  QPushButton* CancelButton() const { return FCancel; }
  QPushButton* ViewLogButton() const { return FViewLog; }
  QPlainTextEdit* LogMemo() const { return FLog; }

 private:
  static void MakeReadOnly(QLineEdit* box);

  TDataCreator& FCreator;
  std::function<void(const std::string&)> FPreviousLog;
  QLabel* FDataNameLabel;
  QLineEdit* FDataName;
  QGroupBox* FPathGroup;
  QLineEdit* FDataPath;
  QPushButton* FCreate;
  QPushButton* FCancel;
  QPushButton* FViewLog;
  QPlainTextEdit* FLog;
};

}  // namespace norvex
