// Benchmark program (not a test): the real game, its window and its sound, played by a key
// thread through XTest under Xvfb, with the moments that matter taken from inside:
//   key event to the presented flash frame, the duck's timer to the presented duck frame, key
//   press to the sound's onset in the audio output (over every shot: median and maximum);
//   every presented frame's time after start-up; start-up to the first frame; the CPU time of the
//   whole program (every thread, the audio output's included) while a duck is up, before the
//   first shot and after a shot whose sound has ended.
//
//   game_bench <shots> <launch time, us on the realtime clock>
//
// The sound is caught where the output hands it on: with SDL_AUDIODRIVER=disk, as SDL's disk
// driver writes each buffer (its file writes are watched here); with BF_BENCH_MONITOR naming a
// PulseAudio source (the monitor of a null sink), as the sound server renders it. The onset is
// the first sample at or above 8000 (a quarter of full scale) after the press. shot_latency.sh
// sets all of this up.
#include <dlfcn.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "app/Application.h"
#include "app/EventLoop.h"
#include "app/Timer.h"
#include "BenchWatch.h"
#include "frmShootingRangeU.h"
#include "scene/Objects3D.h"

// Last: X11's macros (None, True, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// CPU time of the calling thread: a paint's own work, however busy the machine.
int64_t ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

constexpr double kBytesPerUs = 44100.0 * 4 / 1e6;  // 16-bit stereo at 44.1 kHz
constexpr int kLoud = 8000;

// ---- what the output was handed, and when ----

struct TChunk {
  int64_t At;       // us
  size_t End;       // total bytes so far, this chunk included
  bool EndIsLatest; // true: the chunk's last byte is the one rendered at At (a recording);
                    // false: its first byte is the one that starts playing at At (a write)
};

std::mutex gSoundLock;
std::vector<uint8_t> gSound;
std::vector<TChunk> gChunks;

void Record(const void* data, size_t bytes, int64_t at, bool endIsLatest) {
  std::lock_guard<std::mutex> lock(gSoundLock);
  const auto* p = static_cast<const uint8_t*>(data);
  gSound.insert(gSound.end(), p, p + bytes);
  gChunks.push_back({at, gSound.size(), endIsLatest});
}

size_t SoundBytes() {
  std::lock_guard<std::mutex> lock(gSoundLock);
  return gSound.size();
}

// When byte `b` of the sound reached the output.
int64_t TimeOfByte(size_t b) {
  size_t start = 0;
  for (const TChunk& chunk : gChunks) {
    if (b < chunk.End) {
      return chunk.EndIsLatest ? chunk.At - static_cast<int64_t>((chunk.End - b) / kBytesPerUs)
                               : chunk.At + static_cast<int64_t>((b - start) / kBytesPerUs);
    }
    start = chunk.End;
  }
  return -1;
}

std::string gDiskFile;      // SDL's disk driver writes here
std::string gMonitor;       // PulseAudio source to record
FILE* gAudioStream = nullptr;

}  // namespace

// SDL's disk driver writes through stdio, whose buffer would hide when each buffer was handed
// on: its writes are caught here, in the program, before they reach that buffer.
extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  using TFwrite = size_t (*)(const void*, size_t, size_t, FILE*);
  static const auto real = reinterpret_cast<TFwrite>(dlsym(RTLD_NEXT, "fwrite"));
  if (!gDiskFile.empty() && stream != stdout && stream != stderr) {
    if (stream != gAudioStream) {
      char link[64], path[4096];
      std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fileno(stream));
      const ssize_t n = readlink(link, path, sizeof(path) - 1);
      if (n > 0 && std::string(path, n) == gDiskFile) {
        gAudioStream = stream;
        std::lock_guard<std::mutex> lock(gSoundLock);
        gSound.clear();  // the driver opened the file anew
        gChunks.clear();
      }
    }
    if (stream == gAudioStream) Record(data, size * count, NowUs(), false);
  }
  return real(data, size, count, stream);
}

