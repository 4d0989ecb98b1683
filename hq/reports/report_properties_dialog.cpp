/*
 * Runs the modal window that edits a report's properties and keeps its single instance between
 * opening and saving. InitializeReportProperties creates and fills it, ShowReportProperties runs
 * it, and SaveReportProperties reads it back later, so edits stay in the dialog until a save asks
 * for them. The functions that show, save or clear the flag do nothing while there is no instance.
 * OK, F3 and Escape all end in done(), which holds the password check.
 */
#include "hq/reports/report_properties_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "hq/international_formats.h"
#include "hq/reports/report_library_rules.h"
#include "hq/reports/report_password_dialogs.h"
#include "hq/reports/report_password_rules.h"
#include "platform/base/code_page.h"
#include "platform/qt/dialogs.h"
#include "platform/report/pipeline.h"

namespace norvex {

namespace {

// Sole holder of the dialog: empty until InitializeReportProperties and again after
// FinalizeReportProperties, so callers test it before use.
std::unique_ptr<TformReportProperties>& TheDialog() {
  static std::unique_ptr<TformReportProperties> dialog;
  return dialog;
}

TReportVariant FieldValue(TReportPipeline& pipeline, const char* name) {
  TReportVariant value;
  pipeline.GetFieldValue(name, value);
  return value;
}

QString Text(TReportPipeline& pipeline, const char* name) {
  return QString::fromStdString(FieldValue(pipeline, name).ToText());
}

// Null is tested before AsDouble, so a report without a date shows a blank instead of some number
// formatted as a date.
QString DateText(TReportPipeline& pipeline, const char* name) {
  const TReportVariant value = FieldValue(pipeline, name);
  if (value.IsNull()) return {};
  return QString::fromStdString(ReportDateTimeText(value.AsDouble()));
}

// The label has no parent yet, like the widgets from Box; the dialog takes ownership once the
// constructor attaches its layouts.
QLabel* Label(const char* name, const char* text, QWidget* buddy = nullptr) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  if (buddy != nullptr) label->setBuddy(buddy);
  return label;
}

// The limit also cuts text set by code: a stored author of 35 characters is shown, and then saved,
// as its first 30.
QLineEdit* Box(const char* name, int maxLength) {
  auto* box = new QLineEdit;
  box->setObjectName(name);
  box->setMaxLength(maxLength);
  return box;
}

// Counted in QString units (UTF-16), so a character outside the basic plane uses up two.
constexpr int kDescriptionLength = 250;

}  // namespace

std::string& ReportDateTimeFormat() {
  static std::string format;
  return format;
}

std::string ReportDateTimeText(double value) {
  // A copy, so the fallbacks below never write into the shared setting and the next call looks at
  // it afresh.
  std::string format = ReportDateTimeFormat();
  if (format.empty()) format = MyFormats().MyDateTimeFormat;
  if (format.empty()) format.assign(1, 'c');  // formats not set up yet
  return FormatDateTime(format, FloatToDateTime(value));
}

std::function<void(int context)>& ReportHelpHandler() {
  static std::function<void(int)> handler;
  return handler;
}

