/*
 * Replaces the value boxes of the platform's search panels with date pickers and lookup boxes.
 * Each panel's constructor puts a holder where the platform's edit box was and hides that box;
 * Init loads the field's stored values into the new controls, ShowAllClick enables or disables
 * them, and Valid writes ShowAll and Expression back to the field. The lookup panels share
 * TLookupPanelParts, which reads the field's "ReportLookup" row, opens the lookup table and builds
 * boxes over it. Pairs and lists are stored in the expression as comma-separated text.
 */
#include "hq/reports/report_search_panels.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

#include <optional>

#include "engine/components/table_component.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/field.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {
namespace {

// Side of the square search button in pixels; AddBox takes it off the width of the lookup box.
constexpr int kButtonSize = 22;
// The zero date, which a picker shows for no date.
const QDate kZeroDate(1899, 12, 30);

// A holder for controls placed by position where a value box of the platform's panel was.
QWidget* NewHolder(QHBoxLayout* controls, QWidget* valueBox, const char* name) {
  // The holder takes the value box's index and pushes that box one place on, where it takes no
  // room once hidden. The value box is kept, not deleted, because the platform's base panel still
  // owns and uses it.
  auto* holder = new QWidget;
  holder->setObjectName(name);
  controls->insertWidget(controls->indexOf(valueBox), holder, 0, Qt::AlignLeft | Qt::AlignTop);
  valueBox->hide();
  return holder;
}

// The controls are placed by hand, without a layout, so the holder needs a fixed size. QRect's
// right edge is inclusive: one picker 95 wide at x 0 ends at 94, and adding 1 gives 95. Call this
// after the last child is placed.
void FitHolder(QWidget* holder) { holder->setFixedSize(holder->childrenRect().bottomRight().x() + 1,
                                                       holder->childrenRect().bottomRight().y() + 1); }

// The picker's date as it reads, or the first value of the field's expression as a date-time.
QDateTime ValueAt(const std::vector<std::string>& values, size_t i) {
  // An index past the end gives an invalid date-time, so callers can ask for a second value that
  // was never stored and test isValid().
  return i < values.size() ? ReadSearchDateTime(values[i]) : QDateTime();
}

// Adds the text to the list unless it is empty or listed, selecting the new entry.
void AddToList(QListWidget* list, const QString& text) {
  // The comparison is on the whole text, so two spellings of the same value are two entries.
  if (text.isEmpty() || !list->findItems(text, Qt::MatchExactly).isEmpty()) return;
  list->addItem(text);
  list->setCurrentRow(list->count() - 1);
}

// Entries keep their list order: "A" and "B" give "A,B", and an empty list gives "", which
// ShowAllWhenEmpty relies on.
std::string JoinList(const QListWidget* list) {
  std::string joined;
  for (int i = 0; i < list->count(); ++i) {
    if (i > 0) joined += ',';
    joined += list->item(i)->text().toStdString();
  }
  return joined;
}

// The platform's add button works on its own (hidden) box; these panels add from their own control.
void RewireAddButton(TInListSearchPanel* panel, std::function<void()> add) {
  // The disconnect must come first: it drops every clicked connection from the button to this
  // panel, and the new one has the panel as its context too.
  QObject::disconnect(panel->AddButton(), &QPushButton::clicked, panel, nullptr);
  QObject::connect(panel->AddButton(), &QPushButton::clicked, panel, [add] { GuardSlot(add); });
}

// Enables the controls exactly while show-all is clear, focusing the first when it is usable.
void EnableFor(QCheckBox* showAll, std::initializer_list<QWidget*> controls, bool focus) {
  // The list must hold at least one control, since its first element is read for the focus. The
  // visibility test skips the focus while the panel is not on screen.
  for (QWidget* c : controls) c->setEnabled(!showAll->isChecked());
  QWidget* first = *controls.begin();
  if (focus && first->isEnabled() && first->isVisible()) first->setFocus();
}

// An empty expression of a field that may be dropped drops it.
void ShowAllWhenEmpty(TReportSearchField& field) {
  // Runs after Valid has set both ShowAll and Expression. A mandatory field is left unchanged,
  // even with an empty expression.
  if (field.Expression.empty() && !field.Mandatory) field.ShowAll = true;
}

}  // namespace

