// A soak of the duck cycle: many cycles in virtual time with the carried window definition and
// the real controller, inputs at random moments (before, while and after each duck is up, keys
// held down across a duck, touches that move or lift). After every step the timers, the pose,
// the texture and the random draws are what the cycle expects, and the heap holds the same at
// cycle 100 as at the last one.
//
// BF_SOAK_CYCLES sets the number of cycles (default 1000, well under a second; seconds under
// the sanitizers); tests/game/soak.sh runs
// 10,000 and prints the figures.
#include <cstdio>
#include <cstdlib>
#include <random>

#include <malloc.h>

#include "GameFixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define BF_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BF_SOAK_ASAN 1
#endif
#endif
#ifdef BF_SOAK_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // AddressSanitizer's run-time
#endif

namespace {

// Bytes the program holds on the heap right now.
size_t HeapInUse() {
#ifdef BF_SOAK_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and those mapped on their own
#endif
}

int SoakCycles() {
  const char* text = std::getenv("BF_SOAK_CYCLES");
  const int cycles = text != nullptr ? std::atoi(text) : 1000;
  return cycles >= 100 ? cycles : 100;
}

class DuckCycleSoakTest : public GameTest {
protected:
  // Every way a player fires, and ways that must not.
  enum class TInput { Letter, TypedChar, Arrow, Function, Tab, MouseLeft, MouseRight, MouseMiddle, TouchDown,
                      TouchMove, TouchUp, TouchCancel };

  void Send(TInput input, uint16_t heldKey = 0) {
    TPlatformEvent e;
    switch (input) {
      case TInput::Letter: e = KeyDownEvent(heldKey != 0 ? heldKey : 'A' + Rng() % 26); break;
      case TInput::TypedChar: e = KeyDownEvent(0, u'a' + Rng() % 26); break;
      case TInput::Arrow: e = KeyDownEvent(vkLeft + Rng() % 4); break;
      case TInput::Function: e = KeyDownEvent(vkF1 + Rng() % 12); break;
      case TInput::Tab: e = KeyDownEvent(vkTab, u'\t'); break;
      case TInput::MouseLeft:
      case TInput::MouseRight:
      case TInput::MouseMiddle:
        e.Kind = TPlatformEvent::TKind::MouseDown;
        e.Button = input == TInput::MouseLeft    ? TMouseButton::Left
                   : input == TInput::MouseRight ? TMouseButton::Right
                                                 : TMouseButton::Middle;
        e.X = static_cast<float>(Rng() % 640);
        e.Y = static_cast<float>(Rng() % 480);
        break;
      default:
        e.Kind = TPlatformEvent::TKind::Touch;
        e.TouchAction = input == TInput::TouchDown   ? TTouchAction::Down
                        : input == TInput::TouchMove ? TTouchAction::Move
                        : input == TInput::TouchUp   ? TTouchAction::Up
                                                     : TTouchAction::Cancel;
        e.Touches = {TTouch{{static_cast<float>(Rng() % 640), static_cast<float>(Rng() % 480)}}};
        break;
    }
    Form->HandleEvent(e);
  }
  TInput AnyInput() { return static_cast<TInput>(Rng() % 12); }
  TInput FiringInput() { return static_cast<TInput>(Rng() % 9); }
  uint32_t Rng() { return static_cast<uint32_t>(FRng()); }

  // An input while no duck is up changes nothing: no shot, no new schedule.
  void ExpectIgnored(TInput input) {
    const int plays = Platform.Media.Plays;
    const bool flash = Form->plnFire->Visible();
    const uint32_t interval = Form->tmrPlanShoot->Interval();
    const int64_t deadline = Loop.NextDeadline();
    Send(input);
    EXPECT_EQ(Platform.Media.Plays, plays);
    EXPECT_EQ(Form->plnFire->Visible(), flash);
    EXPECT_FALSE(Probe().ShootEnabled());
    EXPECT_EQ(Form->tmrPlanShoot->Interval(), interval);
    EXPECT_EQ(Loop.NextDeadline(), deadline);
  }

