#pragma once

#include <QGraphicsView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QGraphicsRectItem;
class QUndoStack;

namespace norvex {

class TReportObject;
class TReportTemplate;

enum class TDesignUnits { Inches, Millimetres };

// A component of the design by place: the band's index in DesignBands and the component's index among the
// band's children. Child -1 is the band itself, and Band -1 with Child -1 the report. Places stay valid until
// the model changes.
struct TDesignPlace {
  int Band = 0;
  int Child = 0;
  static TDesignPlace Report() { return {-1, -1}; }
  bool IsComponent() const { return Child >= 0; }
  friend bool operator==(const TDesignPlace&, const TDesignPlace&) = default;
  friend auto operator<=>(const TDesignPlace&, const TDesignPlace&) = default;
};

// The report's bands as they are generated: title, page header, the group headers from the outermost group in,
// detail, the group footers from the innermost group out, summary, page footer.
struct TDesignBand {
  TReportObject* Band;
  std::string Caption;  // "Title", "Page Header", "Group Header: <break field>", "Detail", ...
};
std::vector<TDesignBand> DesignBands(TReportObject& root);
// The object at a place of a template (or a copy of it), or nullptr.
TReportObject* DesignObjectAt(TReportObject& root, TDesignPlace place);
// Whether objects of the class are placed in bands (they have a position).
bool IsPlaceableClass(const std::string& className);
bool IsBandClass(const std::string& className);
// The first free name of the form <class without its T><n>, n from 1, unique in the template without case.
std::string FreshComponentName(const TReportObject& root, const std::string& className);
// A property as a whole number (a double rounded; 0 when missing or of another kind) and as text (the string
// or identifier; empty when missing).
int64_t PropertyInteger(const TReportObject& o, const char* name);
std::string PropertyText(const TReportObject& o, const char* name);
// Components held in the bands of the template.
int CountComponents(const TReportObject& root);
inline constexpr int KReportMaxComponents = 10000;

// The grid in whole µm: point k lies at round(k * step), 1/16 inch or 1 mm by the units.
class TDesignGrid {
 public:
  explicit TDesignGrid(TDesignUnits units) : FStep(units == TDesignUnits::Inches ? 25400.0 / 16 : 1000.0) {}
  int64_t Point(int64_t k) const;
  int64_t Index(int64_t um) const;
  int64_t Snap(int64_t um) const { return Point(Index(um)); }
  // One step away from a value: the next grid point that way when snapping, else the value plus one rounded step.
  int64_t Step(int64_t um, int direction, bool snap) const;

 private:
  double FStep;
};

// The "Design" tab's page: the bands of the template stacked at a zoom, with their components drawn from the
// model. The model is the only truth: every gesture is one undo command on it, and the scene is drawn again
// from the model after each. Positions in the model are whole µm; the view converts with the zoom (96 pixels
// an inch at 100 %).
class TReportDesignView : public QGraphicsView {
 public:
  TReportDesignView(TReportTemplate& model, QUndoStack& undo, QWidget* parent = nullptr);
  ~TReportDesignView() override;

  TDesignUnits Units() const;
  TDesignGrid Grid() const { return TDesignGrid(Units()); }
  void SetSnap(bool on) { FSnap = on; }
  bool Snap() const { return FSnap; }
  void SetZoom(double percent);
  double Zoom() const { return FZoom; }
  // Pixels a µm.
  double Scale() const { return FZoom / 100.0 * 96.0 / 25400.0; }

  // Draws the scene again from the model, keeping the selection that still exists.
  void Rebuild();

  const std::vector<TDesignPlace>& Selection() const { return FSelection; }
  void SetSelection(std::vector<TDesignPlace> places);
  void SelectAll();
  std::vector<TReportObject*> SelectedObjects() const;

  // The class the next click in a band places; empty for none.
  void SetPendingClass(const std::string& className) { FPendingClass = className; }
  const std::string& PendingClass() const { return FPendingClass; }

  // Where things are, in viewport pixels, for a user's (or a test's) mouse.
  QPoint ComponentCentre(TDesignPlace place) const;
  // Handle 0..7 clockwise from the top left corner.
  QPoint HandlePoint(TDesignPlace place, int handle) const;
  QPoint BandPoint(int band, int64_t leftUm, int64_t topUm) const;
  QPoint BandBarPoint(int band) const;
  QPoint BandCaptionPoint(int band) const;
  // A point of the view outside the page (below its last band), where a click selects the report.
  QPoint OutsidePagePoint() const;

  // Runs one change on a copy of the model and, when it changed anything, puts it on the undo stack as one
  // command named text. The selection becomes what select gives (places in the changed model).
  void Change(const QString& text, const std::function<void(TReportObject& root, std::vector<TDesignPlace>& select)>& body);

  // A change made to the model elsewhere (the Code tab), from the tree it had before, as one command: undo gives
  // that tree back. Nothing when the model is the same.
  void Adopt(const QString& text, std::unique_ptr<TReportObject> before);

  // One change applied to every selected object (components, bands or the report), as one command.
  void ChangeSelected(const QString& text, const std::function<void(TReportObject& component)>& body);

  // The commands of the Edit and Arrange menus.
  void AlignSelection(int edge);  // 0 left, 1 right, 2 top, 3 bottom
  void SameSize(bool width);
  void BringToFront(bool front);
  void DeleteSelection();
  std::string CopySelection() const;
  // Pastes components given as text forms into the band of the first selected component (else the detail or
  // the first band) under fresh names; false with a message when the text does not read.
  bool Paste(const std::string& text);
  bool PlaceComponent(const std::string& className, int band, int64_t left, int64_t top);

  std::function<void()> OnSelectionChanged;
  // After every change of the model by a command, its undo or its redo.
  std::function<void()> OnModelChanged;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct TBandSlot {
    TReportObject* Band;
    double Top;     // the band's area, scene µm
    double Height;
  };
  enum class TMode { None, Move, Resize, BandHeight, Rubber };

  TReportObject* ObjectAt(TDesignPlace place) const;
  QRectF ComponentRect(TDesignPlace place) const;  // scene µm
  QRectF HandleRect(TDesignPlace place, int handle) const;
  int BandAt(QPointF scene) const;
  double PageBottom() const;  // scene µm
  double Pixels(double px) const { return px / Scale(); }
  void Layout();
  void Select(std::vector<TDesignPlace> places);
  void FinishMove(QPointF delta, QPointF scene);
  void FinishResize(QPointF delta);
  // After a command, its undo or its redo.
  void ModelChanged();

  TReportTemplate& FModel;
  QUndoStack& FUndo;
  double FZoom = 100;
  bool FSnap = true;
  std::string FPendingClass;
  std::vector<TBandSlot> FBands;
  std::vector<TDesignPlace> FSelection;

  TMode FMode = TMode::None;
  QPointF FPressScene;
  TDesignPlace FGrabbed;
  int FHandle = -1;
  int FBarBand = -1;
  QGraphicsRectItem* FRubber = nullptr;
  QGraphicsRectItem* FGhost = nullptr;
};

}  // namespace norvex
