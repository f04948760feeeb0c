// The SDL back end's translation of input into the platform's events.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/PlatformSDL.h"

namespace {

using K = TPlatformEvent::TKind;
using S = TShiftStateItem;

SDL_Event KeyDown(SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event Text(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, utf8, sizeof(e.text.text) - 1);
  return e;
}

// A translator that knows one 200 x 100 window with SDL id 7.
struct Rig {
  Rig() {
    Input.FindWindow = [this](Uint32 id, TPlatformWindow*& window, int& w, int& h) {
      if (id != 7) return false;
      window = Window;
      w = 200;
      h = 100;
      return true;
    };
    Input.ModState = [this] { return Mod; };
  }
  std::deque<TPlatformEvent> Translate(const SDL_Event& e, const SDL_Event* text = nullptr) {
    std::deque<TPlatformEvent> out;
    Input.Translate(e, text, out);
    return out;
  }
  TSDLInput Input;
  TPlatformWindow* Window = reinterpret_cast<TPlatformWindow*>(0x1000);
  Uint16 Mod = KMOD_NONE;
};

struct TKeyCase {
  SDL_Keycode Sym;
  Uint16 Mod;
  const char* Text;  // the SDL_TEXTINPUT behind the press, if any
  uint16_t Key;
  char16_t KeyChar;
  TShiftState Shift;
};

TEST(SDLInput, EveryPressGivesOneKeyDownWithCodeAndCharacter) {
  const TKeyCase cases[] = {
      {SDLK_ESCAPE, KMOD_NONE, nullptr, 27, 0, {}},
      {SDLK_ESCAPE, KMOD_LSHIFT | KMOD_LCTRL, nullptr, 27, 0, {S::Shift, S::Ctrl}},
      {SDLK_TAB, KMOD_NONE, nullptr, 9, 0, {}},
      {SDLK_RETURN, KMOD_NONE, nullptr, 13, 0, {}},
      {SDLK_BACKSPACE, KMOD_NONE, nullptr, 8, 0, {}},
      {SDLK_LEFT, KMOD_NONE, nullptr, 37, 0, {}},
      {SDLK_UP, KMOD_NONE, nullptr, 38, 0, {}},
      {SDLK_RIGHT, KMOD_NONE, nullptr, 39, 0, {}},
      {SDLK_DOWN, KMOD_NONE, nullptr, 40, 0, {}},
      {SDLK_F1, KMOD_NONE, nullptr, 112, 0, {}},
      {SDLK_F12, KMOD_NONE, nullptr, 123, 0, {}},
      {SDLK_F13, KMOD_NONE, nullptr, 124, 0, {}},
      {SDLK_LSHIFT, KMOD_LSHIFT, nullptr, 16, 0, {S::Shift}},
      {SDLK_RCTRL, KMOD_RCTRL, nullptr, 17, 0, {S::Ctrl}},
      {SDLK_LALT, KMOD_LALT, nullptr, 18, 0, {S::Alt}},
      {SDLK_LGUI, KMOD_LGUI, nullptr, 91, 0, {S::Command}},
      {SDLK_HOME, KMOD_NONE, nullptr, 36, 0, {}},
      {SDLK_DELETE, KMOD_NONE, nullptr, 46, 0, {}},
      {SDLK_a, KMOD_NONE, "a", 'A', u'a', {}},
      {SDLK_z, KMOD_LSHIFT, "Z", 'Z', u'Z', {S::Shift}},
      {SDLK_c, KMOD_LCTRL, nullptr, 'C', 0, {S::Ctrl}},
      {SDLK_0, KMOD_NONE, "0", '0', u'0', {}},
      {SDLK_1, KMOD_RSHIFT, "!", '1', u'!', {S::Shift}},
      {SDLK_SPACE, KMOD_NONE, " ", 32, u' ', {}},
      {SDLK_KP_0, KMOD_NUM, "0", 96, u'0', {}},
      {SDLK_KP_5, KMOD_NUM, "5", 101, u'5', {}},
      {SDLK_KP_ENTER, KMOD_NONE, nullptr, 13, 0, {}},
      {SDLK_MINUS, KMOD_NONE, "-", 189, u'-', {}},
      {SDLK_SLASH, KMOD_NONE, "/", 191, u'/', {}},
      {SDLK_e, KMOD_RALT, "\xE2\x82\xAC", 'E', u'\u20AC', {S::Alt}},   // AltGr+E types the euro sign
      {0xE4, KMOD_NONE, "\xC3\xA4", 0, u'\u00E4', {}},                  // a key of its own for a-umlaut
      {SDLK_q, KMOD_NONE, "\xF0\x9F\x98\x80", 'Q', u'\uFFFD', {}},       // beyond 16 bits
      // Keys that type nothing and have no code in the main table: Windows's codes for them.
      {SDLK_VOLUMEUP, KMOD_NONE, nullptr, 0xAF, 0, {}},
      {SDLK_VOLUMEDOWN, KMOD_NONE, nullptr, 0xAE, 0, {}},
      {SDLK_AUDIOMUTE, KMOD_NONE, nullptr, 0xAD, 0, {}},
      {SDLK_AUDIOPLAY, KMOD_NONE, nullptr, 0xB3, 0, {}},
      {SDLK_AUDIONEXT, KMOD_LCTRL, nullptr, 0xB0, 0, {S::Ctrl}},
      {SDLK_AC_BACK, KMOD_NONE, nullptr, 0xA6, 0, {}},
      {SDLK_AC_HOME, KMOD_NONE, nullptr, 0xAC, 0, {}},
      {SDLK_MAIL, KMOD_NONE, nullptr, 0xB4, 0, {}},
      {SDLK_CALCULATOR, KMOD_NONE, nullptr, 0xB7, 0, {}},
      {SDLK_SLEEP, KMOD_NONE, nullptr, 0x5F, 0, {}},
      {SDLK_HELP, KMOD_NONE, nullptr, 0x2F, 0, {}},
      // Keys Windows has no code for either, and a key SDL does not know: 255, never 0 or 27.
      {SDLK_BRIGHTNESSUP, KMOD_NONE, nullptr, 255, 0, {}},
      {SDLK_EJECT, KMOD_NONE, nullptr, 255, 0, {}},
      {SDLK_KBDILLUMTOGGLE, KMOD_LSHIFT, nullptr, 255, 0, {S::Shift}},
      {SDLK_AUDIOFASTFORWARD, KMOD_NONE, nullptr, 255, 0, {}},
      {SDLK_UNKNOWN, KMOD_NONE, nullptr, 255, 0, {}},
      {SDL_SCANCODE_TO_KEYCODE(SDL_SCANCODE_INTERNATIONAL1), KMOD_NONE, nullptr, 255, 0, {}},
      {0xE4, KMOD_NONE, nullptr, 255, 0, {}},  // the a-umlaut key while no text is typed
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "keycode " << c.Sym << (c.Text ? " text " : "") << (c.Text ? c.Text : ""));
    Rig rig;
    SDL_Event press = KeyDown(c.Sym, c.Mod);
    press.key.windowID = 7;
    SDL_Event text = Text(c.Text ? c.Text : "");
    auto out = rig.Translate(press, c.Text ? &text : nullptr);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Kind, K::KeyDown);
    EXPECT_EQ(out[0].Key, c.Key);
    EXPECT_EQ(out[0].KeyChar, c.KeyChar);
    EXPECT_TRUE(out[0].Shift == c.Shift);
    EXPECT_EQ(out[0].Window, rig.Window);
  }
}

