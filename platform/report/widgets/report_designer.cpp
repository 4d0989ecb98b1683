/*
 * Builds the report designer's window and keeps its tabs in step with the one template held by the
 * store. The Text, Design, Code and Data tabs each show that template in their own way. Text and
 * code are edited in a copy, which is written back when the tab is left and before a preview or
 * save. Changes from the Design tab come in through OnModelChanged, and code commits become
 * commands in the same undo history. FLastTab remembers the tab being left, and closing by any
 * route ends in done(), which asks about unsaved changes and keeps the window's place.
 */
#include "platform/report/widgets/report_designer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"
#include "platform/report/function_registry.h"
#include "platform/report/render/data_dictionary.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"
#include "platform/report/template_store.h"
#include "platform/report/widgets/data_tab.h"
#include "platform/report/widgets/design_page.h"
#include "platform/report/widgets/design_view.h"
#include "platform/report/widgets/pipeline_fields.h"
#include "platform/report/widgets/report_code_tab.h"
#include "platform/report/widgets/report_template_dialog.h"
#include "platform/report/widgets/report_viewer.h"

namespace norvex {
namespace {

// The tree has no parent yet; the tab widget or layout it is put into takes ownership.
QTreeWidget* NewTree(const char* name, const QStringList& headers) {
  auto* tree = new QTreeWidget;
  tree->setObjectName(name);
  tree->setHeaderLabels(headers);
  return tree;
}

// Adds the object and then its children, depth first. A null parent puts the item at the top of
// the tree. A named object reads "Detail: TDetailBand", an unnamed one just its class.
void AddObject(QTreeWidgetItem* parent, QTreeWidget* tree, const TReportObject& object) {
  const QString text = QString::fromStdString(object.Name.empty() ? object.ClassName
                                                                  : object.Name + ": " + object.ClassName);
  auto* item = parent != nullptr ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(tree, {text});
  for (const auto& child : object.Children) AddObject(item, tree, *child);
}

// The item type that the template dialog is asked for. An extension other than the two tested
// counts as a report, type 1.
int ItemTypeOf(const TTemplateStore& store) {
  const std::string ext = store.Extension();
  if (ext == "ctm") return 2;
  if (ext == "dtm") return 3;
  return 1;
}

}  // namespace

// Each value missing from the registry keeps its default from TDesignerWindowState, so a first run
// or a half-written key still gives a usable place.
TDesignerWindowState LoadDesignerWindowState(const TUserRegistry& registry, const std::string& key) {
  TDesignerWindowState s;
  s.Left = registry.ReadInteger(key, "Left").value_or(s.Left);
  s.Top = registry.ReadInteger(key, "Top").value_or(s.Top);
  s.Width = registry.ReadInteger(key, "Width").value_or(s.Width);
  s.Height = registry.ReadInteger(key, "Height").value_or(s.Height);
  s.Maximized = registry.ReadBool(key, "Maximized").value_or(s.Maximized);
  // A size that cannot be a window's falls back to the default.
  if (s.Width < 100 || s.Width > 20000) s.Width = TDesignerWindowState().Width;
  // Width and height are judged separately: a height of 50 goes back to the default while a width
  // of 900 stays. The limits 100 and 20000 themselves are accepted.
  if (s.Height < 100 || s.Height > 20000) s.Height = TDesignerWindowState().Height;
  return s;
}

// The value names must stay the same as those LoadDesignerWindowState() reads, or the place is
// silently lost.
void SaveDesignerWindowState(TUserRegistry& registry, const std::string& key, const TDesignerWindowState& s) {
  registry.WriteInteger(key, "Left", s.Left);
  registry.WriteInteger(key, "Top", s.Top);
  registry.WriteInteger(key, "Width", s.Width);
  registry.WriteInteger(key, "Height", s.Height);
  registry.WriteBool(key, "Maximized", s.Maximized);
}

// The store and the engine are kept by reference and must outlive the designer. The widgets are
// built first and filled by the Refresh() at the end.
TReportDesigner::TReportDesigner(TTemplateStore& store, TReportEngine& engine, QWidget* parent)
    : QDialog(parent), FStore(store), FEngine(engine) {
  setObjectName("ReportDesigner");
  setWindowTitle("Report Designer");
  setModal(true);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  setWindowIcon(QApplication::windowIcon());

  FMenuBar = new QMenuBar;
  FMenuBar->setObjectName("MenuBar");
  FFileMenu = FMenuBar->addMenu("&File");
  FFileMenu->setObjectName("FileMenu");
  // The connection holds its own copy of the body, since the std::function passed in is gone once
  // the menu is built.
  auto command = [this](const char* text, std::function<void()> body) {
    QAction* action = FFileMenu->addAction(text);
    connect(action, &QAction::triggered, this, [body] { GuardSlot(body); });
    return action;
  };
  command("&New", [this] { New(); });
  command("&Save", [this] { Save(); });
  command("Save &As...", [this] { SaveAs(); });
  FFileMenu->addSeparator();
  command("&Apply Text", [this] { ApplyText(); });
  command("&Preview", [this] { Preview(); });
  FFileMenu->addSeparator();
  // close() on a visible dialog leads through reject() to done(), so this command gets the same
  // questions as the window's close button.
  command("&Close", [this] { close(); });

  // Text: the editor with its button beside the object tree, the data pane and the functions pane.
  auto* textPage = new QWidget;
  textPage->setObjectName("TextPage");
  FEditor = new QPlainTextEdit;
  FEditor->setObjectName("TextEditor");
  FEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
  FApply = new QPushButton("&Apply Text");
  FApply->setObjectName("ApplyText");
  connect(FApply, &QPushButton::clicked, this, [this] { GuardSlot([this] { ApplyText(); }); });
  FObjects = NewTree("ObjectTree", {"Objects"});
  FData = NewTree("DataTree", {"Data", "Type"});
  FDataSettingsLabel = new QLabel;
  FDataSettingsLabel->setObjectName("DataSettings");
  FDataSettingsLabel->setWordWrap(true);
  FFunctions = NewTree("FunctionTree", {"Functions", "Declaration"});

  auto* editorSide = new QWidget;
  editorSide->setObjectName("EditorSide");
  auto* editorLayout = new QVBoxLayout(editorSide);
  editorLayout->setContentsMargins(0, 0, 0, 0);
  editorLayout->addWidget(FEditor);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(FApply);
  buttonRow->addStretch();
  editorLayout->addLayout(buttonRow);

  auto* dataSide = new QWidget;
  dataSide->setObjectName("DataSide");
  auto* dataLayout = new QVBoxLayout(dataSide);
  dataLayout->setContentsMargins(0, 0, 0, 0);
  dataLayout->addWidget(FData);
  dataLayout->addWidget(FDataSettingsLabel);

  auto* panes = new QTabWidget;
  panes->setObjectName("Panes");
  panes->addTab(FObjects, "Objects");
  panes->addTab(dataSide, "Data");
  panes->addTab(FFunctions, "Functions");

  auto* splitter = new QSplitter;
  splitter->setObjectName("TextSplitter");
  splitter->addWidget(editorSide);
  splitter->addWidget(panes);
  // The editor side takes three parts of any extra width, the panes one.
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  auto* textLayout = new QVBoxLayout(textPage);
  textLayout->addWidget(splitter);

  FViewer = new TReportViewer;
  // The design page gets its callbacks before the Code tab exists; null tells them that there is
  // none yet.
  FCodeTab = nullptr;
  FDesign = new TReportDesignPage(FStore.Template());
  FDesign->OnModelChanged = [this] {
    // An undo or redo from the Edit menu while the Code tab shows: it shows the template as it now is.
    if (FCodeTab != nullptr && FTabs->currentWidget() == FCodeTab && !FCommittingCode) FCodeTab->Refresh();
    // A change in the design is already in the template, so here it is just marked as modified and
    // the text and object tree are written anew.
    FStore.SetModified(true);
    FEditor->setPlainText(QString::fromStdString(FStore.Template().SaveToText()));
    // The text now equals the template. Were it left marked as modified, leaving the Text tab
    // would read it back in for nothing.
    FEditor->document()->setModified(false);
    FObjects->clear();
    AddObject(nullptr, FObjects, FStore.Template().Root());
    FObjects->expandAll();
  };
  // Read afresh each time the inspector shows a data field, so that it follows the Data tab's changes.
  FDesign->FieldsOf = [this](const std::string& pipeline) {
    // Serves while no dictionary has been set, as the call takes a reference and cannot be given
    // null.
    static const TReportDataDictionary none{};
    return ReportPipelineFieldNames(FStore.Template(), FDictionary != nullptr ? *FDictionary : none, pipeline);
  };
  FTabs = new QTabWidget;
  FTabs->setObjectName("Tabs");
  FTabs->addTab(textPage, "Text");
  FTabs->addTab(FDesign, "Design");
  FTabs->addTab(FViewer, "Preview");
  FCodeTab = new TReportCodeTab(FStore);
  // What the Code tab writes into the template is one command, so that the history undoes it before what came
  // earlier and never loses it under an older change.
  FCodeTab->OnTemplateChanged = [this](std::unique_ptr<TReportObject> before) {
    // Set while the view adopts the change, so that OnModelChanged does not refresh the very tab
    // whose work is being committed.
    FCommittingCode = true;
    FDesign->View()->Adopt("Edit Code", std::move(before));
    FCommittingCode = false;
  };
  FTabs->addTab(FCodeTab, "Code");
  FDesign->OnOpenHandler = [this](const std::string& object, const std::string& procedure, bool fresh) {
    // Showing the Code tab reads the template, stub and all, afresh.
    FTabs->setCurrentWidget(FCodeTab);
    // The switch can be refused: if the Text tab holds text that does not read, the handler of
    // currentChanged has already gone back to it.
    if (FTabs->currentWidget() != FCodeTab) return;
    FCodeTab->SelectObject(object);
    FCodeTab->OpenHandler(procedure, fresh);
  };
  FDataTab = new TDataTab(FStore, DataSettings);
  FTabs->addTab(FDataTab, "Data");
  FDataTab->OnChange = [this] { Refresh(); };
  // Connected after the tabs are added, so the currentChanged that Qt sends for the first one is
  // not taken for a move by the user.
  connect(FTabs, &QTabWidget::currentChanged, this, [this](int index) {
    GuardSlot([this, index] {
      // The Code tab edits the template itself: what it holds goes in when it is left, and it reads the template
      // afresh when it is shown.
      const int codeTab = FTabs->indexOf(FCodeTab);
      // The commit comes before anything else looks at the template; it also rewrites the Text tab
      // when the code has changed.
      if (FLastTab == codeTab && index != codeTab) CommitCode();
      if (index == codeTab && FLastTab != codeTab) {
        // Pending text goes into the template before the Code tab reads it, or the tab would show
        // the code as it was before the edit.
        if (FLastTab == 0 && FEditor->document()->isModified() && !ApplyText()) {
          // This can call the handler again from within; FLastTab is still 0 then, so the nested
          // call applies nothing and just stores 0.
          FTabs->setCurrentIndex(0);
          return;
        }
        FCodeTab->Refresh();
        FLastTab = index;
        return;
      }
      // Leaving the Text tab applies the text; a text that does not read keeps the user there.
      if (FLastTab == 0 && index != 0 && FEditor->document()->isModified() && !ApplyText()) {
        FTabs->setCurrentIndex(0);
        return;
      }
      // Reached only when the move stands, so a refused one leaves FLastTab on the Text tab.
      FLastTab = index;
    });
  });

  auto* layout = new QVBoxLayout(this);
  // The history is kept whole: what the Code tab holds becomes a command before the Edit menu can undo.
  connect(FDesign->EditMenu(), &QMenu::aboutToShow, this, [this] { GuardSlot([this] { CommitCode(); }); });
  FMenuBar->addMenu(FDesign->EditMenu());
  FMenuBar->addMenu(FDesign->ArrangeMenu());
  FMenuBar->addMenu(FDesign->ReportMenu());
  layout->setMenuBar(FMenuBar);
  layout->addWidget(FTabs);

  // The viewer reports both the start and the end of a run, and Busy() tells which one it is.
  FViewer->OnPrintStateChange = [this] { SetGenerating(FViewer->Busy()); };
  FillFunctions();
  Refresh();
}

// The viewer is a child widget and lives on until the base class destroys it, so it is parted from
// the caller's engine here first.
TReportDesigner::~TReportDesigner() { FViewer->SetReport(nullptr); }

// Keeps the pointer, not a copy, so the dictionary must live as long as it is set. Null is allowed
// and empties the data tree.
void TReportDesigner::SetDataDictionary(const TReportDataDictionary* dictionary) {
  FDictionary = dictionary;
  FDataTab->SetDataDictionary(dictionary);
  FillData();
}

// Has to be called before the window is first shown, as the place is read just once. With a null
// registry the defaults apply and nothing is saved on closing.
void TReportDesigner::SetWindowStateStore(TUserRegistry* registry, const std::string& key) {
  FRegistry = registry;
  FStateKey = key;
}

void TReportDesigner::MergeMenu(QMenu* menu) { FMenuBar->addMenu(menu); }

void TReportDesigner::ShowModal() { exec(); }

// Brings the tabs in line with the template after it was changed or replaced from outside them.
// Text typed but not yet applied is overwritten, and the Code tab reads its pieces afresh.
void TReportDesigner::Refresh() {
  const QString text = QString::fromStdString(FStore.Template().SaveToText());
  FEditor->setPlainText(text);
  FEditor->document()->setModified(false);
  FObjects->clear();
  AddObject(nullptr, FObjects, FStore.Template().Root());
  FObjects->expandAll();
  FillData();
  if (FCodeTab != nullptr) FCodeTab->Refresh();
  FDesign->ModelReplaced();
  if (FDataTab != nullptr) FDataTab->Refresh();
}

// Two levels, categories and their functions. It runs once, from the constructor, so functions
// registered later do not appear.
void TReportDesigner::FillFunctions() {
  FFunctions->clear();
  const TReportFunctionRegistry& registry = TReportFunctionRegistry::Instance();
  for (const std::string& category : registry.Categories()) {
    auto* item = new QTreeWidgetItem(FFunctions, {QString::fromStdString(category)});
    for (const TReportFunctionInfo& f : registry.ListCategory(category)) {
      // The item belongs to its parent, which deletes it when the tree is cleared.
      new QTreeWidgetItem(item, {QString::fromStdString(f.Name), QString::fromStdString(f.Signature)});
    }
  }
  FFunctions->expandAll();
}

// Shows tables and fields under their alias, or under the plain name where there is none. The line
// on new data views is written even without a dictionary.
void TReportDesigner::FillData() {
  FData->clear();
  if (FDictionary != nullptr) {
    for (const TDataTableRow& table : FDictionary->Tables) {
      const std::string shown = table.TableAlias.empty() ? table.TableName : table.TableAlias;
      auto* item = new QTreeWidgetItem(FData, {QString::fromStdString(shown)});
      for (const TDictionaryFieldRow& field : FDictionary->Fields) {
        // Fields belong to a table by its real name, not by the alias shown, and ReportSameName()
        // decides what counts as equal.
        if (!ReportSameName(field.TableName, table.TableName)) continue;
        const std::string name = field.FieldAlias.empty() ? field.FieldName : field.FieldAlias;
        new QTreeWidgetItem(item, {QString::fromStdString(name), QString::fromStdString(field.DataType)});
      }
    }
    FData->expandAll();
  }
  const TReportDataSettings& d = DataSettings;
  FDataSettingsLabel->setText(QString::fromStdString(
      "New data views: " + d.DatabaseName + ", " + d.SessionType + ", " + d.DatabaseType + ", " + d.SQLType + ", " +
      d.Collation + (d.CaseSensitive ? ", case-sensitive" : ", case-insensitive") +
      (d.AllowEditSQL ? ", SQL editing allowed" : "") + "; dictionary " + d.BuilderDatabaseName + " as " +
      d.BuilderUserName));
}

// The reference points into the template's tree, so it must not be used after the template is read
// or created anew.
TReportObject& TReportDesigner::NewDataView(const std::string& name) {
  TReportObject& view = FStore.Template().Root().AddChild("TDataView", name);
  SetDataViewSettings(view, DataSettings);
  FStore.SetModified(true);
  Refresh();
  return view;
}

// Reads the editor's text into the template. If it does not parse, the Text tab comes to the front
// with the caret on the fault, the error is shown, and false tells the caller to stop what it was
// about to do.
bool TReportDesigner::ApplyText() {
  const std::string text = FEditor->toPlainText().toStdString();
  try {
    FStore.Template().LoadFromText(text);
  } catch (const EReportStreamError& error) {
    // A line below 1 means the error carries no place; the caret then stays where it is.
    if (error.Line() >= 1) {
      const QTextBlock block = FEditor->document()->findBlockByNumber(error.Line() - 1);
      if (block.isValid()) {
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor,
                            std::min(std::max(0, error.Column() - 1), block.length() - 1));
        FEditor->setTextCursor(cursor);
      }
    }
    // The tab is shown before the message, so that the fault is in view behind it.
    FTabs->setCurrentIndex(0);
    FEditor->setFocus();
    Dialogs::ShowError(error.what());
    return false;
  }
  FStore.SetModified(true);
  FEditor->document()->setModified(false);
  // The design page has to drop what it knew of the old tree. The Code tab needs no call here, as
  // it reads the template whenever it is shown.
  FDesign->ModelReplaced();
  FObjects->clear();
  AddObject(nullptr, FObjects, FStore.Template().Root());
  FObjects->expandAll();
  return true;
}

