#include <cmath>
#include <memory>

#include "GLFixture.h"
#include "LitShading.h"
#include "TestPictures.h"
#include "core/Classes.h"
#include "core/Streams.h"
#include "gpu/Bitmap.h"
#include "gpu/ContextGL.h"
#include "gpu/LightMaterial.h"
#include "gpu/Texture.h"

namespace {

struct TLitVertex {
  float X, Y, Z, NX, NY, NZ, U, V;
};
const TVertexFormat kLitFormat{sizeof(TLitVertex), 0, 12, 24};

class LightMaterialTest : public GLContextTest {
protected:
  void SetUp() override {
    GLContextTest::SetUp();
    Source.reset(New<TLightMaterialSource>(nullptr));
  }

  std::unique_ptr<TLightMaterialSource> Source;
};

}  // namespace

TEST_F(LightMaterialTest, TriangleColourFollowsTheShadingRule) {
  TLightMaterial& material = *Source->LightMaterial();
  material.SetDiffuse(0xFF808080);
  material.SetAmbient(0xFF202020);
  material.SetEmissive(0xFF700000);  // red goes past 1 and must clamp at the vertices
  material.SetSpecular(0xFF606060);
  material.SetShininess(2);
  const TVec eye{0, -2, -20};
  Context->EyePosition = {float(eye.X), float(eye.Y), float(eye.Z)};

  // Model: stretch x by 2, turn 20 degrees about Y, move; a stretched model needs the
  // inverse-transpose for its normals.
  const double t = 20 * M_PI / 180, c = std::cos(t), s = std::sin(t);
  const TVec rows[4] = {{2 * c, 0, -2 * s}, {0, 1, 0}, {s, 0, c}, {0.2, 0.1, 0.3}};
  TMatrix3D model;
  for (int i = 0; i < 4; ++i) model.M[i][0] = float(rows[i].X), model.M[i][1] = float(rows[i].Y), model.M[i][2] = float(rows[i].Z);
  TMatrix3D camera;  // scene Y points down, the screen's up is +y
  camera.M[0][0] = 0.3f, camera.M[1][1] = -0.3f, camera.M[2][2] = 0.1f;
  Context->SetMatrix(model);
  Context->SetCameraMatrix(camera);

  const TVec n = TVec{1, 0.3, -1}.Unit();
  const TLitVertex vertices[] = {{-1, -1, 0, float(n.X), float(n.Y), float(n.Z), 0, 0},
                                 {1, -1, 0, float(n.X), float(n.Y), float(n.Z), 0, 0},
                                 {0, 1, 0, float(n.X), float(n.Y), float(n.Z), 0, 0}};
  const uint32_t indices[] = {0, 1, 2};
  // In scene space: n times the inverse of the stretch, then the turn.
  const TVec normal = (rows[0] * (n.X / 4) + rows[1] * n.Y + rows[2] * n.Z).Unit();
  TVec positions[3], centroid{0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    positions[i] = rows[0] * vertices[i].X + rows[1] * vertices[i].Y + rows[3];
    centroid = centroid + positions[i] * (1.0 / 3);
  }

  // A warm light and a dim blue one in front; one grazing from behind the surface, toward the
  // eye, whose half-way vector still faces the normal: it must add neither light nor highlight.
  const TVec toEye = (eye - centroid).Unit();
  const TVec tangent = (toEye - normal * normal.Dot(toEye)).Unit();
  const TVec grazing = centroid + (tangent - normal * 0.15).Unit() * 30;
  const std::vector<TShadingLight> lights = {{{3, -4, -6}, 0xFFF0EED3}, {grazing, 0xFFFFFFFF}, {{-4, -2, -8}, 0xFF000070}};
  for (const TVec& p : positions) {
    const TVec l = (grazing - p).Unit();
    ASSERT_LT(normal.Dot(l), -0.05);
    ASSERT_GT(normal.Dot((l + (eye - p).Unit()).Unit()), 0.45);
  }
  Context->Lights.clear();
  for (const TShadingLight& l : lights)
    Context->Lights.push_back({{float(l.Position.X), float(l.Position.Y), float(l.Position.Z)}, l.Color});

  // Expected: the mean of the three vertex colours at the centroid.
  TVec sum{0, 0, 0};
  for (const TVec& p : positions) sum = sum + ShadeVertex(material, p, normal, eye, lights);
  const TVec expected = sum * (255.0 / 3);
  const int px = int((centroid.X * 0.3 + 1) / 2 * kSize), py = int((centroid.Y * 0.3 + 1) / 2 * kSize);

  for (float opacity : {1.0f, 0.5f}) {
    Context->Clear(0xFFFFFFFF, 1);
    Context->DrawTriangles(vertices, 3, kLitFormat, indices, 3, &material, opacity);
    // Over the white background: colour x opacity + white x (1 - opacity).
    TRGBA want{int(std::lround(expected.X * opacity + 255 * (1 - opacity))),
               int(std::lround(expected.Y * opacity + 255 * (1 - opacity))),
               int(std::lround(expected.Z * opacity + 255 * (1 - opacity))), 255};
    TColorDelta d = CompareRegion(Read(), kSize, px - 1, py - 1, px + 2, py + 2, want);
    EXPECT_LE(d.Max, 4) << "opacity " << opacity << ": want " << want;
  }
}

TEST_F(LightMaterialTest, TextureMultipliesTheLitColour) {
  TLightMaterial& material = *Source->LightMaterial();
  material.SetEmissive(0xFF808080);
  material.SetAmbient(0xFF000000);
  material.SetDiffuse(0xFF000000);
  material.SetSpecular(0xFF000000);
  const std::vector<uint8_t> png = EncodePng(TPngColour::Rgb, 1, {200, 100, 40});
  TCustomMemoryStream stream(png.data(), png.size());
  material.LoadTextureFromStream(stream);
  ASSERT_EQ(1, material.Texture().Width());
  const TAlphaColor texel = material.Texture().Pixel(0, 0);

  const TLitVertex vertices[] = {{-1, 1, 0, 0, 0, -1, 0, 0}, {1, 1, 0, 0, 0, -1, 1, 0}, {1, -1, 0, 0, 0, -1, 1, 1},
                                 {-1, -1, 0, 0, 0, -1, 0, 1}};
  const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
  Context->DrawTriangles(vertices, 4, kLitFormat, indices, 6, &material, 1);
  TRGBA want{int(((texel >> 16) & 0xFF) * 128 / 255), int(((texel >> 8) & 0xFF) * 128 / 255), int((texel & 0xFF) * 128 / 255), 255};
  TColorDelta d = CompareRegion(Read(), kSize, 8, 8, 56, 56, want);
  EXPECT_LE(d.Max, 2) << want;
}
