/*
 * Builds the form that edits the schedule of one backup event and turns its controls back into a
 * TScheduleBoxes. Values travel in a circle: the constructor fills the widgets from the boxes it
 * is given, and Boxes() reads the widgets over a copy of those same boxes. Dates are held as whole
 * days since day 0 and times as fractions of a day, with a control at its lowest value standing
 * for an empty field. Saving and deleting are left to two functions passed in;
 * ExecuteScheduleBackup binds them to the server session and runs the form modally.
 */
#include "maintenance/tarnock/schedule_backup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <algorithm>
#include <cmath>

#include "maintenance/tarnock/admin_dialogs.h"
#include "maintenance/tarnock/form_parts.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

// Day 0 of the engine's date-times; also the empty date box.
const QDate kDayZero(1899, 12, 30);
// Must be a space: Qt takes an empty special text as having none, and the box would then show its
// lowest value, such as 12/30/1899.
constexpr char kEmptyBoxText[] = " ";
constexpr int kMsPerDay = 86400000;

// Indexed by frequency, so the order must match kFrequencyNames, the rows of the frequency list
// and the fq constants that pick a page.
const char* const kPageTitles[5] = {"Run Once", "Run Each Hour", "Run Daily", "Run Weekly", "Run Monthly"};

// The boxes show the engine's US formats whatever the host's language.
QLocale UsLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }

QDateEdit* MakeDateBox(QWidget* parent, const char* name, const std::optional<double>& date) {
  auto* box = new QDateEdit(parent);
  box->setObjectName(name);
  box->setLocale(UsLocale());
  box->setDisplayFormat("M/d/yyyy");
  box->setDateRange(kDayZero, QDate(9999, 12, 31));
  box->setSpecialValueText(kEmptyBoxText);
  // floor drops any time of day: 45296.75 becomes day 45296, shown as 1/5/2024. A missing date
  // becomes the minimum, which the box shows as the blank text.
  box->setDate(date ? kDayZero.addDays(static_cast<qint64>(std::floor(*date))) : kDayZero);
  return box;
}

// Reverses MakeDateBox: the minimum date reads as empty, so a stored date of day 0 also comes back
// empty. Other dates come back as whole days, 1/5/2024 as 45296.
std::optional<double> DateOfBox(const QDateEdit* box) {
  if (box->date() <= box->minimumDate()) return std::nullopt;
  return static_cast<double>(kDayZero.daysTo(box->date()));
}

// Shows only the time part of a date-time; a missing time is set to midnight, the minimum, and so
// appears blank.
QTimeEdit* MakeTimeBox(QWidget* parent, const char* name, const std::optional<double>& time) {
  auto* box = new QTimeEdit(parent);
  box->setObjectName(name);
  box->setLocale(UsLocale());
  box->setDisplayFormat("h:mm AP");
  box->setTimeRange(QTime(0, 0), QTime(23, 59, 59, 999));
  box->setSpecialValueText(kEmptyBoxText);
  int ms = 0;
  if (time) {
    const double fraction = *time - std::floor(*time);
    // Rounding matters because the display cuts off seconds: 2.0 / 24 gives 7200000 ms, and one
    // millisecond less would show 1:59 AM. The cap keeps a fraction just below 1 from rounding up
    // to 86400000, which is no valid QTime; it becomes 23:59:59.999 instead.
    ms = std::min(static_cast<int>(std::lround(fraction * kMsPerDay)), kMsPerDay - 1);
  }
  box->setTime(QTime::fromMSecsSinceStartOfDay(ms));
  return box;
}

std::optional<double> TimeOfBox(const QTimeEdit* box) {
  if (box->time() <= box->minimumTime()) return std::nullopt;
  // The milliseconds go back to a fraction of a day, 2:00 AM being 7200000 / 86400000. The seconds
  // the display leaves out are kept too.
  return static_cast<double>(box->time().msecsSinceStartOfDay()) / kMsPerDay;
}

QComboBox* MakeList(QWidget* parent, const char* name, const char* const* items, int count, int index) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  for (int i = 0; i < count; ++i) box->addItem(items[i]);
  // Set after the items are in, since adding the first item to an empty list selects it. An index
  // of -1 leaves nothing chosen, and Boxes() reads it back as -1.
  box->setCurrentIndex(index);
  return box;
}

QSpinBox* MakeNumberBox(QWidget* parent, const char* name, int value) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(name);
  // The range comes before the value, because a new spin box stops at 99 and would cut 100 down.
  // Values outside 1 to 100 are clamped. The day of the month uses this range as well, so a 32 can
  // be entered here and has to be refused when saving.
  box->setRange(1, 100);
  box->setSingleStep(1);
  box->setValue(value);
  return box;
}

// Check boxes in rows of four.
QCheckBox* AddTick(QWidget* parent, const char* text, int index, int top, bool checked) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QString("cb") + text);
  // Index 6 lands in column 2 of row 1, at x = 12 + 2 * 124 = 260 and y = top + 26. Twelve months
  // fill three rows, seven weekdays two.
  box->setGeometry(12 + (index % 4) * 124, top + (index / 4) * 26, 116, 20);
  box->setChecked(checked);
  return box;
}

}  // namespace

