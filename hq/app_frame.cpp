/*
 * Builds the main window's frame and fills its navigation list from a centre's actions. The
 * constructor sets a navigation panel of fixed width beside a right side that takes the remaining
 * width. The colour setters here store their value and repaint through the widgets' palettes.
 * SetSubActions removes the items of the previous list and stacks new ones downwards, tying each
 * button to its action through signals. The heading and button text colours are read only while
 * that list is built, so a new colour shows after the next SetSubActions call.
 */
#include "hq/app_frame.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

namespace norvex {

// Takes red from the lowest byte and ignores bits above the third: 0x800000 gives red 0, green 0,
// blue 128, the navy the caption starts with.
QColor FromTColor(int color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

// The inverse of FromTColor for values from 0 to 0xFFFFFF; a colour's alpha is lost.
int ToTColor(const QColor& color) { return color.red() | (color.green() << 8) | (color.blue() << 16); }

namespace {

void Fill(QWidget* widget, int color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, FromTColor(color));
  widget->setPalette(palette);
  // Without this a plain child widget would not paint its Window colour, and the parent's
  // background would show instead.
  widget->setAutoFillBackground(true);
}

// Sets both text roles, since labels draw with WindowText and buttons with ButtonText.
void FontColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

QFrame* MakePanel(QWidget* parent, const char* name) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  return panel;
}

// A navigation button: its caption left-justified, cut at the right where it is too long (a tool button
// centres its text and so cuts both ends).
class TNavigationButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // The style would draw the caption itself, centred, so it gets an option without text and
    // paints only the button's own look; the saved caption is drawn after it, on top.
    option.text.clear();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    painter.drawItemText(rect().adjusted(kMargin, 0, -kMargin, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                         option.palette, isEnabled(), caption, QPalette::ButtonText);
  }

 private:
  static constexpr int kMargin = 3;
};

}  // namespace

// Places the kept widgets by hand, as the panel has no layout: in a panel 600 high the date panel,
// 41 high, lands at y 559. Each keeps its own height and takes the panel's width.
void TNavigationPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  for (QWidget* widget : FBottom)
    widget->setGeometry(0, height() - widget->height(), width(), widget->height());
}

TformAppFrame::TformAppFrame(QWidget* parent) : QMainWindow(parent) {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("clientArea"));
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  panelNavagation = new TNavigationPanel(central);
  panelNavagation->setObjectName(QStringLiteral("panelNavagation"));
  panelNavagation->setFixedWidth(145);
  row->addWidget(panelNavagation);

  CirclePanel3 = MakePanel(panelNavagation, "CirclePanel3");
  CirclePanel3->setGeometry(0, 0, 145, 82);

  panelDate = MakePanel(panelNavagation, "panelDate");
  // Only the height matters for long: the panel's resizeEvent sets the position and width anew.
  panelDate->setGeometry(0, 0, 145, 41);
  panelNavagation->KeepAtBottom(panelDate);
  QFont dateFont = font();
  dateFont.setBold(true);
  labDate1 = new QLabel(panelDate);
  labDate1->setObjectName(QStringLiteral("labDate1"));
  labDate1->setGeometry(8, 3, 133, 17);
  labDate2 = new QLabel(panelDate);
  labDate2->setObjectName(QStringLiteral("labDate2"));
  labDate2->setGeometry(8, 20, 133, 17);
  for (QLabel* label : {labDate1, labDate2}) {
    label->setFont(dateFont);
    FontColor(label, Qt::white);
  }

  panelRight = MakePanel(central, "panelRight");
  Fill(panelRight, 0xFFFFFF);
  row->addWidget(panelRight, 1);
  auto* column = new QVBoxLayout(panelRight);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  panelButtons = MakePanel(panelRight, "panelButtons");
  panelButtons->setFixedHeight(65);
  column->addWidget(panelButtons);
  panelCaption = MakePanel(panelRight, "panelCaption");
  panelCaption->setFixedHeight(54);
  column->addWidget(panelCaption);
  labMainCaption = new QLabel(QStringLiteral("Task Heading"), panelCaption);
  labMainCaption->setObjectName(QStringLiteral("labMainCaption"));
  QFont captionFont(QStringLiteral("Arial"));
  captionFont.setPixelSize(21);  // 16 points at the desktop's 96 dots per inch
  captionFont.setBold(true);
  labMainCaption->setFont(captionFont);
  FontColor(labMainCaption, QColor(0, 0, 128));  // navy
  auto* captionRow = new QHBoxLayout(panelCaption);
  captionRow->setContentsMargins(12, 0, 12, 0);
  captionRow->addWidget(labMainCaption);
  // The centres' windows go below the caption, one shown at a time; they stretch.
  column->addStretch(1);

  setCentralWidget(central);
  MainStatusBar = new QStatusBar(this);
  MainStatusBar->setObjectName(QStringLiteral("MainStatusBar"));
  setStatusBar(MainStatusBar);
}

TformAppFrame::~TformAppFrame() = default;

// Both parts are stored, so either can change without the caller knowing the other. The
// constructor's placeholder text stays until one of the setters runs.
void TformAppFrame::UpdateCaption() { labMainCaption->setText(QString::fromStdString(FMainCaption + FTagCaption)); }

void TformAppFrame::SetMainCaption(const std::string& text) {
  FMainCaption = text;
  UpdateCaption();
}

void TformAppFrame::SetTagCaption(const std::string& text) {
  FTagCaption = text;
  UpdateCaption();
}

void TformAppFrame::SetBannerColor(int color) {
  FBannerColor = color;
  panelCaption->setProperty("glowColor", color);
  FontColor(labMainCaption, FromTColor(color));
}

