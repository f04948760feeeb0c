// The material framework: a material is applied to the context for every batch drawn with it;
// a material source is the component that 3D objects name and that owns one material.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/Classes.h"

class TContext3D;
class TContextShader;

class TMaterial {
public:
  enum class TProperty { ModelViewProjection, ModelView, ModelViewInverseTranspose };

  TMaterial() = default;
  // Tells every registered holder (FreeNotification) that the material goes away.
  virtual ~TMaterial();
  TMaterial(const TMaterial&) = delete;
  TMaterial& operator=(const TMaterial&) = delete;

  // The constructor's body, run by New<T>(): calls DoInitialize before a derived class's own
  // steps (an override calls the inherited Create first).
  virtual void Create() { DoInitialize(); }

  void Apply(TContext3D& context);   // DoApply, then clears the modified flag
  void Reset(TContext3D& context);   // DoReset
  std::string GetMaterialProperty(TProperty property) { return DoGetMaterialProperty(property); }
  // The same answer, asked once and kept until the material changes, so that a draw does not
  // allocate.
  const std::string& CachedMaterialProperty(TProperty property);

  bool Modified() const { return FModified; }
  // Marks the material changed and tells OnChange (the source repaints its users).
  void Change();
  std::function<void()> OnChange;

  void FreeNotification(std::function<void()>* holder);
  void RemoveFreeNotification(std::function<void()>* holder);

protected:
  virtual void DoInitialize() {}
  virtual void DoApply(TContext3D& context) {}
  virtual void DoReset(TContext3D& context) {}
  virtual void DoChange();
  virtual std::string DoGetMaterialProperty(TProperty property) { return {}; }

private:
  bool FModified = true;
  std::vector<std::function<void()>*> FFreeNotifies;
  std::string FPropertyNames[3];
  bool FPropertyNamesKnown = false;
};

// A material that carries one vertex and one pixel program; DoApply sets the pair.
class TCustomMaterial : public TMaterial {
public:
  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* PixelShader() const { return FPixelShader; }

protected:
  void DoApply(TContext3D& context) override;
  TContextShader* FVertexShader = nullptr;
  TContextShader* FPixelShader = nullptr;
};

// A component that makes one material (CreateMaterial, from Create) and owns it.
class TMaterialSource : public TComponent {
  BF_COMPONENT_CLASS(TMaterialSource)
public:
  using TComponent::TComponent;
  ~TMaterialSource() override;  // frees FMaterial
  void Create() override;       // FMaterial := CreateMaterial; its change repaints the users
  TMaterial* Material() const { return FMaterial; }

  // 3D objects that draw with this source register here to be repainted on a material change.
  void AddUser(std::function<void()>* repaint);
  void RemoveUser(std::function<void()>* repaint);

protected:
  virtual TMaterial* CreateMaterial() = 0;
  TMaterial* FMaterial = nullptr;

private:
  std::vector<std::function<void()>*> FUsers;
};
