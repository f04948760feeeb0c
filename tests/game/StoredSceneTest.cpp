// The stored window definition as the game loads it, value by value. The expected values are
// the scene's design (positions, turns, sizes, colours, intervals), written out here on their
// own, so a slip in game/frmShootingRangeU.form fails this test.
#include <algorithm>
#include <cmath>

#include "GameFixture.h"

namespace {

constexpr TAlphaColor claYellow = 0xFFFFFF00, claSnow = 0xFFFFFAFA, claGray = 0xFF808080,
                      claWhite = 0xFFFFFFFF, claBlack = 0xFF000000, claNull = 0x00000000;

enum class TKind { Light, Plane, Cylinder, Model };

struct TStoredObject {
  const char* Name;
  TKind Kind;
  TPoint3D Position, Angles;
  float Width, Height, Depth;
  float Scale;
  TQuaternion3D Orientation;  // (x, y, z, w)
  const char* Material;       // nullptr: none of its own
};

// Every 3D object, in stored order. Light1 stores no orientation: its angles (all 0) give the
// identity.
const TStoredObject kObjects[] = {
    {"Light1", TKind::Light, {300, -400, 400}, {0, 0, 0}, 1, 1, 1, 1, {0, 0, 0, 1}, nullptr},
    {"pnlBackground", TKind::Plane, {0.02529144287109375f, 199.1419219970703f, 300}, {345, 0, 0},
     500, 500, 0.001000000047497451f, 1, {0.130526080727577f, 0, 0, -0.991444885730743f}, "LightMaterialSource1"},
    {"Cylinder1", TKind::Cylinder, {5.942559242248535f, 3.993892669677734f, -6.999996185302734f}, {90, 0, 30},
     1, 15, 1, 1, {0.683012664318085f, -0.183012723922729f, 0.18301260471344f, 0.683012723922729f},
     "LightMaterialSource2"},
    {"Cylinder2", TKind::Cylinder, {6.680681705474854f, 3.876015663146973f, -7.000001907348633f}, {90, 0, 30},
     1, 15, 1, 1, {-0.683012664318085f, 0.183012664318085f, -0.183012664318085f, -0.683012664318085f},
     "LightMaterialSource2"},
    {"plnFire", TKind::Plane, {2.19249439239502f, 3.851677417755127f, 0}, {340, 5.269270420074463f, 284.5921630859375f},
     8.853860855102539f, 8.435003280639648f, 0.001000000047497451f, 1,
     {-0.164927795529366f, -0.070271760225296f, -0.607968091964722f, 0.773457229137421f}, "LightMaterialSource1"},
    {"DuckModel", TKind::Model, {-0.2749166190624237f, -2.146501064300537f, 0},
     {178.075927734375f, 106.2928009033203f, 330}, 1, 1, 1, 0.6975501179695129f,
     {-0.617576599121094f, 0.108545109629631f, -0.778533577919006f, -0.0265482254326344f}, nullptr},
};

struct TStoredLitMaterial {
  const char* Name;
  TAlphaColor Diffuse, Ambient, Emissive, Specular;
  int Shininess;
};

// The duck's two materials may carry their picture or not (nothing draws them); their colours
// are checked like the others'.
const TStoredLitMaterial kLitMaterials[] = {
    {"LightMaterialSource1", claYellow, claBlack, claNull, claSnow, 30},
    {"LightMaterialSource2", claGray, claBlack, claNull, 0xFF606060, 30},
    {"DuckModelMat01", claWhite, 0xFF202020, claNull, 0xFF606060, 30},
    {"DuckModelMat02", claWhite, 0xFF202020, claNull, 0xFF606060, 30},
};

struct TStoredTimer {
  const char* Name;
  uint32_t Interval;
};

const TStoredTimer kTimers[] = {
    {"tmrHideplnFile", 50}, {"tmrStopAudioShoot", 3000}, {"tmrPlanShoot", 100},
    {"tmrHideDuck", 1500},  {"tmrFallDuck", 50},
};

// Everything the window owns, in stored order.
const char* const kStoredOrder[] = {
    "Light1",          "pnlBackground",     "Cylinder1",    "Cylinder2",   "plnFire",
    "DuckModel",       "LightMaterialSource1", "LightMaterialSource2", "DuckModelMat01", "DuckModelMat02",
    "tmrHideplnFile", "tmrStopAudioShoot", "tmrPlanShoot", "tmrHideDuck", "tmrFallDuck",
    "Player",
};

class StoredSceneTest : public GameTest {
protected:
  // The definition as the platform reads it when it creates the window, before OnCreate.
  void LoadDefinition() {
    Form = New<TfrmShootingRange>(nullptr);
    ReadRootComponentFromResource(Form, "TfrmShootingRange", Form->Published());
  }
  TTimer* Timer(const char* name) {
    auto* timer = dynamic_cast<TTimer*>(Form->FindComponent(name));
    EXPECT_NE(timer, nullptr) << name;
    return timer;
  }
};

void ExpectPoint(const TPoint3D& actual, const TPoint3D& expected) {
  EXPECT_FLOAT_EQ(actual.X, expected.X);
  EXPECT_FLOAT_EQ(actual.Y, expected.Y);
  EXPECT_FLOAT_EQ(actual.Z, expected.Z);
}

TEST_F(StoredSceneTest, EveryStoredValueIsTheDesignedOne) {
  LoadDefinition();

  // The window.
  EXPECT_EQ(Form->Name(), "frmShootingRange");
  EXPECT_EQ(Form->Caption(), "Brakenfold");
  EXPECT_EQ(Form->ClientWidth(), 640);
  EXPECT_EQ(Form->ClientHeight(), 480);
  EXPECT_EQ(Form->Left(), 0);
  EXPECT_EQ(Form->Top(), 0);
  EXPECT_EQ(Form->Position(), TFormPosition::ScreenCenter);
  EXPECT_EQ(Form->FormFactor().Width, 320);
  EXPECT_EQ(Form->FormFactor().Height, 480);
  EXPECT_EQ(Form->FormFactor().Devices, std::vector<std::string>{"Desktop"});
  EXPECT_EQ(Form->Color(), claWhite);
  EXPECT_TRUE(Form->OnCreate && Form->OnKeyDown && Form->OnMouseDown);
  EXPECT_FALSE(Form->OnTouch);  // bound by Form3DCreate, not stored

  ASSERT_EQ(Form->ComponentCount(), static_cast<int>(std::size(kStoredOrder)));
  for (int i = 0; i < Form->ComponentCount(); ++i) EXPECT_EQ(Form->Components(i)->Name(), kStoredOrder[i]);

  // The 3D objects.
  for (const TStoredObject& o : kObjects) {
    SCOPED_TRACE(o.Name);
    auto* object = dynamic_cast<TControl3D*>(Form->FindComponent(o.Name));
    ASSERT_NE(object, nullptr);
    switch (o.Kind) {
      case TKind::Light: EXPECT_NE(dynamic_cast<TLight*>(object), nullptr); break;
      case TKind::Plane: EXPECT_NE(dynamic_cast<TPlane*>(object), nullptr); break;
      case TKind::Cylinder: EXPECT_NE(dynamic_cast<TCylinder*>(object), nullptr); break;
      case TKind::Model: EXPECT_NE(dynamic_cast<TModel3D*>(object), nullptr); break;
    }
    EXPECT_EQ(object->Parent(), nullptr);  // a direct child of the window's scene
    ExpectPoint(object->Position(), o.Position);
    ExpectPoint(object->RotationAngle(), o.Angles);
    EXPECT_FLOAT_EQ(object->Width(), o.Width);
    EXPECT_FLOAT_EQ(object->Height(), o.Height);
    EXPECT_FLOAT_EQ(object->Depth(), o.Depth);
    ExpectPoint(object->Scale(), {o.Scale, o.Scale, o.Scale});
    const TQuaternion3D q = object->Quaternion();
    EXPECT_FLOAT_EQ(q.X, o.Orientation.X);
    EXPECT_FLOAT_EQ(q.Y, o.Orientation.Y);
    EXPECT_FLOAT_EQ(q.Z, o.Orientation.Z);
    EXPECT_FLOAT_EQ(q.W, o.Orientation.W);
    EXPECT_TRUE(object->Visible());
    EXPECT_FLOAT_EQ(object->Opacity(), 1);
    auto* shape = dynamic_cast<TShape3D*>(object);
    if (o.Material != nullptr) {
      ASSERT_NE(shape, nullptr);
      ASSERT_NE(shape->MaterialSource(), nullptr);
      EXPECT_EQ(shape->MaterialSource()->Name(), o.Material);
    } else if (shape != nullptr) {
      EXPECT_EQ(shape->MaterialSource(), nullptr);
    }
  }
  // The duck's one mesh names DuckModelMat02.
  ASSERT_EQ(Form->DuckModel->MeshCollection().size(), 1u);
  EXPECT_EQ(Form->DuckModel->MeshCollection()[0]->MaterialSource(),
            static_cast<TMaterialSource*>(Form->DuckModelMat02));

  // The light.
  EXPECT_EQ(Form->Light1->Color(), 0xFFF0EED3u);
  EXPECT_EQ(Form->Light1->LightType(), TLightType::ltPoint);
  EXPECT_FLOAT_EQ(Form->Light1->SpotCutOff(), 180);
  EXPECT_FLOAT_EQ(Form->Light1->SpotExponent(), 1);
  EXPECT_TRUE(Form->Light1->Enabled());

  // The lit materials.
  for (const TStoredLitMaterial& m : kLitMaterials) {
    SCOPED_TRACE(m.Name);
    auto* source = dynamic_cast<TLightMaterialSource*>(Form->FindComponent(m.Name));
    ASSERT_NE(source, nullptr);
    const TLightMaterial* material = source->LightMaterial();
    EXPECT_EQ(material->Diffuse(), m.Diffuse);
    EXPECT_EQ(material->Ambient(), m.Ambient);
    EXPECT_EQ(material->Emissive(), m.Emissive);
    EXPECT_EQ(material->Specular(), m.Specular);
    EXPECT_EQ(material->Shininess(), m.Shininess);
  }
  EXPECT_TRUE(Form->LightMaterialSource1->LightMaterial()->Texture().IsEmpty());
  EXPECT_TRUE(Form->LightMaterialSource2->LightMaterial()->Texture().IsEmpty());

  // The timers, all stored disabled.
  for (const TStoredTimer& t : kTimers) {
    SCOPED_TRACE(t.Name);
    TTimer* timer = Timer(t.Name);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->Interval(), t.Interval);
    EXPECT_FALSE(timer->Enabled());
    EXPECT_TRUE(timer->OnTimer);
  }
  EXPECT_NE(dynamic_cast<TMediaPlayer*>(Form->FindComponent("Player")), nullptr);
}

