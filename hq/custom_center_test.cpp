/*
 * Runs a small centre inside a real application frame, with the services wired to the frame's
 * caption label and navigation panel. The tests go in through the services or the menu action,
 * click the navigation buttons and read the results from the services, the frame and the centre's
 * log. Together they cover switching windows, the delay of posted commands and what a deleted
 * centre takes with it.
 */
#include "hq/custom_center.h"

#include <gtest/gtest.h>

#include <QToolButton>

#include "hq/app_frame.h"
#include "hq/application_services.h"
#include "hq/hq_test_support.h"

namespace norvex {
namespace {

// A centre with two windows, "Store List" and "Store Map", each with its own navigation list; its "New Store"
// action asks for command 3, which runs after the action has returned.
class StoresCenter : public TCustomCenter {
 public:
  // The four entries give two buttons, as "Stores" and " " have no callback: Buttons()[0] is "New
  // Store", Buttons()[1] "Show Map".
  explicit StoresCenter(QObject* owner) : TCustomCenter("Stores", owner) {
    FListActions = new TActionList(this);
    FListActions->Add("Stores");
    FListActions->Add("New Store", [this] {
      // Posted before the log entry is written, so the log's order shows that the command did not
      // run inside the action.
      PostCenterCommand(3);
      Log.push_back("action done");
    });
    FListActions->Add(" ");
    FListActions->Add("Show Map", [this] { ShowChild(Open("Store Map")); });
  }
  std::vector<std::string> Log;
  std::string FindValue;

  void PassFindInfomation(const std::string& value, const std::string&) override { FindValue = value; }
  // Makes a window only when none has the title, so repeated calls give the same index.
  int Open(const char* title) {
    const int found = FindChildByTitle(title);
    if (found >= 0) return found;
    auto* window = new QWidget;
    window->setWindowTitle(QString::fromLatin1(title));
    return AddChild(window);
  }

 protected:
  void ShowCenterMainWindow() override { ShowChild(Open("Store List")); }
  TActionList* ActionsFor(int index) override { return index == FindChildByTitle("Store List") ? FListActions : nullptr; }
  void ApplicationCommand(int command) override { Log.push_back("command " + std::to_string(command)); }

 private:
  TActionList* FListActions = nullptr;
};

class CustomCenter : public test::HqTest {
 protected:
  void SetUp() override {
    HqTest::SetUp();
    FFrame = std::make_unique<TformAppFrame>();
    FFrame->resize(800, 600);
    FFrame->show();
    ApplicationServices().SetCenterLabel(FFrame->labMainCaption);
    ApplicationServices().SetActionListProc([this](TActionList* actions) { FFrame->SetSubActions(actions); });
    FCenter = new StoresCenter(FFrame.get());
    // Set before the menu action is made, because the action takes this frame as its owner.
    FCenter->SetParentFrame(FFrame->panelRight);
    FCenter->MakeMenuAction(&FManager, 2);
    ApplicationServices().AddAppCenter(FCenter);
  }
  // Deleting the frame deletes the centre it owns, whose destructor reaches for the services; the
  // base fixture is torn down only after that.
  void TearDown() override {
    FFrame.reset();
    HqTest::TearDown();
  }
  QList<QToolButton*> Buttons() {
    return FFrame->panelNavagation->findChildren<QToolButton*>(QStringLiteral("navigationButton"));
  }

  std::unique_ptr<TformAppFrame> FFrame;
  TActionManager FManager;
  StoresCenter* FCenter = nullptr;
};

// GoToCenter finds "Stores" by "stores", while FindChildByTitle minds letter case. The list window
// gets index 0 and the map, made on the click, index 1; coming back makes no third.
TEST_F(CustomCenter, ChildrenCaptionsAndNavigationLists) {
  ApplicationServices().GoToCenter("stores", "S-12", "");
  EXPECT_EQ(FCenter->FindValue, "S-12");
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Store List");
  ASSERT_EQ(Buttons().size(), 2);
  Buttons()[1]->click();  // "Show Map"
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Store Map");
  // The map has no action list, so the list window's buttons must go.
  EXPECT_TRUE(Buttons().isEmpty());
  EXPECT_EQ(FCenter->CurrentChild(), 1);
  EXPECT_FALSE(FCenter->ChildForms()[0]->isVisible());
  EXPECT_TRUE(FCenter->ChildForms()[1]->isVisible());
  // The menu action brings back the window in front, not the main one.
  FManager.Item(2)->trigger();
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Store Map");
  EXPECT_EQ(FCenter->FindChildByTitle("store map"), -1);
  EXPECT_EQ(FCenter->ChildForms().size(), 2u);
}

TEST_F(CustomCenter, CommandsRunAfterTheActionReturns) {
  FManager.Item(2)->trigger();
  ASSERT_EQ(Buttons().size(), 2);
  Buttons()[0]->click();  // "New Store"
  EXPECT_EQ(FCenter->Log, (std::vector<std::string>{"action done"}));
  // Lets the queued call run.
  Pump();
  EXPECT_EQ(FCenter->Log, (std::vector<std::string>{"action done", "command 3"}));
}

TEST_F(CustomCenter, ACentreGoneLeavesTheServices) {
  EXPECT_EQ(ApplicationServices().AppCenters().size(), 1u);
  // A deleted child leaves its parent's list, so TearDown does not delete the centre again.
  delete FCenter;
  EXPECT_TRUE(ApplicationServices().AppCenters().empty());
  ApplicationServices().GoToCenter("Stores", "", "");  // nothing left to find
  EXPECT_EQ(FManager.Item(2), nullptr);  // its menu action went with it
}

}  // namespace
}  // namespace norvex
