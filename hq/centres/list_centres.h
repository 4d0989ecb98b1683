#pragma once

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "hq/custom_center.h"
#include "hq/ui/list_window.h"

namespace norvex {


// The five list centres: each shows one company table in the shared list window and differs from the others
// only in its values below.
enum class TListCenterKind { Stores, ImportBatch, Financials, Orders, Staff };

// A go-to command: the centre to open, the field of the list's current row whose value it is handed, and the
// field the target list finds it in.
struct TCenterGoTo {
  const char* Center;
  const char* Field;
  const char* FindField;
};

// What a centre's action does.
enum class TCenterRole {
  Spacer, New, Edit, Delete, View, Find, GoTo0, GoTo1, Customize, Retrieve, RemoveImported, RedoImport
};

// A centre action: caption, shortcut ("" none), role, and whether it needs a current row.
struct TCenterActionRow {
  const char* Caption;
  const char* Shortcut;
  TCenterRole Role;
  bool RowDependent;
};

struct TListCenterValues {
  TListCenterKind Kind;
  const char* Title;        // the menu caption and the name GoToCenter finds the centre by
  int MenuSlot;             // the item of the main menu
  const char* ListCaption;
  const char* Table;
  const char* KeyField;     // the list's primary and centre key
  const char* NameField;
  std::vector<TCenterGoTo> Commands;  // by command number
  std::vector<TCenterActionRow> Actions;
};

const TListCenterValues& ListCenterValues(TListCenterKind kind);

// The dialogs the centres open. Each entry gives the saved key, "x" after a confirmed delete, or nothing. The
// import commands run the store data import (hq/import).
struct TListCenterDialogs {
  std::function<std::string(QWidget* owner, const std::string& code, bool remove, bool newWithCode)> StoreEntry;
  std::function<std::string(QWidget* owner, const std::string& code, const std::string& lastName, bool remove)>
      StaffEntry;
  std::function<std::string(QWidget* owner, const std::string& number)> ImportBatchView;
  // Imports store data: into a new batch (empty number) or again into the batch.
  std::function<void(QWidget* owner, const std::string& batchNumber)> ImportData;
  std::function<void(QWidget* owner, TformChildList& list)> RemoveImportedData;
};
// The program's dialogs (by default the entry dialogs of this program).
TListCenterDialogs& ListCenterDialogs();

// A list centre. Its list window is made on the first show and kept; a find request handed over before a show
// is applied at that show with one query run. Permissions are read once, when the list window is made.
class TformListCenter : public TCustomCenter {
 public:
  TformListCenter(TListCenterKind kind, QObject* owner);

  const TListCenterValues& Values() const { return FValues; }
  void ShowCurrentChild(QObject* sender) override;
  void PassFindInfomation(const std::string& findValue, const std::string& findField) override;

  TformChildList* MainListForm() const { return FMainListForm.data(); }
  TActionList* ActionListCenter() const { return FActionListCenter; }
  // The centre action with the caption, or null.
  TCenterAction* CenterAction(const std::string& caption) const;

  void actFindRecordExecute();
  void actCustomizeViewExecute();
  // Row-dependent actions enabled only while the list's current row has a key.
  void ActionListCenterUpdate();

 protected:
  void ShowCenterMainWindow() override;
  TActionList* ActionsFor(int) override { return FActionListCenter; }
  void ApplicationCommand(int command) override;

 private:
  void MakeActions();
  void SetRecordActions();
  void RunRole(TCenterRole role);
  void HandOverFind();

  const TListCenterValues& FValues;
  QPointer<TformChildList> FMainListForm;
  TActionList* FActionListCenter = nullptr;
  std::vector<std::pair<TCenterAction*, TCenterActionRow>> FActions;
  std::string FPassThruFindValue, FPassThruFindField;
  bool FFindWaiting = false;
};

class TformCenterStore : public TformListCenter {
 public:
  explicit TformCenterStore(QObject* owner) : TformListCenter(TListCenterKind::Stores, owner) {}
};
class TformCenterImportBatch : public TformListCenter {
 public:
  explicit TformCenterImportBatch(QObject* owner) : TformListCenter(TListCenterKind::ImportBatch, owner) {}
};
class TformCenterFinancials : public TformListCenter {
 public:
  explicit TformCenterFinancials(QObject* owner) : TformListCenter(TListCenterKind::Financials, owner) {}
};
class TformCenterCustomerOrders : public TformListCenter {
 public:
  explicit TformCenterCustomerOrders(QObject* owner) : TformListCenter(TListCenterKind::Orders, owner) {}
};
class TformCenterStaff : public TformListCenter {
 public:
  explicit TformCenterStaff(QObject* owner) : TformListCenter(TListCenterKind::Staff, owner) {}
};

// Each makes its centre (owned by the owner), puts its menu action into its slot and registers it with the
// application services.
namespace CenterStore {
TformCenterStore* RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner);
}
namespace CenterImportBatch {
TformCenterImportBatch* RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner);
}
namespace CenterFinancials {
TformCenterFinancials* RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner);
}
namespace CenterCustomerOrders {
TformCenterCustomerOrders* RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner);
}
namespace CenterStaff {
TformCenterStaff* RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner);
}

}  // namespace norvex
