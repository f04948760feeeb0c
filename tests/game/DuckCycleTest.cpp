// The duck cycle in virtual time: scheduling, shots, the one-shot timers and input rules.
#include <fstream>

#include "GameFixture.h"

namespace {

TEST_F(GameTest, StartUpHidesFlashAndDuckAndLeavesShootingDisarmed) {
  CreateWindow(1);
  EXPECT_FALSE(Form->plnFire->Visible());
  EXPECT_FALSE(Form->DuckModel->Visible());
  EXPECT_FALSE(Probe().ShootEnabled());
  EXPECT_EQ(Form->pnlBackground->MaterialSource(), static_cast<TMaterialSource*>(Probe().BackGroundTexMat()));
  EXPECT_EQ(Form->plnFire->MaterialSource(), static_cast<TMaterialSource*>(Probe().FireTexMat()));
  // The barrels keep their lit material; the duck its stored one until it is first prepared.
  EXPECT_EQ(Form->Cylinder1->MaterialSource(), static_cast<TMaterialSource*>(Form->LightMaterialSource2));
  EXPECT_EQ(DuckMeshMaterial(), static_cast<TMaterialSource*>(Form->DuckModelMat02));
  // The four pictures are decoded at once.
  EXPECT_EQ(Probe().BackGroundTexMat()->ImageResName(), "jpgbackground");
  EXPECT_EQ(static_cast<TSimpleTextureMaterial*>(Probe().BackGroundTexMat()->Material())->Bitmap()->Width(), 1920);
  EXPECT_EQ(static_cast<TSimpleTextureMaterial*>(Probe().DuckWreckMat()->Material())->Bitmap()->Height(), 420);
  // The start pose is the stored one.
  EXPECT_FLOAT_EQ(Probe().StartDuckPosition().Y, -2.146501064300537f);
  EXPECT_FLOAT_EQ(Probe().StartDuckAngles().X, 178.075927734375f);
  EXPECT_FLOAT_EQ(Probe().StartDuckAngles().Z, 330.0f);
}

// The first duck: Random(10) twice at start-up, then Random(5000) for the delay; each later
// cycle draws Random(10) twice when the duck is prepared and Random(5000) at the shot.
TEST_F(GameTest, DucksComeAtTheDelaysTheSeedGives) {
  for (uint32_t seed : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu, 123456789u}) {
    SCOPED_TRACE(seed);
    TearDown();
    SetUp();
    Clock.Set(0);
    TReferenceRandom r{seed};
    const double tumble = r.Next(10) / 10.0;
    const double roll = (r.Next(10) - 5) / 10.0;
    const int64_t firstDelay = 5000 + r.Next(5000) / 2;
    CreateWindow(seed);
    EXPECT_DOUBLE_EQ(Probe().FallRatationSpeed(), tumble);
    EXPECT_DOUBLE_EQ(Probe().FallDirection(), roll);
    ASSERT_GE(firstDelay, 5000);
    ASSERT_LE(firstDelay, 7499);

    AdvanceMs(firstDelay - 1);
    EXPECT_FALSE(Form->DuckModel->Visible());
    AdvanceMs(1);
    EXPECT_TRUE(Form->DuckModel->Visible());
    EXPECT_TRUE(Probe().ShootEnabled());
    EXPECT_DOUBLE_EQ(Probe().FallRatationSpeed(), r.Next(10) / 10.0);
    EXPECT_DOUBLE_EQ(Probe().FallDirection(), (r.Next(10) - 5) / 10.0);

    // The next duck is counted from the shot.
    AdvanceMs(777);
    PressKey('A');
    const int64_t secondDelay = 5000 + r.Next(5000) / 2;
    AdvanceMs(secondDelay - 1);
    EXPECT_FALSE(Probe().ShootEnabled());
    AdvanceMs(1);
    EXPECT_TRUE(Probe().ShootEnabled());
    EXPECT_TRUE(Form->DuckModel->Visible());
  }
}

