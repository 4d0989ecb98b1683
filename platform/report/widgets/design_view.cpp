/*
 * Draws a report template as a page of stacked bands and turns mouse, keyboard and clipboard input
 * into edits of it. Layout works out where each band lies in the scene, Rebuild repaints
 * everything from that, and a place (band index, child index) names an object in either the live
 * model or a copy. The editing methods pass a function to Change, which runs it on a clone of the
 * root and pushes the result on the undo stack if it differs. The slots in FBands point into the
 * live tree, so Rebuild has to run after the tree changes and before places are looked up again.
 */
#include "platform/report/widgets/design_view.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "platform/qt/dialogs.h"
#include "platform/report/class_registry.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"
#include "platform/report/text_form.h"
#include "platform/report/widgets/design_commands.h"
#include "platform/report/widgets/design_items.h"

namespace norvex {
namespace {

using V = TReportValue;

// These three are sizes on the screen; they pass through Pixels() before being added to scene
// coordinates, which are in the model's own length units.
constexpr double KCaptionPixels = 16;
constexpr double KBarPixels = 5;
constexpr double KHandlePixels = 7;

bool Is(const TReportObject& o, const char* className) { return ReportSameName(o.ClassName, className); }

int64_t Int(const TReportObject& o, const char* name) { return PropertyInteger(o, name); }
std::string Text(const TReportObject& o, const char* name) { return PropertyText(o, name); }

// Looks at direct children only and returns the first match, so a second band of the same class
// under one parent is not found. Null when there is none.
TReportObject* ChildOf(TReportObject& parent, const char* className) {
  for (const auto& c : parent.Children) {
    if (Is(*c, className)) return c.get();
  }
  return nullptr;
}

// The cast to unsigned char is needed because tolower is undefined for negative char values other
// than EOF.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Walks the whole tree, not just the bands, and stores names in lower case so that later checks
// ignore case. Unnamed objects add nothing.
void CollectNames(const TReportObject& o, std::set<std::string>& names) {
  if (!o.Name.empty()) names.insert(Lower(o.Name));
  for (const auto& c : o.Children) CollectNames(*c, names);
}

// Drops a leading T and counts up from 1: for TLabel with "label1" already used, the first try
// fails to insert and the result is "Label2". The chosen name goes into the set, so repeated calls
// with one set give different names.
std::string FreshName(std::set<std::string>& used, const std::string& className) {
  std::string prefix = className.size() > 1 && (className[0] == 'T' || className[0] == 't') ? className.substr(1)
                                                                                             : className;
  for (int n = 1;; ++n) {
    std::string name = prefix + std::to_string(n);
    if (used.insert(Lower(name)).second) return name;
  }
}

// A component as the model has it, painted from the model.
class TComponentItem : public QGraphicsItem {
 public:
  // Keeps a reference, not a copy, so the component must outlive the item; Rebuild throws the
  // items away and makes new ones from the current tree. The box is in scene coordinates, as the
  // item itself stays at the origin.
  TComponentItem(const TReportObject& component, const QRectF& box) : FComponent(component), FBox(box) {}
  QRectF boundingRect() const override { return FBox; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    PaintDesignComponent(*painter, FComponent, FBox);
  }

 private:
  const TReportObject& FComponent;
  QRectF FBox;
};

}  // namespace

// A missing property or one of another kind reads as 0, so callers need no check of their own. A
// double is rounded with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int64_t PropertyInteger(const TReportObject& o, const char* name) {
  const TReportValue* v = o.Value(name);
  if (v == nullptr) return 0;
  if (v->Kind == TReportValueKind::Double) return std::llround(v->Double);
  return v->Kind == TReportValueKind::Integer ? v->Integer : 0;
}

// Identifiers count as text too, which lets Units() read an enumeration value such as
// utMillimeters. Anything else reads as an empty string.
std::string PropertyText(const TReportObject& o, const char* name) {
  const TReportValue* v = o.Value(name);
  return v != nullptr && (v->Kind == TReportValueKind::String || v->Kind == TReportValueKind::Identifier) ? v->Text
                                                                                                         : std::string();
}

// The position in this list is the band index used in every place, so the order here must stay the
// same for the live model and its clones. Bands that are absent take no index. With groups A and B
// and all bands present the order is Title, Page Header, header A, header B, Detail, footer B,
// footer A, Summary, Page Footer. The pointers are not owned.
std::vector<TDesignBand> DesignBands(TReportObject& root) {
  std::vector<TDesignBand> bands;
  auto add = [&](const char* className, const char* caption) {
    if (TReportObject* band = ChildOf(root, className)) bands.push_back({band, caption});
  };
  add("TTitleBand", "Title");
  add("TPageHeaderBand", "Page Header");
  std::vector<TReportObject*> groups;
  for (const auto& c : root.Children) {
    if (Is(*c, "TGroup")) groups.push_back(c.get());
  }
  for (TReportObject* g : groups) {
    if (TReportObject* band = ChildOf(*g, "TGroupHeaderBand")) {
      bands.push_back({band, "Group Header: " + Text(*g, "BreakName")});
    }
  }
  add("TDetailBand", "Detail");
  // Footers run in reverse so that the groups nest: the group whose header is nearest the detail
  // band also has its footer nearest to it.
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    if (TReportObject* band = ChildOf(**g, "TGroupFooterBand")) {
      bands.push_back({band, "Group Footer: " + Text(**g, "BreakName")});
    }
  }
  add("TSummaryBand", "Summary");
  add("TPageFooterBand", "Page Footer");
  return bands;
}