// --- year chooser and calendar

TYearChooser::TYearChooser(int shownYear, QWidget* parent) : QFrame(parent, Qt::Popup) {
  setObjectName("YearChooser");
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::Box);
  auto* grid = new QGridLayout(this);
  grid->setSpacing(0);
  // The shown year lands in the middle of the grid: 7 rows of 3 make 21 years and 21 / 2 is 10, so
  // for 2024 the first is 2014, the last 2034, and 2024 sits in row 3, column 1, counting from 0.
  const int first = shownYear - (kRows * kColumns) / 2;
  for (int i = 0; i < kRows * kColumns; ++i) {
    const int year = first + i;
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("Year%1").arg(year));
    button->setText(QString::number(year));
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setChecked(year == shownYear);
    grid->addWidget(button, i / kColumns, i % kColumns);
    connect(button, &QToolButton::clicked, this, [this, year] {
      GuardSlot([this, year] {
        // The choice is reported before the close, because WA_DeleteOnClose makes closing the end
        // of this object. For the same reason a chooser has to be created with new.
        if (OnChoose) OnChoose(year);
        close();
      });
    });
  }
}

TSearchCalendar::TSearchCalendar(QWidget* parent) : QCalendarWidget(parent) {
  setObjectName("Calendar");
  // The calendar's own year button opens a spin box; ours opens the chooser instead.
  FYearButton = findChild<QToolButton*>("qt_calendar_yearbutton");
  // The button is found by an object name internal to Qt, so it may be missing. Then no filter is
  // installed, the calendar keeps its own behaviour, and ShowYearChooser anchors to the calendar
  // itself.
  if (FYearButton != nullptr) FYearButton->installEventFilter(this);
}

TYearChooser* TSearchCalendar::ShowYearChooser() {
  auto* chooser = new TYearChooser(yearShown(), this);
  // Only the displayed page changes: the month stays, and the selected date is not touched until
  // the user picks a day.
  chooser->OnChoose = [this](int year) { setCurrentPage(year, monthShown()); };
  QWidget* anchor = FYearButton != nullptr ? FYearButton : this;
  // The chooser is a pop-up window, so its position is in screen coordinates: the anchor's lower
  // left corner.
  chooser->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
  chooser->show();
  return chooser;
}

// Press, release and double click on the year button are all swallowed, so Qt's button never sees
// a click and its spin box stays shut. The chooser opens on the release only, which makes it
// appear once per click.
bool TSearchCalendar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FYearButton && (event->type() == QEvent::MouseButtonPress ||
                                 event->type() == QEvent::MouseButtonRelease ||
                                 event->type() == QEvent::MouseButtonDblClick)) {
    if (event->type() == QEvent::MouseButtonRelease) GuardSlot([this] { ShowYearChooser(); });
    return true;
  }
  return QCalendarWidget::eventFilter(watched, event);
}

// --- picker

TSearchDatePicker::TSearchDatePicker(QWidget* parent) : QDateEdit(parent) {
  setObjectName("DatePicker");
  setDisplayFormat("M/d/yyyy");
  // The zero date has to be inside the range, or the picker could not hold it and IsZero could
  // never be true.
  setMinimumDate(kZeroDate);
  setCalendarPopup(true);
  // Qt accepts a calendar widget only while the calendar pop-up is on, so this has to follow
  // setCalendarPopup.
  setCalendarWidget(new TSearchCalendar(this));
  setFixedWidth(kWidth);
  SetDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
}

// Qt ignores an invalid date here, so the shown date stays, while FTime becomes invalid and
// DateTime falls back to midnight.
void TSearchDatePicker::SetDateTime(const QDateTime& value) {
  setDate(value.date());
  FTime = value.time();
}

// Joins the edited date with the time last given. After SetDateTime with 3/5/2024 14:30, picking
// 3/7/2024 gives 3/7/2024 14:30.
QDateTime TSearchDatePicker::DateTime() const { return QDateTime(date(), FTime.isValid() ? FTime : QTime(0, 0)); }

