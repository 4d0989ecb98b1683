/*
 * Splits a report's code into pieces, the declarations and one per event handler, edits one piece
 * at a time and joins them again on commit. Refresh reads the template into FDeclarations,
 * FHandlers and the event table FTable; Commit writes Compose's text and FTable back through
 * ChangeTemplate. FCurrent is the open piece, with -1 for the declarations, so the piece box shows
 * index FCurrent + 1. OpenPiece and EditHandler call KeepEditor first, while FCurrent still names
 * the piece the editor's text belongs to. FFilling keeps the handlers of the list and box signals
 * quiet while code refills them.
 */
#include "platform/report/widgets/report_code_tab.h"

#include <algorithm>

#include <QComboBox>
#include <QTextCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextBlock>
#include <QVBoxLayout>

#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"
#include "platform/report/binary_form.h"
#include "platform/report/report_code_stub.h"
#include "platform/report/template_store.h"
#include "platform/report/widgets/report_template_dialog.h"

namespace norvex {

namespace {

// Only a caption for entry 0 of the piece box; the code opens the declarations by an empty
// procedure name.
const char* const kDeclarations = "(Declarations)";

// The editor and the pieces use bare line feeds; Compose puts the carriage returns back for the
// template.
std::string WithoutCarriageReturns(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != '\r') out += c;
  }
  return out;
}

// Expects text without carriage returns: "a\nb" becomes "a\r\nb", but a "\r\n" passed in would
// come out with two carriage returns.
std::string WithCarriageReturns(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Cuts spaces, line breaks and other control characters. The cast matters where char is signed:
// bytes of 0x80 and above would be negative there and be cut as well, damaging UTF-8 text.
std::string TrimEnd(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

// Walks the tree depth first, parents before children. An object without a name or events is left
// out, but its children are still visited.
void AddObjects(const TReportObject& o, QListWidget* list) {
  for (const auto& child : o.Children) {
    if (!child->Name.empty() && !ReportCodeEvents(*child, false).empty()) {
      list->addItem(QString::fromStdString(child->Name));
    }
    AddObjects(*child, list);
  }
}

}  // namespace

// The store is held by reference and must outlive the tab. Refresh comes last because it fills the
// widgets and relies on the connections made here.
TReportCodeTab::TReportCodeTab(TTemplateStore& store, QWidget* parent) : QWidget(parent), FStore(store) {
  setObjectName("CodePage");
  FObjects = new QListWidget;
  FObjects->setObjectName("CodeObjects");
  FEvents = new QListWidget;
  FEvents->setObjectName("CodeEvents");
  FPieces = new QComboBox;
  FPieces->setObjectName("CodePieces");
  FCompile = new QPushButton("&Compile");
  FCompile->setObjectName("Compile");
  FSaveModule = new QPushButton("Save as &Module...");
  FSaveModule->setObjectName("SaveModule");
  FLoadModule = new QPushButton("&Load Module...");
  FLoadModule->setObjectName("LoadModule");
  FEditor = new QPlainTextEdit;
  FEditor->setObjectName("CodeEditor");
  FEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
  FMessages = new QLabel;
  FMessages->setObjectName("CodeMessages");
  FMessages->setWordWrap(true);

  auto* lists = new QSplitter(Qt::Vertical);
  lists->setObjectName("CodeLists");
  lists->addWidget(FObjects);
  lists->addWidget(FEvents);

  auto* editorSide = new QWidget;
  editorSide->setObjectName("CodeEditorSide");
  auto* editorLayout = new QVBoxLayout(editorSide);
  editorLayout->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  top->addWidget(FPieces, 1);
  top->addWidget(FCompile);
  top->addWidget(FSaveModule);
  top->addWidget(FLoadModule);
  editorLayout->addLayout(top);
  editorLayout->addWidget(FEditor);
  editorLayout->addWidget(FMessages);

  auto* splitter = new QSplitter;
  splitter->setObjectName("CodeSplitter");
  splitter->addWidget(lists);
  splitter->addWidget(editorSide);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter);

  connect(FObjects, &QListWidget::currentRowChanged, this, [this](int) { GuardSlot([this] { FillEvents(); }); });
  connect(FEvents, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    GuardSlot([this, item] { EditHandler(item->data(Qt::UserRole).toString().toStdString()); });
  });
  connect(FPieces, &QComboBox::currentIndexChanged, this, [this](int index) {
    // FillPieces and OpenPiece set the index themselves; without this check that would open a
    // piece again from within the opening.
    if (FFilling) return;
    GuardSlot([this, index] {
      // Index 0 is the declarations and -1 an empty box; both become the empty name, which
      // OpenPiece takes as the declarations.
      OpenPiece(index <= 0 ? std::string() : FPieces->itemText(index).toStdString());
    });
  });
  connect(FCompile, &QPushButton::clicked, this, [this] { GuardSlot([this] { Compile(); }); });
  connect(FSaveModule, &QPushButton::clicked, this, [this] { GuardSlot([this] { SaveAsModule(); }); });
  connect(FLoadModule, &QPushButton::clicked, this, [this] { GuardSlot([this] { LoadModule(); }); });
  Refresh();
}