// The counterpart of ObjectAt for any tree: it builds the band list afresh from the given root, so
// it works on a clone that FBands knows nothing about. A place out of range gives null.
TReportObject* DesignObjectAt(TReportObject& root, TDesignPlace place) {
  if (place == TDesignPlace::Report()) return &root;
  const std::vector<TDesignBand> bands = DesignBands(root);
  if (place.Band < 0 || place.Band >= static_cast<int>(bands.size())) return nullptr;
  TReportObject& band = *bands[place.Band].Band;
  if (place.Child == -1) return &band;
  if (place.Child < 0 || place.Child >= static_cast<int>(band.Children.size())) return nullptr;
  return band.Children[place.Child].get();
}

// The length test keeps substr in range and also means that the bare word "Band" is not a band
// class.
bool IsBandClass(const std::string& className) {
  return className.size() > 4 && ReportSameName(className.substr(className.size() - 4), "Band");
}

// A class counts as a component when its registry entry has a default for Left. A class the
// registry does not know gives false, which Paste tells apart by a lookup of its own.
bool IsPlaceableClass(const std::string& className) {
  const TReportClassInfo* info = TReportClassRegistry::Instance().Find(className);
  return info != nullptr && info->Default("Left") != nullptr;
}

// Checks against the names in the whole tree but reserves nothing: two calls without adding the
// object in between return the same name.
std::string FreshComponentName(const TReportObject& root, const std::string& className) {
  std::set<std::string> used;
  CollectNames(root, used);
  return FreshName(used, className);
}

int CountComponents(const TReportObject& root) {
  int n = 0;
  // The const_cast is there because DesignBands takes a mutable root; nothing is changed through
  // it here. Only direct children of bands are counted, not the bands or anything nested deeper.
  for (const TDesignBand& b : DesignBands(const_cast<TReportObject&>(root))) n += static_cast<int>(b.Band->Children.size());
  return n;
}

// Multiplies first and rounds last, so a fractional step does not drift. With a step of 1587.5 the
// points are 0, 1588, 3175, 4763.
int64_t TDesignGrid::Point(int64_t k) const { return std::llround(static_cast<double>(k) * FStep); }

int64_t TDesignGrid::Index(int64_t um) const { return std::llround(static_cast<double>(um) / FStep); }

// With snapping off this moves by one rounded step from wherever the value is. With it on the
// result lies on the grid: for a step of 1000, 1500 goes right to 2000 and left to 1000, while
// 2000 goes left to 1000.
int64_t TDesignGrid::Step(int64_t um, int direction, bool snap) const {
  if (!snap) return um + direction * std::llround(FStep);
  // The nearest grid point strictly beyond the value in that direction.
  int64_t k = static_cast<int64_t>(std::floor(static_cast<double>(um) / FStep));
  // The floor only gives a starting index. The loops then compare with the rounded Point values,
  // which can differ from the exact multiples, so a value already on a grid point still moves off
  // it.
  if (direction > 0) {
    while (Point(k) <= um) ++k;
  } else {
    while (Point(k) >= um) --k;
  }
  return Point(k);
}

// The model and the undo stack are held by reference and must outlive the view.
TReportDesignView::TReportDesignView(TReportTemplate& model, QUndoStack& undo, QWidget* parent)
    : QGraphicsView(parent), FModel(model), FUndo(undo) {
  setObjectName("DesignView");
  // The scene has to be set before SetZoom below, because that call ends in Rebuild, which
  // dereferences scene().
  setScene(new QGraphicsScene(this));
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setBackgroundBrush(QColor(128, 128, 128));
  setFocusPolicy(Qt::StrongFocus);
  // The mouse handlers draw their own rubber band and ghost, so the built-in drag modes stay off.
  setDragMode(QGraphicsView::NoDrag);
  SetZoom(100);
}

TReportDesignView::~TReportDesignView() = default;

// A missing or unknown Units value falls back to inches.
TDesignUnits TReportDesignView::Units() const {
  return ReportSameName(Text(FModel.Root(), "Units"), "utMillimeters") ? TDesignUnits::Millimetres
                                                                       : TDesignUnits::Inches;
}

// The percentage is held between 10 and 800, so 5 becomes 10. The rebuild is needed because the
// strips and handles are sized through Pixels() and the band tops depend on them.
void TReportDesignView::SetZoom(double percent) {
  FZoom = std::clamp(percent, 10.0, 800.0);
  setTransform(QTransform::fromScale(Scale(), Scale()));
  Rebuild();
}

// Stacks caption strip, body and height bar for each band. The stored top is that of the body, so
// the caption lies just above it and the bar starts at top plus height. All hit tests and
// coordinate conversions rely on this.
void TReportDesignView::Layout() {
  FBands.clear();
  double y = 0;
  for (const TDesignBand& b : DesignBands(FModel.Root())) {
    y += Pixels(KCaptionPixels);
    // A negative height in the model is laid out as zero, so that later bands are not pulled
    // upwards.
    const double h = static_cast<double>(std::max<int64_t>(0, Int(*b.Band, "Height")));
    FBands.push_back({b.Band, y, h});
    y += h + Pixels(KBarPixels);
  }
}

