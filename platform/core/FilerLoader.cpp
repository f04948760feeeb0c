// Turning a stored record tree into live components: the class registry, the root's published
// handlers and fields, and the loader that resolves references once everything exists.
#include <cctype>

#include "core/Exceptions.h"
#include "core/Filer.h"
#include "core/Streams.h"
#include "core/SysUtils.h"

namespace {

// Folds a name so that map keys match whatever letter case is used; registration and look-up both
// have to go through it.
std::string UpperAscii(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// A function-local static is built on the first call, so a registration made during static
// initialisation of another file finds the map ready.
std::map<std::string, TComponentFactory>& ClassRegistry() {
  static std::map<std::string, TComponentFactory> registry;
  return registry;
}

// "Name" for messages: the component's name, or its class when it has none.
std::string Describe(const TComponent* c) {
  return c->Name().empty() ? std::string(c->ClassName()) : c->Name();
}

}  // namespace

void RegisterComponentClass(const std::string& className, TComponentFactory factory) {
  // A second registration under the same name, in whatever letter case, replaces the first.
  ClassRegistry()[UpperAscii(className)] = std::move(factory);
}

bool IsComponentClassRegistered(const std::string& className) {
  return ClassRegistry().count(UpperAscii(className)) != 0;
}

std::string TPublishedTable::Upper(const std::string& s) { return UpperAscii(s); }

// Null when the name is not published. Otherwise the caller gets the stored std::any and has to
// cast it to the handler type it expects.
const std::any* TPublishedTable::FindMethod(const std::string& name) const {
  auto it = FMethods.find(Upper(name));
  return it == FMethods.end() ? nullptr : &it->second;
}

// False both for an unknown field and for a setter that refuses the component; LoadChildren asks
// HasField first to tell the two apart.
bool TPublishedTable::AssignField(const std::string& name, TComponent* component) const {
  auto it = FFields.find(Upper(name));
  return it != FFields.end() && it->second(component);
}

bool TPublishedTable::HasField(const std::string& name) const {
  return FFields.count(Upper(name)) != 0;
}

TReader::TReader(TComponent* root, const TPublishedTable* published)
    : FRoot(root), FPublished(published) {}

void TReader::MissingMethod(const std::string& name) const {
  throw EPropertyError(
      Format("Event handler %s of %s not found or of another kind", {name, Describe(FRoot)}));
}

// Only queues the assignment, since the named component may not exist yet. Whatever assign
// captures must stay valid until ResolveReferences runs it.
void TReader::AddReference(const std::string& reference, std::function<void(TComponent*)> assign) {
  FReferences.emplace_back(reference, std::move(assign));
}

void TReader::ApplyProperties(TComponent* target, const std::vector<TStoredProperty>& properties) {
  for (const TStoredProperty& p : properties) {
    bool known;
    try {
      known = target->ReadProperty(p.Name, p.Value, *this);
    } catch (const EPropertyError& e) {
      // Say where a bad value was met; the stored definition may be long.
      throw EPropertyError(
          Format("Error reading %s.%s: %s", {Describe(target), p.Name, e.Message()}));
    }
    // Thrown outside the try block, so this message does not get the "Error reading" prefix twice.
    if (!known)
      throw EPropertyError(Format("Error reading %s.%s: Property %s does not exist in class %s",
                                  {Describe(target), p.Name, p.Name, target->ClassName()}));
  }
}

void TReader::LoadChildren(TComponent* parent, const std::vector<TStoredComponent>& children,
                           std::vector<TComponent*>& created) {
  for (const TStoredComponent& record : children) {
    auto factory = ClassRegistry().find(UpperAscii(record.ClassName));
    if (factory == ClassRegistry().end())
      throw EClassNotFound(Format("Class %s not found", {record.ClassName}));
    // Every component belongs to the root, as the designer made it; the stream parent only
    // places it in the scene.
    TComponent* component = factory->second(FRoot);
    // Recorded before the recursion below, which puts a parent ahead of its children in the list.
    created.push_back(component);
    // Named before its properties are read, so that an error there can be reported under the
    // component's own name.
    component->SetName(record.Name);
    component->SetParentComponent(parent);
    ApplyProperties(component, record.Properties);
    // A name without a published field is fine and is passed over; only a field that exists and
    // refuses the component is an error.
    if (FPublished != nullptr && !record.Name.empty() && FPublished->HasField(record.Name) &&
        !FPublished->AssignField(record.Name, component))
      throw EPropertyError(Format("Field %s of %s cannot hold a %s",
                                  {record.Name, Describe(FRoot), component->ClassName()}));
    LoadChildren(component, record.Children, created);
  }
}

void TReader::LoadRoot(const TStoredComponent& record) {
  // The name comes first because Resolve compares qualified references with it.
  if (!record.Name.empty()) FRoot->SetName(record.Name);
  ApplyProperties(FRoot, record.Properties);
  std::vector<TComponent*> created;
  LoadChildren(FRoot, record.Children, created);
  // Has to wait until the whole tree exists, as a property may refer to a component stored after
  // it.
  ResolveReferences();
  // Loaded runs with references already assigned. For a root holding A (with child B) and C the
  // order is A, B, C, then the root.
  for (TComponent* component : created) component->Loaded();
  FRoot->Loaded();
}

TComponent* TReader::Resolve(const std::string& reference) const {
  std::string name = reference;
  auto dot = reference.find('.');
  if (dot != std::string::npos) {
    // "Window.Name": only the window being loaded is known here.
    if (!SameText(reference.substr(0, dot), FRoot->Name())) return nullptr;
    name = reference.substr(dot + 1);
  }
  if (name.empty()) return nullptr;
  // Only the unqualified name can mean the root itself; after a prefix the rest is looked up among
  // its components.
  if (dot == std::string::npos && SameText(name, FRoot->Name())) return FRoot;
  return FRoot->FindComponent(name);
}

void TReader::ResolveReferences() {
  // Taken out batch by batch: an assignment may itself read nested data that adds references.
  while (!FReferences.empty()) {
    // Moving the batch out keeps the loop below valid when assign calls AddReference, which could
    // otherwise reallocate the vector being walked. The clear makes the moved-from vector
    // certainly empty.
    auto references = std::move(FReferences);
    FReferences.clear();
    for (auto& [reference, assign] : references) {
      TComponent* target = nullptr;
      // An empty reference is a stored null: assign still runs, with nullptr.
      if (!reference.empty()) {
        target = Resolve(reference);
        if (target == nullptr)
          throw EPropertyError(Format("Invalid property value: %s cannot be found in %s",
                                      {reference, Describe(FRoot)}));
      }
      assign(target);
    }
  }
}

void ReadRootComponentFromResource(TComponent* root, const std::string& resourceName,
                                   const TPublishedTable* published) {
  TStoredComponent record;
  {
    // An unknown resource name raises EResNotFound here, before the root has been touched.
    TResourceStream stream(resourceName);
    record = ReadComponentRecord(stream);
  }
  TReader reader(root, published);
  reader.LoadRoot(record);
}
