/*
 * Lets the user edit a report's search criteria in a modal dialog with one panel per field.
 * ShowAutoSearchDialog copies the criteria and gets a dialog, from the registered factory if there
 * is one; Execute then builds the panels, proposing a class for each by its field's operator. Init
 * loads a field's Expression into the panel's boxes, and on OK Valid writes them back. Dialog and
 * panels refer to the same fields, so the vector must not be resized while the dialog lives.
 * InstallAutoSearchDialog connects all this to an engine.
 */
#include "platform/report/widgets/report_search_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/qt/slot_guard.h"
#include "platform/report/render/report_engine.h"

namespace norvex {
namespace {

const char* OperatorText(TSearchOperator op) {
  switch (op) {
    case TSearchOperator::Equal: return "=";
    case TSearchOperator::NotEqual: return "<>";
    case TSearchOperator::Less: return "<";
    case TSearchOperator::LessOrEqual: return "<=";
    case TSearchOperator::Greater: return ">";
    case TSearchOperator::GreaterOrEqual: return ">=";
    case TSearchOperator::BeginsWith: return "begins with";
    case TSearchOperator::Contains: return "contains";
    case TSearchOperator::Between: return "is between";
    case TSearchOperator::NotBetween: return "is not between";
    case TSearchOperator::InList: return "is in list";
    case TSearchOperator::NotInList: return "is not in list";
  }
  return "";
}

QLineEdit* NewBox(const char* name) {
  auto* box = new QLineEdit;
  box->setObjectName(name);
  return box;
}

// A static inside a function is built on first use, so registration works even while other globals
// are being initialized. An empty factory stands for the standard dialog.
TAutoSearchDialogFactory& RegisteredDialogClass() {
  static TAutoSearchDialogFactory factory;
  return factory;
}

}  // namespace

// Without a dictionary, a matching row or an alias in it, the field name itself stays. A field
// CustNo with alias Customer and operator LessOrEqual reads "Customer <=".
std::string SearchPanelCaption(const TReportSearchField& field, const TReportDataDictionary* dictionary) {
  std::string name = field.FieldName;
  if (dictionary != nullptr) {
    const TDictionaryFieldRow* row = dictionary->FindField(field.TableName, field.FieldName);
    if (row != nullptr && !row->FieldAlias.empty()) name = row->FieldAlias;
  }
  return name + " " + OperatorText(field.Operator);
}

// The panel works on the caller's field, so the field must outlive it. Derived constructors put
// their boxes into FControls, which sits between caption and check box.
TSearchPanel::TSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent)
    : QWidget(parent), FField(field) {
  setObjectName("SearchPanel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FCaption = new QLabel(QString::fromStdString(caption));
  FCaption->setObjectName("Caption");
  layout->addWidget(FCaption);
  FControls = new QHBoxLayout;
  layout->addLayout(FControls);
  FShowAll = new QCheckBox("Show all values");
  FShowAll->setObjectName("ShowAll");
  layout->addWidget(FShowAll);
  // Calling setChecked does not emit clicked, so Init has to call ShowAllClick itself.
  connect(FShowAll, &QCheckBox::clicked, this, [this] { GuardSlot([this] { ShowAllClick(); }); });
}

// Splits Expression at each comma and keeps empty parts, so positions hold: "5,10" gives 5 and 10,
// ",10" an empty part and 10. An empty Expression gives no values rather than one empty one.
std::vector<std::string> TSearchPanel::Values() const {
  std::vector<std::string> values;
  const std::string& text = FField.Expression;
  if (text.empty()) return values;
  size_t start = 0;
  for (size_t comma = text.find(','); ; comma = text.find(',', start)) {
    values.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return values;
}

void TSearchPanel::Init() {
  // A mandatory criterion cannot be dropped.
  FShowAll->setVisible(!FField.Mandatory);
  // For a mandatory field a stored ShowAll is ignored, and Valid later writes it back as false.
  FShowAll->setChecked(FField.ShowAll && !FField.Mandatory);
  TSearchPanel::ShowAllClick();
}

// The derived versions store their boxes in Expression and then call this one. False would keep
// the dialog open; here nothing is refused.
bool TSearchPanel::Valid() {
  FField.ShowAll = FShowAll->isChecked();
  return true;
}

// Disabling a box leaves its content in place, and Valid stores it in either case.
void TSearchPanel::ShowAllClick() {
  for (QWidget* box : Boxes()) box->setEnabled(!FShowAll->isChecked());
}

TSimpleSearchPanel::TSimpleSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent)
    : TSearchPanel(field, caption, parent), FEdit(NewBox("EditBox")) {
  Controls()->addWidget(FEdit);
}

void TSimpleSearchPanel::Init() {
  // The text is not split here, so a value with a comma such as "Oslo, Norway" stays whole.
  FEdit->setText(QString::fromStdString(Field().Expression));
  TSearchPanel::Init();
}

bool TSimpleSearchPanel::Valid() {
  Field().Expression = FEdit->text().toStdString();
  return TSearchPanel::Valid();
}

std::vector<QWidget*> TSimpleSearchPanel::Boxes() const { return {FEdit}; }

TBetweenSearchPanel::TBetweenSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent)
    : TSearchPanel(field, caption, parent), FEdit(NewBox("EditBox")), FAnd(new QLabel("and")), FEdit2(NewBox("EditBox2")) {
  FAnd->setObjectName("AndLabel");
  Controls()->addWidget(FEdit);
  Controls()->addWidget(FAnd);
  Controls()->addWidget(FEdit2);
}

