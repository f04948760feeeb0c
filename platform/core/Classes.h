// Components: an owner frees what it owns; names; free notification; streaming hooks.
#pragma once

#include <string>
#include <utility>
#include <vector>

class TReader;
struct TPropValue;

enum class TOperation { opInsert, opRemove };

class TComponent {
public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();  // tells the free-notification list, then frees owned components
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  virtual const char* ClassName() const { return "TComponent"; }

  // The constructor's body, run by New<T>() once the object exists, so that virtual hooks called
  // from a base class reach the derived class. An override calls the inherited Create first,
  // then does its own steps.
  virtual void Create() {}

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(index); }
  TComponent* FindComponent(const std::string& name) const;  // among owned, case-insensitive

  // A holder of a reference to this component asks to be told (Notification with opRemove)
  // before it goes away. Both sides forget each other when either is destroyed.
  void FreeNotification(TComponent* holder);
  void RemoveFreeNotification(TComponent* holder);
  virtual void Notification(TComponent* component, TOperation operation) {}

  // Component streams. ReadProperty applies one stored property by name (dotted names
  // included) and returns false when the class does not know it; the base knows "Name".
  virtual bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader);
  // The component it is stored inside (the window, or a 3D object). Default: ignored.
  virtual void SetParentComponent(TComponent* parent) {}
  // Called on every loaded component once the whole definition is read and references resolved.
  virtual void Loaded() {}

  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

private:
  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

// Overrides ClassName; put it first in a component class body.
#define BF_COMPONENT_CLASS(Name) \
public:                          \
  const char* ClassName() const override { return #Name; }

// Makes an object and runs its Create chain; a failing Create frees the object again.
template <class T, class... Args>
T* New(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  try {
    object->Create();
  } catch (...) {
    delete object;
    throw;
  }
  return object;
}
