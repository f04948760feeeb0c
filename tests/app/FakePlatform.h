// A back end for tests: windows that remember what was asked of them, events played from a
// script in virtual time, and message boxes recorded instead of shown.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "app/EventLoop.h"
#include "app/PlatformBackend.h"

struct TFakeWindowLog {
  std::string Caption;
  int ClientWidth = 0, ClientHeight = 0;
  TWindowPlacement Placement = TWindowPlacement::System;
  bool Shown = false;
  int IconWidth = 0;
  TContext3D* Context = nullptr;  // what the window draws with; none by default
  int Swaps = 0;
};

class TFakeWindow : public TPlatformWindow {
public:
  explicit TFakeWindow(TFakeWindowLog& log) : FLog(log) {}
  void Show() override { FLog.Shown = true; }
  void SetCaption(const std::string& caption) override { FLog.Caption = caption; }
  void SetClientSize(int width, int height) override {
    FLog.ClientWidth = width;
    FLog.ClientHeight = height;
  }
  void Place(TWindowPlacement placement, int, int) override { FLog.Placement = placement; }
  void SetIcon(const TRGBAImage& image) override { FLog.IconWidth = image.Width; }
  void DrawableSize(int& width, int& height) override {
    width = FLog.ClientWidth;
    height = FLog.ClientHeight;
  }
  TContext3D* Context() override { return FLog.Context; }
  void SwapBuffers() override { ++FLog.Swaps; }
  int Samples() const override { return 0; }

private:
  TFakeWindowLog& FLog;
};

class TFakePlatform : public TPlatformBackend {
public:
  explicit TFakePlatform(TVirtualClock& clock) : FClock(clock) { SetPlatform(this); }
  ~TFakePlatform() override { SetPlatform(nullptr); }

  // An event delivered when virtual time reaches `at` (microseconds).
  void At(int64_t at, TPlatformEvent event) { Script.emplace_back(at, std::move(event)); }

  std::unique_ptr<TPlatformWindow> CreateWindow(const TWindowSettings& settings) override {
    Windows.emplace_back();
    Windows.back().Caption = settings.Caption;
    Windows.back().Context = WindowContext;
    return std::make_unique<TFakeWindow>(Windows.back());
  }

  bool WaitEvent(TPlatformEvent& event, int64_t timeoutUs) override {
    Waits.push_back(timeoutUs);
    const int64_t now = FClock.Now();
    if (!Script.empty() && (timeoutUs < 0 || Script.front().first <= now + timeoutUs)) {
      FClock.Set(std::max(now, Script.front().first));
      event = std::move(Script.front().second);
      Script.pop_front();
      return true;
    }
    if (timeoutUs < 0) {
      // Nothing would ever come: end the run rather than hang the test.
      event = TPlatformEvent{};
      event.Kind = TPlatformEvent::TKind::Quit;
      OutOfScript = true;
      return true;
    }
    FClock.Set(now + timeoutUs);
    return false;
  }

  bool CanShowMessageBox() override { return true; }
  void ShowMessageBox(const std::string& title, const std::string& text) override {
    MessageBoxes.emplace_back(title, text);
  }
  std::string ProgramFileName() override { return "apptest"; }
  // 0x1234, or with RealCodeOffsets what the program's own back end says.
  uintptr_t CodeOffset(const void* address) override {
    CodeAddresses.push_back(address);
    return RealCodeOffsets ? DefaultPlatform().CodeOffset(address) : 0x1234;
  }
  std::unique_ptr<TPlatformMedia> OpenMedia(const std::string&) override {
    throw EMediaError("no media in tests");
  }
  void Shutdown() override { ++Shutdowns; }

  std::deque<std::pair<int64_t, TPlatformEvent>> Script;
  std::deque<TFakeWindowLog> Windows;  // deque: the windows keep pointers into it
  std::vector<int64_t> Waits;
  std::vector<std::pair<std::string, std::string>> MessageBoxes;
  int Shutdowns = 0;
  bool OutOfScript = false;
  bool RealCodeOffsets = false;
  TContext3D* WindowContext = nullptr;  // given to the windows made from now on
  std::vector<const void*> CodeAddresses;  // what error reports asked to locate

private:
  TVirtualClock& FClock;
};

inline TPlatformEvent KeyDownEvent(uint16_t key, char16_t keyChar = 0) {
  TPlatformEvent e;
  e.Kind = TPlatformEvent::TKind::KeyDown;
  e.Key = key;
  e.KeyChar = keyChar;
  return e;
}
