/*
 * Provides the entry points of the category editors with bodies that open no window and touch no
 * table: each returns at once with false or an empty string.
 */
#include "hq/centres/category_dialogs.h"

#include <QString>

namespace norvex {

namespace TypeEntry {
bool Execute(QWidget*, TDataLookupCombo*, TDataSet*, TNORVEXTable&) { return false; }
}  // namespace TypeEntry

bool TypeNotInList(QWidget*, TNORVEXTable&, const QString&) { return false; }

namespace CategoryMatchEntry {
std::string Execute(QWidget*, const std::string&, bool, bool) { return {}; }
}  // namespace CategoryMatchEntry

namespace SubCenter {
bool Execute(QWidget*, TDataLookupCombo*, TDataSet*, TNORVEXTable&) { return false; }
}  // namespace SubCenter

}  // namespace norvex
