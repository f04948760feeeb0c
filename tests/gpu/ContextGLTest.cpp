/*
 * Runs the checks inherited from TContextChecks against the OpenGL context, then tests what is
 * particular to GL. The fixture supplies the checks with materials, textures and pixels, and owns
 * what it hands out until the test ends. The other tests cover program lookup, loss and reset, an
 * integer uniform, multisampling and two contexts used in turn. GL calls act on whichever GL
 * context is current, so the tests that make their own targets depend on which one that is and on
 * the order of destruction.
 */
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
    // Released ahead of the base call, whose glGetError check then also covers errors raised by
    // freeing these objects. Materials go before the textures they were pointed at.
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
    // The list owns the texture. The plain pointer handed out stays good when the vector grows,
    // since what moves is the unique_ptr.
    Textures.emplace_back(Context->BitmapToTexture(bitmap));
    return Textures.back().get();
  }
  // Both bases have a Read, and GLTest's is not virtual. This override serves the checks and keeps
  // a plain Read() in the tests from being ambiguous.
  std::vector<uint8_t> Read() override { return GLContextTest::Read(); }
  // Destroys the context while Textures still holds its textures. The offscreen target stays, so
  // TearDown can still ask for GL errors, but Context is null afterwards and Context3D() must not
  // be called.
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
  // With neither program available in GLSL the error names the vertex one, so that is looked up
  // first. A vertex program with a GLSL variant lets the search get as far as the pixel program.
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
  ASSERT_TRUE(Context->HoldsProgram(vertex));

  // Loss and reset are announced by hand while the real GL context lives on. The handle reads 0 in
  // between, and the size must survive.
  Context->AnnounceContextLost();
  EXPECT_EQ(0u, texture->Handle());
  EXPECT_FALSE(Context->HoldsProgram(vertex));
  Context->AnnounceContextReset();
  EXPECT_NE(0u, texture->Handle());
  EXPECT_EQ(2, texture->Width());
  EXPECT_EQ(1, texture->Height());

  // The programs come back at their next use.
  Context->Clear(0xFFFFFFFF, 1);
  // Blue over a white clear, so pixels left from the green draw cannot pass for this one.
  Draw(TQuad(-1, -1, 1, 1), Solid(kBlue));
  EXPECT_TRUE(Context->HoldsProgram(vertex));
  ExpectRegion(Read(), 0, 0, 64, 64, kBlue, "after the reset");
}

TEST_F(ContextGLTest, TexturesOutlivingTheContextBecomeShells) { CheckTexturesOutlivingTheContextBecomeShells(); }

// An Integer variable reaches an int uniform as the value's X rounded: the pixel program paints
// red of that many 255ths.
TEST_F(ContextGLTest, AnIntegerVariableIsTheRoundedX) {
  class TLevelMaterial : public TCustomMaterial {
  public:
    TVector3D Level;

  protected:
    void DoInitialize() override {
      FVertexShader = RegisterTestProgram("GLTest.vs", TContextShaderKind::VertexShader, TContextShaderArch::GLSL,
                                          kVertexText, {{"g_mMVP", K::Matrix, 0, 4}});
      // The uniform in the GLSL text has a leading underscore; the registered name, which
      // SetShaderVariable is given, has none.
      FPixelShader = RegisterTestProgram("GLTestLevel.ps", TContextShaderKind::PixelShader, TContextShaderArch::GLSL,
                                         "uniform int _g_iLevel;\n"
                                         "void main() { gl_FragColor = vec4(float(_g_iLevel) / 255.0, 0.0, 0.0, 1.0); }\n",
                                         {{"g_iLevel", K::Integer, 0, 1}});
    }
    void DoApply(TContext3D& context) override {
      // The base call comes first because the shaders are set by the time it returns, as the log
      // in MaterialTest.cpp shows.
      TCustomMaterial::DoApply(context);
      context.SetShaderVariable("g_iLevel", &Level, 1);
    }
    std::string DoGetMaterialProperty(TProperty property) override {
      return property == TProperty::ModelViewProjection ? "g_mMVP" : "";
    }
  };
  std::unique_ptr<TLevelMaterial> material(New<TLevelMaterial>());
  // 127.6 gives 128 and 64.4 gives 64. A level of -3 would be a negative red, which the colour
  // buffer clamps to 0. The 250s would show as bright red if a component other than X were used.
  for (const auto& [x, red] : {std::pair{127.6f, 128}, std::pair{64.4f, 64}, std::pair{-3.0f, 0}}) {
    material->Level = {x, 250, 250, 250};
    Context->Clear(0xFFFFFFFF, 1);
    Draw(TQuad(-1, -1, 1, 1), material.get());
    ExpectRegion(Read(), 0, 0, 64, 64, TRGBA{uint8_t(red), 0, 0, 255}, "the level");
  }
}

