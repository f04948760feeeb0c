// PLATFORM: Win32 (windows, messages, message boxes) on Windows 7 and later, x86 and x64; media
// through DirectShow (MediaDirectShow.cpp).
// IMPLEMENTED: one Unicode window class with the program's MAINICON; windows with their
// caption, client size and placement; keys, mouse buttons and touch (see PlatformWin32.h); the
// wait for messages or a timer deadline; the error box; the program's name and code offsets.
// While the user drags or sizes the window, or has its system menu open, Windows runs a modal
// loop of its own: the back end then serves due timers, queued events and painting from a
// window timer, so the game goes on meanwhile.
// The window draws through a Direct3D context (gpu/ContextD3D.h: the device the machine's offer
// gives) made with it for its client area; while the user drags its frame, the context may draw
// at the old size until the drag ends.
// LIMITATIONS: Pen input is delivered as the mouse presses Windows makes of it, not as touches.
// Timers meet their deadlines to about 1 ms with a high-resolution waitable timer (Windows 10
// 1803 and later), and to the 1 ms system timer resolution elsewhere.
// DEPENDENCIES: user32, gdi32 (icons), winmm (timer resolution); GetPointerType,
// RegisterTouchWindow and the touch-input calls looked up at run time.
#include "app/PlatformWin32.h"

#include <mmsystem.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "app/Application.h"
#include "app/EventLoop.h"
#include "app/MediaDirectShow.h"
#include "core/System.h"
#include "gpu/ContextD3D.h"

// ---------------------------------------------------------------------------------------------
// Input translation

bool IsMouseFromTouch(LPARAM extraInfo) {
  // The low 32 bits: the pen-and-touch signature 0xFF5157xx, bit 7 set for touch, the low
  // seven bits a cursor id.
  return (static_cast<uint32_t>(extraInfo) & 0xFFFFFF80u) == 0xFF515780u;
}

namespace {

// Calls of user32 that older systems lack, looked up once.
template <class TFunction>
TFunction User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  FARPROC address = user32 ? GetProcAddress(user32, name) : nullptr;
  return reinterpret_cast<TFunction>(reinterpret_cast<void*>(address));
}

using TGetPointerType = BOOL(WINAPI*)(UINT32, DWORD*);
using TGetTouchInputInfo = BOOL(WINAPI*)(HTOUCHINPUT, UINT, PTOUCHINPUT, int);
using TCloseTouchInputHandle = BOOL(WINAPI*)(HTOUCHINPUT);
using TRegisterTouchWindow = BOOL(WINAPI*)(HWND, ULONG);

TGetPointerType SystemGetPointerType() {
  static const auto function = User32Function<TGetPointerType>("GetPointerType");
  return function;
}

bool SystemPointerType(UINT32 id, DWORD& type) {
  const TGetPointerType getPointerType = SystemGetPointerType();
  return getPointerType != nullptr && getPointerType(id, &type);
}

bool SystemTouchInputs(HTOUCHINPUT handle, UINT count, std::vector<TOUCHINPUT>& out) {
  static const auto getInfo = User32Function<TGetTouchInputInfo>("GetTouchInputInfo");
  static const auto close = User32Function<TCloseTouchInputHandle>("CloseTouchInputHandle");
  if (getInfo == nullptr || close == nullptr || count == 0) return false;
  out.resize(count);
  if (!getInfo(handle, count, out.data(), sizeof(TOUCHINPUT))) return false;
  close(handle);
  return true;
}

bool IsControlCharacter(char16_t c) { return c < 0x20 || c == 0x7F; }

// The typed characters of one key press as single UTF-16 units: dead keys and control
// characters (which the key's own code already says) left out; a character beyond the Basic
// Multilingual Plane, which one key event cannot carry in one unit, becomes U+FFFD.
std::u16string TypedCharacters(std::span<const MSG> chars) {
  std::u16string result;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i].message != WM_CHAR && chars[i].message != WM_SYSCHAR) continue;
    const auto unit = static_cast<char16_t>(chars[i].wParam);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < chars.size() && chars[i + 1].wParam >= 0xDC00 &&
        chars[i + 1].wParam <= 0xDFFF) {
      ++i;  // the pair's second half
      result.push_back(u'\uFFFD');
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      result.push_back(u'\uFFFD');
    } else if (!IsControlCharacter(unit)) {
      result.push_back(unit);
    }
  }
  return result;
}

