#include <memory>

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

struct TVertex {
  float X, Y, Z, U, V;
};
const TVertexFormat kFormat{sizeof(TVertex), 0, -1, 12};

// A rectangle in clip space (y up), texture (0, 0) at its top left, both triangles clockwise on
// screen.
struct TQuad {
  TVertex Vertices[4];
  static constexpr uint32_t Indices[6] = {0, 1, 2, 0, 2, 3};
  TQuad(float left, float bottom, float right, float top, float z = 0)
      : Vertices{{left, top, z, 0, 0}, {right, top, z, 1, 0}, {right, bottom, z, 1, 1}, {left, bottom, z, 0, 1}} {}
};

TBitmap MakeBitmap(int width, int height, std::initializer_list<uint32_t> rgbaPremultiplied) {
  TBitmap bitmap(width, height);
  uint8_t* p = bitmap.Bits();
  for (uint32_t c : rgbaPremultiplied) {
    *p++ = c >> 24, *p++ = c >> 16, *p++ = c >> 8, *p++ = c;
  }
  return bitmap;
}

class ContextGLTest : public GLContextTest {
protected:

  void Draw(const TQuad& quad, TMaterial* material, const uint32_t* indices = TQuad::Indices, int count = 6) {
    Context->DrawTriangles(quad.Vertices, 4, kFormat, indices, count, material, 1);
  }
  TTestMaterial* Solid(TVector3D color) {
    auto* material = New<TTestMaterial>(false);
    material->Color = color;
    Materials.emplace_back(material);
    return material;
  }
  TTestMaterial* Textured(TTexture* texture) {
    auto* material = New<TTestMaterial>(true);
    material->Texture = texture;
    Materials.emplace_back(material);
    return material;
  }
  void ExpectRegion(const std::vector<uint8_t>& image, int x0, int y0, int x1, int y1, TRGBA color, const char* what) {
    TColorDelta d = CompareRegion(image, kSize, x0, y0, x1, y1, color);
    EXPECT_LE(d.Max, 3) << what << ": found " << PixelAt(image, kSize, (x0 + x1) / 2, (y0 + y1) / 2);
    EXPECT_LE(d.Mean, 1.0) << what;
  }

  std::vector<std::unique_ptr<TMaterial>> Materials;
};

const TRGBA kWhite{255, 255, 255, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

}  // namespace

TEST_F(ContextGLTest, TexturedQuadShowsUprightAndUnmirrored) {
  // Quadrants of 2 x 2 texels: red, green over blue, white.
  const uint32_t r = 0xFF0000FF, g = 0x00FF00FF, b = 0x0000FFFF, w = 0xFFFFFFFF;
  TBitmap bitmap = MakeBitmap(4, 4, {r, r, g, g, r, r, g, g, b, b, w, w, b, b, w, w});
  std::unique_ptr<TTexture> texture(Context->BitmapToTexture(bitmap));
  EXPECT_EQ(4, texture->Width());
  EXPECT_NE(0u, texture->Handle());
  Draw(TQuad(-1, -1, 1, 1), Textured(texture.get()));
  auto image = Read();
  // Inside each quadrant the linear filter mixes equal texels only.
  ExpectRegion(image, 10, 10, 22, 22, kRed, "top left");
  ExpectRegion(image, 42, 10, 54, 22, kGreen, "top right");
  ExpectRegion(image, 10, 42, 22, 54, kBlue, "bottom left");
  ExpectRegion(image, 42, 42, 54, 54, kWhite, "bottom right");
}

TEST_F(ContextGLTest, MatricesMultiplyRowVectors) {
  // A translation sits in the last row of a row-vector matrix: (x, y, z, 1) * M moves x by 1.
  TMatrix3D moveRight;
  moveRight.M[3][0] = 1;
  TMatrix3D halfSize;
  halfSize.M[0][0] = halfSize.M[1][1] = 0.5f;
  Context->SetMatrix(halfSize);
  Context->SetCameraMatrix(moveRight);
  Draw(TQuad(-1, -1, 1, 1), Solid({0, 0, 1, 1}));
  auto image = Read();
  // Half size spans -0.5 .. 0.5; moved by 1 it covers the right quarter, 0.5 .. 1.
  ExpectRegion(image, 0, 0, 46, 64, kWhite, "left three quarters");
  ExpectRegion(image, 50, 18, 62, 46, kBlue, "moved to the right");
}

TEST_F(ContextGLTest, TransparentTexelsLeaveWhatWasBehind) {
  Draw(TQuad(-1, -1, 1, 1), Solid({0, 0, 1, 1}));
  // Left texel transparent, right texel red at half coverage (premultiplied).
  TBitmap bitmap = MakeBitmap(2, 1, {0x00000000, 0x80000080});
  std::unique_ptr<TTexture> texture(Context->BitmapToTexture(bitmap));
  Draw(TQuad(-1, -1, 1, 1), Textured(texture.get()));
  auto image = Read();
  ExpectRegion(image, 0, 0, 14, 64, kBlue, "transparent half");
  ExpectRegion(image, 50, 0, 64, 64, TRGBA{128, 0, 127, 255}, "source + destination x (1 - alpha)");
}

