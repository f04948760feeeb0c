/*
 * Keeps two kinds of raw-pointer links between components, ownership and free notification, and
 * records each at both ends. Whichever side is destroyed first can therefore remove itself from
 * the other.
 */
#include "core/Classes.h"

#include <algorithm>

#include "core/Filer.h"
#include "core/SysUtils.h"

namespace {
void Forget(std::vector<TComponent*>& list, TComponent* component) {
  std::erase(list, component);
}
}  // namespace

TComponent::TComponent(TComponent* owner) {
  // The owner receives opInsert while only this base part is constructed, so derived overrides are
  // not yet reachable.
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Holders first, while this component is still whole enough to be looked at.
  while (!FFreeNotifies.empty()) {
    TComponent* holder = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Both ends are unlinked before the call, so a holder calling RemoveFreeNotification from
    // Notification does no harm.
    Forget(holder->FFreeNotifies, this);
    holder->Notification(this, TOperation::opRemove);
  }
  // Owned components go last first, each unhooked before it is freed.
  while (!FComponents.empty()) {
    TComponent* component = FComponents.back();
    FComponents.pop_back();
    // With no owner set, the child's destructor skips RemoveComponent on this half-destroyed
    // object.
    component->FOwner = nullptr;
    delete component;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Otherwise an empty name would match the first unnamed component.
  if (name.empty()) return nullptr;
  for (TComponent* component : FComponents) {
    if (SameText(component->FName, name)) return component;
  }
  return nullptr;
}

// The link works both ways: after a->FreeNotification(b), destroying b also sends opRemove to a.
void TComponent::FreeNotification(TComponent* holder) {
  if (holder == nullptr || holder == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), holder) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(holder);
  }
  // Both sides keep the link so that whichever goes first can unhook itself from the other.
  if (std::find(holder->FFreeNotifies.begin(), holder->FFreeNotifies.end(), this) ==
      holder->FFreeNotifies.end()) {
    holder->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* holder) {
  if (holder == nullptr) return;
  Forget(FFreeNotifies, holder);
  Forget(holder->FFreeNotifies, this);
}

bool TComponent::ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) {
  if (!SameText(name, "Name")) return false;
  SetName(value.AsString());
  return true;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->FOwner == this) return;
  // The old owner sees opRemove before the new one sees opInsert, and the component is never in
  // two lists.
  if (component->FOwner != nullptr) component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  component->FOwner = this;
  Notification(component, TOperation::opInsert);
}

// Releases without deleting; from here the caller must free the component or give it another
// owner.
void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->FOwner != this) return;
  Forget(FComponents, component);
  component->FOwner = nullptr;
  Notification(component, TOperation::opRemove);
}
