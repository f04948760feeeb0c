// The Win32 back end with real windows (under Wine this needs an X display): the window as made
// and placed, messages posted to it coming out of the wait as platform events, the service of
// timers while Windows runs a modal loop, and the program's own name and code offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/EventLoop.h"
#include "app/PlatformWin32.h"
#include "app/Timer.h"
#include "core/System.h"
#include "gpu/Context3D.h"
#include "support/MessageOf.h"

namespace {

using K = TPlatformEvent::TKind;
constexpr wchar_t kWindowClass[] = L"BrakenfoldWindow";

TWindowSettings Settings(const std::string& caption, TWindowPlacement placement = TWindowPlacement::Centred) {
  TWindowSettings settings;
  settings.Caption = caption;
  settings.Placement = placement;
  return settings;
}

// Every event waiting now, in order; the redraws a window asks for on its own left out.
std::vector<TPlatformEvent> Drain() {
  std::vector<TPlatformEvent> events;
  TPlatformEvent event;
  while (DefaultPlatform().WaitEvent(event, 0)) {
    if (event.Kind != K::Redraw) events.push_back(event);
  }
  return events;
}

struct TWindowRig {
  explicit TWindowRig(const std::string& caption, TWindowPlacement placement = TWindowPlacement::Centred)
      : Window(DefaultPlatform().CreateWindow(Settings(caption, placement))),
        Handle(FindWindowW(kWindowClass, Utf8ToWide(caption).c_str())) {
    Drain();
  }
  std::unique_ptr<TPlatformWindow> Window;
  HWND Handle;
};

SIZE ClientSize(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

SIZE IconSize(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return SIZE{0, 0};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return SIZE{bitmap.bmWidth, info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2};
}

RECT WorkArea() {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

TEST(Win32Window, MadeHiddenWithItsCaptionClientSizeFrameAndIcon) {
  TWindowRig rig("Brakenfold \xC3\xBC");  // UTF-8 in, UTF-16 on the window
  ASSERT_NE(rig.Handle, nullptr);
  EXPECT_FALSE(IsWindowVisible(rig.Handle));
  EXPECT_TRUE(IsWindowUnicode(rig.Handle));
  wchar_t caption[64] = {};
  GetWindowTextW(rig.Handle, caption, 64);
  EXPECT_EQ(std::wstring(caption), L"Brakenfold \u00FC");

  const LONG_PTR style = GetWindowLongPtrW(rig.Handle, GWL_STYLE);
  for (LONG_PTR part : {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX}) {
    EXPECT_EQ(style & part, part) << std::hex << part;
  }
  const SIZE client = ClientSize(rig.Handle);
  EXPECT_EQ(client.cx, 640);
  EXPECT_EQ(client.cy, 480);
  int width = 0, height = 0;
  rig.Window->DrawableSize(width, height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  // A Direct3D context draws into it, with the four samples asked for (Wine's devices have them).
  EXPECT_NE(rig.Window->Context(), nullptr);
  EXPECT_EQ(rig.Window->Samples(), 4);

  // The class carries the program's MAINICON in the title bar's and the task bar's sizes.
  const auto big = reinterpret_cast<HICON>(GetClassLongPtrW(rig.Handle, GCLP_HICON));
  const auto small = reinterpret_cast<HICON>(GetClassLongPtrW(rig.Handle, GCLP_HICONSM));
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(IconSize(big).cx, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(IconSize(big).cy, GetSystemMetrics(SM_CYICON));
  EXPECT_EQ(IconSize(small).cx, GetSystemMetrics(SM_CXSMICON));
  EXPECT_EQ(IconSize(small).cy, GetSystemMetrics(SM_CYSMICON));

  // Centred on the primary monitor's work area.
  RECT outer{};
  GetWindowRect(rig.Handle, &outer);
  const RECT area = WorkArea();
  EXPECT_NEAR((outer.left + outer.right) / 2.0, (area.left + area.right) / 2.0, 1.0);
  EXPECT_NEAR((outer.top + outer.bottom) / 2.0, (area.top + area.bottom) / 2.0, 1.0);
}

TEST(Win32Window, PlacedAndSizedAsAsked) {
  TWindowSettings settings = Settings("placed", TWindowPlacement::Given);
  settings.Left = 30;
  settings.Top = 40;
  settings.ClientWidth = 300;
  settings.ClientHeight = 200;
  auto window = DefaultPlatform().CreateWindow(settings);
  HWND handle = FindWindowW(kWindowClass, L"placed");
  ASSERT_NE(handle, nullptr);
  RECT outer{};
  GetWindowRect(handle, &outer);
  EXPECT_EQ(outer.left, 30);
  EXPECT_EQ(outer.top, 40);
  EXPECT_EQ(ClientSize(handle).cx, 300);
  EXPECT_EQ(ClientSize(handle).cy, 200);

  window->SetClientSize(320, 240);
  window->Place(TWindowPlacement::Given, 50, 60);
  GetWindowRect(handle, &outer);
  EXPECT_EQ(outer.left, 50);
  EXPECT_EQ(outer.top, 60);
  EXPECT_EQ(ClientSize(handle).cx, 320);
  EXPECT_EQ(ClientSize(handle).cy, 240);

  window->Place(TWindowPlacement::System, 0, 0);  // stays where it is
  GetWindowRect(handle, &outer);
  EXPECT_EQ(outer.left, 50);

  window->Place(TWindowPlacement::Centred, 0, 0);  // with its new size
  GetWindowRect(handle, &outer);
  const RECT area = WorkArea();
  EXPECT_NEAR((outer.left + outer.right) / 2.0, (area.left + area.right) / 2.0, 1.0);
  EXPECT_NEAR((outer.top + outer.bottom) / 2.0, (area.top + area.bottom) / 2.0, 1.0);

  window->SetCaption("renamed \xE2\x82\xAC");
  EXPECT_EQ(FindWindowW(kWindowClass, L"renamed \u20AC"), handle);
}

LPARAM KeyLParam(UINT scanCode, bool repeat = false, bool alt = false) {
  return static_cast<LPARAM>(1 | scanCode << 16 | (alt ? 1u << 29 : 0) | (repeat ? 1u << 30 : 0));
}

TEST(Win32Window, EachKeyPressComesOutOnceWithTheCharacterItTyped) {
  TWindowRig rig("keys");
  ASSERT_NE(rig.Handle, nullptr);
  // TranslateMessage makes the characters of these presses, as of real ones.
  PostMessageW(rig.Handle, WM_KEYDOWN, 'A', KeyLParam(0x1E));
  PostMessageW(rig.Handle, WM_KEYDOWN, 'A', KeyLParam(0x1E, true));
  PostMessageW(rig.Handle, WM_KEYDOWN, VK_ESCAPE, KeyLParam(0x01));
  PostMessageW(rig.Handle, WM_KEYDOWN, VK_LEFT, KeyLParam(0x4B));
  PostMessageW(rig.Handle, WM_KEYDOWN, VK_SPACE, KeyLParam(0x39));
  const auto events = Drain();
  const std::pair<uint16_t, char16_t> expected[] = {{'A', u'a'}, {'A', u'a'}, {27, 0}, {37, 0}, {32, u' '}};
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].Kind, K::KeyDown);
    EXPECT_EQ(events[i].Key, expected[i].first);
    EXPECT_EQ(events[i].KeyChar, expected[i].second);
    EXPECT_EQ(events[i].Window, rig.Window.get());
  }
}

TEST(Win32Window, AltF4IsAKeyPressAndThenACloseThatLeavesTheWindowToTheApplication) {
  TWindowRig rig("alt f4");
  ASSERT_NE(rig.Handle, nullptr);
  PostMessageW(rig.Handle, WM_SYSKEYDOWN, VK_F4, KeyLParam(0x3E, false, true));
  const auto events = Drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Kind, K::KeyDown);
  EXPECT_EQ(events[0].Key, VK_F4);
  EXPECT_EQ(events[1].Kind, K::Close);
  EXPECT_EQ(events[1].Window, rig.Window.get());
  EXPECT_TRUE(IsWindow(rig.Handle));
}

// The messages Windows sends the window while the test's posted keys are dispatched: whether a
// menu mode was entered.
class TSentMessages {
public:
  TSentMessages() : FHook(SetWindowsHookExW(WH_CALLWNDPROC, Record, nullptr, GetCurrentThreadId())) {
    Seen().clear();
  }
  ~TSentMessages() { UnhookWindowsHookEx(FHook); }
  bool Hooked() const { return FHook != nullptr; }
  bool Contains(UINT message) const { return std::find(Seen().begin(), Seen().end(), message) != Seen().end(); }

private:
  static std::vector<UINT>& Seen() {
    static std::vector<UINT> seen;
    return seen;
  }
  static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) Seen().push_back(reinterpret_cast<const CWPSTRUCT*>(lParam)->message);
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  HHOOK FHook;
};

