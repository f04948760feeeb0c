#include "app/EventLoop.h"

#include <algorithm>
#include <cstdio>

#include "app/Timer.h"
#include "core/System.h"

int64_t TSystemClock::Now() { return MonotonicMicroseconds(); }

namespace {
TEventLoop* gCurrentLoop = nullptr;
}

TEventLoop::TEventLoop(TClock& clock) : FClock(clock), FPrevious(gCurrentLoop) {
  gCurrentLoop = this;
}

TEventLoop::~TEventLoop() {
  // Timers outliving their loop must not reach back into it.
  for (TEntry& entry : FTimers) entry.Timer->FLoop = nullptr;
  gCurrentLoop = FPrevious;
}

TEventLoop& TEventLoop::Current() {
  if (gCurrentLoop != nullptr) return *gCurrentLoop;
  static TSystemClock systemClock;
  static TEventLoop programLoop(systemClock);
  return programLoop;
}

void TEventLoop::Schedule(TTimer* timer, int64_t deadline) {
  Cancel(timer);
  FTimers.push_back({timer, deadline, FNextOrder++});
}

void TEventLoop::Cancel(TTimer* timer) {
  std::erase_if(FTimers, [timer](const TEntry& e) { return e.Timer == timer; });
}

bool TEventLoop::Scheduled(const TTimer* timer) const {
  return std::any_of(FTimers.begin(), FTimers.end(),
                     [timer](const TEntry& e) { return e.Timer == timer; });
}

const TEventLoop::TEntry* TEventLoop::Earliest() const {
  const TEntry* best = nullptr;
  for (const TEntry& entry : FTimers) {
    if (best == nullptr || entry.Deadline < best->Deadline ||
        (entry.Deadline == best->Deadline && entry.Order < best->Order)) {
      best = &entry;
    }
  }
  return best;
}

int64_t TEventLoop::NextDeadline() const {
  const TEntry* first = Earliest();
  return first ? first->Deadline : -1;
}

bool TEventLoop::FireDueTimer(int64_t dueBy) {
  if (FTerminated) return false;
  const TEntry* due = Earliest();
  if (due == nullptr || due->Deadline > dueBy) return false;
  TTimer* timer = due->Timer;
  FFiringDeadline = due->Deadline;
  const int64_t period = int64_t{timer->FInterval} * 1000;
  int64_t next = due->Deadline + period;
  // Fallen behind by a whole period: the missed firings merge into this one.
  const int64_t late = Now();
  if (next <= late) next = late + period;
  Schedule(timer, next);
  // The handler may disable, re-enable or even free its timer: touch nothing after it.
  Guard([timer] { timer->Fire(); });
  FFiringDeadline = -1;
  return true;
}

void TEventLoop::FireDueTimers() {
  // Every deadline set while firing lies after `now`, so each timer fires at most once here.
  const int64_t now = Now();
  while (FireDueTimer(now)) {
  }
}

void TEventLoop::AdvanceTo(int64_t time) {
  auto* clock = dynamic_cast<TVirtualClock*>(&FClock);
  if (clock == nullptr) throw EInvalidOperation("Only a loop on a virtual clock can be advanced");
  for (;;) {
    const int64_t next = NextDeadline();
    if (next < 0 || next > time) break;
    if (next > clock->Now()) clock->Set(next);
    FireDueTimers();
  }
  if (time > clock->Now()) clock->Set(time);
}

void TEventLoop::Guard(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    if (OnException) {
      OnException();
    } else {
      try {
        throw;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "Unknown exception\n");
      }
    }
  }
}

void TEventLoop::Dispatch(const TPlatformEvent& event) {
  if (OnEvent) Guard([&] { OnEvent(event); });
}

void TEventLoop::Run(TEventSource& source) {
  TPlatformEvent event;
  // Timers due by this moment fire in the current round, one at a time.
  int64_t dueBy = -1;
  while (!FTerminated) {
    // What is queued comes first, and a timer fires only while nothing is: as on Windows, where
    // WM_TIMER comes only from an empty queue. A press made just before a deadline is handled
    // before that timer's handler, against the picture the player saw. Draining the queue
    // before painting also makes a burst of input draw one frame.
    if (source.WaitEvent(event, 0)) {
      Dispatch(event);
      continue;
    }
    if (dueBy < 0) dueBy = Now();
    if (FireDueTimer(dueBy)) continue;
    dueBy = -1;
    if (OnIdle) Guard(OnIdle);
    if (FTerminated) break;
    const int64_t next = NextDeadline();
    const int64_t timeout = next < 0 ? -1 : std::max<int64_t>(0, next - Now());
    if (source.WaitEvent(event, timeout)) Dispatch(event);
  }
}
