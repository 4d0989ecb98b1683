/*
 * Maintains two kinds of two-way link: an owner's list with each child's FOwner, and pairs of
 * entries in the FFreeNotifies lists of two components. Both ends are changed together, so that
 * neither component keeps a pointer to the other once one is destroyed. Destruction runs in a
 * fixed order: listeners are told, children are deleted from the back, and last the component
 * leaves its owner.
 */
#include "platform/base/component.h"

#include <algorithm>
#include <exception>

namespace norvex {

namespace {

void Erase(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  // Tell every listener, which also drops its link back to this component.
  while (!FFreeNotifies.empty()) {
    TComponent* listener = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Erase(listener->FFreeNotifies, this);
    // Both entries are gone by now, so a listener that calls RemoveFreeNotification from here
    // finds nothing to erase.
    listener->Notification(this, opRemove);
  }
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    // Clears the child's FOwner, so its destructor does not come back to this list.
    RemoveComponent(child);
    delete child;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->FOwner == this) return;
  if (component->FOwner != nullptr) component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  component->FOwner = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component->FOwner != this) return;
  // Sent before the unlinking, so the handler still sees the component in the list with its owner
  // set.
  Notification(component, opRemove);
  Erase(FComponents, component);
  component->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(component);
  }
  if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
      component->FFreeNotifies.end()) {
    component->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  Erase(FFreeNotifies, component);
  Erase(component->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {}

TComponent::TLoadingScope::TLoadingScope(TComponent& component)
    : FComponent(component), FExceptions(std::uncaught_exceptions()) {
  FComponent.FLoading = true;
}

TComponent::TLoadingScope::~TLoadingScope() noexcept(false) {
  FComponent.FLoading = false;
  // Compares counts instead of testing for zero, because the scope may itself run during
  // unwinding: 1 at the start and 1 at the end is still a normal end.
  if (std::uncaught_exceptions() == FExceptions) FComponent.Loaded();
}

}  // namespace norvex