TEST(SDLInput, TextWithoutAPressGivesOneEventPerCharacter) {
  Rig rig;
  // An input method's result: one event per character, code 0.
  rig.Mod = KMOD_LSHIFT;
  auto out = rig.Translate(Text("\xC3\xA9x"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Key, 0);
  EXPECT_EQ(out[0].KeyChar, u'\u00E9');
  EXPECT_EQ(out[1].KeyChar, u'x');
  EXPECT_TRUE(out[1].Shift.Contains(S::Shift));
}

TEST(SDLInput, MousePressesOfAnyButtonButNotThoseMadeFromTouches) {
  struct TCase {
    Uint8 Button;
    Uint8 Clicks;
    TMouseButton Expected;
    TShiftState Shift;
  } cases[] = {
      {SDL_BUTTON_LEFT, 1, TMouseButton::Left, {S::Left, S::Ctrl}},
      {SDL_BUTTON_RIGHT, 1, TMouseButton::Right, {S::Right, S::Ctrl}},
      {SDL_BUTTON_MIDDLE, 1, TMouseButton::Middle, {S::Middle, S::Ctrl}},
      {SDL_BUTTON_X1, 1, TMouseButton::X1, {S::Ctrl}},
      {SDL_BUTTON_X2, 1, TMouseButton::X2, {S::Ctrl}},
      {SDL_BUTTON_LEFT, 2, TMouseButton::Left, {S::Left, S::Double, S::Ctrl}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Button));
    Rig rig;
    rig.Mod = KMOD_LCTRL;
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = c.Button;
    e.button.clicks = c.Clicks;
    e.button.x = 12;
    e.button.y = 34;
    e.button.windowID = 7;
    auto out = rig.Translate(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Kind, K::MouseDown);
    EXPECT_EQ(out[0].Button, c.Expected);
    EXPECT_TRUE(out[0].Shift == c.Shift);
    EXPECT_EQ(out[0].X, 12);
    EXPECT_EQ(out[0].Y, 34);
    EXPECT_EQ(out[0].Window, rig.Window);

    e.button.which = SDL_TOUCH_MOUSEID;
    EXPECT_TRUE(rig.Translate(e).empty());
  }
}

