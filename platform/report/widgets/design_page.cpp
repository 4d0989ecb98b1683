/*
 * Builds the designer's page around one report template and turns menus, palette and dialogs into
 * changes of it. The changes made here go through FView->Change, which hands a function a copy of
 * the root and the selected places; objects are looked up by place in that copy, not through
 * pointers from outside. Callbacks tie the parts together: a new selection refreshes both
 * inspector pages, an edit in the inspector goes to the view, and a changed model is reported to
 * OnModelChanged. The dialogs only gather values and pass them to the setters once accepted, so a
 * cancelled dialog changes nothing.
 */
#include "platform/report/widgets/design_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"
#include "platform/report/class_registry.h"
#include "platform/report/report_code.h"
#include "platform/report/report_code_stub.h"
#include "platform/report/template_model.h"
#include "platform/report/text_form.h"
#include "platform/report/widgets/design_events.h"
#include "platform/report/widgets/design_inspector.h"
#include "platform/report/widgets/design_view.h"

namespace norvex {
namespace {

using V = TReportValue;

int64_t Int(const TReportObject& o, const char* name) { return PropertyInteger(o, name); }
std::string Text(const TReportObject& o, const char* name) { return PropertyText(o, name); }

// Drops the leading T for the button: TLabel becomes Label. A name of a single character stays
// whole.
QString PaletteText(const std::string& className) {
  return QString::fromStdString(className.size() > 1 && className[0] == 'T' ? className.substr(1) : className);
}

// The handlers stay bound to a renamed object: the handler tables follow its name (the procedures keep
// theirs).
void RenameInHandlerTables(TReportObject& root, const std::string& old, const std::string& name) {
  for (const auto& child : root.Children) {
    if (!ReportSameName(child->ClassName, "TCodeModule")) continue;
    // A module without a handler table is left untouched, so a rename does not write an Events
    // property into it.
    if (child->FindProperty("Events") == nullptr) continue;
    std::vector<TReportCodeHandler> table = ReportCodeHandlers(*child);
    for (TReportCodeHandler& h : table) {
      if (ReportSameName(h.Object, old)) h.Object = name;
    }
    SetReportCodeHandlers(*child, table);
  }
}

// A paper in portrait, measured in µm. The position in KPapers is also the index in the paper box
// of PageSetupDialog, where "Custom" follows the last one, so an index past the table means a size
// of its own.
struct TPaper {
  const char* Name;
  int Width, Height;
};
// Letter as the report's defaults give it.
constexpr TPaper KPapers[] = {{"Letter", 215900, 279401}, {"Legal", 215900, 355600}, {"A4", 210000, 297000}};

}  // namespace

TReportDesignPage::TReportDesignPage(TReportTemplate& model, QWidget* parent) : QWidget(parent), FModel(model) {
  setObjectName("DesignPage");
  FUndo = new QUndoStack(this);
  // The view, the inspector and the events page start without a parent. The splitter and the tab
  // widget take them over further down, and through the layout they end up owned by this page.
  FView = new TReportDesignView(model, *FUndo);
  FInspector = new TReportDesignInspector;
  // FieldsOf is a member that can only be set once the page exists, so it is looked up at each
  // call and not copied here. Until it is set the inspector gets an empty list. OnModelChanged is
  // tested at each call for the same reason.
  FInspector->FieldsOf = [this](const std::string& pipeline) {
    return FieldsOf ? FieldsOf(pipeline) : std::vector<std::string>();
  };
  FInspector->OnRename = [this](const std::string& name) { return RenameSelected(name); };
  FInspector->OnEdit = [this](const QString& caption, const std::function<void(TReportObject&)>& change) {
    FView->ChangeSelected(caption, change);
  };
  FEvents = new TReportDesignEvents;
  FEvents->OnOpen = [this](const std::string& event) { OpenEvent(event); };
  FView->OnSelectionChanged = [this] { RefreshInspector(); };
  FView->OnModelChanged = [this] {
    if (OnModelChanged) OnModelChanged();
  };

  // A tool bar, so that buttons that do not fit fold into its extension menu.
  auto* palette = new QToolBar;
  palette->setObjectName("Palette");
  for (const TReportClassInfo& info : TReportClassRegistry::Instance().Classes()) {
    if (!IsPlaceableClass(info.ClassName)) continue;
    const std::string className = info.ClassName;
    QAction* action = palette->addAction(PaletteText(className));
    action->setObjectName(QString::fromStdString("Palette." + className));
    // The tool button that the bar makes for the action gets the action's name too, so that it can
    // be found as a widget and not only as an action.
    palette->widgetForAction(action)->setObjectName(QString::fromStdString("Palette." + className));
    // The button only tells the view which class comes next; the component is made by a click on a
    // band afterwards.
    connect(action, &QAction::triggered, this, [this, className] { FView->SetPendingClass(className); });
  }
  palette->addSeparator();
  FSnap = new QCheckBox("Snap to &Grid");
  FSnap->setObjectName("SnapToGrid");
  // Set before the signal is connected, so the view is not told of it: the view's own starting
  // state has to be snapping as well.
  FSnap->setChecked(true);
  connect(FSnap, &QCheckBox::toggled, this, [this](bool on) { FView->SetSnap(on); });
  palette->addWidget(FSnap);
  auto* zoom = new QComboBox;
  zoom->setObjectName("Zoom");
  for (int percent : {50, 75, 100, 150, 200}) zoom->addItem(QString("%1 %").arg(percent), percent);
  // Index 2 is 100 %. The activated signal comes only from a user's choice, so this line does not
  // reach SetZoom and the view has to start at 100 % by itself.
  zoom->setCurrentIndex(2);
  connect(zoom, &QComboBox::activated, this, [this, zoom](int index) {
    FView->SetZoom(zoom->itemData(index).toInt());
  });
  palette->addWidget(zoom);

  auto* splitter = new QSplitter;
  splitter->setObjectName("DesignSplitter");
  splitter->addWidget(FView);
  FInspectorTabs = new QTabWidget;
  FInspectorTabs->setObjectName("InspectorTabs");
  FInspectorTabs->addTab(FInspector, "Properties");
  FInspectorTabs->addTab(FEvents, "Events");
  splitter->addWidget(FInspectorTabs);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  FInspectorTabs->setMinimumWidth(220);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(palette);
  layout->addWidget(splitter);

  // Adds a menu item whose body is copied into the connection, since the function passed in does
  // not outlive the call. The action is returned so that Undo and Redo can be enabled and
  // disabled.
  auto add = [this](QMenu* menu, const char* text, std::function<void()> body) {
    QAction* action = menu->addAction(text);
    connect(action, &QAction::triggered, this, [body] { GuardSlot(body); });
    return action;
  };
  FEditMenu = new QMenu("&Edit", this);
  FEditMenu->setObjectName("EditMenu");
  QAction* undo = add(FEditMenu, "&Undo", [this] { FUndo->undo(); });
  QAction* redo = add(FEditMenu, "&Redo", [this] { FUndo->redo(); });
  connect(FUndo, &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
  connect(FUndo, &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);
  // The stack's signals report changes only, so the state that fits the empty stack is set by
  // hand.
  undo->setEnabled(false);
  redo->setEnabled(false);
  FEditMenu->addSeparator();
  add(FEditMenu, "Cu&t", [this] { Cut(); });
  add(FEditMenu, "&Copy", [this] { Copy(); });
  add(FEditMenu, "&Paste", [this] { Paste(); });
  add(FEditMenu, "&Delete", [this] { FView->DeleteSelection(); });
  add(FEditMenu, "Select &All", [this] { FView->SelectAll(); });

  FArrangeMenu = new QMenu("&Arrange", this);
  FArrangeMenu->setObjectName("ArrangeMenu");
  // The number names the edge for the view: 0 left, 1 right, 2 top, 3 bottom.
  add(FArrangeMenu, "Align &Lefts", [this] { FView->AlignSelection(0); });
  add(FArrangeMenu, "Align &Rights", [this] { FView->AlignSelection(1); });
  add(FArrangeMenu, "Align &Tops", [this] { FView->AlignSelection(2); });
  add(FArrangeMenu, "Align &Bottoms", [this] { FView->AlignSelection(3); });
  FArrangeMenu->addSeparator();
  add(FArrangeMenu, "Same &Width", [this] { FView->SameSize(true); });
  add(FArrangeMenu, "Same &Height", [this] { FView->SameSize(false); });
  FArrangeMenu->addSeparator();
  add(FArrangeMenu, "Bring to &Front", [this] { FView->BringToFront(true); });
  add(FArrangeMenu, "Send to &Back", [this] { FView->BringToFront(false); });

  FReportMenu = new QMenu("&Report", this);
  FReportMenu->setObjectName("ReportMenu");
  // A new report has no bands at all: the detail band is switched on here like the others.
  const std::pair<const char*, const char*> bands[] = {{"&Title", "TTitleBand"},
                                                       {"&Summary", "TSummaryBand"},
                                                       {"Page &Header", "TPageHeaderBand"},
                                                       {"Page &Footer", "TPageFooterBand"},
                                                       {"Deta&il", "TDetailBand"}};
  for (const auto& [text, className] : bands) {
    const std::string name = className;
    QAction* action = FReportMenu->addAction(text);
    action->setCheckable(true);
    // The click has already flipped the check mark when triggered arrives, so "on" is the state
    // the user wants, not the one before.
    connect(action, &QAction::triggered, this, [this, name](bool on) { GuardSlot([&] { SetBand(name, on); }); });
    // The marks are read from the model whenever the menu opens, because undo or a replaced
    // template changes the bands without a click here. Setting a mark does not send triggered, so
    // this changes no band.
    connect(FReportMenu, &QMenu::aboutToShow, action, [this, action, name] { action->setChecked(HasBand(name)); });
  }
  FReportMenu->addSeparator();
  add(FReportMenu, "&Groups...", [this] { GroupsDialog(); });
  add(FReportMenu, "Page &Setup...", [this] { PageSetupDialog(); });
  add(FReportMenu, "&Data Pipeline...", [this] { PipelineDialog(); });

  // Stands last, when the callbacks are set and both inspector pages exist, so that a callback
  // raised while drawing finds them.
  FView->Rebuild();
}

TReportDesignPage::~TReportDesignPage() = default;

void TReportDesignPage::ModelReplaced() {
  FUndo->clear();
  // Selected places are indexes into the bands of the old template and may point at other objects,
  // or at none, in the new one. The selection therefore goes before the view is built again, and
  // the inspector is refreshed last.
  FView->SetSelection({});
  FView->Rebuild();
  RefreshInspector();
}

void TReportDesignPage::RefreshInspector() {
  // The report's pipeline name goes along because the inspector asks FieldsOf for the fields by
  // pipeline.
  FInspector->SetObjects(FView->SelectedObjects(), FView->Units(), Text(FModel.Root(), "DataPipelineName"));
  FEvents->SetObjects(FView->SelectedObjects(), FModel.Root());
}

// Makes or finds the handler inside one command and takes the result out through stub, which
// Change has filled by the time it returns. For OnGetText of lblAmount the procedure is
// lblAmountGetText; Made is true the first time and false when the handler was there already.
// Nothing happens unless exactly one object is selected.
void TReportDesignPage::OpenEvent(const std::string& event) {
  const std::vector<TReportObject*> selected = FView->SelectedObjects();
  if (selected.size() != 1) return;
  const bool isRoot = selected.front() == &FModel.Root();
  // A band has no name until it is given one: its first handler names it, in the same command.
  std::string name = isRoot ? std::string("Report") : selected.front()->Name;
  // Chosen before the command because the caption and OnOpenHandler need the same name as the
  // object in the copy.
  if (name.empty()) name = FreshComponentName(FModel.Root(), selected.front()->ClassName);
  TReportCodeStub stub;
  FView->Change(QString::fromStdString("Add Handler " + name + "." + event),
                [&](TReportObject& root, std::vector<TDesignPlace>& select) {
                  // The same place in the copy: names need not differ from the report's own.
                  TReportObject& object = *DesignObjectAt(root, select.front());
                  if (!isRoot && object.Name.empty()) object.Name = name;
                  stub = AddReportCodeStub(root, object, event);
                  // When no procedure came of it, the fresh name is taken back as well, so a band
                  // does not gain a name without a handler. The old name comes from the object
                  // outside the copy.
                  if (stub.Procedure.empty() && !isRoot) object.Name = selected.front()->Name;
                });
  if (!stub.Procedure.empty() && OnOpenHandler) OnOpenHandler(name, stub.Procedure, stub.Made);
}

bool TReportDesignPage::RenameSelected(const std::string& name) {
  const std::vector<TReportObject*> selected = FView->SelectedObjects();
  if (selected.size() != 1 || selected.front() == &FModel.Root()) return false;
  const std::string old = selected.front()->Name;
  // Has to come before the identifier check: a band without a name that is confirmed unchanged has
  // an empty name, which that check would refuse with a message.
  if (name == old) return true;
  if (!IsReportIdentifier(name)) {
    const std::string rule = "it starts with a letter or _ and holds only letters, digits and _.";
    Dialogs::ShowError(name.empty() ? "A name is needed: " + rule : "'" + name + "' is not a name: " + rule);
    return false;
  }
  // "Report" names the report itself in the code's handler table.
  const TReportObject* holder = FModel.Root().FindObject(name);
  // Finding the selected object itself is no clash. Since names are compared without case, this is
  // what lets lblTitle be renamed to LBLTITLE.
  if ((holder != nullptr && holder != selected.front()) || ReportSameName(name, "Report")) {
    Dialogs::ShowError("The name '" + name + "' is already in use.");
    return false;
  }
  FView->Change(QString::fromStdString("Rename " + (old.empty() ? name : old)),
                [&](TReportObject& root, std::vector<TDesignPlace>& select) {
                  DesignObjectAt(root, select.front())->Name = name;
                  // An object that had no name has no entries in the tables that could follow it.
                  if (!old.empty()) RenameInHandlerTables(root, old, name);
                });
  return true;
}

// Looks only at the root's direct children, as SetBand does, so header and footer bands inside
// groups are not found.
bool TReportDesignPage::HasBand(const std::string& className) const {
  for (const auto& c : FModel.Root().Children) {
    if (ReportSameName(c->ClassName, className)) return true;
  }
  return false;
}

void TReportDesignPage::SetBand(const std::string& className, bool on) {
  // The caption drops the leading T, as in "Add TitleBand". The class name must not be empty,
  // since substr(1) throws on an empty string.
  FView->Change(QString::fromStdString((on ? "Add " : "Remove ") + className.substr(1)),
                [&](TReportObject& root, std::vector<TDesignPlace>& select) {
                  // Places count bands by index, so adding or removing a band shifts those behind
                  // it. With a title band added, place 0 is the title and no longer the page
                  // header; the old selection would mark the wrong objects.
                  select.clear();
                  auto& children = root.Children;
                  const bool has = std::any_of(children.begin(), children.end(),
                                               [&](const auto& c) { return ReportSameName(c->ClassName, className); });
                  // Switching on a band that is already there leaves it and its components as they
                  // are.
                  if (on && !has) root.AddChild(className, "");
                  if (!on) {
                    // Removes each band of the class together with the components in it.
                    std::erase_if(children, [&](const auto& c) { return ReportSameName(c->ClassName, className); });
                  }
                });
}

std::vector<std::string> TReportDesignPage::Groups() const {
  std::vector<std::string> out;
  for (const auto& c : FModel.Root().Children) {
    if (ReportSameName(c->ClassName, "TGroup")) out.push_back(Text(*c, "BreakName"));
  }
  return out;
}

// Takes the groups out of the root, matches them with the wanted fields and puts the result back
// where the first group stood. With the children page header, group on Store Code, detail and the
// fields Region, Store Code, the place is 1: the new Region group goes to 1, the kept one to 2,
// and the detail moves to 3. The selection is cleared because band indexes shift.
void TReportDesignPage::SetGroups(const std::vector<std::string>& breakFields) {
  FView->Change("Groups", [&](TReportObject& root, std::vector<TDesignPlace>& select) {
    select.clear();
    std::vector<std::unique_ptr<TReportObject>> old;
    auto& children = root.Children;
    // The groups leave the root, keeping the place of the first; they come back in the new order.
    size_t at = children.size();
    // Without a group the place stays at the child count, so new groups go to the end. The index
    // stands still after an erase, because the next child has moved into the freed slot.
    for (size_t i = 0; i < children.size();) {
      if (ReportSameName(children[i]->ClassName, "TGroup")) {
        at = std::min(at, i);
        old.push_back(std::move(children[i]));
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    at = std::min(at, children.size());
    std::vector<std::unique_ptr<TReportObject>> next;
    for (const std::string& field : breakFields) {
      std::unique_ptr<TReportObject> group;
      for (auto& g : old) {
        // A group that was taken leaves a null pointer behind, hence the test of g. A field given
        // twice therefore takes a second group with that field if there is one, and otherwise gets
        // a new group. What remains in old is destroyed with its bands when the command's function
        // ends.
        if (g && ReportSameName(Text(*g, "BreakName"), field)) {
          group = std::move(g);
          break;
        }
      }
      if (!group) {
        group = std::make_unique<TReportObject>("TGroup", "");
        // A name no object of the template, kept or new, has.
        auto taken = [&](const std::string& n) {
          for (const auto& g : next) {
            if (ReportSameName(g->Name, n)) return true;
          }
          for (const auto& g : old) {
            if (g && ReportSameName(g->Name, n)) return true;
          }
          return root.FindObject(n) != nullptr;
        };
        // The empty name lets the loop in. Group1 is tried first, then Group2, and so on until a
        // name is free.
        for (int k = 1; group->Name.empty() || taken(group->Name); ++k) group->Name = "Group" + std::to_string(k);
        for (const TReportProperty& p : TReportClassRegistry::Instance().Find("TGroup")->Defaults) {
          group->SetValue(p.Name, p.Value);
        }
        // Comes after the defaults, so that a default for BreakName cannot overwrite the wanted
        // field.
        group->SetValue("BreakName", V::Str(field));
        group->AddChild("TGroupHeaderBand", "");
        group->AddChild("TGroupFooterBand", "");
      }
      next.push_back(std::move(group));
    }
    for (auto& g : next) children.insert(children.begin() + static_cast<std::ptrdiff_t>(at++), std::move(g));
  });
}

void TReportDesignPage::SetReportPipeline(const std::string& name) {
  // The selection is left alone here: no band or component moves, so its places stay right.
  FView->Change("Data Pipeline", [&](TReportObject& root, std::vector<TDesignPlace>&) {
    root.SetValue("DataPipelineName", V::Str(name));
  });
}

void TReportDesignPage::Cut() {
  // The copy must come first, as the deletion removes what it reads. Only the deletion is a
  // command, so one undo brings the components back while the clipboard keeps their text.
  Copy();
  FView->DeleteSelection();
}

void TReportDesignPage::Copy() {
  const std::string text = FView->CopySelection();
  // With nothing to copy, the clipboard keeps what it held.
  if (!text.empty()) QApplication::clipboard()->setText(QString::fromStdString(text));
}

void TReportDesignPage::Paste() { FView->Paste(QApplication::clipboard()->text().toStdString()); }

void TReportDesignPage::GroupsDialog() {
  QDialog dialog(this);
  dialog.setObjectName("GroupsDialog");
  dialog.setWindowTitle("Groups");
  auto* list = new QListWidget;
  list->setObjectName("GroupList");
  for (const std::string& g : Groups()) list->addItem(QString::fromStdString(g));
  auto* buttons = new QVBoxLayout;
  // The bodies hold locals by reference. That works because exec() below runs the dialog to its
  // end before those locals go.
  auto button = [&](const char* text, std::function<void()> body) {
    auto* b = new QPushButton(text);
    connect(b, &QPushButton::clicked, &dialog, body);
    buttons->addWidget(b);
  };
  button("&Add...", [&] {
    bool ok = false;
    const QString field = QInputDialog::getText(&dialog, "Group", "Break on field:", QLineEdit::Normal, {}, &ok);
    if (ok && !field.trimmed().isEmpty()) list->addItem(field.trimmed());
  });
  // takeItem hands the item over to the caller, so it has to be deleted here. Without a current
  // row it gives null, and deleting null does nothing.
  button("&Remove", [&] { delete list->takeItem(list->currentRow()); });
  auto move = [list](int by) {
    const int row = list->currentRow();
    if (row < 0 || row + by < 0 || row + by >= list->count()) return;
    // The item is taken out before it is inserted, so the target counts in the shorter list:
    // moving A down in A, B, C leaves B, C, and inserting at 1 gives B, A, C.
    list->insertItem(row + by, list->takeItem(row));
    list->setCurrentRow(row + by);
  };
  button("&Up", [&] { move(-1); });
  button("D&own", [&] { move(1); });
  buttons->addStretch();
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(list);
  row->addLayout(buttons);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(row);
  layout->addWidget(box);
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<std::string> fields;
  for (int i = 0; i < list->count(); ++i) fields.push_back(list->item(i)->text().toStdString());
  SetGroups(fields);
}

void TReportDesignPage::PageSetupDialog() {
  const TReportObject& root = FModel.Root();
  QDialog dialog(this);
  dialog.setObjectName("PageSetupDialog");
  dialog.setWindowTitle("Page Setup");
  auto* paper = new QComboBox;
  for (const TPaper& p : KPapers) paper->addItem(p.Name);
  paper->addItem("Custom");
  auto spin = [](int64_t value) {
    auto* s = new QSpinBox;
    // The range has to be set before the value: a new spin box goes from 0 to 99 and would cut a
    // width of 215900 down to 99.
    s->setRange(0, 2'000'000);
    s->setSuffix(" µm");
    s->setValue(static_cast<int>(value));
    return s;
  };
  QSpinBox* width = spin(Int(root, "PrinterSetup.PaperWidth"));
  QSpinBox* height = spin(Int(root, "PrinterSetup.PaperHeight"));
  auto* orientation = new QComboBox;
  orientation->addItems({"Portrait", "Landscape"});
  // The orientation shown is worked out from the measures, not from the stored property. A square
  // page counts as portrait.
  orientation->setCurrentIndex(width->value() > height->value() ? 1 : 0);
  const int found = paper->findText(QString::fromStdString(Text(root, "PrinterSetup.PaperName")));
  // A name that is not in the list, an empty one included, selects the last entry, "Custom".
  paper->setCurrentIndex(found >= 0 ? found : paper->count() - 1);
  QSpinBox* left = spin(Int(root, "PrinterSetup.MarginLeft"));
  QSpinBox* top = spin(Int(root, "PrinterSetup.MarginTop"));
  QSpinBox* right = spin(Int(root, "PrinterSetup.MarginRight"));
  QSpinBox* bottom = spin(Int(root, "PrinterSetup.MarginBottom"));
  // Fills in the measures of the chosen paper, turned for landscape: Letter becomes 279401 wide
  // and 215900 high. "Custom" has no entry in the table and leaves the measures alone.
  auto sizeFromPaper = [=] {
    if (paper->currentIndex() >= static_cast<int>(std::size(KPapers))) return;
    const TPaper& p = KPapers[paper->currentIndex()];
    const bool landscape = orientation->currentIndex() == 1;
    width->setValue(landscape ? p.Height : p.Width);
    height->setValue(landscape ? p.Width : p.Height);
  };
  // Connected only after both boxes have their first values, so that opening the dialog does not
  // overwrite the report's own measures with those of the table.
  connect(paper, &QComboBox::currentIndexChanged, &dialog, sizeFromPaper);
  connect(orientation, &QComboBox::currentIndexChanged, &dialog, [=] {
    if (paper->currentIndex() < static_cast<int>(std::size(KPapers))) {
      sizeFromPaper();
    } else {
      // A size of its own is turned by swapping what is entered: 100000 by 150000 becomes 150000
      // by 100000. The width is kept aside because the first setValue overwrites it.
      const int w = width->value();
      width->setValue(height->value());
      height->setValue(w);
    }
  });
  auto* form = new QFormLayout;
  form->addRow("&Paper:", paper);
  form->addRow("&Width:", width);
  form->addRow("&Height:", height);
  form->addRow("&Orientation:", orientation);
  form->addRow("&Left margin:", left);
  form->addRow("&Top margin:", top);
  form->addRow("&Right margin:", right);
  form->addRow("&Bottom margin:", bottom);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addWidget(box);
  if (dialog.exec() != QDialog::Accepted) return;
  TDesignPageSetup setup;
  setup.PaperName = paper->currentIndex() < static_cast<int>(std::size(KPapers)) ? paper->currentText().toStdString()
                                                                                 : std::string();
  setup.Width = width->value();
  setup.Height = height->value();
  setup.Landscape = orientation->currentIndex() == 1;
  setup.Left = left->value();
  setup.Top = top->value();
  setup.Right = right->value();
  setup.Bottom = bottom->value();
  if (!SetPageSetup(setup)) Dialogs::ShowError("The margins leave no room on the page.");
}

// Margins that use up the page exactly are refused too: 105000 on both sides of a 210000 wide page
// leaves 0. The check comes before Change, so a refusal leaves no command behind.
bool TReportDesignPage::SetPageSetup(const TDesignPageSetup& s) {
  // As the engine would refuse it.
  if (s.Width <= 0 || s.Height <= 0 || s.Left < 0 || s.Top < 0 || s.Right < 0 || s.Bottom < 0 ||
      s.Width <= s.Left + s.Right || s.Height <= s.Top + s.Bottom) {
    return false;
  }
  // The measures are stored as given, so the caller has to pass them already turned for landscape;
  // the orientation is written beside them and swaps nothing.
  FView->Change("Page Setup", [&](TReportObject& r, std::vector<TDesignPlace>&) {
    r.SetValue("PrinterSetup.PaperName", V::Str(s.PaperName));
    r.SetValue("PrinterSetup.PaperWidth", V::Int(s.Width));
    r.SetValue("PrinterSetup.PaperHeight", V::Int(s.Height));
    r.SetValue("PrinterSetup.Orientation", V::Ident(s.Landscape ? "poLandscape" : "poPortrait"));
    r.SetValue("PrinterSetup.MarginLeft", V::Int(s.Left));
    r.SetValue("PrinterSetup.MarginTop", V::Int(s.Top));
    r.SetValue("PrinterSetup.MarginRight", V::Int(s.Right));
    r.SetValue("PrinterSetup.MarginBottom", V::Int(s.Bottom));
  });
  return true;
}

void TReportDesignPage::PipelineDialog() {
  QStringList names;
  for (const auto& c : FModel.Root().Children) {
    if (ReportSameName(c->ClassName, "TDataView")) {
      const QString name = QString::fromStdString(Text(*c, "DataPipelineName"));
      if (!name.isEmpty()) names << name;
    }
  }
  const QString current = QString::fromStdString(Text(FModel.Root(), "DataPipelineName"));
  // The current name goes first when no data view carries it, even if it is empty. This way
  // indexOf always finds it and the dialog opens on the present setting.
  if (!names.contains(current)) names.prepend(current);
  bool ok = false;
  // The argument true makes the box editable, so a pipeline that is not in the list can be typed
  // in.
  const QString chosen =
      QInputDialog::getItem(this, "Data Pipeline", "The report's data pipeline:", names, names.indexOf(current), true, &ok);
  if (ok) SetReportPipeline(chosen.toStdString());
}

}  // namespace norvex
