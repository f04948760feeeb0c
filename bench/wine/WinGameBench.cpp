// Benchmark program (not a test): the real Windows game, its window, its Direct3D back end and its
// DirectShow sound, played by a key thread that posts key messages to the game's window, with the
// moments that matter taken from inside:
//   the key message leaving the queue to the presented flash frame; how long the shot's handler
//   ran (event taken to the loop's next wait or paint); the media player's calls inside it; the
//   key to the sound reaching the audio output; every timer's lateness against its deadline (the
//   duck's tmrPlanShoot, the flash's and the duck's hiding); the duck's timer to the presented
//   duck frame; every presented frame's paint time.
//
//   win_game_bench <shots> [sound file]
//
// The sound file is where the audio output's stream lands (shot_latency_wine.sh points Wine's
// ALSA output at a raw 16-bit stereo 44.1 kHz file and names it here as a Windows path); a thread
// reads it as it grows. The onset is the first sample at or above 8000 after the key.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.h"
#include "app/EventLoop.h"
#include "app/Timer.h"
#include "BenchWatch.h"
#include "core/System.h"
#include "core/WindowsApi.h"
#include "frmShootingRangeU.h"
#include "scene/Objects3D.h"

namespace {

int64_t NowUs() { return MonotonicMicroseconds(); }

// ---- what the audio output was handed, and when ----

constexpr double kBytesPerUs = 44100.0 * 4 / 1e6;  // 16-bit stereo at 44.1 kHz
constexpr int kLoud = 8000;

std::mutex gSoundLock;
std::vector<uint8_t> gSound;
struct TChunk {
  int64_t At;  // when the chunk was first seen in the file
  size_t End;  // total bytes so far, this chunk included
};
std::vector<TChunk> gChunks;

size_t SoundBytes() {
  std::lock_guard<std::mutex> lock(gSoundLock);
  return gSound.size();
}

// Reads the output's file as it grows, every millisecond.
void FollowSound(std::wstring path, std::atomic<bool>& stop) {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::vector<uint8_t> buffer(1 << 16);
  while (!stop) {
    if (file == INVALID_HANDLE_VALUE)
      file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD got = 0;
    if (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0) {
      const int64_t at = NowUs();
      std::lock_guard<std::mutex> lock(gSoundLock);
      gSound.insert(gSound.end(), buffer.begin(), buffer.begin() + got);
      gChunks.push_back({at, gSound.size()});
      continue;
    }
    Sleep(1);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// When byte `b` reached the output: its chunk's time, plus its place in the chunk at the
// output's rate.
int64_t TimeOfByte(size_t b) {
  size_t start = 0;
  for (const TChunk& chunk : gChunks) {
    if (b < chunk.End) return chunk.At + static_cast<int64_t>((b - start) / kBytesPerUs);
    start = chunk.End;
  }
  return -1;
}

// ---- the window, its frames, its events and its sound, as the platform sees them ----

struct TFrame {
  int64_t PaintStart, Presented;
  bool Flash, Duck;
};

struct TShotEvent {
  int64_t Posted = 0;       // the key thread posted the key
  int64_t Taken = 0;        // the loop took the key event
  int64_t HandlerEnd = 0;   // the loop asked for its next event or painted
  size_t SoundBytes = 0;    // the output's bytes when the key was posted
  int64_t MediaCallUs = 0;  // time inside the media player's calls while the handler ran
};

std::mutex gLock;  // the key thread reads what the user-interface thread writes
std::vector<TFrame> gFrames;
std::vector<TShotEvent> gShots;
std::vector<double> gPlanLateness, gHideDuckLateness, gHideFlashLateness, gStopSoundLateness, gFallLateness;
std::vector<int64_t> gDuckTimers;
std::vector<double> gDuckPrepareMs, gOpenMs, gReopenMs, gPlayMs, gStopMs, gSeekMs;
std::atomic<int> gDucksShown{0};
std::atomic<int64_t> gDuckShownAt{0};
std::atomic<int64_t> gPosted{0};
std::atomic<bool> gQuit{false};
bool gInShot = false;
int64_t gMediaUs = 0;

void EndShotHandler() {
  if (!gInShot) return;
  gInShot = false;
  std::lock_guard<std::mutex> lock(gLock);
  gShots.back().HandlerEnd = NowUs();
  gShots.back().MediaCallUs = gMediaUs;
}

// Times one media call, adding it to the shot's media time while the shot's handler runs.
template <class F>
auto Timed(std::vector<double>& into, F&& call) {
  const int64_t start = NowUs();
  struct TEnd {
    std::vector<double>& Into;
    int64_t Start;
    ~TEnd() {
      const int64_t us = NowUs() - Start;
      Into.push_back(us / 1000.0);
      if (gInShot) gMediaUs += us;
    }
  } end{into, start};
  return call();
}

class TWatchedMedia : public TPlatformMedia {
public:
  explicit TWatchedMedia(std::unique_ptr<TPlatformMedia> inner) : FInner(std::move(inner)) {}
  void Play() override { Timed(gPlayMs, [&] { FInner->Play(); }); }
  void Stop() override { Timed(gStopMs, [&] { FInner->Stop(); }); }
  bool Playing() override { return FInner->Playing(); }
  TMediaTime Position() override { return FInner->Position(); }
  void SetPosition(TMediaTime position) override { Timed(gSeekMs, [&] { FInner->SetPosition(position); }); }
  TMediaTime Duration() override { return FInner->Duration(); }
  bool Reopen(const std::string& path) override { return Timed(gReopenMs, [&] { return FInner->Reopen(path); }); }

private:
  std::unique_ptr<TPlatformMedia> FInner;
};

class TWatchedWindow : public TForwardingWindow {
public:
  using TForwardingWindow::TForwardingWindow;
  TContext3D* Context() override {
    EndShotHandler();  // a paint asks for its context first
    FPaintStart = NowUs();
    return TForwardingWindow::Context();
  }
  void SwapBuffers() override {
    const bool flash = frmShootingRange->plnFire->Visible();
    const bool duck = frmShootingRange->DuckModel->Visible();
    TForwardingWindow::SwapBuffers();
    const int64_t presented = NowUs();
    std::lock_guard<std::mutex> lock(gLock);
    gFrames.push_back({FPaintStart, presented, flash, duck});
    if (duck && (gFrames.size() < 2 || !gFrames[gFrames.size() - 2].Duck)) {
      gDuckShownAt = presented;
      ++gDucksShown;
    }
  }

private:
  int64_t FPaintStart = 0;
};

// Each firing of a timer against the deadline it was due at; the duck's timer also timed through.
void WatchTimer(TTimer* timer, std::vector<double>& lateness, bool duck = false) {
  timer->OnTimer = [handler = timer->OnTimer, &lateness, duck](TComponent* sender) {
    TEventLoop& loop = TEventLoop::Current();
    const int64_t now = loop.Now();
    lateness.push_back((now - loop.FiringDeadline()) / 1000.0);
    if (duck) gDuckTimers.push_back(NowUs());
    handler(sender);
    if (duck) gDuckPrepareMs.push_back((NowUs() - now) / 1000.0);
  };
}

class TWatchedPlatform : public TForwardingPlatform {
public:
  std::unique_ptr<TPlatformWindow> CreateWindow(const TWindowSettings& settings) override {
    auto window = std::make_unique<TWatchedWindow>(Inner().CreateWindow(settings));
    FWindow = window.get();
    return window;
  }
  bool WaitEvent(TPlatformEvent& event, int64_t timeoutUs) override {
    EndShotHandler();
    WatchTimers();
    if (gQuit) {
      event = TPlatformEvent();
      event.Kind = TPlatformEvent::TKind::Quit;
      return true;
    }
    if (!Inner().WaitEvent(event, timeoutUs)) return false;
    if (FWindow != nullptr && event.Window == FWindow->Inner()) event.Window = FWindow;
    if (event.Kind == TPlatformEvent::TKind::KeyDown && gPosted != 0) {
      std::lock_guard<std::mutex> lock(gLock);
      TShotEvent shot;
      shot.Posted = gPosted.exchange(0);
      shot.Taken = NowUs();
      shot.SoundBytes = FSoundBytesAtPost;
      gShots.push_back(shot);
      gInShot = true;
      gMediaUs = 0;
    }
    return true;
  }
  std::unique_ptr<TPlatformMedia> OpenMedia(const std::string& path) override {
    return Timed(gOpenMs, [&] { return std::make_unique<TWatchedMedia>(Inner().OpenMedia(path)); });
  }
  size_t FSoundBytesAtPost = 0;  // set by the key thread just before it posts

private:
  void WatchTimers() {
    if (FTimersWatched || frmShootingRange == nullptr) return;
    FTimersWatched = true;
    WatchTimer(frmShootingRange->tmrPlanShoot, gPlanLateness, true);
    WatchTimer(frmShootingRange->tmrHideDuck, gHideDuckLateness);
    WatchTimer(frmShootingRange->tmrHideplnFile, gHideFlashLateness);
    WatchTimer(frmShootingRange->tmrStopAudioShoot, gStopSoundLateness);
    WatchTimer(frmShootingRange->tmrFallDuck, gFallLateness);
  }
  TWatchedWindow* FWindow = nullptr;
  bool FTimersWatched = false;
};

TWatchedPlatform gPlatform;

// ---- the player ----

BOOL CALLBACK TakeVisibleWindow(HWND window, LPARAM into) {
  if (!IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(into) = window;
  return FALSE;
}

HWND FindGameWindow(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(thread, TakeVisibleWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

void WaitUntil(int64_t at) {
  while (!gQuit && NowUs() < at) Sleep(2);
}

void Play(int shots, DWORD uiThread) {
  std::mt19937 random(12345);
  HWND window = nullptr;
  for (int shot = 1; shot <= shots && !gQuit; ++shot) {
    while (!gQuit && gDucksShown < shot) Sleep(5);
    if (gQuit) break;
    if (window == nullptr) window = FindGameWindow(uiThread);
    WaitUntil(gDuckShownAt + 500000 + random() % 400000);
    gPlatform.FSoundBytesAtPost = SoundBytes();
    gPosted = NowUs();
    // 'A', scan code 0x1E, one press, then its release.
    PostMessageW(window, WM_KEYDOWN, 'A', 0x001E0001);
    PostMessageW(window, WM_KEYUP, 'A', 0xC01E0001);
  }
  WaitUntil(NowUs() + 3500000);  // the last shot's sound, its stop and the duck's hiding
  gQuit = true;
  PostThreadMessageW(uiThread, WM_NULL, 0, 0);  // wakes the loop
}

// ---- figures ----

const TFrame* FirstFrame(int64_t after, bool (*shows)(const TFrame&)) {
  for (const TFrame& frame : gFrames)
    if (frame.PaintStart >= after && shows(frame)) return &frame;
  return nullptr;
}

void Report() {
  std::lock_guard<std::mutex> lock(gLock);
  std::vector<double> frameMs;
  for (size_t i = 1; i < gFrames.size(); ++i) frameMs.push_back((gFrames[i].Presented - gFrames[i].PaintStart) / 1000.0);
  if (!frameMs.empty()) {
    std::vector<double> sorted = frameMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("frames: %zu, paint to presented median %.2f ms, p90 %.2f ms, max %.2f ms\n", sorted.size(),
                sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10], sorted.back());
  }
  std::vector<double> flash, flashFromPost, flashShown, duckHidden, handler, handlerMedia, queue, onset;
  for (const TShotEvent& shot : gShots) {
    queue.push_back((shot.Taken - shot.Posted) / 1000.0);
    if (shot.HandlerEnd != 0) handler.push_back((shot.HandlerEnd - shot.Taken) / 1000.0);
    handlerMedia.push_back(shot.MediaCallUs / 1000.0);
    if (const TFrame* f = FirstFrame(shot.Taken, [](const TFrame& f) { return f.Flash; })) {
      flash.push_back((f->Presented - shot.Taken) / 1000.0);
      flashFromPost.push_back((f->Presented - shot.Posted) / 1000.0);
      if (const TFrame* g = FirstFrame(f->Presented, [](const TFrame& f) { return !f.Flash; }))
        flashShown.push_back((g->Presented - f->Presented) / 1000.0);
    }
    // Due 1500 ms after the shot: how much later than that the duck's last frame gave way.
    if (const TFrame* f = FirstFrame(shot.Taken + 1000000, [](const TFrame& f) { return !f.Duck; }))
      duckHidden.push_back((f->Presented - shot.Taken) / 1000.0 - 1500);
    std::lock_guard<std::mutex> sound(gSoundLock);
    const size_t loud = LoudFrom(gSound, shot.SoundBytes, kLoud);
    if (loud != std::string::npos) onset.push_back((TimeOfByte(loud) - shot.Posted) / 1000.0);
  }
  std::vector<double> duck;
  for (int64_t timer : gDuckTimers)
    if (const TFrame* f = FirstFrame(timer, [](const TFrame& f) { return f.Duck; }))
      duck.push_back((f->Presented - timer) / 1000.0);
  Summary("key posted to key event taken", queue);
  Summary("key event to presented flash frame", flash);
  Summary("key posted to presented flash frame", flashFromPost);
  Summary("shot handler (key event to the loop's next wait or paint)", handler);
  Summary("  of which inside the media player", handlerMedia);
  Summary("flash shown (presented to presented; 50 ms due)", flashShown);
  Summary("duck hidden on screen later than 1500 ms after the key event", duckHidden);
  Summary("key posted to sound onset at the output", onset);
  Summary("duck timer (tmrPlanShoot) lateness", gPlanLateness);
  Summary("duck timer's handler (preparing the duck)", gDuckPrepareMs);
  Summary("duck timer to presented duck frame", duck);
  Summary("flash hiding timer lateness", gHideFlashLateness);
  Summary("duck hiding timer lateness", gHideDuckLateness);
  Summary("sound stopping timer lateness", gStopSoundLateness);
  Summary("fall timer lateness", gFallLateness);
  Summary("media: open", gOpenMs);
  Summary("media: the same file again", gReopenMs);
  Summary("media: play", gPlayMs);
  Summary("media: stop", gStopMs);
  Summary("media: rewind", gSeekMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int shots = argc > 1 ? std::atoi(argv[1]) : 10;
  std::atomic<bool> stopSound{false};
  std::thread follower;
  if (argc > 2) follower = std::thread(FollowSound, Utf8ToWide(argv[2]), std::ref(stopSound));

  SetPlatform(&gPlatform);
  std::thread player(Play, shots, GetCurrentThreadId());
  Application.Initialize();
  Application.CreateForm(frmShootingRange);
  const int code = Application.Run();
  gQuit = true;
  player.join();
  stopSound = true;
  if (follower.joinable()) follower.join();
  SetPlatform(nullptr);
  Report();
  std::fflush(stdout);
  return code;
}