SDL_Event Finger(Uint32 type, SDL_FingerID id, float x, float y, SDL_TouchID touch = 1) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.touchId = touch;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  e.tfinger.windowID = 7;
  return e;
}

TEST(SDLInput, FingersBecomeTouchActionsWithEveryFingerDown) {
  Rig rig;
  struct TStep {
    SDL_Event Event;
    TTouchAction Action;  // None: nothing delivered
    std::vector<std::pair<float, float>> Touches;
  } steps[] = {
      {Finger(SDL_FINGERDOWN, 1, 0.5f, 0.25f), TTouchAction::Down, {{100, 25}}},
      {Finger(SDL_FINGERDOWN, 2, 0.1f, 0.5f), TTouchAction::Down, {{100, 25}, {20, 50}}},
      {Finger(SDL_FINGERMOTION, 1, 0.6f, 0.25f), TTouchAction::Move, {{120, 25}, {20, 50}}},
      {Finger(SDL_FINGERUP, 1, 0.6f, 0.3f), TTouchAction::Up, {{120, 30}, {20, 50}}},
      {Finger(SDL_FINGERMOTION, 1, 0.7f, 0.3f), TTouchAction::None, {}},  // already lifted
      {Finger(SDL_FINGERMOTION, 2, 0.2f, 0.5f), TTouchAction::Move, {{40, 50}}},
      {Finger(SDL_FINGERDOWN, 3, 0.5f, 0.5f, SDL_MOUSE_TOUCHID), TTouchAction::None, {}},  // from the mouse
  };
  int index = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(index++);
    auto out = rig.Translate(step.Event);
    if (step.Action == TTouchAction::None) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Kind, K::Touch);
    EXPECT_EQ(out[0].TouchAction, step.Action);
    EXPECT_EQ(out[0].Window, rig.Window);
    ASSERT_EQ(out[0].Touches.size(), step.Touches.size());
    for (size_t i = 0; i < step.Touches.size(); ++i) {
      EXPECT_FLOAT_EQ(out[0].Touches[i].Location.X, step.Touches[i].first);
      EXPECT_FLOAT_EQ(out[0].Touches[i].Location.Y, step.Touches[i].second);
    }
  }
}

TEST(SDLInput, WindowEventsAndQuit) {
  Rig rig;
  struct TCase {
    Uint8 WindowEvent;
    K Expected;  // None: nothing delivered
  } cases[] = {{SDL_WINDOWEVENT_CLOSE, K::Close},       {SDL_WINDOWEVENT_EXPOSED, K::Redraw},
               {SDL_WINDOWEVENT_SIZE_CHANGED, K::Redraw}, {SDL_WINDOWEVENT_MOVED, K::None},
               {SDL_WINDOWEVENT_FOCUS_GAINED, K::None}};
  for (const TCase& c : cases) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = c.WindowEvent;
    e.window.windowID = 7;
    auto out = rig.Translate(e);
    if (c.Expected == K::None) {
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].Kind, c.Expected);
      EXPECT_EQ(out[0].Window, rig.Window);
    }
  }
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  auto out = rig.Translate(quit);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Kind, K::Quit);
}

// Controller input as a sequence of SDL events, each with the key presses it must give (none:
// no shot). Instance 3 is a game controller, 4 a joystick SDL has no mapping for.
struct TControllerStep {
  SDL_Event Event;
  std::vector<uint16_t> Keys;
};

