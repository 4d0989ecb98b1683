/*
 * Builds a property table for the selected objects and turns what the user does in its editors
 * into change functions. SetObjects rebuilds the rows, or reruns the refreshers in FRefresh when
 * classes, units and pipeline are as before. An editor's handler wraps the new value in a function
 * and sends it through Edit to OnEdit, while a new name goes to OnRename; the objects are not
 * written here directly. FObjects holds pointers the inspector does not own and reads again when a
 * signal arrives, so SetObjects must be called with the new objects before the old ones go away.
 */
#include "platform/report/widgets/design_inspector.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <cstdio>

#include "platform/base/code_page.h"
#include "platform/qt/slot_guard.h"
#include "platform/report/class_registry.h"
#include "platform/report/template_model.h"

namespace norvex {
namespace {

using V = TReportValue;

// These properties hold whole micrometres, so their rows go through LengthText and ParseLength
// instead of showing the raw integer.
bool IsLength(const std::string& name) {
  return ReportSameName(name, "Left") || ReportSameName(name, "Top") || ReportSameName(name, "Width") ||
         ReportSameName(name, "Height");
}

// The identifiers a choice property takes.
std::vector<std::string> Choices(const std::string& name) {
  if (ReportSameName(name, "DBCalcType")) return {"dcSum", "dcCount"};
  if (ReportSameName(name, "VarType")) return {"vtPageNo", "vtPageCount", "vtPageNoDesc", "vtPrintDate", "vtDateTime"};
  if (ReportSameName(name, "Position")) return {"lpTop", "lpBottom", "lpLeft", "lpRight"};
  if (ReportSameName(name, "Shape")) return {"stRectangle"};
  if (ReportSameName(name, "Alignment")) return {"taLeftJustify", "taCenter", "taRightJustify"};
  // An empty list tells AddProperty that the property is no choice, and it goes on to the other
  // kinds of editor.
  return {};
}

const char* const KStyles[] = {"Font.Bold", "Font.Italic", "Font.Underline"};

// Turns a row name into the style identifier by cutting the five characters of "Font.":
// "Font.Bold" gives "fsBold". The argument must be one of KStyles or at least start with that
// prefix.
std::string StyleOf(const std::string& row) { return "fs" + row.substr(5); }

// The three style rows are not properties of their own but members of the one set in Font.Style.
// An object without that value counts as having no style.
bool HasStyle(const TReportObject& o, const std::string& style) {
  const TReportValue* v = o.Value("Font.Style");
  if (v == nullptr) return false;
  for (const TReportValue& i : v->Items) {
    if (ReportSameName(i.Text, style)) return true;
  }
  return false;
}

// Rebuilds the whole set: the other styles are kept in order, the given one is dropped wherever it
// occurs and added once at the end if on. With {fsBold, fsItalic}, turning fsBold on gives
// {fsItalic, fsBold}, so repeating it never makes a duplicate.
void SetStyle(TReportObject& o, const std::string& style, bool on) {
  std::vector<std::string> names;
  if (const TReportValue* v = o.Value("Font.Style")) {
    for (const TReportValue& i : v->Items) {
      if (!ReportSameName(i.Text, style)) names.push_back(i.Text);
    }
  }
  if (on) names.push_back(style);
  o.SetValue("Font.Style", V::SetOf(names));
}

// Lines and shapes are placeable but carry no text, so they get no font or alignment rows.
bool IsTextClass(const std::string& className) {
  return IsPlaceableClass(className) && !ReportSameName(className, "TLine") &&
         !ReportSameName(className, "TShape");
}

// Components and bands are named by the user; the report is not.
bool IsNamedClass(const std::string& className) {
  return IsPlaceableClass(className) || IsBandClass(className);
}

QString Shown(const TReportValue& v) {
  switch (v.Kind) {
    case TReportValueKind::Integer: return QString::number(v.Integer);
    // Seventeen significant digits are enough for a double to read back as the same value.
    case TReportValueKind::Double: return QString::number(v.Double, 'g', 17);
    case TReportValueKind::String:
    case TReportValueKind::Identifier: return QString::fromStdString(AnsiToUTF8(v.Text));
    case TReportValueKind::False: return "False";
    case TReportValueKind::True: return "True";
    // Kinds with no single-line text, such as a set, show as empty.
    default: return {};
  }
}

// Object strings are kept in the ANSI code page while Qt's are Unicode, so typed text passes
// through here on its way in and Shown converts it on its way out.
std::string Ansi(const QString& text) { return UTF8ToAnsi(text.toStdString()); }

}  // namespace

std::string LengthText(int64_t um, TDesignUnits units) {
  char buffer[64];
  if (units == TDesignUnits::Inches) {
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(um) / 25400.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(um) / 1000.0);
  }
  return buffer;
}