// Every way to fire, tried while no duck is up (before the first one and after a shot).
struct TInput {
  const char* Name;
  void (*Send)(GameTest&);
};

class InputTest : public GameTest {
public:
  using GameTest::ClickMouse;
  using GameTest::PressKey;
  using GameTest::Touch;
};

const TInput kFiringInputs[] = {
    {"letter key", [](GameTest& t) { static_cast<InputTest&>(t).PressKey('A', u'a'); }},
    {"typed character only", [](GameTest& t) { static_cast<InputTest&>(t).PressKey(0, u'x'); }},
    {"arrow key", [](GameTest& t) { static_cast<InputTest&>(t).PressKey(vkLeft); }},
    {"function key", [](GameTest& t) { static_cast<InputTest&>(t).PressKey(vkF1 + 4); }},
    {"shift alone", [](GameTest& t) { static_cast<InputTest&>(t).PressKey(vkShift); }},
    {"tab", [](GameTest& t) { static_cast<InputTest&>(t).PressKey(vkTab, u'\t'); }},
    {"mouse", [](GameTest& t) { static_cast<InputTest&>(t).ClickMouse(); }},
    {"touch down", [](GameTest& t) { static_cast<InputTest&>(t).Touch(TTouchAction::Down); }},
};

TEST_F(InputTest, EveryKindOfInputFiresOnceAtADuckThatIsUp) {
  for (const TInput& input : kFiringInputs) {
    SCOPED_TRACE(input.Name);
    TearDown();
    SetUp();
    CreateWindow(42);
    UntilDuckUp();
    const int playsBefore = Platform.Media.Plays;
    input.Send(*this);
    EXPECT_FALSE(Probe().ShootEnabled());
    EXPECT_TRUE(Form->plnFire->Visible());
    EXPECT_EQ(Platform.Media.Plays, playsBefore + 1);
    EXPECT_EQ(DuckMeshMaterial(), static_cast<TMaterialSource*>(Probe().DuckWreckMat()));
    EXPECT_TRUE(Form->tmrFallDuck->Enabled());
    // A second input (auto-repeat, another button, another finger) does nothing more.
    for (const TInput& again : kFiringInputs) again.Send(*this);
    EXPECT_EQ(Platform.Media.Plays, playsBefore + 1);
  }
}

TEST_F(InputTest, InputWhileNoDuckIsUpDoesNothing) {
  CreateWindow(7);
  const uint32_t plannedInterval = Form->tmrPlanShoot->Interval();
  const int64_t deadline = Loop.NextDeadline();
  for (const TInput& input : kFiringInputs) input.Send(*this);
  EXPECT_FALSE(Form->plnFire->Visible());
  EXPECT_EQ(Platform.Media.Plays, 0);
  EXPECT_EQ(Form->tmrPlanShoot->Interval(), plannedInterval);
  EXPECT_EQ(Loop.NextDeadline(), deadline);

  // After a shot, until the next duck: nothing either.
  UntilDuckUp();
  PressKey('Z');
  AdvanceMs(100);  // the flash is gone again
  const uint32_t nextInterval = Form->tmrPlanShoot->Interval();
  const int plays = Platform.Media.Plays;
  for (const TInput& input : kFiringInputs) input.Send(*this);
  EXPECT_FALSE(Form->plnFire->Visible());
  EXPECT_EQ(Platform.Media.Plays, plays);
  EXPECT_EQ(Form->tmrPlanShoot->Interval(), nextInterval);
}

TEST_F(GameTest, TouchFiresOnlyWhenAFingerGoesDown) {
  CreateWindow(3);
  UntilDuckUp();
  for (TTouchAction action : {TTouchAction::None, TTouchAction::Move, TTouchAction::Up, TTouchAction::Cancel}) {
    Touch(action);
    EXPECT_TRUE(Probe().ShootEnabled());
  }
  Touch(TTouchAction::Down);
  EXPECT_FALSE(Probe().ShootEnabled());
}

