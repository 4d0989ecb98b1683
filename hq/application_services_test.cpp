/*
 * These tests check the services object: how it is made, how it finds centres, what it does with
 * and without its widgets, and how it works out the business day. Centres and the data module are
 * replaced by test doubles that record calls or hold options in memory. The services object keeps
 * plain pointers to what a test registers, so some tests take their locals out again before these
 * are destroyed.
 */
#include "hq/application_services.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QStatusBar>

#include "engine/foundation/exceptions.h"
#include "hq/hq_test_support.h"

namespace norvex {
namespace {

using test::FakeDataModule;

using test::RecordingCenter;

using ApplicationServicesTest = test::HqTest;

// The order matters: the first direct attempt must come before the object exists and the second
// after it, because the message depends on that.
TEST_F(ApplicationServicesTest, OneObjectMadeOnlyThroughTheFunction) {
  try {
    TvxApplicationServices direct;
    // Reached only when the constructor did not throw.
    FAIL() << "made directly";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "Call the ApplicationServices function to reference this class.");
  }
  TvxApplicationServices& services = ApplicationServices();
  EXPECT_EQ(&ApplicationServices(), &services);
  try {
    TvxApplicationServices direct;
    FAIL() << "made directly";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "TvxApplicationServices class already initialized.");
  }
  // The refused attempt must leave the existing object in place, at the same address.
  EXPECT_EQ(&ApplicationServices(), &services);
  FreeApplicationServices();
  // Asks through the function that does not create, since ApplicationServices() would make a new
  // object.
  EXPECT_EQ(ExistingApplicationServices(), nullptr);
}

TEST_F(ApplicationServicesTest, GoToCenterComparesLowerCasedTitlesFirstMatchWins) {
  std::vector<std::string> log;
  // The last two titles are equal once lower-cased, so the lookup has two candidates and
  // registration order decides.
  RecordingCenter home("Home", &log), financials("Financials", &log), second("FINANCIALS", &log);
  TvxApplicationServices& services = ApplicationServices();
  services.AddAppCenter(&home);
  services.AddAppCenter(&financials);
  services.AddAppCenter(&second);

  services.GoToCenter("home", "", "");
  services.GoToCenter("financials", "1005", "StoreID");
  services.GoToCenter("Nowhere", "x", "y");
  services.CenterVisible("FINANCIALS", false);
  // The find values are logged before "shown", even when they are empty. "Nowhere" leaves no
  // entry, and the visibility change reaches the centre registered first although the name given
  // is spelled like the second.
  EXPECT_EQ(log, (std::vector<std::string>{"Home find [] []", "Home shown", "Financials find [1005] [StoreID]",
                                           "Financials shown", "Financials visible 0"}));
  EXPECT_TRUE(second.Visible);
}

TEST_F(ApplicationServicesTest, StatusCaptionAndActionsWithAndWithoutTheirWidgets) {
  TvxApplicationServices& services = ApplicationServices();
  // Nothing is installed yet, so these calls must pass without effect and the caption must read as
  // empty.
  services.SetStatusBarText("nothing to show it");
  services.SetCenterCaption("nowhere");
  EXPECT_EQ(services.GetCenterCaption(), "");
  services.SetCenterActions(nullptr);

  QStatusBar bar;
  // The text goes to the bar's first direct child label, so the label has to be a child of the
  // bar.
  auto* panel = new QLabel(&bar);
  bar.addWidget(panel);
  QLabel caption;
  // An address that is only compared and not dereferenced. It matches neither expected value, so
  // both must have come from the installed procedure.
  TActionList* received = reinterpret_cast<TActionList*>(1);
  services.SetStatusBar(&bar);
  services.SetCenterLabel(&caption);
  services.SetActionListProc([&](TActionList* actions) { received = actions; });
  services.SetStatusBarText("Ready");
  services.SetCenterCaption("Home");
  TActionList list;
  services.SetCenterActions(&list);
  EXPECT_EQ(panel->text().toStdString(), "Ready");
  EXPECT_EQ(services.GetCenterCaption(), "Home");
  EXPECT_EQ(received, &list);
  // Null has to reach the procedure, since that is how a navigation list is cleared.
  services.SetCenterActions(nullptr);
  EXPECT_EQ(received, nullptr);
  // The bar and the label are locals, so the services must let go of them before they are
  // destroyed.
  services.SetStatusBar(nullptr);
  services.SetCenterLabel(nullptr);
}

