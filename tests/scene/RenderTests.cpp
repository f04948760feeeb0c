// Frame traversal through a recording context, and the primitives' geometry as the camera sees it.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "SceneFixtures.h"
#include "support/AllocationCounter.h"

namespace {

// Covers all 16 elements, translation included, and labels a failure with its row and column.
void ExpectMatrixNear(const TMatrix3D& a, const TMatrix3D& b, float tolerance) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.M[i][j], b.M[i][j], tolerance) << i << "," << j;
}

class RenderTest : public ::testing::Test {
protected:
  void SetUp() override {
    scene = std::make_unique<TCountingScene>(nullptr);
    scene->SetColor(TAlphaColors::Snow);
  }
  // The source is set after the properties, so it replaces any material they might name. Left at
  // null, the shape has nothing to draw with.
  template <class T>
  T* Add(const std::vector<TStoredProperty>& properties = {}, TMaterialSource* source = nullptr) {
    T* object = New<T>(scene.get());
    scene->AddObject(object);
    ApplyStored(scene.get(), object, properties);
    object->SetMaterialSource(source);
    return object;
  }
  // Every call makes a separate source with its own material, so a recorded draw can be traced
  // back to its shape by the material pointer.
  TMaterialSource* Source() { return New<TTestMaterialSource>(scene.get()); }
  TMaterial* MaterialAt(size_t draw) const { return context.Draws.at(draw).Material; }

  std::unique_ptr<TCountingScene> scene;
  TRecordingContext context;
};

// The duck is added first, then the flash and last the backdrop. The expected draws run in exactly
// the reverse order, so tree order alone could not pass.
TEST_F(RenderTest, FrameClearsSetsCameraAndLightsAndDrawsVisibleShapesFartherFirst) {
  auto* light = Add<TLight>({{"LightType", TPropValue::Ident("Point")}, Float("Position.X", 300),
                             Float("Position.Y", -400), Float("Position.Z", 400)});
  light->SetColor(0xFFF0EED3);
  // A disabled light, which must not reach the context: one light is expected further down.
  Add<TLight>({{"LightType", TPropValue::Ident("Point")}, {"Enabled", TPropValue::Boolean(false)}});
  TMaterialSource *duckMat = Source(), *flashMat = Source(), *backdropMat = Source();
  auto* duck = Add<TModel3D>({Float("Position.X", kDuckPosition.X), Float("Position.Y", kDuckPosition.Y),
                              Float("Width", 7), Float("Opacity", 0.5)});
  auto* mesh = New<TMesh>(scene.get());
  duck->AddObject(mesh);
  mesh->SetMaterialSource(duckMat);
  // The layout is a 4-byte vertex count, three vertices of 56 bytes, a 4-byte index count and
  // three 4-byte indices, 188 bytes in all. Setting the low byte is enough for the small numbers;
  // the first index stays 0.
  std::vector<uint8_t> geometry(4 + 3 * 56 + 4 + 3 * 4, 0);
  geometry[0] = 3;
  geometry[4 + 3 * 56] = 3;
  geometry[4 + 3 * 56 + 4 + 4] = 1;
  geometry[4 + 3 * 56 + 4 + 8] = 2;
  mesh->ReadGeometry(geometry);
  Add<TPlane>(FlashProperties(), flashMat);
  Add<TCylinder>(BarrelProperties(6, 4, -7, "(0,0,0,1)"));  // no material: nothing to draw with
  Add<TPlane>({{"Visible", TPropValue::Boolean(false)}}, Source());
  auto* backdrop = Add<TPlane>(BackdropProperties(), backdropMat);

  scene->Render(context, 640, 480);

  EXPECT_EQ(context.Width, 640);
  EXPECT_EQ(context.Height, 480);
  EXPECT_EQ(context.ClearColor, TAlphaColors::Snow);
  EXPECT_EQ(context.ClearDepth, 1);
  ExpectNear(context.EyePosition, {0, 0, -20}, 1e-4f);  // the view transform's translation
  ASSERT_EQ(context.Lights.size(), 1u);
  ExpectNear(context.Lights[0].Position, {300, -400, 400}, 0);
  EXPECT_EQ(context.Lights[0].Color, 0xFFF0EED3u);

  ASSERT_EQ(context.Draws.size(), 3u);
  EXPECT_EQ(MaterialAt(0), backdropMat->Material());
  EXPECT_EQ(MaterialAt(1), flashMat->Material());
  EXPECT_EQ(MaterialAt(2), duckMat->Material());
  // The plane's geometry is a unit square, so its size of 500 x 500 x 0.001 is scaled in ahead of
  // the absolute matrix, which does not contain it.
  ExpectMatrixNear(context.Draws[0].Model,
                   TMatrix3D::CreateScaling({500, 500, 0.001f}) * backdrop->AbsoluteMatrix(), 1e-4f);
  // The mesh sits at the model's transform, untouched by the model's own Width, and takes
  // the model's opacity.
  ExpectMatrixNear(context.Draws[2].Model, duck->AbsoluteMatrix(), 1e-6f);
  EXPECT_FLOAT_EQ(context.Draws[2].Opacity, 0.5f);
  EXPECT_EQ(context.Draws[2].IndexCount, 3);
  // The context still holds the matrices of the last draw, which was the duck's mesh.
  ExpectMatrixNear(context.CurrentModelViewProjectionMatrix(),
                   duck->AbsoluteMatrix() * TCustomScene3D::CameraMatrix(640, 480), 1e-5f);

  // A hidden container hides what it holds.
  duck->SetVisible(false);
  scene->Render(context, 640, 480);
  // Clear empties the recorded list at the start of the frame, so these are the second frame's
  // draws alone.
  ASSERT_EQ(context.Draws.size(), 2u);
  EXPECT_EQ(MaterialAt(1), flashMat->Material());
}

