// The orientation rules of 3D objects, their stored properties, their tree and their material.
#include <functional>
#include <memory>

#include "SceneFixtures.h"
#include "core/Exceptions.h"

namespace {

// Compares the 3x3 rotation matrices rather than the components, because q and -q differ in every
// nonzero component and still describe one rotation. A tolerance of 0 demands an exact match.
void ExpectSameRotation(const TQuaternion3D& a, const TQuaternion3D& b, float tolerance,
                        const std::string& what = {}) {
  TMatrix3D ma = RotationMatrix(a), mb = RotationMatrix(b);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(ma.M[i][j], mb.M[i][j], tolerance) << what;
}

// The axis is an index, 0 for X, 1 for Y and 2 for Z, and must stay in that range because it goes
// straight into the array.
TQuaternion3D Turn(int axis, double degrees) {
  const TPoint3D axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return TQuaternion3D::FromAxisAngle(axes[axis], degrees);
}

float AngleOf(const TPoint3D& angles, int axis) { return axis == 0 ? angles.X : axis == 1 ? angles.Y : angles.Z; }

class ObjectTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A stored definition names its classes as text, such as "TPlane", so they are registered
    // before a reader has to create them.
    RegisterSceneClasses();
    scene = std::make_unique<TCountingScene>(nullptr);
    // The definition test qualifies one material reference with this name.
    scene->SetName("frmShootingRange");
  }
  // Puts a new T at the top level of the scene before applying the properties, so they act on an
  // object already in the tree. The scene is also the root against which references are resolved.
  template <class T>
  T* Add(const std::vector<TStoredProperty>& properties = {}) {
    T* object = New<T>(scene.get());
    object->SetParentComponent(scene.get());
    ApplyStored(scene.get(), object, properties);
    return object;
  }
  std::unique_ptr<TCountingScene> scene;
};

// A write turns the object by the new value minus the old one. With 350 and then 365 the turns are
// 350 and 15, together 365, which is the same pose as 5. Going from 370 to 20 is a change of -350,
// the same pose as a turn of +10.
TEST_F(ObjectTest, WritingOneAngleTurnsByTheChangeFromTheValueLastWritten) {
  struct Case {
    const char* What;
    std::vector<float> Writes;
    // The remembered value is brought into one turn when the write really turns the object: 365
    // after 350 reads 5, and -20 after 0 reads 340. A change of a whole number of turns leaves the
    // value as written, so 370 after 10 stays 370.
    float ReadBack;
    double Turned;  // net turn about that axis
  } cases[] = {
      {"-20 on 0 reads 340", {-20}, 340, -20},
      {"370 after 10 neither turns nor wraps", {10, 370}, 370, 10},
      {"then 20 turns by 10 from the 10 written", {10, 370, 20}, 20, 20},
      {"725 wraps into one turn", {725}, 5, 5},
      {"the same value again does nothing", {30, 30}, 30, 30},
      {"-360 is a whole turn: kept as written", {-360}, -360, 0},
      {"stepping past 360", {350, 365}, 5, 5},
  };
  using Setter = void (TControl3D::*)(float);
  // Pointers to the setters let the same table run on the three axes, which have to follow
  // identical rules.
  const Setter setters[3] = {&TControl3D::SetRotationAngleX, &TControl3D::SetRotationAngleY,
                             &TControl3D::SetRotationAngleZ};
  for (int axis = 0; axis < 3; ++axis)
    for (const Case& c : cases) {
      // A new object for each case, since both the remembered angle and the orientation carry over
      // from one write to the next.
      auto* object = Add<TPlane>();
      for (float w : c.Writes) (object->*setters[axis])(w);
      std::string what = std::string(c.What) + " on axis " + std::to_string(axis);
      EXPECT_FLOAT_EQ(AngleOf(object->RotationAngle(), axis), c.ReadBack) << what;
      for (int other = 0; other < 3; ++other)
        if (other != axis) {
          // Writing one axis must leave the other two angles at exactly 0, even though the object
          // has turned.
          EXPECT_EQ(AngleOf(object->RotationAngle(), other), 0) << what;
        }
      ExpectSameRotation(object->Quaternion(), Turn(axis, c.Turned), 1e-5f, what);
    }
}