// Remakes the whole scene from the model. It reports nothing to the callbacks; Select and
// ModelChanged do that after calling it.
void TReportDesignView::Rebuild() {
  Layout();
  QGraphicsScene& s = *scene();
  s.clear();
  // clear() has just deleted these items with the rest of the scene, so the pointers must be
  // dropped before a mouse handler uses or deletes them again.
  FRubber = nullptr;
  FGhost = nullptr;
  const TReportObject& root = FModel.Root();
  // The printable width: paper 210000 wide with side margins of 10000 each gives 190000. Component
  // Left values count from the inner edge of the left margin.
  const double width = static_cast<double>(Int(root, "PrinterSetup.PaperWidth") - Int(root, "PrinterSetup.MarginLeft") -
                                           Int(root, "PrinterSetup.MarginRight"));
  // Built from the same root as Layout used a moment ago, so index i means the same band in both
  // lists; this one is needed for the captions.
  const std::vector<TDesignBand> bands = DesignBands(FModel.Root());
  for (size_t i = 0; i < FBands.size(); ++i) {
    const TBandSlot& slot = FBands[i];
    const double captionTop = slot.Top - Pixels(KCaptionPixels);
    const bool chosen = std::find(FSelection.begin(), FSelection.end(),
                                  TDesignPlace{static_cast<int>(i), -1}) != FSelection.end();
    s.addRect(QRectF(0, captionTop, width, Pixels(KCaptionPixels)), Qt::NoPen,
              chosen ? QColor(150, 180, 230) : QColor(220, 220, 220));
    auto* caption = s.addSimpleText(QString::fromStdString(bands[i].Caption));
    // The text keeps its size on the screen at any zoom, while its position still follows the
    // scene.
    caption->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    caption->setPos(Pixels(3), captionTop + Pixels(1));
    s.addRect(QRectF(0, slot.Top, width, slot.Height), Qt::NoPen, Qt::white);
    s.addRect(QRectF(0, slot.Top + slot.Height, width, Pixels(KBarPixels)), Qt::NoPen, QColor(90, 90, 90));
    // Children are added in order, so a later child is painted over an earlier one. The hit test
    // in mousePressEvent goes backwards to match.
    for (size_t c = 0; c < slot.Band->Children.size(); ++c) {
      const TDesignPlace place{static_cast<int>(i), static_cast<int>(c)};
      s.addItem(new TComponentItem(*slot.Band->Children[c], ComponentRect(place)));
    }
  }
  // An undo or a deletion can leave places that no longer lead to an object; they go before the
  // handles are drawn. A place that still exists is kept even if another object now sits there.
  std::erase_if(FSelection, [this](TDesignPlace p) { return ObjectAt(p) == nullptr; });
  // Handles are added after all components so that they lie on top of them.
  for (TDesignPlace p : FSelection) {
    if (!p.IsComponent()) continue;
    for (int h = 0; h < 8; ++h) s.addRect(HandleRect(p, h), Qt::NoPen, Qt::black);
  }
  const double bottom = PageBottom();
  if (std::find(FSelection.begin(), FSelection.end(), TDesignPlace::Report()) != FSelection.end()) {
    // A pen of width 0 is cosmetic: the line stays one pixel wide at any zoom.
    s.addRect(QRectF(0, 0, width, bottom), QPen(QColor(60, 110, 200), 0, Qt::DashLine), Qt::NoBrush);
  }
  s.setSceneRect(QRectF(0, 0, width, bottom));
}

double TReportDesignView::PageBottom() const {
  return FBands.empty() ? 0 : FBands.back().Top + FBands.back().Height + Pixels(KBarPixels);
}

// Resolves a place in the live model through FBands, so the answer is only as current as the last
// Layout. Inside a Change body use DesignObjectAt on the given root instead.
TReportObject* TReportDesignView::ObjectAt(TDesignPlace p) const {
  if (p == TDesignPlace::Report()) return &FModel.Root();
  if (p.Band < 0 || p.Band >= static_cast<int>(FBands.size())) return nullptr;
  TReportObject& band = *FBands[p.Band].Band;
  if (p.Child == -1) return &band;
  if (p.Child < 0 || p.Child >= static_cast<int>(band.Children.size())) return nullptr;
  return band.Children[p.Child].get();
}

// Left and Top are stored relative to the band, so the band's top is added for the scene: Top 500
// in a band at 3000 gives y 3500. A band, the report or a stale place gives an empty rectangle.
QRectF TReportDesignView::ComponentRect(TDesignPlace p) const {
  const TReportObject* o = p.IsComponent() ? ObjectAt(p) : nullptr;
  if (o == nullptr) return {};
  return QRectF(static_cast<double>(Int(*o, "Left")), FBands[p.Band].Top + static_cast<double>(Int(*o, "Top")),
                static_cast<double>(Int(*o, "Width")), static_cast<double>(Int(*o, "Height")));
}

// Handles are numbered clockwise from the top left corner: 0, 2, 4 and 6 are corners, 1, 3, 5 and
// 7 the middles of the top, right, bottom and left edges. FinishResize and mouseMoveEvent depend
// on this numbering.
QRectF TReportDesignView::HandleRect(TDesignPlace p, int handle) const {
  const QRectF r = ComponentRect(p);
  static const double kx[8] = {0, 0.5, 1, 1, 1, 0.5, 0, 0};
  static const double ky[8] = {0, 0, 0, 0.5, 1, 1, 1, 0.5};
  const QPointF c(r.left() + kx[handle] * r.width(), r.top() + ky[handle] * r.height());
  const double half = Pixels(KHandlePixels) / 2;
  return QRectF(c.x() - half, c.y() - half, 2 * half, 2 * half);
}

