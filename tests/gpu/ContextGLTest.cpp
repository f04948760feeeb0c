#include <memory>

#include "ContextChecks.h"
#include "GLFixture.h"
#include "UnlitTestMaterial.h"
#include "core/Exceptions.h"
#include "gpu/Bitmap.h"
#include "gpu/ContextGL.h"
#include "gpu/Material.h"
#include "gpu/Shaders.h"
#include "gpu/Texture.h"

namespace {

using K = TContextShaderVariableKind;

class ContextGLTest : public GLContextTest, protected TContextChecks {
protected:
  void TearDown() override {
    Materials.clear();
    Textures.clear();
    GLContextTest::TearDown();
  }
  TContext3D& Context3D() override { return *Context; }
  TMaterial* Solid(TRGBA color) override {
    auto* material = New<TTestMaterial>(false);
    material->Color = {color.R / 255.0f, color.G / 255.0f, color.B / 255.0f, color.A / 255.0f};
    Materials.emplace_back(material);
    return material;
  }
  TMaterial* Textured(TTexture* texture) override {
    auto* material = New<TTestMaterial>(true);
    material->Texture = texture;
    Materials.emplace_back(material);
    return material;
  }
  TTexture* Texture(const TBitmap& bitmap) override {
    Textures.emplace_back(Context->BitmapToTexture(bitmap));
    return Textures.back().get();
  }
  std::vector<uint8_t> Read() override { return GLContextTest::Read(); }
  void DropContext() override { Context.reset(); }

  std::vector<std::unique_ptr<TMaterial>> Materials;
  std::vector<std::unique_ptr<TTexture>> Textures;
};

}  // namespace

TEST_F(ContextGLTest, TexturedQuadShowsUprightAndUnmirrored) { CheckTexturedQuadShowsUprightAndUnmirrored(); }

TEST_F(ContextGLTest, MatricesMultiplyRowVectors) { CheckMatricesMultiplyRowVectors(); }

TEST_F(ContextGLTest, TransparentTexelsLeaveWhatWasBehind) { CheckTransparentTexelsLeaveWhatWasBehind(); }

TEST_F(ContextGLTest, EmptyOrMissingTexturesDrawTransparent) { CheckEmptyOrMissingTexturesDrawTransparent(); }

TEST_F(ContextGLTest, BackFacesAreCulledFrontsRunClockwiseOnScreen) { CheckBackFacesAreCulledFrontsRunClockwiseOnScreen(); }

TEST_F(ContextGLTest, DepthTestKeepsTheNearerSurfaceAndLetsEqualDepthThrough) {
  CheckDepthTestKeepsTheNearerSurfaceAndLetsEqualDepthThrough();
}

TEST_F(ContextGLTest, DepthRunsFromTheNearPlaneAtZero) {
  if (!Context->DepthZeroToOne()) GTEST_SKIP() << "the driver keeps GL's -1 to 1 clip depth";
  CheckDepthRunsFromTheNearPlaneAtZero();
}

TEST_F(ContextGLTest, ProgramWithoutGlslVariantRaisesNamingTheVertexProgramFirst) {
  TContextShader* dxVertex = RegisterTestProgram("OnlyDX11.vs", TContextShaderKind::VertexShader, TContextShaderArch::DX11, "xx", {});
  TContextShader* dxPixel = RegisterTestProgram("OnlyDX11.ps", TContextShaderKind::PixelShader, TContextShaderArch::DX11, "xx", {});
  TContextShader* glVertex = RegisterTestProgram("GLTest.vs", TContextShaderKind::VertexShader, TContextShaderArch::GLSL, kVertexText,
                                      {{"g_mMVP", K::Matrix, 0, 4}});
  struct Case {
    TContextShader* vertex;
    TContextShader* pixel;
    const char* message;
  } cases[] = {{dxVertex, dxPixel, "Cannot find a suitable shader for 'OnlyDX11.vs'."},
               {glVertex, dxPixel, "Cannot find a suitable shader for 'OnlyDX11.ps'."}};
  for (const Case& c : cases) {
    try {
      Context->SetShaders(c.vertex, c.pixel);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const ECannotFindShader& e) {
      EXPECT_EQ(c.message, e.Message());
    }
  }
}

TEST_F(ContextGLTest, LostAndResetRemakeTexturesAndPrograms) {
  TTexture* texture = Texture(MakeBitmap(2, 1, {0xFF0000FF, 0xFF0000FF}));
  Draw(TQuad(-1, -1, 1, 1), Solid(kGreen));
  // Registering the same program again hands back the material's object.
  TContextShader* vertex = RegisterTestProgram("GLTest.vs", TContextShaderKind::VertexShader, TContextShaderArch::GLSL,
                                    kVertexText, {{"g_mMVP", K::Matrix, 0, 4}});
  ASSERT_NE(0u, vertex->Handle());

  Context->AnnounceContextLost();
  EXPECT_EQ(0u, texture->Handle());
  EXPECT_EQ(0u, vertex->Handle());
  Context->AnnounceContextReset();
  EXPECT_NE(0u, texture->Handle());
  EXPECT_EQ(2, texture->Width());
  EXPECT_EQ(1, texture->Height());

  // The programs come back at their next use.
  Context->Clear(0xFFFFFFFF, 1);
  Draw(TQuad(-1, -1, 1, 1), Solid(kBlue));
  EXPECT_NE(0u, vertex->Handle());
  ExpectRegion(Read(), 0, 0, 64, 64, kBlue, "after the reset");
}

TEST_F(ContextGLTest, TexturesOutlivingTheContextBecomeShells) { CheckTexturesOutlivingTheContextBecomeShells(); }

TEST(ContextGLMultisample, OnExactlyWhenTheFramebufferHasSamples) {
  for (int samples : {0, 4}) {
    TOffscreenGL gl(16, 16, samples);
    ASSERT_TRUE(gl.Ok()) << gl.Error();
    TContextOpenGL context;
    context.SetSize(16, 16);
    context.Clear(0xFF000000, 1);
    EXPECT_EQ(samples > 0, context.Multisampled()) << samples;
    EXPECT_EQ(samples > 0, glIsEnabled(GL_MULTISAMPLE) == GL_TRUE) << samples;
  }
}