TEST_F(ObjectTest, WholeWritesTurnXThenYThenZAndZeroAnglesMeanNoTurn) {
  auto* object = Add<TPlane>();
  // The object is new and its angles are 0, so the changes equal the values written and the
  // expected product can use them directly.
  object->SetRotationAngle({40, 70, 110});
  ExpectSameRotation(object->Quaternion(), Turn(0, 40) * Turn(1, 70) * Turn(2, 110), 1e-5f);

  // Rotations accumulate, so the path matters; writing all zeros clears whatever came before.
  object->SetRotationAngle({355, 12.5f, 200});
  // A change of -33 - 12.5 = -45.5 degrees on top of an already turned object. Turns about
  // different axes do not commute, so taking the angles back one axis at a time would not in
  // general return to the starting pose.
  object->SetRotationAngleY(-33);
  object->SetRotationAngle({0, 0, 0});
  TQuaternion3D q = object->Quaternion();
  // Compared without tolerance: the zero write has to give the exact identity, not a product of
  // turns that nearly cancel and leave rounding behind.
  EXPECT_EQ(q.X, 0);
  EXPECT_EQ(q.Y, 0);
  EXPECT_EQ(q.Z, 0);
  EXPECT_EQ(q.W, 1);
  // The full 4x4 matrix is checked, so the untouched position and scale must add nothing either.
  const TMatrix3D& m = object->LocalMatrix();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m.M[i][j], i == j ? 1 : 0);
}

TEST_F(ObjectTest, ResetForgetsTheAnglesWithoutTurning) {
  auto* object = Add<TPlane>();
  object->SetRotationAngle({10, 20, 30});
  object->ResetRotationAngle();
  EXPECT_EQ(object->RotationAngle(), (TPoint3D{0, 0, 0}));
  // The orientation is back at the exact identity as well as the angles; the 10, 20, 30 pose does
  // not survive the reset.
  ExpectSameRotation(object->Quaternion(), TQuaternion3D::Identity(), 0);
  // The remembered value is 0 too: writing 10 turns by 10, not by 10 - 10.
  object->SetRotationAngleX(10);
  ExpectSameRotation(object->Quaternion(), Turn(0, 10), 1e-6f);
}

TEST_F(ObjectTest, DuckStandsUprightSeenFromItsSideAfterResetAndRewrite) {
  auto* duck = Add<TModel3D>();
  duck->SetRotationAngle({5, 6, 7});  // whatever a previous fall left
  // Turns accumulate, so without this reset the final pose would depend on the 5, 6, 7 written
  // before and not on kDuckAngles alone.
  duck->ResetRotationAngle();
  duck->SetPosition(kDuckPosition);
  duck->SetRotationAngle(kDuckAngles);
  const TMatrix3D& m = duck->LocalMatrix();
  // The model's own +Y ends up mostly along the scene's -Y, and its +Z mostly along +X. The
  // expected values are rounded to two decimals, hence the tolerance of 0.01.
  ExpectNear(TransformDirection({0, 1, 0}, m), {-0.14f, -0.85f, 0.51f}, 0.01f);
  ExpectNear(TransformDirection({0, 0, 1}, m), {0.96f, 0.01f, 0.28f}, 0.01f);
  ExpectNear(duck->AbsolutePosition(), kDuckPosition, 0);
}

