// Timer rules and the event loop, in virtual time.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "app/EventLoop.h"
#include "app/Timer.h"
#include "core/Exceptions.h"

namespace {

constexpr int64_t ms = 1000;  // the loop counts microseconds

struct TFiring {
  char Timer;
  int64_t AtMs;
  bool operator==(const TFiring&) const = default;
};

void PrintTo(const TFiring& f, std::ostream* os) { *os << f.Timer << "@" << f.AtMs; }

// Two timers A and B, both made disabled, and a log of their firings in virtual time.
class TimerRig {
public:
  TimerRig() {
    for (char name : {'A', 'B'}) {
      TTimer* timer = New<TTimer>(nullptr);
      timer->SetEnabled(false);
      timer->OnTimer = [this, name](TComponent*) { Log.push_back({name, Loop.Now() / ms}); };
      Timers.push_back(timer);
    }
  }
  ~TimerRig() {
    for (TTimer* timer : Timers) delete timer;
  }
  TTimer& operator[](char name) { return *Timers[name - 'A']; }

  TVirtualClock Clock;
  TEventLoop Loop{Clock};
  std::vector<TTimer*> Timers;
  std::vector<TFiring> Log;
};

struct TStep {
  int64_t AtMs;
  char Timer;
  enum { Enable, Disable, Interval } What;
  uint32_t Value = 0;
};

struct TRuleCase {
  const char* Name;
  std::vector<TStep> Steps;
  int64_t UntilMs;
  std::vector<TFiring> Expected;
};

TEST(TimerRules, TableInVirtualTime) {
  const TRuleCase cases[] = {
      {"enabling counts down from that moment",
       {{0, 'A', TStep::Interval, 100}, {30, 'A', TStep::Enable}}, 350,
       {{'A', 130}, {'A', 230}, {'A', 330}}},
      {"enabling an enabled timer changes nothing",
       {{0, 'A', TStep::Interval, 100}, {0, 'A', TStep::Enable}, {50, 'A', TStep::Enable}}, 250,
       {{'A', 100}, {'A', 200}}},
      {"writing the same interval changes nothing",
       {{0, 'A', TStep::Interval, 100}, {0, 'A', TStep::Enable}, {50, 'A', TStep::Interval, 100}}, 250,
       {{'A', 100}, {'A', 200}}},
      {"a new interval restarts the countdown",
       {{0, 'A', TStep::Interval, 100}, {0, 'A', TStep::Enable}, {150, 'A', TStep::Interval, 70}}, 300,
       {{'A', 100}, {'A', 220}, {'A', 290}}},
      {"an interval set while disabled waits for the enable",
       {{0, 'A', TStep::Interval, 100}, {40, 'A', TStep::Interval, 10}, {60, 'A', TStep::Enable}}, 95,
       {{'A', 70}, {'A', 80}, {'A', 90}}},
      {"disabling cancels the pending firing; enabling again starts afresh",
       {{0, 'A', TStep::Interval, 100}, {0, 'A', TStep::Enable}, {90, 'A', TStep::Disable},
        {120, 'A', TStep::Enable}},
       330, {{'A', 220}, {'A', 320}}},
      {"interval 0 never fires, a later interval starts it",
       {{0, 'A', TStep::Interval, 0}, {0, 'A', TStep::Enable}, {100, 'A', TStep::Interval, 40}}, 190,
       {{'A', 140}, {'A', 180}}},
      {"earliest deadline first",
       {{0, 'A', TStep::Interval, 30}, {0, 'A', TStep::Enable}, {5, 'B', TStep::Interval, 20},
        {5, 'B', TStep::Enable}},
       70, {{'B', 25}, {'A', 30}, {'B', 45}, {'A', 60}, {'B', 65}}},
      {"equal deadlines keep the order of enabling",
       {{0, 'B', TStep::Interval, 50}, {0, 'A', TStep::Interval, 50}, {0, 'B', TStep::Enable},
        {0, 'A', TStep::Enable}},
       100, {{'B', 50}, {'A', 50}, {'B', 100}, {'A', 100}}},
  };
  for (const TRuleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TimerRig rig;
    for (const TStep& step : c.Steps) {
      rig.Loop.AdvanceTo(step.AtMs * ms);
      TTimer& timer = rig[step.Timer];
      switch (step.What) {
        case TStep::Enable: timer.SetEnabled(true); break;
        case TStep::Disable: timer.SetEnabled(false); break;
        case TStep::Interval: timer.SetInterval(step.Value); break;
      }
    }
    rig.Loop.AdvanceTo(c.UntilMs * ms);
    EXPECT_EQ(rig.Log, c.Expected);
  }
}

TEST(TimerRules, NewTimerRunsEverySecondUntilStoredOtherwise) {
  TVirtualClock clock;
  TEventLoop loop(clock);
  TTimer* timer = New<TTimer>(nullptr);
  int fired = 0;
  timer->OnTimer = [&](TComponent*) { ++fired; };
  EXPECT_TRUE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 1000u);
  loop.AdvanceTo(2500 * ms);
  EXPECT_EQ(fired, 2);
  delete timer;  // a freed timer leaves nothing behind in the loop
  EXPECT_EQ(loop.NextDeadline(), -1);
}