// CustomizeWindowHint with only the title hint gives a title bar without a close button. The
// widgets are created first and owned later, when the layouts are installed.
TformReportProperties::TformReportProperties(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("formReportProperties");
  setWindowTitle("Report Properties");
  edPassword = Box("edPassword", static_cast<int>(kReportPasswordLength));
  edPassword->setEchoMode(QLineEdit::Password);
  labPassword = Label("labPassword", "Password:", edPassword);
  edConfirm = Box("edConfirm", static_cast<int>(kReportPasswordLength));
  edConfirm->setEchoMode(QLineEdit::Password);
  labConfirm = Label("labConfirm", "Confirm Password:", edConfirm);
  edVersion = Box("edVersion", 10);
  labVersion = Label("labVersion", "Version:", edVersion);
  cbCategory = new QComboBox;
  cbCategory->setObjectName("cbCategory");
  cbCategory->addItems({"Customer", "Management", "None", "Order"});
  labCategory = Label("labCategory", "Category:", cbCategory);
  edAuthor = Box("edAuthor", 30);
  labAuthor = Label("labAuthor", "Author:", edAuthor);
  memDescription = new QPlainTextEdit;
  memDescription->setObjectName("memDescription");
  memDescription->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // QPlainTextEdit has no maximum length, so the limit is applied after each change. If 260
  // characters are pasted, setPlainText keeps 250 and fires textChanged again; that nested call
  // finds 250, not more, and stops. setPlainText also puts the cursor at the start, hence the move
  // to the end.
  connect(memDescription, &QPlainTextEdit::textChanged, this, [this] {
    const QString text = memDescription->toPlainText();
    if (text.size() > kDescriptionLength) {
      memDescription->setPlainText(text.left(kDescriptionLength));
      memDescription->moveCursor(QTextCursor::End);
    }
  });
  labDescription = Label("labDescription", "Description:", memDescription);
  chkFavorite = new QCheckBox("Favorite");
  chkFavorite->setObjectName("chkFavorite");
  labDateCreated = Label("labDateCreated", "Date Created:");
  // QLabel has no double-click signal, so the dialog watches the label's events in eventFilter.
  labDateCreated->installEventFilter(this);
  labDateCreatedValue = Label("labDateCreatedValue", "");
  labDateModified = Label("labDateModified", "Date Modified:");
  labDateModifiedValue = Label("labDateModifiedValue", "");
  labFactory = Label("labFactory", "Factory Report:");
  labFactoryValue = Label("labFactoryValue", "No");
  btnOk = new QPushButton("OK");
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnHelp = new QPushButton("&Help");
  btnHelp->setObjectName("btnHelp");

  auto* grid = new QGridLayout;
  int row = 0;
  for (auto [label, box] :
       std::initializer_list<std::pair<QLabel*, QWidget*>>{{labPassword, edPassword},
                                                           {labConfirm, edConfirm},
                                                           {labVersion, edVersion},
                                                           {labCategory, cbCategory},
                                                           {labAuthor, edAuthor},
                                                           {labDescription, memDescription}}) {
    // Label and box share a row, so the counter moves on only with the box.
    grid->addWidget(label, row, 0, Qt::AlignTop);
    grid->addWidget(box, row++, 1);
  }
  grid->addWidget(chkFavorite, row++, 1);
  grid->addWidget(labDateCreated, row, 0);
  grid->addWidget(labDateCreatedValue, row++, 1);
  grid->addWidget(labDateModified, row, 0);
  grid->addWidget(labDateModifiedValue, row++, 1);
  grid->addWidget(labFactory, row, 0);
  grid->addWidget(labFactoryValue, row++, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnHelp);
  // Installing the layout on the dialog makes it the parent of the widgets in the nested layouts,
  // which are then freed with it.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);

  auto* save = new QAction("Save", this);
  save->setObjectName("actSave");
  save->setShortcut(Qt::Key_F3);
  // F3 works while the focus is in any of the dialog's boxes, not just on the dialog itself.
  save->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // The action must belong to the widget: both its shortcut and the ActionsContextMenu policy work
  // from the widget's action list.
  addAction(save);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(save, &QAction::triggered, this, &QDialog::accept);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  // The handler is looked up at each click, so one installed after the dialog was built is still
  // used.
  connect(btnHelp, &QPushButton::clicked, this, [] {
    if (ReportHelpHandler()) ReportHelpHandler()(kHelpContext);
  });
}

// The remembered password is cleared together with the boxes, because Values() compares the two.
void TformReportProperties::FillNew() {
  FFilledPassword.clear();
  edPassword->clear();
  edConfirm->clear();
  edVersion->setText("1");
  cbCategory->setCurrentText("None");
  edAuthor->clear();
  memDescription->clear();
  chkFavorite->setChecked(false);
  labDateCreatedValue->clear();
  labDateModifiedValue->clear();
  SetFactory(false);
}

