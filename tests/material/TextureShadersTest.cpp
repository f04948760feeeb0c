#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "SimpleTextureMaterialSourceU.h"
#include "core/Classes.h"
#include "gpu/ShaderBytecode.h"
#include "gpu/ShaderVariantChecks.h"
#include "gpu/Shaders.h"

namespace {

struct TTexturePrograms {
  std::unique_ptr<TSimpleTextureMaterialSource> Source{New<TSimpleTextureMaterialSource>(nullptr)};
  TSimpleTextureMaterial* Material = static_cast<TSimpleTextureMaterial*>(Source->Material());
  TContextShader* Vertex = Material->VertexShader();
  TContextShader* Pixel = Material->PixelShader();
};

TSm2Program Dx9Code(const TContextShader& program) {
  return ReadSm2(program.FindSource(TContextShaderArch::DX9)->Code);
}

}  // namespace

// Each program's four variants with their one variable, as the back ends read them: the matrix
// at c0 (Direct3D 9) or byte 0 (Direct3D 11), 64 bytes, or four vec4 elements (GLSL); the
// texture at slot and stage 0 everywhere.
TEST(TextureMaterialShaders, VariantsAreTheCommittedFilesWithTheirVariables) {
  TTexturePrograms programs;
  const struct {
    TContextShader* Program;
    const char* Variable;
    TContextShaderVariableKind Kind;
    int32_t Size[4];  // DX9, DX10, DX11, GLSL
  } cases[] = {
      {programs.Vertex, "g_mWorldViewProjection", TContextShaderVariableKind::Matrix, {64, 64, 64, 4}},
      {programs.Pixel, "g_txDiffuse", TContextShaderVariableKind::Texture, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ExpectVariantsAreTheFiles(*c.Program, "material/shaders");
    const std::vector<TContextShaderSource>& variants = c.Program->Sources();
    ASSERT_EQ(variants.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(c.Program->Name() + " variant " + std::to_string(i));
      ASSERT_EQ(variants[i].Variables.size(), 1u);
      const TContextShaderVariable& v = variants[i].Variables[0];
      EXPECT_EQ(v.Name, c.Variable);
      EXPECT_EQ(v.Kind, c.Kind);
      EXPECT_EQ(v.Index, 0);
      EXPECT_EQ(v.Size, c.Size[i]);
      EXPECT_EQ(v.ShaderKind, TContextShaderKind::VertexShader);  // the record's unused fields stay zero
      EXPECT_EQ(v.TextureUnit, 0);
    }
  }
}

TEST(TextureMaterialShaders, DxbcContainersAreSoundAndHoldTheRegisteredLayout) {
  TTexturePrograms programs;
  ExpectSoundDxbcVariants(*programs.Vertex);
  ExpectSoundDxbcVariants(*programs.Pixel);
  ExpectLinked(*programs.Vertex, *programs.Pixel);
}

// The vertex input: position in input register 0 (four components, w used), the texture
// coordinate in register 1; out the coordinate in register 0 (x, y) and the position in 1.
TEST(TextureMaterialShaders, DxbcSignaturesPlaceTheValuesInTheirRegisters) {
  TTexturePrograms programs;
  for (TContextShaderArch arch : {TContextShaderArch::DX10, TContextShaderArch::DX11}) {
    SCOPED_TRACE(arch == TContextShaderArch::DX10 ? "DX10" : "DX11");
    const TDxbc vs = ReadDxbc(programs.Vertex->FindSource(arch)->Code);
    const std::vector<TSignatureElement> in = ReadSignature(*vs.Find("ISGN"));
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].Semantic, "POSITION");
    EXPECT_EQ(in[0].Register, 0u);
    EXPECT_EQ(in[0].Mask, 0xF);
    EXPECT_EQ(in[1].Semantic, "TEXCOORD");
    EXPECT_EQ(in[1].SemanticIndex, 0u);
    EXPECT_EQ(in[1].Register, 1u);
    EXPECT_EQ(in[1].Mask, 0x3);
    const std::vector<TSignatureElement> out = ReadSignature(*vs.Find("OSGN"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Semantic, "TEXCOORD");
    EXPECT_EQ(out[0].Register, 0u);
    EXPECT_EQ(out[1].SystemValue, 1u);  // SV_POSITION
    EXPECT_EQ(out[1].Register, 1u);
  }
}

// Direct3D 9: the matrix in c0-c3 and nothing else, POSITION0 in v0 and TEXCOORD0 in v1, the
// coordinate out in texture-coordinate output 0; the pixel program samples stage 0 at t0.
TEST(TextureMaterialShaders, Dx9ProgramsUseC0ToC3AndSamplerStage0) {
  TTexturePrograms programs;
  ExpectDx9ReadsTheRegisteredRegisters(*programs.Vertex);
  ExpectDx9ReadsTheRegisteredRegisters(*programs.Pixel);
  ExpectDx9RunsOnShaderModel2Hardware(*programs.Vertex);
  ExpectDx9RunsOnShaderModel2Hardware(*programs.Pixel);

  const TSm2Program vs = Dx9Code(*programs.Vertex);
  std::set<uint32_t> constants;
  std::vector<std::pair<uint32_t, uint32_t>> inputs;  // (usage + 256 x usage index, input register)
  bool position = false, texCoord = false;
  for (const TSm2Instruction& in : vs.Instructions) {
    for (const TSm2Operand& s : in.Sources)
      if (s.Type == Sm2Const) constants.insert(s.Number);
    if (in.Opcode == Sm2Op::Dcl && in.Destination.Type == Sm2Input)
      inputs.push_back({(in.Literals.at(0) & 0x1F) | ((in.Literals.at(0) >> 16) & 0xF) << 8, in.Destination.Number});
    if (in.HasDestination && in.Destination.Type == Sm2RastOut && in.Destination.Number == 0) position = true;
    if (in.HasDestination && in.Destination.Type == Sm2TexCoordOut && in.Destination.Number == 0) texCoord = true;
  }
  EXPECT_EQ(constants, (std::set<uint32_t>{0, 1, 2, 3}));
  // Usage 0 is POSITION, 5 TEXCOORD; both with usage index 0.
  EXPECT_EQ(inputs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {5, 1}}));
  EXPECT_TRUE(position);
  EXPECT_TRUE(texCoord);

  const TSm2Program ps = Dx9Code(*programs.Pixel);
  bool sampled = false;
  for (const TSm2Instruction& in : ps.Instructions)
    if (in.Opcode == Sm2Op::TexLd) {
      ASSERT_EQ(in.Sources.size(), 2u);
      EXPECT_EQ(in.Sources[0].Type, Sm2Texture);
      EXPECT_EQ(in.Sources[0].Number, 0u);
      EXPECT_EQ(in.Sources[1].Type, Sm2Sampler);
      EXPECT_EQ(in.Sources[1].Number, 0u);
      sampled = true;
    }
  EXPECT_TRUE(sampled);
}
