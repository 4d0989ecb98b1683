#pragma once

#include <QCalendarWidget>
#include <QDateEdit>
#include <QFrame>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hq/reports/report_search_rules.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/ui/picture_mask.h"
#include "hq/ui/popup_search.h"
#include "platform/report/widgets/report_search_dialog.h"

class QLabel;
class QToolButton;

namespace norvex {

class TDataSource;
class TNORVEXTable;

// Where the program's search panels find their tables, and the search list of the lookup boxes.
struct TSearchLookupSettings {
  // "ReportLookup" lives in the system database, the lookup tables in the company database; both in the
  // session named (none: the default session).
  std::string SystemDatabase = "SystemDatabase";
  std::string AppDatabase = "AppDatabase";
  std::string SessionName = "RemoteSession";
  // The search list for a lookup box over its lookup table (F6 and the search button); true when the user
  // chose a record. None: the program's search list over PopupSeams.
  std::function<bool(QWidget* panel, TDataLookupCombo* box, TNORVEXTable* lookupTable)> SearchPopup;
  TPopupSearchSeams PopupSeams;
};

// The year chooser behind a calendar's year button: the years around the shown one in three columns.
class TYearChooser : public QFrame {
 public:
  explicit TYearChooser(int shownYear, QWidget* parent = nullptr);
  static constexpr int kColumns = 3;
  static constexpr int kRows = 7;
  std::function<void(int year)> OnChoose;
};

// A month calendar whose year button opens the three-column year chooser.
class TSearchCalendar : public QCalendarWidget {
 public:
  explicit TSearchCalendar(QWidget* parent = nullptr);
  // Opens the year chooser below the year button (the button's click does the same).
  TYearChooser* ShowYearChooser();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* FYearButton = nullptr;
};

// A date picker: edits a date without its time (the time it was given is kept), 95 pixels wide, with the
// calendar pop-up.
class TSearchDatePicker : public QDateEdit {
 public:
  explicit TSearchDatePicker(QWidget* parent = nullptr);
  void SetDateTime(const QDateTime& value);
  QDateTime DateTime() const;
  // Whether the date is the zero date (30 December 1899), which stands for no date.
  bool IsZero() const;
  static constexpr int kWidth = 95;

 private:
  QTime FTime;
};

// A lookup box over a lookup table: drop-down list style, 20 rows, the "Selected Fields" columns with lines and
// titles; its text is the lookup field. F6 asks for the search list.
class TSearchLookupBox : public TDataLookupCombo {
 public:
  TSearchLookupBox(TDataSource& source, const std::string& lookupField, const std::vector<TLookupColumn>& columns,
                   QWidget* parent = nullptr);
  // The box shows the value (no entry when the table has none).
  void SetValue(const std::string& value);
  std::string Value() const { return currentText().toStdString(); }
  // Fills the list's columns from the lookup table (done before the list drops down).
  void FillColumns();
  void showPopup() override;
  std::function<void()> OnSearchKey;

  // The input picture of the text typed to find an entry: a character the picture refuses is not taken, and
  // the picture shapes the ones it takes (capitals where it asks for them). Empty: any text.
  void SetInputMask(const QString& mask);
  // The text typed since the list dropped down; the entry it starts (ignoring case) is the list's current one.
  const QString& TypedText() const { return FTyped; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A key typed into the box or its list: true when it was one of the typed text's (a character or Backspace).
  bool TypeKey(const QKeyEvent& key);

  TDataSource& FSource;
  std::vector<TLookupColumn> FColumns;
  std::unique_ptr<TPictureMask> FMask;
  QString FTyped;
};

// The magnifier of the lookup boxes' search buttons ("MAGGLASS"), drawn by the program.
QPixmap MagGlassBitmap();

// Dates: one picker in place of the value box.
class TmyDateSimpleSearchPanel : public TSimpleSearchPanel {
 public:
  TmyDateSimpleSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent = nullptr);
  void Init() override;
  bool Valid() override;
  void ShowAllClick() override;
  TSearchDatePicker* Picker() const { return FPicker; }

 private:
  TSearchDatePicker* FPicker;
};

// Dates between: two pickers with "and" between them. The date-time form makes both days whole.
class TmyDateBetweenSearchPanel : public TBetweenSearchPanel {
 public:
  TmyDateBetweenSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent = nullptr);
  void Init() override;
  bool Valid() override;
  void ShowAllClick() override;
  TSearchDatePicker* Picker() const { return FPicker; }
  TSearchDatePicker* Picker2() const { return FPicker2; }