// Prints the template as edited, unsaved work included. It returns false when a run is already
// under way or the text does not read.
bool TReportDesigner::Preview() {
  if (FViewer->Busy()) return false;
  CommitCode();
  if (FEditor->document()->isModified() && !ApplyText()) return false;
  FEngine.SetTemplate(FStore.Template());
  FViewer->SetReport(&FEngine);
  FViewer->SetZoomSetting(TViewerZoomSetting::Percent100);
  // Set before the switch so that currentChanged sees no tab being left; code and text have been
  // taken in above.
  FLastTab = FTabs->indexOf(FViewer);
  FTabs->setCurrentIndex(FLastTab);
  return FViewer->RegenerateWithSearch();
}

void TReportDesigner::New() {
  if (HasChanges()) {
    const TDialogAnswer answer = Dialogs::Show(TDialogKind::Confirmation,
                                               "Save changes to " + FStore.CurrentName() + "?",
                                               TDialogButtons::YesNoCancel);
    if (answer == TDialogAnswer::Cancel) return;
    // Save() is also false when the name dialog is cancelled, and the present template is then
    // kept.
    if (answer == TDialogAnswer::Yes && !Save()) return;
  }
  // The new template gets the same root class, so a designer opened on a code module goes on with
  // a code module.
  FStore.New(FStore.Template().Root().ClassName);
  FStore.SetModified(false);
  Refresh();
}