// Caption and body count as the band, the height bar does not, so a point on a bar gives -1, as
// does one above or below the page. The x coordinate is not looked at.
int TReportDesignView::BandAt(QPointF scene) const {
  for (size_t i = 0; i < FBands.size(); ++i) {
    if (scene.y() >= FBands[i].Top - Pixels(KCaptionPixels) && scene.y() < FBands[i].Top + FBands[i].Height) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

QPoint TReportDesignView::ComponentCentre(TDesignPlace p) const { return mapFromScene(ComponentRect(p).center()); }

QPoint TReportDesignView::HandlePoint(TDesignPlace p, int handle) const {
  return mapFromScene(HandleRect(p, handle).center());
}

// Takes band coordinates and returns a point in the viewport, as mouse events use. A band index
// out of range throws from at(), here and in the two methods below.
QPoint TReportDesignView::BandPoint(int band, int64_t leftUm, int64_t topUm) const {
  return mapFromScene(QPointF(static_cast<double>(leftUm), FBands.at(band).Top + static_cast<double>(topUm)));
}

QPoint TReportDesignView::BandBarPoint(int band) const {
  const TBandSlot& slot = FBands.at(band);
  return mapFromScene(QPointF(Pixels(20), slot.Top + slot.Height + Pixels(KBarPixels) / 2));
}

QPoint TReportDesignView::BandCaptionPoint(int band) const {
  return mapFromScene(QPointF(Pixels(40), FBands.at(band).Top - Pixels(KCaptionPixels) / 2));
}

// Lies below the last height bar, where a click selects the report.
QPoint TReportDesignView::OutsidePagePoint() const {
  return mapFromScene(QPointF(Pixels(40), PageBottom() + Pixels(20)));
}

// Sorting comes first because unique removes only neighbours and because the comparison with
// FSelection depends on order. If the cleaned list equals the current selection nothing is redrawn
// and no callback runs.
void TReportDesignView::Select(std::vector<TDesignPlace> places) {
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  std::erase_if(places, [this](TDesignPlace p) { return ObjectAt(p) == nullptr; });
  if (places == FSelection) return;
  FSelection = std::move(places);
  Rebuild();
  if (OnSelectionChanged) OnSelectionChanged();
}

void TReportDesignView::SetSelection(std::vector<TDesignPlace> places) { Select(std::move(places)); }

// Takes components only; bands and the report are left out.
void TReportDesignView::SelectAll() {
  std::vector<TDesignPlace> all;
  for (size_t b = 0; b < FBands.size(); ++b) {
    for (size_t c = 0; c < FBands[b].Band->Children.size(); ++c) all.push_back({static_cast<int>(b), static_cast<int>(c)});
  }
  Select(std::move(all));
}

std::vector<TReportObject*> TReportDesignView::SelectedObjects() const {
  // In place order: the report first, then each band before its components.
  std::vector<TReportObject*> out;
  for (TDesignPlace p : FSelection) {
    if (TReportObject* o = ObjectAt(p)) out.push_back(o);
  }
  return out;
}

// All edits made in this file go through here. The body must change only the root it is given,
// finding its objects there by place, since pointers from ObjectAt belong to the live model. It
// may also rewrite the selection, which starts as the current one.
void TReportDesignView::Change(
    const QString& text, const std::function<void(TReportObject& root, std::vector<TDesignPlace>& select)>& body) {
  std::unique_ptr<TReportObject> after = FModel.Root().Clone();
  std::vector<TDesignPlace> select = FSelection;
  body(*after, select);
  // An edit that changed nothing leaves no undo step, but the selection the body asked for still
  // applies.
  if (after->SameAs(FModel.Root())) {
    Select(std::move(select));
    return;
  }
  // Set before the push, because QUndoStack::push runs the command's redo at once and the rebuild
  // draws whatever selection it finds.
  FSelection = std::move(select);
  std::sort(FSelection.begin(), FSelection.end());
  FUndo.push(
      new TTemplateChangeCommand(text, FModel, FModel.Root().Clone(), std::move(after), [this] { ModelChanged(); }));
}

// For a change already made to the model: the caller passes a copy of the root from before it, and
// the present root becomes the state to redo. Nothing is pushed if the two are equal.
void TReportDesignView::Adopt(const QString& text, std::unique_ptr<TReportObject> before) {
  if (before->SameAs(FModel.Root())) return;
  FUndo.push(
      new TTemplateChangeCommand(text, FModel, std::move(before), FModel.Root().Clone(), [this] { ModelChanged(); }));
}

// Rebuild comes first so that FBands is current when the callbacks look up objects. The selection
// callback runs even if the places are the same, since the objects behind them may have changed.
void TReportDesignView::ModelChanged() {
  Rebuild();
  if (OnModelChanged) OnModelChanged();
  if (OnSelectionChanged) OnSelectionChanged();
}

namespace {

// The selected objects of a copy of the model, found by the same places: the components only, or with the
// selected bands and report too (whole).
std::vector<TReportObject*> Selected(TReportObject& root, const std::vector<TDesignPlace>& places,
                                     bool whole = false) {
  std::vector<TReportObject*> out;
  for (TDesignPlace p : places) {
    if (!p.IsComponent() && !whole) continue;
    if (TReportObject* o = DesignObjectAt(root, p)) out.push_back(o);
  }
  return out;
}

// A missing property counts as 0, so it ends up as the delta itself.
void Add(TReportObject& o, const char* name, int64_t delta) { o.SetValue(name, V::Int(Int(o, name) + delta)); }

}  // namespace

// Includes selected bands and the report, unlike the geometry edits, and puts the whole round into
// one undo step.
void TReportDesignView::ChangeSelected(const QString& text, const std::function<void(TReportObject&)>& body) {
  Change(text, [&](TReportObject& root, std::vector<TDesignPlace>& select) {
    for (TReportObject* o : Selected(root, select, true)) body(*o);
  });
}

void TReportDesignView::FinishMove(QPointF delta, QPointF scenePoint) {
  const TReportObject* grabbed = ObjectAt(FGrabbed);
  if (grabbed == nullptr) return;
  const TDesignGrid grid = Grid();
  auto snapped = [&](int64_t v) { return FSnap ? grid.Snap(v) : v; };
  const int64_t left = Int(*grabbed, "Left");
  // The grabbed component is snapped and the others get the same shift, so they keep their
  // distances unless one is stopped at 0. With a step of 1000, Left 2300 dragged by 900 reaches
  // 3200, snaps to 3000 and gives dx 700; a neighbour at 5000 goes to 5700.
  const int64_t dx = std::max<int64_t>(0, snapped(left + std::llround(delta.x()))) - left;
  int target = BandAt(scenePoint);
  // A drop outside the bands, or on a height bar, counts as a move within the band the component
  // came from.
  if (target < 0) target = FGrabbed.Band;
  // Goes through scene coordinates so that the component lands where it was dropped. With band
  // tops at 1000 and 9000, Top 500 and a drag of 8200, the absolute top is 9700, the new Top 700
  // and dy 200, before snapping.
  const int64_t absoluteTop =
      std::llround(FBands[FGrabbed.Band].Top) + Int(*grabbed, "Top") + std::llround(delta.y());
  const int64_t top = Int(*grabbed, "Top");
  const int64_t newTop = target == FGrabbed.Band
                             ? snapped(top + std::llround(delta.y()))
                             : snapped(absoluteTop - std::llround(FBands[target].Top));
  const int64_t dy = std::max<int64_t>(0, newTop) - top;
  const QString caption = target == FGrabbed.Band ? "Move" : "Move to Band";
  Change(caption, [&](TReportObject& root, std::vector<TDesignPlace>& select) {
    // These point at the objects themselves, so they stay valid while the owning pointers are
    // moved between bands below.
    std::vector<TReportObject*> objects = Selected(root, select);
    for (TReportObject* o : objects) {
      Add(*o, "Left", dx);
      o->SetValue("Left", V::Int(std::max<int64_t>(0, Int(*o, "Left"))));
      Add(*o, "Top", dy);
      o->SetValue("Top", V::Int(std::max<int64_t>(0, Int(*o, "Top"))));
    }
    if (target == FGrabbed.Band) return;
    // Dropped over another band: the selected components move into it, after its own.
    const std::vector<TDesignBand> bands = DesignBands(root);
    TReportObject& into = *bands[target].Band;
    std::vector<std::unique_ptr<TReportObject>> moving;
    // Gathers everything first and appends afterwards, so the moved components keep their band and
    // child order. Selected ones already in the target band are taken out too and end up last with
    // the rest.
    for (const TDesignBand& b : bands) {
      auto& children = b.Band->Children;
      for (auto it = children.begin(); it != children.end();) {
        if (std::find(objects.begin(), objects.end(), it->get()) != objects.end()) {
          moving.push_back(std::move(*it));
          it = children.erase(it);
        } else {
          ++it;
        }
      }
    }
    // The old places no longer fit once children have moved, so the selection is rebuilt from the
    // new positions.
    select.clear();
    for (auto& m : moving) {
      into.Children.push_back(std::move(m));
      select.push_back({target, static_cast<int>(into.Children.size()) - 1});
    }
  });
}

void TReportDesignView::FinishResize(QPointF delta) {
  const TDesignGrid grid = Grid();
  auto snapped = [&](int64_t v) { return FSnap ? grid.Snap(v) : v; };
  const int h = FHandle;
  Change("Size", [&](TReportObject& root, std::vector<TDesignPlace>&) {
    // Only the component whose handle was grabbed is resized, even if more are selected.
    std::vector<TReportObject*> objects = Selected(root, {FGrabbed});
    if (objects.empty()) return;
    TReportObject& o = *objects.front();
    // Works with edges instead of sizes, so the edge opposite the handle stays put and width and
    // height follow at the end.
    int64_t left = Int(o, "Left"), top = Int(o, "Top");
    int64_t right = left + Int(o, "Width"), bottom = top + Int(o, "Height");
    const int64_t dx = std::llround(delta.x()), dy = std::llround(delta.y());
    if (h == 0 || h == 6 || h == 7) left = std::clamp<int64_t>(snapped(left + dx), 0, right);
    // The right edge stops at the left one: Left 1000, Width 2000 and a drag of -2500 would put it
    // at 500, so it stays at 1000 and the width is 0.
    if (h == 2 || h == 3 || h == 4) right = std::max(left, snapped(right + dx));
    if (h == 0 || h == 1 || h == 2) top = std::clamp<int64_t>(snapped(top + dy), 0, bottom);
    if (h == 4 || h == 5 || h == 6) bottom = std::max(top, snapped(bottom + dy));
    o.SetValue("Left", V::Int(left));
    o.SetValue("Top", V::Int(top));
    o.SetValue("Width", V::Int(right - left));
    o.SetValue("Height", V::Int(bottom - top));
  });
}

// Tests targets in order: a component waiting to be placed, handles, bars and captions,
// components, then empty space. Each hit returns at once, so the order decides who wins where they
// overlap. The mode set here tells the move and release handlers what to do.
void TReportDesignView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus();
  const QPointF p = mapToScene(event->position().toPoint());
  FPressScene = p;
  FMode = TMode::None;
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  // While a class is pending a click does nothing else. A click outside the bands keeps it
  // pending; it is cleared only when there is a band to place it in.
  if (!FPendingClass.empty()) {
    const int band = BandAt(p);
    if (band >= 0) {
      const TDesignGrid grid = Grid();
      int64_t left = std::max<int64_t>(0, std::llround(p.x()));
      // A click on the caption strip is above the body and would give a negative top, so it
      // becomes 0.
      int64_t top = std::max<int64_t>(0, std::llround(p.y() - FBands[band].Top));
      if (FSnap) {
        left = grid.Snap(left);
        top = grid.Snap(top);
      }
      const std::string className = FPendingClass;
      FPendingClass.clear();
      PlaceComponent(className, band, left, top);
    }
    return;
  }
  // Handles reach half their size beyond the component and also cover part of it, so they must be
  // tested before the components.
  for (TDesignPlace s : FSelection) {
    if (!s.IsComponent()) continue;
    for (int h = 0; h < 8; ++h) {
      if (HandleRect(s, h).contains(p)) {
        FMode = TMode::Resize;
        FGrabbed = s;
        FHandle = h;
        return;
      }
    }
  }
  for (size_t b = 0; b < FBands.size(); ++b) {
    const TBandSlot& slot = FBands[b];
    if (p.y() >= slot.Top + slot.Height && p.y() < slot.Top + slot.Height + Pixels(KBarPixels)) {
      FMode = TMode::BandHeight;
      FBarBand = static_cast<int>(b);
      return;
    }
    // Captions react only within the page width; beside the page the press falls through to the
    // rubber band. The bar test above has no such limit.
    if (p.y() >= slot.Top - Pixels(KCaptionPixels) && p.y() < slot.Top && p.x() >= sceneRect().left() &&
        p.x() < sceneRect().right()) {
      // The caption strip selects the band.
      Select({{static_cast<int>(b), -1}});
      return;
    }
  }
  for (size_t b = 0; b < FBands.size(); ++b) {
    // Backwards through the children, so the component painted on top is the one hit.
    for (size_t c = FBands[b].Band->Children.size(); c-- > 0;) {
      const TDesignPlace place{static_cast<int>(b), static_cast<int>(c)};
      if (!ComponentRect(place).contains(p)) continue;
      const bool selected = std::find(FSelection.begin(), FSelection.end(), place) != FSelection.end();
      // With Shift the press only adds or removes the component; no drag starts.
      if (shift) {
        std::vector<TDesignPlace> next = FSelection;
        if (selected) {
          std::erase(next, place);
        } else {
          next.push_back(place);
        }
        Select(std::move(next));
        return;
      }
      // A component already selected leaves the selection alone, so that dragging one of several
      // moves them all.
      if (!selected) Select({place});
      FMode = TMode::Move;
      FGrabbed = place;
      return;
    }
  }
  // Must come before the rubber band is added: Select may rebuild the scene, which would delete
  // the new rectangle.
  if (!shift) Select({});
  FMode = TMode::Rubber;
  FRubber = scene()->addRect(QRectF(p, p), QPen(Qt::DashLine), Qt::NoBrush);
}

// Draws a preview only; the model stays untouched until the button is released. The ghost follows
// the mouse without snapping, and a drag of a band's height shows none.
void TReportDesignView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = mapToScene(event->position().toPoint());
  if (FMode == TMode::Rubber && FRubber != nullptr) {
    FRubber->setRect(QRectF(FPressScene, p).normalized());
  } else if (FMode == TMode::Move || FMode == TMode::Resize) {
    if (FGhost == nullptr) FGhost = scene()->addRect(ComponentRect(FGrabbed), QPen(Qt::blue), Qt::NoBrush);
    QRectF r = ComponentRect(FGrabbed);
    const QPointF d = p - FPressScene;
    if (FMode == TMode::Move) {
      r.translate(d);
    } else {
      if (FHandle == 0 || FHandle == 6 || FHandle == 7) r.setLeft(r.left() + d.x());
      if (FHandle == 2 || FHandle == 3 || FHandle == 4) r.setRight(r.right() + d.x());
      if (FHandle == 0 || FHandle == 1 || FHandle == 2) r.setTop(r.top() + d.y());
      if (FHandle == 4 || FHandle == 5 || FHandle == 6) r.setBottom(r.bottom() + d.y());
    }
    // A resize can drag an edge past the opposite one, so the rectangle is put the right way round
    // for drawing.
    FGhost->setRect(r.normalized());
  }
}

