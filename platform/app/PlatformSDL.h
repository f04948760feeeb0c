// SDL2 back end, inner parts shared with its tests: the translation of SDL's input events into
// the platform's. Only the back end and its tests include this file.
//
// Implemented: key presses and auto-repeats as Windows virtual-key codes with the typed
// character merged in (one event per press; a key with neither gives vkUnassigned), mouse
// presses of any button (SDL's mouse presses made up from touches are dropped), touch fingers as
// Down/Move/Up with every finger down, window close, expose and resize, session quit.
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
TShiftState ShiftFromSDL(Uint16 mod);

class TSDLInput {
public:
  // The platform window behind an SDL window id, with its client size in points; false for a
  // window the back end does not know.
  std::function<bool(Uint32 windowID, TPlatformWindow*& window, int& width, int& height)> FindWindow;
  // The modifier keys held now (mouse presses carry none of their own).
  std::function<Uint16()> ModState = [] { return static_cast<Uint16>(SDL_GetModState()); };

  // Appends the platform events for one SDL event to `out` (none for events of no interest).
  // `text` is the SDL_TEXTINPUT that the same key press produced, or nullptr.
  void Translate(const SDL_Event& event, const SDL_Event* text, std::deque<TPlatformEvent>& out);

private:
  void TranslateTouch(const SDL_TouchFingerEvent& finger, Uint32 type, std::deque<TPlatformEvent>& out);
  std::map<SDL_FingerID, TPointF> FFingers;  // fingers down, by id, in client coordinates
};
