// SDL2 back end, inner parts shared with its tests: the translation of SDL's input events into
// the platform's. Only the back end and its tests include this file.
//
// Implemented: key presses and auto-repeats as Windows virtual-key codes with the typed
// character merged in (one event per press; a key with neither gives vkUnassigned), mouse
// presses of any button (SDL's mouse presses made up from touches are dropped), touch fingers as
// Down/Move/Up with every finger down, window close, expose and resize, session quit; game
// controller buttons as key presses (vkGamepad* codes): SDL's controller buttons, a trigger
// pressed past half way, and the buttons and hat of a joystick SDL has no controller mapping for
// (those of a mapped one arrive as controller events instead). A held button fires once: SDL
// reports a press only when it goes down, and a trigger or hat must come back before it fires
// again. Like keys, controller input arrives only while a window of ours has the focus (SDL's
// default).
// Not implemented: key releases, mouse moves and releases, wheel, pen (nothing above uses them).
#pragma once

#include <SDL.h>

#include <deque>
#include <functional>
#include <map>
#include <string>

#include "app/PlatformBackend.h"

// Why the video system must not start, or "" when it may: unless a driver is asked for by name
// (`askedDriver`, SDL_VIDEODRIVER), a window needs a display named by DISPLAY or WAYLAND_DISPLAY,
// and once started (`startedDriver`, nullptr before) a driver that draws on no screen (offscreen,
// dummy: SDL's fallback when the display cannot be opened) is refused too. `program` opens the
// message.
std::string NoDisplayReason(const std::string& program, const char* askedDriver, const char* display,
                            const char* waylandDisplay, const char* startedDriver);

// The virtual-key code of an SDL key, 0 when Windows has none for it.
uint16_t VirtualKeyFromSDL(SDL_Keycode key);
// The virtual-key code of a game controller button (an SDL_GameControllerButton), vkUnassigned
// for those Windows gives no code.
uint16_t VirtualKeyFromSDLButton(Uint8 button);
TShiftState ShiftFromSDL(Uint16 mod);

// The game controllers and joysticks the back end has open. SDL announces every device, those
// present when the subsystem starts as well as those plugged in later, with SDL_JOYDEVICEADDED
// (and SDL_CONTROLLERDEVICEADDED when it knows its buttons); Follow opens it then, as a
// controller when SDL has a mapping for it, else as a plain joystick, and closes it when it is
// unplugged. There is no polling of our own: SDL reads the open devices when it pumps its events,
// inside the same wait as for every other event. When SDL refuses the subsystem the game plays
// on with keys, mouse and touch.
class TSDLControllers {
public:
  ~TSDLControllers() { Stop(); }
  bool Start();  // false when SDL has no controller support here
  void Stop();   // closes every device
  void Follow(const SDL_Event& event);
  size_t OpenControllers() const { return FControllers.size(); }
  size_t OpenJoysticks() const { return FJoysticks.size(); }

private:
  bool FStarted = false;
  std::map<SDL_JoystickID, SDL_GameController*> FControllers;  // by instance id
  std::map<SDL_JoystickID, SDL_Joystick*> FJoysticks;          // those SDL has no mapping for
};

class TSDLInput {
public:
  // The platform window behind an SDL window id, with its client size in points; false for a
  // window the back end does not know.
  std::function<bool(Uint32 windowID, TPlatformWindow*& window, int& width, int& height)> FindWindow;
  // The modifier keys held now (mouse presses carry none of their own).
  std::function<Uint16()> ModState = [] { return static_cast<Uint16>(SDL_GetModState()); };
  // Whether the joystick with this instance id is open as a game controller, whose presses then
  // arrive as controller events.
  std::function<bool(SDL_JoystickID)> IsController = [](SDL_JoystickID id) {
    return SDL_GameControllerFromInstanceID(id) != nullptr;
  };

  // Appends the platform events for one SDL event to `out` (none for events of no interest).
  // `text` is the SDL_TEXTINPUT that the same key press produced, or nullptr.
  void Translate(const SDL_Event& event, const SDL_Event* text, std::deque<TPlatformEvent>& out);

private:
  void TranslateTouch(const SDL_TouchFingerEvent& finger, Uint32 type, std::deque<TPlatformEvent>& out);
  void ControllerPress(uint16_t key, std::deque<TPlatformEvent>& out);
  std::map<SDL_FingerID, TPointF> FFingers;  // fingers down, by id, in client coordinates
  // Triggers held past half way, and joystick hats off centre, by instance id and number: each
  // fires once when it goes, and again only after it has come back.
  std::map<std::pair<SDL_JoystickID, Uint8>, bool> FTriggersDown, FHatsOff;
};