// All three planes sit at the origin. The sources are made in the order a, b, c but b is added
// first, so sorting by creation would show. The plane inside the holder comes last, where a walk
// of the tree meets it.
TEST_F(RenderTest, EqualDistancesKeepTreeOrder) {
  TMaterialSource *a = Source(), *b = Source(), *c = Source();
  Add<TPlane>({}, b);
  Add<TPlane>({}, a);
  auto* holder = Add<TModel3D>();
  auto* inner = New<TPlane>(scene.get());
  holder->AddObject(inner);
  inner->SetMaterialSource(c);
  scene->Render(context, 320, 200);
  ASSERT_EQ(context.Draws.size(), 3u);
  EXPECT_EQ(MaterialAt(0), b->Material());
  EXPECT_EQ(MaterialAt(1), a->Material());
  EXPECT_EQ(MaterialAt(2), c->Material());
}

TEST_F(RenderTest, ARepeatedFrameAllocatesNothing) {
  Add<TLight>({{"LightType", TPropValue::Ident("Point")}});
  Add<TPlane>(BackdropProperties(), Source());
  Add<TPlane>(FlashProperties(), Source());
  Add<TCylinder>(BarrelProperties(6, 4, -7, "(0,0,0,1)"), Source());
  // The first frame may allocate, for buffers that later frames reuse. The recorder's list also
  // keeps its capacity when cleared, so recording the second frame adds no allocation of its own.
  scene->Render(context, 640, 480);
  long before = AllocationCount();
  scene->Render(context, 640, 480);
  EXPECT_EQ(AllocationCount(), before);
  // Makes sure the measured frame really drew its three shapes.
  EXPECT_EQ(context.Draws.size(), 3u);
}