TPlatformEvent KeyEvent(TPlatformWindow* window, uint16_t key, char16_t keyChar, TShiftState shift) {
  TPlatformEvent e;
  e.Kind = TPlatformEvent::TKind::KeyDown;
  e.Window = window;
  e.Key = key;
  e.KeyChar = keyChar;
  e.Shift = shift;
  return e;
}

}  // namespace

TWin32Input::TWin32Input()
    : KeyHeld([](int key) { return GetKeyState(key) < 0; }),
      ExtraInfo([] { return GetMessageExtraInfo(); }),
      PointerType(SystemPointerType),
      TouchInputs(SystemTouchInputs) {}

TShiftState TWin32Input::ModifierKeys() {
  TShiftState shift;
  if (KeyHeld(VK_SHIFT)) shift.Include(TShiftStateItem::Shift);
  if (KeyHeld(VK_CONTROL)) shift.Include(TShiftStateItem::Ctrl);
  if (KeyHeld(VK_MENU)) shift.Include(TShiftStateItem::Alt);
  if (KeyHeld(VK_LWIN) || KeyHeld(VK_RWIN)) shift.Include(TShiftStateItem::Command);
  return shift;
}

void TWin32Input::KeyPress(uint16_t key, std::span<const MSG> chars, std::deque<TPlatformEvent>& out) {
  const TShiftState shift = ModifierKeys();
  const std::u16string typed = TypedCharacters(chars);
  // Every press counts: one without a code (which Windows never sends) still arrives.
  if (key == 0 && typed.empty()) key = vkUnassigned;
  out.push_back(KeyEvent(Window, key, typed.empty() ? u'\0' : typed[0], shift));
  // A dead key followed by one it does not combine with types both characters.
  for (size_t i = 1; i < typed.size(); ++i) out.push_back(KeyEvent(Window, 0, typed[i], shift));
}

void TWin32Input::Characters(std::span<const MSG> chars, std::deque<TPlatformEvent>& out) {
  const TShiftState shift = ModifierKeys();
  for (char16_t c : TypedCharacters(chars)) out.push_back(KeyEvent(Window, 0, c, shift));
}

bool TWin32Input::MousePress(TMouseButton button, bool twice, WPARAM wParam, LPARAM lParam,
                             std::deque<TPlatformEvent>& out) {
  if (IsMouseFromTouch(ExtraInfo())) return false;  // the touch itself is delivered
  TPlatformEvent e;
  e.Kind = TPlatformEvent::TKind::MouseDown;
  e.Window = Window;
  e.Button = button;
  const WORD keys = LOWORD(wParam);
  if (keys & MK_SHIFT) e.Shift.Include(TShiftStateItem::Shift);
  if (keys & MK_CONTROL) e.Shift.Include(TShiftStateItem::Ctrl);
  if (KeyHeld(VK_MENU)) e.Shift.Include(TShiftStateItem::Alt);
  if (KeyHeld(VK_LWIN) || KeyHeld(VK_RWIN)) e.Shift.Include(TShiftStateItem::Command);
  if (keys & MK_LBUTTON) e.Shift.Include(TShiftStateItem::Left);
  if (keys & MK_RBUTTON) e.Shift.Include(TShiftStateItem::Right);
  if (keys & MK_MBUTTON) e.Shift.Include(TShiftStateItem::Middle);
  if (twice) e.Shift.Include(TShiftStateItem::Double);
  // Client coordinates as signed 16-bit numbers (GET_X_LPARAM, GET_Y_LPARAM).
  e.X = static_cast<float>(static_cast<int16_t>(LOWORD(lParam)));
  e.Y = static_cast<float>(static_cast<int16_t>(HIWORD(lParam)));
  out.push_back(e);
  return true;
}

void TWin32Input::Contact(DWORD id, TTouchAction action, TPointF at, std::deque<TPlatformEvent>& out) {
  if (action != TTouchAction::Down && FFingers.find(id) == FFingers.end()) return;
  TPlatformEvent e;
  e.Kind = TPlatformEvent::TKind::Touch;
  e.Window = Window;
  e.TouchAction = action;
  FFingers[id] = at;
  for (const auto& [finger, location] : FFingers) e.Touches.push_back(TTouch{location});
  if (action == TTouchAction::Up || action == TTouchAction::Cancel) FFingers.erase(id);
  e.Shift.Include(TShiftStateItem::Touch);
  out.push_back(std::move(e));
}

