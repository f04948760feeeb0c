#include "gpu/LightMaterial.h"

#include <string_view>

#include "core/Exceptions.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "gpu/Context3D.h"
#include "gpu/Shaders.h"
#include "gpu/Texture.h"

namespace {

// Light vectors and colours in scene space, one colour per vertex; COLOR0 is the whole clamped
// colour, COLOR1 and COLOR2 its lit and highlight parts for the textured program.
constexpr std::string_view kVertexProgram = R"(attribute vec3 a_Position;
attribute vec3 a_Normal;
attribute vec2 a_TexCoord0;
uniform vec4 _g_mWorldViewProjection[4];
uniform vec4 _g_mWorld[4];
uniform vec4 _g_mWorldInverseTranspose[4];
uniform vec4 _g_vEyePosition;
uniform vec4 _g_vLightPositions[8];
uniform vec4 _g_cLightColors[8];
uniform float _g_fLightCount;
uniform vec4 _g_cEmissive;
uniform vec4 _g_cAmbient;
uniform vec4 _g_cDiffuse;
uniform vec4 _g_cSpecular;
uniform float _g_fShininess;
uniform float _g_fOpacity;
varying vec4 COLOR0;
varying vec4 COLOR1;
varying vec4 COLOR2;
varying vec4 TEX0;
void main()
{
    vec4 p = vec4(a_Position, 1.0);
    gl_Position = vec4(dot(_g_mWorldViewProjection[0], p), dot(_g_mWorldViewProjection[1], p),
                       dot(_g_mWorldViewProjection[2], p), dot(_g_mWorldViewProjection[3], p));
    vec3 world = vec3(dot(_g_mWorld[0], p), dot(_g_mWorld[1], p), dot(_g_mWorld[2], p));
    vec4 n4 = vec4(a_Normal, 0.0);
    vec3 n = normalize(vec3(dot(_g_mWorldInverseTranspose[0], n4), dot(_g_mWorldInverseTranspose[1], n4),
                            dot(_g_mWorldInverseTranspose[2], n4)));
    vec3 toEye = normalize(_g_vEyePosition.xyz - world);
    vec3 lit = vec3(0.0);
    vec3 highlight = vec3(0.0);
    for (int i = 0; i < 8; ++i) {
        if (float(i) < _g_fLightCount) {
            vec3 l = normalize(_g_vLightPositions[i].xyz - world);
            float nl = dot(n, l);
            lit += _g_cLightColors[i].rgb * max(nl, 0.0);
            if (nl > 0.0) {
                float nh = max(dot(n, normalize(l + toEye)), 0.0);
                if (nh > 0.0) highlight += pow(nh, _g_fShininess) * _g_cSpecular.rgb;
            }
        }
    }
    vec3 base = _g_cEmissive.rgb + _g_cAmbient.rgb + lit * _g_cDiffuse.rgb;
    COLOR0 = vec4(clamp(base + highlight, 0.0, 1.0) * _g_fOpacity, _g_fOpacity);
    COLOR1 = vec4(clamp(base, 0.0, 1.0) * _g_fOpacity, _g_fOpacity);
    COLOR2 = vec4(clamp(highlight, 0.0, 1.0) * _g_fOpacity, 0.0);
    TEX0 = vec4(a_TexCoord0, 0.0, 0.0);
}
)";

constexpr std::string_view kPlainPixelProgram = R"(varying vec4 COLOR0;
void main()
{
    gl_FragColor = COLOR0;
}
)";

// The texel is premultiplied, so the highlight is scaled by its coverage.
constexpr std::string_view kTexturedPixelProgram = R"(varying vec4 COLOR1;
varying vec4 COLOR2;
varying vec4 TEX0;
uniform sampler2D _g_txDiffuse;
void main()
{
    vec4 texel = texture2D(_g_txDiffuse, TEX0.xy);
    gl_FragColor = vec4(COLOR1.rgb * texel.rgb + COLOR2.rgb * texel.a, COLOR1.a * texel.a);
}
)";

// Variable names, kept as strings so that a draw does not build them.
const std::string kWorldViewProjection = "g_mWorldViewProjection";
const std::string kWorld = "g_mWorld";
const std::string kWorldInverseTranspose = "g_mWorldInverseTranspose";
const std::string kEyePosition = "g_vEyePosition";
const std::string kLightPositions = "g_vLightPositions";
const std::string kLightColors = "g_cLightColors";
const std::string kLightCount = "g_fLightCount";
const std::string kEmissive = "g_cEmissive";
const std::string kAmbient = "g_cAmbient";
const std::string kDiffuse = "g_cDiffuse";
const std::string kSpecular = "g_cSpecular";
const std::string kShininess = "g_fShininess";
const std::string kOpacity = "g_fOpacity";
const std::string kTexture = "g_txDiffuse";

std::vector<TContextShaderSource> GlslVariant(std::string_view text, std::vector<TContextShaderVariable> variables) {
  return {TContextShaderSource{TContextShaderArch::GLSL, std::vector<uint8_t>(text.begin(), text.end()),
                               std::move(variables)}};
}

