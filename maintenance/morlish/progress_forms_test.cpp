/*
 * Drives the schema progress windows in two ways. TWatchedProgress is handed to a real company
 * schema run and checks each window at the moment the base class has shown it, while also
 * recording actions, log lines and backup results for the test to compare afterwards. The
 * animation is tested alone, on a conversion window with a live event loop.
 */
#include "maintenance/morlish/progress_forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <string>
#include <vector>

#include "maintenance/schema/schema_test_support.h"

namespace norvex {
namespace {

// Notes what is on the screen right after each step shows it.
class TWatchedProgress : public TScreenSchemaProgress {
 public:
  // The base is constructed before Log, which is fine for this callback because the base
  // constructor only stores it; nothing may log until construction is over.
  TWatchedProgress() : TScreenSchemaProgress([this](const std::string& line) { Log.push_back(line); }) {}

  void ShowAction(const std::string& action) override {
    TformConvertProgress* before = ProgressWindow();
    TScreenSchemaProgress::ShowAction(action);
    TformConvertProgress* window = ProgressWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window, before);  // a window of its own for each statement
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
    EXPECT_EQ(window->findChild<QLabel*>("lblPleaseWait")->text().toStdString(),
              "Converting data file.  Please wait...");
    EXPECT_NE(window->findChild<QWidget*>("aniCopy"), nullptr);
    Actions.push_back(window->ActionLine()->text().toStdString());
  }
  void BackupStarted() override {
    // The base call comes first, since it frees any conversion window and creates the notice that
    // the checks below look at.
    TScreenSchemaProgress::BackupStarted();
    TformBackupData* window = BackupWindow();
    EXPECT_EQ(ProgressWindow(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->parent(), nullptr);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->windowTitle().toStdString(), "Backup Data");
    EXPECT_EQ(
        window->findChild<QLabel*>("lblNotice")->text().toStdString(),
        "A backup is being made before it is converted. Make sure you regularly make backups of your data. "
        "This backup is provided as a convenence only. You are responsible for the safety of your data.");
    ++Backups;
  }
  void BackupEnded(bool succeeded, const std::string& error) override {
    TScreenSchemaProgress::BackupEnded(succeeded, error);
    EXPECT_EQ(BackupWindow(), nullptr);
    BackupResults.push_back(succeeded);
  }

  std::vector<std::string> Actions;
  std::vector<std::string> Log;
  int Backups = 0;
  std::vector<bool> BackupResults;
};

TEST(ScreenSchemaProgress, AnOldStaffTableShowsTheBackupNoticeThenOneWindowPerStatement) {
  test::TSchemaFixture fixture;
  // This table has only three columns and still uses the name Mobile Phone, so the run has to
  // convert it instead of leaving it as it is.
  fixture.Sql(
      "CREATE TABLE \"Staff\" (\"Code\" VarChar(10), \"State\" VarChar(10), \"Mobile Phone\" VarChar(20))");
  TWatchedProgress progress;
  CreateCompanyTables("ZUL Data", fixture.Data.Path(), progress, fixture.Clock);
  EXPECT_EQ(progress.Backups, 1);
  EXPECT_EQ(progress.BackupResults, std::vector<bool>{true});
  EXPECT_EQ(progress.Actions, (std::vector<std::string>{"Converting Staff", "Creating index for Staff"}));
  // The exact archive name can be compared because the run takes its time from the fixture's
  // clock.
  EXPECT_EQ(fixture.Archives(), std::vector<std::string>{"ZUL Data 2024-0203 140509.dbz"});
  // The last statement's window goes when the event loop turns again.
  EXPECT_NE(progress.ProgressWindow(), nullptr);
  // One turn runs the queued zero-delay free. No later step has raised the shown count, so the
  // callback still matches its window and frees it.
  QApplication::processEvents();
  EXPECT_EQ(progress.ProgressWindow(), nullptr);
  // A backup that ends without error text logs nothing.
  EXPECT_TRUE(progress.Log.empty());
}

TEST(ScreenSchemaProgress, TheAnimationMovesWhileTheEventLoopRuns) {
  TformConvertProgress window("Converting Company");
  window.show();
  // The lookup goes by object name as a plain QWidget, then casts down; the name must stay unique
  // to the animation within the window.
  auto* animation = static_cast<TCopyAnimation*>(window.findChild<QWidget*>("aniCopy"));
  const int first = animation->Frame();
  QElapsedTimer waited;
  waited.start();
  // The frame steps every 80 ms, so the 2000 ms limit is reached only if the timer does not run.
  while (animation->Frame() == first && waited.elapsed() < 2000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_NE(animation->Frame(), first);
}

}  // namespace
}  // namespace norvex