namespace {

std::vector<std::string> Tasks();
extern std::vector<std::string> gBenchTasks;
std::atomic<bool> gRecording{false};

void RecordMonitor(std::atomic<bool>& stop) {
  pthread_setname_np(pthread_self(), "bench-monitor");
  const std::vector<std::string> before = Tasks();
  pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = 44 * 4;  // 1 ms: the recording's own delay stays small
  int error = 0;
  pa_simple* pa = pa_simple_new(nullptr, "game_bench", PA_STREAM_RECORD, gMonitor.c_str(), "onset", &format,
                                nullptr, &attr, &error);
  if (pa == nullptr) {
    std::fprintf(stderr, "game_bench: cannot record %s: %s\n", gMonitor.c_str(), pa_strerror(error));
    gRecording = true;
    return;
  }
  for (const std::string& task : Tasks())
    if (std::find(before.begin(), before.end(), task) == before.end()) gBenchTasks.push_back(task);
  gRecording = true;
  std::vector<uint8_t> buffer(attr.fragsize);
  while (!stop) {
    if (pa_simple_read(pa, buffer.data(), buffer.size(), &error) < 0) break;
    Record(buffer.data(), buffer.size(), NowUs(), true);
  }
  pa_simple_free(pa);
}

// ---- the window, its frames and its input, as the platform sees them ----

struct TFrame {
  int64_t PaintStart, Presented;
  bool Flash, Duck;
  int64_t CpuUs;  // the user-interface thread's CPU time from paint start to presented
};

std::vector<TFrame> gFrames;
std::vector<int64_t> gKeyEvents;   // a key event left the queue
std::vector<int64_t> gDuckTimers;  // tmrPlanShoot fired
std::atomic<int> gDucksShown{0};
std::atomic<int64_t> gDuckShownAt{0};
std::atomic<bool> gQuit{false};
int64_t gShownAt = 0, gPreparation = -1;

class TWatchedWindow : public TForwardingWindow {
public:
  using TForwardingWindow::TForwardingWindow;
  void Show() override {
    // Asked for its context before being shown: the start-up preparation ran then.
    if (gShownAt == 0 && FPaintStart != 0) gPreparation = NowUs() - FPaintStart;
    gShownAt = NowUs();
    TForwardingWindow::Show();
  }
  TContext3D* Context() override {
    FPaintStart = NowUs();  // a paint asks for its context first
    FPaintCpu = ThreadCpuUs();
    return TForwardingWindow::Context();
  }
  void SwapBuffers() override {
    const bool flash = frmShootingRange->plnFire->Visible();
    const bool duck = frmShootingRange->DuckModel->Visible();
    TForwardingWindow::SwapBuffers();
    const int64_t presented = NowUs();
    gFrames.push_back({FPaintStart, presented, flash, duck, ThreadCpuUs() - FPaintCpu});
    if (duck && (gFrames.size() < 2 || !gFrames[gFrames.size() - 2].Duck)) {
      gDuckShownAt = presented;
      ++gDucksShown;
    }
  }

private:
  int64_t FPaintStart = 0;
  int64_t FPaintCpu = 0;
};

class TWatchedPlatform : public TForwardingPlatform {
public:
  std::unique_ptr<TPlatformWindow> CreateWindow(const TWindowSettings& settings) override {
    auto window = std::make_unique<TWatchedWindow>(Inner().CreateWindow(settings));
    FWindow = window.get();
    return window;
  }
  bool WaitEvent(TPlatformEvent& event, int64_t timeoutUs) override {
    WatchTimers();
    if (gQuit) {
      event = TPlatformEvent();
      event.Kind = TPlatformEvent::TKind::Quit;
      return true;
    }
    if (!Inner().WaitEvent(event, timeoutUs)) return false;
    if (FWindow != nullptr && event.Window == FWindow->Inner()) event.Window = FWindow;
    if (event.Kind == TPlatformEvent::TKind::KeyDown) gKeyEvents.push_back(NowUs());
    return true;
  }

private:
  // Once the window exists: the duck's timer, timed as it fires.
  void WatchTimers() {
    if (FTimersWatched || frmShootingRange == nullptr) return;
    FTimersWatched = true;
    TTimer* timer = frmShootingRange->tmrPlanShoot;
    timer->OnTimer = [handler = timer->OnTimer](TComponent* sender) {
      gDuckTimers.push_back(NowUs());
      handler(sender);
    };
  }
  TWatchedWindow* FWindow = nullptr;
  bool FTimersWatched = false;
};

// ---- the player ----

std::vector<std::string> Tasks() {
  std::vector<std::string> tasks;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    tasks.push_back(task.path().filename().string());
  return tasks;
}

// The recording's own threads (its sound-server connection), which the program does not have.
std::vector<std::string> gBenchTasks;

// CPU time of the program's own threads (not the bench's), in microseconds.
int64_t ProgramCpuUs() {
  int64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name.rfind("bench-", 0) == 0) continue;
    if (std::find(gBenchTasks.begin(), gBenchTasks.end(), task.path().filename().string()) != gBenchTasks.end())
      continue;
    long long ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    total += ns / 1000;
  }
  return total;
}

