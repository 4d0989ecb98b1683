/*
 * Edits the one Company row in a modal dialog whose boxes are bound to the table through a single
 * data source. Execute builds the dialog and calls Run, which makes sure a row exists and puts it
 * in edit mode before exec(). The Save button and F3 both end in PressSave, which sets a flag and
 * closes; done() reads that flag, then either cancels the row or checks, stamps and posts it.
 */
#include "hq/centres/company_entry.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/components/table_component.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/centres/entry_support.h"
#include "hq/ui/data_edit.h"
#include "platform/dataset/data_link.h"
#include "platform/qt/dialogs.h"

namespace norvex {

TformCompanyEntry::TformCompanyEntry(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("formCompanyEntry"));
  setWindowTitle(QStringLiteral("Company Name and Address"));
  setProperty("helpContext", 1611);
  // CustomizeWindowHint turns off the default title bar buttons, so the title shows without a
  // close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  FCompany = CompanyTable("Company", "");
  FSource = std::make_unique<TDataSource>(nullptr);
  FSource->SetDataSet(FCompany.get());

  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form, 1);
  auto edit = [&](const char* label, const char* field, const char* name) {
    return AddFieldEdit(form, this, FSource.get(), label, field, name);
  };
  editName = edit("Company Name:", "Name", "editName");
  editStreet1 = edit("Street 1:", "Street 1", "editStreet1");
  editStreet2 = edit("Street 2:", "Street 2", "editStreet2");
  editCity = edit("City:", "City", "editCity");
  editState = edit("State:", "State", "editState");
  editZip = edit("Zip Code:", "Zip Code", "editZip");
  editPhone = edit("&Phone:", "Sales Phone", "editPhone");
  editFax = edit("Fax Phone:", "Fax", "editFax");
  editServicePhone = edit("Service Phone:", "Customer Service Phone", "editServicePhone");
  editWebSite = edit("Web Site:", "Web Site", "editWebSite");
  for (TDataEdit* box : {editPhone, editFax, editServicePhone}) FormatPhoneOnLeave(box);

  const TEntryButtons buttons =
      AddEntryButtons(this, layout, QStringLiteral("&Save"), true, 1611, [this] { PressSave(); });
  btnSave = buttons.Save;
  btnCancel = buttons.Cancel;
  btnHelp = buttons.Help;

  PopupMenu = new QMenu(this);
  QAction* save = PopupMenu->addAction(QStringLiteral("Save"));
  save->setShortcut(QKeySequence(Qt::Key_F3));
  save->setShortcutContext(Qt::WindowShortcut);
  // The menu alone would not make F3 work while it is closed; the dialog needs the action in its
  // own list.
  addAction(save);
  connect(save, &QAction::triggered, this, [this] { PressSave(); });
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu->popup(mapToGlobal(at)); });
  resize(420, 360);
}

// The boxes are child widgets, deleted only in the base destructor, so they outlive both the
// source and the table.
TformCompanyEntry::~TformCompanyEntry() { FSource->SetDataSet(nullptr); }

void TformCompanyEntry::Run() {
  FCompany->Open();
  if (FCompany->IsEmpty()) {
    FCompany->Append();
    // Posted at once: a later Cancel drops the edits but leaves the blank row in the table.
    FCompany->Post();
  }
  FCompany->First();
  FCompany->Edit();
  editName->setFocus(Qt::OtherFocusReason);
  exec();
}

void TformCompanyEntry::PressSave() {
  // F3 does not move the focus by itself. Moving it here makes the box being typed in run its
  // focus-out steps, phone layout included, before the close.
  btnSave->setFocus(Qt::OtherFocusReason);
  FSavePressed = true;
  close();
}

void TformCompanyEntry::done(int result) {
  if (CloseWithoutSaving(*this, FSavePressed, *FCompany)) return;
  FCompany->UpdateRecord();
  for (const char* field : {"Name", "Street 1", "Zip Code", "City", "State"}) {
    if (FCompany->FieldByName(field)->AsString().empty()) {
      // Without this, a Cancel after the warning would be taken for a save.
      FSavePressed = false;
      Dialogs::ShowWarning("The company name and address information cannot be blank.");
      return;
    }
  }
  StampRow(*FCompany, false);
  if (!PostOrShowError(*FCompany, FSavePressed)) return;
  // close() arrives here as Rejected, so a completed save has to turn it into Accepted.
  QDialog::done(result == Rejected ? Accepted : result);
}

bool CompanyEntry::Execute(QWidget* owner) {
  TformCompanyEntry form(owner);
  form.Run();
  return true;
}

}  // namespace norvex
