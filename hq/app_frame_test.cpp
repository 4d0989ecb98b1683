/*
 * These tests pin down how the application frame converts colours, shows its captions and builds
 * its navigation panel from an action list. The panel tests hand a list to SetSubActions, read the
 * resulting child widgets back through NavigationItems, and compare positions, texts, colours and
 * click behaviour with fixed values. One test swaps the list from inside a button's own click, and
 * the last one grabs the buttons as images and compares pixels. Lists are held by the tests, and
 * each test makes a frame of its own where it needs one.
 */
#include "hq/app_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

namespace norvex {
namespace {

// Picks the panel's direct children by object name, so the date and circle panels that also live
// there are left out. findChildren goes through the children in their stored order, and the tests
// index the result as top to bottom.
std::vector<QWidget*> NavigationItems(TformAppFrame& frame) {
  std::vector<QWidget*> items;
  for (QWidget* w : frame.panelNavagation->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w->objectName() == "navigationButton" || w->objectName() == "navigationHeading") items.push_back(w);
  return items;
}

TEST(AppFrame, ColoursAreBlueGreenRedIntegers) {
  // 2238113 is 0x2226A1: blue 0x22 = 34, green 0x26 = 38 and red 0xA1 = 161, with red in the
  // lowest byte. QColor takes red first, hence (161, 38, 34).
  EXPECT_EQ(FromTColor(2238113), QColor(161, 38, 34));
  EXPECT_EQ(FromTColor(10329249), QColor(161, 156, 157));
  EXPECT_EQ(ToTColor(QColor(161, 38, 34)), 2238113);
}

TEST(AppFrame, CaptionProperties) {
  TformAppFrame frame;
  EXPECT_EQ(frame.labMainCaption->text().toStdString(), "Task Heading");
  frame.SetMainCaption("Stores");
  frame.SetTagCaption(" - Region 4");
  // The tag is appended directly to the main caption, so the separating " - " has to be part of
  // the tag itself.
  EXPECT_EQ(frame.labMainCaption->text().toStdString(), "Stores - Region 4");
  frame.ChangeApplicationCenter(2238113, "ignored");
  // The second argument does not become the sub caption, which stays empty, while the colour
  // reaches both the banner value and the caption text.
  EXPECT_EQ(frame.SubCaption(), "");
  EXPECT_EQ(frame.BannerColor(), 2238113);
  EXPECT_EQ(frame.labMainCaption->palette().color(QPalette::WindowText), QColor(161, 38, 34));
  frame.SetDatePanelColor(2238113);
  EXPECT_EQ(frame.panelDate->palette().color(QPalette::Window), QColor(161, 38, 34));
}

TEST(AppFrame, SubActionsRebuildTheNavigationPanel) {
  struct Item {
    const char* caption;
    bool handler;
    int group;
  };
  struct Expected {
    const char* kind;  // "button" or "heading"
    const char* text;
    int y;
  };
  // Each y follows from the items above it. Buttons are 18 high, so the second stands at 81 + 18 =
  // 99. A blank caption without a handler makes no widget but takes 6 pixels: 81 + 18 + 6 = 105. A
  // first heading stands at 83 and is 20 high, so the buttons after it come at 103 and 121.
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::vector<Expected> expected;
  } cases[] = {
      {"none", {}, {}},
      {"two buttons", {{"New Store", true, 0}, {"Edit Store", true, 0}}, {{"button", "New Store", 81}, {"button", "Edit Store", 99}}},
      {"a gap", {{"New Store", true, 0}, {" ", false, 0}, {"Print", true, 0}}, {{"button", "New Store", 81}, {"button", "Print", 105}}},
      {"a heading", {{"Views", false, 0}, {"All Stores", true, 2}, {"Closed Stores", true, 2}},
       {{"heading", "Views", 83}, {"button", "All Stores", 103}, {"button", "Closed Stores", 121}}},
  };
  // One frame serves all cases, so each pass also checks that nothing of the previous list is left
  // behind.
  TformAppFrame frame;
  frame.SetButtonTextColor(0xFFFFFF);
  frame.SetHeaderButtonColor(2238113);
  frame.resize(640, 480);
  frame.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the last case left is cleared first.
    frame.SetSubActions(nullptr);
    // The test runs no event loop here, so the old items must have left the panel's direct
    // children by the time SetSubActions returns.
    EXPECT_TRUE(NavigationItems(frame).empty());
    // The list ends with its pass while the frame still holds the buttons made from it; they go at
    // the next pass's SetSubActions(nullptr), or with the frame.
    TActionList list;
    int executed = 0;
    for (const Item& item : c.items)
      list.Add(QString::fromLatin1(item.caption), item.handler ? std::function<void()>([&] { ++executed; }) : nullptr,
               item.group);
    // The case without items passes null, not an empty list.
    frame.SetSubActions(c.items.empty() ? nullptr : &list);
    const std::vector<QWidget*> items = NavigationItems(frame);
    // A wrong count must end the test here, because the loop below indexes c.expected with the
    // positions of items.
    ASSERT_EQ(items.size(), c.expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(i);
      const bool button = std::string(c.expected[i].kind) == "button";
      // The name is checked before the static_casts below, which depend on it to tell a button
      // from a label.
      EXPECT_EQ(items[i]->objectName().toStdString(), button ? "navigationButton" : "navigationHeading");
      EXPECT_EQ(items[i]->y(), c.expected[i].y);
      EXPECT_EQ(items[i]->x(), 5);
      if (button) {
        auto* b = static_cast<QToolButton*>(items[i]);
        EXPECT_EQ(b->text().toStdString(), c.expected[i].text);
        EXPECT_EQ(b->size(), QSize(136, 18));
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
      } else {
        auto* l = static_cast<QLabel*>(items[i]);
        EXPECT_EQ(l->text().toStdString(), c.expected[i].text);
        EXPECT_EQ(l->height(), 20);
        EXPECT_TRUE(l->font().bold());
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(161, 38, 34));
      }
    }
    if (!items.empty()) {
      // In each case that has items the last one is a button with a handler, so the cast holds.
      // The counter starts at 0 in every pass, so one click must give exactly 1.
      static_cast<QToolButton*>(items.back())->click();
      EXPECT_EQ(executed, 1);
    }
    // The design-time panels stay whatever the list.
    EXPECT_EQ(frame.CirclePanel3->parentWidget(), frame.panelNavagation);
    EXPECT_EQ(frame.panelDate->parentWidget(), frame.panelNavagation);
    EXPECT_NE(frame.labDate1, nullptr);
  }
}