void TBetweenSearchPanel::Init() {
  const std::vector<std::string> values = Values();
  FEdit->setText(values.empty() ? QString() : QString::fromStdString(values[0]));
  FEdit2->setText(values.size() < 2 ? QString() : QString::fromStdString(values[1]));
  TSearchPanel::Init();
}

bool TBetweenSearchPanel::Valid() {
  // The comma is written even when a box is empty: an upper bound of 10 alone becomes ",10", which
  // Init reads back into the second box.
  Field().Expression = FEdit->text().toStdString() + "," + FEdit2->text().toStdString();
  return TSearchPanel::Valid();
}

std::vector<QWidget*> TBetweenSearchPanel::Boxes() const { return {FEdit, FEdit2}; }

TInListSearchPanel::TInListSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent)
    : TSearchPanel(field, caption, parent), FEdit(NewBox("EditBox")), FList(new QListWidget), FAdd(new QPushButton("&Add")) {
  FList->setObjectName("ListBox");
  FList->setMaximumHeight(80);
  FAdd->setObjectName("AddButton");
  Controls()->addWidget(FEdit);
  Controls()->addWidget(FAdd);
  Controls()->addWidget(FList);
  connect(FAdd, &QPushButton::clicked, this, [this] { GuardSlot([this] { AddClick(); }); });
}

// Clears the list first, so that a repeated Init does not double the entries, and skips empty
// parts: "a,,b" lists a and b.
void TInListSearchPanel::Init() {
  FList->clear();
  for (const std::string& v : Values()) {
    if (!v.empty()) FList->addItem(QString::fromStdString(v));
  }
  TSearchPanel::Init();
}

// Adding a text already in the list selects the existing entry instead of making a duplicate.
void TInListSearchPanel::AddClick() {
  const QString text = FEdit->text();
  if (!text.isEmpty()) {
    QList<QListWidgetItem*> found = FList->findItems(text, Qt::MatchExactly);
    if (found.isEmpty()) {
      FList->addItem(text);
      found = FList->findItems(text, Qt::MatchExactly);
    }
    FList->setCurrentItem(found.front());
  }
  FEdit->clear();
  FEdit->setFocus();
}

// Joins the list entries alone; text typed but not added is left out. Entries a and b give "a,b",
// and an empty list gives an empty Expression, which Values reads as no values.
bool TInListSearchPanel::Valid() {
  std::string joined;
  for (int i = 0; i < FList->count(); ++i) {
    if (i > 0) joined += ',';
    joined += FList->item(i)->text().toStdString();
  }
  Field().Expression = joined;
  return TSearchPanel::Valid();
}

std::vector<QWidget*> TInListSearchPanel::Boxes() const { return {FEdit, FList, FAdd}; }

// The static lives until the program ends, so CreatePanels can hold a pointer to it. A created
// panel belongs to its parent, or to the caller when parent is null.
const TSearchPanelClass& SimpleSearchPanelClass() {
  static const TSearchPanelClass c{"TSimpleSearchPanel", [](TReportSearchField& f, const std::string& caption,
                                                           QWidget* parent) -> TSearchPanel* {
                                     return new TSimpleSearchPanel(f, caption, parent);
                                   }};
  return c;
}

const TSearchPanelClass& BetweenSearchPanelClass() {
  static const TSearchPanelClass c{"TBetweenSearchPanel", [](TReportSearchField& f, const std::string& caption,
                                                            QWidget* parent) -> TSearchPanel* {
                                     return new TBetweenSearchPanel(f, caption, parent);
                                   }};
  return c;
}

const TSearchPanelClass& InListSearchPanelClass() {
  static const TSearchPanelClass c{"TInListSearchPanel", [](TReportSearchField& f, const std::string& caption,
                                                           QWidget* parent) -> TSearchPanel* {
                                     return new TInListSearchPanel(f, caption, parent);
                                   }};
  return c;
}

