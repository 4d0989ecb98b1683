/*
 * Ties a grid to a data set model so that moving in one moves the other, and makes the tables,
 * queries and fixed-place widgets that the security windows are built from. Tables and queries
 * come back unopened and owned by the caller, while the widgets belong to the parent passed in.
 */
#include "hq/security/security_grid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table_component.h"
#include "hq/data_module.h"
#include "hq/ui/data_set_model.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

void BindGrid(QTableView* view, TDataSetModel* model, std::function<void()> onRecordChanged) {
  view->setModel(model);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->verticalHeader()->hide();
  view->horizontalHeader()->setStretchLastSection(true);
  // The model has to be set before this point: setModel gives the view a new selection model, and
  // a connection made to the earlier one would no longer hear the user's moves.
  QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                   [model](const QModelIndex& current) {
                     GuardSlot([&] {
                       if (current.isValid()) model->SetCurrentRow(current.row());
                     });
                   });
  // The row comparison ends the echo. A click on row 3 moves the data set to row 3, and this
  // callback then finds row 3 already current and leaves the view alone. A negative row selects
  // nothing but still reaches onRecordChanged.
  model->OnCurrentRowChanged = [view, model, onRecordChanged](int row) {
    if (row >= 0 && view->currentIndex().row() != row) {
      view->setCurrentIndex(model->index(row, 0));
    }
    if (onRecordChanged) onRecordChanged();
  };
}

std::unique_ptr<TNORVEXTable> CompanyTable(IHQDataModule& data, const std::string& table,
                                           const std::string& index) {
  auto t = std::make_unique<TNORVEXTable>(nullptr);
  t->SetSessionName(data.AppDatabase()->SessionName());
  t->SetDatabaseName(data.AppDatabase()->DatabaseName());
  t->SetTableName(table);
  // With an empty name the index is left unset.
  if (!index.empty()) t->SetIndexName(index);
  return t;
}

std::unique_ptr<TNORVEXQuery> CompanyQuery(IHQDataModule& data) {
  auto q = std::make_unique<TNORVEXQuery>(nullptr);
  q->SetSessionName(data.AppDatabase()->SessionName());
  q->SetDatabaseName(data.AppDatabase()->DatabaseName());
  return q;
}

QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                   int height) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(left, top, width, height);
  return label;
}

QPushButton* PlaceButton(QWidget* parent, const char* name, const char* text, int left, int top, int width) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(left, top, width, 28);
  return button;
}

}  // namespace norvex
