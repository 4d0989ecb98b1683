#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>

class QBoxLayout;
class QDialog;
class QFormLayout;
class QPushButton;
class QTabWidget;
class QWidget;

namespace norvex {

class TDataEdit;
class TDataMemo;
class TDataModuleMain;
class TDataSet;
class TDataSource;
class TNORVEXTable;
class TframeInsertDateTime;

// The program's data module, which the entry dialogs write through; raises when there is none.
TDataModuleMain& EntryDataModule();

// A table of the company database on the program's remote session, on the index (not open).
std::unique_ptr<TNORVEXTable> CompanyTable(const std::string& table, const std::string& index);

// Before a post: "Date Modified" takes the server's time, and "User Code" (when asked) the logged-in staff
// member's code.
void StampRow(TDataSet& row, bool userCode);

// The error box for a failed check: the first tab of the tab widget shown and the control focused.
void ShowCheckFailure(QWidget* tabs, QWidget* control, const std::string& text);

// A key box the caller gave: read-only, painted like the tab and passed over by Tab.
void MakeKeyBoxReadOnly(TDataEdit* box);

// Leaving the box stores its text laid out by FormatPhone.
void FormatPhoneOnLeave(TDataEdit* box);

// The dialog's Help button opens the program's help at the dialog's topic.
void ConnectHelpButton(QPushButton* help, int topic);

// A box on the form's next row (made in parent), named and bound to the field of the source.
TDataEdit* AddFieldEdit(QFormLayout* form, QWidget* parent, TDataSource* source, const char* label, const char* field,
                        const char* name);

// The notes tab: the date bar over the memo, which is bound to "Notes" of the source.
void AddNotesTab(QTabWidget* tabs, const QString& title, TDataSource* source, TframeInsertDateTime*& bar,
                 TDataMemo*& memo);

struct TEntryButtons {
  QPushButton* Save = nullptr;
  QPushButton* Cancel = nullptr;
  QPushButton* Help = nullptr;
};

// The Save, Cancel and Help row at the foot of the dialog's layout: Save calls onSave, Cancel rejects and Help
// opens the topic.
TEntryButtons AddEntryButtons(QDialog* dialog, QBoxLayout* layout, const QString& saveText, bool saveDefault,
                              int helpTopic, std::function<void()> onSave);

// The first step of an entry dialog's done(): any close but Save drops the row's edits and rejects the dialog.
// True when the dialog was closed so.
bool CloseWithoutSaving(QDialog& dialog, bool savePressed, TDataSet& row);

// Posts the row. The engine's refusal is shown and Save is taken back (the row stays in edit mode for another
// try); false then.
bool PostOrShowError(TDataSet& row, bool& savePressed);

}  // namespace norvex
