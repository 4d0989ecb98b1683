/*
 * Fills a two-column table with the events of one selected report object and the handlers bound to
 * them. SetObjects decides which object counts, rebuilds the rows only when the event names
 * differ, and then reads the handler column again. A double click or Enter goes through Open to
 * the OnOpen callback. The lookups by event name read the table's own cells, so the table text is
 * the one record of what is listed.
 */
#include "platform/report/widgets/design_events.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "platform/qt/slot_guard.h"
#include "platform/report/report_code.h"
#include "platform/report/report_code_stub.h"
#include "platform/report/widgets/design_view.h"

namespace norvex {

TReportDesignEvents::TReportDesignEvents(QWidget* parent) : QTableWidget(parent) {
  setObjectName("Events");
  setColumnCount(2);
  setHorizontalHeaderLabels({"Event", "Handler"});
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  verticalHeader()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { Open(row); });
}

void TReportDesignEvents::Open(int row) {
  const QTableWidgetItem* name = item(row, 0);
  if (name == nullptr || !OnOpen) return;
  // The name is copied out of the item first, since the callback may lead to SetObjects replacing
  // the rows and deleting that item.
  const std::string event = name->text().toStdString();
  GuardSlot([this, &event] { OnOpen(event); });
}

void TReportDesignEvents::keyPressEvent(QKeyEvent* event) {
  // Enter opens the current event's handler as a double click does.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentRow() >= 0) {
    // The key stops here and does not reach the base class; with no current row (-1) it goes there
    // as usual.
    Open(currentRow());
    return;
  }
  QTableWidget::keyPressEvent(event);
}

void TReportDesignEvents::SetObjects(const std::vector<TReportObject*>& objects,
                                     const TReportObject& reportRoot) {
  std::vector<TReportCodeEvent> events;
  std::string objectName;
  // A band without a name lists its events too: its first handler names it.
  const bool isRoot = objects.size() == 1 && objects.front() == &reportRoot;
  if (objects.size() == 1 &&
      (isRoot || !objects.front()->Name.empty() || IsBandClass(objects.front()->ClassName))) {
    // The report's handlers are looked up under the fixed name "Report", whatever its own Name
    // holds. For an unnamed band objectName stays empty, and the handler column is blanked below
    // without a lookup.
    objectName = isRoot ? std::string("Report") : objects.front()->Name;
    events = ReportCodeEvents(*objects.front(), isRoot);
  }
  // The same events keep their rows (a double click may be what changed the handlers); only the handlers are
  // read again.
  bool same = rowCount() == static_cast<int>(events.size());
  for (size_t i = 0; same && i < events.size(); ++i) {
    // Both items of a row are created together below, so column 0 can be read without a null
    // check. The loop stops at the first name that differs.
    same = item(static_cast<int>(i), 0)->text().toStdString() == events[i].Name;
  }
  if (!same) {
    // Going through zero rows drops the old items, so the new rows start empty.
    setRowCount(0);
    setRowCount(static_cast<int>(events.size()));
    for (size_t i = 0; i < events.size(); ++i) {
      setItem(static_cast<int>(i), 0, new QTableWidgetItem(QString::fromStdString(events[i].Name)));
      setItem(static_cast<int>(i), 1, new QTableWidgetItem);
    }
  }
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string handler =
        objectName.empty() ? std::string() : ReportCodeHandlerOf(reportRoot, objectName, events[i].Name);
    item(static_cast<int>(i), 1)->setText(QString::fromStdString(handler));
  }
}

std::vector<std::string> TReportDesignEvents::Events() const {
  std::vector<std::string> out;
  for (int i = 0; i < rowCount(); ++i) out.push_back(item(i, 0)->text().toStdString());
  return out;
}

// Compares the cell text exactly and gives -1 for an event that is not listed, which the callers
// turn into an empty string or a null point.
int TReportDesignEvents::RowOf(const std::string& event) const {
  for (int i = 0; i < rowCount(); ++i) {
    if (item(i, 0)->text().toStdString() == event) return i;
  }
  return -1;
}

std::string TReportDesignEvents::Handler(const std::string& event) const {
  const int row = RowOf(event);
  return row < 0 ? std::string() : item(row, 1)->text().toStdString();
}

QPoint TReportDesignEvents::EventPoint(const std::string& event) const {
  const int row = RowOf(event);
  return row < 0 ? QPoint() : visualItemRect(item(row, 0)).center();
}

}  // namespace norvex
