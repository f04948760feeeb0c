// The message manager: synchronous delivery of typed messages to subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <typeindex>
#include <vector>

class TMessage {
public:
  virtual ~TMessage() = default;
};

// Announced by a 3D context that has dropped (lost) and rebuilt (reset) its GPU device.
class TContextLostMessage : public TMessage {};
class TContextResetMessage : public TMessage {};

using TMessageListener = std::function<void(const void* sender, const TMessage& message)>;

class TMessageManager {
public:
  static TMessageManager& DefaultManager();

  // Returns an id for Unsubscribe. Subscribing during a delivery is safe; the new
  // subscriber first hears the next message.
  template <class M>
  int32_t SubscribeToMessage(TMessageListener listener) {
    return Subscribe(std::type_index(typeid(M)), std::move(listener));
  }
  // Deferred form: delivery to that subscriber stops at once, the entry is removed later
  // (when no delivery is running).
  template <class M>
  void Unsubscribe(int32_t id) {
    Unsubscribe(std::type_index(typeid(M)), id);
  }
  // Delivers synchronously to every subscriber of the message's exact type.
  void SendMessage(const void* sender, const TMessage& message);

  size_t SubscriberCount() const;  // live entries, for tests

private:
  int32_t Subscribe(std::type_index type, TMessageListener listener);
  void Unsubscribe(std::type_index type, int32_t id);
  void Purge();

  struct Entry {
    std::type_index Type;
    int32_t Id;
    TMessageListener Listener;
    bool Removed;
  };
  std::vector<Entry> FEntries;
  int32_t FNextId = 1;
  int FDelivering = 0;
};