bool TSearchDatePicker::IsZero() const { return date() == kZeroDate; }

// --- lookup box

QPixmap MagGlassBitmap() {
  QPixmap pixmap(16, 16);
  // A new pixmap has undefined contents, so it is cleared to transparent before the drawing. The
  // lens is a circle of radius 4 around (6, 6), and the handle runs from its lower right to (14,
  // 14).
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 40, 40), 2));
  p.setBrush(QColor(200, 230, 255));
  p.drawEllipse(QRectF(2, 2, 8, 8));
  p.setPen(QPen(QColor(90, 60, 20), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(10, 10), QPointF(14, 14));
  return pixmap;
}

TSearchLookupBox::TSearchLookupBox(TDataSource& source, const std::string& lookupField,
                                   const std::vector<TLookupColumn>& columns, QWidget* parent)
    : TDataLookupCombo(parent), FSource(source), FColumns(columns) {
  setEditable(false);
  setMaxVisibleItems(20);
  auto* view = new QTableView;
  view->setShowGrid(true);
  view->verticalHeader()->hide();
  view->horizontalHeader()->show();
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The combo takes ownership of the view. FillColumns later casts it back to QTableView to set
  // widths and hide a column, so another view type would lose both.
  setView(view);
  view->installEventFilter(this);
  SetListSource(&source);
  // Key and list field are the same, so the stored value and the visible text are one string;
  // Value can therefore simply return currentText.
  SetKeyField(lookupField);
  SetListField(lookupField);
  ShowKey(std::string());
}

void TSearchLookupBox::SetValue(const std::string& value) { ShowKey(value); }

// Walks the whole lookup table to collect the texts of the chosen columns, then writes them beside
// the box's own column. A list that is closed or not in browse state is left alone, since the walk
// moves its cursor.
void TSearchLookupBox::FillColumns() {
  TDataSet* list = FSource.DataSet();
  if (list == nullptr || !list->Active() || list->State() != dsBrowse) return;
  const size_t columnCount = FColumns.size();
  std::vector<TField*> fields;
  // A chosen column the table does not have gives a null field here; it keeps its place and is
  // filled with empty texts.
  for (const TLookupColumn& column : FColumns) fields.push_back(list->FindField(column.FieldName));
  // The texts are read first: giving the controls back makes the box read its list again, which starts the
  // list's rows afresh.
  std::vector<std::vector<QString>> texts;
  const std::string shown = Value();
  list->DisableControls();
  // The walk ends past the last record, so the bookmark is what brings the table back to its
  // record afterwards.
  const TBookmark current = list->GetBookmark();
  try {
    for (list->First(); !list->Eof(); list->Next()) {
      std::vector<QString>& row = texts.emplace_back();
      for (TField* field : fields) row.push_back(field == nullptr ? QString() : QString::fromStdString(field->AsString()));
    }
    if (!current.empty()) list->GotoBookmark(current);
  } catch (...) {
    // DisableControls has to be paired on the failing path too, or the controls on this table
    // would stay frozen.
    list->EnableControls();
    throw;
  }
  list->EnableControls();
  // The box has just read its list again, so the value it showed before is set once more.
  SetValue(shown);

  auto* items = qobject_cast<QStandardItemModel*>(model());
  if (items == nullptr) return;
  // Column 0 belongs to the box, so chosen column c goes to model column c + 1; two chosen columns
  // make three in all.
  items->setColumnCount(static_cast<int>(1 + columnCount));
  auto* view = qobject_cast<QTableView*>(this->view());
  for (size_t c = 0; c < columnCount; ++c) {
    const int column = static_cast<int>(c + 1);
    items->setHorizontalHeaderItem(column, new QStandardItem(QString::fromStdString(FColumns[c].Title)));
    bool ok = false;
    // The width is stored as text and counts characters: "12" with an average character of 7
    // pixels gives 84. Text that is not a number, or is zero or negative, leaves the view's width.
    const int chars = QString::fromStdString(FColumns[c].Width).toInt(&ok);
    if (view != nullptr && ok && chars > 0) view->setColumnWidth(column, chars * fontMetrics().averageCharWidth());
  }
  // Texts and box rows are paired by position, so both must come from the table in the same order.
  // The row count limit drops texts the box has no row for.
  for (size_t r = 0; r < texts.size() && static_cast<int>(r) < items->rowCount(); ++r) {
    for (size_t c = 0; c < columnCount; ++c)
      items->setItem(static_cast<int>(r), static_cast<int>(c + 1), new QStandardItem(texts[r][c]));
  }
  // The box's own column holds the lookup field; the list shows the chosen columns when there are any.
  if (view != nullptr) view->setColumnHidden(0, columnCount > 0);
}

