#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace norvex {

struct TDataFieldRow;

// The column chooser of a list window ("Customize List View"): the field table's sortable, shown fields of
// the list's table, split into the available ones (alphabetical) and the chosen ones (in column order). A
// column whose field is not offered keeps its place as a blank entry.
class TformCustomizeView : public QDialog {
 public:
  static constexpr int kHelpTopic = 55;

  // Runs the chooser modally over the grid's column list; true (and the new list in `columns`) on OK.
  static bool Execute(QWidget* owner, const std::string& table, std::vector<std::string>& columns,
                      const std::vector<TDataFieldRow>& rows);

  TformCustomizeView(QWidget* owner, const std::string& table, const std::vector<std::string>& columns,
                     const std::vector<TDataFieldRow>& rows);

  // The buttons' commands. Including or excluding the selected entries moves them from the last to the first,
  // each appended to the other list (several arrive reversed); the "all" commands move in list order. The
  // source list then has the focus, with the entry now at the first moved one's place (or its last) selected.
  void Include();
  void IncludeAll();
  void Exclude();
  void ExcludeAll();
  // Moves the focused chosen entry by one; nothing at the ends.
  void MoveUp();
  void MoveDown();

  // The column list the chosen entries give: field name, Width Default and the alias (the name when it has
  // none); an entry the field table lacks keeps its own text as name and title, width 1.
  std::vector<std::string> ChosenColumns() const;
  QListWidget* Available() const { return FAvailable; }
  QListWidget* Selected() const { return FSelected; }

 private:
  void Move(QListWidget* from, QListWidget* to, bool all);
  void MoveBy(int step);
  void UpdateButtons();

  const std::vector<TDataFieldRow>& FRows;
  QListWidget* FAvailable;
  QListWidget* FSelected;
  QPushButton* FInclude;
  QPushButton* FIncludeAll;
  QPushButton* FExclude;
  QPushButton* FExcludeAll;
};

}  // namespace norvex