// Needs a current row; InitializeReportProperties checks HasRecords first.
void TformReportProperties::FillFrom(TReportPipeline& pipeline) {
  memDescription->setPlainText(Text(pipeline, "Description"));
  edAuthor->setText(Text(pipeline, "Author"));
  edVersion->setText(Text(pipeline, "Version"));
  // The combo box is not editable, so a stored category outside its list leaves the selection as
  // it was.
  cbCategory->setCurrentText(Text(pipeline, "Category"));
  // Remembered in the ANSI code page so that Values() can tell an untouched box from a typed one.
  FFilledPassword = UTF8ToAnsi(FieldValue(pipeline, "Password").ToText());
  edPassword->setText(QString::fromStdString(AnsiToUTF8(FFilledPassword)));
  // Copied from the first box, so an untouched dialog passes the comparison in done().
  edConfirm->setText(edPassword->text());
  chkFavorite->setChecked(FieldValue(pipeline, "Favorite").AsBoolean());
  labDateCreatedValue->setText(DateText(pipeline, "Date Created"));
  labDateModifiedValue->setText(DateText(pipeline, "Date Modified"));
  const std::string factory = FieldValue(pipeline, "Factory Report").ToText();
  // The field is read as text: "1" gives "Yes", while "0" or an empty text gives "No".
  SetFactory(!factory.empty() && factory != "0");
}

TReportItemProperties TformReportProperties::Values() const {
  TReportItemProperties values;
  values.Description = memDescription->toPlainText().toStdString();
  values.Author = edAuthor->text().toStdString();
  values.Version = edVersion->text().toStdString();
  values.Category = cbCategory->currentText().toStdString();
  // The remembered value goes in beside the typed one: an untouched box gives back the stored
  // value as it is, not transformed a second time.
  values.Password = AnsiToUTF8(PropertiesPasswordValue(FFilledPassword, ReportPasswordText(*edPassword)));
  values.Favorite = chkFavorite->isChecked();
  values.FactoryReport = FSetAsFactoryReport;
  return values;
}

// Flag and label change together here; go through this method so that what is shown is what gets
// saved.
void TformReportProperties::SetFactory(bool value) {
  FSetAsFactoryReport = value;
  labFactoryValue->setText(value ? "Yes" : "No");
}

void TformReportProperties::done(int result) {
  // There is no closing without the check: Escape and the window's close go through it too.
  if (auto problem =
          PropertiesPasswordProblem(ReportPasswordText(*edPassword), ReportPasswordText(*edConfirm))) {
    Dialogs::ShowError(*problem);
    // Returning without QDialog::done keeps the modal loop running, so the user can correct the
    // boxes.
    return;
  }
  QDialog::done(result);
}

bool TformReportProperties::eventFilter(QObject* watched, QEvent* event) {
  if (watched == labDateCreated && event->type() == QEvent::MouseButtonDblClick) {
    ToggleFactory();
    // Returning true consumes the double-click; other events take the normal path.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

TformReportProperties* ReportProperties() { return TheDialog().get(); }

// The new dialog is built before the old one is destroyed, so edits not yet saved are dropped. The
// owner is also the Qt parent, which deletes its children, so FinalizeReportProperties has to run
// before the owner is destroyed.
void InitializeReportProperties(QWidget* owner, TReportPipeline* pipeline) {
  TheDialog() = std::make_unique<TformReportProperties>(owner);
  if (pipeline == nullptr) {
    TheDialog()->FillNew();
  } else if (pipeline->HasRecords()) {
    TheDialog()->FillFrom(*pipeline);
  }
}

void ShowReportProperties() {
  // The result of exec is not used: the edits remain in the dialog whichever way it was closed.
  if (TheDialog()) TheDialog()->exec();
}

void SaveReportProperties(TReportItemProperties& properties) {
  // Replaces the whole structure, not single members; without a dialog the caller's values stay.
  if (TheDialog()) properties = TheDialog()->Values();
}

void NotFactoryReport() {
  if (TheDialog()) TheDialog()->SetFactory(false);
}

void FinalizeReportProperties() { TheDialog().reset(); }

}  // namespace norvex