void TReportDesignView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF p = mapToScene(event->position().toPoint());
  const QPointF d = p - FPressScene;
  const TMode mode = FMode;
  FMode = TMode::None;
  // Removed here because not every path below rebuilds the scene, for example when a drag ends
  // where it began.
  if (FGhost != nullptr) {
    delete FGhost;
    FGhost = nullptr;
  }
  switch (mode) {
    case TMode::Move:
      // A plain click must not reach FinishMove, which would snap a component that lies off the
      // grid.
      if (d != QPointF(0, 0)) FinishMove(d, p);
      break;
    case TMode::Resize:
      FinishResize(d);
      break;
    case TMode::BandHeight: {
      const int band = FBarBand;
      const TDesignGrid grid = Grid();
      Change("Band Height", [&](TReportObject& root, std::vector<TDesignPlace>&) {
        // The index taken at the press is valid in the clone, which has the same bands in the same
        // order.
        TReportObject& b = *DesignBands(root)[band].Band;
        int64_t h = Int(b, "Height") + std::llround(d.y());
        // The resulting height is snapped, not the drag distance: with a step of 1000, 5000
        // dragged by 700 gives 5700 and then 6000.
        if (FSnap) h = grid.Snap(h);
        b.SetValue("Height", V::Int(std::max<int64_t>(0, h)));
      });
      break;
    }
    case TMode::Rubber: {
      const QRectF band = QRectF(FPressScene, p).normalized();
      delete FRubber;
      FRubber = nullptr;
      const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
      std::vector<TDesignPlace> next;
      // With Shift the touched components join the current selection; Select removes the
      // duplicates this can create.
      if (shift) next = FSelection;
      bool touched = false;
      for (size_t b = 0; b < FBands.size(); ++b) {
        for (size_t c = 0; c < FBands[b].Band->Children.size(); ++c) {
          const TDesignPlace place{static_cast<int>(b), static_cast<int>(c)};
          if (ComponentRect(place).intersects(band) || band.contains(ComponentRect(place))) {
            next.push_back(place);
            touched = true;
          }
        }
      }
      // A click (or a rubber band touching nothing) begun outside the page selects the report.
      if (!touched && !shift && !sceneRect().contains(FPressScene)) next = {TDesignPlace::Report()};
      Select(std::move(next));
      break;
    }
    case TMode::None:
      break;
  }
}

