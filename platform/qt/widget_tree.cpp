/*
 * Turns a widget and its visible descendants into text that can be compared with a stored golden
 * file, and saves pictures of widgets. Describe writes a line for a widget, adds the model's
 * contents for headers and item views, then recurses into the children, all into one stream.
 * CompareWithGolden takes the finished text and reports the first line that differs.
 */
#include "platform/qt/widget_tree.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace norvex {

namespace {

// Rounds to the nearest multiple of 4, halves away from zero. Integer division truncates toward
// zero, so the 2 is added with the value's sign: 241 gives 243 / 4 = 60 and so 240, while -6 gives
// -8 / 4 = -2 and so -8.
int Round4(int value) { return (value + (value >= 0 ? 2 : -2)) / 4 * 4; }

// The first matching type decides, and a window's caption is used only when none of them matches.
// displayText() keeps a masked entry out of the description.
QString TextOf(const QWidget& w) {
  if (auto* edit = qobject_cast<const QLineEdit*>(&w)) return edit->displayText();
  if (auto* button = qobject_cast<const QAbstractButton*>(&w)) return button->text();
  if (auto* label = qobject_cast<const QLabel*>(&w)) return label->text();
  if (auto* combo = qobject_cast<const QComboBox*>(&w)) return combo->currentText();
  if (auto* group = qobject_cast<const QGroupBox*>(&w)) return group->title();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(&w)) return plain->toPlainText();
  if (w.isWindow()) return w.windowTitle();
  return QString();
}

QString Escaped(QString text) {
  // Backslashes go first; later they would also double the ones added for quotes and line breaks.
  text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  text.replace(QLatin1Char('"'), QLatin1String("\\\""));
  text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  return text;
}

void Describe(const QWidget& w, int depth, std::ostringstream& out) {
  // The root is described even when hidden; a hidden child is left out together with its whole
  // subtree.
  if (!w.isVisible() && depth > 0) return;
  const QString indent(depth * 2, QLatin1Char(' '));
  const QRect g = w.geometry();
  QString line = indent + QString::fromLatin1(w.metaObject()->className()) + QLatin1String(" \"") +
                 w.objectName() + QLatin1String("\"");
  const QString text = TextOf(w);
  if (!text.isEmpty()) line += QLatin1String(" text=\"") + Escaped(text) + QLatin1String("\"");
  line += QLatin1String(" enabled=") + QString::number(w.isEnabled() ? 1 : 0);
  if (auto* button = qobject_cast<const QAbstractButton*>(&w); button != nullptr && button->isCheckable())
    line += QLatin1String(" checked=") + QString::number(button->isChecked() ? 1 : 0);
  line += QString::fromLatin1(" geometry=%1,%2,%3,%4")
              .arg(Round4(g.x()))
              .arg(Round4(g.y()))
              .arg(Round4(g.width()))
              .arg(Round4(g.height()));
  out << line.toStdString() << '\n';
  // A QHeaderView is also a QAbstractItemView, so it is tested first; otherwise a header would
  // list the rows of the model it shares with its table.
  if (auto* header = qobject_cast<const QHeaderView*>(&w); header != nullptr && header->model() != nullptr) {
    const QAbstractItemModel& model = *header->model();
    QStringList sections;
    const int count = header->orientation() == Qt::Horizontal ? model.columnCount() : model.rowCount();
    for (int section = 0; section < count; ++section)
      sections << model.headerData(section, header->orientation()).toString();
    out << (indent + QLatin1String("  sections: ") + Escaped(sections.join(QLatin1String(" | ")))).toStdString()
        << '\n';
  } else if (auto* view = qobject_cast<const QAbstractItemView*>(&w); view != nullptr && view->model() != nullptr) {
    const QAbstractItemModel& model = *view->model();
    // Rows come from the model and not from the screen, so those scrolled out of view are listed
    // too. Only top-level rows are read, not the children of tree items.
    for (int row = 0; row < model.rowCount(); ++row) {
      QStringList cells;
      for (int column = 0; column < model.columnCount(); ++column)
        cells << model.data(model.index(row, column)).toString();
      out << (indent + QLatin1String("  row ") + QString::number(row) + QLatin1String(": ") +
              Escaped(cells.join(QLatin1String(" | "))))
                 .toStdString()
          << '\n';
    }
  }
  for (const QObject* child : w.children()) {
    auto* widget = qobject_cast<const QWidget*>(child);
    // Dialogs and other windows parented to this widget are separate windows and are not part of
    // its tree.
    if (widget != nullptr && !widget->isWindow()) Describe(*widget, depth + 1, out);
  }
}

}  // namespace

std::string DescribeWidgetTree(const QWidget& root) {
  std::ostringstream out;
  Describe(root, 0, out);
  return out.str();
}

std::string CompareWithGolden(const std::string& description, const std::string& goldenFile) {
  // Being set is enough, whatever the value; the comparison then counts as agreement.
  if (std::getenv("NORVEX_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(goldenFile, std::ios::binary) << description;
    return std::string();
  }
  std::ifstream in(goldenFile, std::ios::binary);
  if (!in) return "golden file missing: " + goldenFile + " (NORVEX_UPDATE_GOLDEN=1 writes it)\n" + description;
  std::stringstream golden;
  golden << in.rdbuf();
  if (golden.str() == description) return std::string();
  std::istringstream a(golden.str()), b(description);
  std::string lineA, lineB;
  int number = 0;
  while (true) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    ++number;
    if (!moreA) lineA = "<end>";
    if (!moreB) lineB = "<end>";
    if (lineA != lineB || (!moreA && !moreB))
      return "line " + std::to_string(number) + "\n golden: " + lineA + "\n actual: " + lineB + "\nwhole tree:\n" +
             description;
  }
}

bool GrabToPng(QWidget& widget, const std::string& pngFile) {
  return widget.grab().save(QString::fromStdString(pngFile), "PNG");
}

}  // namespace norvex
