#include "core/Messaging.h"

#include <algorithm>

TMessageManager& TMessageManager::DefaultManager() {
  static TMessageManager manager;
  return manager;
}

int32_t TMessageManager::Subscribe(std::type_index type, TMessageListener listener) {
  const int32_t id = FNextId++;
  FEntries.push_back(Entry{type, id, std::move(listener), false});
  return id;
}

void TMessageManager::Unsubscribe(std::type_index type, int32_t id) {
  for (Entry& entry : FEntries) {
    if (entry.Id == id && entry.Type == type) entry.Removed = true;
  }
  if (FDelivering == 0) Purge();
}

void TMessageManager::Purge() {
  std::erase_if(FEntries, [](const Entry& entry) { return entry.Removed; });
}

void TMessageManager::SendMessage(const void* sender, const TMessage& message) {
  // Handlers may subscribe or unsubscribe while we deliver: walk by index over the entries that
  // existed when delivery began (new ones hear the next message), skip the removed ones, and
  // purge only when the outermost delivery ends, also when a handler throws.
  struct Delivery {
    TMessageManager& Manager;
    explicit Delivery(TMessageManager& m) : Manager(m) { ++Manager.FDelivering; }
    ~Delivery() {
      if (--Manager.FDelivering == 0) Manager.Purge();
    }
  } delivery(*this);

  const std::type_index type(typeid(message));
  const size_t count = FEntries.size();
  for (size_t i = 0; i < count; ++i) {
    if (FEntries[i].Removed || FEntries[i].Type != type) continue;
    // A copy: a handler that subscribes may grow the vector and move the entry it runs from.
    const TMessageListener listener = FEntries[i].Listener;
    listener(sender, message);
  }
}

size_t TMessageManager::SubscriberCount() const {
  return static_cast<size_t>(std::count_if(FEntries.begin(), FEntries.end(),
                                           [](const Entry& entry) { return !entry.Removed; }));
}
