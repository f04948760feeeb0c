// One fall step after another, driven by the millisecond tick alone.
#include <cmath>

#include "GameFixture.h"

namespace {

class FallTest : public GameTest {
protected:
  // A duck that has just been shot at tick `start`, with the given fall factors.
  void ShootAt(uint32_t start, double tumble, double roll) {
    CreateWindow(1);
    UntilDuckUp();
    Tick = start;
    SetTickSource([this] { return Tick; });
    PressKey('F');
    Probe().FallRatationSpeed() = tumble;
    Probe().FallDirection() = roll;
    Form->tmrFallDuck->SetEnabled(false);  // steps are taken by hand below
  }
  void StepAt(uint32_t tick) {
    Tick = tick;
    Form->tmrFallDuckTimer(Form->tmrFallDuck);
  }
  float Y() { return Form->DuckModel->Position().Y; }
  float X() { return Form->DuckModel->RotationAngle().X; }
  float Z() { return Form->DuckModel->RotationAngle().Z; }

  uint32_t Tick = 0;
  const float StartY = -2.146501064300537f;
  const float StartX = 178.075927734375f;
};

TEST_F(FallTest, HeightFollowsTheTimeSinceTheShotHoweverTheStepsFall) {
  // 1500 ms in even 50 ms steps, in late and uneven steps, and in one stall.
  const std::vector<std::vector<uint32_t>> schedules = {
      [] { std::vector<uint32_t> s; for (uint32_t t = 50; t <= 1500; t += 50) s.push_back(t); return s; }(),
      {73, 190, 191, 650, 651, 1020, 1500},
      {1500},
  };
  for (const auto& schedule : schedules) {
    TearDown();
    SetUp();
    ShootAt(10000, 0.5, 0.2);
    for (uint32_t t : schedule) StepAt(10000 + t);
    EXPECT_FLOAT_EQ(Y(), static_cast<float>(StartY + 9.8 * 1.5 * 1.5 / 2));
    EXPECT_DOUBLE_EQ(Probe().StepInSec(), 1.5);
  }
}

TEST_F(FallTest, AStepInTheSameMillisecondChangesNothing) {
  ShootAt(500, 0.9, -0.5);
  StepAt(600);
  const TPoint3D position = Form->DuckModel->Position();
  const TPoint3D angles = Form->DuckModel->RotationAngle();
  const TQuaternion3D q = Form->DuckModel->Quaternion();
  StepAt(600);
  EXPECT_EQ(Form->DuckModel->Position().Y, position.Y);
  EXPECT_EQ(Form->DuckModel->RotationAngle().X, angles.X);
  EXPECT_EQ(Form->DuckModel->RotationAngle().Z, angles.Z);
  EXPECT_EQ(Form->DuckModel->Quaternion().W, q.W);
}

TEST_F(FallTest, AStepAcrossTheTickWrapUsesTheTrueElapsedTime) {
  ShootAt(0xFFFFFFFFu - 20, 0, 0);
  StepAt(29);  // 50 ms later, after the wrap
  EXPECT_DOUBLE_EQ(Probe().StepInSec(), 0.05);
  EXPECT_FLOAT_EQ(Y(), static_cast<float>(StartY + 9.8 * 0.05 * 0.05 / 2));
}

TEST_F(FallTest, FactorsZeroNeitherTumbleNorRoll) {
  ShootAt(0, 0, 0);
  const TQuaternion3D q = Form->DuckModel->Quaternion();
  for (uint32_t t = 50; t <= 1000; t += 50) StepAt(t);
  EXPECT_EQ(X(), StartX);
  EXPECT_EQ(Z(), 330.0f);
  EXPECT_FLOAT_EQ(Form->DuckModel->Quaternion().X, q.X);
  EXPECT_FLOAT_EQ(Form->DuckModel->Quaternion().W, q.W);
  EXPECT_GT(Y(), StartY);
}

TEST_F(FallTest, TumbleStopsAtTheFirstAngleAtOrAbove260AndRollGoesOn) {
  ShootAt(0, 0.9, -0.5);
  std::vector<float> xs;
  for (uint32_t t = 50; t <= 1500; t += 50) {
    StepAt(t);
    xs.push_back(X());
  }
  // 0.9 turns 9 degrees in each 50 ms step.
  size_t first = 0;
  while (xs[first] < 260) ++first;
  EXPECT_NEAR(xs[first], StartX + 9 * (first + 1), 1e-3);
  EXPECT_LT(xs[first] - 260, 9.0f);
  for (size_t i = first; i < xs.size(); ++i) EXPECT_EQ(xs[i], xs[first]);
  // The roll: -0.5 turns -5 degrees a step, read back within [0, 360).
  EXPECT_NEAR(Z(), std::fmod(330.0 - 5 * 30 + 360, 360.0), 1e-3);
}

TEST_F(FallTest, AStallPast360ReadsBackReducedAndTumblesOnTo260) {
  ShootAt(0, 0.9, 0);
  StepAt(1200);  // one step of 216 degrees: 178.08 + 216 = 394.08, read back 34.08
  EXPECT_NEAR(X(), StartX + 216 - 360, 1e-3);
  StepAt(1250);
  EXPECT_NEAR(X(), StartX + 216 - 360 + 9, 1e-3);
  uint32_t t = 1250;
  while (X() < 260) StepAt(t += 50);
  EXPECT_LT(X(), 269.0f);
  const float stopped = X();
  StepAt(t + 50);
  EXPECT_EQ(X(), stopped);
}

}  // namespace
