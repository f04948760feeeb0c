#include "SimpleTextureMaterialSourceU.h"

#include "core/Streams.h"
#include "gpu/Bitmap.h"
#include "gpu/Context3D.h"
#include "gpu/Shaders.h"
#include "gpu/Texture.h"
#include "shaders/ShaderFiles.h"

namespace {

const char* const kVertexProgram = "SimpleTextureDX.vs";
const char* const kPixelProgram = "SimpleTextureDX.ps";

// The variants in registration order; a compiled variant whose file is not carried (yet) is
// left out. The one variable each program lists, per back end: the matrix takes 64 bytes (or
// registers c0-c3) on Direct3D and four vec4 elements in GLSL; the texture is at slot 0.
struct TVariantKind {
  TContextShaderArch Arch;
  const char* FileKind;
  int32_t MatrixSize;
};
const TVariantKind kVariantKinds[] = {
    {TContextShaderArch::DX9, "dx9", 64},
    {TContextShaderArch::DX10, "dx10", 64},
    {TContextShaderArch::DX11, "dx11", 64},
    {TContextShaderArch::GLSL, "glsl", 4},
};

std::vector<TContextShaderSource> BuildVariants(const char* program, TContextShaderVariable variable,
                                                bool isMatrix) {
  std::vector<TContextShaderSource> variants;
  for (const TVariantKind& kind : kVariantKinds) {
    const TShaderFile* file = FindShaderFile(program, kind.FileKind);
    if (file == nullptr) continue;
    TContextShaderVariable v = variable;
    if (isMatrix) v.Size = kind.MatrixSize;
    variants.push_back(TContextShaderSource{kind.Arch, std::vector<uint8_t>(file->Data, file->Data + file->Size), {v}});
  }
  return variants;
}

std::string SourceText(const char* program) {
  const TShaderFile* file = FindShaderFile(program, "hlsl");
  return file ? std::string(reinterpret_cast<const char*>(file->Data), file->Size) : std::string();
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
  TContextShaderVariable matrix{"g_mWorldViewProjection", TContextShaderVariableKind::Matrix, 0, 64};
  FVertexShader = TShaderManager::RegisterShaderFromData(
      kVertexProgram, TContextShaderKind::VertexShader, SourceText(kVertexProgram),
      BuildVariants(kVertexProgram, matrix, true));
  TContextShaderVariable texture{"g_txDiffuse", TContextShaderVariableKind::Texture, 0, 0};
  FPixelShader = TShaderManager::RegisterShaderFromData(
      kPixelProgram, TContextShaderKind::PixelShader, SourceText(kPixelProgram),
      BuildVariants(kPixelProgram, texture, false));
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

// The material keeps the texture it made first; a GL context is never rebuilt, and the texture
// object itself re-creates its GPU resource on a reset.
void TSimpleTextureMaterialSource::ContextResetHandler(const void* sender, const TMessage& message) {}