TEST_F(GameTest, EscapeClosesAndNeverFires) {
  CreateWindow(5);
  UntilDuckUp();
  Loop.ResetTerminated();
  uint16_t key = vkEscape;
  char16_t keyChar = 0;
  Form->OnKeyDown(Form, key, keyChar, TShiftState{TShiftStateItem::Shift, TShiftStateItem::Ctrl});
  EXPECT_TRUE(Loop.Terminated());
  EXPECT_TRUE(Probe().ShootEnabled());
  EXPECT_FALSE(Form->plnFire->Visible());
  EXPECT_EQ(Platform.Media.Plays, 0);
  // The handler leaves the key as it came.
  EXPECT_EQ(key, vkEscape);
}

// After the shot: flash hidden at 50 ms, duck at 1500 ms, sound stopped at 3000 ms; the fall
// runs on until the next duck, which stands in the start pose with the live texture.
TEST_F(GameTest, OneCycleAfterTheShot) {
  CreateWindow(99);
  UntilDuckUp();
  const TPoint3D startPosition = Form->DuckModel->Position();
  const TPoint3D startAngles = Form->DuckModel->RotationAngle();
  const TQuaternion3D startOrientation = Form->DuckModel->Quaternion();
  PressKey(vkSpace, u' ');
  const int64_t shot = NowMs();
  Probe().FallRatationSpeed() = 0.9;  // make sure the duck turns while it falls
  Probe().FallDirection() = 0.4;

  struct TMoment {
    int64_t AfterShot;
    bool Flash, Duck, Playing;
  };
  const TMoment moments[] = {
      {49, true, true, true},     {50, false, true, true},    {1499, false, true, true},
      {1500, false, false, true}, {2999, false, false, true}, {3000, false, false, false},
  };
  for (const TMoment& m : moments) {
    SCOPED_TRACE(m.AfterShot);
    Loop.AdvanceTo((shot + m.AfterShot) * Ms);
    EXPECT_EQ(Form->plnFire->Visible(), m.Flash);
    EXPECT_EQ(Form->DuckModel->Visible(), m.Duck);
    EXPECT_EQ(Platform.Media.Playing, m.Playing);
  }
  // Still falling while hidden, far below where it started, and turned.
  EXPECT_TRUE(Form->tmrFallDuck->Enabled());
  EXPECT_GT(Form->DuckModel->Position().Y, startPosition.Y + 40);
  EXPECT_NE(Form->DuckModel->RotationAngle().Z, startAngles.Z);

  const int opens = Platform.Media.Opens;
  UntilDuckUp();
  EXPECT_FALSE(Form->tmrFallDuck->Enabled());
  EXPECT_EQ(Platform.Media.Opens, opens + 1);  // the sound is opened anew for every duck
  EXPECT_EQ(Platform.OpenedPaths.back(), Probe().SoundFile());
  EXPECT_EQ(DuckMeshMaterial(), static_cast<TMaterialSource*>(Probe().DuckMat()));
  EXPECT_EQ(Form->DuckModel->Position().Y, startPosition.Y);
  EXPECT_EQ(Form->DuckModel->RotationAngle().X, startAngles.X);
  EXPECT_EQ(Form->DuckModel->RotationAngle().Z, startAngles.Z);
  const TQuaternion3D q = Form->DuckModel->Quaternion();
  EXPECT_NEAR(q.X, startOrientation.X, 1e-6);
  EXPECT_NEAR(q.Y, startOrientation.Y, 1e-6);
  EXPECT_NEAR(q.Z, startOrientation.Z, 1e-6);
  EXPECT_NEAR(q.W, startOrientation.W, 1e-6);
}

