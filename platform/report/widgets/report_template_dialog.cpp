/*
 * Asks for a template's name in a small modal dialog and decides which dialog class the designers
 * get. CreateTemplateDialog tries the registered factory first and falls back to the standard
 * dialog. In that dialog the name box holds the current name, and the base class is given a copy
 * when the name is set and when the dialog closes.
 */
#include "platform/report/widgets/report_template_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvex {
namespace {

// A static inside the function is built on first use, so a registration made during static
// initialisation finds it ready.
TTemplateDialogFactory& RegisteredClass() {
  static TTemplateDialogFactory factory;
  return factory;
}

}  // namespace

TStandardTemplateDialog::TStandardTemplateDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TemplateDialog");
  FName = new QLineEdit;
  FName->setObjectName("ItemName");
  auto* form = new QFormLayout;
  form->addRow("Item &Name:", FName);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName("Buttons");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Installing the layout makes this dialog the parent of the box and the buttons, which then
  // deletes them.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

std::string TStandardTemplateDialog::TemplateName() const { return FName->text().toStdString(); }

void TStandardTemplateDialog::SetTemplateName(const std::string& value) {
  TTemplateDialog::SetTemplateName(value);
  FName->setText(QString::fromStdString(value));
}

bool TStandardTemplateDialog::Execute() {
  setWindowTitle(Mode == TTemplateDialogMode::Open ? QString("Open Report")
                                                   : QString::fromStdString("Save " + TemplateName() + " As"));
  FName->setFocus();
  const bool ok = exec() == QDialog::Accepted;
  // Runs after Cancel as well, so the base holds whatever was typed; callers tell the two apart by
  // the result.
  TTemplateDialog::SetTemplateName(TemplateName());
  return ok;
}

void RegisterTemplateDialogClass(TTemplateDialogFactory factory) { RegisteredClass() = std::move(factory); }

void UnregisterTemplateDialogClass() { RegisteredClass() = nullptr; }

std::unique_ptr<TTemplateDialog> CreateTemplateDialog(QWidget* parent) {
  if (RegisteredClass()) {
    std::unique_ptr<TTemplateDialog> dialog = RegisteredClass()(parent);
    // A factory may return null to decline, and the standard dialog is made instead.
    if (dialog) return dialog;
  }
  return std::make_unique<TStandardTemplateDialog>(parent);
}

}  // namespace norvex