std::optional<int64_t> ParseLength(const std::string& text, TDesignUnits units) {
  bool ok = false;
  const double value = QString::fromStdString(text).trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value) || std::fabs(value) > 10000) return std::nullopt;
  return std::llround(value * (units == TDesignUnits::Inches ? 25400.0 : 1000.0));
}

TReportDesignInspector::TReportDesignInspector(QWidget* parent) : QTableWidget(parent) {
  setObjectName("Inspector");
  setColumnCount(2);
  setHorizontalHeaderLabels({"Property", "Value"});
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  verticalHeader()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::NoSelection);
}

std::vector<std::string> TReportDesignInspector::Rows() const { return FRows; }

// FRows runs parallel to the table, so an index in it is also the row number.
QWidget* TReportDesignInspector::Editor(const std::string& property) const {
  for (size_t i = 0; i < FRows.size(); ++i) {
    if (ReportSameName(FRows[i], property)) return cellWidget(static_cast<int>(i), 1);
  }
  return nullptr;
}

void TReportDesignInspector::Edit(const std::string& caption, std::function<void(TReportObject&)> change) {
  // The callback gets the change as a function and decides how to run it on the selected objects;
  // without a callback an edit does nothing.
  if (OnEdit) GuardSlot([&] { OnEdit(QString::fromStdString(caption), change); });
}

void TReportDesignInspector::AddRow(const std::string& name, QWidget* editor) {
  const int row = rowCount();
  insertRow(row);
  auto* label = new QTableWidgetItem(QString::fromStdString(name));
  setItem(row, 0, label);
  editor->setObjectName(QString::fromStdString("Edit." + name));
  setCellWidget(row, 1, editor);
  FRows.push_back(name);
  // Runs the refreshers registered since the last row, which fills the new editor. A refresher
  // must therefore be pushed before its AddRow call; pushed later, it would leave the editor blank
  // until another row or a refresh came. Rows such as "Name" and "Font" push none, so FShown
  // counts refreshers, not rows.
  for (; FShown < FRefresh.size(); ++FShown) FRefresh[FShown]();
}