struct TShot {
  int64_t Press;
  size_t SoundBytesAtPress;
};
std::vector<TShot> gShots;
std::vector<std::string> gIdle;

void WaitUntil(int64_t at) {
  while (!gQuit && NowUs() < at) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool WaitForDuck(int count) {
  while (!gQuit && gDucksShown < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !gQuit;
}

void MeasureIdle(const char* when, int seconds) {
  const int64_t t0 = NowUs(), cpu0 = ProgramCpuUs();
  WaitUntil(t0 + int64_t{seconds} * 1000000);
  const int64_t t1 = NowUs(), cpu1 = ProgramCpuUs();
  char line[200];
  std::snprintf(line, sizeof(line), "idle CPU with a duck up %s: %.3f%% of one core (%.1f ms over %.1f s)", when,
                100.0 * (cpu1 - cpu0) / (t1 - t0), (cpu1 - cpu0) / 1000.0, (t1 - t0) / 1e6);
  gIdle.push_back(line);
}

void Play(int shots) {
  pthread_setname_np(pthread_self(), "bench-keys");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "game_bench: no display\n");
    gQuit = true;
    return;
  }
  const KeyCode key = XKeysymToKeycode(display, XStringToKeysym("a"));
  std::mt19937 random(12345);
  for (int shot = 1; shot <= shots; ++shot) {
    if (!WaitForDuck(shot)) break;
    // Before the first shot, and once after a shot whose sound has ended (the sound is stopped
    // 3 s after the shot; this duck came at least 5 s after it).
    WaitUntil(gDuckShownAt + 1000000);
    if (shot == 1) MeasureIdle("before the first shot", 10);
    if (shot == 2) MeasureIdle("after a shot whose sound has ended", 10);
    WaitUntil(NowUs() + 200000 + random() % 400000);
    gShots.push_back({NowUs(), SoundBytes()});
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
    XFlush(display);
  }
  WaitUntil(NowUs() + 1500000);  // the last shot's sound
  XCloseDisplay(display);
  gQuit = true;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);  // wakes the loop
}

// ---- figures ----

// The first presented frame after `after` that shows (or hides) what `shows` picks.
const TFrame* FirstFrame(int64_t after, bool (*shows)(const TFrame&)) {
  for (const TFrame& frame : gFrames)
    if (frame.PaintStart >= after && shows(frame)) return &frame;
  return nullptr;
}

