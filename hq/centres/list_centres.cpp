/*
 * Runs the five list centres from one table of values: each entry names a centre's list, table,
 * key field, jumps to other centres and menu actions. Registering a centre builds its actions at
 * once, but its list window is made when the centre is first shown. From then on the menu actions
 * work on that list, whose record actions open the entry dialogs and refresh the list afterwards.
 * A jump hands the current row's value to another centre, which keeps it until its own list is
 * shown and queried.
 */
#include "hq/centres/list_centres.h"

#include <QItemSelectionModel>
#include <QKeySequence>
#include <QTableView>

#include "hq/application_services.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/data_module.h"
#include "hq/import/import_data.h"
#include "hq/security_operations.h"
#include "hq/ui/list_window.h"
#include "hq/ui/data_set_model.h"

namespace norvex {

namespace {

using R = TCenterRole;

// Builds the table that drives all the centres. The entries must stand in the order of
// TListCenterKind, because ListCenterValues uses the kind as an index; an entry out of place would
// give a centre another one's table and menu.
std::vector<TListCenterValues> MakeValues() {
  std::vector<TListCenterValues> v;
  // The inner lists are the jumps and the menu rows. A jump holds the target centre, the field
  // read from this list and the field searched there. The last value of a menu row tells whether
  // it needs a current row.
  v.push_back({TListCenterKind::Stores, "Stores", 2, "Store List", "Store", "Code", "Name",
               {{"Financials", "Code", "Store Code"}, {"Orders", "Code", "Store Code"}},
               {{"Add new store...", "", R::New, false},
                {"Edit this store...", "F9", R::Edit, true},
                {"Delete this store...", "", R::Delete, true},
                {" ", "", R::Spacer, false},
                {"Find store...", "Ctrl+F", R::Find, false},
                {"Go to store's financial data", "", R::GoTo0, false},
                {"Go to store's orders", "", R::GoTo1, false},
                {" ", "", R::Spacer, false},
                {"Customize view...", "", R::Customize, false}}});
  // GoTo0 and GoTo1 are positions in the jump list: here 0 leads to Financials and 1 to Orders.
  // Reordering the jumps without the menu rows would send the user to the wrong centre.
  v.push_back({TListCenterKind::ImportBatch, "Import Batch", 3, "Import Batch List", "ImportBatch", "Number",
               "Store Code",
               {{"Financials", "Number", "Import Batch"}, {"Orders", "Number", "Import Batch"}},
               {{"View import batch...", "", R::View, true},
                {" ", "", R::Spacer, false},
                {"Find import batch...", "Ctrl+F", R::Find, false},
                {"Go to batch's financials", "", R::GoTo0, true},
                {"Go to batch's orders", "", R::GoTo1, true},
                {" ", "", R::Spacer, false},
                {"Retrieve / Import Data...", "", R::Retrieve, false},
                {"Remove Imported Data", "", R::RemoveImported, true},
                {"Redo Import", "", R::RedoImport, true},
                {" ", "", R::Spacer, false},
                {"Customize view...", "", R::Customize, false}}});
  // An empty jump list is allowed here and for the orders, as neither menu has a GoTo row.
  v.push_back({TListCenterKind::Financials, "Financials", 4, "Financials", "FinancialResults", "Number",
               "Import Batch", {},
               {{"Find financial data...", "Ctrl+F", R::Find, false},
                {" ", "", R::Spacer, false},
                {"Customize view...", "", R::Customize, false}}});
  v.push_back({TListCenterKind::Orders, "Orders", 5, "Order List", "CustomerOrder", "Number", "Customer Name", {},
               {{"Find customer order...", "Ctrl+F", R::Find, false},
                {" ", "", R::Spacer, false},
                {"Customize view...", "", R::Customize, false}}});
  // The field names of a jump may differ: the staff member's Code is looked for as User Code in
  // the import batches.
  v.push_back({TListCenterKind::Staff, "Staff", 6, "Staff List", "Staff", "Code", "Last Name",
               {{"Import Batch", "Code", "User Code"}},
               {{"Add new staff member...", "", R::New, false},
                {"Edit this staff member...", "F9", R::Edit, true},
                {"Delete this staff member...", "", R::Delete, true},
                {" ", "", R::Spacer, false},
                {"Find staff member...", "Ctrl+F", R::Find, false},
                {"Go to staff's batches", "", R::GoTo0, false},
                {" ", "", R::Spacer, false},
                {"Customize view...", "", R::Customize, false}}});
  return v;
}

// With no data module there is nobody to ask, and the operation counts as allowed.
bool Allowed(int operation) {
  IHQDataModule* data = ApplicationServices().DataModule();
  return data == nullptr || data->CanUserDoOperation(operation);
}

// The common steps behind the five RegisterCenter functions. The template type picks the centre,
// and its own values supply the menu slot.
template <typename T>
T* Register(QWidget* parentFrame, TActionManager* actionManager, QObject* owner) {
  auto* center = new T(owner);
  center->SetParentFrame(parentFrame);
  center->MakeMenuAction(actionManager, center->Values().MenuSlot);
  ApplicationServices().AddAppCenter(center);
  return center;
}

}  // namespace

const TListCenterValues& ListCenterValues(TListCenterKind kind) {
  // Built on the first call and kept for the whole run, so the returned references stay valid. A
  // kind beyond the table makes at throw.
  static const std::vector<TListCenterValues> values = MakeValues();
  return values.at(static_cast<size_t>(kind));
}

// The dialogs are reached through functions in one shared, changeable object, so a caller can
// replace any of them. The code that uses them therefore tests for an empty function before each
// call.
TListCenterDialogs& ListCenterDialogs() {
  static TListCenterDialogs dialogs = [] {
    TListCenterDialogs d;
    d.StoreEntry = [](QWidget* owner, const std::string& code, bool remove, bool newWithCode) {
      return StoreEntry::Execute(owner, code, remove, newWithCode);
    };
    d.StaffEntry = [](QWidget* owner, const std::string& code, const std::string& lastName, bool remove) {
      return StaffEntry::Execute(owner, code, lastName, remove);
    };
    d.ImportBatchView = [](QWidget* owner, const std::string& number) {
      return ImportBatchView::Execute(owner, number);
    };
    d.ImportData = [](QWidget* owner, const std::string& number) { ImportData::Execute(owner, number); };
    d.RemoveImportedData = [](QWidget* owner, TformChildList& list) {
      // The list is queried again just when the removal reports success, so a refused or cancelled
      // one leaves the view as it was.
      if (RemoveImportedData(owner, list.GetKeyValue())) list.RefreshTheQuery(std::string());
    };
    return d;
  }();
  return dialogs;
}

TformListCenter::TformListCenter(TListCenterKind kind, QObject* owner)
    : TCustomCenter(ListCenterValues(kind).Title, owner), FValues(ListCenterValues(kind)) {
  setObjectName(QStringLiteral("Application Center"));
  MakeActions();
}

// Turns each menu row into an action and keeps the two together in FActions. Later steps go by the
// row's role and its RowDependent mark to hide or enable the action.
void TformListCenter::MakeActions() {
  FActionListCenter = new TActionList(this);
  for (const TCenterActionRow& row : FValues.Actions) {
    // The handler keeps its own copy of the role, since it runs long after the loop.
    const TCenterRole role = row.Role;
    TCenterAction* action = FActionListCenter->Add(
        QString::fromUtf8(row.Caption), role == R::Spacer ? std::function<void()>() : [this, role] { RunRole(role); });
    // Tests the first character: an empty text means that the row has no key.
    if (*row.Shortcut) action->setShortcut(QKeySequence(QString::fromUtf8(row.Shortcut)));
    FActions.emplace_back(action, row);
  }
}

// Finds the first action with exactly this caption, or null. Spacers share the caption " ", so a
// search for it gives the first of them.
TCenterAction* TformListCenter::CenterAction(const std::string& caption) const {
  for (const auto& [action, row] : FActions)
    if (caption == row.Caption) return action;
  return nullptr;
}

// Runs a menu choice on the list window and does nothing while there is none. New, Edit, Delete,
// View and RedoImport trigger the list's own action, if it has one, so the work set up in
// SetRecordActions is done in one place.
void TformListCenter::RunRole(TCenterRole role) {
  TformChildList* list = FMainListForm.data();
  if (list == nullptr) return;
  switch (role) {
    case R::Find: actFindRecordExecute(); return;
    case R::Customize: actCustomizeViewExecute(); return;
    case R::GoTo0: PostCenterCommand(0); return;
    case R::GoTo1: PostCenterCommand(1); return;
    case R::New:
      if (QAction* a = list->Action(TListAction::New)) a->trigger();
      return;
    case R::Edit:
      if (QAction* a = list->Action(TListAction::Edit)) a->trigger();
      return;
    case R::Delete:
      if (QAction* a = list->Action(TListAction::Delete)) a->trigger();
      return;
    case R::View:
      if (QAction* a = list->Action(TListAction::View)) a->trigger();
      return;
    case R::Retrieve:
      // The empty number asks for an import not tied to a batch; RedoImport passes the current
      // batch's number instead. The list is refreshed whatever the outcome, as the dialog returns
      // none.
      if (ListCenterDialogs().ImportData) ListCenterDialogs().ImportData(list, std::string());
      list->RefreshTheQuery(std::string());
      return;
    case R::RemoveImported:
      // There is no refresh here, because the default function does its own after a successful
      // removal.
      if (ListCenterDialogs().RemoveImportedData) ListCenterDialogs().RemoveImportedData(list, *list);
      return;
    case R::RedoImport:
      if (QAction* a = list->Action(TListAction::RedoImport)) a->trigger();
      return;
    case R::Spacer: return;
  }
}

// The list's record actions run the entry dialogs; the centre's new, edit, delete and view actions trigger
// the list's, so that each key (F9 above all) belongs to one action of the window.
void TformListCenter::SetRecordActions() {
  TformChildList& list = *FMainListForm;
  // Opens the entry dialog that fits the centre. The dialogs are looked up at the time of the
  // call, so a replacement made later still takes effect. A missing dialog gives an empty string,
  // which the callers treat like a cancelled one.
  auto storeOrStaff = [this](const std::string& code, bool remove) {
    const TListCenterDialogs& d = ListCenterDialogs();
    if (FValues.Kind == TListCenterKind::Stores) return d.StoreEntry ? d.StoreEntry(FMainListForm, code, remove, false) : std::string();
    return d.StaffEntry ? d.StaffEntry(FMainListForm, code, std::string(), remove) : std::string();
  };
  // A non-empty result is the key of the saved record and is passed to the refresh. The list is
  // tested again because its window may be gone by the time the dialog returns.
  auto refreshOnKey = [this](const std::string& result) {
    if (!result.empty() && FMainListForm) FMainListForm->RefreshTheQuery(result);
  };
  switch (FValues.Kind) {
    case TListCenterKind::Stores:
    case TListCenterKind::Staff: {
      // Without the right to edit staff, the three menu actions are hidden and the list is given
      // no record actions, so neither way leads to the entry dialog.
      if (FValues.Kind == TListCenterKind::Staff && !Allowed(kOperationEditStaff)) {
        for (const auto& [action, row] : FActions)
          if (row.Role == R::New || row.Role == R::Edit || row.Role == R::Delete) action->setVisible(false);
        break;
      }
      // The local helpers are captured by copy, because this handler outlives the method. The
      // empty code asks for a new record.
      list.SetNewAction([=](QObject*) { refreshOnKey(storeOrStaff(std::string(), false)); });
      list.SetEditAction([this, storeOrStaff, refreshOnKey](QObject*) {
        const std::string key = FMainListForm->GetKeyValue();
        // With no current row the key is empty. The check keeps Edit from opening the dialog as if
        // for a new record.
        if (!key.empty()) refreshOnKey(storeOrStaff(key, false));
      });
      list.SetDeleteAction([this, storeOrStaff](QObject*) {
        const std::string key = FMainListForm->GetKeyValue();
        // The dialog answers "x" when the record was deleted. The refresh then gets no key, since
        // the row it would name no longer exists.
        if (!key.empty() && storeOrStaff(key, true) == "x" && FMainListForm) FMainListForm->RefreshTheQuery(std::string());
      });
      break;
    }
    case TListCenterKind::ImportBatch: {
      list.SetViewAction([this](QObject*) {
        const std::string key = FMainListForm->GetKeyValue();
        if (key.empty() || !ListCenterDialogs().ImportBatchView) return;
        // The result is not used: the list is refreshed after Cancel as well as after Save.
        ListCenterDialogs().ImportBatchView(FMainListForm, key);
        if (FMainListForm) FMainListForm->RefreshTheQuery(std::string());
      });
      // Each right is asked for once and decides two things: whether the list gets its action and
      // whether the menu action stays visible, so the two agree.
      const bool redo = Allowed(kOperationRedoImport);
      const bool remove = Allowed(kOperationRemoveImport);
      if (redo) {
        list.SetRedoImportAction([this](QObject*) {
          const std::string key = FMainListForm->GetKeyValue();
          if (ListCenterDialogs().ImportData) ListCenterDialogs().ImportData(FMainListForm, key);
          if (FMainListForm) FMainListForm->RefreshTheQuery(std::string());
        });
      }
      if (remove) {
        list.SetUndoImportAction([this](QObject*) {
          if (ListCenterDialogs().RemoveImportedData) ListCenterDialogs().RemoveImportedData(FMainListForm, *FMainListForm);
        });
      }
      for (const auto& [action, row] : FActions) {
        if (row.Role == R::RedoImport && !redo) action->setVisible(false);
        if (row.Role == R::RemoveImported && !remove) action->setVisible(false);
      }
      break;
    }
    case TListCenterKind::Financials:
    case TListCenterKind::Orders: break;
  }
}

// Shows the centre's list, building it when there is none with this caption. Either way a waiting
// search is handed over, the query runs, and then the window is shown and the actions are set to
// match the current row.
void TformListCenter::ShowCenterMainWindow() {
  int index = FindChildByTitle(FValues.ListCaption);
  if (index == -1) {
    auto* list = new TformChildList(ParentFrame());
    index = AddChild(list);
    // Has to be set before SetRecordActions, which uses FMainListForm without testing it.
    FMainListForm = list;
    TvxApplicationServices& services = ApplicationServices();
    list->SetListCaption(FValues.ListCaption);
    // The connections, field names and table are given to the new list here, ahead of the RunQuery
    // at the end.
    list->SetDataConnection(services.DataConnection());
    list->SetListRegistryPath(services.UserRegistryPath());
    list->SetSystemDataConnection(services.SystemDataConnection());
    // The same field serves as the list's primary key and as the centre's key; GetKeyValue later
    // supplies the text that the dialogs receive.
    list->SetPrimaryKeyField(FValues.KeyField);
    list->SetCenterKeyField(FValues.KeyField);
    list->SetCenterNameField(FValues.NameField);
    list->SetFieldTableName(FValues.Table);
    SetRecordActions();
    // Ctrl+F belongs to the list's window while it is up; F9 is the list's own Edit.
    for (const auto& [action, row] : FActions) {
      if (row.Role == R::Find) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        list->addAction(action);
      }
    }
    // Moving to another row, or to none, updates the actions that need one.
    list->ConnectRowChanges(this, [this] { ActionListCenterUpdate(); });
  } else if (FValues.Kind == TListCenterKind::Stores) {
    SetRecordActions();
  }
  // The search must reach the list before the query runs, or the query would start without it.
  HandOverFind();
  FMainListForm->RunQuery(std::string());
  ShowChild(index);
  ActionListCenterUpdate();
}