void TReportCodeTab::Refresh() {
  TReportObject& root = FStore.Template().Root();
  const TReportObject* code = CodeObject(false);
  const std::string text = code != nullptr && code->Value("Code") != nullptr ? code->Value("Code")->Text : "";
  FTable = code != nullptr ? ReportCodeHandlers(*code) : std::vector<TReportCodeHandler>{};
  FHandlers.clear();
  FDeclarations.clear();
  size_t at = 0;
  // Only routines named in the handler table become pieces. In a text of 100 characters with a
  // helper at 10 to 50 and a handler at 50 to 90, the declarations take 0 to 50 and 90 to 100, and
  // the handler gets the rest. The start moves on only past a handler, which is how helpers stay
  // with the declarations. The routines must come in text order, or the length taken from Begin
  // would wrap around.
  for (const TReportCodeRoutine& r : ReportCodeRoutines(text)) {
    bool handler = false;
    for (const TReportCodeHandler& h : FTable) handler = handler || ReportSameName(h.Procedure, r.Name);
    if (!handler) continue;
    FDeclarations += text.substr(at, r.Begin - at);
    FHandlers.push_back({r.Name, WithoutCarriageReturns(TrimEnd(text.substr(r.Begin, r.End - r.Begin)))});
    at = r.End;
  }
  // What follows the last handler joins the declarations, so after a commit it stands before the
  // handlers.
  FDeclarations = WithoutCarriageReturns(TrimEnd(FDeclarations + text.substr(at)));
  FChanged = false;
  FCurrent = -1;

  // Taken before the list is cleared, so that the same object can be selected again afterwards.
  const QString selected = FObjects->currentItem() != nullptr ? FObjects->currentItem()->text() : "Report";
  FFilling = true;
  FObjects->clear();
  if (FStore.Template().Kind() == TReportTemplateKind::Report) {
    FObjects->addItem("Report");
    AddObjects(root, FObjects);
  }
  FFilling = false;
  const QList<QListWidgetItem*> found = FObjects->findItems(selected, Qt::MatchExactly);
  // Falls back to the first row when the object is gone. FillEvents is called again below because
  // an unchanged or missing row emits no signal.
  FObjects->setCurrentRow(found.isEmpty() ? 0 : FObjects->row(found.first()));
  FillEvents();
  FillPieces();
  OpenPiece({});
  FMessages->clear();
}

// In a code module the root itself holds the code. In a report the result can be null when make is
// false, so such callers must check it.
TReportObject* TReportCodeTab::CodeObject(bool make) {
  TReportObject& root = FStore.Template().Root();
  if (FStore.Template().Kind() == TReportTemplateKind::CodeModule) return &root;
  return ReportCodeObject(root, make);
}