void Report(int64_t launched) {
  if (gFrames.empty()) {
    std::printf("no frame was presented\n");
    return;
  }
  std::printf("start-up to the first presented frame: %.1f ms (window shown at %.1f ms", (gFrames[0].Presented - launched) / 1000.0,
              (gShownAt - launched) / 1000.0);
  if (gPreparation >= 0) std::printf(", after %.1f ms of preparation", gPreparation / 1000.0);
  std::printf(")\n");
  std::vector<double> frameMs;
  for (size_t i = 1; i < gFrames.size(); ++i) frameMs.push_back((gFrames[i].Presented - gFrames[i].PaintStart) / 1000.0);
  std::vector<double> sorted = frameMs;
  std::sort(sorted.begin(), sorted.end());
  if (!sorted.empty()) {
    const double median = sorted[sorted.size() / 2];
    const auto slow = std::count_if(frameMs.begin(), frameMs.end(), [&](double v) { return v > 2 * median; });
    std::printf("frames after start-up: %zu, paint to presented median %.2f ms, p90 %.2f ms, max %.2f ms; above "
                "twice the median: %ld; bound for the shot and duck frames (1.5 x median + 5): %.1f ms\n",
                frameMs.size(), median, sorted[sorted.size() * 9 / 10], sorted.back(), static_cast<long>(slow),
                1.5 * median + 5);
    std::vector<double> cpu;
    for (size_t i = 1; i < gFrames.size(); ++i) cpu.push_back(gFrames[i].CpuUs / 1000.0);
    std::sort(cpu.begin(), cpu.end());
    const double cpuMedian = cpu[cpu.size() / 2];
    std::printf("frames after start-up, CPU time of the drawing thread: median %.2f ms, max %.2f ms; above twice "
                "the median: %ld\n",
                cpuMedian, cpu.back(),
                static_cast<long>(std::count_if(cpu.begin(), cpu.end(), [&](double v) { return v > 2 * cpuMedian; })));
    std::printf("slowest frames (ms after start-up, ms):");
    std::vector<size_t> order(frameMs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return frameMs[a] > frameMs[b]; });
    for (size_t i = 0; i < std::min<size_t>(5, order.size()); ++i)
      std::printf(" (%.0f, %.2f)", (gFrames[order[i] + 1].PaintStart - gFrames[0].Presented) / 1000.0,
                  frameMs[order[i]]);
    std::printf("\n");
  }

  std::vector<double> flash, flashFromPress, flashPaint, flashCpu, flashShown, duck, duckPaint, duckCpu, onset,
      onsetFromEvent;
  for (size_t i = 0; i < gShots.size() && i < gKeyEvents.size(); ++i) {
    const int64_t event = gKeyEvents[i];
    if (const TFrame* f = FirstFrame(event, [](const TFrame& f) { return f.Flash; })) {
      flash.push_back((f->Presented - event) / 1000.0);
      flashFromPress.push_back((f->Presented - gShots[i].Press) / 1000.0);
      flashPaint.push_back((f->Presented - f->PaintStart) / 1000.0);
      flashCpu.push_back(f->CpuUs / 1000.0);
      if (const TFrame* g = FirstFrame(f->Presented, [](const TFrame& f) { return !f.Flash; }))
        flashShown.push_back((g->Presented - f->Presented) / 1000.0);
    }
    std::lock_guard<std::mutex> lock(gSoundLock);
    const size_t loud = LoudFrom(gSound, gShots[i].SoundBytesAtPress, kLoud);
    if (loud != std::string::npos) {
      const int64_t at = TimeOfByte(loud);
      onset.push_back((at - gShots[i].Press) / 1000.0);
      onsetFromEvent.push_back((at - event) / 1000.0);
    }
  }
  for (int64_t timer : gDuckTimers)
    if (const TFrame* f = FirstFrame(timer, [](const TFrame& f) { return f.Duck; })) {
      duck.push_back((f->Presented - timer) / 1000.0);
      duckPaint.push_back((f->Presented - f->PaintStart) / 1000.0);
      duckCpu.push_back(f->CpuUs / 1000.0);
    }
  Summary("key event to presented flash frame", flash);
  Summary("key press to presented flash frame", flashFromPress);
  Summary("  of which the flash frame's paint to presented", flashPaint);
  Summary("  the flash frame's paint, CPU time of the drawing thread", flashCpu);
  Summary("flash shown (presented to presented)", flashShown);
  Summary("duck timer to presented duck frame", duck);
  Summary("  of which the duck frame's paint to presented", duckPaint);
  Summary("  the duck frame's paint, CPU time of the drawing thread", duckCpu);
  Summary("key press to sound onset", onset);
  Summary("key event to sound onset", onsetFromEvent);
  for (const std::string& line : gIdle) std::printf("%s\n", line.c_str());
  std::printf("CPU of the program over the whole run: %.1f ms\n", ProgramCpuUs() / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int shots = argc > 1 ? std::atoi(argv[1]) : 10;
  const int64_t launched = argc > 2 ? std::atoll(argv[2]) : NowUs();
  if (const char* driver = std::getenv("SDL_AUDIODRIVER"); driver != nullptr && std::strcmp(driver, "disk") == 0) {
    const char* file = std::getenv("SDL_DISKAUDIOFILE");  // an absolute path
    gDiskFile = file != nullptr ? file : "sdlaudio.raw";
  }
  if (const char* monitor = std::getenv("BF_BENCH_MONITOR")) gMonitor = monitor;
  std::atomic<bool> stopRecording{false};
  std::thread recorder;
  if (!gMonitor.empty()) {
    recorder = std::thread(RecordMonitor, std::ref(stopRecording));
    while (!gRecording) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // before the game's threads
  }

  TWatchedPlatform platform;
  SetPlatform(&platform);
  std::thread player(Play, shots);
  Application.Initialize();
  Application.CreateForm(frmShootingRange);
  const int code = Application.Run();
  gQuit = true;
  player.join();
  stopRecording = true;
  if (recorder.joinable()) recorder.join();
  SetPlatform(nullptr);
  Report(launched);
  return code;
}