void TReportDesignInspector::SetObjects(std::vector<TReportObject*> objects, TDesignUnits units,
                                        const std::string& reportPipeline) {
  std::vector<std::string> classes;
  for (const TReportObject* o : objects) classes.push_back(o->ClassName);
  // The class names are compared in order, so the same objects selected in another order may
  // rebuild the table. An empty selection never counts as the same and clears the rows. Units and
  // pipeline matter because the lengths and the field list depend on them.
  const bool same = !objects.empty() && classes == FClasses && units == FUnits && reportPipeline == FReportPipeline;
  // The new objects are stored before either path below, since the refreshers and the signal
  // handlers read FObjects and not the argument.
  FObjects = std::move(objects);
  FUnits = units;
  FReportPipeline = reportPipeline;
  FClasses = std::move(classes);
  if (same) {
    // The same rows: only the values and the name are read again.
    if (FObjects.size() == 1) {
      if (auto* name = qobject_cast<QLineEdit*>(Editor("Name"))) {
        name->setText(QString::fromStdString(AnsiToUTF8(FObjects.front()->Name)));
      }
    }
    for (const auto& refresh : FRefresh) refresh();
    return;
  }
  FRows.clear();
  // The refreshers hold plain pointers to the editors, so they must go together with the rows that
  // own those editors.
  FRefresh.clear();
  FShown = 0;
  setRowCount(0);
  if (FObjects.empty()) return;
  if (FObjects.size() == 1 && IsNamedClass(FObjects.front()->ClassName)) {
    auto* name = new QLineEdit(QString::fromStdString(FObjects.front()->Name));
    connect(name, &QLineEdit::editingFinished, this, [this, name] {
      const std::string typed = Ansi(name->text());
      // Qt sends editingFinished on Enter and again on losing focus, so an unchanged name must not
      // ask for a rename.
      if (FObjects.size() != 1 || typed == FObjects.front()->Name) return;
      bool renamed = false;
      if (OnRename) GuardSlot([&] { renamed = OnRename(typed); });
      // A refused name gives way to the one kept.
      if (!renamed && FObjects.size() == 1)
        name->setText(QString::fromStdString(AnsiToUTF8(FObjects.front()->Name)));
    });
    AddRow("Name", name);
  }
  const TReportClassInfo* first = TReportClassRegistry::Instance().Find(FObjects.front()->ClassName);
  // An unregistered class has no property list to go by, so its table ends after the name row, if
  // there is one.
  if (first == nullptr) return;
  bool text = true;
  for (const TReportObject* o : FObjects) text = text && IsTextClass(o->ClassName);
  for (const TReportProperty& p : first->Defaults) {
    // Rows follow the order of the first object's class, and a property stays only if the class of
    // each selected object has a default for it. One object of an unregistered class therefore
    // removes all of these rows.
    bool shared = true;
    for (const TReportObject* o : FObjects) {
      const TReportClassInfo* info = TReportClassRegistry::Instance().Find(o->ClassName);
      shared = shared && info != nullptr && info->Default(p.Name) != nullptr;
    }
    if (shared) AddProperty(p.Name);
  }
  if (text) {
    for (const char* name :
         {"Font", "Font.Size", "Font.Bold", "Font.Italic", "Font.Underline", "Font.Color", "Alignment"}) {
      AddProperty(name);
    }
  }
}

// Needs at least one selected object. Once a value is missing or differs, value becomes null and
// stays so for the rest of the loop; a property unset on all objects gives null as well.
const TReportValue* TReportDesignInspector::Shared(const std::string& name) const {
  const TReportValue* value = FObjects.front()->Value(name);
  for (const TReportObject* o : FObjects) {
    const TReportValue* v = o->Value(name);
    if (v == nullptr || value == nullptr || !(*v == *value)) value = nullptr;
  }
  return value;
}

