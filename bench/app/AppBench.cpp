// Benchmark program for the application layer (not a test): one shown 3D window on the real
// back end, and either nothing to do ("idle", for measuring idle CPU from outside; "controller",
// the same with a game controller plugged in: one of SDL's virtual ones, on the SDL back end) or
// two timers of 50 ms and 1500 ms whose lateness it reports ("timers <seconds>").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/EventLoop.h"
#include "app/Timer.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <SDL.h>
#define BF_BENCH_SDL 1
#endif

namespace {

class TBenchForm : public TForm3D {
  BF_COMPONENT_CLASS(TBenchForm)
public:
  using TForm3D::TForm3D;
  void KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) override {
    if (key == vkEscape) Close();
  }
};

// Each firing of one timer against the deadline it was due at.
struct TLateness {
  std::vector<double> Ms;

  void Start(TComponent* owner, uint32_t interval) {
    TTimer* timer = New<TTimer>(owner);
    timer->SetEnabled(false);
    timer->SetInterval(interval);
    timer->OnTimer = [this](TComponent*) {
      TEventLoop& loop = TEventLoop::Current();
      Ms.push_back(static_cast<double>(loop.Now() - loop.FiringDeadline()) / 1000.0);
    };
    timer->SetEnabled(true);
  }

  void Report(const char* name) {
    if (Ms.empty()) return;
    std::sort(Ms.begin(), Ms.end());
    auto at = [&](double q) { return Ms[std::min(Ms.size() - 1, static_cast<size_t>(q * (Ms.size() - 1) + 0.5))]; };
    std::printf("%s: %zu firings, lateness median %.3f ms, p99 %.3f ms, max %.3f ms, min %.3f ms\n", name,
                Ms.size(), at(0.5), at(0.99), Ms.back(), Ms.front());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "idle";
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  Application.Initialize();
  TEventLoop& loop = TEventLoop::Current();
  TBenchForm* form = New<TBenchForm>(nullptr);
  form->SetCaption("app bench");
  form->Show();
  loop.OnEvent = [form, &loop](const TPlatformEvent& e) {
    if (e.Kind == TPlatformEvent::TKind::Quit) loop.Terminate();  // SIGTERM arrives as Quit
    form->HandleEvent(e);
  };
  loop.OnIdle = [form] { form->PaintIfNeeded(); };

  if (mode == "controller") {
#ifdef BF_BENCH_SDL
    // Plugged in once the window is up, the back end's controller part running: the loop
    // opens it as it would a real one.
    if (SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                  SDL_CONTROLLER_BUTTON_MAX, 0) < 0) {
      std::fprintf(stderr, "cannot plug in a virtual controller: %s\n", SDL_GetError());
      return 1;
    }
#else
    std::fprintf(stderr, "no virtual controllers on this back end\n");
    return 1;
#endif
  }

  TLateness fast, slow;
  if (mode == "timers") {
    // Measured from one second after the window is up, once its first frames are drawn.
    TTimer* warmUp = New<TTimer>(form);
    warmUp->OnTimer = [&](TComponent*) {
      warmUp->SetEnabled(false);
      fast.Start(form, 50);
      slow.Start(form, 1500);
      TTimer* stop = New<TTimer>(form);
      stop->SetInterval(static_cast<uint32_t>(seconds) * 1000);
      stop->OnTimer = [&loop](TComponent*) { loop.Terminate(); };
    };
  }
  loop.Run(Platform());
  fast.Report("50 ms timer");
  slow.Report("1500 ms timer");
  delete form;
  Platform().Shutdown();
  return 0;
}
