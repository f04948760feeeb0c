// The texture material drawing on llvmpipe: the texture is made once, at the first draw, from
// the picture of that moment, and the picture shows at full strength.
#include "GLFixture.h"
#include "SimpleTextureMaterialSourceU.h"
#include "gpu/Bitmap.h"
#include "gpu/Texture.h"
#include "core/Streams.h"
#include "scene/Objects3D.h"
#include "scene/Scene3D.h"

namespace {

// A quad filling the target: position (clip space, as the matrices are left at the identity)
// and texture coordinate, the picture's top row at the top. Both windings, so culling never
// hides it.
struct TQuadVertex {
  float X, Y, Z, U, V;
};
const TQuadVertex kQuad[] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {1, -1, 0.5f, 1, 1}, {-1, -1, 0.5f, 0, 1}};
const uint32_t kIndices[] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};

class MaterialGLTest : public GLContextTest {
protected:
  void DrawWith(TMaterialSource* source) {
    Context->Clear(0xFF000000, 1);
    TVertexFormat format;
    format.Stride = sizeof(TQuadVertex);
    format.PositionOffset = 0;
    format.TexCoordOffset = 12;
    Context->DrawTriangles(kQuad, 4, format, kIndices, 12, source->Material(), 1);
  }
  // The drawn picture matches `picture` at a few probes: each target pixel against the texel its
  // centre maps to (mean channel difference, so one filtered texel does not decide).
  static double MeanDifference(const std::vector<uint8_t>& pixels, const TBitmap& picture) {
    double sum = 0;
    int count = 0;
    for (int py : {12, 32, 50})
      for (int px : {10, 32, 53}) {
        const size_t at = (size_t(py) * kSize + px) * 4;
        const int tx = int((px + 0.5) / kSize * picture.Width());
        const int ty = int((py + 0.5) / kSize * picture.Height());
        const TAlphaColor expected = picture.Pixel(tx, ty);
        for (int c = 0; c < 3; ++c) sum += std::abs(int(pixels[at + c]) - int((expected >> (16 - 8 * c)) & 0xFF));
        count += 3;
      }
    return sum / count;
  }
  static TBitmap Picture(const char* name) {
    TBitmap bitmap;
    TResourceStream stream(name);
    bitmap.LoadFromStream(stream);
    return bitmap;
  }
  TComponent Owner{nullptr};
};

TEST_F(MaterialGLTest, TheTextureIsMadeOnceFromThePictureOfTheFirstDraw) {
  auto* source = New<TSimpleTextureMaterialSource>(&Owner);
  source->SetImageResName("ducktexture");
  auto* material = static_cast<TSimpleTextureMaterial*>(source->Material());
  EXPECT_EQ(material->Texture(), nullptr);

  DrawWith(source);
  const TTexture* texture = material->Texture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->Width(), 858);
  const TBitmap duck = Picture("DUCKTEXTURE");
  const TBitmap landscape = Picture("JPGBACKGROUND");
  const std::vector<uint8_t> first = Read();
  EXPECT_LT(MeanDifference(first, duck), 16);
  EXPECT_GT(MeanDifference(first, landscape), 40);

  // A new picture changes the bitmap only: the surface keeps showing the duck.
  source->SetImageResName("jpgbackground");
  EXPECT_EQ(material->Bitmap()->Width(), 1920);
  DrawWith(source);
  EXPECT_EQ(material->Texture(), texture);
  EXPECT_LT(MeanDifference(Read(), duck), 16);

  // A context reset reaches the source and the texture object stays the same.
  Context->AnnounceContextLost();
  Context->AnnounceContextReset();
  DrawWith(source);
  EXPECT_EQ(material->Texture(), texture);
}

TEST_F(MaterialGLTest, AnEmptyPictureGivesAnEmptyTextureAndDrawsNothingVisible) {
  auto* source = New<TSimpleTextureMaterialSource>(&Owner);
  DrawWith(source);
  auto* material = static_cast<TSimpleTextureMaterial*>(source->Material());
  ASSERT_NE(material->Texture(), nullptr);
  EXPECT_TRUE(material->Texture()->IsEmpty());
  EXPECT_EQ(material->Texture()->Handle(), 0u);
  // Transparent black over black: the target stays black.
  const std::vector<uint8_t> pixels = Read();
  const size_t at = (size_t(kSize / 2) * kSize + kSize / 2) * 4;
  EXPECT_LE(pixels[at] + pixels[at + 1] + pixels[at + 2], 6);
}

// The window's start-up preparation draws every source once, hidden shapes and sources no shape
// uses yet included: that draw is the first, so it makes the texture from the picture of that
// moment, and nothing of it is left in the frame that follows.
TEST_F(MaterialGLTest, PreparationMakesEachTextureAtItsFirstDrawAndLeavesNoTrace) {
  TCustomScene3D scene(nullptr);
  auto* landscape = New<TSimpleTextureMaterialSource>(&scene);
  landscape->SetImageResName("jpgbackground");
  auto* duck = New<TSimpleTextureMaterialSource>(&scene);  // no shape uses it yet
  duck->SetImageResName("ducktexture");
  auto* plane = New<TPlane>(&scene);
  scene.AddObject(plane);
  plane->SetWidth(40);
  plane->SetHeight(40);
  plane->SetMaterialSource(landscape);
  plane->SetVisible(false);

  scene.Prepare(*Context, kSize, kSize);
  auto* landscapeMaterial = static_cast<TSimpleTextureMaterial*>(landscape->Material());
  auto* duckMaterial = static_cast<TSimpleTextureMaterial*>(duck->Material());
  ASSERT_NE(landscapeMaterial->Texture(), nullptr);
  ASSERT_NE(duckMaterial->Texture(), nullptr);
  EXPECT_EQ(landscapeMaterial->Texture()->Width(), 1920);
  EXPECT_EQ(duckMaterial->Texture()->Width(), 858);

  // The hidden plane leaves the frame in its fill colour: the preparation's draws are gone.
  scene.Render(*Context, kSize, kSize);
  const std::vector<uint8_t> empty = Read();
  EXPECT_EQ(CompareRegion(empty, kSize, 0, 0, kSize, kSize, {255, 255, 255, 255}).Max, 0);

  // A picture named after the preparation changes the bitmap only: the plane, now shown with
  // the duck's source, shows the duck whose texture the preparation made.
  duck->SetImageResName("jpgbackground");
  const TTexture* made = duckMaterial->Texture();
  plane->SetMaterialSource(duck);
  plane->SetVisible(true);
  scene.Render(*Context, kSize, kSize);
  EXPECT_EQ(duckMaterial->Texture(), made);
  const std::vector<uint8_t> shown = Read();
  const size_t centre = (size_t(kSize / 2) * kSize + kSize / 2) * 4;
  EXPECT_FALSE(shown[centre] == 255 && shown[centre + 1] == 255 && shown[centre + 2] == 255) << "the plane shows";
}

}  // namespace