// A template without a name goes on to SaveAs(), which finds nothing left to commit or apply.
bool TReportDesigner::Save() {
  CommitCode();
  if (FEditor->document()->isModified() && !ApplyText()) return false;
  if (FStore.CurrentName().empty()) return SaveAs();
  FStore.SaveToDatabase(FStore.CurrentName());
  // Cleared only after the write has returned, so an exception from the database leaves the
  // template marked as modified.
  FStore.SetModified(false);
  return true;
}

bool TReportDesigner::SaveAs() {
  CommitCode();
  if (FEditor->document()->isModified() && !ApplyText()) return false;
  std::unique_ptr<TTemplateDialog> dialog = CreateTemplateDialog(this);
  dialog->Mode = TTemplateDialogMode::Save;
  // The type is taken from the store, so a module is saved among modules and a report among
  // reports.
  dialog->ItemType = ItemTypeOf(FStore);
  dialog->SetTemplateName(FStore.CurrentName());
  // Comes after the fields are filled in, which lets the store's OnCreateDialog hook see and
  // adjust them before the dialog runs.
  FStore.CreateDialog(*dialog);
  if (!dialog->Execute()) return false;
  const std::string name = dialog->TemplateName();
  if (name.empty()) return false;
  FStore.SaveToDatabase(name);
  // The name changes only once the row is written; a cancelled dialog or an empty name leaves the
  // old one in place.
  FStore.SetCurrentName(name);
  FStore.SetModified(false);
  return true;
}