TEST(Primitives, PlaneIsTwoCopiesOfTheUnitSquareWithUprightTextureCoordinates) {
  TGeometryView g = PlaneGeometry().View();
  EXPECT_EQ(g.VertexCount, 8);
  // Two sides of two triangles with three indices each.
  EXPECT_EQ(g.IndexCount, 12);
  int front = 0;
  for (int v = 0; v < g.VertexCount; ++v) {
    const TPrimitiveVertex& vertex = PlaneGeometry().Vertices[v];
    EXPECT_EQ(std::abs(vertex.Position.X), 0.5f);
    EXPECT_EQ(std::abs(vertex.Position.Y), 0.5f);
    EXPECT_EQ(vertex.Position.Z, 0);
    // An X of -0.5 gives U 0 and 0.5 gives U 1; V follows Y the same way. These values are exact
    // in floating point, so no tolerance is needed.
    EXPECT_EQ(vertex.U, vertex.Position.X + 0.5f);
    EXPECT_EQ(vertex.V, vertex.Position.Y + 0.5f);
    EXPECT_EQ(std::abs(vertex.Normal.Z), 1);
    front += vertex.Normal.Z < 0;
  }
  // Half of the eight vertices have a normal of -1 along Z, which leaves the other four with +1
  // for the opposite side.
  EXPECT_EQ(front, 4);
  // Facing the camera and turned as the flash plane is: the front shows, the back is culled.
  ExpectFrontFacesClockwiseOnScreen(g, TMatrix3D::Identity(), "plane");
  TCustomScene3D scene(nullptr);
  auto* flash = New<TPlane>(&scene);
  scene.AddObject(flash);
  ApplyStored(&scene, flash, FlashProperties());
  // The flash's width and height are left out of this matrix; stretching by positive sizes within
  // the plane does not reverse the winding.
  ExpectFrontFacesClockwiseOnScreen(g, flash->AbsoluteMatrix(), "flash plane");
}

TEST(Primitives, CylinderHasTwelveRadialSegmentsFlatCapsAndOutwardFronts) {
  TGeometryView g = CylinderGeometry().View();
  // Twelve segments with two triangles each make 24 for the side, and two caps of twelve make
  // another 24: 48 triangles, 144 indices.
  EXPECT_EQ(g.IndexCount, 3 * (2 * 12 + 2 * 12));
  for (const TPrimitiveVertex& v : CylinderGeometry().Vertices) {
    EXPECT_NEAR(Length(v.Normal), 1, 1e-6f);
    EXPECT_EQ(std::abs(v.Position.Y), 0.5f);
    float radius = std::hypot(v.Position.X, v.Position.Z);
    if (v.Normal.Y == 0) {  // side: radius 0.5, normal straight out from the axis
      EXPECT_NEAR(radius, 0.5f, 1e-6f);
      // The side lies at radius 0.5, so doubling X and Z gives a normal of length 1.
      ExpectNear(v.Normal, {v.Position.X * 2, 0, v.Position.Z * 2}, 1e-6f);
    } else {  // cap: its normal points out of its own end
      EXPECT_EQ(v.Normal.Y, v.Position.Y * 2);
      // An upper bound and not an equality, since a cap may have vertices inside its rim.
      EXPECT_LE(radius, 0.5f + 1e-6f);
    }
  }
  ExpectFrontFacesClockwiseOnScreen(g, TMatrix3D::Identity(), "upright cylinder");
  TCustomScene3D scene(nullptr);
  auto* barrel = New<TCylinder>(&scene);
  scene.AddObject(barrel);
  ApplyStored(&scene, barrel, BarrelProperties(5.94, 3.99, -7, "(0.683012664318085,-0.183012723922729,0.18301260471344,0.683012723922729)"));
  // The barrel's stored size, 1 x 15 x 1, is not part of its absolute matrix and is put in front
  // of it here, so the winding is tested on the stretched shape.
  ExpectFrontFacesClockwiseOnScreen(
      g, TMatrix3D::CreateScaling({1, 15, 1}) * barrel->AbsoluteMatrix(), "barrel");
}

}  // namespace
