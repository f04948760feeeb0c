/*
 * Tests two rules of the shader layer: when registering a program returns an existing one, and
 * which program's variable list answers a lookup by name. The first test registers a program, then
 * repeats the call with changes that should or should not matter, watching the returned pointer
 * and the shader count. The second builds two variable lists by hand and needs no registration.
 * Both compare pointers, so an equal copy in place of the expected object fails.
 */
#include <gtest/gtest.h>

#include "gpu/Shaders.h"

namespace {

using K = TContextShaderVariableKind;

// The filler content is never compiled; these tests care only about the length of the code.
TContextShaderSource Variant(TContextShaderArch arch, size_t codeLength, std::vector<TContextShaderVariable> variables) {
  return {arch, std::vector<uint8_t>(codeLength, 'x'), std::move(variables)};
}

}  // namespace

TEST(ShaderManager, ReturnsTheRegisteredProgramForTheSameNameKindAndVariantShape) {
  const TContextShaderVariable matrix{"g_m", K::Matrix, 0, 4};
  // Exposes the two properties the cases vary, while the DX11 entry stays fixed at 940 bytes and
  // one variable.
  auto variants = [&](size_t glslLength, int variableCount) {
    return std::vector<TContextShaderSource>{
        Variant(TContextShaderArch::DX11, 940, {matrix}),
        Variant(TContextShaderArch::GLSL, glslLength, std::vector<TContextShaderVariable>(variableCount, matrix))};
  };
  // The count belongs to the whole process, so the checks work with differences from this value
  // and do not assume an empty manager.
  const int before = TShaderManager::ShaderCount();
  TContextShader* first = TShaderManager::RegisterShaderFromData("Dedup.vs", TContextShaderKind::VertexShader, "src", variants(613, 1));
  // Same shape with other bytes and other source text: still the same program.
  auto sameShape = variants(613, 1);
  sameShape[1].Code.assign(613, 'y');
  EXPECT_EQ(first, TShaderManager::RegisterShaderFromData("Dedup.vs", TContextShaderKind::VertexShader, "other", sameShape));
  EXPECT_EQ(before + 1, TShaderManager::ShaderCount());

  // Each row changes a single property of the first registration, so a failure names the part of
  // the key that was ignored.
  struct Case {
    const char* what;
    std::string name;
    TContextShaderKind kind;
    std::vector<TContextShaderSource> sources;
  } differing[] = {
      {"code length", "Dedup.vs", TContextShaderKind::VertexShader, variants(614, 1)},
      {"variable count", "Dedup.vs", TContextShaderKind::VertexShader, variants(613, 2)},
      {"variant count", "Dedup.vs", TContextShaderKind::VertexShader, {variants(613, 1)[0]}},
      {"kind", "Dedup.vs", TContextShaderKind::PixelShader, variants(613, 1)},
      {"name", "Dedup2.vs", TContextShaderKind::VertexShader, variants(613, 1)},
  };
  int count = TShaderManager::ShaderCount();
  for (const Case& c : differing) {
    TContextShader* other = TShaderManager::RegisterShaderFromData(c.name, c.kind, "src", c.sources);
    EXPECT_NE(first, other) << c.what;
    // The expected count grows by one per row, which also shows that no row was taken for an
    // earlier one.
    EXPECT_EQ(++count, TShaderManager::ShaderCount()) << c.what;
  }
  // The first registration is still found after the others.
  EXPECT_EQ(first, TShaderManager::RegisterShaderFromData("Dedup.vs", TContextShaderKind::VertexShader, "src", variants(613, 1)));
  EXPECT_EQ(count, TShaderManager::ShaderCount());

  EXPECT_EQ(&first->Sources()[1], first->FindSource(TContextShaderArch::GLSL));
  EXPECT_EQ(nullptr, first->FindSource(TContextShaderArch::DX9));
}

// g_vShared is in both lists and each texture in just one, so the pointer that comes back shows
// which list was searched.
TEST(ShaderVariableLookup, FollowsTheBackEndRules) {
  const TContextShaderSource vertex{TContextShaderArch::GLSL, {}, {{"g_mWorld", K::Matrix, 0, 4}, {"g_vShared", K::Vector, 0, 1}, {"g_txInVertex", K::Texture, 0, 0}}};
  const TContextShaderSource pixel{TContextShaderArch::GLSL, {}, {{"g_vShared", K::Vector, 0, 1}, {"g_fOnlyPixel", K::Float, 0, 1}, {"g_txDiffuse", K::Texture, 0, 0}}};
  struct Case {
    const char* name;
    bool texture;
    const TContextShaderVariable* expected;
    TContextShaderKind program;
  } cases[] = {
      {"G_MWORLD", false, &vertex.Variables[0], TContextShaderKind::VertexShader},     // any case
      {"g_vShared", false, &vertex.Variables[1], TContextShaderKind::VertexShader},    // vertex list first
      {"g_fonlypixel", false, &pixel.Variables[1], TContextShaderKind::PixelShader},   // then the pixel list
      {"g_txDiffuse", true, &pixel.Variables[2], TContextShaderKind::PixelShader},      // textures: pixel list
      {"g_txInVertex", true, nullptr, TContextShaderKind::VertexShader},               // ... only
      {"g_txDiffuse", false, nullptr, TContextShaderKind::VertexShader},               // not a number
      {"g_mWorldX", false, nullptr, TContextShaderKind::VertexShader},                 // unknown
      {"g_mWorl", false, nullptr, TContextShaderKind::VertexShader},
  };
  for (const Case& c : cases) {
    TShaderVariableRef ref = FindShaderVariable(&vertex, &pixel, c.name, c.texture);
    EXPECT_EQ(c.expected, ref.Variable) << c.name;
    // On a miss only the null Variable is checked; the Program given in that row is not compared.
    if (c.expected != nullptr) {
      EXPECT_EQ(c.program, ref.Program) << c.name;
    }
  }
  // Either program may be null: a number is then looked up in the remaining list alone, and one
  // held only by the absent program is not found.
  EXPECT_EQ(&pixel.Variables[0], FindShaderVariable(nullptr, &pixel, "g_vshared", false).Variable);
  EXPECT_EQ(nullptr, FindShaderVariable(&vertex, nullptr, "g_fOnlyPixel", false).Variable);
}
