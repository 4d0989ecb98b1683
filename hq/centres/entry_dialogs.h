#pragma once

#include <string>

class QWidget;

namespace norvex {

// The entry dialogs of the company tables. Each Execute makes its dialog, prepares the row, shows the dialog
// modally and gives: the key of the saved row after Save, "x" after a confirmed delete, and nothing after
// Cancel, a declined delete, or when nothing was done. A code given for editing or deleting that no longer
// exists is reported ("... not found!") and nothing is changed.

namespace StoreEntry {
std::string Execute(QWidget* owner, const std::string& storeCode, bool remove, bool newWithCode);
}

namespace StaffEntry {
// A staff code of exactly "aDmin" sets up the first staff member (the first run).
std::string Execute(QWidget* owner, const std::string& staffCode, const std::string& lastName, bool remove);
}

namespace CompanyEntry {
// The company's name and address (one row, made when missing); always true.
bool Execute(QWidget* owner);
}

namespace ImportBatchView {
std::string Execute(QWidget* owner, const std::string& batchNumber);
}

}  // namespace norvex
