/*
 * Drives the schedule form through its real widgets, with a fixture standing in for the server.
 * Its save function turns the boxes into an event and records it, and its delete function only
 * counts calls. Tests that need the form to close install a callback with DriveNextModal before
 * exec(), since exec() blocks until that callback has clicked a button. The others read and set
 * the widgets directly, covering page switching, blank dates and times, and the round trip from
 * boxes to widgets and back.
 */
#include "maintenance/tarnock/schedule_backup.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <vector>

#include "maintenance/tarnock/admin_dialogs_test_support.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace {

// The engine's day number of a calendar date, counted by Qt as an outside reference.
double DayNumber(int y, int m, int d) {
  return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(y, m, d)));
}

// Saved holds the events that passed EventOfBoxes, Deletes the number of delete calls, and Script
// the message boxes expected and shown. The functions from Seams() capture the fixture, so a form
// must not outlive it.
class ScheduleBackup : public ::testing::Test {
 protected:
  // The save of the program: the boxes must make an event, else the message is shown and nothing is sent.
  TformScheduleBackup::TSeams Seams() {
    return {[this](const TScheduleBoxes& boxes) {
              TScheduleEvent event;
              std::string message;
              // A refusal returns false before anything is recorded, so Saved counts successful
              // saves only.
              if (!EventOfBoxes(boxes, event, message)) {
                Dialogs::ShowError(message);
                return false;
              }
              Saved.push_back(event);
              return true;
            },
            [this] { ++Deletes; }};
  }

  // An existing event that exercises the "On the" choice rather than "On day". EndDate is left as
  // NewEventBoxes made it, which gives the snapshot a blank box next to filled ones.
  TScheduleBoxes MonthlyBoxes() {
    TScheduleBoxes boxes = NewEventBoxes("Backup:ZUL Data");
    boxes.IsNew = false;
    boxes.Description = "Month end";
    boxes.Frequency = TScheduleBoxes::fqMonthly;
    boxes.LastRun = "1/31/2024 at 2:00 AM";
    // Day 45296, which the form shows as 1/5/2024.
    boxes.StartDate = DayNumber(2024, 1, 5);
    boxes.StartTime = 2.0 / 24;
    boxes.EndTime = 4.0 / 24;
    boxes.OnDay = false;
    boxes.Ordinal = 4;
    boxes.Weekday = 0;
    boxes.DayNumber = 1;
    // Months count from 0, so these are the first and seventh check boxes.
    boxes.Months[0] = boxes.Months[6] = true;
    return boxes;
  }

  std::vector<TScheduleEvent> Saved;
  int Deletes = 0;
  TDialogScript Script;
};

TEST_F(ScheduleBackup, MonthlyPageSnapshot) {
  TformScheduleBackup form(MonthlyBoxes(), Seams());
  form.show();
  test::SnapshotDialog(form, "schedule_backup_monthly");
  EXPECT_TRUE(form.SaveButton()->isDefault());
  EXPECT_EQ(form.StartDateBox()->text().toStdString(), "1/5/2024");
  // The single space is the special text of a box at its minimum, not an empty string.
  EXPECT_EQ(form.EndDateBox()->text().toStdString(), " ");
  EXPECT_EQ(form.StartTimeBox()->text().toStdString(), "2:00 AM");
  EXPECT_EQ(form.EndTimeBox()->text().toStdString(), "4:00 AM");
}

TEST_F(ScheduleBackup, EachFrequencyShowsExactlyItsPage) {
  TformScheduleBackup form(NewEventBoxes("Backup:ZUL Data"), Seams());
  // isVisible() is true only for a widget whose window is shown, so without this call every page
  // would look hidden.
  form.show();
  EXPECT_EQ(form.FrequencyBox()->currentText().toStdString(), "Once");
  const char* titles[5] = {"Run Once", "Run Each Hour", "Run Daily", "Run Weekly", "Run Monthly"};
  // The form opens on 0, and each entry differs from the one before it, because the list signals
  // only a real change of index. The order also jumps both ways and returns to 0.
  for (int chosen : {4, 1, 3, 0, 2}) {
    SCOPED_TRACE(kFrequencyNames[chosen]);
    form.FrequencyBox()->setCurrentIndex(chosen);
    for (int page = 0; page < 5; ++page) {
      EXPECT_EQ(form.Page(page)->title().toStdString(), titles[page]);
      EXPECT_EQ(form.Page(page)->isVisible(), page == chosen) << titles[page];
    }
    // All pages occupy the same rectangle, so this also depends on the hidden ones not being
    // counted as overlapping.
    EXPECT_EQ(FindOverlappingSiblings(form), "");
  }
}