// Fills every page, not just the chosen one, so that switching the frequency shows values already
// loaded. The given boxes are also kept in FBoxes as the base for Boxes().
TformScheduleBackup::TformScheduleBackup(const TScheduleBoxes& boxes, TSeams seams, QWidget* parent)
    : QDialog(parent), FBoxes(boxes), FSeams(std::move(seams)) {
  setObjectName("formScheduleBackup");
  setWindowTitle("Schedule Backup");
  setFixedSize(540, 424);

  AddLabel(this, "Backup Name:", "lblBackupName", QRect(12, 14, 120, 20));
  auto* name = new QLineEdit(QString::fromStdString(boxes.EventName), this);
  name->setObjectName("edBackupName");
  // The event name is shown but can't be edited; Boxes() never reads this control and returns the
  // name it was loaded with.
  name->setReadOnly(true);
  name->setGeometry(136, 12, 392, 24);
  AddLabel(this, "Description:", "lblDescription", QRect(12, 44, 120, 20));
  FDescription = new QLineEdit(QString::fromStdString(boxes.Description), this);
  FDescription->setObjectName("edDescription");
  FDescription->setGeometry(136, 42, 392, 24);
  AddLabel(this, "Run Frequency:", "lblRunFrequency", QRect(12, 74, 120, 20));
  FFrequency = MakeList(this, "cbRunFrequency", kFrequencyNames, 5, boxes.Frequency);
  FFrequency->setGeometry(136, 72, 150, 24);
  AddLabel(this, "Last Run:", "lblLastRunCaption", QRect(12, 104, 120, 20));
  AddLabel(this, "", "lblLastRun", QRect(136, 104, 392, 20))->setText(QString::fromStdString(boxes.LastRun));

  AddLabel(this, "Starting Date:", "lblStartDate", QRect(12, 136, 120, 20));
  FStartDate = MakeDateBox(this, "deStartDate", boxes.StartDate);
  FStartDate->setGeometry(136, 134, 110, 24);
  AddLabel(this, "End Date:", "lblEndDate", QRect(264, 136, 150, 20));
  FEndDate = MakeDateBox(this, "deEndDate", boxes.EndDate);
  FEndDate->setGeometry(418, 134, 110, 24);
  AddLabel(this, "Starting Time:", "lblStartTime", QRect(12, 166, 120, 20));
  FStartTime = MakeTimeBox(this, "teStartTime", boxes.StartTime);
  FStartTime->setGeometry(136, 164, 110, 24);
  AddLabel(this, "Do Not Run Later Than:", "lblEndTime", QRect(264, 166, 150, 20));
  FEndTime = MakeTimeBox(this, "teEndTime", boxes.EndTime);
  FEndTime->setGeometry(418, 164, 110, 24);

  // The pages are stacked on one rectangle, so ShowPage must keep all but one hidden.
  for (int i = 0; i < 5; ++i) {
    FPages[i] = new QGroupBox(kPageTitles[i], this);
    FPages[i]->setObjectName(QString("page") + kFrequencyNames[i]);
    FPages[i]->setGeometry(12, 198, 516, 176);
  }
  AddLabel(FPages[TScheduleBoxes::fqOnce], "Schedule this backup to run only one time", "lblRunOnce",
           QRect(12, 28, 480, 20));
  FHours = AddEveryRow(FPages[TScheduleBoxes::fqHourly], "Hours", "hour(s)", boxes.Hours);
  FDays = AddEveryRow(FPages[TScheduleBoxes::fqDaily], "Days", "day(s)", boxes.Days);
  QGroupBox* weekly = FPages[TScheduleBoxes::fqWeekly];
  FWeeks = AddEveryRow(weekly, "Weeks", "week(s) on", boxes.Weeks);
  for (int d = 0; d < 7; ++d) FWeekDays[d] = AddTick(weekly, kWeekdayNames[d], d, 64, boxes.WeekDays[d]);

  QGroupBox* monthly = FPages[TScheduleBoxes::fqMonthly];
  // Both radio buttons are children of the same group box, which makes Qt treat them as exclusive;
  // checking one is enough to clear the other.
  FOnDay = new QRadioButton("On day", monthly);
  FOnDay->setObjectName("rbOnDay");
  FOnDay->setGeometry(12, 28, 80, 20);
  FDayNumber = MakeNumberBox(monthly, "seDayNumber", boxes.DayNumber);
  FDayNumber->setGeometry(96, 26, 70, 24);
  FOnThe = new QRadioButton("On the", monthly);
  FOnThe->setObjectName("rbOnThe");
  FOnThe->setGeometry(12, 58, 80, 20);
  FOrdinal = MakeList(monthly, "cbOrdinal", kOrdinalNames, 5, boxes.Ordinal);
  FOrdinal->setGeometry(96, 56, 100, 24);
  FWeekday = MakeList(monthly, "cbWeekday", kWeekdayNames, 7, boxes.Weekday);
  FWeekday->setGeometry(204, 56, 120, 24);
  (boxes.OnDay ? FOnDay : FOnThe)->setChecked(true);
  for (int m = 0; m < 12; ++m) FMonths[m] = AddTick(monthly, kMonthNames[m], m, 92, boxes.Months[m]);

  FSave = AddButton(this, "&Save", "btnSave", QRect(260, 386, 84, 28), true);
  FCancel = AddButton(this, "Cancel", "btnCancel", QRect(352, 386, 84, 28));
  FDelete = AddButton(this, "Delete", "btnDelete", QRect(444, 386, 84, 28));

  // The list received its index before anything was connected to it, so the first page has to be
  // shown by hand.
  ShowPage(boxes.Frequency);
  connect(FFrequency, &QComboBox::currentIndexChanged, this, [this](int index) { ShowPage(index); });
  // Save and Delete call the functions supplied by the caller and therefore run through GuardSlot;
  // Cancel merely rejects the dialog.
  connect(FSave, &QPushButton::clicked, this, [this] { GuardSlot([this] { SaveClicked(); }); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FDelete, &QPushButton::clicked, this, [this] { GuardSlot([this] { DeleteClicked(); }); });
}

// Lays out one "Run every: [n] unit" row. The name is a suffix for the object names: "Hours"
// yields lblEveryHours, seHours and lblUnitHours. Each temporary byte array lives until its call
// ends, so the pointers are good only during that call.
QSpinBox* TformScheduleBackup::AddEveryRow(QGroupBox* page, const char* name, const char* unit, int value) {
  AddLabel(page, "Run every:", (QString("lblEvery") + name).toUtf8().constData(), QRect(12, 30, 80, 20));
  QSpinBox* box = MakeNumberBox(page, (QString("se") + name).toUtf8().constData(), value);
  box->setGeometry(96, 28, 70, 24);
  AddLabel(page, unit, (QString("lblUnit") + name).toUtf8().constData(), QRect(174, 30, 120, 20));
  return box;
}

void TformScheduleBackup::ShowPage(int frequency) {
  // An index of -1, an unselected list, matches no page and hides them all.
  for (int i = 0; i < 5; ++i) FPages[i]->setVisible(i == frequency);
}

TScheduleBoxes TformScheduleBackup::Boxes() const {
  // Starting from the loaded boxes keeps the fields that have no editable control, such as
  // EventName, IsNew and LastRun. A new field in TScheduleBoxes keeps its loaded value until it is
  // read here.
  TScheduleBoxes boxes = FBoxes;
  boxes.Description = FDescription->text().toStdString();
  boxes.Frequency = FFrequency->currentIndex();
  boxes.StartDate = DateOfBox(FStartDate);
  boxes.EndDate = DateOfBox(FEndDate);
  boxes.StartTime = TimeOfBox(FStartTime);
  boxes.EndTime = TimeOfBox(FEndTime);
  // The numbers of all pages are read, hidden ones included, so values entered under another
  // frequency are kept rather than reset.
  boxes.Hours = FHours->value();
  boxes.Days = FDays->value();
  boxes.Weeks = FWeeks->value();
  boxes.DayNumber = FDayNumber->value();
  boxes.OnDay = FOnDay->isChecked();
  boxes.Ordinal = FOrdinal->currentIndex();
  boxes.Weekday = FWeekday->currentIndex();
  for (int d = 0; d < 7; ++d) boxes.WeekDays[d] = FWeekDays[d]->isChecked();
  for (int m = 0; m < 12; ++m) boxes.Months[m] = FMonths[m]->isChecked();
  return boxes;
}

void TformScheduleBackup::SaveClicked() {
  // A false answer leaves the dialog open with the input intact for another try. Without a save
  // function the form closes as saved.
  if (FSeams.Save && !FSeams.Save(Boxes())) return;
  FSaved = true;
  accept();
}

void TformScheduleBackup::DeleteClicked() {
  // If the delete function throws, reject() is not reached and the dialog stays open. FSaved is
  // left untouched, so a deletion reports as not saved.
  if (FSeams.Delete) FSeams.Delete();
  reject();
}

bool ExecuteScheduleBackup(TNORVEXSession& remote, const std::string& eventName,
                           std::vector<std::string>& lines, QWidget* parent) {
  // The callback edits the boxes it is handed and answers whether they were saved. The functions
  // given to the form hold references to remote and eventName, which is sound because exec()
  // returns before this call does.
  return EditBackupSchedule(remote, eventName, lines, false, [&](TScheduleBoxes& boxes) {
    TformScheduleBackup form(
        boxes,
        {[&remote](const TScheduleBoxes& edited) { return SaveScheduleEvent(remote, edited); },
         [&remote, &eventName] { DeleteScheduleEvent(remote, eventName); }},
        parent);
    form.exec();
    // Closing the dialog doesn't destroy its widgets, so they can still be read here. On Cancel or
    // Delete the caller's boxes keep their former contents.
    if (form.Saved()) boxes = form.Boxes();
    return form.Saved();
  });
}

}  // namespace norvex