TEST(AppFrame, GroupedButtonsAreBlackEdgedRadioButtons) {
  TformAppFrame frame;
  frame.show();
  TActionList list;
  TCenterAction* plain = list.Add("Refresh", [] {});
  TCenterAction* first = list.Add("All Stores", [] {}, 2);
  TCenterAction* second = list.Add("Closed Stores", [] {}, 2);
  // Only the first action is made checkable by hand. The second gets its radio behaviour from
  // sharing group 2, which the clicks below show.
  first->setCheckable(true);
  first->setChecked(true);
  (void)plain;
  (void)second;
  frame.SetSubActions(&list);
  const std::vector<QWidget*> items = NavigationItems(frame);
  ASSERT_EQ(items.size(), 3u);
  auto* refresh = static_cast<QToolButton*>(items[0]);
  auto* all = static_cast<QToolButton*>(items[1]);
  auto* closed = static_cast<QToolButton*>(items[2]);
  // The edge colours are read from dynamic properties: white light edge without a group, black
  // light and shadow edges with one.
  EXPECT_EQ(refresh->property("lightColor").toString().toStdString(), "#ffffff");
  EXPECT_EQ(all->property("lightColor").toString().toStdString(), "#000000");
  EXPECT_EQ(all->property("shadowColor").toString().toStdString(), "#000000");
  EXPECT_FALSE(refresh->isCheckable());
  EXPECT_TRUE(all->isChecked());
  EXPECT_FALSE(closed->isChecked());
  // Clicking to and fro shows that the two exclude each other in both directions.
  closed->click();
  EXPECT_TRUE(closed->isChecked());
  EXPECT_FALSE(all->isChecked());
  all->click();
  EXPECT_TRUE(all->isChecked());
  EXPECT_FALSE(closed->isChecked());
}

