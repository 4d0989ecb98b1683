#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_object.h"

namespace norvex {

enum TOperation : uint8_t { opInsert, opRemove };

// A named component in an ownership tree. An owner destroys the components it owns, the last made first;
// each is taken out of the owner's list before it goes. Components that asked for FreeNotification of
// another hear opRemove from it when it is destroyed, and an owner hears opInsert and opRemove of its own
// components. Not thread-safe: a component belongs to the thread that made it.
class TComponent : public TNORVEXBaseObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& name) { FName = name; }

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }
  // Moves a component under this owner (taking it from its former owner) or out of it.
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  // Asks this component to tell `component` (opRemove) when it is destroyed; the link goes both ways, so
  // whichever goes first unhooks the other.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  bool Loading() const { return FLoading; }
  bool Designing() const { return FDesigning; }
  bool Destroying() const { return FDestroying; }
  // The design state exists for tests of behaviour that a designer would see.
  void SetDesigning(bool value) { FDesigning = value; }

  // Marks the component as being read from a stored form; the scope's end calls Loaded, unless the scope ends
  // by an exception (then the state is only cleared).
  class TLoadingScope {
   public:
    explicit TLoadingScope(TComponent& component);
    ~TLoadingScope() noexcept(false);
    TLoadingScope(const TLoadingScope&) = delete;
    TLoadingScope& operator=(const TLoadingScope&) = delete;

   private:
    TComponent& FComponent;
    int FExceptions;
  };

 protected:
  // Called after the component was read from a stored form (the loading state is already clear).
  virtual void Loaded() {}
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  std::string FName;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;       // owned
  std::vector<TComponent*> FFreeNotifies;     // not owned
  bool FLoading = false;
  bool FDesigning = false;
  bool FDestroying = false;
};

}  // namespace norvex
