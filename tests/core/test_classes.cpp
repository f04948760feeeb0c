/*
 * Pins down how components are owned, named, notified and created. TLogged writes insertions,
 * removals and its own destruction into a log that the test holds, so whole sequences of events
 * can be compared, not just end states. TBase and TDerived record the steps of their Create chain
 * instead, and show what New leaves behind when a step throws. Most components here live on the
 * heap and are freed by their owner, so a test deletes one itself only to watch what follows.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/Classes.h"
#include "core/Exceptions.h"
#include "core/Filer.h"

namespace {

// Writes what happens to it into a shared log.
class TLogged : public TComponent {
public:
  TLogged(TComponent* owner, std::vector<std::string>& log, const std::string& name)
      : TComponent(nullptr), FLog(log) {
    SetName(name);  // named before joining the owner, so the owner's log can say who came
    if (owner != nullptr) owner->InsertComponent(this);
  }
  ~TLogged() override { FLog.push_back("free " + Name()); }
  void Notification(TComponent* component, TOperation operation) override {
    FLog.push_back(Name() + (operation == TOperation::opInsert ? " +" : " -") + component->Name());
  }

private:
  // A reference that the destructor still writes to, so the log must outlive the component; the
  // tests declare it first for that reason.
  std::vector<std::string>& FLog;
};

}  // namespace

TEST(Component, OwnerFindsByNameAndFreesWhatItOwnsLastFirst) {
  std::vector<std::string> log;
  auto* window = new TLogged(nullptr, log, "window");
  auto* a = new TLogged(window, log, "tmrPlanShoot");
  auto* b = new TLogged(window, log, "DuckModel");
  auto* c = new TLogged(window, log, "Player");
  EXPECT_EQ(window->ComponentCount(), 3);
  EXPECT_EQ(window->Components(1), b);
  EXPECT_EQ(b->Owner(), window);
  // Lookup ignores case but needs the whole name: "duckmodel" finds DuckModel, "Duck" finds
  // nothing.
  EXPECT_EQ(window->FindComponent("duckmodel"), b);
  EXPECT_EQ(window->FindComponent("TMRPLANSHOOT"), a);
  EXPECT_EQ(window->FindComponent("player"), c);
  EXPECT_EQ(window->FindComponent("Duck"), nullptr);
  EXPECT_EQ(window->FindComponent(""), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"window +tmrPlanShoot", "window +DuckModel", "window +Player"}));

  log.clear();
  delete a;  // a component freed on its own leaves its owner
  EXPECT_EQ(window->ComponentCount(), 2);
  EXPECT_EQ(window->FindComponent("tmrPlanShoot"), nullptr);
  // The derived destructor body runs before the base destructor, so "free" is logged before the
  // owner hears of the removal.
  EXPECT_EQ(log, (std::vector<std::string>{"free tmrPlanShoot", "window -tmrPlanShoot"}));

  log.clear();
  delete window;
  // The window's TLogged part is already destroyed when its children go, so its override can no
  // longer log their removal.
  EXPECT_EQ(log, (std::vector<std::string>{"free window", "free Player", "free DuckModel"}));
}

TEST(Component, InsertingMovesAComponentToItsNewOwner) {
  std::vector<std::string> log;
  TLogged first(nullptr, log, "first");
  TLogged second(nullptr, log, "second");
  auto* item = new TLogged(&first, log, "item");
  second.InsertComponent(item);
  EXPECT_EQ(item->Owner(), &second);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(second.ComponentCount(), 1);
  // The old owner is told of the removal before the new one is told of the arrival. From then on
  // second owns the item, so the test must not delete it.
  EXPECT_EQ(log, (std::vector<std::string>{"first +item", "first -item", "second +item"}));
}

TEST(Component, FreeNotificationTellsHoldersOnceAndForgetsFreedOnes) {
  std::vector<std::string> log;
  TLogged window(nullptr, log, "window");
  auto* material = new TLogged(&window, log, "material");
  auto* plane = new TLogged(&window, log, "plane");
  auto* duck = new TLogged(&window, log, "duck");
  material->FreeNotification(plane);
  material->FreeNotification(plane);  // asking twice is one registration
  material->FreeNotification(duck);
  log.clear();

  // The link works both ways: material is told that duck has gone and drops it, so deleting
  // material afterwards notifies plane alone, and then the owner.
  delete duck;  // a holder that goes first is not told about anything afterwards
  delete material;
  EXPECT_EQ(log, (std::vector<std::string>{"free duck", "material -duck", "window -duck", "free material",
                                           "plane -material", "window -material"}));

  log.clear();
  auto* texture = new TLogged(&window, log, "texture");
  texture->FreeNotification(plane);
  texture->RemoveFreeNotification(plane);
  log.clear();
  delete texture;
  EXPECT_EQ(log, (std::vector<std::string>{"free texture", "window -texture"}));
}

namespace {

class TBase : public TComponent {
  BF_COMPONENT_CLASS(TBase)
public:
  using TComponent::TComponent;
  void Create() override {
    TComponent::Create();
    Steps.push_back("base");
    // Create runs on a finished object, so this virtual call reaches the derived override. From
    // the TBase constructor it would reach TBase's own version.
    Hook();
  }
  virtual void Hook() { Steps.push_back("base hook"); }
  std::vector<std::string> Steps;
};

class TDerived : public TBase {
  BF_COMPONENT_CLASS(TDerived)
public:
  TDerived(TComponent* owner, bool fail, bool* freed) : TBase(owner), FFail(fail), FFreed(freed) {}
  // Reports through a pointer to the test's flag, because the object itself cannot be asked once
  // it is gone.
  ~TDerived() override { *FFreed = true; }
  void Create() override {
    TBase::Create();
    Steps.push_back("derived");
    // Thrown after the base steps, so the failure hits a component that is already partly set up.
    if (FFail) throw EInvalidOperation("cannot create");
  }
  void Hook() override { Steps.push_back("derived hook"); }

private:
  bool FFail;
  bool* FFreed;
};

}  // namespace

TEST(Component, NewRunsTheCreateChainAndFreesAFailure) {
  TComponent owner(nullptr);
  bool freed = false;
  TDerived* made = New<TDerived>(&owner, false, &freed);
  EXPECT_EQ(made->Steps, (std::vector<std::string>{"base", "derived hook", "derived"}));
  EXPECT_STREQ(made->ClassName(), "TDerived");
  EXPECT_EQ(owner.ComponentCount(), 1);

  bool failedFreed = false;
  // New must pass the exception on, free the component and take it off the owner's list, so the
  // count stays at the one made before.
  EXPECT_THROW(New<TDerived>(&owner, true, &failedFreed), EInvalidOperation);
  EXPECT_TRUE(failedFreed);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_FALSE(freed);
}

TEST(Component, ReadPropertyKnowsNameOnly) {
  TComponent root(nullptr);
  TComponent item(&root);
  TReader reader(&root, nullptr);
  TPropValue name;
  name.Type = TValueType::vaString;
  name.Str = "plnFire";
  EXPECT_TRUE(item.ReadProperty("Name", name, reader));
  EXPECT_EQ(item.Name(), "plnFire");
  // An unknown property returns false and leaves the component as it was, even though the value
  // passed is a valid string.
  EXPECT_FALSE(item.ReadProperty("Visible", name, reader));
  EXPECT_EQ(item.Name(), "plnFire");
}