// Gives a waiting search to the list once and then forgets it, so later showings do not repeat it.
// While there is no list the search stays waiting.
void TformListCenter::HandOverFind() {
  if (!FFindWaiting || FMainListForm.isNull()) return;
  FMainListForm->PassFindInfo(FPassThruFindValue, FPassThruFindField, true);
  FPassThruFindValue.clear();
  FPassThruFindField.clear();
  FFindWaiting = false;
}

// Brings the centre back to the front. With no current child or no list it starts afresh through
// ShowCenterMainWindow; otherwise the list is queried again just when a search is waiting, and
// without one it is shown as it stands.
void TformListCenter::ShowCurrentChild(QObject*) {
  if (CurrentChild() == -1 || FMainListForm.isNull()) {
    ShowCenterMainWindow();
    return;
  }
  if (FFindWaiting) {
    HandOverFind();
    FMainListForm->RunQuery(std::string());
  }
  ShowChild(CurrentChild());
  ActionListCenterUpdate();
}

// Stores the search for the next showing, since the list may not exist yet. A second call before
// then replaces the first. The flag marks it as waiting, so even an empty value is handed over.
void TformListCenter::PassFindInfomation(const std::string& findValue, const std::string& findField) {
  FPassThruFindValue = findValue;
  FPassThruFindField = findField;
  FFindWaiting = true;
}