// Alt or F10 pressed and released alone (or Alt with a letter) fire like any key, and enter no
// menu mode: the key after them and Escape come out as presses. Alt+Space still opens the
// system menu, which takes the next key itself. (Wine 8 enters no menu mode for Alt or F10
// alone on a window without a menu bar even when DefWindowProc is asked to; Windows does, and
// the translation's table test shows that the request never gets there.)
TEST(Win32Window, AltAndF10AloneFireAndLeaveTheNextKeysToTheWindow) {
  struct TPost {
    UINT Message;
    WPARAM Key;
    LPARAM Parameter;
  };
  const LPARAM altDown = KeyLParam(0x38, false, true), altUp = altDown | LPARAM(3) << 30;
  const LPARAM f10Down = KeyLParam(0x44), f10Up = f10Down | LPARAM(3) << 30;
  struct TCase {
    const char* Name;
    std::vector<TPost> Keys;  // followed by A and Escape
    std::vector<uint16_t> Expected;
    bool MenuMode;
  } cases[] = {
      {"alt alone", {{WM_SYSKEYDOWN, VK_MENU, altDown}, {WM_SYSKEYUP, VK_MENU, altUp}}, {18, 'A', 27}, false},
      {"f10 alone", {{WM_SYSKEYDOWN, VK_F10, f10Down}, {WM_SYSKEYUP, VK_F10, f10Up}}, {121, 'A', 27}, false},
      {"alt twice",
       {{WM_SYSKEYDOWN, VK_MENU, altDown}, {WM_SYSKEYUP, VK_MENU, altUp}, {WM_SYSKEYDOWN, VK_MENU, altDown},
        {WM_SYSKEYUP, VK_MENU, altUp}},
       {18, 18, 'A', 27},
       false},
      {"alt+a",
       {{WM_SYSKEYDOWN, VK_MENU, altDown}, {WM_SYSKEYDOWN, 'A', KeyLParam(0x1E, false, true)},
        {WM_SYSKEYUP, 'A', KeyLParam(0x1E, false, true) | LPARAM(3) << 30}, {WM_SYSKEYUP, VK_MENU, altUp}},
       {18, 'A', 'A', 27},
       false},
      // The system menu is the system's: the A goes to it, and Escape closes it.
      {"alt+space",
       {{WM_SYSKEYDOWN, VK_MENU, altDown}, {WM_SYSKEYDOWN, VK_SPACE, KeyLParam(0x39, false, true)}},
       {18, 32},
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWindowRig rig(c.Name);
    ASSERT_NE(rig.Handle, nullptr);
    rig.Window->Show();  // a menu is tracked only on a visible, active window
    SetForegroundWindow(rig.Handle);
    SetActiveWindow(rig.Handle);
    SetFocus(rig.Handle);
    Drain();
    TSentMessages sent;
    ASSERT_TRUE(sent.Hooked());
    for (const TPost& key : c.Keys) PostMessageW(rig.Handle, key.Message, key.Key, key.Parameter);
    PostMessageW(rig.Handle, WM_KEYDOWN, 'A', KeyLParam(0x1E));
    PostMessageW(rig.Handle, WM_KEYDOWN, VK_ESCAPE, KeyLParam(0x01));
    std::vector<uint16_t> keys;
    for (const TPlatformEvent& event : Drain()) {
      if (event.Kind == K::KeyDown) keys.push_back(event.Key);
    }
    // The system asked for the menu mode every time (Alt's release, F10's, the letter, the
    // space); the window entered it for the space only.
    EXPECT_TRUE(sent.Contains(WM_SYSCOMMAND));
    EXPECT_EQ(sent.Contains(WM_ENTERMENULOOP), c.MenuMode);
    if (c.MenuMode) {
      // What the menu did with the keys is the system's affair; they did not come to us.
      ASSERT_GE(keys.size(), c.Expected.size());
      keys.resize(c.Expected.size());
    }
    EXPECT_EQ(keys, c.Expected);
    EXPECT_TRUE(IsWindow(rig.Handle));
  }
}

TEST(Win32Window, MousePressesCloseAndQuit) {
  TWindowRig rig("mouse");
  ASSERT_NE(rig.Handle, nullptr);
  PostMessageW(rig.Handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(12, 34));
  PostMessageW(rig.Handle, WM_LBUTTONUP, 0, MAKELPARAM(12, 34));
  PostMessageW(rig.Handle, WM_XBUTTONDBLCLK, MAKEWPARAM(MK_XBUTTON1, XBUTTON1), MAKELPARAM(600, 470));
  PostMessageW(rig.Handle, WM_CLOSE, 0, 0);
  PostQuitMessage(0);
  const auto events = Drain();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].Kind, K::MouseDown);
  EXPECT_EQ(events[0].Button, TMouseButton::Left);
  EXPECT_EQ(events[0].X, 12);
  EXPECT_EQ(events[0].Y, 34);
  EXPECT_EQ(events[0].Window, rig.Window.get());
  EXPECT_EQ(events[1].Kind, K::MouseDown);
  EXPECT_EQ(events[1].Button, TMouseButton::X1);
  EXPECT_TRUE(events[1].Shift.Contains(TShiftStateItem::Double));
  EXPECT_EQ(events[1].X, 600);
  EXPECT_EQ(events[2].Kind, K::Close);
  EXPECT_EQ(events[3].Kind, K::Quit);
  EXPECT_TRUE(IsWindow(rig.Handle));
}