TEST_F(ScheduleBackup, DeleteRemovesWithoutAQuestionAndClosesAsNotSaved) {
  TformScheduleBackup form(MonthlyBoxes(), Seams());
  // Must be set up before exec(), which doesn't return until the click has closed the form.
  DriveNextModal([&](QWidget*) { form.DeleteButton()->click(); });
  EXPECT_EQ(form.exec(), QDialog::Rejected);
  EXPECT_EQ(Deletes, 1);
  EXPECT_FALSE(form.Saved());
  EXPECT_TRUE(Saved.empty());
  // No message box at all was shown, which is what proves that Delete asks nothing.
  EXPECT_TRUE(Script.Shown().empty());
}

// The spin box accepts 32, as its range runs to 100, so the refusal has to come from EventOfBoxes.
// The same open form is then corrected and saved.
TEST_F(ScheduleBackup, SaveWithADayOutsideTheMonthStaysOpen) {
  TScheduleBoxes boxes = MonthlyBoxes();
  boxes.OnDay = true;
  boxes.DayNumber = 32;
  TformScheduleBackup form(boxes, Seams());
  EXPECT_EQ(form.DayNumberBox()->minimum(), 1);
  EXPECT_EQ(form.DayNumberBox()->maximum(), 100);
  EXPECT_EQ(form.DayNumberBox()->singleStep(), 1);
  DriveNextModal([&](QWidget*) {
    // The expected message is queued before the click, because the click itself brings up the
    // message box and returns only after it is answered.
    Script.Expect("The day of the month specified must be between 1 and 31", TDialogAnswer::Ok);
    form.SaveButton()->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.Saved());
    form.DayNumberBox()->setValue(31);
    form.SaveButton()->click();
  });
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_TRUE(form.Saved());
  // One entry, not two: the refused attempt recorded nothing.
  ASSERT_EQ(Saved.size(), 1u);
  // The event counts days of the month from 0, so 31 in the box is stored as 30.
  EXPECT_EQ(Saved[0].DayOfMonth, 30);
  EXPECT_EQ(Saved[0].RunType, rtMonthly);
  EXPECT_EQ(Saved[0].Months[0], true);
  EXPECT_EQ(Saved[0].Months[1], false);
  EXPECT_EQ(Script.Pending(), 0u);
}

