// Watches the game's window from outside every couple of milliseconds, fast enough to see a
// 50 ms muzzle flash, which a screenshot tool starting up for each grab would miss.
//
//   game_watch first-frame <caption> <timeout ms>
//     "mapped <us> <window id>" once a viewable window with that caption exists, then
//     "frame <us>" once its client area shows a picture rather than one flat colour.
//   game_watch changes <window id> <duration ms> <WxH+X+Y>...
//     "ready <us> <red>..." once every region has been taken as its reference, with the number
//     of blood-red pixels in each reference, then
//     "<us> <region> <max> <mean> <red>" whenever a region's content changes: its difference
//     from the reference, per channel, 0..1, and its blood-red pixels now. Regions are numbered
//     from 0 in the order given. Counting here, rather than grabbing screenshots beside the
//     watch, keeps the CPU free for the game and this poll while a 50 ms flash may be up.
//
// Times are microseconds on the realtime clock, the clock of bash's EPOCHREALTIME. Exit code 1
// when the window or the picture did not come in time, 2 on a usage error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A window that goes away between two polls is not an error worth stopping for.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

struct TRegion {
  int X = 0, Y = 0, W = 0, H = 0;
};

bool ParseRegion(const char* text, TRegion& region) {
  return std::sscanf(text, "%dx%d+%d+%d", &region.W, &region.H, &region.X, &region.Y) == 4 && region.W > 0 &&
         region.H > 0;
}

// The region's pixels as R, G, B bytes; empty when the window cannot be read.
std::vector<uint8_t> Grab(Display* display, Window window, const TRegion& r) {
  std::vector<uint8_t> rgb;
  XImage* image = XGetImage(display, window, r.X, r.Y, r.W, r.H, AllPlanes, ZPixmap);
  if (image == nullptr) return rgb;
  rgb.reserve(static_cast<size_t>(r.W) * r.H * 3);
  const auto channel = [](unsigned long pixel, unsigned long mask) -> uint8_t {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long top = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / top);
  };
  for (int y = 0; y < r.H; ++y) {
    for (int x = 0; x < r.W; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      rgb.push_back(channel(pixel, image->red_mask));
      rgb.push_back(channel(pixel, image->green_mask));
      rgb.push_back(channel(pixel, image->blue_mask));
    }
  }
  XDestroyImage(image);
  return rgb;
}

std::string Caption(Display* display, Window window) {
  char* name = nullptr;
  std::string caption;
  if (XFetchName(display, window, &name) && name != nullptr) caption = name;
  if (name != nullptr) XFree(name);
  return caption;
}

// A viewable window with the caption, anywhere under the root, or 0.
Window FindWindow(Display* display, Window parent, const std::string& caption) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        Caption(display, children[i]) == caption) {
      found = children[i];
    } else {
      found = FindWindow(display, children[i], caption);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// More than 1% of the pixels stand out from the first one: something has been drawn.
bool ShowsAPicture(const std::vector<uint8_t>& rgb) {
  if (rgb.size() < 3) return false;
  size_t different = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(rgb[i + c] - rgb[c]) > 16) {
        ++different;
        break;
      }
    }
  }
  return different * 100 > rgb.size() / 3;
}

int FirstFrame(Display* display, const std::string& caption, int timeoutMs) {
  const int64_t deadline = NowUs() + int64_t{timeoutMs} * 1000;
  Window window = 0;
  while (window == 0) {
    if (NowUs() > deadline) return 1;
    window = FindWindow(display, DefaultRootWindow(display), caption);
    if (window == 0) std::this_thread::sleep_for(2ms);
  }
  std::printf("mapped %lld %lu\n", static_cast<long long>(NowUs()), static_cast<unsigned long>(window));
  std::fflush(stdout);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return 1;
  const TRegion all{0, 0, attributes.width, attributes.height};
  while (NowUs() <= deadline) {
    if (ShowsAPicture(Grab(display, window, all))) {
      std::printf("frame %lld\n", static_cast<long long>(NowUs()));
      return 0;
    }
    std::this_thread::sleep_for(2ms);
  }
  return 1;
}

// Pixels as red as the blood marks on the hit duck: red above 0.55, green and blue below 0.3.
size_t BloodRedPixels(const std::vector<uint8_t>& rgb) {
  size_t red = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (rgb[i] / 255.0 > 0.55 && rgb[i + 1] / 255.0 < 0.3 && rgb[i + 2] / 255.0 < 0.3) ++red;
  }
  return red;
}

int Changes(Display* display, Window window, int durationMs, const std::vector<TRegion>& regions) {
  std::vector<std::vector<uint8_t>> reference, last;
  for (const TRegion& region : regions) {
    reference.push_back(Grab(display, window, region));
    if (reference.back().empty()) return 1;
  }
  last = reference;
  std::printf("ready %lld", static_cast<long long>(NowUs()));
  for (const auto& rgb : reference) std::printf(" %zu", BloodRedPixels(rgb));
  std::printf("\n");
  std::fflush(stdout);
  const int64_t end = NowUs() + int64_t{durationMs} * 1000;
  while (NowUs() < end) {
    for (size_t i = 0; i < regions.size(); ++i) {
      std::vector<uint8_t> now = Grab(display, window, regions[i]);
      if (now.empty() || now == last[i]) continue;
      const int64_t at = NowUs();
      int largest = 0;
      double sum = 0;
      for (size_t k = 0; k < now.size(); ++k) {
        const int d = std::abs(now[k] - reference[i][k]);
        largest = std::max(largest, d);
        sum += d;
      }
      std::printf("%lld %zu %.4f %.5f %zu\n", static_cast<long long>(at), i, largest / 255.0, sum / now.size() / 255.0,
                  BloodRedPixels(now));
      std::fflush(stdout);
      last[i] = std::move(now);
    }
    std::this_thread::sleep_for(2ms);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "game_watch: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  int status = 2;
  if (argc == 4 && std::strcmp(argv[1], "first-frame") == 0) {
    status = FirstFrame(display, argv[2], std::atoi(argv[3]));
  } else if (argc >= 5 && std::strcmp(argv[1], "changes") == 0) {
    std::vector<TRegion> regions(argc - 4);
    bool valid = true;
    for (int i = 4; i < argc; ++i) valid = valid && ParseRegion(argv[i], regions[i - 4]);
    if (valid) status = Changes(display, std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]), regions);
  }
  if (status == 2) std::fprintf(stderr, "usage: see the head of WatchWindow.cpp\n");
  XCloseDisplay(display);
  return status;
}
