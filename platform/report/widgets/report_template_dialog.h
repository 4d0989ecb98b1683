#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "platform/report/template_store.h"

class QLineEdit;

namespace norvex {

// The designer's own template dialog: a name box, OK and Cancel. It keeps templates nowhere but in the store,
// so it only asks for a name; a program registers a class of its own to choose folders and rows.
class TStandardTemplateDialog : public QDialog, public TTemplateDialog {
 public:
  explicit TStandardTemplateDialog(QWidget* parent = nullptr);
  std::string TemplateName() const override;
  void SetTemplateName(const std::string& value) override;
  // Captions by mode ("Open Report" or "Save <name> As"), then modal: true for OK.
  bool Execute() override;

 private:
  QLineEdit* FName;
};

using TTemplateDialogFactory = std::function<std::unique_ptr<TTemplateDialog>(QWidget* parent)>;

// Replaces the template dialog class the designers make (an empty factory restores the platform's own).
void RegisterTemplateDialogClass(TTemplateDialogFactory factory);
void UnregisterTemplateDialogClass();
std::unique_ptr<TTemplateDialog> CreateTemplateDialog(QWidget* parent);

}  // namespace norvex