// A button whose own click brings up another list (a centre showing another window): the click ends cleanly
// and the old button is gone.
TEST(AppFrame, AButtonMayRebuildTheListItIsIn) {
  TformAppFrame frame;
  frame.show();
  TActionList second;
  second.Add("Back", [] {});
  TActionList first;
  first.Add("Show Map", [&] { frame.SetSubActions(&second); });
  frame.SetSubActions(&first);
  // QPointer turns null when the widget is destroyed, so the test can ask about the old button
  // without touching freed memory.
  QPointer<QWidget> button = NavigationItems(frame).at(0);
  // A point well within the 136 by 18 button; a release outside it would not count as a click.
  const QPointF inside(10, 9);
  QMouseEvent press(QEvent::MouseButtonPress, inside, frame.mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, frame.mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(button, &press);
  // The click handler runs inside the delivery of this release, so the list is rebuilt while the
  // old button's event code is still on the stack. Deleting the button at once would pull it away
  // under that code.
  QApplication::sendEvent(button, &release);
  const std::vector<QWidget*> items = NavigationItems(frame);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(static_cast<QToolButton*>(items[0])->text().toStdString(), "Back");
  EXPECT_TRUE(button.isNull() || !button->isVisible());
  // Carries out pending deleteLater requests, which would otherwise wait for an event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(button.isNull());
}

// The first and last columns of a navigation button that hold a pixel of its (black) caption.
std::pair<int, int> InkColumns(const QImage& image) {
  int first = -1;
  int last = -1;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      const QColor pixel = image.pixelColor(x, y);
      // Mostly transparent pixels are skipped, and the sum lets dark grey edges of smoothed
      // letters count: (66, 66, 66) gives 198 and is ink, (67, 67, 67) gives 201 and is not.
      if (pixel.alpha() > 128 && pixel.red() + pixel.green() + pixel.blue() < 200) {
        if (first < 0) first = x;
        last = x;
        // One dark pixel is enough to mark the column.
        break;
      }
    }
  }
  return {first, last};
}

// Captions are left-justified: a short one starts at the left, a long one starts as a short one with the same
// beginning does (it is cut at the right only).
TEST(AppFrame, NavigationCaptionsAreLeftJustified) {
  TformAppFrame frame;
  // InkColumns looks for dark pixels, so the caption has to be black.
  frame.SetButtonTextColor(0x000000);
  frame.resize(640, 480);
  frame.show();
  TActionList list;
  list.Add(QStringLiteral("Print"), [] {}, 0);
  list.Add(QStringLiteral("Print the sales of every store in every region"), [] {}, 0);
  frame.SetSubActions(&list);
  const std::vector<QWidget*> items = NavigationItems(frame);
  ASSERT_EQ(items.size(), 2u);
  const QImage shortOne = items[0]->grab().toImage();
  const QImage longOne = items[1]->grab().toImage();
  const auto [first, last] = InkColumns(shortOne);
  // Without this, the -1 of a blank image would pass the upper limits below.
  ASSERT_GE(first, 0);
  EXPECT_LE(first, 6);
  EXPECT_LT(last, shortOne.width() / 2);
  // Both captions begin with "Print", so every column up to its last ink must match pixel for
  // pixel. A centred or left-cut long caption would differ.
  EXPECT_EQ(longOne.copy(0, 0, last + 1, longOne.height()), shortOne.copy(0, 0, last + 1, shortOne.height()));
}

}  // namespace
}  // namespace norvex
