#pragma once

#include <string>

class QString;
class QWidget;

namespace norvex {

class TDataLookupCombo;
class TDataSet;
class TNORVEXTable;

// The list editors of the product categories and of the matches from store categories to head-office ones.

namespace TypeEntry {
// The "Type List" editor over a table with a "Description" column and an index "By Description". With a
// lookup box, its text is the start value and the chosen description goes back into it (and into the bound
// field of the data table, when given). True when the list was closed with OK.
bool Execute(QWidget* owner, TDataLookupCombo* lookupBox, TDataSet* dataTable, TNORVEXTable& typeTable);
}

// A lookup box's handler for a typed value its list lacks: asks whether to add it and, on Yes, appends it to
// the lookup table (a "Description" table). True when the value was added.
bool TypeNotInList(QWidget* owner, TNORVEXTable& lookupTable, const QString& newValue);

namespace CategoryMatchEntry {
// The match of one store category: new (empty remote category), edit, delete (with a question) or, in import
// mode, a new match for the given remote category. Gives the saved row's remote category (in import mode its
// head-office category, or "!cancelled!"), "x" after a confirmed delete, and nothing otherwise.
std::string Execute(QWidget* owner, const std::string& remoteCategory, bool remove, bool importMode);
}

namespace SubCenter {
// The list of category matches, shown modally; always false. A list table other than "ProductCategoryMatch"
// is refused with an error.
bool Execute(QWidget* owner, TDataLookupCombo* lookupBox, TDataSet* dataTable, TNORVEXTable& listTable);
}

}  // namespace norvex