TEST(TimerHandlers, OneShotsReschedulingAndFreeingThemselves) {
  TimerRig rig;
  // A: a one-shot that plans the next shot with a longer delay each time (100, 200, 300 ms).
  int shots = 0;
  rig['A'].SetInterval(100);
  rig['A'].OnTimer = [&](TComponent*) {
    rig.Log.push_back({'A', rig.Loop.Now() / ms});
    rig['A'].SetEnabled(false);
    rig['A'].SetInterval(rig['A'].Interval() + 100);
    if (++shots < 3) rig['A'].SetEnabled(true);
  };
  rig['A'].SetEnabled(true);
  // B: fires at 100 together with A, after it (enabled later), and disables A's
  // equal-deadline partner C before C's turn; then frees itself.
  TTimer* c = New<TTimer>(nullptr);
  c->SetInterval(100);
  bool cFired = false;
  c->OnTimer = [&](TComponent*) { cFired = true; };
  rig['B'].SetInterval(100);
  rig['B'].OnTimer = [&](TComponent*) {
    rig.Log.push_back({'B', rig.Loop.Now() / ms});
    c->SetEnabled(false);
    // Freeing the timer frees this handler too: touch nothing captured after it.
    TTimer* self = rig.Timers[1];
    rig.Timers[1] = nullptr;
    delete self;
  };
  rig['B'].SetEnabled(true);
  // c was enabled (by default) at its creation, before B: move it behind B.
  c->SetEnabled(false);
  c->SetEnabled(true);

  rig.Loop.AdvanceTo(1000 * ms);
  EXPECT_EQ(rig.Log, (std::vector<TFiring>{{'A', 100}, {'B', 100}, {'A', 300}, {'A', 600}}));
  EXPECT_FALSE(cFired);
  EXPECT_EQ(rig.Loop.NextDeadline(), -1);
  delete c;
}

TEST(EventLoop, AHandlerFailureIsReportedAndTheLoopGoesOn) {
  TimerRig rig;
  std::vector<std::string> reported;
  rig.Loop.OnException = [&] {
    try {
      throw;
    } catch (const Exception& e) {
      reported.push_back(e.Message());
    }
  };
  rig['A'].SetInterval(10);
  rig['A'].OnTimer = [&](TComponent*) {
    rig.Log.push_back({'A', rig.Loop.Now() / ms});
    throw EFileNotFoundException("File not found");
  };
  rig['A'].SetEnabled(true);
  rig.Loop.AdvanceTo(35 * ms);
  EXPECT_EQ(rig.Log, (std::vector<TFiring>{{'A', 10}, {'A', 20}, {'A', 30}}));
  EXPECT_EQ(reported, (std::vector<std::string>(3, "File not found")));

  int events = 0;
  rig.Loop.OnEvent = [&](const TPlatformEvent&) {
    if (++events == 1) throw EInvalidOperation("bad input");
  };
  rig.Loop.Dispatch(KeyDownEvent('A'));
  rig.Loop.Dispatch(KeyDownEvent('B'));
  EXPECT_EQ(events, 2);
  EXPECT_EQ(reported.back(), "bad input");
}

