#include "maintenance/tarnock/restore_confirmation.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "maintenance/tarnock/admin_dialogs.h"
#include "maintenance/tarnock/blinking_label.h"
#include "maintenance/tarnock/core/archive_view.h"

namespace norvex {

TformRestoreConfirmaion::TformRestoreConfirmaion(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("formRestoreConfirmaion");
  setWindowTitle("Restore Confirmation");
  setFixedSize(384, 204);

  FWarning = new QLabel("Warning!", this);
  FWarning->setObjectName("lblWarning");
  FWarning->setStyleSheet("color: red; font-weight: bold; font-size: 14pt;");
  FWarning->setAlignment(Qt::AlignCenter);
  FWarning->setGeometry(12, 8, 360, 28);
  FBlinker = new TLabelBlinker(FWarning, this);

  auto* text = new QLabel(kRestoreWarningText, this);
  text->setObjectName("lblWarningText");
  text->setWordWrap(true);
  text->setGeometry(12, 44, 360, 72);
  auto* question = new QLabel(kRestoreQuestion, this);
  question->setObjectName("lblQuestion");
  question->setAlignment(Qt::AlignCenter);
  question->setGeometry(12, 124, 360, 20);

  FYes = new QPushButton("Yes", this);
  FYes->setObjectName("btnYes");
  FYes->setAutoDefault(false);
  FYes->setGeometry(96, 160, 84, 28);
  FNo = new QPushButton("No", this);
  FNo->setObjectName("btnNo");
  FNo->setDefault(true);
  FNo->setGeometry(204, 160, 84, 28);
  FNo->setFocus();

  connect(FYes, &QPushButton::clicked, this, &QDialog::accept);
  connect(FNo, &QPushButton::clicked, this, &QDialog::reject);
}

void TformRestoreConfirmaion::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FBlinker->Start();
}

bool ExecuteRestoreConfirmation(QWidget* parent) {
  TformRestoreConfirmaion form(parent);
  return form.exec() == QDialog::Accepted;
}

void InstallRestoreConfirmation(QWidget* window) {
  QPointer<QWidget> owner(window);
  SetRestoreConfirmationScreen([owner] { return ExecuteRestoreConfirmation(owner.data()); });
}

}  // namespace norvex
