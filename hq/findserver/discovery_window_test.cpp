/*
 * Drives the real discovery window over a search whose network and time are fakes, and checks both
 * what the widgets show and what the search ends up with. Each test starts the search, feeds it
 * replies, clicks or clock steps, and reads the result at once, since signals and sent events are
 * handled before the call returns. No modal loop runs and no real time passes. Two pages are also
 * compared with stored widget descriptions.
 */
#include "hq/findserver/discovery_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QProgressBar>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>

#include "hq/findserver/discovery_test_support.h"
#include "norvex_source_dir.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

// Sent through QApplication rather than to the widget's handler, so that the window's event filter
// sees it first.
void Mouse(QWidget* widget, QEvent::Type type, QPoint at = QPoint(2, 2)) {
  QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// Sends one key press for each character with key code 0; the line edit takes the character from
// the event's text, and its validator judges each one as in real typing.
void Type(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
  }
}

// The window over a search wired to a fake transport and clock; the window is shown without its modal loop.
class DiscoveryWindow : public ::testing::Test {
 protected:
  DiscoveryWindow() : Search(Rig.Host(), "ZUL", false) {
    Window = std::make_unique<TformFindDatabaseServer>(Search, &Rig.Transport, &Rig.Clock);
    // The window's constructor replaces CloseWindow, so the counting wrapper goes on afterwards
    // and calls the window's own callback to close it.
    auto closes = Search.Host.CloseWindow;
    Search.Host.CloseWindow = [this, closes] {
      ++Rig.Closes;
      closes();
    };
    Window->show();
  }

  // Refreshes first so the description matches the search's present state. A match gives an empty
  // string; otherwise the returned text appears in the failure.
  void Snapshot(const std::string& name) {
    Window->Refresh();
    EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*Window),
                                std::string(NORVEX_SOURCE_DIR) + "/hq/findserver/testdata/" + name + ".txt"),
              "");
  }

  // The order matters: members are destroyed in reverse, so the window can still unhook itself
  // from a live search, and the search goes before the fakes it points to.
  test::SearchRig Rig;
  TDiscoverySearch Search;
  std::unique_ptr<TformFindDatabaseServer> Window;
};

