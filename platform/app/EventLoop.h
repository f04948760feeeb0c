// The one message loop of the user-interface thread: it sleeps until the next timer deadline or
// the next input event, hands queued events to the application first and fires due timers in
// deadline order only while nothing is queued, one handler at a time. Time comes from a clock
// seam so that tests run it in virtual time.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "app/PlatformBackend.h"

class TTimer;

// Monotonic time in microseconds.
class TClock {
public:
  virtual ~TClock() = default;
  virtual int64_t Now() = 0;
};

class TSystemClock : public TClock {
public:
  int64_t Now() override;
};

// A clock that moves only when told to (tests).
class TVirtualClock : public TClock {
public:
  int64_t Now() override { return FNow; }
  void Set(int64_t now) { FNow = now; }

private:
  int64_t FNow = 0;
};

class TEventLoop {
public:
  // The new loop becomes the current one until it is destroyed.
  explicit TEventLoop(TClock& clock);
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // The innermost live loop; the program's own (system clock) when none was made.
  static TEventLoop& Current();

  int64_t Now() { return FClock.Now(); }

  // What the loop does with events, between batches (painting), and with a handler's failure.
  // A failure is passed on as the exception in flight; the loop then goes on.
  std::function<void(const TPlatformEvent&)> OnEvent;
  std::function<void()> OnIdle;
  std::function<void()> OnException;

  // Runs until Terminate: queued events, then due timers one by one (the queue looked at again
  // before each), then OnIdle, then sleeps.
  void Run(TEventSource& source);
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  void ResetTerminated() { FTerminated = false; }

  // Hands one event to OnEvent, catching a handler's failure.
  void Dispatch(const TPlatformEvent& event);
  // Runs fn as a handler: a failure goes to OnException (stderr when unset).
  void Guard(const std::function<void()>& fn);

  // Fires every timer due now, each once, earliest deadline first (ties: first scheduled).
  void FireDueTimers();
  // Virtual clock only: moves time to `time` step by step, firing timers at their deadlines.
  void AdvanceTo(int64_t time);
  // The earliest deadline, or -1 with no timer running.
  int64_t NextDeadline() const;
  // While a timer's handler runs: the deadline it was due at (for measuring lateness).
  int64_t FiringDeadline() const { return FFiringDeadline; }

  // Timer bookkeeping (TTimer).
  void Schedule(TTimer* timer, int64_t deadline);
  void Cancel(TTimer* timer);
  bool Scheduled(const TTimer* timer) const;
  // How many timers are scheduled; a timer is scheduled at most once.
  size_t ScheduledCount() const { return FTimers.size(); }

private:
  struct TEntry {
    TTimer* Timer;
    int64_t Deadline;
    uint64_t Order;
  };
  const TEntry* Earliest() const;
  // Fires the earliest timer due by `dueBy`, if any; true when one fired.
  bool FireDueTimer(int64_t dueBy);

  TClock& FClock;
  TEventLoop* FPrevious;
  std::vector<TEntry> FTimers;
  uint64_t FNextOrder = 0;
  int64_t FFiringDeadline = -1;
  bool FTerminated = false;
};
