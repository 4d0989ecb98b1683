#pragma once

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QString;
class QTableView;
class QWidget;

namespace norvex {

class IHQDataModule;
class TDataSetModel;
class TNORVEXQuery;
class TNORVEXTable;

// The view shows the model, and the view's current row and the data set's current record follow each other.
// onRecordChanged runs after the data set's current record became another one (never while the model reads
// rows).
void BindGrid(QTableView* view, TDataSetModel* model, std::function<void()> onRecordChanged);

// A table and a query of the company database, through the data module's session.
std::unique_ptr<TNORVEXTable> CompanyTable(IHQDataModule& data, const std::string& table,
                                           const std::string& index);
std::unique_ptr<TNORVEXQuery> CompanyQuery(IHQDataModule& data);

// A named label and a named button (28 high) of a security window, placed at the given spot of the parent.
QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height);
QPushButton* PlaceButton(QWidget* parent, const char* name, const char* text, int left, int top, int width);

}  // namespace norvex
