/*
 * Asks a person to confirm a restore, in a modal dialog with a blinking warning.
 * InstallRestoreConfirmation hands the core a function that opens it, so the core can ask without
 * knowing the window. Only "Yes" gives true.
 */
#include "maintenance/tarnock/restore_confirmation.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "maintenance/tarnock/admin_dialogs.h"
#include "maintenance/tarnock/blinking_label.h"
#include "maintenance/tarnock/core/archive_view.h"
#include "maintenance/tarnock/form_parts.h"

namespace norvex {

// The flags leave a title bar without a close button; Esc still rejects, as in other Qt dialogs.
TformRestoreConfirmaion::TformRestoreConfirmaion(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("formRestoreConfirmaion");
  setWindowTitle("Restore Confirmation");
  setFixedSize(384, 204);

  FWarning = AddLabel(this, "Warning!", "lblWarning", QRect(12, 8, 360, 28));
  FWarning->setStyleSheet("color: red; font-weight: bold; font-size: 14pt;");
  FWarning->setAlignment(Qt::AlignCenter);
  FBlinker = new TLabelBlinker(FWarning, this);

  auto* text = AddLabel(this, kRestoreWarningText, "lblWarningText", QRect(12, 44, 360, 72));
  text->setWordWrap(true);
  auto* question = AddLabel(this, kRestoreQuestion, "lblQuestion", QRect(12, 124, 360, 20));
  question->setAlignment(Qt::AlignCenter);

  FYes = AddButton(this, "Yes", "btnYes", QRect(96, 160, 84, 28));
  FNo = AddButton(this, "No", "btnNo", QRect(204, 160, 84, 28), true);
  // Starts on "No", so a key pressed by habit does not begin a restore.
  FNo->setFocus();

  connect(FYes, &QPushButton::clicked, this, &QDialog::accept);
  connect(FNo, &QPushButton::clicked, this, &QDialog::reject);
}

void TformRestoreConfirmaion::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Blinking starts when the dialog is shown, not when it is built.
  FBlinker->Start();
}

bool ExecuteRestoreConfirmation(QWidget* parent) {
  TformRestoreConfirmaion form(parent);
  return form.exec() == QDialog::Accepted;
}

void InstallRestoreConfirmation(QWidget* window) {
  // Becomes null when the window is destroyed, so a later call opens the dialog without a parent
  // instead of using a dangling pointer.
  QPointer<QWidget> owner(window);
  SetRestoreConfirmationScreen([owner] { return ExecuteRestoreConfirmation(owner.data()); });
}

}  // namespace norvex
