#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "maintenance/tarnock/core/backup_schedule.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace norvex {

// "Schedule Backup": the boxes of one server event. Only the page of the chosen frequency shows. "&Save" (the
// default button) hands the boxes to the save function and closes only when it answers true; "Delete" calls
// the delete function at once, without a question, and closes as not saved; "Cancel" and Esc close.
//
// The date and time boxes may be empty, which Qt's date and time boxes cannot be: an empty box holds its
// lowest value, shown as a blank and read back as empty. For a date box that is 30 December 1899 (day 0), for
// a time box midnight: a start at midnight is what an empty start means to the server anyway, and an end at
// midnight (a window of no length) reads as the open end.
class TformScheduleBackup : public QDialog {
 public:
  struct TSeams {
    std::function<bool(const TScheduleBoxes& boxes)> Save;
    std::function<void()> Delete;
  };

  TformScheduleBackup(const TScheduleBoxes& boxes, TSeams seams, QWidget* parent = nullptr);

  // The boxes as they stand.
  TScheduleBoxes Boxes() const;
  bool Saved() const { return FSaved; }

  void SaveClicked();
  void DeleteClicked();

  QComboBox* FrequencyBox() const { return FFrequency; }
  // The page of each frequency, "Run Once" first.
  QGroupBox* Page(int frequency) const { return FPages[frequency]; }
  QDateEdit* StartDateBox() const { return FStartDate; }
  QDateEdit* EndDateBox() const { return FEndDate; }
  QTimeEdit* StartTimeBox() const { return FStartTime; }
  QTimeEdit* EndTimeBox() const { return FEndTime; }
  QSpinBox* HoursBox() const { return FHours; }
  QSpinBox* DaysBox() const { return FDays; }
  QSpinBox* WeeksBox() const { return FWeeks; }
  QSpinBox* DayNumberBox() const { return FDayNumber; }
  QRadioButton* OnDayButton() const { return FOnDay; }
  QRadioButton* OnTheButton() const { return FOnThe; }
  QComboBox* OrdinalBox() const { return FOrdinal; }
  QComboBox* WeekdayBox() const { return FWeekday; }
  QCheckBox* WeekDayBox(int day) const { return FWeekDays[day]; }
  QCheckBox* MonthBox(int month) const { return FMonths[month]; }
  QPushButton* SaveButton() const { return FSave; }
  QPushButton* CancelButton() const { return FCancel; }
  QPushButton* DeleteButton() const { return FDelete; }

 private:
  void ShowPage(int frequency);
  QSpinBox* AddEveryRow(QGroupBox* page, const char* name, const char* unit, int value);

  TScheduleBoxes FBoxes;
  TSeams FSeams;
  bool FSaved = false;
  QLineEdit* FDescription;
  QComboBox* FFrequency;
  QDateEdit* FStartDate;
  QDateEdit* FEndDate;
  QTimeEdit* FStartTime;
  QTimeEdit* FEndTime;
  std::array<QGroupBox*, 5> FPages{};
  QSpinBox* FHours;
  QSpinBox* FDays;
  QSpinBox* FWeeks;
  QSpinBox* FDayNumber;
  QRadioButton* FOnDay;
  QRadioButton* FOnThe;
  QComboBox* FOrdinal;
  QComboBox* FWeekday;
  std::array<QCheckBox*, 7> FWeekDays{};
  std::array<QCheckBox*, 12> FMonths{};
  QPushButton* FSave;
  QPushButton* FCancel;
  QPushButton* FDelete;
};

}  // namespace norvex