// Mouse presses as the system's input makes them: the extra information rides with the press,
// and one that carries the touch signature (a press Windows made up from a touch) is dropped.
TEST(Win32Window, InputPressesComeOutButThoseMadeFromTouchesDoNot) {
  TWindowRig rig("shown");
  ASSERT_NE(rig.Handle, nullptr);
  rig.Window->Show();
  SetForegroundWindow(rig.Handle);
  POINT centre{320, 240};
  ClientToScreen(rig.Handle, &centre);
  SetCursorPos(centre.x, centre.y);
  Drain();
  auto click = [](ULONG_PTR extra) {
    INPUT inputs[2] = {};
    for (INPUT& input : inputs) {
      input.type = INPUT_MOUSE;
      input.mi.dwExtraInfo = extra;
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    return SendInput(2, inputs, sizeof(INPUT));
  };
  // Each click is followed by a key press as a marker: input keeps its order (posted messages
  // would overtake it), so the click is through when the key comes out.
  auto pressesOf = [&](ULONG_PTR extra) {
    EXPECT_EQ(click(extra), 2u);
    INPUT key{};
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = VK_F24;
    EXPECT_EQ(SendInput(1, &key, sizeof(INPUT)), 1u);
    key.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &key, sizeof(INPUT));
    std::vector<TPlatformEvent> presses;
    TPlatformEvent event;
    while (DefaultPlatform().WaitEvent(event, 10000000) && !(event.Kind == K::KeyDown && event.Key == VK_F24)) {
      if (event.Kind == K::MouseDown) presses.push_back(event);
    }
    return presses;
  };
  auto presses = pressesOf(0);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].Button, TMouseButton::Left);
  EXPECT_EQ(presses[0].X, 320);
  EXPECT_EQ(presses[0].Y, 240);
  EXPECT_EQ(pressesOf(0xFF515781).size(), 0u);  // from a touch
  EXPECT_EQ(pressesOf(0xFF515701).size(), 1u);  // from a pen
}

