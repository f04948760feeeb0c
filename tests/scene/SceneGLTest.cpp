// A scene drawn offscreen through the OpenGL back end: shapes land where the camera puts them,
// at more than one aspect ratio, with their outward faces towards the viewer.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "SceneFixtures.h"
#include "gpu/ContextGL.h"
#include "gpu/GLFixture.h"
#include "gpu/LitShading.h"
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
    light->SetPosition(TCustomScene3D::CameraPosition());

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

TVec Vec(const TPoint3D& p) { return {p.X, p.Y, p.Z}; }

// The barrels of the range as stored (LightMaterialSource2 under Light1), drawn at 640 x 480.
// Every pixel well inside one of their triangles is worked out here from the shading rule:
// colours per vertex, interpolated across the triangle with perspective.
TEST(SceneGL, BarrelHighlightTurnsTowardsTheEyePointOfTheViewTransform) {
  constexpr int W = 640, H = 480;
  constexpr TAlphaColor kLightColour = 0xFFF0EED3;
  const TVec lightAt{300, -400, 400};
  // The eye point of the shading rule: the translation part of the view transform. Where the
  // camera really stands gives a visibly different highlight on the barrels' upper ridge.
  const TVec eye{0, 0, -20};
  const double t = 20 * M_PI / 180;
  const TVec camera{0, -20 * std::sin(t), -20 * std::cos(t)};

  RegisterSceneClasses();
  TCountingScene scene(nullptr);
  auto* light = New<TLight>(&scene);
  scene.AddObject(light);
  light->SetLightType(TLightType::ltPoint);
  light->SetPosition({float(lightAt.X), float(lightAt.Y), float(lightAt.Z)});
  light->SetColor(kLightColour);
  auto* grey = New<TLightMaterialSource>(&scene);
  TLightMaterial& material = *grey->LightMaterial();
  material.SetDiffuse(TAlphaColors::Gray);
  material.SetAmbient(TAlphaColors::Black);
  material.SetEmissive(TAlphaColors::Null);
  material.SetSpecular(0xFF606060);
  material.SetShininess(30);
  const std::vector<TShadingLight> lights = {{lightAt, kLightColour}};
  std::vector<TCylinder*> barrels;
  for (const auto& stored :
       {BarrelProperties(5.942559242248535, 3.993892669677734, -6.999996185302734,
                         "(0.683012664318085,-0.183012723922729,0.18301260471344,0.683012723922729)"),
        BarrelProperties(6.680681705474854, 3.876015663146973, -7.000001907348633,
                         "(-0.683012664318085,0.183012664318085,-0.183012664318085,-0.683012664318085)")}) {
    auto* barrel = New<TCylinder>(&scene);
    scene.AddObject(barrel);
    ApplyStored(&scene, barrel, stored);
    barrel->SetMaterialSource(grey);
    barrels.push_back(barrel);
  }

  TOffscreenGL gl(W, H);
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  std::vector<uint8_t> image;
  {
    TContextOpenGL context;
    scene.Render(context, W, H);
    image = gl.ReadPixels();
  }
  ASSERT_EQ(GLenum(GL_NO_ERROR), glGetError());

  // Each barrel vertex: its colour with either eye, and where it lands (clip space).
  struct TCorner {
    TVec Colour, CameraColour;
    double X, Y, Depth, W;  // pixel (x right, y down), depth, clip w
  };
  std::vector<std::array<TCorner, 3>> triangles;
  const TMatrix3D view = TCustomScene3D::CameraMatrix(W, H);
  const TPrimitiveGeometry& cylinder = CylinderGeometry();
  for (TCylinder* barrel : barrels) {
    const TMatrix3D model = TMatrix3D::CreateScaling({barrel->Width(), barrel->Height(), barrel->Depth()}) *
                            barrel->AbsoluteMatrix();
    auto corner = [&](const TPrimitiveVertex& v) {
      const TVec p = Vec(TransformPoint(v.Position, model));
      // Normals go through the inverse of the stretch, then the barrel's turn.
      const TVec n = Vec(TransformDirection({v.Normal.X / barrel->Width(), v.Normal.Y / barrel->Height(),
                                             v.Normal.Z / barrel->Depth()},
                                            barrel->AbsoluteMatrix()))
                         .Unit();
      double clip[4];
      for (int c = 0; c < 4; ++c) clip[c] = p.X * view.M[0][c] + p.Y * view.M[1][c] + p.Z * view.M[2][c] + view.M[3][c];
      return TCorner{ShadeVertex(material, p, n, eye, lights), ShadeVertex(material, p, n, camera, lights),
                     (clip[0] / clip[3] + 1) / 2 * W, (1 - clip[1] / clip[3]) / 2 * H, clip[2] / clip[3], clip[3]};
    };
    for (size_t i = 0; i + 2 < cylinder.Indices.size(); i += 3)
      triangles.push_back({corner(cylinder.Vertices[cylinder.Indices[i]]), corner(cylinder.Vertices[cylinder.Indices[i + 1]]),
                           corner(cylinder.Vertices[cylinder.Indices[i + 2]])});
  }

  // Pixels whose centre lies at least 1.5 pixels inside the nearest triangle that covers it.
  double left = W, right = 0, top = H, bottom = 0;
  for (const auto& tri : triangles)
    for (const TCorner& c : tri) {
      left = std::min(left, c.X), right = std::max(right, c.X);
      top = std::min(top, c.Y), bottom = std::max(bottom, c.Y);
    }
  int probes = 0, telling = 0, wrong = 0;
  std::string firstWrong;
  for (int y = std::max(0, int(top)); y < std::min(H, int(bottom) + 1); ++y) {
    for (int x = std::max(0, int(left)); x < std::min(W, int(right) + 1); ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const std::array<TCorner, 3>* nearest = nullptr;
      double nearestDepth = 2, weights[3] = {}, inside = 0;
      for (const auto& tri : triangles) {
        double edge[3], lengths[3];
        for (int k = 0; k < 3; ++k) {
          const TCorner &a = tri[(k + 1) % 3], &b = tri[(k + 2) % 3];
          edge[k] = (b.X - a.X) * (py - a.Y) - (b.Y - a.Y) * (px - a.X);
          lengths[k] = std::hypot(b.X - a.X, b.Y - a.Y);
        }
        const double area = edge[0] + edge[1] + edge[2];
        if (std::abs(area) < 1e-9) continue;
        double l[3], margin = 1e9;
        for (int k = 0; k < 3; ++k) {
          l[k] = edge[k] / area;
          margin = std::min(margin, edge[k] / (area > 0 ? 1 : -1) / lengths[k]);
        }
        if (l[0] < 0 || l[1] < 0 || l[2] < 0) continue;
        const double depth = l[0] * tri[0].Depth + l[1] * tri[1].Depth + l[2] * tri[2].Depth;
        if (depth >= nearestDepth) continue;
        nearest = &tri;
        nearestDepth = depth;
        inside = margin;
        for (int k = 0; k < 3; ++k) weights[k] = l[k] / tri[k].W;
      }
      if (nearest == nullptr || inside < 1.5) continue;
      const double sum = weights[0] + weights[1] + weights[2];
      TVec want{0, 0, 0}, old{0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        want = want + (*nearest)[k].Colour * (weights[k] / sum * 255);
        old = old + (*nearest)[k].CameraColour * (weights[k] / sum * 255);
      }
      const TRGBA got = PixelAt(image, W, x, y);
      ++probes;
      // The camera's position would change this pixel by 8/255 or more: it tells the two apart.
      if (std::max({std::abs(want.X - old.X), std::abs(want.Y - old.Y), std::abs(want.Z - old.Z)}) >= 8) ++telling;
      if (std::max({std::abs(got.R - want.X), std::abs(got.G - want.Y), std::abs(got.B - want.Z)}) <= 2.5) continue;
      if (wrong++ == 0) {
        std::ostringstream what;
        what << "pixel " << x << "," << y << ": got " << got << ", want (" << want.X << ", " << want.Y << ", "
             << want.Z << "), with the camera's position (" << old.X << ", " << old.Y << ", " << old.Z << ")";
        firstWrong = what.str();
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << probes << " pixels; first " << firstWrong;
  // Enough of the barrels is probed, and the upper ridge toward the lower edge, where the two
  // eye points disagree most, is among it.
  EXPECT_GT(probes, 2000);
  EXPECT_GT(telling, 50);
}

}  // namespace