TEST_F(DiscoveryWindow, TransparentUntilAPageShows) {
  Search.Start();
  EXPECT_EQ(Window->windowOpacity(), 0.0);
  EXPECT_EQ(Window->windowTitle(), "Data Server Discovery");
  EXPECT_TRUE(Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(Window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(Window->isModal());
  // The fake clock fires each timer that falls due on the way, so ten seconds of rounds run within
  // this call.
  Rig.Clock.Advance(10000, Search);
  EXPECT_EQ(Window->windowOpacity(), 1.0);
  EXPECT_EQ(Window->Pages->currentWidget(), Window->tsSearching);
  EXPECT_EQ(Window->meterRetry->value(), 10);
}

TEST_F(DiscoveryWindow, PlacedAcrossTheMiddleAFifthDown) {
  Window->Place();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(Window->pos(), QPoint(screen.left() + (screen.width() - Window->width()) / 2,
                                  screen.top() + (screen.height() - Window->height()) / 5));
}

TEST_F(DiscoveryWindow, ServerListPageOfThreeServers) {
  Search.Start();
  // BETA answers twice from one address with different ports, which must give two rows, three in
  // all.
  Search.ReplyArrived("dbsFound:ALPHA`22007~22008#1.0.0.17", "10.0.0.5");
  Search.ReplyArrived("dbsFound:BETA`22007~22008#1.0.0.17", "10.0.0.6");
  Search.ReplyArrived("dbsFound:BETA`23007~23008#1.0.0.17", "10.0.0.6");
  Rig.Clock.Advance(750, Search);
  EXPECT_EQ(Window->Pages->currentWidget(), Window->tsServerList);
  EXPECT_EQ(Window->windowTitle(), "Select Data Server");
  ASSERT_EQ(Window->lbServers->count(), 3);
  Snapshot("server_list");

  // No row has been picked, so the search refuses to close: closeEvent ignores the event and
  // close() returns false.
  EXPECT_FALSE(Window->close());
  EXPECT_EQ(Rig.Warnings, std::vector<std::string>{"A computer (database server) must be selected to continue."});
  EXPECT_TRUE(Window->isVisible());

  // Each row maps to its own line, also where two servers share a computer.
  emit Window->lbServers->itemDoubleClicked(Window->lbServers->item(2));
  EXPECT_TRUE(Search.Closed);
  EXPECT_EQ(Search.FServerIndex, 2);
  EXPECT_EQ(Search.Select(2), "10.0.0.6");
  EXPECT_EQ(Search.FMainPort, 23007);
}

TEST_F(DiscoveryWindow, NotFoundPage) {
  Search.Start();
  // Stopping before any reply has arrived leads to the server list page with its list and connect
  // button hidden.
  Window->btnStop->click();
  EXPECT_EQ(Window->Pages->currentWidget(), Window->tsServerList);
  EXPECT_FALSE(Window->lbServers->isVisible());
  EXPECT_FALSE(Window->btnConnect->isVisible());
  Snapshot("not_found");

  // A double click on the first message shows the address panel with "Connect to Server".
  Mouse(Window->labMessage1, QEvent::MouseButtonDblClick);
  EXPECT_TRUE(Window->pnlServerIP->isVisible());
  EXPECT_TRUE(Window->btnConnect->isVisible());
  Type(Window->edComputerIP, "192.168.1.20x");
  // The validator drops the final 'x', and the text reaches the search through textChanged without
  // a refresh.
  EXPECT_EQ(Search.AddressBox, "192.168.1.20");
  // A click on the page's background shows the two check boxes.
  Mouse(Window->tsServerList, QEvent::MouseButtonPress);
  EXPECT_TRUE(Window->cbDoNotClear->isVisible());
  EXPECT_TRUE(Window->cbSaveDefault->isVisible());
  Window->btnConnect->click();
  EXPECT_TRUE(Search.Closed);
  // With no server found, the address typed by hand is what the search selects.
  EXPECT_EQ(Search.Select(Search.FServerIndex), "192.168.1.20");
}

TEST_F(DiscoveryWindow, SearchAgainAndAbort) {
  Search.Start();
  Window->btnStop->click();
  Window->btnSearchAgain->click();
  // One hello comes from Start and one from searching again; the clock has not moved, so no timed
  // round adds another.
  EXPECT_EQ(Rig.Transport.Hellos.size(), 2u);
  EXPECT_EQ(Window->Pages->currentWidget(), Window->tsSearching);
  Window->btnStop->click();
  Window->btnAbort->click();
  EXPECT_TRUE(Search.FAbort);
  EXPECT_TRUE(Search.Closed);
  // Stopping and searching again keep the window open; only the abort closes it, and just once.
  EXPECT_EQ(Rig.Closes, 1);
}

TEST_F(DiscoveryWindow, AdapterPage) {
  // The lines are set before Start, which then asks for an adapter instead of sending a hello.
  // Each holds name, address with mask, and MAC, parted by tabs.
  Search.FAdapterLines = {"eth0\t10.0.0.7/255.255.255.0\t52:54:00:12:34:56",
                          "wlan0\t192.168.5.9/255.255.255.0\tAA:BB:CC:DD:EE:FF"};
  Search.Start();
  EXPECT_EQ(Window->Pages->currentWidget(), Window->tsAdapter);
  EXPECT_FALSE(Window->btnContinue->isEnabled());
  EXPECT_TRUE(Rig.Transport.Hellos.empty());
  Window->lbAdapters->setCurrentRow(1);
  EXPECT_TRUE(Window->btnContinue->isEnabled());
  EXPECT_EQ(Window->labAdapterMAC->text(), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(Window->labAdapterIP->text(), "192.168.5.9/255.255.255.0");
  Window->btnContinue->click();
  ASSERT_EQ(Rig.Transport.Hellos.size(), 1u);
  EXPECT_EQ(Rig.Transport.Hellos[0].Bind, "192.168.5.9");
  // After the adapter is chosen the window turns transparent again while the new search begins.
  EXPECT_EQ(Window->windowOpacity(), 0.0);
}

}  // namespace
}  // namespace norvex