// When the Code tab had nothing new the Text tab is left alone, which keeps text typed there but
// not yet applied.
void TReportDesigner::CommitCode() {
  if (!FCodeTab->Commit()) return;
  FEditor->setPlainText(QString::fromStdString(FStore.Template().SaveToText()));
  FEditor->document()->setModified(false);
}

// Work still held in the Code tab is not counted, which is why done() commits it before asking.
bool TReportDesigner::HasChanges() const { return FStore.Modified() || FEditor->document()->isModified(); }

void TReportDesigner::SetGenerating(bool busy) {
  // Only Cancel stays live: closing the window cancels the generation.
  FMenuBar->setEnabled(!busy);
  FApply->setEnabled(!busy);
  // The bar is disabled rather than the pages, so the viewer's own controls still work.
  FTabs->tabBar()->setEnabled(!busy);
}

void TReportDesigner::setVisible(bool visible) {
  // The kept place is applied before the window first shows, so that it opens there (maximized by default).
  if (visible && !FStateApplied) {
    // Applied once only: hiding and showing the window again keeps the place the user has given
    // it.
    FStateApplied = true;
    const TDesignerWindowState s =
        FRegistry != nullptr ? LoadDesignerWindowState(*FRegistry, FStateKey) : TDesignerWindowState();
    // The plain geometry goes in before the maximized state and so becomes the size the window
    // returns to when restored.
    setGeometry(s.Left, s.Top, s.Width, s.Height);
    if (s.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
  }
  QDialog::setVisible(visible);
}

void TReportDesigner::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Called for each show event, not just the first.
  if (OnShow) OnShow();
}

