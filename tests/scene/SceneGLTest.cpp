// A scene drawn offscreen through the OpenGL back end: shapes land where the camera puts them,
// at more than one aspect ratio, with their outward faces towards the viewer.
#include <memory>

#include "SceneFixtures.h"
#include "gpu/ContextGL.h"
#include "gpu/GLFixture.h"
#include "gpu/LightMaterial.h"

namespace {

struct TProbe {
  int X, Y;
};

TProbe Probe(const TPoint3D& scenePoint, int width, int height) {
  TPoint3D p = ToPixel(scenePoint, float(width), float(height));
  return {int(p.X), int(p.Y)};
}

TRGBA Average(const std::vector<uint8_t>& image, int width, TProbe at) {
  TRGBA sum;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      TRGBA p = PixelAt(image, width, at.X + dx, at.Y + dy);
      sum.R += p.R, sum.G += p.G, sum.B += p.B, sum.A += p.A;
    }
  return {sum.R / 9, sum.G / 9, sum.B / 9, sum.A / 9};
}

// A plane painted in one flat colour and an upright cylinder lit by a white light at the eye,
// so a face turned towards the viewer is bright and a face turned away is dark.
class SceneGLTest : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
  void SetUp() override {
    RegisterSceneClasses();
    scene = std::make_unique<TCountingScene>(nullptr);

    auto* light = New<TLight>(scene.get());
    scene->AddObject(light);
    light->SetLightType(TLightType::ltPoint);
    light->SetPosition(TCustomScene3D::EyePosition());

    auto* flat = New<TLightMaterialSource>(scene.get());
    flat->LightMaterial()->SetAmbient(TAlphaColors::Black);
    flat->LightMaterial()->SetDiffuse(TAlphaColors::Black);
    flat->LightMaterial()->SetSpecular(TAlphaColors::Black);
    flat->LightMaterial()->SetEmissive(0xFF00FF00);
    auto* lit = New<TLightMaterialSource>(scene.get());
    lit->LightMaterial()->SetAmbient(TAlphaColors::Black);
    lit->LightMaterial()->SetDiffuse(TAlphaColors::White);
    lit->LightMaterial()->SetSpecular(TAlphaColors::Black);

    plane = New<TPlane>(scene.get());
    scene->AddObject(plane);
    plane->SetPosition({-4, 0, 5});
    plane->SetRotationAngleY(20);  // turned, yet still showing its front
    plane->SetWidth(6);
    plane->SetHeight(6);
    plane->SetMaterialSource(flat);

    cylinder = New<TCylinder>(scene.get());
    scene->AddObject(cylinder);
    cylinder->SetPosition({3, 1, 0});
    cylinder->SetWidth(2);
    cylinder->SetDepth(2);
    cylinder->SetHeight(4);
    cylinder->SetMaterialSource(lit);
  }

  std::vector<uint8_t> Draw(int width, int height) {
    TOffscreenGL gl(width, height);
    EXPECT_TRUE(gl.Ok()) << gl.Error();
    if (!gl.Ok()) return {};
    std::vector<uint8_t> image;
    {
      TContextOpenGL context;
      scene->Render(context, width, height);
      image = gl.ReadPixels();
    }
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
    return image;
  }

  std::unique_ptr<TCountingScene> scene;
  TPlane* plane = nullptr;
  TCylinder* cylinder = nullptr;
};

TEST_P(SceneGLTest, ShapesShowWhereTheCameraPutsThemWithOutwardFacesTowardsTheViewer) {
  auto [width, height] = GetParam();
  std::vector<uint8_t> image = Draw(width, height);
  ASSERT_FALSE(image.empty());

  TRGBA onPlane = Average(image, width, Probe(plane->AbsolutePosition(), width, height));
  EXPECT_LE(onPlane.R, 3) << onPlane;
  EXPECT_GE(onPlane.G, 252) << onPlane;
  EXPECT_LE(onPlane.B, 3) << onPlane;

  // The cylinder's near side faces the light at the eye almost head on: bright and grey. Its far
  // side, were it drawn instead, would face away and stay black.
  TRGBA onCylinder = Average(image, width, Probe(cylinder->AbsolutePosition(), width, height));
  EXPECT_GE(onCylinder.R, 200) << onCylinder;
  EXPECT_NEAR(onCylinder.G, onCylinder.R, 3) << onCylinder;
  EXPECT_NEAR(onCylinder.B, onCylinder.R, 3) << onCylinder;

  // Above the cylinder's top (Y points down) and right of the plane: the fill colour.
  TProbe empty = Probe(cylinder->AbsolutePosition() + TPoint3D{0, -4, 0}, width, height);
  TColorDelta fill = CompareRegion(image, width, empty.X - 1, empty.Y - 1, empty.X + 2, empty.Y + 2,
                                   {255, 255, 255, 255});
  EXPECT_LE(fill.Max, 0);
}

TEST_P(SceneGLTest, HiddenShapesLeaveTheFillColour) {
  auto [width, height] = GetParam();
  plane->SetVisible(false);
  cylinder->SetVisible(false);
  std::vector<uint8_t> image = Draw(width, height);
  ASSERT_FALSE(image.empty());
  TColorDelta d = CompareRegion(image, width, 0, 0, width, height, {255, 255, 255, 255});
  EXPECT_EQ(d.Max, 0);
}

INSTANTIATE_TEST_SUITE_P(Aspects, SceneGLTest,
                         ::testing::Values(std::make_pair(160, 120), std::make_pair(250, 100)));

}  // namespace