// Chooses the editor by name first and by the kind of the registered default after that, with the
// plain line as the last resort. The order matters: font styles, choices, colours and the data
// field must be caught before the line editor would take them as text or numbers.
void TReportDesignInspector::AddProperty(const std::string& name) {
  const std::string caption = "Set " + name;

  if (name == "Font") {
    auto* button = new QPushButton("...");
    connect(button, &QPushButton::clicked, this, [this, caption] {
      // The dialog opens with the first object's font, but the chosen family, size and styles are
      // set on all the selected ones. The size may be stored as an integer or a double, and 10
      // points stand in when there is none.
      const TReportObject& o = *FObjects.front();
      const TReportValue* family = o.Value("Font.Name");
      const TReportValue* size = o.Value("Font.Size");
      QFont current(family != nullptr ? QString::fromStdString(family->Text) : QString("Arial"));
      current.setPointSizeF(size != nullptr ? (size->Kind == TReportValueKind::Double ? size->Double
                                                                                        : static_cast<double>(size->Integer))
                                            : 10.0);
      current.setBold(HasStyle(o, "fsBold"));
      current.setItalic(HasStyle(o, "fsItalic"));
      current.setUnderline(HasStyle(o, "fsUnderline"));
      bool ok = false;
      const QFont chosen = QFontDialog::getFont(&ok, current, this);
      if (!ok) return;
      // One change covers family, size and the three styles, so they reach OnEdit as a single edit
      // under one caption.
      Edit(caption, [chosen](TReportObject& c) {
        c.SetValue("Font.Name", V::Str(Ansi(chosen.family())));
        c.SetValue("Font.Size", V::Float(chosen.pointSizeF()));
        SetStyle(c, "fsBold", chosen.bold());
        SetStyle(c, "fsItalic", chosen.italic());
        SetStyle(c, "fsUnderline", chosen.underline());
      });
    });
    AddRow(name, button);
    return;
  }
  for (const char* style : KStyles) {
    if (name != style) continue;
    auto* box = new QCheckBox;
    // A mixed selection shows as partly checked. Setting the state from code does not send
    // clicked, so a refresh cannot turn into an edit; the same holds for textActivated and
    // editingFinished in the rows below.
    FRefresh.push_back([this, box, name] {
      bool all = true, none = true;
      for (const TReportObject* o : FObjects) {
        const bool on = HasStyle(*o, StyleOf(name));
        all = all && on;
        none = none && !on;
      }
      box->setCheckState(all ? Qt::Checked : none ? Qt::Unchecked : Qt::PartiallyChecked);
    });
    connect(box, &QCheckBox::clicked, this, [this, caption, name](bool on) {
      Edit(caption, [name, on](TReportObject& c) { SetStyle(c, StyleOf(name), on); });
    });
    AddRow(name, box);
    return;
  }
  const TReportClassInfo* info = TReportClassRegistry::Instance().Find(FObjects.front()->ClassName);
  // The default of the first object's class decides the kind of editor. It is null for a name the
  // registry does not list, which the checks below allow for.
  const TReportValue* def = info != nullptr ? info->Default(name) : nullptr;

  if (def != nullptr && def->IsBoolean()) {
    auto* box = new QCheckBox;
    FRefresh.push_back([this, box, name] {
      const TReportValue* value = Shared(name);
      // A box here has no third state: an unset value, or one the objects disagree on, shows
      // unchecked.
      box->setChecked(value != nullptr && value->AsBoolean());
    });
    connect(box, &QCheckBox::clicked, this, [this, caption, name](bool on) {
      Edit(caption, [name, on](TReportObject& c) { c.SetValue(name, V::Bool(on)); });
    });
    AddRow(name, box);
    return;
  }
  if (const std::vector<std::string> choices = Choices(name); !choices.empty()) {
    auto* box = new QComboBox;
    for (const std::string& c : choices) box->addItem(QString::fromStdString(c));
    FRefresh.push_back([this, box, name] {
      const TReportValue* value = Shared(name);
      // Index -1 leaves the box blank when the objects disagree or the stored identifier is not
      // among the choices.
      box->setCurrentIndex(value != nullptr ? box->findText(Shown(*value)) : -1);
    });
    connect(box, &QComboBox::textActivated, this, [this, caption, name](const QString& text) {
      Edit(caption, [name, text](TReportObject& c) { c.SetValue(name, V::Ident(text.toStdString())); });
    });
    AddRow(name, box);
    return;
  }
  if (ReportSameName(name, "BrushColor") || ReportSameName(name, "Font.Color")) {
    // A colour no object sets: a brush is white, a font black.
    const int64_t unset = ReportSameName(name, "Font.Color") ? 0x000000 : 0xFFFFFF;
    // Masks off the bits above the low 24 so that equal colours compare equal. A value that is not
    // an integer is treated as unset.
    auto colourOf = [name, unset](const TReportObject& o) {
      const TReportValue* v = o.Value(name);
      return v != nullptr && v->Kind == TReportValueKind::Integer ? v->Integer & 0xFFFFFF : unset;
    };
    auto* button = new QPushButton;
    FRefresh.push_back([this, button, colourOf] {
      const int64_t rgb = colourOf(*FObjects.front());
      bool shared = true;
      for (const TReportObject* o : FObjects) shared = shared && colourOf(*o) == rgb;
      // Six hexadecimal digits padded with zeros: 255 shows as "#0000ff". Objects with different
      // colours leave the button blank.
      button->setText(shared ? QString("#%1").arg(rgb, 6, 16, QChar('0')) : QString());
    });
    connect(button, &QPushButton::clicked, this, [this, caption, name, colourOf] {
      const int64_t rgb = colourOf(*FObjects.front());
      const QColor chosen = QColorDialog::getColor(QColor(QRgb(static_cast<uint32_t>(rgb))), this);
      if (!chosen.isValid()) return;
      // QColor::rgb sets the top byte to an opaque alpha; the mask removes it, so pure red is
      // stored as 0xFF0000.
      const int64_t picked = chosen.rgb() & 0xFFFFFF;
      Edit(caption, [name, picked](TReportObject& c) { c.SetValue(name, V::Int(picked)); });
    });
    AddRow(name, button);
    return;
  }
  if (ReportSameName(name, "DataField")) {
    auto* box = new QComboBox;
    box->setEditable(true);
    // The first object's own pipeline supplies the field names, and the report's is used when that
    // is missing or empty. The list is filled as the row is built, and the box is editable, so a
    // field outside the list can still be typed.
    std::string pipeline;
    if (const TReportValue* p = FObjects.front()->Value("DataPipelineName"); p != nullptr) pipeline = p->Text;
    if (pipeline.empty()) pipeline = FReportPipeline;
    if (FieldsOf) {
      for (const std::string& f : FieldsOf(pipeline)) box->addItem(QString::fromStdString(AnsiToUTF8(f)));
    }
    FRefresh.push_back([this, box, name] {
      const TReportValue* value = Shared(name);
      box->setEditText(value != nullptr ? Shown(*value) : QString());
    });
    // Both signals below can deliver the same text, so an edit is sent only if some object does
    // not hold that field yet. One call covers the whole selection, hence the return after the
    // first difference.
    auto apply = [this, caption, name, box] {
      const std::string field = Ansi(box->currentText());
      for (const TReportObject* o : FObjects) {
        const TReportValue* v = o->Value(name);
        if (v == nullptr || v->Text != field) {
          Edit(caption, [name, field](TReportObject& c) { c.SetValue(name, V::Str(field)); });
          return;
        }
      }
    };
    connect(box, &QComboBox::textActivated, this, apply);
    connect(box->lineEdit(), &QLineEdit::editingFinished, this, apply);
    AddRow(name, box);
    return;
  }

  // Text, number, length or expression in a line.
  auto* line = new QLineEdit;
  const bool length = IsLength(name);
  const bool isFloat = ReportSameName(name, "Font.Size") || (def != nullptr && def->Kind == TReportValueKind::Double);
  const bool isInteger = !length && def != nullptr && def->Kind == TReportValueKind::Integer;
  // Values that are neither text, number nor length, such as identifiers outside the known choices
  // or sets, can be seen but not typed over. A property without a default is edited as text.
  const bool editable = length || isFloat || isInteger || def == nullptr || def->Kind == TReportValueKind::String;
  FRefresh.push_back([this, line, name, length] {
    const TReportValue* value = Shared(name);
    line->setText(value == nullptr ? QString()
                  : length         ? QString::fromStdString(LengthText(value->Integer, FUnits))
                                   : Shown(*value));
    // Remembers the text as displayed so the handler can tell a real edit from merely leaving the
    // field. Displayed lengths are rounded: 1234 µm shows as "0.049" inches, which would read back
    // as 1245.
    line->setProperty("shown", line->text());
  });
  line->setReadOnly(!editable);
  connect(line, &QLineEdit::editingFinished, this, [=, this] {
    const QString typed = line->text();
    if (typed == line->property("shown").toString()) return;
    V next;
    if (length) {
      const std::optional<int64_t> um = ParseLength(typed.toStdString(), FUnits);
      // Text that is no valid number sends no edit, so the objects keep their values.
      if (!um) return;
      next = V::Int(*um);
    } else if (isFloat || isInteger) {
      bool ok = false;
      const double d = typed.toDouble(&ok);
      if (!ok || !std::isfinite(d)) return;
      // Integer properties round what was typed, so "2.6" becomes 3; the others keep the fraction.
      next = isInteger ? V::Int(std::llround(d)) : V::Float(d);
    } else {
      next = V::Str(Ansi(typed));
    }
    // The value is captured by copy, so the change does not depend on this editor still existing
    // when it runs.
    Edit(caption, [name, next](TReportObject& c) { c.SetValue(name, next); });
  });
  AddRow(name, line);
}

}  // namespace norvex