// Returning without calling QDialog::done() keeps the window open. While a report is being
// generated the request just cancels the run, and the user has to close again afterwards.
void TReportDesigner::done(int result) {
  if (FViewer->Busy()) {
    FViewer->Cancel();
    return;
  }
  GuardSlot([this] { CommitCode(); });
  if (HasChanges()) {
    const std::string name = FStore.CurrentName().empty() ? std::string("the report") : FStore.CurrentName();
    const TDialogAnswer answer =
        Dialogs::Show(TDialogKind::Confirmation, "Save changes to " + name + "?", TDialogButtons::YesNoCancel);
    if (answer == TDialogAnswer::Cancel) return;
    if (answer == TDialogAnswer::Yes) {
      // Stays false unless Save() returns true, so a text that does not read or a cancelled name
      // dialog keeps the window open.
      bool saved = false;
      GuardSlot([&] { saved = Save(); });
      if (!saved) return;
    } else {
      // After "No" both marks are cleared, so a second call of done() does not ask again.
      FStore.SetModified(false);
      FEditor->document()->setModified(false);
    }
  }
  if (FRegistry != nullptr) {
    TDesignerWindowState s;
    s.Maximized = isMaximized();
    // For a maximized window the size to keep is the one it had before, not that of the screen.
    const QRect r = s.Maximized ? normalGeometry() : geometry();
    if (r.isValid()) {
      s.Left = r.left();
      s.Top = r.top();
      s.Width = r.width();
      s.Height = r.height();
    }
    SaveDesignerWindowState(*FRegistry, FStateKey, s);
  }
  // The hook runs while the dialog is still open; QDialog::done() then hides it and ends exec().
  if (OnClose) OnClose();
  QDialog::done(result);
}

}  // namespace norvex
