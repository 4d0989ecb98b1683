/*
 * Keeps an item and its owning list in step: InsertItem and RemoveItem alone change the list, and
 * they set the item's back pointer with it. Construction, moves and deletion all go through these
 * two. Both end in Changed, which runs ItemsChanged at once and then either calls Update or,
 * inside an update bracket, notes that one is due. The outermost EndUpdate delivers everything
 * noted as a single Update(nullptr).
 */
#include "platform/base/collection.h"

#include <algorithm>

#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"

namespace norvex {

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

// RemoveItem shrinks the list here, which is what ends the loops that delete FItems.back() until
// none is left.
TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection == FCollection) return;
  if (FCollection != nullptr) FCollection->RemoveItem(this);
  if (collection != nullptr) collection->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (FCollection == nullptr) return -1;
  const auto& items = FCollection->FItems;
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

std::string TCollectionItem::GetDisplayName() const { return "TCollectionItem"; }

void TCollectionItem::Assign(const TCollectionItem& source) { throw Exception("Cannot assign"); }

void TCollectionItem::Changed(bool allItems) {
  if (FCollection != nullptr) FCollection->Changed(allItems ? nullptr : this, false);
}

void TNamedCollectionItem::SetName(const std::string& name) {
  if (name == FName) return;
  FName = name;
  if (Collection() != nullptr) Collection()->Changed(this, true);
}

std::string TNamedCollectionItem::GetDisplayName() const {
  return FName.empty() ? TCollectionItem::GetDisplayName() : FName;
}

TCollection::TCollection(TItemFactory factory) : FFactory(std::move(factory)) {}

// ItemsChanged still runs for each deleted item, but as this class's empty version, because the
// derived part is already destroyed.
TCollection::~TCollection() {
  // No notifications while the collection goes.
  FUpdateCount = 1;
  while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::GetItem(int index) const {
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::Add() {
  TCollectionItem* item = FFactory(this);
  // A factory may have passed the collection to the item's constructor, which appends it; this
  // catches one that did not.
  if (item->Collection() != this) item->SetCollection(this);
  return item;
}

void TCollection::Delete(int index) { delete GetItem(index); }

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  while (!FItems.empty()) delete FItems.back();
  EndUpdate();
}

TNamedCollectionItem* TCollection::FindItem(const std::string& name) const {
  for (TCollectionItem* item : FItems) {
    // Items without a name are skipped, not treated as an error.
    auto* named = dynamic_cast<TNamedCollectionItem*>(item);
    if (named != nullptr && AnsiSameText(named->Name(), name)) return named;
  }
  return nullptr;
}

void TCollection::Assign(const TCollection& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    for (const TCollectionItem* item : source.FItems) Add()->Assign(*item);
  } catch (...) {
    // Without this the count would stay above 0 and hold back every later Update. The items added
    // before the exception stay.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FPendingUpdate) {
    // Cleared before the call, so that a bracket opened inside Update does not fire again for the
    // old change.
    FPendingUpdate = false;
    Update(nullptr);
  }
}

void TCollection::InsertItem(TCollectionItem* item) {
  FItems.push_back(item);
  item->FCollection = this;
  Changed(nullptr, true);
}

void TCollection::RemoveItem(TCollectionItem* item) {
  FItems.erase(std::remove(FItems.begin(), FItems.end(), item), FItems.end());
  item->FCollection = nullptr;
  Changed(nullptr, true);
}

void TCollection::Changed(TCollectionItem* item, bool structural) {
  if (structural) ItemsChanged();
  if (FUpdateCount > 0) {
    // Which item changed is not kept, so the late Update covers the whole collection.
    FPendingUpdate = true;
  } else {
    Update(item);
  }
}

}  // namespace norvex