TEST(Win32Window, APostFromAnotherThreadWakesAnEndlessWait) {
  TWindowRig rig("woken");
  ASSERT_NE(rig.Handle, nullptr);
  std::thread poster([handle = rig.Handle] { PostMessageW(handle, WM_CLOSE, 0, 0); });
  TPlatformEvent event;
  do {
    ASSERT_TRUE(DefaultPlatform().WaitEvent(event, -1));
  } while (event.Kind == K::Redraw);
  poster.join();
  EXPECT_EQ(event.Kind, K::Close);
}

TEST(Win32Window, TheEventsOfAFreedWindowAreDropped) {
  TWindowRig rig("freed");
  ASSERT_NE(rig.Handle, nullptr);
  SendMessageW(rig.Handle, WM_CLOSE, 0, 0);  // queued at once
  SendMessageW(rig.Handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480));
  rig.Window.reset();
  EXPECT_FALSE(IsWindow(rig.Handle));
  TPlatformEvent event;
  EXPECT_FALSE(DefaultPlatform().WaitEvent(event, 0));
}

TEST(Win32Window, GivenAnIconItShowsThatOne) {
  TWindowRig rig("icon");
  ASSERT_NE(rig.Handle, nullptr);
  TRGBAImage image;
  image.Width = 4;
  image.Height = 2;
  image.Pixels.assign(4 * 2 * 4, 0x80);
  rig.Window->SetIcon(image);
  const auto icon = reinterpret_cast<HICON>(SendMessageW(rig.Handle, WM_GETICON, ICON_BIG, 0));
  ASSERT_NE(icon, nullptr);
  EXPECT_NE(icon, reinterpret_cast<HICON>(GetClassLongPtrW(rig.Handle, GCLP_HICON)));
  EXPECT_EQ(IconSize(icon).cx, 4);
  EXPECT_EQ(IconSize(icon).cy, 2);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(rig.Handle, WM_GETICON, ICON_SMALL, 0)), icon);
}

