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
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  FCompany = CompanyTable("Company", "");
  FSource = std::make_unique<TDataSource>(nullptr);
  FSource->SetDataSet(FCompany.get());

  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form, 1);
  auto edit = [&](const char* label, const char* field, const char* name) {
    auto* box = new TDataEdit(this);
    box->setObjectName(QString::fromUtf8(name));
    box->SetDataSource(FSource.get());
    box->SetDataField(field);
    form->addRow(QString::fromUtf8(label), box);
    return box;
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

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnSave = new QPushButton(QStringLiteral("&Save"), this);
  btnSave->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnHelp = new QPushButton(QStringLiteral("&Help"), this);
  for (QPushButton* b : {btnSave, btnCancel, btnHelp}) buttons->addWidget(b);
  ConnectHelpButton(btnHelp, 1611);
  layout->addLayout(buttons);
  connect(btnSave, &QPushButton::clicked, this, [this] { PressSave(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

  PopupMenu = new QMenu(this);
  QAction* save = PopupMenu->addAction(QStringLiteral("Save"));
  save->setShortcut(QKeySequence(Qt::Key_F3));
  save->setShortcutContext(Qt::WindowShortcut);
  addAction(save);
  connect(save, &QAction::triggered, this, [this] { PressSave(); });
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu->popup(mapToGlobal(at)); });
  resize(420, 360);
}

TformCompanyEntry::~TformCompanyEntry() { FSource->SetDataSet(nullptr); }

void TformCompanyEntry::Run() {
  FCompany->Open();
  if (FCompany->IsEmpty()) {
    FCompany->Append();
    FCompany->Post();
  }
  FCompany->First();
  FCompany->Edit();
  editName->setFocus(Qt::OtherFocusReason);
  exec();
}

void TformCompanyEntry::PressSave() {
  btnSave->setFocus(Qt::OtherFocusReason);
  FSavePressed = true;
  close();
}

void TformCompanyEntry::done(int result) {
  if (!FSavePressed) {
    if (FCompany->Active()) FCompany->Cancel();
    QDialog::done(Rejected);
    return;
  }
  FCompany->UpdateRecord();
  for (const char* field : {"Name", "Street 1", "Zip Code", "City", "State"}) {
    if (FCompany->FieldByName(field)->AsString().empty()) {
      FSavePressed = false;
      Dialogs::ShowWarning("The company name and address information cannot be blank.");
      return;
    }
  }
  StampRow(*FCompany, false);
  try {
    FCompany->Post();
  } catch (const std::exception& error) {
    FSavePressed = false;
    Dialogs::ShowError(error.what());
    return;
  }
  QDialog::done(result == Rejected ? Accepted : result);
}

bool CompanyEntry::Execute(QWidget* owner) {
  TformCompanyEntry form(owner);
  form.Run();
  return true;
}

}  // namespace norvex