// The entry "Report" stands for the root whatever the root's own name is; FillEvents uses the same
// word to find the root's handlers in FTable.
TReportObject* TReportCodeTab::SelectedObject() {
  if (FObjects->currentItem() == nullptr) return nullptr;
  const std::string name = FObjects->currentItem()->text().toStdString();
  TReportObject& root = FStore.Template().Root();
  if (name == "Report") return &root;
  return root.FindObject(name);
}

void TReportCodeTab::FillEvents() {
  if (FFilling) return;
  FEvents->clear();
  TReportObject* object = SelectedObject();
  if (object == nullptr) return;
  const bool isRoot = object == &FStore.Template().Root();
  const std::string objectName = isRoot ? "Report" : object->Name;
  for (const TReportCodeEvent& e : ReportCodeEvents(*object, isRoot)) {
    std::string shown = e.Name;
    for (const TReportCodeHandler& h : FTable) {
      if (ReportSameName(h.Object, objectName) && ReportSameName(h.Event, e.Name)) shown += ": " + h.Procedure;
    }
    auto* item = new QListWidgetItem(QString::fromStdString(shown), FEvents);
    // The visible text may have the procedure appended, as in "Event: Procedure", so the bare
    // event name is stored for the double click.
    item->setData(Qt::UserRole, QString::fromStdString(e.Name));
  }
}

// Entries follow the order of FHandlers after the declarations, so handler 2 is found at index 3.
void TReportCodeTab::FillPieces() {
  FFilling = true;
  FPieces->clear();
  FPieces->addItem(kDeclarations);
  for (const TPiece& p : FHandlers) FPieces->addItem(QString::fromStdString(p.Procedure));
  FPieces->setCurrentIndex(FCurrent + 1);
  FFilling = false;
}

// MatchFixedString ignores case, unlike the exact match Refresh uses; a name that is not listed
// leaves the selection alone.
void TReportCodeTab::SelectObject(const std::string& name) {
  const QList<QListWidgetItem*> found = FObjects->findItems(QString::fromStdString(name), Qt::MatchFixedString);
  if (!found.isEmpty()) FObjects->setCurrentItem(found.first());
}

// The document's modified flag tells whether there is anything to take. It is cleared afterwards,
// while FChanged stays set until Commit has written the pieces.
void TReportCodeTab::KeepEditor() {
  if (!FEditor->document()->isModified()) return;
  const std::string text = FEditor->toPlainText().toStdString();
  if (FCurrent < 0) {
    FDeclarations = text;
  } else {
    FHandlers[static_cast<size_t>(FCurrent)].Text = text;
  }
  FEditor->document()->setModified(false);
  FChanged = true;
}

// An empty or unknown name opens the declarations.
void TReportCodeTab::OpenPiece(const std::string& procedure) {
  KeepEditor();
  FCurrent = -1;
  for (size_t i = 0; i < FHandlers.size(); ++i) {
    if (ReportSameName(FHandlers[i].Procedure, procedure)) FCurrent = static_cast<int>(i);
  }
  FEditor->setPlainText(QString::fromStdString(FCurrent < 0 ? FDeclarations
                                                            : FHandlers[static_cast<size_t>(FCurrent)].Text));
  // Filling the editor is no edit; from here on the flag stands for the user's typing alone.
  FEditor->document()->setModified(false);
  FFilling = true;
  FPieces->setCurrentIndex(FCurrent + 1);
  FFilling = false;
}

