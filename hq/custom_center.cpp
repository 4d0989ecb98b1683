/*
 * Keeps a centre's windows in the parent frame and shows one of them at a time. AddChild embeds a
 * window and hands back its index; ShowChild brings it up by that index and passes its caption and
 * actions to the services. The menu action leads to the current window, or to the main one while
 * there is none. The parent frame has to be set before windows and the menu action are made.
 */
#include "hq/custom_center.h"

#include <QBoxLayout>

#include "hq/application_services.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

void EmbedChildWindow(QWidget* parentFrame, QWidget* child) {
  child->setParent(parentFrame);
  child->setWindowFlags(Qt::Widget);
  child->setProperty("childForm", true);
  if (auto* box = qobject_cast<QBoxLayout*>(parentFrame != nullptr ? parentFrame->layout() : nullptr)) {
    // The frame's last item is the spacer that fills it until a window is up; from then on a window fills it.
    if (QSpacerItem* spacer = box->count() > 0 ? box->itemAt(box->count() - 1)->spacerItem() : nullptr)
      spacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Goes in just before the last item: with three items the window takes index 2 and the spacer
    // moves to 3. An empty layout gives -1, which appends.
    box->insertWidget(box->count() - 1, child, 1);
    box->invalidate();
  }
}

TCustomCenter::TCustomCenter(const std::string& title, QObject* owner) : QObject(owner), FCenterTitle(title) {}

// The action pointer is null when the frame has already deleted the action, and deleting null does
// nothing.
TCustomCenter::~TCustomCenter() {
  // The menu action belongs to the parent frame but runs this centre: it goes with it.
  delete FMenuAction.data();
  if (TvxApplicationServices* services = ExistingApplicationServices()) services->RemoveAppCenter(this);
}

bool TCustomCenter::GetCenterVisible() { return FMenuAction != nullptr && FMenuAction->isVisible(); }

void TCustomCenter::SetCenterVisible(bool visible) {
  if (FMenuAction != nullptr) FMenuAction->setVisible(visible);
}

void TCustomCenter::ShowCurrentChild(QObject*) {
  if (FCurrentChild == -1) ShowCenterMainWindow();
  else ShowChild(FCurrentChild);
}

// An index without a window leaves caption and actions as they were.
void TCustomCenter::ShowChild(int index) {
  if (!BringUpChild(index)) return;
  ApplicationServices().SetCenterCaption(FChildForms[index]->windowTitle().toStdString());
  ApplicationServices().SetCenterActions(ActionsFor(index));
}

bool TCustomCenter::BringUpChild(int index) {
  // A window deleted elsewhere leaves a null entry in the list, so the other indices stay valid.
  if (index < 0 || index >= static_cast<int>(FChildForms.size()) || FChildForms[index].isNull()) return false;
  QWidget* child = FChildForms[index];
  // One centre window is up at a time: the frame's other windows go behind.
  if (QWidget* frame = child->parentWidget()) {
    for (QWidget* sibling : frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (sibling != child && sibling->property("childForm").toBool()) sibling->hide();
  }
  child->show();
  child->setFocus();
  FCurrentChild = index;
  return true;
}

int TCustomCenter::FindChildByTitle(const std::string& title) const {
  const QString wanted = QString::fromStdString(title);
  for (size_t i = 0; i < FChildForms.size(); ++i)
    if (!FChildForms[i].isNull() && FChildForms[i]->windowTitle() == wanted) return static_cast<int>(i);
  return -1;
}

int TCustomCenter::AddChild(QWidget* child) {
  // A window already embedded in this frame must not enter its layout a second time.
  if (child->parentWidget() != FParentFrame || !child->property("childForm").toBool())
    EmbedChildWindow(FParentFrame, child);
  FChildForms.emplace_back(child);
  return static_cast<int>(FChildForms.size()) - 1;
}

TCenterAction* TCustomCenter::MakeMenuAction(TActionManager* manager, int item) {
  auto* action = new TCenterAction(QString::fromStdString(GetCenterTitle()), FParentFrame.data());
  action->GroupIndex = 0;
  // The bare this holds because the destructor deletes the action along with the centre.
  action->OnExecute = [this] { ShowCurrentChild(nullptr); };
  FMenuAction = action;
  if (manager != nullptr) manager->SetItem(item, action);
  return action;
}

void TCustomCenter::PostCenterCommand(int command) {
  PostGuarded(this, [this, command] { ApplicationCommand(command); });
}

}  // namespace norvex
