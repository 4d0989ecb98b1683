/*
 * Shows the product category matches in a shared list window beside a button panel. Execute admits
 * one table only, builds the dialog and calls Run, which configures the list, runs its query and
 * blocks until the window closes. Buttons, shortcuts and the list's own New and Edit all end in
 * the same methods, which open the match dialog and then refresh the list. The key read from the
 * list decides which match is edited or deleted.
 */
#include "hq/centres/sub_center.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "engine/components/table_component.h"
#include "hq/application_services.h"
#include "hq/centres/category_dialogs.h"
#include "hq/centres/type_entry.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/ui/list_window.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {
namespace {

const char* const kListCaption = "Product Category Match List";
const char* const kKeyField = "Remote Category";

// The match dialog's own errors are its business: the list goes on.
template <typename F>
void IgnoringErrors(F run) {
  // Only errors derived from std::exception are swallowed. The caller's result string then stays
  // empty, so adding and editing treat an error like a cancelled dialog.
  try {
    run();
  } catch (const std::exception&) {
  }
}

}  // namespace

QColor TformSubCenter::PanelColour() { return QColor(161, 38, 34); }

TformSubCenter::TformSubCenter(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("formSubCenter"));
  setWindowTitle(QStringLiteral("Sub Center"));
  // CustomizeWindowHint switches off the default title bar buttons, so the hints that follow are
  // the ones the window gets.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setMinimumHeight(255);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlButtons = new QFrame(this);
  pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
  // Without the automatic fill the panel would not paint the palette's Window colour set below.
  pnlButtons->setAutoFillBackground(true);
  QPalette palette = pnlButtons->palette();
  palette.setColor(QPalette::Window, PanelColour());
  pnlButtons->setPalette(palette);
  pnlButtons->setFixedWidth(150);
  auto* buttons = new QVBoxLayout(pnlButtons);
  // Buttons stack in the order of these calls. The stretch added before "&Close List" pushes that
  // one to the bottom of the panel.
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), pnlButtons);
    b->setObjectName(QString::fromUtf8(name));
    b->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 6px;"));
    buttons->addWidget(b);
    return b;
  };
  btnNew = button("btnNew", "Add new match...");
  btnEdit = button("btnEdit", "Edit this match...");
  btnDelete = button("btnDelete", "Delete this match");
  btnFind = button("btnFind", "Find match");
  btnCustomize = button("btnCustomize", "Customize View...");
  buttons->addStretch(1);
  btnClose = button("btnClose", "&Close List");
  btnClose->setDefault(true);
  layout->addWidget(pnlButtons);

  List = new TformChildList(this);
  List->setObjectName(QStringLiteral("List"));
  layout->addWidget(List, 1);

  // Turns a method into a slot that runs inside GuardSlot. The method pointer is captured by
  // value, because the connections outlive this constructor.
  auto guarded = [this](void (TformSubCenter::*run)()) {
    return [this, run] { GuardSlot([this, run] { (this->*run)(); }); };
  };
  connect(btnNew, &QPushButton::clicked, this, guarded(&TformSubCenter::NewMatch));
  connect(btnEdit, &QPushButton::clicked, this, guarded(&TformSubCenter::EditMatch));
  connect(btnDelete, &QPushButton::clicked, this, guarded(&TformSubCenter::DeleteMatch));
  connect(btnFind, &QPushButton::clicked, this, guarded(&TformSubCenter::FindMatch));
  connect(btnCustomize, &QPushButton::clicked, this, guarded(&TformSubCenter::CustomizeView));
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  // Inside the list its own New and Edit answer F8 and F9 (they run the commands below); on the panel these do.
  for (auto [key, run] : {std::pair{Qt::Key_F8, &TformSubCenter::NewMatch}, {Qt::Key_F9, &TformSubCenter::EditMatch}}) {
    auto* shortcut = new QShortcut(QKeySequence(key), pnlButtons);
    // Limits the shortcut to the panel and its children. A window-wide F8 or F9 would compete with
    // the list's own keys for the same press.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, guarded(run));
  }
  resize(640, 360);
}

// The list needs its connections, key fields and table name before RunQuery, and the query runs
// before exec() so that the window opens already filled.
void TformSubCenter::Run(const std::string& startValue) {
  TvxApplicationServices& services = ApplicationServices();
  setWindowTitle(QString::fromUtf8(kListCaption));
  List->SetListCaption(kListCaption);
  List->SetDataConnection(services.DataConnection());
  List->SetListRegistryPath(services.UserRegistryPath());
  List->SetSystemDataConnection(services.SystemDataConnection());
  // The remote category serves as primary key, centre key and displayed name alike, so the key
  // passed to the match dialog is the category text itself.
  List->SetPrimaryKeyField(kKeyField);
  List->SetCenterKeyField(kKeyField);
  List->SetCenterNameField(kKeyField);
  List->SetFieldTableName("ProductCategoryMatch");
  List->SetNewAction([this](QObject*) { NewMatch(); });
  List->SetEditAction([this](QObject*) { EditMatch(); });
  List->RunQuery(startValue);
  exec();
}

void TformSubCenter::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Puts the focus in the grid when the window appears, so the arrow keys and the list's own F8
  // and F9 work at once.
  List->Grid()->setFocus(Qt::OtherFocusReason);
}

void TformSubCenter::NewMatch() {
  std::string saved;
  IgnoringErrors([&] { saved = CategoryMatchEntry::Execute(this, std::string(), false, false); });
  // An empty result means nothing was saved, and the list keeps its place. Otherwise the refresh
  // lands on the saved key, which for an edit may differ from the key it started with.
  if (!saved.empty()) List->RefreshTheQuery(saved);
}

void TformSubCenter::EditMatch() {
  const std::string key = List->GetKeyValue();
  if (key.empty()) return;
  std::string saved;
  IgnoringErrors([&] { saved = CategoryMatchEntry::Execute(this, key, false, false); });
  if (!saved.empty()) List->RefreshTheQuery(saved);
}

void TformSubCenter::DeleteMatch() {
  const std::string key = List->GetKeyValue();
  if (key.empty()) return;
  IgnoringErrors([&] { CategoryMatchEntry::Execute(this, key, true, false); });
  // The result is not looked at: the list is reread after a declined or failed delete too. No key
  // is passed, because the old one may be gone.
  List->RefreshTheQuery(std::string());
}

void TformSubCenter::FindMatch() { List->SetFindActive(!List->GetFindActive()); }

void TformSubCenter::CustomizeView() { List->actCustomizeViewExecute(btnCustomize); }

bool SubCenter::Execute(QWidget* owner, TDataLookupCombo* lookupBox, TDataSet*, TNORVEXTable& listTable) {
  // The name is compared in the lower-case form that TypeTableBaseName gives. Any other table is
  // reported to the user and no window is built.
  if (TypeTableBaseName(listTable.TableName()) != "productcategorymatch") {
    Dialogs::ShowError("Table \"" + listTable.TableName() + "\" is not supported.");
    return false;
  }
  TformSubCenter form(owner);
  // The text in the lookup box becomes the row to land on. Without a box the list starts with no
  // value to look for.
  form.Run(lookupBox != nullptr ? lookupBox->currentText().toStdString() : std::string());
  // The result is false after the list has been shown as well, so it does not tell the caller
  // whether a match was changed.
  return false;
}

}  // namespace norvex
