// An unlit material that paints a surface with one carried picture, through its own pair of
// shader programs ("SimpleTextureDX.vs" / "SimpleTextureDX.ps").
#pragma once

#include <cstdint>
#include <string>

#include "core/Messaging.h"
#include "gpu/Material.h"

class TBitmap;
class TTexture;

class TSimpleTextureMaterial : public TCustomMaterial {
public:
  TSimpleTextureMaterial() = default;
  ~TSimpleTextureMaterial() override;
  void Create() override;

  // Decodes the carried picture of that name into the bitmap. The texture, once made, stays.
  void LoadFromResource(const std::string& resName);

  const TBitmap* Bitmap() const { return FBitmap; }
  const TTexture* Texture() const { return FTexture; }

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& context) override;
  std::string DoGetMaterialProperty(TProperty property) override;

private:
  TBitmap* FBitmap = nullptr;
  TTexture* FTexture = nullptr;
};

class TSimpleTextureMaterialSource : public TMaterialSource {
  BF_COMPONENT_CLASS(TSimpleTextureMaterialSource)
public:
  using TMaterialSource::TMaterialSource;
  ~TSimpleTextureMaterialSource() override;
  void Create() override;

  const std::string& ImageResName() const { return fImageResName; }
  // Stores the name and, when it is not empty, decodes that picture at once (every time, also
  // for the same name). Errors reach the caller.
  void SetImageResName(const std::string& resName);

  void ContextResetHandler(const void* sender, const TMessage& message);

  // Stored definitions set ImageResName (which decodes at once, as an assignment does).
  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;

protected:
  TMaterial* CreateMaterial() override;

private:
  std::string fImageResName;
  int32_t FContextResetId = 0;
};