SDL_Event ControllerButton(Uint32 type, Uint8 button, SDL_JoystickID which = 3) {
  SDL_Event e{};
  e.type = type;
  e.cbutton.which = which;
  e.cbutton.button = button;
  return e;
}

SDL_Event JoyButton(Uint32 type, Uint8 button, SDL_JoystickID which) {
  SDL_Event e{};
  e.type = type;
  e.jbutton.which = which;
  e.jbutton.button = button;
  return e;
}

SDL_Event Trigger(Uint8 axis, Sint16 value, SDL_JoystickID which = 3) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = which;
  e.caxis.axis = axis;
  e.caxis.value = value;
  return e;
}

SDL_Event Hat(Uint8 value, SDL_JoystickID which = 4) {
  SDL_Event e{};
  e.type = SDL_JOYHATMOTION;
  e.jhat.which = which;
  e.jhat.value = value;
  return e;
}

SDL_Event Removed(SDL_JoystickID which) {
  SDL_Event e{};
  e.type = SDL_JOYDEVICEREMOVED;
  e.jdevice.which = which;
  return e;
}

TEST(SDLInput, ControllerPressesBecomeKeyPressesOncePerPress) {
  Rig rig;
  rig.Input.IsController = [](SDL_JoystickID id) { return id == 3; };
  rig.Mod = KMOD_LSHIFT;
  const TControllerStep steps[] = {
      {ControllerButton(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A), {vkGamepadA}},
      {ControllerButton(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_A), {}},
      {ControllerButton(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_START), {vkGamepadMenu}},
      {ControllerButton(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT), {vkGamepadDPadLeft}},
      {ControllerButton(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), {vkGamepadRightShoulder}},
      {ControllerButton(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE), {vkUnassigned}},
      {ControllerButton(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_PADDLE1), {vkUnassigned}},
      // The same presses seen through the controller's joystick: already delivered above.
      {JoyButton(SDL_JOYBUTTONDOWN, 0, 3), {}},
      {Hat(SDL_HAT_UP, 3), {}},
      // A joystick without a mapping: any numbered button, releases give nothing.
      {JoyButton(SDL_JOYBUTTONDOWN, 0, 4), {vkUnassigned}},
      {JoyButton(SDL_JOYBUTTONDOWN, 11, 4), {vkUnassigned}},
      {JoyButton(SDL_JOYBUTTONUP, 11, 4), {}},
      // Its hat fires when it leaves the centre, not while it moves round or stays off it.
      {Hat(SDL_HAT_LEFTUP), {vkGamepadDPadUp}},
      {Hat(SDL_HAT_LEFT), {}},
      {Hat(SDL_HAT_CENTERED), {}},
      {Hat(SDL_HAT_RIGHT), {vkGamepadDPadRight}},
      // Triggers: past half way fires once; shaking about the middle does not fire again;
      // only back below a quarter re-arms it. Each trigger on its own.
      {Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 10000), {}},
      {Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16384), {vkGamepadRightTrigger}},
      {Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), {}},
      {Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 12000), {}},
      {Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000), {}},
      {Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000), {vkGamepadLeftTrigger}},
      {Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 8191), {}},
      {Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000), {vkGamepadRightTrigger}},
      // Sticks are aimed, not pressed: they never fire.
      {Trigger(SDL_CONTROLLER_AXIS_LEFTX, 32767), {}},
      {Trigger(SDL_CONTROLLER_AXIS_RIGHTY, -32768), {}},
      // A device unplugged with its trigger held starts afresh when it comes back (SDL gives a
      // returning device a new id, but ids are not promised never to repeat).
      {Removed(3), {}},
      {Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000), {vkGamepadRightTrigger}},
      {Removed(4), {}},
      {Hat(SDL_HAT_DOWN), {vkGamepadDPadDown}},
  };
  int index = 0;
  for (const TControllerStep& step : steps) {
    SCOPED_TRACE(index++);
    auto out = rig.Translate(step.Event);
    ASSERT_EQ(out.size(), step.Keys.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].Kind, K::KeyDown);
      EXPECT_EQ(out[i].Key, step.Keys[i]);
      EXPECT_EQ(out[i].KeyChar, u'\0');
      EXPECT_EQ(out[i].Shift, TShiftState{S::Shift});  // the modifiers held, as for a mouse press
      // Unaddressed: it goes to the window that takes input, whichever SDL window has focus.
      EXPECT_EQ(out[i].Window, nullptr);
      EXPECT_NE(out[i].Key, vkEscape);  // no controller button ends the game
    }
  }
}

}  // namespace