 protected:
  virtual QString Expression() const;

 private:
  TSearchDatePicker* FPicker;
  TSearchDatePicker* FPicker2;
};

class TmyDateTimeBetweenSearchPanel : public TmyDateBetweenSearchPanel {
 public:
  using TmyDateBetweenSearchPanel::TmyDateBetweenSearchPanel;

 protected:
  QString Expression() const override;
};

// Dates in a list: a picker whose date the add button lists.
class TmyDateListSearchPanel : public TInListSearchPanel {
 public:
  TmyDateListSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent = nullptr);
  void Init() override;
  bool Valid() override;
  void ShowAllClick() override;
  void AddDate();
  TSearchDatePicker* Picker() const { return FPicker; }

 private:
  TSearchDatePicker* FPicker;
};

// What every lookup panel holds: the field's "ReportLookup" row read, the lookup table open on "By " + the
// lookup field, and its boxes. Construction fails with the engine's error when the table or the index cannot
// be opened, and with the same error kind for a lookup table name that is not a bare table name.
class TLookupPanelParts {
 public:
  TLookupPanelParts(const TReportSearchField& field, TNORVEXTable& reportLookup, const TSearchLookupSettings& settings);
  ~TLookupPanelParts();
  TLookupPanelParts(const TLookupPanelParts&) = delete;
  TLookupPanelParts& operator=(const TLookupPanelParts&) = delete;

  // Makes a box (and its search button when "Show Button" is set) at the value box's place and width in a
  // holder the panel puts where the value box was.
  TSearchLookupBox* AddBox(QWidget* panel, QWidget* holder, const QPoint& at, int width, const char* name);
  // The search list for the box; after a choice a visible show-all box is ticked exactly when the box is empty.
  void RunSearch(QWidget* panel, TSearchLookupBox* box, QCheckBox* showAll);

  TNORVEXTable& Table() const { return *FTable; }
  const std::string& LookupTable() const { return FLookupTable; }
  const std::string& LookupField() const { return FLookupField; }
  const std::vector<TLookupColumn>& Columns() const { return FColumns; }
  const std::string& Mask() const { return FMask; }
  bool ShowButton() const { return FShowButton; }

 private:
  TSearchLookupSettings FSettings;
  std::string FLookupTable;
  std::string FLookupField;
  std::vector<TLookupColumn> FColumns;
  std::string FMask;
  bool FShowButton = false;
  std::unique_ptr<TNORVEXTable> FTable;
  std::unique_ptr<TDataSource> FSource;
};

class TmyLUSimpleSearchPanel : public TSimpleSearchPanel {
 public:
  TmyLUSimpleSearchPanel(TReportSearchField& field, const std::string& caption, TNORVEXTable& reportLookup,
                         const TSearchLookupSettings& settings, QWidget* parent = nullptr);
  void Init() override;
  bool Valid() override;
  void ShowAllClick() override;
  TSearchLookupBox* LookupBox() const { return FBox; }
  TLookupPanelParts& Parts() { return FParts; }

 private:
  void EnableBox();
  TLookupPanelParts FParts;
  TSearchLookupBox* FBox;
};

class TmyLookupSearchBetweenSearchPanel : public TBetweenSearchPanel {
 public:
  TmyLookupSearchBetweenSearchPanel(TReportSearchField& field, const std::string& caption, TNORVEXTable& reportLookup,
                                    const TSearchLookupSettings& settings, QWidget* parent = nullptr);
  void Init() override;
  bool Valid() override;
  void ShowAllClick() override;
  TSearchLookupBox* LookupBox() const { return FBox; }
  TSearchLookupBox* LookupBox2() const { return FBox2; }
  TLookupPanelParts& Parts() { return FParts; }

 private:
  TLookupPanelParts FParts;
  TSearchLookupBox* FBox;
  TSearchLookupBox* FBox2;
};

class TmyLookupListSearchPanel : public TInListSearchPanel {
 public:
  TmyLookupListSearchPanel(TReportSearchField& field, const std::string& caption, TNORVEXTable& reportLookup,
                           const TSearchLookupSettings& settings, QWidget* parent = nullptr);
  void Init() override;
  bool Valid() override;
  void ShowAllClick() override;
  void AddValue();
  TSearchLookupBox* LookupBox() const { return FBox; }
  TLookupPanelParts& Parts() { return FParts; }

 private:
  TLookupPanelParts FParts;
  TSearchLookupBox* FBox;
};

}  // namespace norvex
