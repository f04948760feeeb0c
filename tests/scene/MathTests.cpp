// Matrices, quaternions and the default camera, checked against the range's known figures.
#include <cmath>

#include "SceneFixtures.h"

namespace {

const double kSin20 = std::sin(20 * 3.14159265358979 / 180), kCos20 = std::cos(20 * 3.14159265358979 / 180);

void ExpectMatrixNear(const TMatrix3D& a, const TMatrix3D& b, float tolerance) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.M[i][j], b.M[i][j], tolerance) << i << "," << j;
}

TEST(Math, QuaternionTurnsRowVectorsAndComposesAboutOwnAxes) {
  // A quarter turn about Z takes X to +Y (down the screen: clockwise as seen).
  TMatrix3D z90 = RotationMatrix(TQuaternion3D::FromAxisAngle({0, 0, 1}, 90));
  ExpectNear(TransformDirection({1, 0, 0}, z90), {0, 1, 0}, 1e-6f);
  ExpectNear(TransformDirection({0, 1, 0}, z90), {-1, 0, 0}, 1e-6f);

  // q * r turns by r about q's own (already turned) axis: the chain applies r's matrix first.
  TQuaternion3D q = TQuaternion3D::FromAxisAngle({1, 0, 0}, 30);
  TQuaternion3D r = TQuaternion3D::FromAxisAngle({0, 1, 0}, 50);
  ExpectMatrixNear(RotationMatrix(q * r), RotationMatrix(r) * RotationMatrix(q), 1e-6f);

  // A quaternion and its negation are the same rotation; a zero one is no rotation.
  TQuaternion3D n{-q.X, -q.Y, -q.Z, -q.W};
  ExpectMatrixNear(RotationMatrix(n), RotationMatrix(q), 1e-6f);
  ExpectMatrixNear(RotationMatrix({0, 0, 0, 0}), TMatrix3D::Identity(), 0);
}

TEST(Math, InverseUndoesACompositeTransform) {
  TMatrix3D m = TMatrix3D::CreateScaling({2, 0.5f, 3}) *
                RotationMatrix(TQuaternion3D::FromAxisAngle({0.6f, 0, 0.8f}, 70)) *
                TMatrix3D::CreateTranslation({4, -5, 6});
  ExpectMatrixNear(m * Inverse(m), TMatrix3D::Identity(), 1e-5f);
  ExpectMatrixNear(Inverse(m) * m, TMatrix3D::Identity(), 1e-5f);
  ExpectMatrixNear(Inverse(TMatrix3D::CreateScaling({1, 0, 1})), TMatrix3D::Identity(), 0);
}

TEST(Math, DefaultCameraLooksDownAtTheOriginFromAboveAndInFront) {
  ExpectNear(TCustomScene3D::CameraPosition(), {0, float(-20 * kSin20), float(-20 * kCos20)}, 1e-4f);
  // Lit materials take the view transform's translation as their eye point: the camera turned
  // back to the pivot's own axis.
  ExpectNear(TCustomScene3D::EyePosition(), {0, 0, -20}, 1e-4f);
  // The origin is in the centre; the screen's up direction goes up the picture; scene X right.
  EXPECT_NEAR(ToPixel({0, 0, 0}, 640, 480).X, 320, 1e-3f);
  EXPECT_NEAR(ToPixel({0, 0, 0}, 640, 480).Y, 240, 1e-3f);
  TPoint3D up{0, float(-kCos20), float(kSin20)};
  EXPECT_LT(ToPixel(up, 640, 480).Y, 240 - 10);
  EXPECT_GT(ToPixel({1, 0, 0}, 640, 480).X, 320 + 10);
  // Depth runs from 0 at the near plane to 1 at the far plane along the line of sight.
  TPoint3D eye = TCustomScene3D::CameraPosition();
  TPoint3D forward{0, float(kSin20), float(kCos20)};
  EXPECT_NEAR(ToPixel(eye + forward * 1, 640, 480).Z, 0, 1e-5f);
  EXPECT_NEAR(ToPixel(eye + forward * 1000, 640, 480).Z, 1, 1e-4f);
}