void TformListCenter::actFindRecordExecute() {
  // Works as a switch: the same command, or Ctrl+F, opens the search and closes it again.
  if (FMainListForm) FMainListForm->SetFindActive(!FMainListForm->GetFindActive());
}

void TformListCenter::actCustomizeViewExecute() {
  if (FMainListForm) FMainListForm->actCustomizeViewExecute(nullptr);
}

// Enables the row-dependent actions just while the list has a row with a key. In an empty store
// list "Edit this store..." is greyed, while "Find store..." stays usable.
void TformListCenter::ActionListCenterUpdate() {
  const bool haveRow = FMainListForm && !FMainListForm->GetKeyValue().empty();
  for (const auto& [action, row] : FActions)
    if (row.RowDependent) action->setEnabled(haveRow);
}

// Carries out a jump by its position in the centre's list; a number outside the list, or a centre
// without a window, is ignored. On batch 7, command 0 calls GoToCenter with "Financials", "7" and
// "Import Batch", so the target shows that batch's results.
void TformListCenter::ApplicationCommand(int command) {
  if (command < 0 || command >= static_cast<int>(FValues.Commands.size()) || FMainListForm.isNull()) return;
  const TCenterGoTo& go = FValues.Commands[static_cast<size_t>(command)];
  ApplicationServices().GoToCenter(go.Center, FMainListForm->GetFieldValue(go.Field), go.FindField);
}

// This and the four functions below differ just in the centre type they pass to Register; the
// returned centre has already been added to the application's centres and menu.
TformCenterStore* CenterStore::RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner) {
  return Register<TformCenterStore>(parentFrame, actionManager, owner);
}
TformCenterImportBatch* CenterImportBatch::RegisterCenter(QWidget* parentFrame, TActionManager* actionManager,
                                                          QObject* owner) {
  return Register<TformCenterImportBatch>(parentFrame, actionManager, owner);
}
TformCenterFinancials* CenterFinancials::RegisterCenter(QWidget* parentFrame, TActionManager* actionManager,
                                                        QObject* owner) {
  return Register<TformCenterFinancials>(parentFrame, actionManager, owner);
}
TformCenterCustomerOrders* CenterCustomerOrders::RegisterCenter(QWidget* parentFrame, TActionManager* actionManager,
                                                                QObject* owner) {
  return Register<TformCenterCustomerOrders>(parentFrame, actionManager, owner);
}
TformCenterStaff* CenterStaff::RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner) {
  return Register<TformCenterStaff>(parentFrame, actionManager, owner);
}

}  // namespace norvex
