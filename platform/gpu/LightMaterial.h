// The lit material: per-vertex shading under the context's point lights,
//   colour = emissive + ambient + light x max(0, N.L) x diffuse + max(0, N.H)^Shininess x specular
// (the highlight only where N.L > 0), each channel clamped to 0..1 at the vertex, alpha 1, all
// times the object's opacity. N is the vertex normal in scene space, L the unit direction from
// the vertex to the light, H half-way between L and the direction to the context's eye point.
// Lights do not fall off with distance. With a texture, the lit colour without the highlight is
// multiplied by the texel and the highlight added on top.
#pragma once

#include "core/Filer.h"
#include "gpu/Bitmap.h"
#include "gpu/Material.h"
#include "math/Types3D.h"

class TStream;
class TTexture;

class TLightMaterial : public TCustomMaterial {
public:
  static constexpr int MaxLights = 8;  // lights after the eighth are left out

  TLightMaterial() = default;
  ~TLightMaterial() override;

  TAlphaColor Diffuse() const { return FDiffuse; }
  TAlphaColor Ambient() const { return FAmbient; }
  TAlphaColor Emissive() const { return FEmissive; }
  TAlphaColor Specular() const { return FSpecular; }
  int Shininess() const { return FShininess; }
  void SetDiffuse(TAlphaColor color) { SetColor(FDiffuse, color); }
  void SetAmbient(TAlphaColor color) { SetColor(FAmbient, color); }
  void SetEmissive(TAlphaColor color) { SetColor(FEmissive, color); }
  void SetSpecular(TAlphaColor color) { SetColor(FSpecular, color); }
  void SetShininess(int shininess);

  // The optional picture; an empty one means no texture.
  const TBitmap& Texture() const { return FTextureBitmap; }
  // Decodes a PNG or JPEG picture (see TBitmap::LoadFromStream); the surface shows it from the
  // next draw on.
  void LoadTextureFromStream(TStream& stream);

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& context) override;
  std::string DoGetMaterialProperty(TProperty property) override;

private:
  void SetColor(TAlphaColor& field, TAlphaColor color);

  TAlphaColor FDiffuse = TAlphaColors::White;
  TAlphaColor FAmbient = 0xFF202020;
  TAlphaColor FEmissive = TAlphaColors::Null;
  TAlphaColor FSpecular = 0xFF606060;
  int FShininess = 30;
  TBitmap FTextureBitmap;
  TTexture* FTexture = nullptr;  // made from FTextureBitmap at the first draw after a load
  TContextShader* FPlainPixelShader = nullptr;
  TContextShader* FTexturedPixelShader = nullptr;
  TVector3D FLightPositions[MaxLights];  // per-draw scratch, kept to avoid allocating
  TVector3D FLightColors[MaxLights];
};

// The component a definition stores ("TLightMaterialSource"): Diffuse, Ambient, Emissive and
// Specular as colour names (claGray) or ARGB integers, Shininess, and Texture.PNG, a picture
// that is decoded and drawn.
class TLightMaterialSource : public TMaterialSource {
  BF_COMPONENT_CLASS(TLightMaterialSource)
public:
  using TMaterialSource::TMaterialSource;
  TLightMaterial* LightMaterial() const { return static_cast<TLightMaterial*>(FMaterial); }

  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;

protected:
  TMaterial* CreateMaterial() override;
};

// Makes "TLightMaterialSource" known to component streams; safe to call more than once.
void RegisterLightMaterialSource();