void TReportDesignView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Undo)) {
    FUndo.undo();
    return;
  }
  if (event->matches(QKeySequence::Redo)) {
    FUndo.redo();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return;
  }
  int dx = 0, dy = 0;
  switch (event->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    case Qt::Key_Delete:
      DeleteSelection();
      return;
    default:
      QGraphicsView::keyPressEvent(event);
      return;
  }
  // If only bands or the report are selected the code goes on, but Selected() then finds no
  // components and Change pushes nothing.
  if (FSelection.empty()) return;
  const bool resize = (event->modifiers() & Qt::ShiftModifier) != 0;
  const TDesignGrid grid = Grid();
  // Each component steps by itself here, unlike in a drag. With snapping and a step of 1000, Left
  // values 1200 and 1900 both go right to 2000.
  Change(resize ? "Size" : "Move", [&](TReportObject& root, std::vector<TDesignPlace>& select) {
    for (TReportObject* o : Selected(root, select)) {
      if (resize) {
        // The far edge steps; the size never goes below nothing.
        const char* size = dx != 0 ? "Width" : "Height";
        const int64_t start = Int(*o, dx != 0 ? "Left" : "Top");
        // The edge is stepped, not the size: Left 300 and Width 1000 put it at 1300, which goes
        // right to 2000 and gives a width of 1700.
        const int64_t edge = grid.Step(start + Int(*o, size), dx != 0 ? dx : dy, FSnap);
        o->SetValue(size, V::Int(std::max<int64_t>(0, edge - start)));
      } else {
        const char* name = dx != 0 ? "Left" : "Top";
        o->SetValue(name, V::Int(std::max<int64_t>(0, grid.Step(Int(*o, name), dx != 0 ? dx : dy, FSnap))));
      }
    }
  });
}