std::optional<LRESULT> TWin32Input::Pointer(UINT message, WPARAM wParam, LPARAM lParam,
                                            std::deque<TPlatformEvent>& out) {
  const UINT32 id = LOWORD(wParam);
  if (message == kWmPointerCaptureChanged) {
    // The contact has left this window for good.
    const auto finger = FFingers.find(id);
    if (finger != FFingers.end()) Contact(id, TTouchAction::Cancel, finger->second, out);
    return std::nullopt;
  }
  DWORD type = 0;
  // Mouse and pen pointers: DefWindowProc makes the mouse messages of them.
  if (!PointerType || !PointerType(id, type) || type != kPointerTypeTouch) return std::nullopt;
  // Screen coordinates as signed 16-bit numbers.
  const TPointF at = ClientFromScreen(static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam)));
  TTouchAction action = TTouchAction::Move;
  if (message == kWmPointerDown) action = TTouchAction::Down;
  if (message == kWmPointerUp) action = HIWORD(wParam) & kPointerFlagCanceled ? TTouchAction::Cancel : TTouchAction::Up;
  Contact(id, action, at, out);
  // Handled: no mouse messages are made of this touch.
  return 0;
}

std::optional<LRESULT> TWin32Input::Touches(WPARAM wParam, LPARAM lParam, std::deque<TPlatformEvent>& out) {
  std::vector<TOUCHINPUT> inputs;
  // Unread, the handle is DefWindowProc's to close.
  if (!TouchInputs || !TouchInputs(reinterpret_cast<HTOUCHINPUT>(lParam), LOWORD(wParam), inputs)) {
    return std::nullopt;
  }
  for (const TOUCHINPUT& input : inputs) {
    TTouchAction action;
    if (input.dwFlags & TOUCHEVENTF_DOWN) {
      action = TTouchAction::Down;
    } else if (input.dwFlags & TOUCHEVENTF_UP) {
      action = TTouchAction::Up;
    } else if (input.dwFlags & TOUCHEVENTF_MOVE) {
      action = TTouchAction::Move;
    } else {
      continue;
    }
    // Hundredths of a screen pixel.
    Contact(input.dwID, action, ClientFromScreen(input.x / 100.0, input.y / 100.0), out);
  }
  return 0;
}