// Columns are filled before the base class shows the list, and the typed text starts afresh.
// Installing the filter at each opening does not stack, as Qt keeps one entry per filter object.
void TSearchLookupBox::showPopup() {
  GuardSlot([this] { FillColumns(); });
  FTyped.clear();
  TDataLookupCombo::showPopup();
  // Keys typed while the list is down go to the list's window.
  if (QWidget* popup = view()->window(); popup != nullptr && popup != window()) popup->installEventFilter(this);
}

void TSearchLookupBox::SetInputMask(const QString& mask) {
  FMask = mask.isEmpty() ? nullptr : std::make_unique<TPictureMask>(mask);
}

// True means the key is used up, which includes a character the mask refused; false lets the
// caller pass it on. Keys with Ctrl, Alt or Meta are never typed text, while Shift is allowed for
// capitals.
bool TSearchLookupBox::TypeKey(const QKeyEvent& key) {
  if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  QString typed;
  if (key.key() == Qt::Key_Backspace) {
    // With nothing typed this asks for left(-1), for which Qt returns the whole string, here still
    // empty. The shortened text does not go through the mask again.
    typed = FTyped.left(FTyped.size() - 1);
  } else if (!key.text().isEmpty() && key.text().at(0).isPrint()) {
    typed = FTyped + key.text();
    if (FMask) {
      std::optional<QString> shaped = FMask->Shape(typed);
      if (!shaped) return true;  // refused: the typed text stays as it was
      typed = *shaped;
    }
  } else {
    return false;
  }
  // Typing drops the list down; the first entry the typed text starts becomes the current one.
  if (!view()->isVisible()) showPopup();
  // Stored only now because showPopup clears FTyped; set earlier, the key that opened the list
  // would be lost.
  FTyped = typed;
  if (FTyped.isEmpty()) return true;
  // With entries Adams, Baker and Bell, typing "b" marks Baker and "be" marks Bell. Only the
  // view's current row moves, not the box's value, and without a match the mark stays where it
  // was.
  for (int row = 0; row < count(); ++row) {
    if (itemText(row).startsWith(FTyped, Qt::CaseInsensitive)) {
      view()->setCurrentIndex(model()->index(row, modelColumn()));
      break;
    }
  }
  return true;
}

// F6 without modifiers is used up even when no OnSearchKey is set. Other keys are offered to
// TypeKey first, and the combo gets what it declines.
void TSearchLookupBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F6 && event->modifiers() == Qt::NoModifier) {
    if (OnSearchKey) GuardSlot([this] { OnSearchKey(); });
    return;
  }
  if (TypeKey(*event)) return;
  TDataLookupCombo::keyPressEvent(event);
}

// While the list is down, keys reach the view or its window instead of the box. Those TypeKey
// declines, such as the arrows and Enter, go on to the base class and keep their usual effect.
bool TSearchLookupBox::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == view() || watched == view()->window()) && event->type() == QEvent::KeyPress &&
      TypeKey(*static_cast<QKeyEvent*>(event)))
    return true;
  return TDataLookupCombo::eventFilter(watched, event);
}

// --- date panels

TmyDateSimpleSearchPanel::TmyDateSimpleSearchPanel(TReportSearchField& field, const std::string& caption,
                                                   QWidget* parent)
    : TSimpleSearchPanel(field, caption, parent) {
  QWidget* holder = NewHolder(Controls(), EditBox(), "Pickers");
  FPicker = new TSearchDatePicker(holder);
  FPicker->move(0, 0);
  FitHolder(holder);
  Controls()->addStretch();
}