TEST(EventLoop, SleepsUntilTheNextDeadlineAndServesInputInBetween) {
  TVirtualClock clock;
  TEventLoop loop(clock);
  TFakePlatform platform(clock);
  TTimer* timer = New<TTimer>(nullptr);
  timer->SetEnabled(false);
  timer->SetInterval(50);
  std::vector<int64_t> firings, keys;
  int idles = 0;
  timer->OnTimer = [&](TComponent*) {
    firings.push_back(clock.Now());
    if (firings.size() == 3) loop.Terminate();
  };
  loop.OnEvent = [&](const TPlatformEvent& e) { keys.push_back(clock.Now()); };
  loop.OnIdle = [&] { ++idles; };
  platform.At(70 * ms, KeyDownEvent('A'));
  platform.At(70 * ms, KeyDownEvent('B'));
  timer->SetEnabled(true);
  loop.Run(platform);

  EXPECT_EQ(firings, (std::vector<int64_t>{50 * ms, 100 * ms, 150 * ms}));
  EXPECT_EQ(keys, (std::vector<int64_t>{70 * ms, 70 * ms}));
  // Every sleep lasts exactly until the next deadline; no sleep is wasted on nothing.
  std::vector<int64_t> sleeps;
  for (int64_t wait : platform.Waits) {
    if (wait != 0) sleeps.push_back(wait);
  }
  EXPECT_EQ(sleeps, (std::vector<int64_t>{50 * ms, 50 * ms, 30 * ms, 50 * ms}));
  // One idle pass per wake: the two keys queued together are taken before it.
  EXPECT_EQ(idles, 4);
  EXPECT_FALSE(platform.OutOfScript);
  delete timer;
}

// What the loop handles first when input and a timer's deadline meet while it is busy: every
// handler and the paint take virtual time, input is scripted, and each handling is logged as
// "<name>@<ms>" (a key by its letter, a timer by its name).
TEST(EventLoop, QueuedInputIsHandledBeforeTimersThatFellDueMeanwhile) {
  struct TTimerSpec {
    char Name;
    uint32_t IntervalMs;
  };
  struct TKeySpec {
    int64_t AtMs;
    char Name;
  };
  struct TCase {
    const char* What;
    std::vector<TTimerSpec> Timers;  // enabled at 0, in this order
    std::vector<TKeySpec> Keys;
    std::map<char, int64_t> BusyMs;  // how long a handler keeps the loop ('P': the paint a key asks for)
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"a press made while a key's handler runs, just before a deadline",
       {{'T', 100}}, {{95, 'X'}, {99, 'Y'}}, {{'X', 10}},
       {"X@95", "Y@105", "T@105"}},
      {"two events queued while painting, just before a deadline",
       {{'T', 100}}, {{90, 'X'}, {95, 'Y'}, {97, 'Z'}}, {{'P', 12}},
       {"X@90", "Y@102", "Z@102", "T@102"}},
      {"a press made while one timer's handler runs, with a second timer due",
       {{'A', 100}, {'B', 100}}, {{105, 'X'}}, {{'A', 10}},
       {"A@100", "X@110", "B@110"}},
      {"nothing queued: timers fire at their deadlines, input when it comes",
       {{'A', 100}, {'B', 120}}, {{110, 'X'}}, {},
       {"A@100", "X@110", "B@120"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TVirtualClock clock;
    TEventLoop loop(clock);
    TFakePlatform platform(clock);
    std::vector<std::string> log;
    bool paint = false;
    auto handle = [&](char name) {
      log.push_back(std::string(1, name) + "@" + std::to_string(clock.Now() / ms));
      if (c.BusyMs.count(name)) clock.Set(clock.Now() + c.BusyMs.at(name) * ms);
      paint = c.BusyMs.count('P') > 0;
      if (log.size() == c.Expected.size()) loop.Terminate();
    };
    std::vector<std::unique_ptr<TTimer>> timers;
    for (const TTimerSpec& planned : c.Timers) {
      timers.emplace_back(New<TTimer>(nullptr));
      TTimer& timer = *timers.back();
      timer.SetEnabled(false);
      timer.SetInterval(planned.IntervalMs);
      timer.OnTimer = [&handle, &timer, name = planned.Name](TComponent*) {
        timer.SetEnabled(false);
        handle(name);
      };
      timer.SetEnabled(true);
    }
    for (const TKeySpec& key : c.Keys) platform.At(key.AtMs * ms, KeyDownEvent(key.Name));
    loop.OnEvent = [&](const TPlatformEvent& e) { handle(static_cast<char>(e.Key)); };
    loop.OnIdle = [&] {
      if (!paint) return;
      paint = false;
      clock.Set(clock.Now() + c.BusyMs.at('P') * ms);
    };
    loop.Run(platform);
    EXPECT_EQ(log, c.Expected);
    EXPECT_FALSE(platform.OutOfScript);
  }
}

TEST(EventLoop, OnlyAVirtualLoopCanBeAdvanced) {
  TSystemClock clock;
  TEventLoop loop(clock);
  EXPECT_THROW(loop.AdvanceTo(1), EInvalidOperation);
}

}  // namespace