// Each timer calls its own handler, told apart by what a firing does: the one-shot handlers
// stop their own timer and hide the flash or the duck; the planning handler stops itself and the
// fall and shows the duck in its start pose; the fall step moves the duck and stops nothing.
TEST_F(StoredSceneTest, EachTimerCallsItsOwnHandler) {
  LoadDefinition();
  const struct {
    const char* Fired;
    std::vector<std::string> Stopped;
    bool FlashAfter, DuckAfter, DuckMoves;
  } cases[] = {
      {"tmrHideplnFile", {"tmrHideplnFile"}, false, true, false},
      {"tmrStopAudioShoot", {"tmrStopAudioShoot"}, true, true, false},
      {"tmrPlanShoot", {"tmrPlanShoot", "tmrFallDuck"}, true, true, true},
      {"tmrHideDuck", {"tmrHideDuck"}, true, false, false},
      {"tmrFallDuck", {}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fired);
    for (const TStoredTimer& t : kTimers) Timer(t.Name)->SetEnabled(true);
    Form->plnFire->SetVisible(true);
    Form->DuckModel->SetVisible(true);
    Form->DuckModel->SetPosition({0, -2, 0});
    Timer(c.Fired)->OnTimer(Timer(c.Fired));
    for (const TStoredTimer& t : kTimers) {
      const bool stopped = std::find(c.Stopped.begin(), c.Stopped.end(), t.Name) != c.Stopped.end();
      EXPECT_EQ(Timer(t.Name)->Enabled(), !stopped) << t.Name;
    }
    EXPECT_EQ(Form->plnFire->Visible(), c.FlashAfter);
    EXPECT_EQ(Form->DuckModel->Visible(), c.DuckAfter);
    EXPECT_EQ(Form->DuckModel->Position().Y != -2.0f, c.DuckMoves);
  }
  // The window's creation handler is Form3DCreate: it fits the scene out and plans the first duck.
  for (const TStoredTimer& t : kTimers) Timer(t.Name)->SetEnabled(false);
  Form->OnCreate(Form);
  EXPECT_NE(dynamic_cast<TSimpleTextureMaterialSource*>(Form->pnlBackground->MaterialSource()), nullptr);
  EXPECT_FALSE(Form->DuckModel->Visible());
  EXPECT_TRUE(Form->tmrPlanShoot->Enabled());
  EXPECT_GE(Form->tmrPlanShoot->Interval(), 5000u);
}

}  // namespace
