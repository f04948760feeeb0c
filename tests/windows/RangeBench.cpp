// Frame time of the range at 640 x 480 through one Direct3D back end, in a shown window: the
// time from the program's start to its first presented frame (device, window definition, the
// pictures decoded, textures made, the first frame drawn and presented), then the frame time of
// Render + Present over many frames with everything in view (the duck up, the flash shown), and
// the heap allocations of a warm frame. Not a test: it prints figures.
//   win_range_bench d3d11|d3d9|auto [frames [samples]]
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AllocationCounter.h"
#include "D3DFixture.h"
#include "RangeProbes.h"
#include "core/System.h"

namespace {

double MillisecondsSinceProcessStart() {
  FILETIME creation, exit, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return (ticks(now) - ticks(creation)) / 10000.0;
}

class TRangeBench : public RangeTest {
public:
  TRangeBench(const char* backEnd, int frames, int samples) : FBackEnd(backEnd), FFrames(frames), FSamples(samples) {}

  int Run() {
    SetUp();
    ShowWindow(Window.Handle(), SW_SHOWNOACTIVATE);
    if (std::strcmp(FBackEnd, "d3d11") == 0)
      Context = std::make_unique<TContextD3D11>(Window.Handle(), W, H, FSamples);
    else if (std::strcmp(FBackEnd, "d3d9") == 0)
      Context = std::make_unique<TContextD3D9>(Window.Handle(), W, H, FSamples);
    else
      Context = CreateContextD3D(Window.Handle(), W, H, FSamples);
    CreateWindow(kReferenceSeed);
    Frame();
    const double firstFrame = MillisecondsSinceProcessStart();

    ShowReferenceMoment();
    for (int i = 0; i < 10; ++i) Frame();  // warm: the duck's and the flash's textures made
    std::vector<double> times(FFrames);
    const long allocationsBefore = AllocationCount();
    for (double& time : times) {
      const int64_t start = MonotonicMicroseconds();
      Frame();
      time = (MonotonicMicroseconds() - start) / 1000.0;
    }
    const long allocations = AllocationCount() - allocationsBefore;
    double sum = 0;
    for (double time : times) sum += time;
    std::sort(times.begin(), times.end());
    std::printf("%s, %d samples\n", Context->DeviceDescription().c_str(), Context->Samples());
    std::printf("start to first presented frame: %.0f ms\n", firstFrame);
    std::printf("frame time over %d frames: mean %.2f ms, 95th percentile %.2f ms, longest %.2f ms\n", FFrames,
                sum / FFrames, times[size_t(FFrames) * 95 / 100], times.back());
    std::printf("heap allocations per warm frame: %.2f\n", double(allocations) / FFrames);
    TearDown();
    Context.reset();
    return 0;
  }

protected:
  void TestBody() override {}
  std::vector<uint8_t> Draw() override { return {}; }
  void Frame() {
    Form->Render(*Context, W, H);
    Context->Present();
  }

private:
  const char* FBackEnd;
  int FFrames;
  int FSamples;
  TTestWindow Window{W, H};
  std::unique_ptr<TContextD3D> Context;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: win_range_bench d3d11|d3d9|auto [frames [samples]]\n");
    return 2;
  }
  const int frames = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 300;
  const int samples = argc == 4 ? std::max(0, std::atoi(argv[3])) : 4;  // the game asks for 4
  try {
    return TRangeBench(argv[1], frames, samples).Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