TEST_F(GameTest, APlayingSoundIsStoppedAndRewoundWhenTheNextDuckIsPrepared) {
  CreateWindow(11);
  UntilDuckUp();
  EXPECT_EQ(Platform.Media.Rewinds, 1);
  PressKey('K');
  // Pretend the sound is still playing when the next duck comes (it never is: it is cut at
  // 3000 ms), then check the preparation stops it first.
  AdvanceMs(3100);
  Platform.Media.Playing = true;
  const int stops = Platform.Media.Stops;
  UntilDuckUp();
  EXPECT_EQ(Platform.Media.Stops, stops + 1);
  EXPECT_EQ(Platform.Media.Rewinds, 2);
}

TEST_F(GameTest, TheSoundFileIsTheCarriedSoundInTheTemporaryFolder) {
  // A longer file of that name is replaced, not overwritten in part.
  {
    std::ofstream longer(Temp.File("shoot.mp3"), std::ios::binary);
    longer << std::string(500000, 'x');
  }
  CreateWindow(8);
  const std::string path = Probe().SoundFile();
  EXPECT_EQ(path, std::filesystem::canonical(Temp.Path).string() + TPath::DirectorySeparatorChar + "shoot.mp3");
  EXPECT_EQ(path.find("//"), std::string::npos);

  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TResourceStream carried("SHOOTMP3");
  ASSERT_EQ(bytes.size(), 334495u);
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), carried.Size());
  EXPECT_EQ(0, memcmp(bytes.data(), carried.Memory(), bytes.size()));
}

TEST_F(GameTest, ARemovedSoundFileStopsTheDucksButNotTheWindow) {
  CreateWindow(21);
  std::string error;
  Loop.OnException = [&] {
    std::string className;
    DescribeCurrentException(className, error);
  };
  std::filesystem::remove(Probe().SoundFile());
  const int64_t due = Loop.NextDeadline();
  Loop.AdvanceTo(due);
  EXPECT_EQ(error, "File not found");
  EXPECT_FALSE(Form->DuckModel->Visible());
  EXPECT_FALSE(Probe().ShootEnabled());
  // Only a shot plans a duck: none comes any more, and input does nothing.
  AdvanceMs(20000);
  PressKey('A');
  EXPECT_FALSE(Form->DuckModel->Visible());
  EXPECT_FALSE(Form->plnFire->Visible());
  Loop.ResetTerminated();
  PressKey(vkEscape);
  EXPECT_TRUE(Loop.Terminated());
}

// The only test in this program whose sound has no decoder: the notice is said once in a
// program's life.
TEST_F(GameTest, ASoundWithoutADecoderLeavesTheGamePlayableInSilence) {
  Platform.NoDecoder = true;
  CreateWindow(5);
  bool failed = false;
  Loop.OnException = [&] { failed = true; };
  testing::internal::CaptureStderr();
  for (int duck = 1; duck <= 3; ++duck) {
    SCOPED_TRACE(duck);
    ASSERT_GE(UntilDuckUp(), 0);
    EXPECT_TRUE(Form->DuckModel->Visible());
    EXPECT_EQ(Form->Player->State(), TMediaState::Stopped);
    PressKey('A');
    EXPECT_TRUE(Form->plnFire->Visible());
    EXPECT_EQ(Form->Player->State(), TMediaState::Playing) << "silence plays, keeping the sound's states";
    AdvanceMs(3000);
    EXPECT_FALSE(Form->DuckModel->Visible());
    EXPECT_EQ(Form->Player->State(), TMediaState::Stopped);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(failed) << "no failure reaches the error handler";
  EXPECT_TRUE(Platform.MessageBoxes.empty());
  EXPECT_EQ(Platform.Media.Opens, 3);
  ASSERT_EQ(Platform.Notices.size(), 1u) << "said once, not at every duck";
  EXPECT_NE(Platform.Notices[0].find("no decoder"), std::string::npos);
  EXPECT_NE(said.find(Platform.Notices[0]), std::string::npos);
}

}  // namespace