void TReportCodeTab::EditHandler(const std::string& event) {
  TReportObject* object = SelectedObject();
  if (object == nullptr) return;
  KeepEditor();
  // The stub is made as the designer's inspector makes it, on a copy of the report holding the code as it is
  // edited here: the template takes it with the rest of the tab's work when it is committed.
  std::unique_ptr<TReportObject> copy = FStore.Template().Root().Clone();
  // The reference points into the copy, so the stub, and the handler table read back below,
  // involve only the copy.
  TReportObject& code = *ReportCodeObject(*copy, true);
  code.SetValue("Code", TReportValue::Str(Compose()));
  SetReportCodeHandlers(code, FTable);
  // The selected object belongs to the live template, so its counterpart in the copy is looked up
  // by name.
  TReportObject* target = object == &FStore.Template().Root() ? copy.get() : copy->FindObject(object->Name);
  if (target == nullptr) return;
  const TReportCodeStub stub = AddReportCodeStub(*copy, *target, event);
  if (stub.Procedure.empty()) return;
  if (stub.Made) {
    // The new piece beside the others, which stay as they are even where the code does not read yet.
    FHandlers.push_back({stub.Procedure, WithoutCarriageReturns(TrimEnd(stub.Text))});
    // Read back from the copy, since that table now includes the row for the new stub.
    FTable = ReportCodeHandlers(code);
    FChanged = true;
    FillPieces();
    FillEvents();
  }
  // When the event already had a handler, Made is false and its piece is simply opened, with the
  // caret not placed in a stub.
  OpenHandler(stub.Procedure, stub.Made);
}

// Text blocks count from 0, so block 2 is the third line of the piece.
void TReportCodeTab::OpenHandler(const std::string& procedure, bool fresh) {
  OpenPiece(procedure);
  if (!fresh) return;
  // The caret on the empty line of the stub's body.
  QTextCursor cursor(FEditor->document()->findBlockByNumber(2));
  cursor.movePosition(QTextCursor::EndOfBlock);
  FEditor->setTextCursor(cursor);
}

std::string TReportCodeTab::Compose(std::vector<int>* startLines) const {
  std::string text = TrimEnd(FDeclarations);
  if (startLines != nullptr) startLines->assign(1, 1);
  for (const TPiece& p : FHandlers) {
    if (!text.empty()) text += "\n\n";
    if (startLines != nullptr) {
      startLines->push_back(1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')));
    }
    text += TrimEnd(p.Text);
  }
  if (!text.empty()) text += "\n";
  return WithCarriageReturns(text);
}

// The copy has to be taken before the body runs, as it is the state before the change; it is made
// only when someone listens, who then owns it.
void TReportCodeTab::ChangeTemplate(const std::function<void()>& body) {
  std::unique_ptr<TReportObject> before = OnTemplateChanged ? FStore.Template().Root().Clone() : nullptr;
  body();
  FStore.SetModified(true);
  if (OnTemplateChanged) OnTemplateChanged(std::move(before));
}

bool TReportCodeTab::Commit() {
  // Comes before the test because it may be what sets FChanged.
  KeepEditor();
  if (!FChanged) return false;
  ChangeTemplate([this] {
    // Created inside the body, so that the copy handed to the listener shows the report without a
    // code object that is made here.
    TReportObject* code = CodeObject(true);
    code->SetValue("Code", TReportValue::Str(Compose()));
    SetReportCodeHandlers(*code, FTable);
  });
  FChanged = false;
  return true;
}

bool TReportCodeTab::Compile() {
  // The template then holds the same text that Compose measures below, so the error's line number
  // fits the start lines.
  Commit();
  std::vector<int> starts;
  Compose(&starts);
  // A code module on its own compiles as the code of an empty report.
  std::unique_ptr<TReportObject> copy;
  if (FStore.Template().Kind() == TReportTemplateKind::CodeModule) {
    copy = TReportTemplate("TReport").Root().Clone();
    copy->AddChild(FStore.Template().Root().Clone());
  } else {
    copy = FStore.Template().Root().Clone();
  }
  try {
    // Constructed only for the error it may throw; the object itself is not used further.
    TReportCode code(*copy);
  } catch (const EReportCodeError& e) {
    FMessages->setText(QString::fromStdString(e.what()));
    // The piece that holds the line, and the caret on the fault.
    size_t piece = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
      if (starts[i] <= e.Line()) piece = i;
    }
    OpenPiece(piece == 0 ? std::string() : FHandlers[piece - 1].Procedure);
    const QTextBlock block = FEditor->document()->findBlockByNumber(e.Line() - starts[piece]);
    if (block.isValid()) {
      QTextCursor cursor(block);
      // The column counts from 1 and is held within the line. A block's length includes its end
      // mark, so a line of three characters has length 4, and column 9 stops after the third
      // character.
      cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor,
                          std::min(std::max(0, e.Column() - 1), block.length() - 1));
      FEditor->setTextCursor(cursor);
    }
    FEditor->setFocus();
    return false;
  }
  FMessages->setText("The code compiles.");
  return true;
}