// Checks the empty state of a new event first, then types a schedule into the same form and
// compares what is read back with the text on screen.
TEST_F(ScheduleBackup, EmptyDateAndTimeBoxesReadBackEmptyAndFilledOnesAsTheyShow) {
  TformScheduleBackup form(NewEventBoxes("Backup:ZUL Data"), Seams());
  for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{
           form.StartDateBox(), form.EndDateBox(), form.StartTimeBox(), form.EndTimeBox()})
    EXPECT_EQ(box->text().toStdString(), " ") << box->objectName().toStdString();
  TScheduleBoxes read = form.Boxes();
  EXPECT_FALSE(read.StartDate || read.EndDate || read.StartTime || read.EndTime);
  // A new event has no ordinal or weekday chosen, and the lists pass that on as -1 instead of
  // falling to their first item.
  EXPECT_EQ(form.OrdinalBox()->currentIndex(), -1);
  EXPECT_EQ(form.WeekdayBox()->currentIndex(), -1);
  EXPECT_TRUE(form.OnDayButton()->isChecked());

  // The daily schedule of the description's own example, typed into the boxes.
  form.FrequencyBox()->setCurrentIndex(TScheduleBoxes::fqDaily);
  form.StartDateBox()->setDate(QDate(2024, 1, 5));
  form.StartTimeBox()->setTime(QTime(2, 0));
  form.EndTimeBox()->setTime(QTime(4, 0));
  read = form.Boxes();
  // With value_or(-1) a box wrongly read as empty fails the comparison instead of throwing.
  EXPECT_EQ(read.StartDate.value_or(-1), DayNumber(2024, 1, 5));
  EXPECT_FALSE(read.EndDate.has_value());
  EXPECT_EQ(DateBoxText(read.StartDate), form.StartDateBox()->text().toStdString());
  EXPECT_EQ(TimeBoxText(read.StartTime), form.StartTimeBox()->text().toStdString());
  EXPECT_EQ(TimeBoxText(read.EndTime), "4:00 AM");
  read.IsNew = false;
  const std::vector<std::string> lines = DescribeSchedule(read);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Last Backup was Never");
  EXPECT_EQ(lines[1], std::string(57, '-'));
  EXPECT_EQ(
      lines[2],
      "Backup will run every 1 day(s) beginning on 1/5/2024.  It will start at 2:00 AM and not run later "
      "than 4:00 AM.");

  // Midnight is the empty box; a minute later is a time.
  form.StartTimeBox()->setTime(QTime(0, 0));
  EXPECT_EQ(form.StartTimeBox()->text().toStdString(), " ");
  EXPECT_FALSE(form.Boxes().StartTime.has_value());
  form.StartTimeBox()->setTime(QTime(0, 1));
  EXPECT_EQ(form.StartTimeBox()->text().toStdString(), "12:01 AM");
  // One minute is 60000 ms. Exact equality works because TimeOfBox does this same division.
  EXPECT_EQ(form.Boxes().StartTime.value_or(-1), 60000.0 / 86400000);
}

// Loads a form and reads it back without ever showing it, so the values come from the widgets'
// state and not from what is visible.
TEST_F(ScheduleBackup, TheBoxesGoBackAsLoaded) {
  struct Case {
    int frequency;
    int number;  // hours, days or weeks
  };
  for (const Case& c : {Case{1, 6}, Case{2, 3}, Case{3, 2}}) {
    SCOPED_TRACE(kFrequencyNames[c.frequency]);
    TScheduleBoxes boxes = NewEventBoxes("Backup:ZUL Data");
    boxes.Frequency = c.frequency;
    // All three numbers are set for each frequency, because Boxes() must also return those on the
    // hidden pages.
    boxes.Hours = boxes.Days = boxes.Weeks = c.number;
    boxes.WeekDays[1] = boxes.WeekDays[5] = true;
    TformScheduleBackup form(boxes, Seams());
    const TScheduleBoxes read = form.Boxes();
    EXPECT_EQ(read.Frequency, c.frequency);
    EXPECT_EQ(read.Hours, c.number);
    EXPECT_EQ(read.Days, c.number);
    EXPECT_EQ(read.Weeks, c.number);
    EXPECT_EQ(read.WeekDays, boxes.WeekDays);
    EXPECT_EQ(read.Months, boxes.Months);
  }
  // The temporary form is gone after this statement; the boxes are returned by value and stay
  // usable.
  const TScheduleBoxes monthly = TformScheduleBackup(MonthlyBoxes(), Seams()).Boxes();
  EXPECT_FALSE(monthly.OnDay);
  EXPECT_EQ(monthly.Ordinal, 4);
  EXPECT_EQ(monthly.Weekday, 0);
  // 2.0 / 24 becomes 7200000 ms and then 7200000 / 86400000. Both divisions round the same ratio,
  // one twelfth, so the doubles are equal.
  EXPECT_EQ(monthly.StartTime.value_or(-1), 2.0 / 24);
  EXPECT_EQ(monthly.Description, "Month end");
  EXPECT_EQ(monthly.EventName, "Backup:ZUL Data");
}

}  // namespace
}  // namespace norvex