TEST_F(ContextGLTest, EmptyOrMissingTexturesDrawTransparent) {
  Draw(TQuad(-1, -1, 1, 1), Solid({0, 1, 0, 1}));
  std::unique_ptr<TTexture> empty(Context->BitmapToTexture(TBitmap()));
  EXPECT_EQ(0u, empty->Handle());
  EXPECT_TRUE(empty->IsEmpty());
  Draw(TQuad(-1, -1, 0, 1), Textured(empty.get()));
  Draw(TQuad(0, -1, 1, 1), Textured(nullptr));
  ExpectRegion(Read(), 0, 0, 64, 64, kGreen, "untouched");
}

TEST_F(ContextGLTest, BackFacesAreCulledFrontsRunClockwiseOnScreen) {
  // Left: top, bottom right, bottom left (clockwise as seen); right: the same corners reversed.
  const TVertex vertices[] = {{-0.5f, 0.8f, 0, 0, 0}, {-0.1f, -0.8f, 0, 0, 0}, {-0.9f, -0.8f, 0, 0, 0},
                              {0.5f, 0.8f, 0, 0, 0},  {0.1f, -0.8f, 0, 0, 0},  {0.9f, -0.8f, 0, 0, 0}};
  const uint32_t indices[] = {0, 1, 2, 3, 4, 5};
  Context->DrawTriangles(vertices, 6, kFormat, indices, 6, Solid({1, 0, 0, 1}), 1);
  auto image = Read();
  ExpectRegion(image, 14, 36, 18, 44, kRed, "clockwise: front");
  ExpectRegion(image, 46, 36, 50, 44, kWhite, "counter-clockwise: culled");
}

TEST_F(ContextGLTest, DepthTestKeepsTheNearerSurfaceAndLetsEqualDepthThrough) {
  TTestMaterial* red = Solid({1, 0, 0, 1});
  TTestMaterial* blue = Solid({0, 0, 1, 1});
  // Columns: far then near; near then far; equal depth, blue then red.
  Draw(TQuad(-1, -1, -0.34f, 1, 0.6f), blue);
  Draw(TQuad(-1, -1, -0.34f, 1, 0.2f), red);
  Draw(TQuad(-0.33f, -1, 0.33f, 1, 0.2f), red);
  Draw(TQuad(-0.33f, -1, 0.33f, 1, 0.6f), blue);
  Draw(TQuad(0.34f, -1, 1, 1, 0.5f), blue);
  Draw(TQuad(0.34f, -1, 1, 1, 0.5f), red);
  auto image = Read();
  ExpectRegion(image, 4, 4, 16, 60, kRed, "far, then near");
  ExpectRegion(image, 26, 4, 38, 60, kRed, "near, then far");
  ExpectRegion(image, 48, 4, 60, 60, kRed, "equal depth: the later one");
}

TEST_F(ContextGLTest, DepthRunsFromTheNearPlaneAtZero) {
  if (!Context->DepthZeroToOne()) GTEST_SKIP() << "the driver keeps GL's -1 to 1 clip depth";
  // Left: in front of the near plane (clipped away); right: just behind it.
  Draw(TQuad(-1, -1, 0, 1, -0.5f), Solid({1, 0, 0, 1}));
  Draw(TQuad(0, -1, 1, 1, 0.01f), Solid({1, 0, 0, 1}));
  auto image = Read();
  ExpectRegion(image, 4, 4, 28, 60, kWhite, "before the near plane");
  ExpectRegion(image, 36, 4, 60, 60, kRed, "behind it");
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
  TBitmap bitmap = MakeBitmap(2, 1, {0xFF0000FF, 0xFF0000FF});
  std::unique_ptr<TTexture> texture(Context->BitmapToTexture(bitmap));
  TTestMaterial* green = Solid({0, 1, 0, 1});
  Draw(TQuad(-1, -1, 1, 1), green);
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
  Draw(TQuad(-1, -1, 1, 1), Solid({0, 0, 1, 1}));
  EXPECT_NE(0u, vertex->Handle());
  ExpectRegion(Read(), 0, 0, 64, 64, kBlue, "after the reset");
}

TEST_F(ContextGLTest, TexturesOutlivingTheContextBecomeShells) {
  TBitmap bitmap = MakeBitmap(1, 1, {0xFF0000FF});
  std::unique_ptr<TTexture> texture(Context->BitmapToTexture(bitmap));
  Context.reset();
  EXPECT_EQ(nullptr, texture->Context());
  EXPECT_EQ(0u, texture->Handle());
}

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
