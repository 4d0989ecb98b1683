#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QMenu;
class QTabWidget;
class QUndoStack;

namespace norvex {

class TReportDesignEvents;
class TReportDesignInspector;
class TReportDesignView;
class TReportTemplate;

// The paper of a report: its name ("Letter", "Legal", "A4" or empty for a size of its own), its measures and
// margins in µm, and its orientation.
struct TDesignPageSetup {
  std::string PaperName;
  int64_t Width = 0, Height = 0;
  bool Landscape = false;
  int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The designer's "Design" tab: the palette (one button per placeable class of the class registry), the view of
// the bands and the inspector (pages "Properties" and "Events"), with the menus "&Edit", "&Arrange" and "&Report"
// for the designer's menu bar.
// Every change goes through the one undo stack as one command on the template.
class TReportDesignPage : public QWidget {
 public:
  explicit TReportDesignPage(TReportTemplate& model, QWidget* parent = nullptr);
  ~TReportDesignPage() override;

  TReportDesignView* View() const { return FView; }
  TReportDesignInspector* Inspector() const { return FInspector; }
  TReportDesignEvents* Events() const { return FEvents; }
  QTabWidget* InspectorTabs() const { return FInspectorTabs; }
  QUndoStack* UndoStack() const { return FUndo; }
  QMenu* EditMenu() const { return FEditMenu; }
  QMenu* ArrangeMenu() const { return FArrangeMenu; }
  QMenu* ReportMenu() const { return FReportMenu; }

  // The template was replaced from outside (typed text, a new or loaded template): the view is drawn again and
  // the undo history, which speaks of the old one, is dropped.
  void ModelReplaced();

  // The Report menu's commands.
  void SetBand(const std::string& className, bool on);
  bool HasBand(const std::string& className) const;
  // Groups in order from the outermost, by their break fields: groups kept by field keep their bands, new ones
  // get a header and a footer band, the others are removed.
  void SetGroups(const std::vector<std::string>& breakFields);
  std::vector<std::string> Groups() const;
  void SetReportPipeline(const std::string& name);
  // Sets the paper as one command; a page its margins leave nothing of is refused (false, nothing changed).
  bool SetPageSetup(const TDesignPageSetup& setup);

  // Runs the dialogs; each applies as one command when accepted.
  void GroupsDialog();
  void PageSetupDialog();
  void PipelineDialog();

  void Cut();
  void Copy();
  void Paste();

  // The handler of the one selected object's event: a stub is made and bound when it has none (one command;
  // a band without a name gets a fresh one in it), then OnOpenHandler is told where it is.
  void OpenEvent(const std::string& event);
  // Renames the one selected component or band as one command, the handler tables following the name. A name
  // that is no identifier, or that another object of the template has (without case), is refused with a
  // message (false, nothing changed).
  bool RenameSelected(const std::string& name);

  // The fields of a pipeline for the inspector's data field editor; the program sets it.
  std::function<std::vector<std::string>(const std::string& pipeline)> FieldsOf;
  // After every change of the template made here.
  std::function<void()> OnModelChanged;
  // The designer shows the handler's procedure; fresh when its stub was just made.
  std::function<void(const std::string& object, const std::string& procedure, bool fresh)> OnOpenHandler;

 private:
  void RefreshInspector();

  TReportTemplate& FModel;
  QUndoStack* FUndo;
  TReportDesignView* FView;
  TReportDesignInspector* FInspector;
  TReportDesignEvents* FEvents;
  QTabWidget* FInspectorTabs;
  QCheckBox* FSnap;
  QMenu* FEditMenu;
  QMenu* FArrangeMenu;
  QMenu* FReportMenu;
};

}  // namespace norvex
