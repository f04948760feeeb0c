#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ShaderVariantChecks.h"
#include "core/Classes.h"
#include "gpu/LightMaterial.h"
#include "gpu/ShaderFiles.h"
#include "gpu/Shaders.h"

namespace {

using K = TContextShaderVariableKind;

// The lit material's three programs as it registered them. The textured pixel program is not
// current until a texture is drawn; registering its files again under its name hands back the
// material's object, and must not make a new one.
struct TLitPrograms {
  std::unique_ptr<TLightMaterialSource> Source{New<TLightMaterialSource>(nullptr)};
  TContextShader* Vertex = Source->LightMaterial()->VertexShader();
  TContextShader* Plain = Source->LightMaterial()->PixelShader();
  TContextShader* Textured = nullptr;

  TLitPrograms() {
    const int count = TShaderManager::ShaderCount();
    Textured = TShaderManager::RegisterShaderFromData(
        "LightMaterialTextured.ps", TContextShaderKind::PixelShader, "",
        ShaderVariants(GpuShaderFiles(), "LightMaterialTextured.ps", [](TContextShaderArch) {
          return std::vector<TContextShaderVariable>{{"g_txDiffuse", K::Texture, 0, 0}};
        }));
    EXPECT_EQ(count, TShaderManager::ShaderCount()) << "the textured program was not registered by the material";
  }
};

}  // namespace

TEST(LightMaterialShaders, VariantsAreTheCommittedFilesInBackEndOrder) {
  TLitPrograms programs;
  ASSERT_NE(programs.Vertex, nullptr);
  ASSERT_NE(programs.Plain, nullptr);
  EXPECT_EQ(programs.Vertex->Name(), "LightMaterial.vs");
  EXPECT_EQ(programs.Plain->Name(), "LightMaterial.ps");
  for (const TContextShader* program : {programs.Vertex, programs.Plain, programs.Textured})
    ExpectVariantsAreTheFiles(*program, "platform/gpu/shaders");
  EXPECT_TRUE(programs.Plain->Sources()[0].Variables.empty());
}

// The OpenGL back end finds the same uniforms with the same element counts as before the
// programs had Direct3D variants.
TEST(LightMaterialShaders, TheGlslVariablesAreUnchanged) {
  TLitPrograms programs;
  const std::vector<TContextShaderVariable> expected = {
      {"g_mWorldViewProjection", K::Matrix, 0, 4}, {"g_mWorld", K::Matrix, 0, 4},
      {"g_mWorldInverseTranspose", K::Matrix, 0, 4}, {"g_vEyePosition", K::Vector, 0, 1},
      {"g_vLightPositions", K::Vector, 0, 8}, {"g_cLightColors", K::Vector, 0, 8},
      {"g_fLightCount", K::Float, 0, 1}, {"g_cEmissive", K::Vector, 0, 1},
      {"g_cAmbient", K::Vector, 0, 1}, {"g_cDiffuse", K::Vector, 0, 1},
      {"g_cSpecular", K::Vector, 0, 1}, {"g_fShininess", K::Float, 0, 1},
      {"g_fOpacity", K::Float, 0, 1}};
  const TContextShaderSource* glsl = programs.Vertex->FindSource(TContextShaderArch::GLSL);
  ASSERT_NE(glsl, nullptr);
  ASSERT_EQ(glsl->Variables.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(glsl->Variables[i].Name, expected[i].Name);
    EXPECT_EQ(glsl->Variables[i].Kind, expected[i].Kind) << expected[i].Name;
    EXPECT_EQ(glsl->Variables[i].Index, 0) << expected[i].Name;
    EXPECT_EQ(glsl->Variables[i].Size, expected[i].Size) << expected[i].Name;
  }
  const TContextShaderSource* texture = programs.Textured->FindSource(TContextShaderArch::GLSL);
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->Variables.size(), 1u);
  EXPECT_EQ(texture->Variables[0].Name, "g_txDiffuse");
}

TEST(LightMaterialShaders, DxbcContainersAreSoundAndHoldTheRegisteredLayout) {
  TLitPrograms programs;
  for (const TContextShader* program : {programs.Vertex, programs.Plain, programs.Textured})
    ExpectSoundDxbcVariants(*program);
}

TEST(LightMaterialShaders, Dx9ProgramsReadTheRegisteredRegisters) {
  TLitPrograms programs;
  for (const TContextShader* program : {programs.Vertex, programs.Plain, programs.Textured})
    ExpectDx9ReadsTheRegisteredRegisters(*program);
}

// The vertex program walks the lights with a loop the back end counts (the light count in i0),
// so that graphics chips with vertex shader 2.0 and no dynamic flow control run it.
TEST(LightMaterialShaders, Dx9ProgramsRunOnShaderModel2Hardware) {
  TLitPrograms programs;
  for (const TContextShader* program : {programs.Vertex, programs.Plain, programs.Textured})
    ExpectDx9RunsOnShaderModel2Hardware(*program);
  const TContextShaderSource* dx9 = programs.Vertex->FindSource(TContextShaderArch::DX9);
  ASSERT_NE(dx9, nullptr);
  const auto count = std::find_if(dx9->Variables.begin(), dx9->Variables.end(),
                                  [](const TContextShaderVariable& v) { return v.Name == "g_fLightCount"; });
  ASSERT_NE(count, dx9->Variables.end());
  EXPECT_EQ(count->Kind, K::Integer);
  EXPECT_EQ(count->Index, 0);
  EXPECT_EQ(count->Size, 16);
}

TEST(LightMaterialShaders, PixelProgramsReadWhatTheVertexProgramWrites) {
  TLitPrograms programs;
  ExpectLinked(*programs.Vertex, *programs.Plain);
  ExpectLinked(*programs.Vertex, *programs.Textured);
}
