#pragma once

#include <QTableWidget>
#include <functional>
#include <string>
#include <vector>

namespace norvex {

class TReportObject;

// The inspector's "Events" page: the events the one selected object (a component, a band or the report)
// offers to report code, each with the procedure the report's code binds to it (empty when none). With no or
// several objects selected, or a component without a name to bind by, it lists nothing. Double clicking an
// event, or Enter on its row, asks for its handler (OnOpen).
class TReportDesignEvents : public QTableWidget {
 public:
  explicit TReportDesignEvents(QWidget* parent = nullptr);

  // The selected objects and the report they belong to, read again after every change.
  void SetObjects(const std::vector<TReportObject*>& objects, const TReportObject& reportRoot);

  // The event names shown, in row order, and the handler shown beside one.
  std::vector<std::string> Events() const;
  std::string Handler(const std::string& event) const;
  // Where an event's row is, in viewport pixels, for a user's (or a test's) mouse; null when not shown.
  QPoint EventPoint(const std::string& event) const;

  std::function<void(const std::string& event)> OnOpen;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Open(int row);
  int RowOf(const std::string& event) const;
};

}  // namespace norvex
