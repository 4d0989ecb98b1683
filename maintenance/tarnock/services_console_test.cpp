/*
 * Runs the console against a real TSystemctlServiceControl whose systemctl program is replaced by
 * a recording fake. Most tests set the fake's answers, click a button, and compare either the
 * recorded calls or the widgets with what the fake said. Since the console queries the service as
 * soon as it is built, answers needed at opening are set before the form is created. The last test
 * covers ShowWindowsServices, checking the note and the reloads while the console is open and
 * after it closes.
 */
#include "maintenance/tarnock/services_console.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <vector>

#include "maintenance/tarnock/admin_dialogs.h"
#include "maintenance/tarnock/admin_dialogs_test_support.h"
#include "maintenance/tarnock/blinking_label.h"
#include "maintenance/tarnock/core/service_control.h"
#include "maintenance/tarnock/core/tarnock_test_support.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace {

// The console over systemctl, played by the fake of the service control's tests; the system's manager is
// chosen (as root), so every argument vector starts with the command.
class ServicesConsole : public ::testing::Test {
 protected:
  // The calls made since the last look.
  std::vector<std::string> NewCalls() {
    // The fake returns its whole list each time, so Seen marks how far earlier looks got. After
    // opening, Seen is 3; a click on Start adds four calls, and only those four come back. The min
    // keeps the start within the list.
    const std::vector<std::string> all = Fake.Calls();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(Seen, all.size())), all.end());
    Seen = all.size();
    return fresh;
  }

  // Appends the three queries of Refresh() in its order: state, enabled setting, report. A change
  // to that order or to the queries has to be repeated here.
  static std::vector<std::string> WithRefresh(std::vector<std::string> calls) {
    calls.push_back("show|-p|LoadState|-p|ActiveState|skelder.service");
    calls.push_back("is-enabled|skelder.service");
    calls.push_back("status|--no-pager|skelder.service");
    return calls;
  }

  // The order of these members matters: Fake is built in the folder and Program takes the path of
  // the fake, and they are destroyed in reverse.
  test::TTarnockFolder Folder;
  test::TFakeSystemctl Fake{Folder.Path()};
  test::TScopedEnvironment Program{"CORVESSA_SYSTEMCTL", Fake.Program()};
  TSystemctlServiceControl Control{true};
  size_t Seen = 0;
  TDialogScript Script;
};

TEST_F(ServicesConsole, Snapshot) {
  Fake.SetState("loaded", "active");
  TformServicesConsole form(Control);
  form.show();
  test::SnapshotDialog(form, "services_console");
  EXPECT_EQ(form.StateLabel()->text().toStdString(), "Running");
  EXPECT_TRUE(form.StatusBox()->isReadOnly());
}

TEST_F(ServicesConsole, EachButtonSendsItsArgumentVectorThenRefreshes) {
  TformServicesConsole form(Control);
  // Opening alone makes the three queries. Looking here also moves Seen past them, so each case
  // below sees only its own calls.
  EXPECT_EQ(NewCalls(), WithRefresh({}));
  struct Case {
    QPushButton* button;
    const char* call;
  };
  const Case cases[] = {{form.StartButton(), "start|skelder.service"},
                        {form.StopButton(), "stop|skelder.service"},
                        {form.RestartButton(), "restart|skelder.service"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    c.button->click();
    // Exactly one command and then the refresh; an extra or missing call fails the comparison.
    EXPECT_EQ(NewCalls(), WithRefresh({c.call}));
  }
  form.RefreshButton()->click();
  // Refresh sends no command of its own, just the queries.
  EXPECT_EQ(NewCalls(), WithRefresh({}));
  EXPECT_TRUE(Script.Shown().empty());
}

TEST_F(ServicesConsole, RefreshShowsTheStateOfTheUnit) {
  struct Case {
    const char* load;
    const char* active;
    const char* shown;
  };
  // "inactive" occurs twice: with a loaded unit it means stopped, while "not-found" takes
  // precedence and reads as not installed.
  const Case cases[] = {{"loaded", "active", "Running"},
                        {"loaded", "inactive", "Stopped"},
                        {"loaded", "activating", "Starting"},
                        {"loaded", "deactivating", "Stopping"},
                        {"not-found", "inactive", "Not installed"}};
  TformServicesConsole form(Control);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The same form is reused, so each state must replace the text left by the case before it.
    Fake.SetState(c.load, c.active);
    form.RefreshButton()->click();
    EXPECT_EQ(form.StateLabel()->text().toStdString(), c.shown);
  }
}