TVector3D ColorVector(TAlphaColor color) {
  return {((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
          (color >> 24) / 255.0f};
}

TVector3D Scalar(float value) { return {value, 0, 0, 0}; }

TAlphaColor ReadColor(const TPropValue& value) {
  if (value.Type == TValueType::vaIdent) {
    TAlphaColor color;
    if (!IdentToAlphaColor(value.Str.c_str(), color))
      throw EPropertyError(Format("Invalid colour '%s'", {value.Str}));
    return color;
  }
  return static_cast<TAlphaColor>(value.AsInteger());
}

}  // namespace

// ---- TLightMaterial ----

TLightMaterial::~TLightMaterial() {
  TTexture* texture = FTexture;
  FTexture = nullptr;
  delete texture;
}

void TLightMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  FVertexShader = TShaderManager::RegisterShaderFromData(
      "LightMaterial.vs", TContextShaderKind::VertexShader, "",
      GlslVariant(kVertexProgram, {{kWorldViewProjection, K::Matrix, 0, 4},
                                   {kWorld, K::Matrix, 0, 4},
                                   {kWorldInverseTranspose, K::Matrix, 0, 4},
                                   {kEyePosition, K::Vector, 0, 1},
                                   {kLightPositions, K::Vector, 0, MaxLights},
                                   {kLightColors, K::Vector, 0, MaxLights},
                                   {kLightCount, K::Float, 0, 1},
                                   {kEmissive, K::Vector, 0, 1},
                                   {kAmbient, K::Vector, 0, 1},
                                   {kDiffuse, K::Vector, 0, 1},
                                   {kSpecular, K::Vector, 0, 1},
                                   {kShininess, K::Float, 0, 1},
                                   {kOpacity, K::Float, 0, 1}}));
  FPlainPixelShader = TShaderManager::RegisterShaderFromData(
      "LightMaterial.ps", TContextShaderKind::PixelShader, "", GlslVariant(kPlainPixelProgram, {}));
  FTexturedPixelShader = TShaderManager::RegisterShaderFromData(
      "LightMaterialTextured.ps", TContextShaderKind::PixelShader, "",
      GlslVariant(kTexturedPixelProgram, {{kTexture, K::Texture, 0, 0}}));
  FPixelShader = FPlainPixelShader;
}

void TLightMaterial::SetColor(TAlphaColor& field, TAlphaColor color) {
  if (field == color) return;
  field = color;
  Change();
}

void TLightMaterial::SetShininess(int shininess) {
  if (FShininess == shininess) return;
  FShininess = shininess;
  Change();
}

void TLightMaterial::LoadTextureFromStream(TStream& stream) {
  FTextureBitmap.LoadFromStream(stream);
  // The next draw makes a texture of the new picture.
  TTexture* texture = FTexture;
  FTexture = nullptr;
  delete texture;
  Change();
}

void TLightMaterial::DoApply(TContext3D& context) {
  bool textured = !FTextureBitmap.IsEmpty();
  FPixelShader = textured ? FTexturedPixelShader : FPlainPixelShader;
  TCustomMaterial::DoApply(context);

  int lights = 0;
  for (const TContext3D::TLightDescription& light : context.Lights) {
    if (lights == MaxLights) break;
    FLightPositions[lights] = {light.Position.X, light.Position.Y, light.Position.Z, 1};
    FLightColors[lights] = ColorVector(light.Color);
    ++lights;
  }
  TVector3D eye{context.EyePosition.X, context.EyePosition.Y, context.EyePosition.Z, 1};
  TVector3D emissive = ColorVector(FEmissive), ambient = ColorVector(FAmbient),
            diffuse = ColorVector(FDiffuse), specular = ColorVector(FSpecular);
  TVector3D count = Scalar(static_cast<float>(lights)), shininess = Scalar(static_cast<float>(FShininess)),
            opacity = Scalar(context.CurrentOpacity());
  context.SetShaderVariable(kEyePosition, &eye, 1);
  if (lights > 0) {
    context.SetShaderVariable(kLightPositions, FLightPositions, lights);
    context.SetShaderVariable(kLightColors, FLightColors, lights);
  }
  context.SetShaderVariable(kLightCount, &count, 1);
  context.SetShaderVariable(kEmissive, &emissive, 1);
  context.SetShaderVariable(kAmbient, &ambient, 1);
  context.SetShaderVariable(kDiffuse, &diffuse, 1);
  context.SetShaderVariable(kSpecular, &specular, 1);
  context.SetShaderVariable(kShininess, &shininess, 1);
  context.SetShaderVariable(kOpacity, &opacity, 1);
  if (textured) {
    if (FTexture == nullptr) FTexture = context.BitmapToTexture(FTextureBitmap);
    context.SetShaderVariable(kTexture, FTexture);
  }
}

std::string TLightMaterial::DoGetMaterialProperty(TProperty property) {
  switch (property) {
    case TProperty::ModelViewProjection: return kWorldViewProjection;
    case TProperty::ModelView: return kWorld;
    case TProperty::ModelViewInverseTranspose: return kWorldInverseTranspose;
  }
  return {};
}

// ---- TLightMaterialSource ----

TMaterial* TLightMaterialSource::CreateMaterial() { return New<TLightMaterial>(); }

bool TLightMaterialSource::ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) {
  TLightMaterial* material = LightMaterial();
  if (SameText(name, "Diffuse")) material->SetDiffuse(ReadColor(value));
  else if (SameText(name, "Ambient")) material->SetAmbient(ReadColor(value));
  else if (SameText(name, "Emissive")) material->SetEmissive(ReadColor(value));
  else if (SameText(name, "Specular")) material->SetSpecular(ReadColor(value));
  else if (SameText(name, "Shininess")) material->SetShininess(static_cast<int>(value.AsInteger()));
  else if (SameText(name, "Texture.PNG")) {
    if (value.Type != TValueType::vaBinary) throw EPropertyError(Format("Invalid value for '%s'", {name}));
    TCustomMemoryStream stream(value.Bytes.data(), value.Bytes.size());
    material->LoadTextureFromStream(stream);
  } else {
    return TMaterialSource::ReadProperty(name, value, reader);
  }
  return true;
}

void RegisterLightMaterialSource() {
  if (!IsComponentClassRegistered("TLightMaterialSource"))
    RegisterComponentClass<TLightMaterialSource>("TLightMaterialSource");
}
