#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"

namespace norvex {

class TCollection;

// An item of a collection. Constructing one with a collection appends it there; the collection owns it, and
// deleting an item takes it out of its collection.
class TCollectionItem : public TNORVEXBaseObject {
 public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  // Moves the item to another collection (appended there) or out of any (nullptr: the caller then owns it).
  void SetCollection(TCollection* collection);
  // Position in the collection, -1 outside one.
  int Index() const;

  // The item's text in lists: the default text "TCollectionItem" unless an item class says more.
  virtual std::string GetDisplayName() const;
  // Copies another item; this base knows no item and raises norvex::Exception "Cannot assign".
  virtual void Assign(const TCollectionItem& source);

 protected:
  // Reports a change of this item (allItems: of the whole collection) to the collection's Update.
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

// An item that has a name; a rename counts as a change of the collection.
class TNamedCollectionItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& name);
  // The name, or the default text when it is empty.
  std::string GetDisplayName() const override;

 private:
  std::string FName;
};

// An owned, ordered list of items made by one factory. Update (item, or nullptr for the whole collection)
// runs after every change, or once at the end of an update bracket in which something changed.
// ItemsChanged runs at once on every change of the list or of an item's name, inside a bracket too.
class TCollection : public TNORVEXBaseObject {
 public:
  using TItemFactory = std::function<TCollectionItem*(TCollection*)>;
  explicit TCollection(TItemFactory factory);
  ~TCollection() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  // An index out of range raises norvex::Exception.
  TCollectionItem* GetItem(int index) const;
  TCollectionItem* Add();
  void Delete(int index);
  void Clear();
  // The first named item whose name matches ignoring case (locale 0), or nullptr.
  TNamedCollectionItem* FindItem(const std::string& name) const;
  // Replaces the items by copies of the source's (each through the new item's Assign).
  virtual void Assign(const TCollection& source);

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

 protected:
  virtual void Update(TCollectionItem* item) {}
  virtual void ItemsChanged() {}

 private:
  friend class TCollectionItem;
  friend class TNamedCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);
  void Changed(TCollectionItem* item, bool structural);

  TItemFactory FFactory;
  std::vector<TCollectionItem*> FItems;  // owned
  int FUpdateCount = 0;
  bool FPendingUpdate = false;
};

}  // namespace norvex
