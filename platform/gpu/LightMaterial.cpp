/*
 * Implements a lit material whose light sums are fed by a vertex program's variables, with an
 * optional picture drawn by a second pixel program. DoInitialize registers the programs with
 * variable lists built per shader architecture from one table. DoApply then picks the pixel
 * program, lets the base class apply it, and sends eye, lights, colours and numbers to the
 * context. The three matrices are not sent there; DoGetMaterialProperty gives out their names. The
 * source class at the end fills the material from stored properties and is registered under its
 * class name.
 */
#include "gpu/LightMaterial.h"

#include <string_view>

#include "core/Exceptions.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "gpu/Context3D.h"
#include "gpu/ShaderFiles.h"
#include "gpu/Shaders.h"
#include "gpu/Texture.h"

namespace {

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

// The programs live in gpu/shaders: HLSL texts, compiled Direct3D variants and GLSL texts. The
// vertex program's variables and where each back end finds them:
//   Direct3D 11 (DX10, DX11): Index is the byte offset in cbPerObject (slot b0, 544 bytes),
//     Size the bytes to write; the layout is that of LightMaterial.vs.hlsl.
//   Direct3D 9: Index is the first constant register, Size the bytes to write (16 a register;
//     a number fills the x of its own register); the registers of LightMaterial.vs.asm. The
//     light count is an integer there, the count of the loop over the lights (i0).
//   GLSL: Size counts the elements of the uniform array.
// The textured pixel program's texture is at slot and sampler stage 0 in every variant.
struct TLitVariable {
  const std::string& Name;
  TContextShaderVariableKind Kind;
  // The two layouts need separate sizes: in the Direct3D 11 buffer numbers are packed 4 bytes
  // apart, so a 16-byte write of the light count at 528 would run over shininess at 532 and
  // opacity at 536.
  int32_t BufferOffset, BufferBytes;  // Direct3D 11
  TContextShaderVariableKind RegisterKind;
  int32_t Register, RegisterBytes;    // Direct3D 9
  int32_t GlslElements;
};
using K = TContextShaderVariableKind;
// The fixed offsets and registers below hold only for 8 lights: positions start at 208 and 208 +
// 16 * 8 = 336 is where the colours start; likewise register 13 + 8 = 21. Another MaxLights means
// new numbers here and in the programs.
constexpr int32_t kLights = TLightMaterial::MaxLights;
const TLitVariable kVertexVariables[] = {
    {kWorldViewProjection, K::Matrix, 0, 64, K::Matrix, 0, 64, 4},
    {kWorld, K::Matrix, 64, 64, K::Matrix, 4, 64, 4},
    {kWorldInverseTranspose, K::Matrix, 128, 64, K::Matrix, 8, 64, 4},
    {kEyePosition, K::Vector, 192, 16, K::Vector, 12, 16, 1},
    {kLightPositions, K::Vector, 208, 16 * kLights, K::Vector, 13, 16 * kLights, kLights},
    {kLightColors, K::Vector, 336, 16 * kLights, K::Vector, 21, 16 * kLights, kLights},
    {kLightCount, K::Float, 528, 4, K::Integer, 0, 16, 1},
    {kEmissive, K::Vector, 464, 16, K::Vector, 29, 16, 1},
    {kAmbient, K::Vector, 480, 16, K::Vector, 30, 16, 1},
    {kDiffuse, K::Vector, 496, 16, K::Vector, 31, 16, 1},
    {kSpecular, K::Vector, 512, 16, K::Vector, 32, 16, 1},
    {kShininess, K::Float, 532, 4, K::Float, 33, 16, 1},
    {kOpacity, K::Float, 536, 4, K::Float, 34, 16, 1},
};

// Picks the columns of the table that suit one architecture. GLSL entries carry index 0 because
// uniforms are found by name; the default branch serves the Direct3D 10 and 11 variants, which
// share one buffer layout.
std::vector<TContextShaderVariable> VertexVariables(TContextShaderArch arch) {
  std::vector<TContextShaderVariable> variables;
  for (const TLitVariable& v : kVertexVariables) {
    switch (arch) {
      case TContextShaderArch::DX9: variables.push_back({v.Name, v.RegisterKind, v.Register, v.RegisterBytes}); break;
      case TContextShaderArch::GLSL: variables.push_back({v.Name, v.Kind, 0, v.GlslElements}); break;
      default: variables.push_back({v.Name, v.Kind, v.BufferOffset, v.BufferBytes}); break;
    }
  }
  return variables;
}

std::vector<TContextShaderVariable> NoVariables(TContextShaderArch) { return {}; }

std::vector<TContextShaderVariable> TextureVariable(TContextShaderArch) { return {{kTexture, K::Texture, 0, 0}}; }

// The variables come as a function and not as a list, since their places differ from one
// architecture to the next. The same name picks out both the source text and the compiled
// variants.
TContextShader* RegisterProgram(const char* name, TContextShaderKind kind,
                                std::vector<TContextShaderVariable> (*variables)(TContextShaderArch)) {
  const auto files = GpuShaderFiles();
  return TShaderManager::RegisterShaderFromData(name, kind, ShaderSourceText(files, name),
                                                ShaderVariants(files, name, variables));
}

// Splits ARGB into red, green, blue, alpha from 0 to 1: 0xFF336699 becomes 0.2, 0.4, 0.6, 1.
// Colour is not multiplied by alpha here.
TVector3D ColorVector(TAlphaColor color) {
  return {((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
          (color >> 24) / 255.0f};
}

// SetShaderVariable takes whole vectors, so a single number travels in x with the rest zero.
TVector3D Scalar(float value) { return {value, 0, 0, 0}; }

// Accepts a colour name or a number; a name that is not known raises EPropertyError, and the
// material's colour stays as it was.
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
  // The field is cleared before the delete, so that anything the texture's destruction sets off
  // finds no pointer to a dying object. LoadTextureFromStream does the same.
  TTexture* texture = FTexture;
  FTexture = nullptr;
  delete texture;
}

void TLightMaterial::DoInitialize() {
  FVertexShader = RegisterProgram("LightMaterial.vs", TContextShaderKind::VertexShader, VertexVariables);
  FPlainPixelShader = RegisterProgram("LightMaterial.ps", TContextShaderKind::PixelShader, NoVariables);
  FTexturedPixelShader = RegisterProgram("LightMaterialTextured.ps", TContextShaderKind::PixelShader, TextureVariable);
  // A starting value only; each DoApply chooses again by whether there is a picture.
  FPixelShader = FPlainPixelShader;
}

// Shared by the colour properties. Setting the value already held returns early, so Change is
// called only for a real difference.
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
  // Dropped only after the load has returned: if loading throws, the old texture is still held and
  // Change is not called.
  FTexture = nullptr;
  delete texture;
  Change();
}

void TLightMaterial::DoApply(TContext3D& context) {
  bool textured = !FTextureBitmap.IsEmpty();
  // Must come before the base class's DoApply, so that it works with the program meant for this
  // draw, and before the variables below, which are set on the programs in use.
  FPixelShader = textured ? FTexturedPixelShader : FPlainPixelShader;
  TCustomMaterial::DoApply(context);

  int lights = 0;
  for (const TContext3D::TLightDescription& light : context.Lights) {
    // Lights beyond MaxLights are left out in list order, not by distance or brightness; the check
    // also keeps the writes inside the two arrays.
    if (lights == MaxLights) break;
    FLightPositions[lights] = {light.Position.X, light.Position.Y, light.Position.Z, 1};
    FLightColors[lights] = ColorVector(light.Color);
    ++lights;
  }
  TVector3D eye{context.EyePosition.X, context.EyePosition.Y, context.EyePosition.Z, 1};
  TVector3D emissive = ColorVector(FEmissive), ambient = ColorVector(FAmbient),
            diffuse = ColorVector(FDiffuse), specular = ColorVector(FSpecular);
  // The count goes out as a float on every back end; where the table says Integer, as for Direct3D
  // 9, the conversion is left to the context.
  TVector3D count = Scalar(static_cast<float>(lights)), shininess = Scalar(static_cast<float>(FShininess)),
            opacity = Scalar(context.CurrentOpacity());
  context.SetShaderVariable(kEyePosition, &eye, 1);
  // With no lights there is nothing to send, but the count of 0 still goes out below, or the
  // program would keep the count of an earlier draw. With 3 lights only the first 3 elements are
  // sent, and the count keeps the loop from reading the others.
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
    // Made at the first textured draw, when a context is at hand, and kept for later draws until a
    // new picture is loaded or the material is destroyed.
    if (FTexture == nullptr) FTexture = context.BitmapToTexture(FTextureBitmap);
    context.SetShaderVariable(kTexture, FTexture);
  }
}