// Commits first, so that a module saved from the report contains the latest edits and a loaded one
// meets them in the template.
std::unique_ptr<TTemplateDialog> TReportCodeTab::ModuleDialog(TTemplateDialogMode mode) {
  Commit();
  std::unique_ptr<TTemplateDialog> dialog = CreateTemplateDialog(this);
  dialog->Mode = mode;
  dialog->ItemType = 2;
  return dialog;
}

bool TReportCodeTab::SaveAsModule() {
  std::unique_ptr<TTemplateDialog> dialog = ModuleDialog(TTemplateDialogMode::Save);
  // The store writes its own template: the module takes the report's place while it is saved.
  TReportTemplate report;
  report.SetRoot(FStore.Template().Root().Clone());
  const std::string reportName = FStore.CurrentName();
  const bool modified = FStore.Modified();
  FStore.Template() = ReportCodeAsModule(report.Root(), report.Root().Name + "Code");
  // Puts the report, its name and its modified flag back on every way out: cancel, success or an
  // exception. It is declared after report, so it is destroyed first and can still read from it.
  // The root comes back as a clone, so pointers into the earlier tree must not be kept across this
  // method.
  struct TRestore {
    ~TRestore() {
      S.Template().SetRoot(R.Root().Clone());
      S.SetCurrentName(Name);
      S.SetModified(Modified);
    }
    TTemplateStore& S;
    TReportTemplate& R;
    std::string Name;
    bool Modified;
  } restore{FStore, report, reportName, modified};
  dialog->SetTemplateName({});
  FStore.CreateDialog(*dialog);
  if (!dialog->Execute() || dialog->TemplateName().empty()) return false;
  // The module's root takes the name it is saved under, replacing the provisional one ending in
  // "Code".
  FStore.Template().Root().Name = dialog->TemplateName();
  FStore.SaveToDatabase(dialog->TemplateName());
  return true;
}

bool TReportCodeTab::LoadModule() {
  std::unique_ptr<TTemplateDialog> dialog = ModuleDialog(TTemplateDialogMode::Open);
  FStore.CreateDialog(*dialog);
  // The program's handler sets the item type from the template in the store, a report here.
  dialog->ItemType = 2;
  if (!dialog->Execute() || dialog->TemplateName().empty()) return false;
  TReportPipeline* pipeline = FStore.Pipeline();
  if (pipeline == nullptr || !pipeline->Locate(FStore.NameField, dialog->TemplateName(), true)) {
    Dialogs::ShowError("There is no code module " + dialog->TemplateName());
    return false;
  }
  TReportTemplate module("TCodeModule");
  // Read completely before ChangeTemplate starts, so that an exception while reading leaves the
  // report unchanged and unmarked.
  module.SetRoot(ReadObjectBinary(pipeline->GetBlob(FStore.TemplateField)));
  ChangeTemplate([&] { LoadReportCodeModule(FStore.Template().Root(), module); });
  FMessages->setText(QString::fromStdString("Code module " + dialog->TemplateName() + " loaded."));
  return true;
}

}  // namespace norvex
