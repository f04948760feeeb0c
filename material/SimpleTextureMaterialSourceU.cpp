#include "SimpleTextureMaterialSourceU.h"

#include "core/Filer.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "gpu/Bitmap.h"
#include "gpu/Context3D.h"
#include "gpu/Shaders.h"
#include "gpu/Texture.h"
#include "shaders/ShaderFiles.h"

namespace {

const char* const kVertexProgram = "SimpleTextureDX.vs";
const char* const kPixelProgram = "SimpleTextureDX.ps";

// The one variable each program lists, per back end. The matrix: Index is the first constant
// register (c0-c3) on Direct3D 9 and the byte offset in cbPerObject (slot b0) on Direct3D 11,
// 64 bytes either way; four vec4 elements in GLSL. The texture: slot and sampler stage 0
// everywhere (sampler s0 on Direct3D 11).
std::vector<TContextShaderVariable> MatrixVariable(TContextShaderArch arch) {
  return {{"g_mWorldViewProjection", TContextShaderVariableKind::Matrix, 0, arch == TContextShaderArch::GLSL ? 4 : 64}};
}

std::vector<TContextShaderVariable> TextureVariable(TContextShaderArch) {
  return {{"g_txDiffuse", TContextShaderVariableKind::Texture, 0, 0}};
}

}  // namespace

// ---- TSimpleTextureMaterial ----

void TSimpleTextureMaterial::Create() {
  TCustomMaterial::Create();  // registers (or finds) the programs through DoInitialize
  FBitmap = new TBitmap();
  FTexture = nullptr;
}

TSimpleTextureMaterial::~TSimpleTextureMaterial() {
  TBitmap* bitmap = FBitmap;
  FBitmap = nullptr;
  delete bitmap;
  TTexture* texture = FTexture;
  FTexture = nullptr;
  delete texture;
}

void TSimpleTextureMaterial::DoInitialize() {
  const auto files = TextureMaterialShaderFiles();
  FVertexShader = TShaderManager::RegisterShaderFromData(
      kVertexProgram, TContextShaderKind::VertexShader, ShaderSourceText(files, kVertexProgram),
      ShaderVariants(files, kVertexProgram, MatrixVariable));
  FPixelShader = TShaderManager::RegisterShaderFromData(
      kPixelProgram, TContextShaderKind::PixelShader, ShaderSourceText(files, kPixelProgram),
      ShaderVariants(files, kPixelProgram, TextureVariable));
}

void TSimpleTextureMaterial::LoadFromResource(const std::string& resName) {
  TResourceStream stream(resName);
  FBitmap->LoadFromStream(stream);
}

void TSimpleTextureMaterial::DoApply(TContext3D& context) {
  // The pair must be current before the texture is bound: the back end resolves
  // "g_txDiffuse" against the programs set at that moment.
  TCustomMaterial::DoApply(context);
  if (FTexture == nullptr) FTexture = context.BitmapToTexture(*FBitmap);
  context.SetShaderVariable("g_txDiffuse", FTexture);
}

std::string TSimpleTextureMaterial::DoGetMaterialProperty(TProperty property) {
  return property == TProperty::ModelViewProjection ? "g_mWorldViewProjection" : "";
}

// ---- TSimpleTextureMaterialSource ----

void TSimpleTextureMaterialSource::Create() {
  TMaterialSource::Create();  // makes the material, and with it the programs
  fImageResName.clear();
  FContextResetId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](const void* sender, const TMessage& message) { ContextResetHandler(sender, message); });
}

TSimpleTextureMaterialSource::~TSimpleTextureMaterialSource() {
  TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetId);
}

TMaterial* TSimpleTextureMaterialSource::CreateMaterial() { return New<TSimpleTextureMaterial>(); }

void TSimpleTextureMaterialSource::SetImageResName(const std::string& resName) {
  fImageResName = resName;
  if (FMaterial != nullptr && !resName.empty())
    static_cast<TSimpleTextureMaterial*>(FMaterial)->LoadFromResource(resName);
}

bool TSimpleTextureMaterialSource::ReadProperty(const std::string& name, const TPropValue& value,
                                                TReader& reader) {
  if (!SameText(name, "ImageResName")) return TMaterialSource::ReadProperty(name, value, reader);
  SetImageResName(value.AsString());
  return true;
}

// A stored definition may name the class as soon as this unit is part of the program.
static const bool kStreamingRegistered = [] {
  RegisterComponentClass<TSimpleTextureMaterialSource>("TSimpleTextureMaterialSource");
  return true;
}();

// The material keeps the texture it made first; a GL context is never rebuilt, and the texture
// object itself re-creates its GPU resource on a reset.
void TSimpleTextureMaterialSource::ContextResetHandler(const void* sender, const TMessage& message) {}
