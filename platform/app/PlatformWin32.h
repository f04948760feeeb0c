// Win32 back end, inner parts shared with its tests: the translation of window messages into
// the platform's events, and the wait for the next message or deadline. Only the back end and
// its tests include this file.
//
// Implemented: key presses and auto-repeats with their virtual-key codes and the typed character
// merged in (one event per press; system keys too, without the menu mode Alt alone and F10
// would enter), mouse presses of every button, double-clicks
// included (mouse presses Windows makes up from touches are dropped), touch contacts as
// Down/Move/Up/Cancel with every finger down (pointer messages on Windows 8 and later, WM_TOUCH
// on Windows 7), close, paint and resize, session end.
// Not implemented: key releases, mouse moves and releases, wheel (nothing above uses them); pen
// input arrives as the mouse presses Windows makes of it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "app/PlatformBackend.h"
#include "core/WindowsApi.h"

// Pointer messages and types (Windows 8 and later; the SDK declares them only for programs that
// require Windows 8, and this one starts on Windows 7).
inline constexpr UINT kWmPointerUpdate = 0x0245, kWmPointerDown = 0x0246, kWmPointerUp = 0x0247,
                      kWmPointerCaptureChanged = 0x024C;
inline constexpr DWORD kPointerTypeTouch = 2, kPointerTypePen = 3;  // PT_TOUCH, PT_PEN
inline constexpr WORD kPointerFlagCanceled = 0x8000;               // in the high word of wParam

// Whether a mouse message was made up by Windows from a touch: its extra information (what
// GetMessageExtraInfo gives) carries the pen-and-touch signature with the touch bit set.
bool IsMouseFromTouch(LPARAM extraInfo);

// Translates one window's messages into platform events.
class TWin32Input {
public:
  TWin32Input();  // the system's own seams, apart from ClientFromScreen

  TPlatformWindow* Window = nullptr;  // what the events name as their window

  // Whether a key is held at the time of the message being handled (GetKeyState).
  std::function<bool(int virtualKey)> KeyHeld;
  // The extra information of the message being handled (GetMessageExtraInfo).
  std::function<LPARAM()> ExtraInfo;
  // The kind of a pointer (kPointerTypeTouch, ...); false when the system cannot tell.
  std::function<bool(UINT32 pointerId, DWORD& type)> PointerType;
  // The contacts of a WM_TOUCH message, whose handle it then closes; false when they cannot be read.
  std::function<bool(HTOUCHINPUT touches, UINT count, std::vector<TOUCHINPUT>& out)> TouchInputs;
  // A point on the screen, in pixels (fractions allowed), in client coordinates.
  std::function<TPointF(double x, double y)> ClientFromScreen;

  // Appends the platform events for one window message to `out` (none for messages of no
  // interest). `chars` are the WM_CHAR or WM_SYSCHAR messages (dead ones included) that
  // TranslateMessage made of the same key press, already taken from the queue. Returns the
  // window procedure's result when the message is fully handled; nothing when DefWindowProc
  // must see it too.
  std::optional<LRESULT> Translate(UINT message, WPARAM wParam, LPARAM lParam, std::span<const MSG> chars,
                                   std::deque<TPlatformEvent>& out);

private:
  TShiftState ModifierKeys();
  void KeyPress(uint16_t key, std::span<const MSG> chars, std::deque<TPlatformEvent>& out);
  void Characters(std::span<const MSG> chars, std::deque<TPlatformEvent>& out);
  bool MousePress(TMouseButton button, bool twice, WPARAM wParam, LPARAM lParam,
                  std::deque<TPlatformEvent>& out);
  std::optional<LRESULT> Pointer(UINT message, WPARAM wParam, LPARAM lParam, std::deque<TPlatformEvent>& out);
  std::optional<LRESULT> Touches(WPARAM wParam, LPARAM lParam, std::deque<TPlatformEvent>& out);
  void Contact(DWORD id, TTouchAction action, TPointF at, std::deque<TPlatformEvent>& out);

  std::map<DWORD, TPointF> FFingers;  // contacts down, by id, in client coordinates
};

// Tests: a function the window procedure calls first with every message for one of the back
// end's windows (nullptr: none). A test makes it fail to see where a failure inside the window
// procedure goes: out of the call of ours that made the system send the message (creating,
// showing, sizing), else to the event loop's error handling, as a handler's failure; never into
// the system's frames.
void SetWindowMessageProbe(std::function<void(HWND window, UINT message)> probe);

// Sleeps the calling thread until a message may be waiting for it or a deadline comes, without
// spinning. With a high-resolution waitable timer (Windows 10 1803 and later) the deadline is
// met to the timer's precision; elsewhere the wait raises the system timer's resolution to 1 ms
// for the last short stretch before a deadline only, and lowers it again right after.
class TMessageWait {
public:
  // highResolution false: the fallback even where the system has the timer (tests).
  explicit TMessageWait(bool highResolution = true);
  ~TMessageWait();
  TMessageWait(const TMessageWait&) = delete;
  TMessageWait& operator=(const TMessageWait&) = delete;

  bool HighResolution() const { return FTimer != nullptr; }
  // Returns when a message may be waiting or when `deadline` (MonotonicMicroseconds; INT64_MAX
  // for none) has come or is close; the caller checks which and waits again if need be.
  void Wait(int64_t deadline);

  // How the fallback raises and lowers the timer resolution (timeBeginPeriod/timeEndPeriod).
  std::function<void()> RaiseResolution;
  std::function<void()> LowerResolution;

private:
  void WaitForMessages(DWORD handles, DWORD milliseconds);
  HANDLE FTimer = nullptr;
};
