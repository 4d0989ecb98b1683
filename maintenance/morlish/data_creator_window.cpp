/*
 * Builds the dialog over a TDataCreator that it borrows by reference, so the creator must outlive
 * the window. The constructor fills the boxes from the creator's arguments, copies the log so far
 * and hooks OnLog for later lines. The create button hands both texts to CreateNewDatabase, and
 * only a true result moves the window to its finished state, where the log can be opened. The
 * destructor gives OnLog back.
 */
#include "maintenance/morlish/data_creator_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "maintenance/morlish/data_creator.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

constexpr int kWidth = 397;

}  // namespace

TformCreateNewDatabase::TformCreateNewDatabase(TDataCreator& creator, QWidget* parent)
    : QDialog(parent), FCreator(creator) {
  setObjectName("formCreateNewDatabase");
  setWindowTitle("Create New Database");
  setFixedSize(kWidth, kHeight);

  FDataNameLabel = new QLabel("Data Name:", this);
  FDataNameLabel->setObjectName("lblDataName");
  FDataNameLabel->setGeometry(16, 16, 72, 16);
  FDataName = new QLineEdit(this);
  FDataName->setObjectName("edDataName");
  FDataName->setMaxLength(30);
  FDataName->setGeometry(96, 12, 285, 24);
  FDataNameLabel->setBuddy(FDataName);

  FPathGroup = new QGroupBox(" Create Data in Sub-directory ", this);
  FPathGroup->setObjectName("gbDataPath");
  FPathGroup->setGeometry(12, 44, 373, 64);
  FDataPath = new QLineEdit(FPathGroup);
  FDataPath->setObjectName("edDataPath");
  FDataPath->setGeometry(12, 26, 349, 24);

  FCreate = new QPushButton("Create &Data Now", this);
  FCreate->setObjectName("btnCreate");
  FCreate->setGeometry(12, 124, 133, 28);
  FCancel = new QPushButton("Cancel", this);
  FCancel->setObjectName("btnCancel");
  FCancel->setGeometry(292, 124, 93, 28);
  FViewLog = new QPushButton("View Log", this);
  FViewLog->setObjectName("btnViewLog");
  FViewLog->setGeometry(152, 124, 93, 28);
  FViewLog->hide();

  FLog = new QPlainTextEdit(this);
  FLog->setObjectName("memoLog");
  FLog->setReadOnly(true);
  FLog->setGeometry(12, 164, 373, 232);
  FLog->hide();
  // Lines logged before the window existed are copied first, then the hook takes over, so the memo
  // holds the whole log in order, even while hidden.
  for (const std::string& line : FCreator.Log()) FLog->appendPlainText(QString::fromStdString(line));
  FPreviousLog = FCreator.OnLog;
  // The earlier handler is kept and called first, so opening the window does not silence it.
  FCreator.OnLog = [this](const std::string& line) {
    if (FPreviousLog) FPreviousLog(line);
    FLog->appendPlainText(QString::fromStdString(line));
  };

  const TDataCreatorArguments& arguments = FCreator.Arguments();
  FDataName->setText(QString::fromStdString(arguments.DataName));
  FDataPath->setText(QString::fromStdString(arguments.DataPath));
  // A fixed name cannot be edited, so typing starts in the path box instead.
  if (arguments.NameFixed) {
    MakeReadOnly(FDataName);
    FDataPath->setFocus();
  }

  connect(FCreate, &QPushButton::clicked, this, [this] { GuardSlot([this] { CreateClicked(); }); });
  connect(FCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(FViewLog, &QPushButton::clicked, this, [this] { GuardSlot([this] { ViewLogClicked(); }); });
}

// The installed handler captures this window and would point at a destroyed object if it stayed in
// the creator.
TformCreateNewDatabase::~TformCreateNewDatabase() { FCreator.OnLog = FPreviousLog; }

void TformCreateNewDatabase::MakeReadOnly(QLineEdit* box) {
  box->setReadOnly(true);
  box->setStyleSheet("background-color: silver;");
}

void TformCreateNewDatabase::CreateClicked() {
  const std::string name = FDataName->text().toStdString();
  const std::string path = FDataPath->text().toStdString();
  // A refusal or an error leaves the window as it was, so that the boxes can be corrected.
  if (!FCreator.CreateNewDatabase(name, path)) return;
  // With the button hidden and the path locked, a finished run cannot be started again from here.
  FCreate->hide();
  FCancel->setText("Close");
  FViewLog->show();
  MakeReadOnly(FDataPath);
}

void TformCreateNewDatabase::ViewLogClicked() {
  setFixedSize(kWidth, kHeightWithLog);
  FLog->show();
  FViewLog->hide();
}

}  // namespace norvex