TEST_F(ServicesConsole, TheCheckBoxEnablesAndDisablesTheUnit) {
  Fake.SetStatus(1);  // is-enabled answers "disabled"
  TformServicesConsole form(Control);
  EXPECT_EQ(form.StartWithComputerBox()->text().toStdString(), "Start with the computer");
  EXPECT_FALSE(form.StartWithComputerBox()->isChecked());
  // Discards the calls made while opening, so the next look starts at the click.
  NewCalls();
  // From here the enabled query succeeds, which is why the box is still ticked after the refresh.
  Fake.SetStatus(0);
  form.StartWithComputerBox()->click();
  EXPECT_EQ(NewCalls(), WithRefresh({"enable|skelder.service"}));
  EXPECT_TRUE(form.StartWithComputerBox()->isChecked());
  form.StartWithComputerBox()->click();
  // Only the calls are checked this time. The fake still answers 0, so the refresh would read the
  // unit as enabled again.
  EXPECT_EQ(NewCalls(), WithRefresh({"disable|skelder.service"}));
}

TEST_F(ServicesConsole, ARefusalIsShownAsTheManagersText) {
  TformServicesConsole form(Control);
  // Every call now fails, the queries of the refresh as well as the command.
  Fake.SetStatus(4);
  Script.Expect("Interactive authentication required.", TDialogAnswer::Ok);
  form.StartButton()->click();
  EXPECT_EQ(Script.Pending(), 0u);
  ASSERT_FALSE(Script.Shown().empty());
  EXPECT_EQ(Script.Shown().back().Kind, TDialogKind::Error);
  EXPECT_EQ(Script.Shown().back().Text, "Interactive authentication required.");
  // A refused "Start with the computer" goes back to what the manager says.
  Script.Expect("Interactive authentication required.", TDialogAnswer::Ok);
  // The refresh after the refused start has already cleared the box, so this click ticks it and
  // asks for enabling. The refusal must then clear it again.
  form.StartWithComputerBox()->click();
  EXPECT_FALSE(form.StartWithComputerBox()->isChecked());
  EXPECT_EQ(Script.Pending(), 0u);
}

TEST_F(ServicesConsole, TheNoteBlinksWhileTheConsoleIsOpenAndIsHiddenAfter) {
  QWidget window;
  auto* note = new QLabel("Vista Users: Click on blinking orange item below", &window);
  note->hide();
  TLabelBlinker blinker(note, &window, 50);
  int reloads = 0;
  bool blinked = false;
  // Installed first because ShowWindowsServices blocks until the console closes; the checks inside
  // therefore see the state while it is open.
  DriveNextModal([&](QWidget* modal) {
    auto* console = dynamic_cast<TformServicesConsole*>(modal);
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->windowTitle().toStdString(), "Services");
    // One reload so far: the one that precedes the console.
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(blinker.IsBlinking());
    blinked = test::SeesBlinking(*note);
    console->CloseButton()->click();
  });
  ShowWindowsServices(
      Control, blinker, [&] { ++reloads; }, &window);
  // Also fails if the callback never ran, since the flag starts out false.
  EXPECT_TRUE(blinked);
  EXPECT_EQ(reloads, 2);
  EXPECT_FALSE(blinker.IsBlinking());
  EXPECT_TRUE(note->isHidden());
}

}  // namespace
}  // namespace norvex