std::optional<LRESULT> TWin32Input::Translate(UINT message, WPARAM wParam, LPARAM lParam,
                                              std::span<const MSG> chars, std::deque<TPlatformEvent>& out) {
  using K = TPlatformEvent::TKind;
  auto simple = [&](K kind) {
    TPlatformEvent e;
    e.Kind = kind;
    e.Window = Window;
    out.push_back(e);
  };
  switch (message) {
    case WM_CLOSE:
      simple(K::Close);  // the application decides; the window stays until it is freed
      return 0;
    case WM_PAINT:
      simple(K::Redraw);
      return std::nullopt;  // DefWindowProc validates the window
    case WM_SIZE:
      simple(K::Redraw);
      return 0;
    case WM_ENDSESSION:
      if (wParam) simple(K::Quit);
      return 0;
    case WM_KEYDOWN:
      KeyPress(static_cast<uint16_t>(wParam), chars, out);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 and Alt+Space stay Windows' too.
      KeyPress(static_cast<uint16_t>(wParam), chars, out);
      return std::nullopt;
    case WM_SYSCOMMAND:
      // Alt or F10 pressed and released alone, or Alt with a letter, would enter the keyboard
      // mode of a menu bar this window does not have: the next key would be eaten and the first
      // Escape would only leave that mode. Only Alt+Space (the system menu) goes on.
      if ((wParam & 0xFFF0) == SC_KEYMENU && lParam != ' ') return 0;
      return std::nullopt;
    case WM_CHAR:
    case WM_SYSCHAR: {
      // Characters without a key press of their own here (input methods, Alt+numpad codes).
      const MSG typed{nullptr, message, wParam, lParam, 0, {}};
      Characters(std::span<const MSG>(&typed, 1), out);
      if (message == WM_CHAR) return 0;
      return std::nullopt;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      MousePress(TMouseButton::Left, message == WM_LBUTTONDBLCLK, wParam, lParam, out);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      MousePress(TMouseButton::Right, message == WM_RBUTTONDBLCLK, wParam, lParam, out);
      return 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      MousePress(TMouseButton::Middle, message == WM_MBUTTONDBLCLK, wParam, lParam, out);
      return 0;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
      MousePress(HIWORD(wParam) == XBUTTON1 ? TMouseButton::X1 : TMouseButton::X2, message == WM_XBUTTONDBLCLK,
                 wParam, lParam, out);
      return TRUE;  // as the X buttons' messages ask
    case kWmPointerDown:
    case kWmPointerUpdate:
    case kWmPointerUp:
    case kWmPointerCaptureChanged:
      return Pointer(message, wParam, lParam, out);
    case WM_TOUCH:
      return Touches(wParam, lParam, out);
    default:
      return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// The wait

namespace {

// Below this much time to a deadline the fallback raises the timer resolution; above it, it
// first waits at the system's resolution (up to 15.6 ms late) to this much before the deadline.
constexpr int64_t kFineStretchUs = 20000;
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803; older systems refuse the flag).
constexpr DWORD kHighResolutionTimer = 0x00000002;

}  // namespace

TMessageWait::TMessageWait(bool highResolution)
    : RaiseResolution([] { timeBeginPeriod(1); }), LowerResolution([] { timeEndPeriod(1); }) {
  if (highResolution) {
    FTimer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
  }
}

TMessageWait::~TMessageWait() {
  if (FTimer != nullptr) CloseHandle(FTimer);
}

void TMessageWait::WaitForMessages(DWORD handles, DWORD milliseconds) {
  // MWMO_INPUTAVAILABLE: messages already seen by PeekMessage but left in the queue count too.
  const DWORD result = MsgWaitForMultipleObjectsEx(handles, handles ? &FTimer : nullptr, milliseconds,
                                                   QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (result == WAIT_FAILED) {
    throw EPlatformError(Format("Cannot wait for window messages: %s", {SystemErrorText(GetLastError())}));
  }
}

void TMessageWait::Wait(int64_t deadline) {
  if (deadline == INT64_MAX) {
    WaitForMessages(0, INFINITE);
    return;
  }
  const int64_t remaining = deadline - MonotonicMicroseconds();
  if (remaining <= 0) return;
  if (FTimer != nullptr) {
    LARGE_INTEGER due;
    due.QuadPart = -remaining * 10;  // relative, in 100 ns units
    if (SetWaitableTimer(FTimer, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForMessages(1, INFINITE);
      CancelWaitableTimer(FTimer);  // when a message came first
      return;
    }
  }
  if (remaining > kFineStretchUs) {
    const int64_t ms = std::min<int64_t>((remaining - kFineStretchUs) / 1000, INFINITE - 1);
    WaitForMessages(0, static_cast<DWORD>(std::max<int64_t>(ms, 1)));
    return;
  }
  // Rounded up: a wait cut short by a millisecond would only come round again.
  RaiseResolution();
  try {
    WaitForMessages(0, static_cast<DWORD>((remaining + 999) / 1000));
  } catch (...) {
    LowerResolution();
    throw;
  }
  LowerResolution();
}

// ---------------------------------------------------------------------------------------------
// Windows

namespace {

constexpr wchar_t kWindowClass[] = L"BrakenfoldWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;  // caption, system menu, sizing, min and max
constexpr DWORD kWindowExStyle = 0;
constexpr UINT_PTR kModalLoopTimer = 1;

class TWin32Platform;

class TWin32Window : public TPlatformWindow {
public:
  explicit TWin32Window(TWin32Platform& platform) : FPlatform(platform) { FInput.Window = this; }
  ~TWin32Window() override;

  void Show() override;
  void SetCaption(const std::string& caption) override;
  void SetClientSize(int width, int height) override;
  void Place(TWindowPlacement placement, int left, int top) override;
  void SetIcon(const TRGBAImage& image) override;
  void DrawableSize(int& width, int& height) override;
  TContext3D* Context() override { return FContext.get(); }
  void SwapBuffers() override {
    if (FContext) FContext->Present();
  }
  int Samples() const override { return FContext ? FContext->Samples() : 0; }
  // Raises EContext3DError when no Direct3D device can draw into the window.
  void CreateContext(int width, int height, int samples) {
    FContext = CreateContextD3D(FHandle, width, height, samples);
  }

  HWND Handle() const { return FHandle; }
  TWin32Input& Input() { return FInput; }
  void Attach(HWND handle);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
  TWin32Platform& FPlatform;
  HWND FHandle = nullptr;
  bool FShown = false;
  HICON FIcon = nullptr;  // set by SetIcon, in place of the class's
  TWin32Input FInput;
  std::unique_ptr<TContextD3D> FContext;  // draws into the client area
};

// ---------------------------------------------------------------------------------------------
// The back end

class TWin32Platform : public TPlatformBackend {
public:
  ~TWin32Platform() override { Shutdown(); }

  std::unique_ptr<TPlatformWindow> CreateWindow(const TWindowSettings& settings) override;
  bool WaitEvent(TPlatformEvent& event, int64_t timeoutUs) override;
  bool CanShowMessageBox() override;
  void ShowMessageBox(const std::string& title, const std::string& text) override;
  void ShowNotice(const std::string& title, const std::string& text) override;
  std::string ProgramFileName() override;
  uintptr_t CodeOffset(const void* address) override;
  std::unique_ptr<TPlatformMedia> OpenMedia(const std::string& path) override;
  void Shutdown() override;

  std::deque<TPlatformEvent>& Queue() { return FQueue; }
  void Forget(TWin32Window* window);
  // The characters TranslateMessage made of the key message now being dispatched to `window`.
  std::span<const MSG> CharsOf(HWND window, UINT message, WPARAM wParam, LPARAM lParam) const;
  // Runs due timers, queued events and painting while Windows' own modal loop has the thread.
  void ServeModalLoop();

  // A failure inside the window procedure, which must never unwind into the system's frames
  // (on x86 it cannot). Inside a call of ours that Raising wraps it is kept and comes out of
  // that call; elsewhere it goes where a handler's failure goes: the loop's error handling.
  void Fail(std::exception_ptr failure);
  // Makes a system call that may send messages to our windows (creating, showing, sizing), and
  // raises a failure the window procedure met meanwhile as that call's own.
  template <class TCall>
  auto Raising(TCall&& call) {
    ++FRaisingCalls;
    struct TDone {
      int& Calls;
      ~TDone() { --Calls; }
    } done{FRaisingCalls};
    auto result = call();
    if (FPending) std::rethrow_exception(std::exchange(FPending, nullptr));
    return result;
  }

private:
  void RegisterWindowClass();
  void Handle(MSG& message);
  bool Take(TPlatformEvent& event);

  ATOM FWindowClass = 0;
  HICON FBigIcon = nullptr, FSmallIcon = nullptr;
  std::vector<TWin32Window*> FWindows;
  std::deque<TPlatformEvent> FQueue;
  std::optional<TMessageWait> FWait;
  MSG FKey{};                  // the key message being dispatched, and
  std::vector<MSG> FKeyChars;  // the characters it typed
  bool FServingModalLoop = false;
  int FRaisingCalls = 0;
  std::exception_ptr FPending;  // the window procedure's failure, for the call that Raising makes
};

// Why the system refused a window or its class (under Wine without a display it says nothing).
std::string RefusalText(DWORD error) { return error != 0 ? SystemErrorText(error) : "no reason given"; }

std::function<void(HWND, UINT)>& MessageProbe() {
  static std::function<void(HWND, UINT)> probe;
  return probe;
}

TWin32Platform& Win32Platform();

LRESULT HandleWindowMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* window = static_cast<TWin32Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    window->Attach(handle);
  }
  auto* window = reinterpret_cast<TWin32Window*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
  if (window == nullptr) return DefWindowProcW(handle, message, wParam, lParam);
  if (MessageProbe()) MessageProbe()(handle, message);
  return window->HandleMessage(message, wParam, lParam);
}

// The edge between Windows and the program: nothing thrown gets past it.
LRESULT CALLBACK WindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    return HandleWindowMessage(handle, message, wParam, lParam);
  } catch (...) {
    try {
      Win32Platform().Fail(std::current_exception());
    } catch (...) {
      // The report failed as well; what is left is to say so.
      std::string className, text;
      DescribeCurrentException(className, text);
      std::fprintf(stderr, "%s: %s\n", className.c_str(), text.c_str());
      std::fflush(stderr);
    }
  }
  // A window being made is refused. Anything else is done with, as far as the system goes:
  // not handed on (WM_CLOSE would destroy the window the application decides about), but a
  // window whose painting failed counts as painted, or it would come back at once for ever.
  if (message == WM_NCCREATE) return FALSE;
  if (message == WM_CREATE) return -1;
  if (message == WM_PAINT) ValidateRect(handle, nullptr);
  return 0;
}

// The outer size of a window whose client area is width x height.
SIZE OuterSize(int width, int height) {
  RECT rect{0, 0, width, height};
  AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Where a window of the given outer size sits centred on the primary monitor's work area; a
// window larger than the area keeps its title bar on it.
POINT CentredPosition(SIZE outer) {
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return POINT{std::max(area.left, area.left + (area.right - area.left - outer.cx) / 2),
               std::max(area.top, area.top + (area.bottom - area.top - outer.cy) / 2)};
}

void TWin32Window::Attach(HWND handle) {
  FHandle = handle;
  FInput.ClientFromScreen = [handle](double x, double y) {
    POINT origin{0, 0};
    ClientToScreen(handle, &origin);
    return TPointF{static_cast<float>(x - origin.x), static_cast<float>(y - origin.y)};
  };
}

TWin32Window::~TWin32Window() {
  FContext.reset();  // before the window it draws into
  if (FHandle != nullptr) DestroyWindow(FHandle);
  if (FIcon != nullptr) DestroyIcon(FIcon);
  FPlatform.Forget(this);
}

void TWin32Window::Show() {
  // The first show follows how the program was started (normal, minimised, maximised).
  FPlatform.Raising([&] { return ShowWindow(FHandle, FShown ? SW_SHOW : SW_SHOWDEFAULT); });
  FShown = true;
}

void TWin32Window::SetCaption(const std::string& caption) {
  FPlatform.Raising([&] { return SetWindowTextW(FHandle, Utf8ToWide(caption).c_str()); });
}

void TWin32Window::SetClientSize(int width, int height) {
  const SIZE outer = OuterSize(width, height);
  FPlatform.Raising([&] {
    return SetWindowPos(FHandle, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

void TWin32Window::Place(TWindowPlacement placement, int left, int top) {
  POINT at{left, top};
  switch (placement) {
    case TWindowPlacement::Centred: {
      RECT rect;
      GetWindowRect(FHandle, &rect);
      at = CentredPosition(SIZE{rect.right - rect.left, rect.bottom - rect.top});
      break;
    }
    case TWindowPlacement::Given: break;
    case TWindowPlacement::System: return;  // where Windows put it
  }
  FPlatform.Raising(
      [&] { return SetWindowPos(FHandle, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); });
}

void TWin32Window::SetIcon(const TRGBAImage& image) {
  if (image.Width <= 0 || image.Height <= 0) return;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = image.Width;
  header.bV5Height = -image.Height;  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  HBITMAP mask = CreateBitmap(image.Width, image.Height, 1, 1, nullptr);
  HICON icon = nullptr;
  if (colour != nullptr && mask != nullptr) {
    auto* out = static_cast<uint8_t*>(bits);
    for (size_t i = 0; i + 3 < image.Pixels.size(); i += 4) {  // RGBA to BGRA
      out[i] = image.Pixels[i + 2];
      out[i + 1] = image.Pixels[i + 1];
      out[i + 2] = image.Pixels[i];
      out[i + 3] = image.Pixels[i + 3];
    }
    ICONINFO info{TRUE, 0, 0, mask, colour};
    icon = CreateIconIndirect(&info);
  }
  if (colour != nullptr) DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  if (icon == nullptr) return;  // the window keeps the class's icon
  if (FIcon != nullptr) DestroyIcon(FIcon);
  FIcon = icon;  // before the messages, which may fail: the window frees it in the end
  FPlatform.Raising([&] {
    SendMessageW(FHandle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    return SendMessageW(FHandle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  });
}

void TWin32Window::DrawableSize(int& width, int& height) {
  RECT rect{};
  GetClientRect(FHandle, &rect);
  width = rect.right - rect.left;
  height = rect.bottom - rect.top;
}

LRESULT TWin32Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      if (FContext) return 1;  // the context paints every pixel
      break;
    case WM_NCDESTROY: {
      HWND handle = FHandle;
      FHandle = nullptr;  // gone: nothing may reach it any more
      return DefWindowProcW(handle, message, wParam, lParam);
    }
    case WM_ENTERSIZEMOVE:
    case WM_ENTERMENULOOP:
      SetTimer(FHandle, kModalLoopTimer, USER_TIMER_MINIMUM, nullptr);
      if (message == WM_ENTERSIZEMOVE && FContext) FContext->SetLiveResize(true);
      break;
    case WM_EXITSIZEMOVE:
    case WM_EXITMENULOOP:
      KillTimer(FHandle, kModalLoopTimer);
      if (message == WM_EXITSIZEMOVE && FContext) {
        // The picture at the size the drag ended with.
        FContext->SetLiveResize(false);
        InvalidateRect(FHandle, nullptr, FALSE);
      }
      break;
    case WM_TIMER:
      if (wParam == kModalLoopTimer) {
        FPlatform.ServeModalLoop();
        return 0;
      }
      break;
    default:
      break;
  }
  const auto result =
      FInput.Translate(message, wParam, lParam, FPlatform.CharsOf(FHandle, message, wParam, lParam), FPlatform.Queue());
  return result ? *result : DefWindowProcW(FHandle, message, wParam, lParam);
}

void TWin32Platform::RegisterWindowClass() {
  if (FWindowClass != 0) return;
  HINSTANCE module = GetModuleHandleW(nullptr);
  // The title bar takes the small size, the task bar and Alt+Tab the large one.
  FBigIcon = static_cast<HICON>(LoadImageW(module, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  FSmallIcon = static_cast<HICON>(LoadImageW(module, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  // Double-clicks arrive as presses of their own (WM_xBUTTONDBLCLK), marked Double.
  windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = module;
  windowClass.hIcon = FBigIcon;
  windowClass.hIconSm = FSmallIcon;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = kWindowClass;
  FWindowClass = RegisterClassExW(&windowClass);
  if (FWindowClass == 0) {
    const DWORD error = GetLastError();
    if (FBigIcon != nullptr) DestroyIcon(FBigIcon);
    if (FSmallIcon != nullptr) DestroyIcon(FSmallIcon);
    FBigIcon = FSmallIcon = nullptr;
    throw EPlatformError(Format("Cannot register the window class: %s", {RefusalText(error)}));
  }
}

std::unique_ptr<TPlatformWindow> TWin32Platform::CreateWindow(const TWindowSettings& settings) {
  RegisterWindowClass();
  const SIZE outer = OuterSize(settings.ClientWidth, settings.ClientHeight);
  POINT at{CW_USEDEFAULT, CW_USEDEFAULT};
  if (settings.Placement == TWindowPlacement::Centred) at = CentredPosition(outer);
  if (settings.Placement == TWindowPlacement::Given) at = POINT{settings.Left, settings.Top};
  auto window = std::make_unique<TWin32Window>(*this);
  // Known before creation: the messages sent while the window is made go to it already.
  FWindows.push_back(window.get());
  HWND handle = nullptr;
  try {
    handle = Raising([&] {
      return CreateWindowExW(kWindowExStyle, kWindowClass, Utf8ToWide(settings.Caption).c_str(), kWindowStyle, at.x,
                             at.y, outer.cx, outer.cy, nullptr, nullptr, GetModuleHandleW(nullptr), window.get());
    });
  } catch (...) {
    window.reset();  // destroys what was made of it
    throw;
  }
  if (handle == nullptr) {
    const DWORD error = GetLastError();
    window.reset();
    throw EPlatformError(Format("Cannot create the window: %s", {RefusalText(error)}));
  }
  // Windows 7 has touch messages only for windows that ask; later systems send pointer messages.
  static const auto registerTouchWindow = User32Function<TRegisterTouchWindow>("RegisterTouchWindow");
  if (SystemGetPointerType() == nullptr && registerTouchWindow != nullptr) registerTouchWindow(handle, 0);
  window->CreateContext(settings.ClientWidth, settings.ClientHeight, settings.Samples);
  return window;
}

void TWin32Platform::Forget(TWin32Window* window) {
  std::erase(FWindows, window);
  // Late events for it find nothing.
  std::erase_if(FQueue, [window](const TPlatformEvent& e) { return e.Window == window; });
}

std::span<const MSG> TWin32Platform::CharsOf(HWND window, UINT message, WPARAM wParam, LPARAM lParam) const {
  if (FKey.hwnd != window || FKey.message != message || FKey.wParam != wParam || FKey.lParam != lParam) return {};
  return FKeyChars;
}

void TWin32Platform::Handle(MSG& message) {
  if (message.message == WM_QUIT) {
    TPlatformEvent e;
    e.Kind = TPlatformEvent::TKind::Quit;
    FQueue.push_back(e);
    return;
  }
  TranslateMessage(&message);
  if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) {
    DispatchMessageW(&message);
    return;
  }
  // The characters of this press are queued now, right behind it: they go with the key-down.
  // (The two ranges leave WM_SYSKEYDOWN and WM_SYSKEYUP, which lie between them, in place.)
  const UINT first = message.message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  const UINT last = message.message == WM_KEYDOWN ? WM_DEADCHAR : WM_SYSDEADCHAR;
  std::vector<MSG> chars;
  MSG typed;
  while (PeekMessageW(&typed, message.hwnd, first, last, PM_REMOVE)) chars.push_back(typed);
  FKey = message;
  FKeyChars = chars;
  DispatchMessageW(&message);
  FKey = MSG{};
  FKeyChars.clear();
  // The system menu opens on Alt+Space through DefWindowProc's handling of the character.
  for (const MSG& c : chars) {
    if (c.message == WM_SYSCHAR || c.message == WM_SYSDEADCHAR) DefWindowProcW(c.hwnd, c.message, c.wParam, c.lParam);
  }
}

bool TWin32Platform::Take(TPlatformEvent& event) {
  if (FQueue.empty()) return false;
  event = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
}

bool TWin32Platform::WaitEvent(TPlatformEvent& event, int64_t timeoutUs) {
  const int64_t start = MonotonicMicroseconds();
  const int64_t deadline = timeoutUs < 0 || timeoutUs > INT64_MAX - start ? INT64_MAX : start + timeoutUs;
  for (;;) {
    if (Take(event)) return true;
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      Handle(message);
      continue;
    }
    if (deadline != INT64_MAX && MonotonicMicroseconds() >= deadline) return false;
    if (!FWait) FWait.emplace();
    FWait->Wait(deadline);
  }
}

void TWin32Platform::Fail(std::exception_ptr failure) {
  if (FRaisingCalls > 0) {
    if (!FPending) FPending = failure;  // the first one is what the call failed of
    return;
  }
  TEventLoop::Current().Guard([&] { std::rethrow_exception(failure); });
}

void TWin32Platform::ServeModalLoop() {
  if (FServingModalLoop) return;  // a handler's own modal loop (its error box) comes here too
  FServingModalLoop = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FServingModalLoop};
  TEventLoop& loop = TEventLoop::Current();
  // The loop's own order: what is queued first, then the timers that are due.
  TPlatformEvent event;
  while (!loop.Terminated() && Take(event)) loop.Dispatch(event);
  if (!loop.Terminated()) loop.FireDueTimers();
  if (!loop.Terminated() && loop.OnIdle) loop.Guard(loop.OnIdle);
}

bool TWin32Platform::CanShowMessageBox() {
  // A service or a scheduled task runs on a window station nobody sees: a box there would wait
  // for ever.
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void TWin32Platform::ShowMessageBox(const std::string& title, const std::string& text) {
  MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(title).c_str(), MB_TASKMODAL | MB_ICONERROR | MB_OK);
}

// The box runs on a thread of its own, with no owner window: the user-interface thread, its
// timers and its painting go on while it is up (an owner on another thread would tie the two
// threads' input together). Like any new window of the foreground program it takes the keyboard
// until it is dismissed. The thread ends when the box is dismissed, or with the program.
struct TNotice {
  std::wstring Title, Text;
};

DWORD WINAPI ShowNoticeBox(void* parameter) {
  std::unique_ptr<TNotice> notice(static_cast<TNotice*>(parameter));
  MessageBoxW(nullptr, notice->Text.c_str(), notice->Title.c_str(), MB_ICONWARNING | MB_OK);
  return 0;
}

void TWin32Platform::ShowNotice(const std::string& title, const std::string& text) {
  auto* notice = new TNotice{Utf8ToWide(title), Utf8ToWide(text)};
  HANDLE thread = CreateThread(nullptr, 0, ShowNoticeBox, notice, 0, nullptr);
  if (thread == nullptr) {
    delete notice;
    return;
  }
  CloseHandle(thread);
}

std::string TWin32Platform::ProgramFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "unknown";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // cut short: the path is longer
  }
  const size_t slash = path.find_last_of(L"\\/");
  return WideToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

uintptr_t TWin32Platform::CodeOffset(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module) ||
      module == nullptr) {
    return reinterpret_cast<uintptr_t>(address);
  }
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module);
}

std::unique_ptr<TPlatformMedia> TWin32Platform::OpenMedia(const std::string& path) {
  EnsureComInitialized();
  return OpenDirectShowMedia(path);
}

void TWin32Platform::Shutdown() {
  FQueue.clear();
  FWait.reset();
  if (FWindowClass != 0 && FWindows.empty()) {
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
    FWindowClass = 0;
    if (FBigIcon != nullptr) DestroyIcon(FBigIcon);
    if (FSmallIcon != nullptr) DestroyIcon(FSmallIcon);
    FBigIcon = FSmallIcon = nullptr;
  }
}

}  // namespace

namespace {

TWin32Platform& Win32Platform() {
  static TWin32Platform platform;
  return platform;
}

}  // namespace

TPlatformBackend& DefaultPlatform() { return Win32Platform(); }

void SetWindowMessageProbe(std::function<void(HWND, UINT)> probe) { MessageProbe() = std::move(probe); }