TAutoSearchDialog::TAutoSearchDialog(std::vector<TReportSearchField>& fields, const TReportDataDictionary* dictionary,
                                     QWidget* parent)
    : QDialog(parent), FFields(fields), FDictionary(dictionary) {
  setObjectName("AutoSearchDialog");
  setWindowTitle("Search");
  auto* layout = new QVBoxLayout(this);
  auto* panels = new QWidget;
  panels->setObjectName("Panels");
  FPanelLayout = new QVBoxLayout(panels);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("PanelArea");
  scroll->setWidgetResizable(true);
  // Qt wants the content widget's layout in place before setWidget.
  scroll->setWidget(panels);
  layout->addWidget(scroll);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName("Buttons");
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { GuardSlot([this] { accept(); }); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// A dialog class can return another panel class here; one without a Create function makes
// CreatePanels fall back to the proposed one.
TSearchPanelClass TAutoSearchDialog::GetPanelClassForField(const TReportSearchField&, const TSearchPanelClass& proposed) {
  return proposed;
}

void TAutoSearchDialog::CreatePanels() {
  // A second Execute reuses the panels with what the user last entered; building again would add a
  // second set for the same fields.
  if (FCreated) return;
  FCreated = true;
  for (TReportSearchField& field : FFields) {
    const TSearchPanelClass* proposed = &SimpleSearchPanelClass();
    switch (field.Operator) {
      case TSearchOperator::Between:
      case TSearchOperator::NotBetween:
        proposed = &BetweenSearchPanelClass();
        break;
      case TSearchOperator::InList:
      case TSearchOperator::NotInList:
        proposed = &InListSearchPanelClass();
        break;
      default:
        break;
    }
    TSearchPanelClass chosen = GetPanelClassForField(field, *proposed);
    if (!chosen.Create) chosen = *proposed;
    TSearchPanel* panel = chosen.Create(field, SearchPanelCaption(field, FDictionary), nullptr);
    FPanelLayout->addWidget(panel);
    // Init needs the finished panel, because it reaches the boxes through the derived class's
    // Boxes.
    panel->Init();
    FPanels.push_back(panel);
  }
  FPanelLayout->addStretch();
}

bool TAutoSearchDialog::Execute() {
  CreatePanels();
  return exec() == QDialog::Accepted;
}

// Stops at the first panel that refuses and leaves the dialog open. Panels before it have already
// written their fields by then, and a later Cancel does not undo that; ShowAutoSearchDialog
// shields its caller by editing a copy.
void TAutoSearchDialog::accept() {
  for (TSearchPanel* panel : FPanels) {
    if (!panel->Valid()) return;
  }
  QDialog::accept();
}

void RegisterAutoSearchDialogClass(TAutoSearchDialogFactory factory) { RegisteredDialogClass() = std::move(factory); }

void UnregisterAutoSearchDialogClass() { RegisteredDialogClass() = nullptr; }

std::unique_ptr<TAutoSearchDialog> CreateAutoSearchDialog(std::vector<TReportSearchField>& fields,
                                                          const TReportDataDictionary* dictionary, QWidget* parent) {
  // A factory that returns null leaves the choice to the standard dialog.
  if (RegisteredDialogClass()) {
    std::unique_ptr<TAutoSearchDialog> dialog = RegisteredDialogClass()(fields, dictionary, parent);
    if (dialog) return dialog;
  }
  return std::make_unique<TAutoSearchDialog>(fields, dictionary, parent);
}

bool ShowAutoSearchDialog(std::vector<TReportSearchField>& fields, const TReportDataDictionary* dictionary,
                          QWidget* parent) {
  // The dialog works on a copy: a cancelled dialog leaves the criteria as they were.
  std::vector<TReportSearchField> edited = fields;
  // Declared after edited, the dialog is destroyed first, so its references into edited stay valid
  // throughout its life.
  std::unique_ptr<TAutoSearchDialog> dialog = CreateAutoSearchDialog(edited, dictionary, parent);
  if (!dialog->Execute()) return false;
  fields = edited;
  return true;
}

// The lambda stores the two pointers as they are, so dictionary and parent, unless null, must stay
// valid for as long as the engine can call it. It returns false when the user cancels.
void InstallAutoSearchDialog(TReportEngine& engine, const TReportDataDictionary* dictionary, QWidget* parent) {
  engine.OnAutoSearch = [dictionary, parent](std::vector<TReportSearchField>& fields) {
    return ShowAutoSearchDialog(fields, dictionary, parent);
  };
}

}  // namespace norvex
