// The Win32 back end without a window: the translation of window messages into the platform's
// events (through fake seams for the key state, the message's extra information, pointer kinds
// and touch contacts), and the wait for messages or a deadline.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <thread>

#include "app/PlatformWin32.h"
#include "core/System.h"

namespace {

using K = TPlatformEvent::TKind;
using S = TShiftStateItem;

MSG Typed(char16_t unit, UINT message = WM_CHAR) {
  MSG m{};
  m.message = message;
  m.wParam = unit;
  return m;
}

const auto kTouchHandle = reinterpret_cast<HTOUCHINPUT>(0x5150);

// A translator with every seam faked: keys held, the extra information of the message, the kind
// of each pointer and the contacts behind one WM_TOUCH handle. The client area's origin lies at
// (100, 50) on the screen.
struct Rig {
  Rig() {
    Input.Window = Window;
    Input.KeyHeld = [this](int key) { return Held.count(key) > 0; };
    Input.ExtraInfo = [this] { return Extra; };
    Input.PointerType = [this](UINT32 id, DWORD& type) {
      const auto kind = Pointers.find(id);
      if (kind == Pointers.end()) return false;
      type = kind->second;
      return true;
    };
    Input.TouchInputs = [this](HTOUCHINPUT handle, UINT count, std::vector<TOUCHINPUT>& out) {
      if (handle != kTouchHandle || count != Contacts.size()) return false;
      out = Contacts;
      ++Closed;
      return true;
    };
    Input.ClientFromScreen = [](double x, double y) {
      return TPointF{static_cast<float>(x - 100), static_cast<float>(y - 50)};
    };
  }
  std::optional<LRESULT> Send(UINT message, WPARAM wParam, LPARAM lParam, const std::vector<MSG>& chars = {}) {
    Out.clear();
    return Input.Translate(message, wParam, lParam, chars, Out);
  }