// The text is read from the left and reading stops at the first component that is not a number.
// Components already read replace those built from the angles, and the rest keep the built values.
// What is read is not normalized: (0.1,0.2,0.3,0.4) has a length of about 0.55 and comes back
// unchanged.
TEST_F(ObjectTest, StoredQuaternionTextReplacesWhatItCanRead) {
  // Angles first, as stored; then the text.
  const TQuaternion3D built = Turn(0, 90) * Turn(2, 30);
  struct Case {
    const char* Text;
    int Read;  // components taken from the text
    TQuaternion3D Expected;
  } cases[] = {
      {"(0.1,0.2,0.3,0.4)", 4, {0.1f, 0.2f, 0.3f, 0.4f}},
      {" ( 0.1 , 0.2,0.3, 0.4 )", 4, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"(1e-1,+2E-1,0.3,0.4,9)", 4, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"(0.5,abc,0.7,0.8)", 1, {0.5f}},
      {"(0.5,0.6)", 2, {0.5f, 0.6f}},
      {"(0.5,0.6,,0.8)", 2, {0.5f, 0.6f}},
      {"(0,5;0,6;0,7;0,8)", 1, {0}},  // decimal commas: only the first 0 reads
      {"(0.1;0.2;0.3;0.4)", 0, {}},
      {"junk", 0, {}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    auto* object = Add<TCylinder>(
        {Float("RotationAngle.X", 90), Float("RotationAngle.Z", 30), Text("Quanternion", c.Text)});
    const float expected[4] = {c.Expected.X, c.Expected.Y, c.Expected.Z, c.Expected.W};
    const float fallback[4] = {built.X, built.Y, built.Z, built.W};
    const TQuaternion3D q = object->Quaternion();
    const float actual[4] = {q.X, q.Y, q.Z, q.W};
    // For "(0.5,abc,0.7,0.8)" Read is 1, so X must be 0.5 while Y, Z and W come from the angles,
    // although 0.7 and 0.8 are well formed.
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(actual[i], i < c.Read ? expected[i] : fallback[i], 1e-6f) << c.Text << " #" << i;
  }
}

// The two texts are q and -q up to rounding, which is one rotation. They also agree with the
// stored angles: for 90 about X and 30 about Z, X is sin 45 * cos 15 = 0.683 and Y is -sin 45 *
// sin 15 = -0.183.
TEST_F(ObjectTest, BarrelsWithOppositeStoredQuaternionsHaveTheSamePose) {
  auto* barrel1 = Add<TCylinder>(BarrelProperties(
      5.942559242248535, 3.993892669677734, -6.999996185302734,
      "(0.683012664318085,-0.183012723922729,0.18301260471344,0.683012723922729)"));
  auto* barrel2 = Add<TCylinder>(BarrelProperties(
      5.942559242248535, 3.993892669677734, -6.999996185302734,
      "(-0.683012664318085,0.183012664318085,-0.183012664318085,-0.683012664318085)"));
  // No quaternion text here, so this orientation comes from the angles alone.
  auto* fromAngles = Add<TCylinder>({Float("RotationAngle.X", 90), Float("RotationAngle.Z", 30)});
  EXPECT_LT(barrel1->Quaternion().W * barrel2->Quaternion().W, 0);  // really opposite
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(barrel1->LocalMatrix().M[i][j], barrel2->LocalMatrix().M[i][j], 1e-6f);
  ExpectSameRotation(barrel1->Quaternion(), fromAngles->Quaternion(), 1e-6f);
}

TEST_F(ObjectTest, DefinitionBuildsTheTreeAndResolvesMaterialsStoredLater) {
  // This source class belongs to the tests, so it is registered here under the name the definition
  // uses.
  RegisterComponentClass<TTestMaterialSource>("TTestMaterialSource");
  TStoredComponent root{"TCountingScene", "frmShootingRange", {{"Color", TPropValue::Ident("claGray")}}, {}};
  root.Children.push_back({"TLight", "Light1",
                           {{"Color", TPropValue::Integer(0xFFF0EED3)},
                            {"LightType", TPropValue::Ident("Point")},
                            Float("SpotCutOff", 180), Float("SpotExponent", 1),
                            Float("Position.X", 300)},
                           {}});
  auto backdrop = BackdropProperties();
  backdrop.push_back({"MaterialSource", TPropValue::Ident("LightMaterialSource1")});
  root.Children.push_back({"TPlane", "pnlBackground", backdrop, {}});
  TStoredComponent model{"TModel3D", "DuckModel", {Float("Scale.X", 0.5)}, {}};
  model.Children.push_back({"TCylinder", "Inner",
                            {{"MaterialSource", TPropValue::Ident("frmShootingRange.LightMaterialSource1")}},
                            {}});
  // push_back copies the model, so Inner has to be among its children before this line.
  root.Children.push_back(model);
  // Stored last on purpose: the plane and Inner refer to it before it exists, so their references
  // can be resolved only once it has been created.
  root.Children.push_back({"TTestMaterialSource", "LightMaterialSource1", {}, {}});

  TReader reader(scene.get(), nullptr);
  reader.LoadRoot(root);

  EXPECT_EQ(scene->Color(), TAlphaColors::Gray);
  ASSERT_EQ(scene->Objects().size(), 3u);  // the material source is not a 3D object
  auto* light = dynamic_cast<TLight*>(scene->Objects()[0]);
  auto* plane = dynamic_cast<TPlane*>(scene->Objects()[1]);
  auto* duck = dynamic_cast<TModel3D*>(scene->Objects()[2]);
  // The checks below dereference these pointers, so a wrong type or order has to end the test
  // here.
  ASSERT_TRUE(light && plane && duck);
  auto* source = dynamic_cast<TMaterialSource*>(scene->FindComponent("LightMaterialSource1"));
  EXPECT_EQ(light->Color(), 0xFFF0EED3u);
  EXPECT_EQ(light->LightType(), TLightType::ltPoint);
  EXPECT_EQ(light->SpotExponent(), 1);
  EXPECT_EQ(plane->MaterialSource(), source);
  EXPECT_EQ(plane->Width(), 500);
  EXPECT_EQ(plane->RotationAngle().X, 345);
  ASSERT_EQ(duck->Children().size(), 1u);
  // Inner used the name qualified with the root's, the plane the bare one; both must lead to the
  // same component.
  EXPECT_EQ(duck->Children()[0]->MaterialSource(), source);
  EXPECT_EQ(duck->Children()[0]->Parent(), duck);
}

TEST_F(ObjectTest, BadStoredValuesAreRefused) {
  auto* light = Add<TLight>();
  auto* plane = Add<TPlane>();
  struct Case {
    TComponent* Target;
    TStoredProperty Property;
  } cases[] = {
      {plane, {"Subdivisions", TPropValue::Integer(3)}},
      {plane, {"Color", TPropValue::Ident("claWhite")}},  // a plane has no colour
      {light, {"Color", TPropValue::Ident("claMauve")}},
      {light, {"LightType", TPropValue::Ident("Laser")}},
      {plane, {"Projection", TPropValue::Ident("pjSideways")}},
      {plane, {"MaterialSource", TPropValue::Ident("Light1")}},  // not a material source
  };
  // Named before the loop so that the last case finds a component called Light1 and is refused for
  // its type, not for a missing name.
  light->SetName("Light1");
  // Properties are applied one at a time, so each bad value has to raise the error by itself.
  for (const Case& c : cases)
    EXPECT_THROW(ApplyStored(scene.get(), c.Target, {c.Property}), EPropertyError) << c.Property.Name;
}

TEST_F(ObjectTest, EveryVisibleChangeAsksTheSceneForARedraw) {
  auto* parent = Add<TModel3D>();
  auto* child = New<TCylinder>(scene.get());
  parent->AddObject(child);
  auto* source = New<TTestMaterialSource>(scene.get());
  // The cases run in order on the same objects. "material changed" relies on the source assigned
  // just before it, and the changes after "hidden" must still count although the child is no
  // longer visible.
  struct Case {
    const char* What;
    std::function<void()> Change;
  } cases[] = {
      {"position", [&] { child->SetPositionY(3); }},
      {"angle", [&] { child->SetRotationAngleZ(15); }},
      {"whole angles", [&] { child->SetRotationAngle({1, 2, 3}); }},
      {"reset", [&] { child->ResetRotationAngle(); }},
      {"scale", [&] { child->SetScale({2, 2, 2}); }},
      {"size", [&] { child->SetHeight(15); }},
      {"hidden", [&] { child->SetVisible(false); }},
      {"opacity", [&] { child->SetOpacity(0.5f); }},
      {"material source", [&] { child->SetMaterialSource(source); }},
      {"material changed", [&] { source->Material()->Change(); }},
      {"parent moved", [&] { parent->SetPositionX(-1); }},
  };
  for (const Case& c : cases) {
    int before = scene->Invalidations;
    c.Change();
    // Asks for at least one more request, not exactly one, so a setter may invalidate several
    // times.
    EXPECT_GT(scene->Invalidations, before) << c.What;
  }
}

TEST_F(ObjectTest, FreedMaterialSourceIsForgottenAndTheTreeUnhooksOnFree) {
  auto* plane = Add<TPlane>();
  auto* source = New<TTestMaterialSource>(scene.get());
  plane->SetMaterialSource(source);
  int before = scene->Invalidations;
  // The plane must drop its pointer when the source dies, or the next frame would use freed
  // memory.
  delete source;
  EXPECT_EQ(plane->MaterialSource(), nullptr);
  EXPECT_GT(scene->Invalidations, before);

  // A freed object leaves its parent's list; a freed parent leaves its children parentless.
  auto* parent = Add<TModel3D>();
  auto* first = New<TPlane>(scene.get());
  auto* second = New<TPlane>(scene.get());
  parent->AddObject(first);
  parent->AddObject(second);
  delete first;
  ASSERT_EQ(parent->Children().size(), 1u);
  EXPECT_EQ(parent->Children()[0], second);
  // second was created with the scene as its constructor argument, yet it reached the scene tree
  // through this parent, so it loses its Scene() too.
  delete parent;
  EXPECT_EQ(second->Parent(), nullptr);
  EXPECT_EQ(second->Scene(), nullptr);

  // An object freed while it still draws with a source stops hearing from it.
  auto* other = New<TTestMaterialSource>(scene.get());
  scene->AddObject(second);
  second->SetMaterialSource(other);
  delete second;
  // Counted after the delete, because removing the object may itself ask for a redraw.
  before = scene->Invalidations;
  // If second were still registered with the source, this change would reach a deleted object.
  other->Material()->Change();
  EXPECT_EQ(scene->Invalidations, before);
}

TEST_F(ObjectTest, AbsoluteMatrixChainsLocalThenParentAndRefusesCycles) {
  // The child's (1,0,0) is doubled to (2,0,0), turned by 90 about Z to (0,2,0) and moved by 10
  // along X to (10,2,0).
  auto* parent = Add<TModel3D>({Float("Position.X", 10), Float("RotationAngle.Z", 90), Float("Scale.X", 2),
                                Float("Scale.Y", 2), Float("Scale.Z", 2), Float("Width", 7)});
  auto* child = New<TPlane>(scene.get());
  parent->AddObject(child);
  child->SetPosition({1, 0, 0});
  // The child's origin: one unit along the parent's X, which is turned to +Y and doubled;
  // the parent's Width does not reach it.
  ExpectNear(child->AbsolutePosition(), {10, 2, 0}, 1e-5f);
  EXPECT_EQ(child->Scene(), scene.get());
  // The child already hangs under the parent, so accepting this would make a loop that no walk up
  // or down the tree could leave.
  EXPECT_THROW(child->AddObject(parent), EInvalidOperation);
  // The refused call changed nothing. A top-level object is in the scene but has no parent object.
  EXPECT_EQ(parent->Parent(), nullptr);
}

}  // namespace
