#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/report_code.h"
#include "platform/report/template_store.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace norvex {

// The designer's "Code" tab over the report's own code object (or the code module being designed): the
// objects of the report, the events of the one selected (with the handler each has), and an editor for one
// piece of the code at a time: the declarations (variables and routines that handle no event) or one
// handler. Double clicking an event without a handler writes a stub for it and opens it. "&Compile" compiles
// the report's code and shows the first fault with its line and column, the editor's caret on it. "Save as
// &Module..." keeps the code as a code module (item type 2) through the template dialog; "&Load Module..." adds
// a stored code module to the report.
class TReportCodeTab : public QWidget {
 public:
  explicit TReportCodeTab(TTemplateStore& store, QWidget* parent = nullptr);

  // Reads the code and the objects from the store's template.
  void Refresh();
  // Writes what was edited back to the template; false when nothing changed.
  bool Commit();
  // Commits and compiles; true when the code compiles.
  bool Compile();
  void SelectObject(const std::string& name);
  // Writes a stub for the selected object's event when it has no handler, and opens the handler.
  void EditHandler(const std::string& event);
  // Opens a handler's procedure; a fresh stub with the caret on its empty body line.
  void OpenHandler(const std::string& procedure, bool fresh);
  // Opens a piece: a handler's procedure by name, or the declarations for an empty name.
  void OpenPiece(const std::string& procedure);
  bool SaveAsModule();
  bool LoadModule();

  QListWidget* ObjectList() const { return FObjects; }
  QListWidget* EventList() const { return FEvents; }
  QComboBox* PieceBox() const { return FPieces; }
  QPlainTextEdit* Editor() const { return FEditor; }
  QLabel* Messages() const { return FMessages; }

  // After the tab changed the template (a commit, a loaded module), with the tree as it was before.
  std::function<void(std::unique_ptr<TReportObject> before)> OnTemplateChanged;

 private:
  struct TPiece {
    std::string Procedure;
    std::string Text;
  };
  TReportObject* SelectedObject();
  // Runs a change of the template: it counts as modified, and OnTemplateChanged hears of it.
  void ChangeTemplate(const std::function<void()>& body);
  // The code being edited: the report's own code object, or the root of a code module template.
  TReportObject* CodeObject(bool make);
  // The registered template dialog for code modules (item type 2), after a commit.
  std::unique_ptr<TTemplateDialog> ModuleDialog(TTemplateDialogMode mode);
  void FillEvents();
  void FillPieces();
  void KeepEditor();
  // The code from the pieces, with the first line of each handler (declarations first).
  std::string Compose(std::vector<int>* startLines = nullptr) const;

  TTemplateStore& FStore;
  std::string FDeclarations;
  std::vector<TPiece> FHandlers;
  std::vector<TReportCodeHandler> FTable;
  int FCurrent = -1;  // the handler in the editor; -1 the declarations
  bool FChanged = false;
  bool FFilling = false;

  QListWidget* FObjects;
  QListWidget* FEvents;
  QComboBox* FPieces;
  QPushButton* FCompile;
  QPushButton* FSaveModule;
  QPushButton* FLoadModule;
  QPlainTextEdit* FEditor;
  QLabel* FMessages;
};

}  // namespace norvex