// While the user drags the window, Windows' own loop has the thread: the timers still fire and
// the queued events still reach the application.
TEST(Win32Window, TimersAndEventsAreServedWhileWindowsRunsItsModalLoop) {
  TWindowRig rig("modal");
  ASSERT_NE(rig.Handle, nullptr);
  TEventLoop& loop = TEventLoop::Current();
  std::vector<K> dispatched;
  loop.OnEvent = [&](const TPlatformEvent& e) { dispatched.push_back(e.Kind); };
  bool fired = false;
  TTimer* timer = New<TTimer>(nullptr);
  timer->SetInterval(20);
  timer->OnTimer = [&](TComponent*) { fired = true; };

  SendMessageW(rig.Handle, WM_ENTERSIZEMOVE, 0, 0);
  SendMessageW(rig.Handle, WM_CLOSE, 0, 0);  // an event waiting for the application
  // A stand-in for DefWindowProc's loop, which knows nothing of ours; ended at the latest by a
  // thread timer, so that a fault fails the test instead of hanging it.
  const UINT_PTR guard = SetTimer(nullptr, 0, 20000, nullptr);
  MSG message;
  while (!(fired && !dispatched.empty()) && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == WM_TIMER && message.wParam == guard) break;
    DispatchMessageW(&message);
  }
  KillTimer(nullptr, guard);
  SendMessageW(rig.Handle, WM_EXITSIZEMOVE, 0, 0);
  loop.OnEvent = nullptr;
  delete timer;

  EXPECT_TRUE(fired);
  ASSERT_FALSE(dispatched.empty());
  EXPECT_EQ(dispatched[0], K::Close);
}

// ---- failures inside the window procedure ----

// While it lives, the window procedure fails with `failure` on every message `message` for the
// back end's windows; the failures that reach the event loop's error handling are noted.
class TFailingMessage {
public:
  TFailingMessage(UINT message, std::function<void()> failure) {
    SetWindowMessageProbe([message, failure](HWND, UINT m) {
      if (m == message) failure();
    });
    TEventLoop::Current().OnException = [this] {
      try {
        throw;
      } catch (const Exception& e) {
        Reported.push_back(std::string(e.ClassName()) + ": " + e.Message());
      } catch (...) {
        Reported.push_back("?");
      }
    };
  }
  ~TFailingMessage() {
    SetWindowMessageProbe(nullptr);
    TEventLoop::Current().OnException = nullptr;
  }
  std::vector<std::string> Reported;
};

void Boom() { throw EPlatformError("boom"); }

std::vector<uint16_t> KeysOf(const std::vector<TPlatformEvent>& events) {
  std::vector<uint16_t> keys;
  for (const TPlatformEvent& event : events) {
    if (event.Kind == K::KeyDown) keys.push_back(event.Key);
  }
  return keys;
}

