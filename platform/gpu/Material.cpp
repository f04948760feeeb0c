/*
 * Carries material changes to the objects that draw with the material. Change drops the cached
 * property names, then DoChange sets the modified flag and calls OnChange, which a source points
 * at its user list. The lists hold bare pointers, so a holder must be removed before it is
 * destroyed.
 */
#include "gpu/Material.h"

#include <algorithm>

#include "gpu/Context3D.h"

namespace {

// Calls every callback of a list that may shrink while it is walked.
void CallEach(const std::vector<std::function<void()>*>& list) {
  // A callback may remove itself or others, so the walk uses a copy and looks each entry up in the
  // live list. If A removes B from A, B, C, only A and C run.
  std::vector<std::function<void()>*> copy = list;
  for (std::function<void()>* callback : copy)
    if (std::find(list.begin(), list.end(), callback) != list.end() && *callback) (*callback)();
}

void Remove(std::vector<std::function<void()>*>& list, std::function<void()>* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// ---- TMaterial ----

TMaterial::~TMaterial() { CallEach(FFreeNotifies); }

void TMaterial::Apply(TContext3D& context) {
  DoApply(context);
  // Cleared last, so DoApply can still see Modified() as true.
  FModified = false;
}

void TMaterial::Reset(TContext3D& context) { DoReset(context); }

const std::string& TMaterial::CachedMaterialProperty(TProperty property) {
  if (!FPropertyNamesKnown) {
    for (TProperty p : {TProperty::ModelViewProjection, TProperty::ModelView, TProperty::ModelViewInverseTranspose})
      FPropertyNames[static_cast<int>(p)] = DoGetMaterialProperty(p);
    FPropertyNamesKnown = true;
  }
  return FPropertyNames[static_cast<int>(property)];
}

void TMaterial::Change() {
  // Dropped first, so a callback run by DoChange reads fresh names.
  FPropertyNamesKnown = false;
  DoChange();
}

void TMaterial::DoChange() {
  FModified = true;
  if (OnChange) OnChange();
}

void TMaterial::FreeNotification(std::function<void()>* holder) {
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), holder) == FFreeNotifies.end())
    FFreeNotifies.push_back(holder);
}

void TMaterial::RemoveFreeNotification(std::function<void()>* holder) { Remove(FFreeNotifies, holder); }

// ---- TCustomMaterial ----

void TCustomMaterial::DoApply(TContext3D& context) { context.SetShaders(FVertexShader, FPixelShader); }

// ---- TMaterialSource ----

void TMaterialSource::Create() {
  TComponent::Create();
  FMaterial = CreateMaterial();
  FMaterial->OnChange = [this] { CallEach(FUsers); };
}

TMaterialSource::~TMaterialSource() {
  TMaterial* material = FMaterial;
  // Cleared first, so free callbacks run by the delete find Material() null.
  FMaterial = nullptr;
  delete material;
}

void TMaterialSource::AddUser(std::function<void()>* repaint) {
  if (std::find(FUsers.begin(), FUsers.end(), repaint) == FUsers.end()) FUsers.push_back(repaint);
}

void TMaterialSource::RemoveUser(std::function<void()>* repaint) { Remove(FUsers, repaint); }