  TWin32Input Input;
  TPlatformWindow* Window = reinterpret_cast<TPlatformWindow*>(0x1000);
  std::set<int> Held;
  LPARAM Extra = 0;
  std::map<UINT32, DWORD> Pointers;
  std::vector<TOUCHINPUT> Contacts;
  int Closed = 0;
  std::deque<TPlatformEvent> Out;
};

struct TKeyCase {
  const char* Name;
  UINT Message;
  WPARAM VirtualKey;
  std::vector<MSG> Chars;  // what TranslateMessage made of the press
  std::set<int> Held;
  std::vector<std::pair<uint16_t, char16_t>> Expected;  // Key and KeyChar of each event
  TShiftState Shift;
  bool ToDefWindowProc;
};

TEST(Win32Input, EveryKeyPressGivesItsCodeWithTheCharacterItTyped) {
  const TKeyCase cases[] = {
      {"letter", WM_KEYDOWN, 'A', {Typed(u'a')}, {}, {{'A', u'a'}}, {}, false},
      {"capital", WM_KEYDOWN, 'A', {Typed(u'A')}, {VK_SHIFT}, {{'A', u'A'}}, {S::Shift}, false},
      {"digit with shift", WM_KEYDOWN, '1', {Typed(u'!')}, {VK_SHIFT}, {{'1', u'!'}}, {S::Shift}, false},
      {"space", WM_KEYDOWN, VK_SPACE, {Typed(u' ')}, {}, {{32, u' '}}, {}, false},
      {"minus", WM_KEYDOWN, VK_OEM_MINUS, {Typed(u'-')}, {}, {{189, u'-'}}, {}, false},
      {"keypad 5", WM_KEYDOWN, VK_NUMPAD5, {Typed(u'5')}, {}, {{101, u'5'}}, {}, false},
      // Keys whose character is a control character: the code says it all, as on Linux.
      {"escape", WM_KEYDOWN, VK_ESCAPE, {Typed(27)}, {}, {{27, 0}}, {}, false},
      {"escape with modifiers", WM_KEYDOWN, VK_ESCAPE, {Typed(27)}, {VK_SHIFT, VK_CONTROL}, {{27, 0}},
       {S::Shift, S::Ctrl}, false},
      {"tab", WM_KEYDOWN, VK_TAB, {Typed(9)}, {}, {{9, 0}}, {}, false},
      {"return", WM_KEYDOWN, VK_RETURN, {Typed(13)}, {}, {{13, 0}}, {}, false},
      {"backspace", WM_KEYDOWN, VK_BACK, {Typed(8)}, {}, {{8, 0}}, {}, false},
      {"ctrl+c", WM_KEYDOWN, 'C', {Typed(3)}, {VK_CONTROL}, {{'C', 0}}, {S::Ctrl}, false},
      // Keys that type nothing.
      {"left", WM_KEYDOWN, VK_LEFT, {}, {}, {{37, 0}}, {}, false},
      {"f1", WM_KEYDOWN, VK_F1, {}, {}, {{112, 0}}, {}, false},
      {"shift alone", WM_KEYDOWN, VK_SHIFT, {}, {VK_SHIFT}, {{16, 0}}, {S::Shift}, false},
      {"windows key", WM_KEYDOWN, VK_LWIN, {}, {VK_LWIN}, {{91, 0}}, {S::Command}, false},
      {"volume up", WM_KEYDOWN, VK_VOLUME_UP, {}, {}, {{0xAF, 0}}, {}, false},
      {"unassigned", WM_KEYDOWN, 0xFF, {}, {}, {{255, 0}}, {}, false},
      {"no code at all", WM_KEYDOWN, 0, {}, {}, {{255, 0}}, {}, false},  // never 0, never 27
      {"dead key", WM_KEYDOWN, VK_OEM_6, {Typed(u'\u00B4', WM_DEADCHAR)}, {}, {{221, 0}}, {}, false},
      {"after a dead key", WM_KEYDOWN, 'E', {Typed(u'\u00E9')}, {}, {{'E', u'\u00E9'}}, {}, false},
      {"dead key not combining", WM_KEYDOWN, 'X', {Typed(u'\u00B4'), Typed(u'x')}, {}, {{'X', u'\u00B4'}, {0, u'x'}},
       {}, false},
      {"AltGr+E", WM_KEYDOWN, 'E', {Typed(u'\u20AC')}, {VK_CONTROL, VK_MENU}, {{'E', u'\u20AC'}}, {S::Ctrl, S::Alt},
       false},
      {"beyond 16 bits", WM_KEYDOWN, VK_PACKET, {Typed(0xD83D), Typed(0xDE00)}, {},
       {{231, u'\uFFFD'}}, {}, false},
      // System keys are Windows' too (Alt+F4, F10, the system menu).
      {"alt+f4", WM_SYSKEYDOWN, VK_F4, {}, {VK_MENU}, {{115, 0}}, {S::Alt}, true},
      {"alt alone", WM_SYSKEYDOWN, VK_MENU, {}, {VK_MENU}, {{18, 0}}, {S::Alt}, true},
      {"f10", WM_SYSKEYDOWN, VK_F10, {}, {}, {{121, 0}}, {}, true},
      {"alt+a", WM_SYSKEYDOWN, 'A', {Typed(u'a', WM_SYSCHAR)}, {VK_MENU}, {{'A', u'a'}}, {S::Alt}, true},
      {"alt+space", WM_SYSKEYDOWN, VK_SPACE, {Typed(u' ', WM_SYSCHAR)}, {VK_MENU}, {{32, u' '}}, {S::Alt}, true},
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Rig rig;
    rig.Held = c.Held;
    const auto result = rig.Send(c.Message, c.VirtualKey, 1, c.Chars);
    EXPECT_EQ(result.has_value(), !c.ToDefWindowProc);
    if (result) {
      EXPECT_EQ(*result, 0);
    }
    ASSERT_EQ(rig.Out.size(), c.Expected.size());
    for (size_t i = 0; i < c.Expected.size(); ++i) {
      EXPECT_EQ(rig.Out[i].Kind, K::KeyDown);
      EXPECT_EQ(rig.Out[i].Key, c.Expected[i].first);
      EXPECT_EQ(rig.Out[i].KeyChar, c.Expected[i].second);
      EXPECT_TRUE(rig.Out[i].Shift == c.Shift);
      EXPECT_EQ(rig.Out[i].Window, rig.Window);
    }
  }
}

TEST(Win32Input, AutoRepeatsArePressesToo) {
  Rig rig;
  std::deque<TPlatformEvent> out;
  // lParam: repeat count 1, scan code of A; from the second on, bit 30 says the key was down.
  const LPARAM first = 1 | (0x1E << 16), repeat = first | (1 << 30);
  const MSG a = Typed(u'a');
  for (LPARAM lParam : {first, repeat, repeat}) {
    rig.Input.Translate(WM_KEYDOWN, 'A', lParam, std::span<const MSG>(&a, 1), out);
  }
  ASSERT_EQ(out.size(), 3u);
  for (const TPlatformEvent& e : out) {
    EXPECT_EQ(e.Key, 'A');
    EXPECT_EQ(e.KeyChar, u'a');
  }
}

TEST(Win32Input, CharactersWithoutTheirKeyPress) {
  Rig rig;
  // An input method's result or an Alt+numpad code: the character alone, code 0.
  rig.Held = {VK_SHIFT};
  auto result = rig.Send(WM_CHAR, 0xE9, 1);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(rig.Out.size(), 1u);
  EXPECT_EQ(rig.Out[0].Kind, K::KeyDown);
  EXPECT_EQ(rig.Out[0].Key, 0);
  EXPECT_EQ(rig.Out[0].KeyChar, u'\u00E9');
  EXPECT_TRUE(rig.Out[0].Shift == TShiftState{S::Shift});
  // A system character goes on to DefWindowProc as well.
  result = rig.Send(WM_SYSCHAR, 'q', 1);
  EXPECT_FALSE(result.has_value());
  ASSERT_EQ(rig.Out.size(), 1u);
  EXPECT_EQ(rig.Out[0].KeyChar, u'q');
  // Control characters and dead keys alone say nothing.
  for (UINT message : {WM_CHAR, WM_SYSCHAR, WM_DEADCHAR, WM_SYSDEADCHAR}) {
    rig.Send(message, message == WM_CHAR || message == WM_SYSCHAR ? 27 : 0xB4, 1);
    EXPECT_TRUE(rig.Out.empty()) << message;
  }
}

TEST(Win32Input, EveryMouseButtonPressesOnceButTouchesMakeNoMousePresses) {
  struct TCase {
    UINT Message;
    WPARAM WParam;
    TMouseButton Button;
    TShiftState Shift;
    LRESULT Result;
  } cases[] = {
      {WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, TMouseButton::Left, {S::Left, S::Ctrl, S::Alt}, 0},
      {WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL, TMouseButton::Right, {S::Right, S::Ctrl, S::Alt}, 0},
      {WM_MBUTTONDOWN, MK_MBUTTON | MK_CONTROL, TMouseButton::Middle, {S::Middle, S::Ctrl, S::Alt}, 0},
      {WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON1 | MK_CONTROL, XBUTTON1), TMouseButton::X1, {S::Ctrl, S::Alt}, TRUE},
      {WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON2 | MK_CONTROL, XBUTTON2), TMouseButton::X2, {S::Ctrl, S::Alt}, TRUE},
      {WM_LBUTTONDBLCLK, MK_LBUTTON | MK_CONTROL, TMouseButton::Left, {S::Left, S::Double, S::Ctrl, S::Alt}, 0},
      {WM_RBUTTONDBLCLK, MK_RBUTTON | MK_CONTROL, TMouseButton::Right, {S::Right, S::Double, S::Ctrl, S::Alt}, 0},
      {WM_MBUTTONDBLCLK, MK_MBUTTON | MK_CONTROL, TMouseButton::Middle, {S::Middle, S::Double, S::Ctrl, S::Alt}, 0},
      {WM_XBUTTONDBLCLK, MAKEWPARAM(MK_XBUTTON2 | MK_CONTROL, XBUTTON2), TMouseButton::X2,
       {S::Double, S::Ctrl, S::Alt}, TRUE},
      // Other buttons held at the time show too.
      {WM_RBUTTONDOWN, MK_RBUTTON | MK_LBUTTON | MK_SHIFT | MK_CONTROL, TMouseButton::Right,
       {S::Left, S::Right, S::Shift, S::Ctrl, S::Alt}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "message " << c.Message << " wParam " << c.WParam);
    Rig rig;
    rig.Held = {VK_MENU};
    auto result = rig.Send(c.Message, c.WParam, MAKELPARAM(12, 34));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.Result);
    ASSERT_EQ(rig.Out.size(), 1u);
    EXPECT_EQ(rig.Out[0].Kind, K::MouseDown);
    EXPECT_EQ(rig.Out[0].Button, c.Button);
    EXPECT_TRUE(rig.Out[0].Shift == c.Shift);
    EXPECT_EQ(rig.Out[0].X, 12);
    EXPECT_EQ(rig.Out[0].Y, 34);
    EXPECT_EQ(rig.Out[0].Window, rig.Window);

    // Made up from a touch (the contact arrives by itself): dropped, whatever cursor id, also
    // when the 64-bit value carries the signature sign-extended.
    for (LPARAM extra : {LPARAM(0xFF515780), LPARAM(0xFF515781), static_cast<LPARAM>(int32_t(0xFF5157FF))}) {
      rig.Extra = extra;
      result = rig.Send(c.Message, c.WParam, MAKELPARAM(12, 34));
      EXPECT_TRUE(result.has_value());
      EXPECT_TRUE(rig.Out.empty()) << std::hex << extra;
    }
    // Made up from a pen (which arrives no other way), or carrying other drivers' values: a press.
    for (LPARAM extra : {LPARAM(0xFF515700), LPARAM(0xFF515701), LPARAM(0x12345680), LPARAM(0xFF525780)}) {
      rig.Extra = extra;
      rig.Send(c.Message, c.WParam, MAKELPARAM(12, 34));
      EXPECT_EQ(rig.Out.size(), 1u) << std::hex << extra;
    }
  }
}

