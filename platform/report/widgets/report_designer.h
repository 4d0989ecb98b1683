#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace norvex {

class TDataTab;
class TReportCodeTab;
class TReportDataDictionary;
class TReportDesignPage;
class TReportEngine;
class TReportObject;
class TReportViewer;
class TTemplateStore;
class TUserRegistry;

// What a new data view is given: the connection it reads through and the SQL it may use. Only the report
// engine's alias mapping of the database name acts on them; the rest is kept with the view and shown.
struct TReportDataSettings {
  std::string DatabaseName = "DatabaseApp";
  std::string SessionType = "NORVEXSession";
  std::string DatabaseType = "dtNORVEX";
  std::string SQLType = "sqSQL2";
  std::string Collation = "ctANSI";
  bool CaseSensitive = true;
  bool AllowEditSQL = true;
  // The data dictionary's own connection and user.
  std::string BuilderDatabaseName = "DatabaseSystem";
  std::string BuilderUserName = "QVNData";
};

// The designer window's place, kept in the settings store under a key the program names (values "Left",
// "Top", "Width", "Height", "Maximized"; the key compares without case).
struct TDesignerWindowState {
  int Left = 100, Top = 50, Width = 600, Height = 400;
  bool Maximized = true;
};
TDesignerWindowState LoadDesignerWindowState(const TUserRegistry& registry, const std::string& key);
void SaveDesignerWindowState(TUserRegistry& registry, const std::string& key, const TDesignerWindowState& state);

// The report designer: a modal window over the template store's template, with the tabs "Text" (the template's
// text form with "&Apply Text", the object tree, the data pane of the dictionary and the functions pane) and
// "Preview" (a viewer over the engine) and "Code" (the report's code, TReportCodeTab). Its first menu is "&File": "&New", "&Save", "Save &As...", "&Apply
// Text", "&Preview", "&Close"; a program inserts items into it, disables any, and merges its own menus after
// the designer's (MergeMenu).
//
// Typed text reaches the template only through "Apply Text" (or by leaving the Text tab): a text that does not
// read leaves the template as it was, shows the fault and puts the caret at its line and column. Save writes
// the template to the store's row under its current name; Save As asks the registered template dialog first.
// Closing with changes asks "Save changes to <name>?": Yes saves, No discards, Cancel keeps the window open.
// While a preview is generated every command but Cancel (closing the window cancels) is unavailable.
class TReportDesigner : public QDialog {
 public:
  TReportDesigner(TTemplateStore& store, TReportEngine& engine, QWidget* parent = nullptr);
  ~TReportDesigner() override;

  TReportDataSettings DataSettings;
  void SetDataDictionary(const TReportDataDictionary* dictionary);
  // Where the window state is kept; none: the defaults, nothing written.
  void SetWindowStateStore(TUserRegistry* registry, const std::string& key);

  QMenuBar* MenuBar() const { return FMenuBar; }
  QMenu* FileMenu() const { return FFileMenu; }
  // Adds a program's menu after the designer's own.
  void MergeMenu(QMenu* menu);

  // Shows the designer modally until it closes.
  void ShowModal();

  // The commands.
  void New();
  bool Save();
  bool SaveAs();
  bool ApplyText();
  bool Preview();

  // A data view with the data settings, added to the template's root.
  TReportObject& NewDataView(const std::string& name);
  // Fills the editor and the panes from the template.
  void Refresh();

  QTabWidget* Tabs() const { return FTabs; }
  QPlainTextEdit* TextEditor() const { return FEditor; }
  TReportViewer* Viewer() const { return FViewer; }
  TReportCodeTab* CodeTab() const { return FCodeTab; }
  TReportDesignPage* DesignPage() const { return FDesign; }
  TDataTab* DataTab() const { return FDataTab; }
  QTreeWidget* ObjectTree() const { return FObjects; }
  QTreeWidget* DataTree() const { return FData; }
  QTreeWidget* FunctionTree() const { return FFunctions; }

  std::function<void()> OnShow;
  std::function<void()> OnClose;

  void done(int result) override;
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool HasChanges() const;
  // What the Code tab holds goes into the template, and the template's text into the Text tab.
  void CommitCode();
  void SetGenerating(bool busy);
  void FillFunctions();
  void FillData();

  TTemplateStore& FStore;
  TReportEngine& FEngine;
  const TReportDataDictionary* FDictionary = nullptr;
  TUserRegistry* FRegistry = nullptr;
  std::string FStateKey;
  bool FStateApplied = false;

  QMenuBar* FMenuBar;
  QMenu* FFileMenu;
  QTabWidget* FTabs;
  QPlainTextEdit* FEditor;
  QPushButton* FApply;
  QTreeWidget* FObjects;
  QTreeWidget* FData;
  QLabel* FDataSettingsLabel;
  QTreeWidget* FFunctions;
  TReportViewer* FViewer;
  TReportCodeTab* FCodeTab;
  TReportDesignPage* FDesign;
  TDataTab* FDataTab = nullptr;
  int FLastTab = 0;
  bool FCommittingCode = false;
};

}  // namespace norvex
