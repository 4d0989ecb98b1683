#pragma once

#include <memory>
#include <string>

class QPushButton;
class QWidget;

namespace norvex {

class TDataEdit;
class TDataModuleMain;
class TDataSet;
class TNORVEXTable;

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

}  // namespace norvex