TEST(Win32Input, MouseCoordinatesAreSignedAndReleasesSayNothing) {
  Rig rig;
  // Captured presses can lie left of or above the client area.
  rig.Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(-5, -7));
  ASSERT_EQ(rig.Out.size(), 1u);
  EXPECT_EQ(rig.Out[0].X, -5);
  EXPECT_EQ(rig.Out[0].Y, -7);
  for (UINT message : {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP, WM_XBUTTONUP, WM_MOUSEMOVE, WM_MOUSEWHEEL,
                       WM_NCLBUTTONDOWN}) {
    EXPECT_FALSE(rig.Send(message, 0, MAKELPARAM(1, 1)).has_value()) << message;
    EXPECT_TRUE(rig.Out.empty()) << message;
  }
}

LPARAM ScreenAt(int x, int y) { return MAKELPARAM(x, y); }
WPARAM PointerWParam(UINT32 id, WORD flags = 0) { return MAKEWPARAM(id, flags); }

TEST(Win32Input, TouchPointersBecomeContactsWithEveryFingerDown) {
  Rig rig;
  rig.Pointers = {{1, kPointerTypeTouch}, {2, kPointerTypeTouch}, {3, kPointerTypePen}, {4, 4 /* mouse */}};
  struct TStep {
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    TTouchAction Action;  // None: nothing delivered
    std::vector<std::pair<float, float>> Touches;
    bool Handled;  // not passed on, so Windows makes no mouse messages of it
  } steps[] = {
      {kWmPointerDown, PointerWParam(1), ScreenAt(150, 80), TTouchAction::Down, {{50, 30}}, true},
      {kWmPointerDown, PointerWParam(2), ScreenAt(120, 100), TTouchAction::Down, {{50, 30}, {20, 50}}, true},
      {kWmPointerUpdate, PointerWParam(1), ScreenAt(170, 80), TTouchAction::Move, {{70, 30}, {20, 50}}, true},
      {kWmPointerUp, PointerWParam(1), ScreenAt(170, 85), TTouchAction::Up, {{70, 35}, {20, 50}}, true},
      {kWmPointerUpdate, PointerWParam(1), ScreenAt(180, 85), TTouchAction::None, {}, true},  // lifted
      {kWmPointerUpdate, PointerWParam(2), ScreenAt(140, 100), TTouchAction::Move, {{40, 50}}, true},
      {kWmPointerUp, PointerWParam(2, kPointerFlagCanceled), ScreenAt(140, 100), TTouchAction::Cancel, {{40, 50}},
       true},
      // Pen and mouse pointers, and pointers of a kind the system cannot tell: Windows' own.
      {kWmPointerDown, PointerWParam(3), ScreenAt(110, 60), TTouchAction::None, {}, false},
      {kWmPointerDown, PointerWParam(4), ScreenAt(110, 60), TTouchAction::None, {}, false},
      {kWmPointerDown, PointerWParam(9), ScreenAt(110, 60), TTouchAction::None, {}, false},
      // Screen coordinates left of and above the screen's origin.
      {kWmPointerDown, PointerWParam(1), ScreenAt(-20, -10), TTouchAction::Down, {{-120, -60}}, true},
      // A contact that leaves the window for good.
      {kWmPointerCaptureChanged, PointerWParam(1), 0, TTouchAction::Cancel, {{-120, -60}}, false},
      {kWmPointerUp, PointerWParam(1), ScreenAt(-20, -10), TTouchAction::None, {}, true},
  };
  int index = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(index++);
    const auto result = rig.Send(step.Message, step.WParam, step.LParam);
    EXPECT_EQ(result.has_value(), step.Handled);
    if (step.Action == TTouchAction::None) {
      EXPECT_TRUE(rig.Out.empty());
      continue;
    }
    ASSERT_EQ(rig.Out.size(), 1u);
    EXPECT_EQ(rig.Out[0].Kind, K::Touch);
    EXPECT_EQ(rig.Out[0].TouchAction, step.Action);
    EXPECT_TRUE(rig.Out[0].Shift == TShiftState{S::Touch});
    EXPECT_EQ(rig.Out[0].Window, rig.Window);
    ASSERT_EQ(rig.Out[0].Touches.size(), step.Touches.size());
    for (size_t i = 0; i < step.Touches.size(); ++i) {
      EXPECT_FLOAT_EQ(rig.Out[0].Touches[i].Location.X, step.Touches[i].first);
      EXPECT_FLOAT_EQ(rig.Out[0].Touches[i].Location.Y, step.Touches[i].second);
    }
  }
}