TEST(Math, LandmarksProjectWhereThePlayerSeesThem) {
  struct Case {
    const char* What;
    TPoint3D Point;
    float X, Y;
  } cases[] = {
      {"duck origin", kDuckPosition, 312, 179},
      {"flash centre", {2.19249439239502f, 3.851677417755127f, 0}, 380, 338},
  };
  for (const Case& c : cases) {
    TPoint3D pixel = ToPixel(c.Point, 640, 480);
    EXPECT_NEAR(pixel.X, c.X, 1) << c.What;
    EXPECT_NEAR(pixel.Y, c.Y, 1) << c.What;
  }
}

TEST(Math, AspectFollowsTheClientAreaAndAZeroHeightCountsAsSquare) {
  // The vertical angle stays and nothing is stretched: a wider area shows more at the sides,
  // with every point at the same offset from the centre.
  TPoint3D p{3, -2, 5};
  EXPECT_NEAR(ToPixel(p, 640, 480).Y, ToPixel(p, 1280, 480).Y, 1e-3f);
  EXPECT_NEAR(ToPixel(p, 640, 480).X - 320, ToPixel(p, 1280, 480).X - 640, 1e-3f);
  ExpectMatrixNear(TCustomScene3D::CameraMatrix(640, 0), TCustomScene3D::CameraMatrix(1, 1), 0);
}

// Texture coordinates of the backdrop where the ray through a pixel meets its plane.
struct TBackdropView {
  TCustomScene3D Scene{nullptr};
  TMatrix3D Drawn;
  TBackdropView() {
    auto* plane = New<TPlane>(&Scene);
    Scene.AddObject(plane);
    ApplyStored(&Scene, plane, BackdropProperties());
    Drawn = TMatrix3D::CreateScaling({plane->Width(), plane->Height(), plane->Depth()}) *
            plane->AbsoluteMatrix();
  }
  // u, v in X and Y.
  TPoint3D UVAt(float px, float py, float width, float height) const {
    TMatrix3D toScene = Inverse(TCustomScene3D::CameraMatrix(width, height));
    float nx = px / width * 2 - 1, ny = 1 - py / height * 2;
    TPoint3D nearPoint = TransformPoint({nx, ny, 0}, toScene), farPoint = TransformPoint({nx, ny, 1}, toScene);
    // Into the plane's own frame, where it is z = 0 and spans -0.5..0.5.
    TMatrix3D toPlane = Inverse(Drawn);
    TPoint3D a = TransformPoint(nearPoint, toPlane), b = TransformPoint(farPoint, toPlane);
    float t = a.Z / (a.Z - b.Z);
    TPoint3D hit = a + (b - a) * t;
    return {hit.X + 0.5f, hit.Y + 0.5f, t};
  }
};

bool Covered(const TPoint3D& uv) { return uv.X >= 0 && uv.X <= 1 && uv.Y >= 0 && uv.Y <= 1; }

TEST(Math, BackdropFillsTheDefaultViewShowingItsUpperMiddle) {
  TBackdropView view;
  TPoint3D topLeft = view.UVAt(0, 0, 640, 480), topRight = view.UVAt(640, 0, 640, 480);
  TPoint3D bottomLeft = view.UVAt(0, 480, 640, 480), bottomRight = view.UVAt(640, 480, 640, 480);
  // The corners are covered, and the backdrop is a flat quad: so is every pixel between.
  for (const TPoint3D& corner : {topLeft, topRight, bottomLeft, bottomRight}) EXPECT_TRUE(Covered(corner));
  EXPECT_NEAR(bottomLeft.X, 0.08f, 0.01f);
  EXPECT_NEAR(bottomRight.X, 0.92f, 0.01f);
  EXPECT_NEAR(topLeft.Y, 0.04f, 0.01f);
  EXPECT_NEAR(bottomLeft.Y, 0.64f, 0.01f);
  EXPECT_GT(topLeft.X, bottomLeft.X);  // narrower toward the top
  EXPECT_LT(topRight.X, bottomRight.X);
}

TEST(Math, AWideViewShowsTheFillColourAtTheLowerLeft) {
  TBackdropView view;
  struct Case {
    float Width;
    bool LowerLeftCovered;
  } cases[] = {{640, true}, {760, true}, {790, false}, {1280, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Covered(view.UVAt(0, 480, c.Width, 480)), c.LowerLeftCovered) << c.Width;
    // The full height stays covered down the middle.
    EXPECT_TRUE(Covered(view.UVAt(c.Width / 2, 0, c.Width, 480))) << c.Width;
    EXPECT_TRUE(Covered(view.UVAt(c.Width / 2, 480, c.Width, 480))) << c.Width;
  }
}

}  // namespace
