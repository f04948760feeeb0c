// What the shot benchmarks (GameBench.cpp on Linux, bench/wine/WinGameBench.cpp on Windows) share:
// a window and a back end that pass everything on to the platform's own, for the benchmarks to
// watch what they need; the first loud sample of a recorded sound; and the figures' lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/PlatformBackend.h"

class TForwardingWindow : public TPlatformWindow {
public:
  explicit TForwardingWindow(std::unique_ptr<TPlatformWindow> inner) : FInner(std::move(inner)) {}
  void Show() override { FInner->Show(); }
  void SetCaption(const std::string& caption) override { FInner->SetCaption(caption); }
  void SetClientSize(int width, int height) override { FInner->SetClientSize(width, height); }
  void Place(TWindowPlacement placement, int left, int top) override { FInner->Place(placement, left, top); }
  void SetIcon(const TRGBAImage& image) override { FInner->SetIcon(image); }
  void DrawableSize(int& width, int& height) override { FInner->DrawableSize(width, height); }
  TContext3D* Context() override { return FInner->Context(); }
  void SwapBuffers() override { FInner->SwapBuffers(); }
  int Samples() const override { return FInner->Samples(); }
  TPlatformWindow* Inner() const { return FInner.get(); }

private:
  std::unique_ptr<TPlatformWindow> FInner;
};

// Message boxes go to standard error: nobody would dismiss them.
class TForwardingPlatform : public TPlatformBackend {
public:
  std::unique_ptr<TPlatformWindow> CreateWindow(const TWindowSettings& settings) override {
    return Inner().CreateWindow(settings);
  }
  bool WaitEvent(TPlatformEvent& event, int64_t timeoutUs) override { return Inner().WaitEvent(event, timeoutUs); }
  bool CanShowMessageBox() override { return false; }
  void ShowMessageBox(const std::string& title, const std::string& text) override {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  }
  std::string ProgramFileName() override { return Inner().ProgramFileName(); }
  uintptr_t CodeOffset(const void* address) override { return Inner().CodeOffset(address); }
  std::unique_ptr<TPlatformMedia> OpenMedia(const std::string& path) override { return Inner().OpenMedia(path); }
  void Shutdown() override { Inner().Shutdown(); }

protected:
  static TPlatformBackend& Inner() { return DefaultPlatform(); }
};

// The first sample of 16-bit little-endian sound at or above `loud` from byte `from` on, as a
// byte offset; npos when none.
inline size_t LoudFrom(const std::vector<uint8_t>& sound, size_t from, int loud) {
  for (size_t b = from & ~size_t{3}; b + 1 < sound.size(); b += 2) {
    const int s = static_cast<int16_t>(sound[b] | sound[b + 1] << 8);
    if (std::abs(s) >= loud) return b;
  }
  return std::string::npos;
}

// "<name> over <n>: median .., max ..; in order: ..." in milliseconds.
inline void Summary(const char* name, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%s: none\n", name);
    return;
  }
  const std::vector<double> inOrder = values;
  std::sort(values.begin(), values.end());
  std::printf("%s over %zu: median %.1f ms, max %.1f ms; in order:", name, values.size(), values[values.size() / 2],
              values.back());
  for (double v : inOrder) std::printf(" %.1f", v);
  std::printf("\n");
}