TEST_F(ApplicationServicesTest, ProgramOptionsGoToTheDataModule) {
  FakeDataModule data;
  TvxApplicationServices& services = ApplicationServices();
  // No data module is set yet, so the call must raise.
  EXPECT_THROW(services.GetProgramOptionString("x"), Exception);
  services.SetDataModule(&data);
  // An option that was not stored reads as false.
  EXPECT_FALSE(services.GetProgramOptionBoolean("Auto Close by Time"));
  services.SetProgramOptionBoolean("Auto Close by Time", true);
  services.SetProgramOptionInteger("Use Business Day", 1);
  services.SetProgramOptionString("Default Area Code", "905");
  services.SetProgramOptionCurrency("Float", 12.5);
  services.SetProgramOptionDateTime("When", FakeDataModule::At(2024, 3, 15, 3));
  EXPECT_TRUE(services.GetProgramOptionBoolean("Auto Close by Time"));
  // Looks into the stored options directly: true is kept as the text "T", which the cases of the
  // business day test also use.
  EXPECT_EQ(data.Options["Auto Close by Time"], "T");
  EXPECT_EQ(services.GetProgramOptionInteger("Use Business Day"), 1);
  EXPECT_EQ(services.GetProgramOptionString("Default Area Code"), "905");
  EXPECT_EQ(services.GetProgramOptionCurrency("Float"), 12.5);
  EXPECT_EQ(services.GetProgramOptionDateTime("When"), FakeDataModule::At(2024, 3, 15, 3));
}

// Each case sets the options and the server time, then checks both the returned day and what is
// stored afterwards. A result can be right while the stored day is wrong, and that would only show
// at a later call.
TEST_F(ApplicationServicesTest, CurrentBusinessDay) {
  const TNORVEXDateTime today = FakeDataModule::At(2024, 3, 15);
  const TNORVEXDateTime yesterday = FakeDataModule::At(2024, 3, 14);
  // A time of day as a fraction of a day: 0.125 × 24 hours = 3 hours.
  const std::string threeAm = FakeDataModule::Text(0.125);
  const std::string yesterdayText = FakeDataModule::Text(DateTimeToFloat(yesterday));
  // The first two cases stand one minute apart, at 02:59 and 03:00, to show that the closing time
  // itself already counts as closed. The third is at 01:00, before closing, yet gives today
  // because no day was stored. A stored day of 0 is treated like a missing one, and "Use Business
  // Day" = 2 does not count as on.
  struct Case {
    const char* name;
    std::map<std::string, std::string> options;
    TNORVEXDateTime now;
    TNORVEXDateTime expected;
    const char* stored;  // "Current Business Day" afterwards (null: not there)
  } cases[] = {
      {"auto close before the time",
       {{"Auto Close by Time", "T"}, {"Current Business Day", yesterdayText}, {"Schedule Time to Close", threeAm}},
       FakeDataModule::At(2024, 3, 15, 2, 59), yesterday, "yesterday"},
      {"auto close at the time",
       {{"Auto Close by Time", "T"}, {"Current Business Day", yesterdayText}, {"Schedule Time to Close", threeAm}},
       FakeDataModule::At(2024, 3, 15, 3, 0), today, "today"},
      {"auto close without a day yet",
       {{"Auto Close by Time", "T"}, {"Schedule Time to Close", threeAm}}, FakeDataModule::At(2024, 3, 15, 1, 0),
       today, "today"},
      {"business day stored",
       {{"Use Business Day", "1"}, {"Current Business Day", yesterdayText}}, FakeDataModule::At(2024, 3, 15, 9, 0),
       yesterday, "yesterday"},
      {"business day 0 stored", {{"Use Business Day", "1"}, {"Current Business Day", "0"}},
       FakeDataModule::At(2024, 3, 15, 9, 0), today, "today"},
      {"plain today", {{"Use Business Day", "2"}}, FakeDataModule::At(2024, 3, 15, 23, 59), today, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh module for each case, so no option carries over from the one before.
    FakeDataModule data;
    data.Options = c.options;
    data.Now = c.now;
    ApplicationServices().SetDataModule(&data);
    EXPECT_EQ(ApplicationServices().GetCurrentBusinessDay(), c.expected);
    if (c.stored == nullptr) {
      // count looks for the option without adding it.
      EXPECT_EQ(data.Options.count("Current Business Day"), 0u);
    } else {
      const TNORVEXDateTime stored = std::string(c.stored) == "today" ? today : yesterday;
      EXPECT_EQ(data.GetAppOptionDateTime("Current Business Day"), stored);
    }
    // The module ends with this pass, so the services must not keep its address.
    ApplicationServices().SetDataModule(nullptr);
  }
}

}  // namespace
}  // namespace norvex