void TmyDateSimpleSearchPanel::Init() {
  TSimpleSearchPanel::Init();
  const std::vector<std::string> values = Values();
  if (!values.empty()) {
    const QDateTime first = ValueAt(values, 0);
    // A stored value that is empty or unreadable becomes the current date and time. With no values
    // at all, a mandatory field gets today at midnight and an optional one keeps what the picker
    // already shows.
    FPicker->SetDateTime(values[0].empty() || !first.isValid() ? QDateTime::currentDateTime() : first);
  } else if (Field().Mandatory) {
    FPicker->SetDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
  }
  EnableFor(ShowAllBox(), {FPicker}, false);
}

// The expression is cleared first, so ticking show-all and picking the zero date both end as
// empty. Empty means a warning and false for a mandatory field, and show-all for an optional one.
bool TmyDateSimpleSearchPanel::Valid() {
  TReportSearchField& field = Field();
  field.Expression.clear();
  field.ShowAll = ShowAllBox()->isChecked();
  if (!field.ShowAll && !FPicker->IsZero()) field.Expression = SearchDateTimeText(FPicker->DateTime()).toStdString();
  if (field.Expression.empty()) {
    if (field.Mandatory) {
      Dialogs::ShowWarning(field.FieldName + " cannot be left blank");
      return false;
    }
    field.ShowAll = true;
  }
  return true;
}

void TmyDateSimpleSearchPanel::ShowAllClick() {
  TSimpleSearchPanel::ShowAllClick();
  EnableFor(ShowAllBox(), {FPicker}, true);
}

TmyDateBetweenSearchPanel::TmyDateBetweenSearchPanel(TReportSearchField& field, const std::string& caption,
                                                     QWidget* parent)
    : TBetweenSearchPanel(field, caption, parent) {
  QWidget* holder = NewHolder(Controls(), EditBox(), "Pickers");
  EditBox2()->hide();
  FPicker = new TSearchDatePicker(holder);
  FPicker->move(0, 0);
  QLabel* label = AndLabel();
  // Changing a widget's parent hides it and childrenRect leaves hidden children out, so the label
  // is shown again before FitHolder measures. Its size is settled first because the second picker
  // depends on it: with a label 25 wide, the label starts at 95 + 5 = 100 and the second picker at
  // 130.
  label->setParent(holder);
  label->adjustSize();
  label->move(FPicker->x() + FPicker->width() + 5, FPicker->y());
  label->show();
  FPicker2 = new TSearchDatePicker(holder);
  FPicker2->setObjectName("DatePicker2");
  FPicker2->move(label->x() + label->width() + 5, FPicker->y());
  FitHolder(holder);
  Controls()->addStretch();
}

void TmyDateBetweenSearchPanel::Init() {
  TBetweenSearchPanel::Init();
  const std::vector<std::string> values = Values();
  TSearchDatePicker* pickers[] = {FPicker, FPicker2};
  for (size_t i = 0; i < 2; ++i) {
    // "1/1/1980" is the stored stand-in for "today".
    const bool now = i < values.size() && QString::fromStdString(values[i]).compare("1/1/1980", Qt::CaseInsensitive) == 0;
    const QDateTime value = now ? QDateTime::currentDateTime() : ValueAt(values, i);
    // A missing or unreadable value leaves that picker unchanged. With the single stored value
    // "1/1/1980", the first picker gets the current moment and the second keeps its date.
    if (value.isValid()) pickers[i]->SetDateTime(value);
  }
  EnableFor(ShowAllBox(), {FPicker, FPicker2}, false);
}

// Valid calls this through the virtual function, so the date-time panel changes the stored text by
// overriding this alone.
QString TmyDateBetweenSearchPanel::Expression() const {
  return SearchDateText(FPicker->date()) + "," + SearchDateText(FPicker2->date());
}

QString TmyDateTimeBetweenSearchPanel::Expression() const {
  // Both whole days are included.
  return SearchDateText(Picker()->date()) + " 12:00:00 AM," + SearchDateText(Picker2()->date()) + " 11:59:59 PM";
}