TEST(ContextGLMultisample, OnExactlyWhenTheFramebufferHasSamples) {
  for (int samples : {0, 4}) {
    TOffscreenGL gl(16, 16, samples);
    ASSERT_TRUE(gl.Ok()) << gl.Error();
    TContextOpenGL context;
    context.SetSize(16, 16);
    context.Clear(0xFF000000, 1);
    // The context's own answer and the GL switch must both follow the sample count: off for 0, on
    // for 4.
    EXPECT_EQ(samples > 0, context.Multisampled()) << samples;
    EXPECT_EQ(samples > 0, glIsEnabled(GL_MULTISAMPLE) == GL_TRUE) << samples;
  }
}

// Shader objects alive in the current GL context, counted over the first names GL hands out.
static int LiveShaderObjects() {
  int live = 0;
  // glIsShader is false, without raising a GL error, for unused names and for program objects, so
  // just shaders are counted and the later glGetError checks are not disturbed.
  for (GLuint name = 1; name <= 256; ++name) live += glIsShader(name) == GL_TRUE;
  return live;
}

// Two windows' contexts drawing in turn: each compiles a program once, keeps its own objects
// while the other draws, and releases them when it goes away, leaving the other's working.
TEST(ContextGLTwoContexts, EachKeepsItsOwnProgramObjectsAndReleasesThem) {
  constexpr int kSide = 16;
  TOffscreenGL glA(kSide, kSide), glB(kSide, kSide);
  ASSERT_TRUE(glA.Ok()) << glA.Error();
  ASSERT_TRUE(glB.Ok()) << glB.Error();
  TOffscreenGL* gl[2] = {&glA, &glB};
  std::unique_ptr<TContextOpenGL> contexts[2];
  for (int i = 0; i < 2; ++i) {
    gl[i]->MakeCurrent();
    contexts[i] = std::make_unique<TContextOpenGL>();
  }
  std::unique_ptr<TTestMaterial> material(New<TTestMaterial>(false));
  const TRGBA colors[2] = {kRed, kBlue};
  const auto draw = [&](int i) {
    gl[i]->MakeCurrent();
    material->Color = {colors[i].R / 255.0f, colors[i].G / 255.0f, colors[i].B / 255.0f, 1};
    contexts[i]->SetSize(kSide, kSide);
    contexts[i]->Clear(0xFFFFFFFF, 1);
    const TQuad quad(-1, -1, 1, 1);
    contexts[i]->DrawTriangles(quad.Vertices, 4, kFormat, TQuad::Indices, 6, material.get(), 1);
    return gl[i]->ReadPixels();
  };

  for (int round = 0; round < 6; ++round) {
    // Even rounds draw in the first context, odd ones in the second. draw(i) leaves that GL
    // context current, so the count below is for it: one vertex and one pixel shader. Objects
    // added by a second compile, or shared between the two, would push it past 2.
    const int i = round % 2;
    const TColorDelta d = CompareRegion(draw(i), kSide, 0, 0, kSide, kSide, colors[i]);
    EXPECT_LE(d.Max, 3) << "draw " << round;
    EXPECT_EQ(2, LiveShaderObjects()) << "context " << i << " after draw " << round;
    EXPECT_TRUE(contexts[i]->HoldsProgram(material->VertexShader()));
    EXPECT_TRUE(contexts[i]->HoldsProgram(material->PixelShader()));
  }

  // The second context goes while its GL context lives on: its objects go with it.
  glB.MakeCurrent();
  contexts[1].reset();
  EXPECT_EQ(0, LiveShaderObjects());
  EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
  const TColorDelta d = CompareRegion(draw(0), kSide, 0, 0, kSide, kSide, kRed);
  EXPECT_LE(d.Max, 3) << "the first context after the second went";
  EXPECT_EQ(2, LiveShaderObjects());
  EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
  // draw(0) left the first GL context current, as this release needs.
  contexts[0].reset();
  EXPECT_EQ(0, LiveShaderObjects());
}
