/*
 * Subscribes lambdas to a message manager, sends messages and compares the recorded calls with the
 * expected ones. Delivery matches the exact message type and follows the order of subscription.
 * The harder cases change subscriptions from inside a running handler: a removal takes effect at
 * once, an added handler waits for the next send, and the subscriber count taken after the
 * outermost send shows the removed entries gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Messaging.h"

namespace {
class TDerivedResetMessage : public TContextResetMessage {};
}  // namespace

TEST(Messaging, DeliversToSubscribersOfTheExactTypeInOrder) {
  TMessageManager manager;
  std::vector<std::string> heard;
  const int sender = 0;
  const int32_t a = manager.SubscribeToMessage<TContextResetMessage>(
      [&](const void* from, const TMessage&) { heard.push_back(from == &sender ? "reset A" : "bad sender"); });
  const int32_t b = manager.SubscribeToMessage<TContextLostMessage>(
      [&](const void*, const TMessage&) { heard.push_back("lost"); });
  const int32_t c = manager.SubscribeToMessage<TContextResetMessage>(
      [&](const void*, const TMessage&) { heard.push_back("reset C"); });
  // Ids differ across message types too, so an id given with the wrong type matches nothing below.
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);

  manager.SendMessage(&sender, TContextResetMessage());
  manager.SendMessage(&sender, TDerivedResetMessage());  // a subclass is a different type
  EXPECT_EQ(heard, (std::vector<std::string>{"reset A", "reset C"}));

  manager.Unsubscribe<TContextLostMessage>(a);  // wrong type: the subscription stays
  manager.Unsubscribe<TContextResetMessage>(a);
  heard.clear();
  // The null sender would make handler A record "bad sender", so a subscription that survived
  // would show.
  manager.SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(heard, (std::vector<std::string>{"reset C"}));
  EXPECT_EQ(manager.SubscriberCount(), 2u);
}

TEST(Messaging, HandlersMaySubscribeAndUnsubscribeDuringDelivery) {
  TMessageManager manager;
  std::vector<std::string> heard;
  // Captured by reference, because the handlers need ids that exist only once SubscribeToMessage
  // has returned.
  int32_t self = 0, later = 0;
  self = manager.SubscribeToMessage<TContextResetMessage>([&](const void*, const TMessage&) {
    heard.push_back("self");
    manager.Unsubscribe<TContextResetMessage>(self);
    manager.Unsubscribe<TContextResetMessage>(later);
    // Enough new subscribers to make the table grow under the running handler.
    for (int i = 0; i < 64; ++i) {
      // i is captured by value since the handler outlives the loop. The i == 0 test reduces 64
      // calls to one recorded "new".
      manager.SubscribeToMessage<TContextResetMessage>(
          [&heard, i](const void*, const TMessage&) { if (i == 0) heard.push_back("new"); });
    }
  });
  later = manager.SubscribeToMessage<TContextResetMessage>(
      [&](const void*, const TMessage&) { heard.push_back("later"); });

  manager.SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(heard, (std::vector<std::string>{"self"}));  // "later" stopped at once, "new" waits
  // Two initial entries plus 64 new ones, less the two removed.
  EXPECT_EQ(manager.SubscriberCount(), 64u);
  heard.clear();
  manager.SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(heard, (std::vector<std::string>{"new"}));
}

TEST(Messaging, RemovalWaitsForTheOutermostDelivery) {
  // A nested delivery unsubscribes entries the outer one has yet to reach; the outer walk must
  // still skip them safely.
  TMessageManager manager;
  std::vector<std::string> heard;
  int32_t first = 0, last = 0;
  first = manager.SubscribeToMessage<TContextResetMessage>([&](const void*, const TMessage&) {
    heard.push_back("first");
    manager.SendMessage(nullptr, TContextLostMessage());
  });
  manager.SubscribeToMessage<TContextLostMessage>([&](const void*, const TMessage&) {
    heard.push_back("lost");
    // The handler of first is still running beneath this call, so it must stay alive until it
    // returns.
    manager.Unsubscribe<TContextResetMessage>(first);
    manager.Unsubscribe<TContextResetMessage>(last);
  });
  last = manager.SubscribeToMessage<TContextResetMessage>(
      [&](const void*, const TMessage&) { heard.push_back("last"); });

  manager.SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "lost"}));
  EXPECT_EQ(manager.SubscriberCount(), 1u);
}

TEST(Messaging, DefaultManagerIsOneInstance) {
  TMessageManager& manager = TMessageManager::DefaultManager();
  EXPECT_EQ(&manager, &TMessageManager::DefaultManager());
  int calls = 0;
  const int32_t id = manager.SubscribeToMessage<TContextResetMessage>(
      [&](const void*, const TMessage&) { ++calls; });
  TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
  // The shared manager outlives this test and the handler refers to the local calls. Left
  // subscribed, it would write to a dead variable on a later send.
  manager.Unsubscribe<TContextResetMessage>(id);
  TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(calls, 1);
}