bool TmyDateBetweenSearchPanel::Valid() {
  TReportSearchField& field = Field();
  field.ShowAll = ShowAllBox()->isChecked();
  // Show-all discards the picked dates from the field but not from the pickers, so clearing the
  // box brings them back into use.
  field.Expression = field.ShowAll ? std::string() : Expression().toStdString();
  ShowAllWhenEmpty(field);
  return true;
}

void TmyDateBetweenSearchPanel::ShowAllClick() {
  TBetweenSearchPanel::ShowAllClick();
  EnableFor(ShowAllBox(), {FPicker, FPicker2}, true);
}

TmyDateListSearchPanel::TmyDateListSearchPanel(TReportSearchField& field, const std::string& caption,
                                               QWidget* parent)
    : TInListSearchPanel(field, caption, parent) {
  QWidget* holder = NewHolder(Controls(), EditBox(), "Pickers");
  FPicker = new TSearchDatePicker(holder);
  FPicker->move(0, 0);
  FitHolder(holder);
  RewireAddButton(this, [this] { AddDate(); });
}

void TmyDateListSearchPanel::Init() {
  TInListSearchPanel::Init();
  EnableFor(ShowAllBox(), {FPicker}, false);
}

void TmyDateListSearchPanel::AddDate() {
  // The entry is the picker's text in its M/d/yyyy display format, so the same date always reads
  // the same and adding it twice lists it once.
  AddToList(ListBox(), FPicker->text());
  FPicker->setFocus();
}

bool TmyDateListSearchPanel::Valid() {
  TReportSearchField& field = Field();
  field.ShowAll = ShowAllBox()->isChecked();
  // Only listed dates count: a date still standing in the picker is not part of the expression
  // until it has been added.
  field.Expression = field.ShowAll ? std::string() : JoinList(ListBox());
  ShowAllWhenEmpty(field);
  return true;
}

void TmyDateListSearchPanel::ShowAllClick() {
  TInListSearchPanel::ShowAllClick();
  EnableFor(ShowAllBox(), {FPicker}, true);
}

// --- lookup panels

TLookupPanelParts::TLookupPanelParts(const TReportSearchField& field, TNORVEXTable& reportLookup,
                                     const TSearchLookupSettings& settings)
    : FSettings(settings) {
  // The row is copied into members because the table is shared by the panels and the next FindKey
  // moves its cursor. Without a row the members keep their empty defaults and no search button is
  // made.
  if (reportLookup.FindKey({Variant(field.TableName), Variant(field.FieldName)})) {
    FLookupField = reportLookup.FieldByName("Lookup Field")->AsString();
    FLookupTable = reportLookup.FieldByName("Lookup Table")->AsString();
    FColumns = ParseSelectedFields(reportLookup.FieldByName("Selected Fields")->AsString());
    FMask = reportLookup.FieldByName("Mask")->AsString();
    FShowButton = reportLookup.FieldByName("Show Button")->AsBoolean();
  }
  // Each panel opens a table of its own, so moving through one list does not disturb another
  // panel's record.
  FTable = std::make_unique<TNORVEXTable>(nullptr);
  if (!FSettings.SessionName.empty()) FTable->SetSessionName(FSettings.SessionName);
  FTable->SetDatabaseName(FSettings.AppDatabase);
  // Only a table of the company database: a stored name with a folder in it fails as a missing table would.
  if (!IsBareLookupTableName(FLookupTable)) {
    // The context carries the database and table names, so the error tells which lookup could not
    // be opened.
    TNORVEXErrorContext context;
    context.FLastErrorDatabaseName = FSettings.AppDatabase;
    context.FLastErrorTableName = FLookupTable;
    throw ENORVEXEngineError(NORVEX_OSENOENT, context);
  }
  FTable->SetTableName(FLookupTable);
  // A lookup field "Name" needs an index called "By Name" on the lookup table; a missing index
  // makes Open fail.
  FTable->SetIndexName("By " + FLookupField);
  FTable->Open();
  FSource = std::make_unique<TDataSource>(nullptr);
  // FSource is declared after FTable and so is destroyed before it, which means the source never
  // outlives its data set.
  FSource->SetDataSet(FTable.get());
}