// Returns false, with the model unchanged, for a band that does not exist or a full template. It
// sets only the position; left and top are relative to the band and are stored as given.
bool TReportDesignView::PlaceComponent(const std::string& className, int band, int64_t left, int64_t top) {
  if (band < 0 || band >= static_cast<int>(FBands.size())) return false;
  if (CountComponents(FModel.Root()) >= KReportMaxComponents) {
    Dialogs::ShowError("A template holds at most " + std::to_string(KReportMaxComponents) + " components.");
    return false;
  }
  const std::string name = FreshComponentName(FModel.Root(), className);
  Change(QString::fromStdString("Add " + name), [&](TReportObject& root, std::vector<TDesignPlace>& select) {
    TReportObject& into = *DesignBands(root)[band].Band;
    TReportObject& made = into.AddChild(className, name);
    made.SetValue("Left", V::Int(left));
    made.SetValue("Top", V::Int(top));
    // AddChild's new component is taken to be the last child, and it becomes the whole selection.
    select = {{band, static_cast<int>(into.Children.size()) - 1}};
  });
  return true;
}

// Edge 0 aligns left, 1 right, 2 top and any other value bottom. The model to follow is the first
// component in place order, not the one clicked first. Tops are relative to each component's own
// band.
void TReportDesignView::AlignSelection(int edge) {
  Change("Align", [&](TReportObject& root, std::vector<TDesignPlace>& select) {
    std::vector<TReportObject*> objects = Selected(root, select);
    if (objects.size() < 2) return;
    const TReportObject& first = *objects.front();
    for (TReportObject* o : objects) {
      switch (edge) {
        case 0: o->SetValue("Left", V::Int(Int(first, "Left"))); break;
        // Right edges meet: with the first at Left 1000 and Width 3000, a component 1000 wide gets
        // Left 3000.
        case 1: o->SetValue("Left", V::Int(Int(first, "Left") + Int(first, "Width") - Int(*o, "Width"))); break;
        case 2: o->SetValue("Top", V::Int(Int(first, "Top"))); break;
        default: o->SetValue("Top", V::Int(Int(first, "Top") + Int(first, "Height") - Int(*o, "Height"))); break;
      }
      o->SetValue("Left", V::Int(std::max<int64_t>(0, Int(*o, "Left"))));
      o->SetValue("Top", V::Int(std::max<int64_t>(0, Int(*o, "Top"))));
    }
  });
}

// The first selected component in place order sets the size; with fewer than two nothing changes.
void TReportDesignView::SameSize(bool width) {
  Change("Same Size", [&](TReportObject& root, std::vector<TDesignPlace>& select) {
    std::vector<TReportObject*> objects = Selected(root, select);
    if (objects.size() < 2) return;
    const char* name = width ? "Width" : "Height";
    const int64_t size = Int(*objects.front(), name);
    for (TReportObject* o : objects) o->SetValue(name, V::Int(size));
  });
}