TOUCHINPUT Contact(DWORD id, DWORD flags, LONG x, LONG y) {
  TOUCHINPUT input{};
  input.dwID = id;
  input.dwFlags = flags;
  input.x = x;  // hundredths of a screen pixel
  input.y = y;
  return input;
}

TEST(Win32Input, Windows7TouchMessagesGiveOneEventPerContact) {
  Rig rig;
  // Two fingers land in one message, then move, then one lifts.
  rig.Contacts = {Contact(7, TOUCHEVENTF_DOWN, 15050, 8000), Contact(8, TOUCHEVENTF_DOWN, 12000, 10025)};
  auto result = rig.Send(WM_TOUCH, 2, reinterpret_cast<LPARAM>(kTouchHandle));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(rig.Closed, 1);
  ASSERT_EQ(rig.Out.size(), 2u);
  EXPECT_EQ(rig.Out[0].TouchAction, TTouchAction::Down);
  ASSERT_EQ(rig.Out[0].Touches.size(), 1u);
  EXPECT_FLOAT_EQ(rig.Out[0].Touches[0].Location.X, 50.5f);
  EXPECT_FLOAT_EQ(rig.Out[0].Touches[0].Location.Y, 30);
  EXPECT_EQ(rig.Out[1].TouchAction, TTouchAction::Down);
  ASSERT_EQ(rig.Out[1].Touches.size(), 2u);
  EXPECT_FLOAT_EQ(rig.Out[1].Touches[1].Location.X, 20);
  EXPECT_FLOAT_EQ(rig.Out[1].Touches[1].Location.Y, 50.25f);

  rig.Contacts = {Contact(7, TOUCHEVENTF_MOVE | TOUCHEVENTF_INRANGE, 16000, 8000),
                  Contact(8, TOUCHEVENTF_UP, 12000, 10100), Contact(9, TOUCHEVENTF_MOVE, 0, 0) /* never down */};
  rig.Send(WM_TOUCH, 3, reinterpret_cast<LPARAM>(kTouchHandle));
  ASSERT_EQ(rig.Out.size(), 2u);
  EXPECT_EQ(rig.Out[0].TouchAction, TTouchAction::Move);
  ASSERT_EQ(rig.Out[0].Touches.size(), 2u);
  EXPECT_FLOAT_EQ(rig.Out[0].Touches[0].Location.X, 60);
  EXPECT_EQ(rig.Out[1].TouchAction, TTouchAction::Up);
  ASSERT_EQ(rig.Out[1].Touches.size(), 2u);
  EXPECT_FLOAT_EQ(rig.Out[1].Touches[1].Location.Y, 51);

  // Contacts that cannot be read: the handle is left to DefWindowProc.
  result = rig.Send(WM_TOUCH, 1, reinterpret_cast<LPARAM>(kTouchHandle));
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(rig.Out.empty());
  EXPECT_EQ(rig.Closed, 2);
}