TLookupPanelParts::~TLookupPanelParts() = default;

TSearchLookupBox* TLookupPanelParts::AddBox(QWidget* panel, QWidget* holder, const QPoint& at, int width,
                                            const char* name) {
  auto* box = new TSearchLookupBox(*FSource, FLookupField, FColumns, holder);
  box->setObjectName(name);
  // The button's room comes out of the box: a width of 120 leaves 98 for the box, and the button
  // starts at 99 after a gap of one pixel.
  const int boxWidth = FShowButton ? width - kButtonSize : width;
  box->setGeometry(at.x(), at.y(), boxWidth, box->sizeHint().height());
  // Found by object name among the panel's children, so it must exist before AddBox runs. A null
  // result is allowed, as RunSearch tests for it.
  auto* showAll = panel->findChild<QCheckBox*>("ShowAll");
  // Both F6 and the button call RunSearch with a captured this, so the parts object must stay at
  // its address as long as the box lives.
  box->OnSearchKey = [this, panel, box, showAll] { RunSearch(panel, box, showAll); };
  box->SetInputMask(QString::fromStdString(FMask));
  if (FShowButton) {
    auto* button = new QToolButton(holder);
    button->setObjectName(QString::fromLatin1(name) + "SearchButton");
    button->setAutoRaise(true);
    button->setIcon(QIcon(MagGlassBitmap()));
    button->setGeometry(box->x() + box->width() + 1, box->y(), kButtonSize, kButtonSize);
    QObject::connect(button, &QToolButton::clicked, panel,
                     [this, panel, box, showAll] { GuardSlot([=, this] { RunSearch(panel, box, showAll); }); });
  }
  FitHolder(holder);
  return box;
}

void TLookupPanelParts::RunSearch(QWidget* panel, TSearchLookupBox* box, QCheckBox* showAll) {
  // A SearchPopup in the settings takes the place of the program's own search list entirely;
  // PopupSeams is then not used.
  const bool chosen = FSettings.SearchPopup
                          ? FSettings.SearchPopup(panel, box, FTable.get())
                          : TformPopupSearch::Execute(panel, box, nullptr, FTable.get(), FSettings.PopupSeams);
  // A cancelled search leaves show-all as it was. isHidden asks whether the check box itself is
  // hidden, not whether the dialog is on screen.
  if (chosen && showAll != nullptr && !showAll->isHidden()) showAll->setChecked(box->currentText().isEmpty());
}

TmyLUSimpleSearchPanel::TmyLUSimpleSearchPanel(TReportSearchField& field, const std::string& caption,
                                               TNORVEXTable& reportLookup, const TSearchLookupSettings& settings,
                                               QWidget* parent)
    : TSimpleSearchPanel(field, caption, parent), FParts(field, reportLookup, settings) {
  // The size hint is used because no layout has run yet in the constructor, so the edit box has no
  // final width.
  const int width = EditBox()->sizeHint().width();
  QWidget* holder = NewHolder(Controls(), EditBox(), "LookupBoxes");
  FBox = FParts.AddBox(this, holder, QPoint(0, 0), width, "LookupBox");
  Controls()->addStretch();
}

void TmyLUSimpleSearchPanel::Init() {
  TSimpleSearchPanel::Init();
  const std::vector<std::string> values = Values();
  FBox->SetValue(values.empty() ? std::string() : values[0]);
  EnableBox();
}

void TmyLUSimpleSearchPanel::EnableBox() {
  // The box follows the check box only while that is offered.
  if (!ShowAllBox()->isHidden()) FBox->setEnabled(!ShowAllBox()->isChecked());
}

bool TmyLUSimpleSearchPanel::Valid() {
  TReportSearchField& field = Field();
  field.Expression.clear();
  field.ShowAll = ShowAllBox()->isChecked();
  // With show-all ticked the mandatory test is skipped and the expression stays empty, whatever
  // the box shows.
  if (!field.ShowAll) {
    field.Expression = FBox->Value();
    // A mandatory lookup left empty keeps the dialog open without a word.
    if (field.Mandatory && field.Expression.empty()) return false;
  }
  ShowAllWhenEmpty(field);
  return true;
}