// A failure while the message loop runs goes where a handler's failure goes, once, and the loop
// goes on: in a message the loop dispatches, in one DefWindowProc sends from inside the system
// (Alt+F4: WM_SYSCOMMAND, then WM_CLOSE), in painting, and in Windows' own modal loop (whose
// timer serves the game's timers while the frame is dragged). The device's loss keeps its class,
// by which the application ends the program.
TEST(Win32Window, AFailureInsideTheWindowProcedureIsReportedAsAHandlersAndTheLoopGoesOn) {
  constexpr UINT kFailing = WM_APP + 1;
  struct TCase {
    const char* Name;
    UINT Message;
    std::function<void()> Failure;
    std::function<void(HWND)> Cause;
    std::vector<uint16_t> Keys;  // what comes out, up to the A posted after the cause
    const char* Report;
    bool Once;  // a shown window may be painted more than once (the display's own exposures)
  } cases[] = {
      {"dispatched", kFailing, Boom, [](HWND w) { PostMessageW(w, kFailing, 0, 0); }, {'A'}, "EPlatformError: boom", true},
      {"sent by DefWindowProc", WM_CLOSE, Boom,
       [](HWND w) { PostMessageW(w, WM_SYSKEYDOWN, VK_F4, KeyLParam(0x3E, false, true)); }, {VK_F4, 'A'},
       "EPlatformError: boom", true},
      // Painted only while shown; DefWindowProc validates the window, so the failure does not
      // come back at once for ever.
      {"painting", WM_PAINT, Boom,
       [](HWND w) {
         ShowWindow(w, SW_SHOWNA);
         InvalidateRect(w, nullptr, FALSE);
       },
       {'A'}, "EPlatformError: boom", false},
      {"modal loop", WM_TIMER, [] { throw EDeviceUnavailable("gone"); },
       [](HWND w) {
         // A stand-in for DefWindowProc's loop while the frame is dragged, up to the first timer.
         SendMessageW(w, WM_ENTERSIZEMOVE, 0, 0);
         MSG message;
         while (GetMessageW(&message, nullptr, 0, 0) > 0) {
           DispatchMessageW(&message);
           if (message.message == WM_TIMER) break;
         }
         SendMessageW(w, WM_EXITSIZEMOVE, 0, 0);
       },
       {'A'}, "EDeviceUnavailable: gone", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWindowRig rig(c.Name);
    ASSERT_NE(rig.Handle, nullptr);
    TFailingMessage failing(c.Message, c.Failure);
    c.Cause(rig.Handle);
    PostMessageW(rig.Handle, WM_KEYDOWN, 'A', KeyLParam(0x1E));
    EXPECT_EQ(KeysOf(Drain()), c.Keys);
    ASSERT_FALSE(failing.Reported.empty());
    if (c.Once) {
      EXPECT_EQ(failing.Reported.size(), 1u);
    }
    for (const std::string& report : failing.Reported) EXPECT_EQ(report, c.Report);
    EXPECT_TRUE(IsWindow(rig.Handle));
  }
}

// Before the loop runs, a failure while a window is made or shown is the failure of that call:
// the application then reports a failed start ("Application Error", exit code 1).
TEST(Win32Window, AFailureWhileAWindowIsMadeOrShownComesOutOfThatCall) {
  {
    TFailingMessage failing(WM_CREATE, Boom);
    EXPECT_EQ(MessageOf<EPlatformError>([] { DefaultPlatform().CreateWindow(Settings("refused")); }), "boom");
    EXPECT_EQ(FindWindowW(kWindowClass, L"refused"), nullptr) << "a window is left behind";
    EXPECT_TRUE(failing.Reported.empty());
  }
  TWindowRig rig("not shown");
  ASSERT_NE(rig.Handle, nullptr);
  {
    TFailingMessage failing(WM_SHOWWINDOW, Boom);
    EXPECT_EQ(MessageOf<EPlatformError>([&] { rig.Window->Show(); }), "boom");
    EXPECT_TRUE(failing.Reported.empty());
  }
  // Once the failure has gone, the window shows.
  rig.Window->Show();
  EXPECT_TRUE(IsWindowVisible(rig.Handle));
  Drain();
}

[[gnu::noinline]] int SomeCode(int x) { return x * 3 + 1; }

TEST(Win32Platform, ProgramNameAndCodeOffsets) {
  EXPECT_EQ(DefaultPlatform().ProgramFileName(), "win_platform_window_tests.exe");
  // An offset into this program's image: inside it, and the address less the image's base.
  const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const void* code = reinterpret_cast<const void*>(&SomeCode);
  const uintptr_t offset = DefaultPlatform().CodeOffset(code);
  EXPECT_LT(offset, nt->OptionalHeader.SizeOfImage);
  EXPECT_EQ(base + offset, code);
}

}  // namespace
