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

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Wakes the event loop when a game controller has something to say, so that the loop can wait
// for the device without polling it. A thread of its own sleeps in poll() on a read-only copy of
// each watched device node (every open of an input node gets its own copy of the device's
// events, so reading ours takes nothing from SDL's) and on the directory devices appear in (for
// devices plugged in while the game runs). When anything stirs it empties its own copies and
// calls `wake`, once, until the loop says with Acknowledge that it has looked. SDL learns of a
// new device through udev, which may announce it a little after its node appears: after every
// change in the directory the loop is woken again a few times over the next two seconds; those
// wakes stop by themselves, and while nothing happens the thread does not run at all.
class TDeviceWatch {
public:
  ~TDeviceWatch() { Stop(); }
  // Starts the thread; `wake` runs on it. A directory that cannot be watched leaves the device
  // nodes watched. False when the thread cannot be made.
  bool Start(const std::string& directory, std::function<void()> wake);
  void Stop();  // ends the thread and closes its files
  bool Running() const { return FThread.joinable(); }
  // The device nodes to watch from now on; when this returns the thread has taken the set and
  // dealt with what was waiting on its files. A node that cannot be opened, or that goes away,
  // is left out.
  void Watch(const std::vector<std::string>& paths);
  void Acknowledge() { FPending.store(false); }

private:
  void Run();
  void Signal();
  void Tell();  // a byte to the thread: read the set again, or stop
  void CloseFiles();

  std::function<void()> FWake;
  int FDirectory = -1;  // the directory's watch (inotify), -1 when there is none
  std::thread FThread;
  int FControl[2] = {-1, -1};  // a pipe: the loop writes, the thread reads
  std::mutex FMutex;
  std::vector<std::string> FPaths;  // under FMutex
  bool FStopping = false;           // under FMutex
  uint64_t FAsked = 0, FTaken = 0;  // sets handed to the thread, and taken by it; under FMutex
  std::condition_variable FTakenChanged;
  std::atomic<bool> FPending{false};
};

// The game controllers and joysticks the back end has open. SDL announces every device, those
// present when the subsystem starts as well as those plugged in later, with SDL_JOYDEVICEADDED
// (and SDL_CONTROLLERDEVICEADDED when it knows its buttons); Follow opens it then, as a
// controller when SDL has a mapping for it, else as a plain joystick, and closes it when it is
// unplugged. There is no polling: SDL's own reading of the devices at every wait would wake the
// wait every millisecond while a device is open, so it is turned off, and the loop calls Update
// instead when it wakes and before it waits; a device watch (above) on the open devices' nodes
// and on /dev/input wakes it with an event of WakeEventType when a device has news. SDL's virtual
// joysticks have no node: whoever moves one wakes the loop itself. A device that SDL reaches
// without a device file (through libusb), or any device when the watch cannot run, has SDL's own
// reading at every wait turned back on while it is open. When SDL refuses the subsystem the game
// plays on with keys, mouse and touch.
class TSDLControllers {
public:
  ~TSDLControllers() { Stop(); }
  bool Start();  // false when SDL has no controller support here
  void Stop();   // closes every device
  void Follow(const SDL_Event& event);
  // Lets SDL read the open devices and look for new ones, which queues their events; false (and
  // nothing done) when not started.
  bool Update();
  static Uint32 WakeEventType() { return FWakeType; }
  size_t OpenControllers() const { return FControllers.size(); }
  size_t OpenJoysticks() const { return FJoysticks.size(); }

private:
  void WatchOpenDevices();

  static inline Uint32 FWakeType = 0;  // our SDL event type, registered once
  bool FStarted = false;
  std::map<SDL_JoystickID, SDL_GameController*> FControllers;  // by instance id
  std::map<SDL_JoystickID, SDL_Joystick*> FJoysticks;          // those SDL has no mapping for
  TDeviceWatch FWatch;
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
