// The seam between the application layer and the operating system. Everything above it (the
// application, the 3D window, timers, the media player) speaks only to these interfaces; one
// back end per platform fills them in (PlatformSDL.cpp for SDL2 + OpenGL + SDL2_mixer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Input.h"
#include "core/Exceptions.h"

BF_EXCEPTION(EPlatformError, Exception);  // the system refused a window or GL context
BF_EXCEPTION(EMediaError, Exception);     // a media file that cannot be decoded
// A sound in a format the system has no decoder for (an MP3 on a Windows edition without one).
BF_EXCEPTION(EMediaNoDecoder, EMediaError);

class TContext3D;
class TPlatformWindow;

// One input or window event, in the platform's neutral form.
struct TPlatformEvent {
  enum class TKind : uint8_t {
    None,
    Quit,        // the session asks the program to end
    Close,       // the window's close button or system menu
    Redraw,      // exposed or resized: the picture must be drawn again
    KeyDown,     // a press or an auto-repeat: Key and KeyChar (either may be 0), Shift
    MouseDown,   // Button, Shift, X, Y in client coordinates
    Touch        // TouchAction with every finger that is down (and the one just lifted)
  };
  TKind Kind = TKind::None;
  TPlatformWindow* Window = nullptr;
  uint16_t Key = 0;
  char16_t KeyChar = 0;
  TShiftState Shift;
  TMouseButton Button = TMouseButton::Left;
  float X = 0, Y = 0;
  TTouchAction TouchAction = TTouchAction::None;
  TTouches Touches;
};

// Where the event loop gets its events from.
class TEventSource {
public:
  virtual ~TEventSource() = default;
  // Waits until an event arrives or timeoutUs microseconds have passed (-1: no limit; 0: only
  // what is already queued). Returns false on timeout, never before the time is up.
  virtual bool WaitEvent(TPlatformEvent& event, int64_t timeoutUs) = 0;
};

enum class TWindowPlacement : uint8_t { Centred, Given, System };

struct TWindowSettings {
  std::string Caption;
  int ClientWidth = 640;
  int ClientHeight = 480;
  TWindowPlacement Placement = TWindowPlacement::Centred;
  int Left = 0, Top = 0;  // for TWindowPlacement::Given
  int Samples = 4;        // multisampling asked for; 0 for none
};

// An image as 32-bit RGBA rows, top row first.
struct TRGBAImage {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;  // Width * Height * 4
};

// A native top-level window with its GL context and the 3D context drawing into it. It starts
// hidden; resizable with minimise and maximise buttons.
class TPlatformWindow {
public:
  virtual ~TPlatformWindow() = default;
  virtual void Show() = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetClientSize(int width, int height) = 0;
  virtual void Place(TWindowPlacement placement, int left, int top) = 0;
  virtual void SetIcon(const TRGBAImage& image) = 0;
  virtual void DrawableSize(int& width, int& height) = 0;  // pixels
  // The 3D context (current on this thread while the window exists); nullptr when the back
  // end draws nothing.
  virtual TContext3D* Context() = 0;
  virtual void SwapBuffers() = 0;
  virtual int Samples() const = 0;  // multisampling obtained: 4 as asked, or 0 after a fallback
};

// Media time in 100-nanosecond units.
using TMediaTime = int64_t;
inline constexpr TMediaTime MediaTimeScale = 10000000;

// One loaded media file on the audio output.
class TPlatformMedia {
public:
  virtual ~TPlatformMedia() = default;
  virtual void Play() = 0;  // from the current position; returns at once
  virtual void Stop() = 0;  // keeps the position
  virtual bool Playing() = 0;
  virtual TMediaTime Position() = 0;
  virtual void SetPosition(TMediaTime position) = 0;
  virtual TMediaTime Duration() = 0;
  // Makes this the freshly opened `path` again (stopped, at the start) when it holds that very
  // file, unchanged since it was opened; false when the file must be opened anew.
  virtual bool Reopen(const std::string& /*path*/) { return false; }
};

class TPlatformBackend : public TEventSource {
public:
  // Makes a hidden window; raises EPlatformError when the system gives none.
  virtual std::unique_ptr<TPlatformWindow> CreateWindow(const TWindowSettings& settings) = 0;

  // Whether a message box can be seen: false with no display or a display nobody watches.
  virtual bool CanShowMessageBox() = 0;
  // Blocks until the user dismisses it.
  virtual void ShowMessageBox(const std::string& title, const std::string& text) = 0;
  // A message for the user that does not wait to be read: the program goes on at once. Nothing
  // where no message box can be seen, and on back ends without such a box.
  virtual void ShowNotice(const std::string& /*title*/, const std::string& /*text*/) {}

  // The running program's file name without folders, and a code address as an offset into
  // the program image (for error reports).
  virtual std::string ProgramFileName() = 0;
  virtual uintptr_t CodeOffset(const void* address) = 0;

  // Opens an existing media file for playing; raises EMediaError when it cannot be decoded,
  // EMediaNoDecoder when it is a sound the system has no decoder for. Without an audio device it
  // plays silently, keeping time.
  virtual std::unique_ptr<TPlatformMedia> OpenMedia(const std::string& path) = 0;

  // Releases what the back end holds (video, audio); it starts again on next use.
  virtual void Shutdown() = 0;
};

// The back end in use: the platform's own unless a test installed another.
TPlatformBackend& Platform();
void SetPlatform(TPlatformBackend* backend);  // nullptr restores the platform's own

// Defined by the back end compiled into the program.
TPlatformBackend& DefaultPlatform();