// Works within each band, as components of different bands are never reordered against each other.
// The stable partition keeps the relative order: with b and d chosen in A b C d, front gives A C b
// d and back gives b d A C.
void TReportDesignView::BringToFront(bool front) {
  Change(front ? "Bring to Front" : "Send to Back", [&](TReportObject& root, std::vector<TDesignPlace>& select) {
    std::vector<TReportObject*> objects = Selected(root, select);
    const std::vector<TDesignBand> bands = DesignBands(root);
    std::vector<TDesignPlace> next;
    for (size_t b = 0; b < bands.size(); ++b) {
      auto& children = bands[b].Band->Children;
      auto chosen = [&](const std::unique_ptr<TReportObject>& c) {
        return std::find(objects.begin(), objects.end(), c.get()) != objects.end();
      };
      // Drawn in child order: the last child is in front.
      auto split = front ? std::stable_partition(children.begin(), children.end(), [&](auto& c) { return !chosen(c); })
                         : std::stable_partition(children.begin(), children.end(), chosen);
      // After the partition the chosen children form one run, at the end for front and at the
      // start for back. Their new places become the selection, so the same components stay
      // selected.
      const auto from = front ? split : children.begin();
      const auto to = front ? children.end() : split;
      for (auto it = from; it != to; ++it) {
        next.push_back({static_cast<int>(b), static_cast<int>(it - children.begin())});
      }
    }
    select = next;
  });
}

void TReportDesignView::DeleteSelection() {
  Change("Delete", [&](TReportObject& root, std::vector<TDesignPlace>& select) {
    // Resolved to pointers before anything is erased, because each erase shifts the child indexes.
    // Selected bands and the report are not deleted, though the selection is cleared.
    std::vector<TReportObject*> objects = Selected(root, select);
    for (const TDesignBand& b : DesignBands(root)) {
      std::erase_if(b.Band->Children, [&](const std::unique_ptr<TReportObject>& c) {
        return std::find(objects.begin(), objects.end(), c.get()) != objects.end();
      });
    }
    select.clear();
  });
}

// Joins the text of the components in place order, in the form Paste takes apart again. Bands and
// the report are skipped, so the result can be empty.
std::string TReportDesignView::CopySelection() const {
  std::string text;
  for (TDesignPlace p : FSelection) {
    if (p.IsComponent()) text += WriteObjectText(*ObjectAt(p));
  }
  return text;
}

bool TReportDesignView::Paste(const std::string& text) {
  // The text holds one or more objects; each ends at a line "end" at the left edge, as the writer sets them.
  std::vector<std::unique_ptr<TReportObject>> objects;
  // Everything is parsed and checked before the model is touched, so a failure in any object means
  // none is pasted.
  try {
    size_t start = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) eol = text.size();
      std::string line = text.substr(pos, eol - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos = eol + 1;
      // Only an unindented "end" closes an object here; the indented ones of nested objects do not
      // match and stay inside the slice. A trailing carriage return has been removed above, so
      // both kinds of line ending work.
      if (line == "end") {
        objects.push_back(ReadObjectText(std::string_view(text).substr(start, std::min(pos, text.size()) - start)));
        start = pos;
      }
    }
    // Text after the last closing line goes to the reader as well instead of being dropped
    // silently; mere white space is ignored.
    if (start < text.size() && text.find_first_not_of(" \t\r\n", start) != std::string::npos) {
      objects.push_back(ReadObjectText(std::string_view(text).substr(start)));
    }
  } catch (const EReportStreamError& error) {
    Dialogs::ShowError(error.what());
    return false;
  }
  for (const auto& o : objects) {
    // Refuses classes that are registered but not placeable, such as bands. A class unknown to the
    // registry is let through.
    if (TReportClassRegistry::Instance().Find(o->ClassName) != nullptr && !IsPlaceableClass(o->ClassName)) {
      Dialogs::ShowError("Only components can be pasted into a band: " + o->ClassName);
      return false;
    }
  }
  if (objects.empty() || FBands.empty()) return false;
  if (CountComponents(FModel.Root()) + static_cast<int>(objects.size()) > KReportMaxComponents) {
    Dialogs::ShowError("A template holds at most " + std::to_string(KReportMaxComponents) + " components.");
    return false;
  }
  int band = 0;
  // Pastes into the band of the first selected place; with nothing or the report selected it uses
  // the detail band, or the first band if there is no detail.
  if (!FSelection.empty() && FSelection.front().Band >= 0) {
    band = FSelection.front().Band;
  } else {
    for (size_t b = 0; b < FBands.size(); ++b) {
      if (Is(*FBands[b].Band, "TDetailBand")) band = static_cast<int>(b);
    }
  }
  // The body moves the parsed objects into the clone, so it can run only once.
  Change("Paste", [&](TReportObject& root, std::vector<TDesignPlace>& select) {
    std::set<std::string> used;
    CollectNames(root, used);
    std::function<void(TReportObject&)> rename = [&](TReportObject& o) {
      // Every named object gets a new name from its class, nested ones too, even if its old name
      // was free; unnamed ones stay unnamed. The shared set also keeps the pasted objects from
      // clashing with each other.
      if (!o.Name.empty()) o.Name = FreshName(used, o.ClassName);
      for (auto& c : o.Children) rename(*c);
    };
    TReportObject& into = *DesignBands(root)[band].Band;
    select.clear();
    for (auto& o : objects) {
      rename(*o);
      into.Children.push_back(std::move(o));
      select.push_back({band, static_cast<int>(into.Children.size()) - 1});
    }
  });
  return true;
}

}  // namespace norvex