void TmyLUSimpleSearchPanel::ShowAllClick() {
  TSimpleSearchPanel::ShowAllClick();
  EnableBox();
  if (FBox->isEnabled() && FBox->isVisible()) FBox->setFocus();
}

TmyLookupSearchBetweenSearchPanel::TmyLookupSearchBetweenSearchPanel(TReportSearchField& field,
                                                                     const std::string& caption,
                                                                     TNORVEXTable& reportLookup,
                                                                     const TSearchLookupSettings& settings,
                                                                     QWidget* parent)
    : TBetweenSearchPanel(field, caption, parent), FParts(field, reportLookup, settings) {
  const int width = EditBox()->sizeHint().width();
  // Each box gets its own holder at its own edit box's index, so whatever the layout has between
  // the two edit boxes stays between the lookup boxes.
  FBox = FParts.AddBox(this, NewHolder(Controls(), EditBox(), "LookupBoxes"), QPoint(0, 0), width, "begin");
  FBox2 = FParts.AddBox(this, NewHolder(Controls(), EditBox2(), "LookupBoxes2"), QPoint(0, 0), width, "end");
  Controls()->addStretch();
}

void TmyLookupSearchBetweenSearchPanel::Init() {
  TBetweenSearchPanel::Init();
  const std::vector<std::string> values = Values();
  FBox->SetValue(values.empty() ? std::string() : values[0]);
  // A single stored value fills only the first box; the second is emptied rather than left with an
  // earlier entry.
  FBox2->SetValue(values.size() < 2 ? std::string() : values[1]);
  EnableFor(ShowAllBox(), {FBox, FBox2}, false);
}

bool TmyLookupSearchBetweenSearchPanel::Valid() {
  TReportSearchField& field = Field();
  field.ShowAll = ShowAllBox()->isChecked();
  // The order is fixed, first box before second: A100 and A200 give "A100,A200".
  field.Expression = field.ShowAll ? std::string() : FBox->Value() + "," + FBox2->Value();
  ShowAllWhenEmpty(field);
  return true;
}

void TmyLookupSearchBetweenSearchPanel::ShowAllClick() {
  TBetweenSearchPanel::ShowAllClick();
  EnableFor(ShowAllBox(), {FBox, FBox2}, true);
}

TmyLookupListSearchPanel::TmyLookupListSearchPanel(TReportSearchField& field, const std::string& caption,
                                                   TNORVEXTable& reportLookup, const TSearchLookupSettings& settings,
                                                   QWidget* parent)
    : TInListSearchPanel(field, caption, parent), FParts(field, reportLookup, settings) {
  const int width = EditBox()->sizeHint().width();
  FBox = FParts.AddBox(this, NewHolder(Controls(), EditBox(), "LookupBoxes"), QPoint(0, 0), width, "LookupBox");
  RewireAddButton(this, [this] { AddValue(); });
}

void TmyLookupListSearchPanel::Init() {
  TInListSearchPanel::Init();
  EnableFor(ShowAllBox(), {FBox}, false);
}

// An empty box adds nothing, as AddToList refuses empty text. The box is cleared and focused in
// any case, ready for the next value.
void TmyLookupListSearchPanel::AddValue() {
  AddToList(ListBox(), FBox->currentText());
  FBox->SetValue(std::string());
  FBox->setFocus();
}

bool TmyLookupListSearchPanel::Valid() {
  TReportSearchField& field = Field();
  field.ShowAll = ShowAllBox()->isChecked();
  // As with the date list, a value chosen in the box but not added is left out of the expression.
  field.Expression = field.ShowAll ? std::string() : JoinList(ListBox());
  ShowAllWhenEmpty(field);
  return true;
}

void TmyLookupListSearchPanel::ShowAllClick() {
  TInListSearchPanel::ShowAllClick();
  EnableFor(ShowAllBox(), {FBox}, true);
}

}  // namespace norvex