void TformAppFrame::SetTopPanelColor(int color) {
  FTopPanelColor = color;
  Fill(panelButtons, color);
}

void TformAppFrame::SetCornerPanelColor(int color) {
  FCornerPanelColor = color;
  Fill(CirclePanel3, color);
}

// This and the end colour's setter fill the same panel with one plain colour, so the one called
// last decides what is seen.
void TformAppFrame::SetNavagationPanelColorStart(int color) {
  FNavagationPanelColorStart = color;
  Fill(panelNavagation, color);
}

void TformAppFrame::SetNavagationPaneColorEnd(int color) {
  FNavagationPanelColorEnd = color;
  Fill(panelNavagation, color);
}

void TformAppFrame::SetDatePanelColor(int color) {
  FDatePanelColor = color;
  Fill(panelDate, color);
  panelDate->setProperty("fillEndColor", color);
}

// The running y is the top of the next item. From 81, a heading sits at 83 and ends at 103, a
// button after it takes 103 to 121, and a gap moves y on to 127.
void TformAppFrame::SetSubActions(TActionList* actions) {
  // Last made first; the design-time panels are not in the list and stay. A button's own click may be what
  // rebuilds the list, so the items go once that click has returned: out of sight and out of the panel's
  // named children now, freed from the event loop.
  for (auto it = FNavigationItems.rbegin(); it != FNavigationItems.rend(); ++it) {
    QWidget* item = *it;
    item->hide();
    item->setObjectName(QString());
    item->deleteLater();
  }
  FNavigationItems.clear();
  // The groups belong to the panel, not to their buttons, so deleting the buttons would leave them
  // behind.
  for (QButtonGroup* group : FButtonGroups) group->deleteLater();
  FButtonGroups.clear();
  int y = FNavPanelTopOffset;
  // Tested only after the old items are gone, so that null still empties the list.
  if (actions == nullptr) return;
  // Lives for one build: actions with the same GroupIndex above 0 share one exclusive group, and
  // those with 0 get none.
  std::map<int, QButtonGroup*> groups;
  // Visibility, text and tool tip are read once here. Only the enabled and checked states are
  // followed later, so a change to the others needs another call.
  for (TCenterAction* action : actions->Actions()) {
    // A hidden action (one the user may not run) has no line in the panel.
    if (!action->isVisible()) continue;
    if (action->HasHandler()) {
      auto* button = new TNavigationButton(panelNavagation);
      button->setObjectName(QStringLiteral("navigationButton"));
      button->setGeometry(5, y, 136, 18);
      button->setAutoRaise(true);
      button->setText(action->text());
      button->setToolTip(action->toolTip());
      button->setCursor(Qt::PointingHandCursor);
      button->setEnabled(action->isEnabled());
      const QColor edge = action->GroupIndex > 0 ? QColor(Qt::black) : QColor(Qt::white);
      button->setProperty("lightColor", edge.name());
      button->setProperty("shadowColor", edge.name());
      button->setProperty("groupIndex", action->GroupIndex);
      // The border appears only under the mouse or while checked, in the edge colour chosen above:
      // black for grouped buttons, white for the others.
      button->setStyleSheet(QStringLiteral("QToolButton { text-align: left; border: none; background: transparent;"
                                           " color: %1; }"
                                           " QToolButton:hover, QToolButton:checked { border: 1px solid;"
                                           " border-color: %2 %3 %3 %2; }")
                                .arg(FromTColor(FButtonTextColor).name(), edge.name(), edge.name()));
      if (action->GroupIndex > 0) {
        button->setCheckable(true);
        button->setChecked(action->isChecked());
        // A reference into the map, so the group made for the first button of an index is found
        // again by the next.
        QButtonGroup*& group = groups[action->GroupIndex];
        if (group == nullptr) {
          group = new QButtonGroup(panelNavagation);
          group->setExclusive(true);
          FButtonGroups.push_back(group);
        }
        group->addButton(button);
      }
      // The action's mark is set before it runs, so its handler already sees the new state. With
      // the action as context, the connection ends when either side is destroyed, so neither
      // captured pointer outlives its object here. The toggled connection below cannot run the
      // handler, because setChecked does not emit clicked.
      QObject::connect(button, &QToolButton::clicked, action, [action, button] {
        if (action->GroupIndex > 0) action->setChecked(button->isChecked());
        action->Execute();
      });
      // The button follows the action's state (a centre enables its row actions as its list moves).
      QObject::connect(action, &QAction::enabledChanged, button, &QWidget::setEnabled);
      // A radio action marked by its centre (the folder shown, say) marks its button.
      if (action->GroupIndex > 0) QObject::connect(action, &QAction::toggled, button, &QAbstractButton::setChecked);
      // A child added to a panel that is already visible stays hidden until it is shown.
      button->show();
      FNavigationItems.push_back(button);
      y += button->height();
    } else if (action->text() == QStringLiteral(" ")) {
      // A gap moves only the position; it makes no widget, so there is nothing to remove later.
      y += 6;
    } else {
      auto* label = new QLabel(action->text(), panelNavagation);
      label->setObjectName(QStringLiteral("navigationHeading"));
      QFont bold = label->font();
      bold.setBold(true);
      label->setFont(bold);
      FontColor(label, FromTColor(FHeaderButtonColor));
      label->setAttribute(Qt::WA_TranslucentBackground);
      // No layout sizes the heading, so its width is measured, and with the bold font, since the
      // normal one could measure too narrow and cut the text.
      const int width = QFontMetrics(bold).horizontalAdvance(action->text());
      label->setGeometry(5, y + 2, width, 20);
      label->show();
      FNavigationItems.push_back(label);
      y = label->y() + label->height();
    }
  }
}

}  // namespace norvex