TEST(Win32Input, WindowMessages) {
  struct TCase {
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    K Expected;  // None: nothing delivered
    bool ToDefWindowProc;
  } cases[] = {
      {WM_CLOSE, 0, 0, K::Close, false},  // the window is not destroyed: the application decides
      {WM_PAINT, 0, 0, K::Redraw, true},  // DefWindowProc validates the window
      {WM_SIZE, SIZE_RESTORED, 0, K::Redraw, false},
      {WM_SIZE, SIZE_MAXIMIZED, 0, K::Redraw, false},
      {WM_ENDSESSION, TRUE, 0, K::Quit, false},
      {WM_ENDSESSION, FALSE, 0, K::None, false},
      {WM_MOVE, 0, 0, K::None, true},
      {WM_ACTIVATE, WA_ACTIVE, 0, K::None, true},
      {WM_KEYUP, 'A', 0, K::None, true},
      {WM_SYSKEYUP, VK_MENU, 0, K::None, true},
      // The menu mode Alt or F10 alone would enter (the system's bits in the low four left as
      // it may set them), and Alt with a letter: none.
      {WM_SYSCOMMAND, SC_KEYMENU, 0, K::None, false},
      {WM_SYSCOMMAND, SC_KEYMENU | 2, 0, K::None, false},
      {WM_SYSCOMMAND, SC_KEYMENU, 'a', K::None, false},
      // Alt+Space opens the system menu, Alt+F4 closes; other commands are the system's too.
      {WM_SYSCOMMAND, SC_KEYMENU, ' ', K::None, true},
      {WM_SYSCOMMAND, SC_CLOSE, 0, K::None, true},
      {WM_SYSCOMMAND, SC_MINIMIZE, 0, K::None, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "message " << c.Message << ", " << c.WParam << ", " << c.LParam);
    Rig rig;
    const auto result = rig.Send(c.Message, c.WParam, c.LParam);
    EXPECT_EQ(result.has_value(), !c.ToDefWindowProc);
    if (c.Expected == K::None) {
      EXPECT_TRUE(rig.Out.empty());
    } else {
      ASSERT_EQ(rig.Out.size(), 1u);
      EXPECT_EQ(rig.Out[0].Kind, c.Expected);
      EXPECT_EQ(rig.Out[0].Window, rig.Window);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The wait

// Gives the calling thread a message queue, so that other threads can post to it.
void MakeMessageQueue() {
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
}

TEST(Win32Wait, WaitsWithoutSpinningUntilTheDeadline) {
  for (bool highResolution : {true, false}) {
    SCOPED_TRACE(highResolution ? "high-resolution timer" : "fallback");
    TMessageWait wait(highResolution);
    if (!highResolution) {
      EXPECT_FALSE(wait.HighResolution());
    }
    int raised = 0, lowered = 0;
    wait.RaiseResolution = [&] { ++raised; };
    wait.LowerResolution = [&] { ++lowered; };
    const int64_t deadline = MonotonicMicroseconds() + 200000;
    int waits = 0;
    while (MonotonicMicroseconds() < deadline) {
      wait.Wait(deadline);
      ++waits;
    }
    // A wait returns early only close to the deadline (or for a message, and none comes): a
    // loop that spun would go round thousands of times.
    EXPECT_LE(waits, 20);
    EXPECT_EQ(raised, lowered);
    if (wait.HighResolution()) {
      EXPECT_EQ(raised, 0);
    }
  }
}

TEST(Win32Wait, TheFallbackRaisesTheTimerResolutionOnlyForAShortWait) {
  MakeMessageQueue();
  TMessageWait wait(false);
  int raised = 0, lowered = 0;
  wait.RaiseResolution = [&] { ++raised; };
  wait.LowerResolution = [&] { ++lowered; };

  // Close to a deadline: raised for the wait, lowered right after.
  wait.Wait(MonotonicMicroseconds() + 5000);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(lowered, 1);

  // A message ends a wait for a far deadline before it gets close: nothing raised.
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
  wait.Wait(MonotonicMicroseconds() + 60000000);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
  // Idle, with no deadline at all: nothing raised either.
  std::thread poster([thread = GetCurrentThreadId()] { PostThreadMessageW(thread, WM_APP, 0, 0); });
  wait.Wait(INT64_MAX);
  poster.join();
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(lowered, 1);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
}

TEST(Win32Wait, AMessageFromAnotherThreadEndsAnEndlessWait) {
  MakeMessageQueue();
  for (bool highResolution : {true, false}) {
    TMessageWait wait(highResolution);
    std::thread poster([thread = GetCurrentThreadId()] { PostThreadMessageW(thread, WM_APP + 1, 0, 0); });
    wait.Wait(INT64_MAX);  // would never return without the message
    poster.join();
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 1));
  }
}

TEST(Win32Platform, WaitEventNeverReturnsBeforeTheTimeIsUp) {
  TPlatformBackend& platform = DefaultPlatform();
  TPlatformEvent event;
  for (int64_t timeout : {0, 1, 700, 2000, 15000, 51000}) {
    const int64_t start = MonotonicMicroseconds();
    EXPECT_FALSE(platform.WaitEvent(event, timeout)) << timeout;
    EXPECT_GE(MonotonicMicroseconds() - start, timeout);
  }
}

TEST(Win32Platform, WaitEventEndsOnAQuitMessageFromAnotherThread) {
  MakeMessageQueue();
  TPlatformBackend& platform = DefaultPlatform();
  std::thread poster([thread = GetCurrentThreadId()] { PostThreadMessageW(thread, WM_QUIT, 0, 0); });
  TPlatformEvent event;
  ASSERT_TRUE(platform.WaitEvent(event, -1));
  poster.join();
  EXPECT_EQ(event.Kind, K::Quit);
  EXPECT_FALSE(platform.WaitEvent(event, 0));
}

}  // namespace