// Tells the caller which variable takes each matrix; the names must be those in kVertexVariables.
// A property without a variable gives an empty string.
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

// Returns true for the names handled here and leaves all others to the base class, whose answer is
// passed on. Values go through the material's setters, so loading a property equal to the current
// one sets off no change.
bool TLightMaterialSource::ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) {
  TLightMaterial* material = LightMaterial();
  if (SameText(name, "Diffuse")) material->SetDiffuse(ReadColor(value));
  else if (SameText(name, "Ambient")) material->SetAmbient(ReadColor(value));
  else if (SameText(name, "Emissive")) material->SetEmissive(ReadColor(value));
  else if (SameText(name, "Specular")) material->SetSpecular(ReadColor(value));
  else if (SameText(name, "Shininess")) material->SetShininess(static_cast<int>(value.AsInteger()));
  else if (SameText(name, "Texture.PNG")) {
    if (value.Type != TValueType::vaBinary) throw EPropertyError(Format("Invalid value for '%s'", {name}));
    // The stream reads straight from the property's bytes, which outlive it: the picture is loaded
    // before this block ends.
    TCustomMemoryStream stream(value.Bytes.data(), value.Bytes.size());
    material->LoadTextureFromStream(stream);
  } else {
    return TMaterialSource::ReadProperty(name, value, reader);
  }
  return true;
}

// May be called more than once; the check makes later calls do nothing.
void RegisterLightMaterialSource() {
  if (!IsComponentClassRegistered("TLightMaterialSource"))
    RegisterComponentClass<TLightMaterialSource>("TLightMaterialSource");
}