  // Exactly these timers are running, each scheduled once.
  void ExpectRunning(const std::vector<TTimer*>& running) {
    TTimer* const all[] = {Form->tmrHideplnFile, Form->tmrStopAudioShoot, Form->tmrPlanShoot, Form->tmrHideDuck,
                           Form->tmrFallDuck};
    for (TTimer* timer : all) {
      const bool expected = std::find(running.begin(), running.end(), timer) != running.end();
      EXPECT_EQ(timer->Enabled(), expected) << timer->Name();
      EXPECT_EQ(Loop.Scheduled(timer), expected) << timer->Name();
    }
    EXPECT_EQ(Loop.ScheduledCount(), running.size());
  }

  std::mt19937 FRng{20240611};
};

TEST_F(DuckCycleSoakTest, ThousandsOfCyclesEndWhereTheyStarted) {
  const int cycles = SoakCycles();
  const uint32_t seed = 0x5EED5EEDu;
  Clock.Set(0);
  CreateWindow(seed);
  TReferenceRandom random{seed};
  random.Next(10);  // the start-up's fall factors
  random.Next(10);
  int64_t due = 5000 + random.Next(5000) / 2;  // when the next duck comes, from the window's creation

  const TPoint3D startPosition = Form->DuckModel->Position();
  const TPoint3D startAngles = Form->DuckModel->RotationAngle();
  TQuaternion3D startOrientation;
  uint16_t heldKey = 0;  // a key held down since heldSince, auto-repeating every 33 ms
  int64_t heldSince = 0;
  size_t heapAt100 = 0, heapAtEnd = 0;

  for (int cycle = 1; cycle <= cycles && !HasFailure(); ++cycle) {
    if (cycle == 101) heapAt100 = HeapInUse();  // taken between cycles, with no test trace alive
    SCOPED_TRACE(cycle);
    Platform.OpenedPaths.clear();  // the fake platform's log, not the game's memory

    // Waiting: stray inputs up to just before the duck is due (keys still held repeat too).
    const int64_t waitFrom = NowMs();
    std::vector<int64_t> strays(Rng() % 4);
    for (int64_t& t : strays) t = waitFrom + Rng() % (due - waitFrom);
    std::sort(strays.begin(), strays.end());
    for (int64_t t : strays) {
      AdvanceMs(t - NowMs());
      ExpectIgnored(AnyInput());
    }
    AdvanceMs(due - 1 - NowMs());
    EXPECT_FALSE(Form->DuckModel->Visible());
    EXPECT_FALSE(Probe().ShootEnabled());

    // The duck comes at exactly its time, in the start pose, alive, with new fall factors.
    AdvanceMs(1);
    ASSERT_TRUE(Probe().ShootEnabled());
    EXPECT_TRUE(Form->DuckModel->Visible());
    EXPECT_EQ(Form->DuckModel->Position().X, startPosition.X);
    EXPECT_EQ(Form->DuckModel->Position().Y, startPosition.Y);
    EXPECT_EQ(Form->DuckModel->Position().Z, startPosition.Z);
    EXPECT_EQ(Form->DuckModel->RotationAngle().X, startAngles.X);
    EXPECT_EQ(Form->DuckModel->RotationAngle().Y, startAngles.Y);
    EXPECT_EQ(Form->DuckModel->RotationAngle().Z, startAngles.Z);
    const TQuaternion3D q = Form->DuckModel->Quaternion();
    if (cycle == 1) startOrientation = q;
    EXPECT_TRUE(q.X == startOrientation.X && q.Y == startOrientation.Y && q.Z == startOrientation.Z &&
                q.W == startOrientation.W);
    EXPECT_EQ(DuckMeshMaterial(), static_cast<TMaterialSource*>(Probe().DuckMat()));
    EXPECT_DOUBLE_EQ(Probe().FallRatationSpeed(), random.Next(10) / 10.0);
    EXPECT_DOUBLE_EQ(Probe().FallDirection(), (random.Next(10) - 5) / 10.0);
    ExpectRunning({});

    // Up: a held key fires at its next repeat; else some touches that do not fire, and a shot
    // after a while (at once, now and then).
    const int plays = Platform.Media.Plays;
    if (heldKey != 0) {
      AdvanceMs((33 - (NowMs() - heldSince) % 33) % 33);
      Send(TInput::Letter, heldKey);
    } else {
      for (int i = Rng() % 3; i > 0; --i) {
        Send(static_cast<TInput>(9 + Rng() % 3));
        EXPECT_TRUE(Probe().ShootEnabled());
      }
      AdvanceMs(Rng() % 5 == 0 ? 0 : Rng() % 4000);
      EXPECT_EQ(Loop.NextDeadline(), -1);  // a duck that is up waits with no timer running
      Send(FiringInput());
    }
    const int64_t shot = NowMs();
    EXPECT_FALSE(Probe().ShootEnabled());
    EXPECT_EQ(Platform.Media.Plays, plays + 1);
    EXPECT_TRUE(Form->plnFire->Visible());
    EXPECT_EQ(DuckMeshMaterial(), static_cast<TMaterialSource*>(Probe().DuckWreckMat()));
    const uint32_t delay = 5000 + random.Next(5000) / 2;
    EXPECT_EQ(Form->tmrPlanShoot->Interval(), delay);
    ExpectRunning({Form->tmrHideplnFile, Form->tmrStopAudioShoot, Form->tmrPlanShoot, Form->tmrHideDuck,
                   Form->tmrFallDuck});
    due = shot + delay;

    // Hit: the key held for a while (sometimes across the next duck), the flash, the duck and
    // the sound going at their times.
    heldKey = 0;
    if (Rng() % 3 == 0) {
      heldKey = static_cast<uint16_t>('A' + Rng() % 26);
      heldSince = shot;
      const bool acrossNextDuck = Rng() % 4 == 0;
      const int64_t until = acrossNextDuck ? due : shot + Rng() % 4000;
      for (int64_t t = shot + 33; t < until; t += 33) {
        AdvanceMs(t - NowMs());
        ExpectIgnored(TInput::Letter);
      }
      if (!acrossNextDuck) heldKey = 0;
    }
    struct TMoment {
      int64_t After;
      std::vector<TTimer*> Running;
      bool Flash, Duck, Playing;
    };
    const TMoment moments[] = {
        {50, {Form->tmrStopAudioShoot, Form->tmrPlanShoot, Form->tmrHideDuck, Form->tmrFallDuck}, false, true, true},
        {1500, {Form->tmrStopAudioShoot, Form->tmrPlanShoot, Form->tmrFallDuck}, false, false, true},
        {3000, {Form->tmrPlanShoot, Form->tmrFallDuck}, false, false, false},
    };
    // Stray presses, touches and clicks among them, none of which may fire.
    std::vector<int64_t> pressesAfter(Rng() % 4);
    for (int64_t& t : pressesAfter) t = 1 + Rng() % 3100;
    std::sort(pressesAfter.begin(), pressesAfter.end());
    auto press = pressesAfter.begin();
    for (const TMoment& m : moments) {
      for (; press != pressesAfter.end() && *press <= m.After; ++press) {
        if (shot + *press < NowMs()) continue;
        AdvanceMs(shot + *press - NowMs());
        ExpectIgnored(AnyInput());
      }
      if (shot + m.After < NowMs()) continue;  // passed while a key was held
      SCOPED_TRACE(m.After);
      AdvanceMs(shot + m.After - NowMs());
      ExpectRunning(m.Running);
      EXPECT_EQ(Form->plnFire->Visible(), m.Flash);
      EXPECT_EQ(Form->DuckModel->Visible(), m.Duck);
      EXPECT_EQ(Platform.Media.Playing, m.Playing);
    }
  }
  heapAtEnd = HeapInUse();
  EXPECT_EQ(heapAtEnd, heapAt100);
  std::printf("soak: %d duck cycles in %.1f s of virtual time; heap in use after cycle 100: %zu bytes, after cycle %d: %zu bytes\n",
              cycles, NowMs() / 1000.0, heapAt100, cycles, heapAtEnd);
}

}  // namespace
