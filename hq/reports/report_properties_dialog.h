#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "hq/reports/report_saving.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace norvex {

class TReportPipeline;

// The display format of dates and times in the report windows (FormatDateTime's letters). Empty (as the
// program runs): the program's date-time format, MyDateTimeFormat.
std::string& ReportDateTimeFormat();
// A date-time (days since 1899-12-30) as the report windows show it.
std::string ReportDateTimeText(double value);
// What "&Help" of the report windows opens, by help context; none: nothing.
std::function<void(int context)>& ReportHelpHandler();

// The properties of the report in the designer. The password boxes hold, until typed into, the stored value
// ("Password"); a typed password is stored transformed at the next save. Closing (OK or "Save", F3) is
// refused while the two password boxes differ. Double-clicking "Date Created:" switches the factory flag.
class TformReportProperties : public QDialog {
 public:
  static constexpr int kHelpContext = 78;

  explicit TformReportProperties(QWidget* owner = nullptr);

  // A new report: "Version" "1", "Category" "None", not a favorite, no dates.
  void FillNew();
  // A stored report: the pipeline's current row; both password boxes get its "Password".
  void FillFrom(TReportPipeline& pipeline);
  // The values a save stores.
  TReportItemProperties Values() const;

  bool SetAsFactoryReport() const { return FSetAsFactoryReport; }
  void SetFactory(bool value);
  void ToggleFactory() { SetFactory(!FSetAsFactoryReport); }

  void done(int result) override;

  QLabel* labPassword;
  QLineEdit* edPassword;
  QLabel* labConfirm;
  QLineEdit* edConfirm;
  QLabel* labVersion;
  QLineEdit* edVersion;
  QLabel* labCategory;
  QComboBox* cbCategory;
  QLabel* labAuthor;
  QLineEdit* edAuthor;
  QLabel* labDescription;
  QPlainTextEdit* memDescription;
  QCheckBox* chkFavorite;
  QLabel* labDateCreated;
  QLabel* labDateCreatedValue;
  QLabel* labDateModified;
  QLabel* labDateModifiedValue;
  QLabel* labFactory;
  QLabel* labFactoryValue;
  QPushButton* btnOk;
  QPushButton* btnHelp;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string FFilledPassword;
  bool FSetAsFactoryReport = false;
};

// The one properties dialog of the designer's report (at most one exists).
TformReportProperties* ReportProperties();
// Replaces the dialog by a new one: for a new report without a pipeline, else from the pipeline's current row
// when it has records.
void InitializeReportProperties(QWidget* owner, TReportPipeline* pipeline);
// The designer's "Report Properties...": shows the dialog modally when there is one.
void ShowReportProperties();
// At the save end: the dialog's values into the properties the save stores, when there is a dialog.
void SaveReportProperties(TReportItemProperties& properties);
// A factory report's copy is made: the dialog's factory flag is cleared.
void NotFactoryReport();
// The designer closed: the dialog is freed.
void FinalizeReportProperties();

}  // namespace norvex
