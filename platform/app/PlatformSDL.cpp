// PLATFORM: SDL2 (video, events, message boxes) + OpenGL 2.1 compatibility + SDL2_mixer, on
// Linux and other POSIX systems.
// LIMITATIONS: one piece of music plays at a time (SDL_mixer's music channel): starting a second
// player stops the first. The audio output is opened once, with short buffers so that a sound
// starts within about a buffer of Play; while nothing plays its thread is held asleep (an open
// SDL device otherwise wakes every buffer to mix silence, paused or not). The offscreen and dummy
// video drivers (no screen, no input to wait for: the wait sleeps in short steps) are used only
// when SDL_VIDEODRIVER names them; otherwise a window needs a graphical display, and without one
// the video system refuses to start. Without an audio device, media play on SDL's dummy audio
// driver: silent, but keeping time as if heard.
// DEPENDENCIES: SDL2 (2.24 or later), SDL2_mixer, the OpenGL 3D context (gpu/ContextGL.h), dladdr,
// poll and inotify (the game controllers' watch).
#include "app/PlatformSDL.h"

#include "app/MpegAudio.h"

#include <SDL_mixer.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/ContextGL.h"

// ---------------------------------------------------------------------------------------------
// Input translation

uint16_t VirtualKeyFromSDL(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<uint16_t>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<uint16_t>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<uint16_t>(vkF1 + (key - SDLK_F1));
  if (key >= SDLK_F13 && key <= SDLK_F24) return static_cast<uint16_t>(vkF1 + 12 + (key - SDLK_F13));
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return static_cast<uint16_t>(vkNumpad0 + 1 + (key - SDLK_KP_1));
  switch (key) {
    case SDLK_BACKSPACE: return vkBack;
    case SDLK_TAB: return vkTab;
    case SDLK_CLEAR: return vkClear;
    case SDLK_RETURN: case SDLK_KP_ENTER: case SDLK_RETURN2: return vkReturn;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return vkShift;
    case SDLK_LCTRL: case SDLK_RCTRL: return vkControl;
    case SDLK_LALT: case SDLK_RALT: return vkMenu;
    case SDLK_PAUSE: return vkPause;
    case SDLK_CAPSLOCK: return vkCapital;
    case SDLK_ESCAPE: return vkEscape;
    case SDLK_SPACE: return vkSpace;
    case SDLK_PAGEUP: return vkPrior;
    case SDLK_PAGEDOWN: return vkNext;
    case SDLK_END: return vkEnd;
    case SDLK_HOME: return vkHome;
    case SDLK_LEFT: return vkLeft;
    case SDLK_UP: return vkUp;
    case SDLK_RIGHT: return vkRight;
    case SDLK_DOWN: return vkDown;
    case SDLK_PRINTSCREEN: return vkSnapshot;
    case SDLK_INSERT: return vkInsert;
    case SDLK_DELETE: return vkDelete;
    case SDLK_LGUI: return vkLWin;
    case SDLK_RGUI: return vkRWin;
    case SDLK_APPLICATION: case SDLK_MENU: return vkApps;
    case SDLK_KP_0: return vkNumpad0;
    case SDLK_KP_MULTIPLY: return vkMultiply;
    case SDLK_KP_PLUS: return vkAdd;
    case SDLK_KP_MINUS: return vkSubtract;
    case SDLK_KP_PERIOD: case SDLK_KP_DECIMAL: return vkDecimal;
    case SDLK_KP_DIVIDE: return vkDivide;
    case SDLK_NUMLOCKCLEAR: return vkNumLock;
    case SDLK_SCROLLLOCK: return vkScroll;
    case SDLK_SEMICOLON: return vkSemicolon;
    case SDLK_EQUALS: return vkEqual;
    case SDLK_COMMA: return vkComma;
    case SDLK_MINUS: return vkMinus;
    case SDLK_PERIOD: return vkPeriod;
    case SDLK_SLASH: return vkSlash;
    case SDLK_BACKQUOTE: return vkTilde;
    case SDLK_LEFTBRACKET: return vkLeftBracket;
    case SDLK_BACKSLASH: return vkBackslash;
    case SDLK_RIGHTBRACKET: return vkRightBracket;
    case SDLK_QUOTE: return vkQuote;
    case SDLK_CANCEL: return vkCancel;
    case SDLK_SELECT: return vkSelect;
    case SDLK_EXECUTE: return vkExecute;
    case SDLK_HELP: return vkHelp;
    case SDLK_SLEEP: return vkSleep;
    case SDLK_SEPARATOR: return vkSeparator;
    case SDLK_KP_CLEAR: return vkClear;
    case SDLK_CRSEL: return vkCrSel;
    case SDLK_EXSEL: return vkExSel;
    case SDLK_AC_BACK: return vkBrowserBack;
    case SDLK_AC_FORWARD: return vkBrowserForward;
    case SDLK_AC_REFRESH: return vkBrowserRefresh;
    case SDLK_AC_STOP: return vkBrowserStop;
    case SDLK_AC_SEARCH: return vkBrowserSearch;
    case SDLK_AC_BOOKMARKS: return vkBrowserFavorites;
    case SDLK_AC_HOME: return vkBrowserHome;
    case SDLK_MUTE: case SDLK_AUDIOMUTE: return vkVolumeMute;
    case SDLK_VOLUMEDOWN: return vkVolumeDown;
    case SDLK_VOLUMEUP: return vkVolumeUp;
    case SDLK_AUDIONEXT: return vkMediaNextTrack;
    case SDLK_AUDIOPREV: return vkMediaPrevTrack;
    case SDLK_AUDIOSTOP: return vkMediaStop;
    case SDLK_AUDIOPLAY: return vkMediaPlayPause;
    case SDLK_MAIL: return vkLaunchMail;
    case SDLK_MEDIASELECT: return vkLaunchMediaSelect;
    case SDLK_COMPUTER: return vkLaunchApp1;    // Windows's "My Computer" key
    case SDLK_CALCULATOR: return vkLaunchApp2;  // and its calculator key
    default: return 0;
  }
}

uint16_t VirtualKeyFromSDLButton(Uint8 button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return vkGamepadA;
    case SDL_CONTROLLER_BUTTON_B: return vkGamepadB;
    case SDL_CONTROLLER_BUTTON_X: return vkGamepadX;
    case SDL_CONTROLLER_BUTTON_Y: return vkGamepadY;
    case SDL_CONTROLLER_BUTTON_BACK: return vkGamepadView;
    case SDL_CONTROLLER_BUTTON_START: return vkGamepadMenu;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return vkGamepadLeftThumbstickButton;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return vkGamepadRightThumbstickButton;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return vkGamepadLeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return vkGamepadRightShoulder;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return vkGamepadDPadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return vkGamepadDPadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return vkGamepadDPadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return vkGamepadDPadRight;
    default: return vkUnassigned;  // guide, paddles, touchpad, misc
  }
}

TShiftState ShiftFromSDL(Uint16 mod) {
  TShiftState shift;
  if (mod & KMOD_SHIFT) shift.Include(TShiftStateItem::Shift);
  if (mod & KMOD_CTRL) shift.Include(TShiftStateItem::Ctrl);
  if (mod & KMOD_ALT) shift.Include(TShiftStateItem::Alt);
  if (mod & KMOD_GUI) shift.Include(TShiftStateItem::Command);
  return shift;
}

namespace {

// The characters of UTF-8 text as UTF-16 units of the Basic Multilingual Plane; a character
// beyond it (which one key event cannot carry in one unit) becomes U+FFFD.
std::u16string CharactersOf(const char* text) {
  std::u16string result;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0) {
    uint32_t c = *s;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (extra > 0) c &= 0x3Fu >> extra;
    ++s;
    for (int i = 0; i < extra && (*s & 0xC0) == 0x80; ++i, ++s) c = (c << 6) | (*s & 0x3Fu);
    result.push_back(c <= 0xFFFF ? static_cast<char16_t>(c) : u'\uFFFD');
  }
  return result;
}

TPlatformEvent KeyEvent(uint16_t key, char16_t keyChar, TShiftState shift) {
  TPlatformEvent e;
  e.Kind = TPlatformEvent::TKind::KeyDown;
  e.Key = key;
  e.KeyChar = keyChar;
  e.Shift = shift;
  return e;
}

}  // namespace

void TSDLInput::Translate(const SDL_Event& event, const SDL_Event* text, std::deque<TPlatformEvent>& out) {
  using K = TPlatformEvent::TKind;
  auto windowOf = [this](Uint32 id, TPlatformWindow*& window, int& w, int& h) {
    window = nullptr;
    w = h = 0;
    return FindWindow ? FindWindow(id, window, w, h) : false;
  };
  int w = 0, h = 0;
  TPlatformWindow* window = nullptr;
  switch (event.type) {
    case SDL_QUIT: {
      TPlatformEvent e;
      e.Kind = K::Quit;
      out.push_back(e);
      break;
    }
    case SDL_WINDOWEVENT: {
      TPlatformEvent e;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: e.Kind = K::Close; break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED: e.Kind = K::Redraw; break;
        default: return;
      }
      windowOf(event.window.windowID, e.Window, w, h);
      out.push_back(e);
      break;
    }
    case SDL_KEYDOWN: {
      const TShiftState shift = ShiftFromSDL(event.key.keysym.mod);
      std::u16string chars = text ? CharactersOf(text->text.text) : std::u16string();
      TPlatformEvent e = KeyEvent(VirtualKeyFromSDL(event.key.keysym.sym),
                                  chars.empty() ? u'\0' : chars[0], shift);
      windowOf(event.key.windowID, e.Window, w, h);
      // Every press counts: a key with neither a code nor a character still arrives.
      if (e.Key == 0 && e.KeyChar == 0) e.Key = vkUnassigned;
      out.push_back(e);
      for (size_t i = 1; i < chars.size(); ++i) {
        out.push_back(KeyEvent(0, chars[i], shift));
        out.back().Window = e.Window;
      }
      break;
    }
    case SDL_TEXTINPUT: {
      // Text without a key press of its own (an input method's result): one event per character.
      windowOf(event.text.windowID, window, w, h);
      const TShiftState shift = ModState ? ShiftFromSDL(ModState()) : TShiftState();
      for (char16_t c : CharactersOf(event.text.text)) {
        out.push_back(KeyEvent(0, c, shift));
        out.back().Window = window;
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN: {
      if (event.button.which == SDL_TOUCH_MOUSEID) break;  // the touch itself is delivered
      TPlatformEvent e;
      e.Kind = K::MouseDown;
      switch (event.button.button) {
        case SDL_BUTTON_LEFT: e.Button = TMouseButton::Left; break;
        case SDL_BUTTON_RIGHT: e.Button = TMouseButton::Right; break;
        case SDL_BUTTON_MIDDLE: e.Button = TMouseButton::Middle; break;
        case SDL_BUTTON_X1: e.Button = TMouseButton::X1; break;
        default: e.Button = TMouseButton::X2; break;
      }
      e.Shift = ModState ? ShiftFromSDL(ModState()) : TShiftState();
      static constexpr TShiftStateItem kButtonItem[] = {TShiftStateItem::Left, TShiftStateItem::Right,
                                                        TShiftStateItem::Middle};
      if (e.Button <= TMouseButton::Middle) e.Shift.Include(kButtonItem[static_cast<int>(e.Button)]);
      if (event.button.clicks >= 2) e.Shift.Include(TShiftStateItem::Double);
      e.X = static_cast<float>(event.button.x);
      e.Y = static_cast<float>(event.button.y);
      windowOf(event.button.windowID, e.Window, w, h);
      out.push_back(e);
      break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      TranslateTouch(event.tfinger, event.type, out);
      break;
    case SDL_CONTROLLERBUTTONDOWN:
      ControllerPress(VirtualKeyFromSDLButton(event.cbutton.button), out);
      break;
    case SDL_CONTROLLERAXISMOTION: {
      const Uint8 axis = event.caxis.axis;
      if (axis != SDL_CONTROLLER_AXIS_TRIGGERLEFT && axis != SDL_CONTROLLER_AXIS_TRIGGERRIGHT) break;
      // Past half way is a press; back below a quarter a release, so that a trigger resting
      // near the middle does not fire again and again.
      bool& down = FTriggersDown[{event.caxis.which, axis}];
      if (!down && event.caxis.value >= 16384) {
        down = true;
        ControllerPress(axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? vkGamepadLeftTrigger : vkGamepadRightTrigger, out);
      } else if (down && event.caxis.value < 8192) {
        down = false;
      }
      break;
    }
    case SDL_JOYBUTTONDOWN:
      if (!IsController || !IsController(event.jbutton.which)) ControllerPress(vkUnassigned, out);
      break;
    case SDL_JOYHATMOTION: {
      if (IsController && IsController(event.jhat.which)) break;
      bool& off = FHatsOff[{event.jhat.which, event.jhat.hat}];
      const bool nowOff = event.jhat.value != SDL_HAT_CENTERED;
      if (nowOff && !off) {
        const Uint8 v = event.jhat.value;
        ControllerPress(v & SDL_HAT_UP ? vkGamepadDPadUp : v & SDL_HAT_DOWN ? vkGamepadDPadDown
                        : v & SDL_HAT_LEFT ? vkGamepadDPadLeft : vkGamepadDPadRight, out);
      }
      off = nowOff;
      break;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_JOYDEVICEREMOVED: {
      // A device that comes back gets a new instance id; forget what this one held.
      const SDL_JoystickID gone = event.type == SDL_JOYDEVICEREMOVED ? event.jdevice.which : event.cdevice.which;
      std::erase_if(FTriggersDown, [gone](const auto& entry) { return entry.first.first == gone; });
      std::erase_if(FHatsOff, [gone](const auto& entry) { return entry.first.first == gone; });
      break;
    }
    default:
      break;
  }
}

// A controller press reaches the window as a key press: it belongs to no window of its own, so
// it goes to the one the platform delivers unaddressed input to.
void TSDLInput::ControllerPress(uint16_t key, std::deque<TPlatformEvent>& out) {
  out.push_back(KeyEvent(key, 0, ModState ? ShiftFromSDL(ModState()) : TShiftState()));
}

void TSDLInput::TranslateTouch(const SDL_TouchFingerEvent& finger, Uint32 type,
                               std::deque<TPlatformEvent>& out) {
  if (finger.touchId == SDL_MOUSE_TOUCHID) return;  // made up from the mouse
  TPlatformEvent e;
  e.Kind = TPlatformEvent::TKind::Touch;
  int w = 0, h = 0;
  if (FindWindow) FindWindow(finger.windowID, e.Window, w, h);
  // SDL gives finger positions as fractions of the window.
  const TPointF at{finger.x * static_cast<float>(w), finger.y * static_cast<float>(h)};
  switch (type) {
    case SDL_FINGERDOWN: e.TouchAction = TTouchAction::Down; break;
    case SDL_FINGERMOTION: e.TouchAction = TTouchAction::Move; break;
    default: e.TouchAction = TTouchAction::Up; break;
  }
  if (type != SDL_FINGERDOWN && FFingers.find(finger.fingerId) == FFingers.end()) return;
  FFingers[finger.fingerId] = at;
  for (const auto& [id, location] : FFingers) e.Touches.push_back(TTouch{location});
  if (type == SDL_FINGERUP) FFingers.erase(finger.fingerId);
  e.Shift.Include(TShiftStateItem::Touch);
  out.push_back(std::move(e));
}

// ---------------------------------------------------------------------------------------------
// Game controllers and joysticks

bool TDeviceWatch::Start(const std::string& directory, std::function<void()> wake) {
  if (Running()) return true;
  if (pipe2(FControl, O_CLOEXEC | O_NONBLOCK) != 0) {
    FControl[0] = FControl[1] = -1;
    return false;
  }
  FWake = std::move(wake);
  // Watched before Start returns: a device that appears from then on is seen.
  FDirectory = -1;
#ifdef __linux__
  FDirectory = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FDirectory >= 0 && inotify_add_watch(FDirectory, directory.c_str(), IN_CREATE | IN_ATTRIB | IN_DELETE) < 0) {
    close(FDirectory);
    FDirectory = -1;
  }
#endif
  {
    std::lock_guard lock(FMutex);
    FStopping = false;
    FTaken = FAsked;
  }
  FPending.store(false);
  try {
    FThread = std::thread(&TDeviceWatch::Run, this);
  } catch (const std::system_error&) {
    CloseFiles();
    return false;
  }
  return true;
}

void TDeviceWatch::Stop() {
  if (!Running()) return;
  {
    std::lock_guard lock(FMutex);
    FStopping = true;
  }
  Tell();
  FThread.join();
  CloseFiles();
  std::lock_guard lock(FMutex);
  FPaths.clear();
}

void TDeviceWatch::Watch(const std::vector<std::string>& paths) {
  std::unique_lock lock(FMutex);
  FPaths = paths;
  if (!Running()) return;
  const uint64_t asked = ++FAsked;
  lock.unlock();
  Tell();
  lock.lock();
  FTakenChanged.wait(lock, [&] { return FTaken >= asked; });
}

void TDeviceWatch::CloseFiles() {
  for (int& fd : {std::ref(FControl[0]), std::ref(FControl[1]), std::ref(FDirectory)}) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void TDeviceWatch::Tell() {
  // A full pipe already holds notes the thread has not read, and it reads the whole set anyway.
  const char note = 1;
  while (write(FControl[1], &note, 1) < 0 && errno == EINTR) {
  }
}

void TDeviceWatch::Signal() {
  if (!FPending.exchange(true)) FWake();
}

void TDeviceWatch::Run() {
  using Clock = std::chrono::steady_clock;
  const int directory = FDirectory;
  std::map<std::string, int> nodes;  // our copies by path; -1 for one that cannot be read
  std::vector<Clock::time_point> again;  // wakes still due after a change in the directory
  char buffer[4096];  // whole input events, a whole raw report, or whole directory notes
  // Reads all there is; false when the file has gone (an unplugged device, a closed pipe).
  auto drain = [&buffer](int fd) {
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  };
  std::vector<pollfd> fds;
  std::vector<int*> owners;  // the node of each entry of fds after the fixed ones
  for (;;) {
    fds.assign(1, pollfd{FControl[0], POLLIN, 0});
    if (directory >= 0) fds.push_back(pollfd{directory, POLLIN, 0});
    const size_t fixed = fds.size();
    owners.clear();
    for (auto& [path, fd] : nodes) {
      if (fd < 0) continue;
      fds.push_back(pollfd{fd, POLLIN, 0});
      owners.push_back(&fd);
    }
    int timeout = -1;
    if (!again.empty()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(again.front() - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<decltype(wait)>(wait, 0, INT_MAX));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid arguments; the loop would only lose its wakes
    }
    bool news = false;
    uint64_t taken = 0;  // the set taken in this round, announced once its nodes are dealt with
    const auto now = Clock::now();
    while (!again.empty() && again.front() <= now) {
      again.erase(again.begin());
      news = true;
    }
    if (fds[0].revents != 0) {
      drain(FControl[0]);
      std::lock_guard lock(FMutex);
      if (FStopping) break;
      std::erase_if(nodes, [this](const auto& node) {
        if (std::find(FPaths.begin(), FPaths.end(), node.first) != FPaths.end()) return false;
        if (node.second >= 0) close(node.second);
        return true;
      });
      for (const std::string& path : FPaths) {
        if (!nodes.contains(path)) nodes[path] = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
      taken = FAsked;
    }
    if (directory >= 0 && fds[1].revents != 0) {
      drain(directory);
      news = true;
      again = {now + std::chrono::milliseconds(100), now + std::chrono::milliseconds(500),
               now + std::chrono::milliseconds(2000)};
    }
    for (size_t i = fixed; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      news = true;
      int& fd = *owners[i - fixed];
      if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || !drain(fd)) {
        close(fd);
        fd = -1;
      }
    }
    if (news) Signal();
    if (taken != 0) {
      std::lock_guard lock(FMutex);
      FTaken = taken;
      FTakenChanged.notify_all();
    }
  }
  for (const auto& [path, fd] : nodes)
    if (fd >= 0) close(fd);
  // Nobody waits for a thread that is gone to take a set.
  std::lock_guard lock(FMutex);
  FTaken = UINT64_MAX;
  FTakenChanged.notify_all();
}

bool TSDLControllers::Start() {
  if (FStarted) return true;
  // SDL would otherwise read the devices itself at every pump of its events, and its wait for
  // events would turn into a loop that wakes every millisecond while a device is plugged in.
  SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
  FStarted = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  if (!FStarted) {
    SDL_ResetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS);
    return false;
  }
  if (FWakeType == 0) FWakeType = SDL_RegisterEvents(1);
  if (FWakeType != static_cast<Uint32>(-1)) {
    FWatch.Start("/dev/input", [] {
      // On the watch's thread: only a note to the loop.
      SDL_Event event{};
      event.type = FWakeType;
      SDL_PushEvent(&event);
    });
  }
  WatchOpenDevices();
  return true;
}

void TSDLControllers::Stop() {
  if (!FStarted) return;
  FWatch.Stop();
  for (auto& [id, controller] : FControllers) SDL_GameControllerClose(controller);
  for (auto& [id, joystick] : FJoysticks) SDL_JoystickClose(joystick);
  FControllers.clear();
  FJoysticks.clear();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_ResetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS);
  FStarted = false;
}

bool TSDLControllers::Update() {
  if (!FStarted) return false;
  FWatch.Acknowledge();  // news from here on wakes the loop again
  SDL_JoystickUpdate();
  return true;
}

void TSDLControllers::WatchOpenDevices() {
  // SDL's device node of each. SDL's virtual joysticks have no path (whoever moves one wakes the
  // loop); a device SDL reaches some other way (through libusb) has a path that is no file.
  std::vector<std::string> paths;
  bool unwatched = false;
  auto add = [&](const char* path) {
    if (path == nullptr) return;
    if (path[0] == '/') {
      paths.emplace_back(path);
    } else {
      unwatched = true;
    }
  };
  for (const auto& [id, controller] : FControllers) add(SDL_GameControllerPath(controller));
  for (const auto& [id, joystick] : FJoysticks) add(SDL_JoystickPath(joystick));
  FWatch.Watch(paths);
  // A device with nothing to sleep on is read by SDL at every wait: its presses must not be
  // lost, at the price of SDL's waking every millisecond while it is plugged in.
  unwatched = unwatched || (!paths.empty() && !FWatch.Running());
  SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, unwatched ? "1" : "0");
}

void TSDLControllers::Follow(const SDL_Event& event) {
  if (!FStarted) return;
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
      if (SDL_GameController* controller = SDL_GameControllerOpen(event.cdevice.which)) {
        const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
        // SDL counts the opens of one device: a second open must be closed again.
        if (!FControllers.emplace(id, controller).second) SDL_GameControllerClose(controller);
      }
      break;
    case SDL_JOYDEVICEADDED:
      // A device with a controller mapping is opened by its SDL_CONTROLLERDEVICEADDED.
      if (!SDL_IsGameController(event.jdevice.which)) {
        if (SDL_Joystick* joystick = SDL_JoystickOpen(event.jdevice.which)) {
          if (!FJoysticks.emplace(SDL_JoystickInstanceID(joystick), joystick).second) SDL_JoystickClose(joystick);
        }
      }
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_JOYDEVICEREMOVED: {
      const SDL_JoystickID id = event.jdevice.which;  // the instance id in both
      if (auto c = FControllers.find(id); c != FControllers.end()) {
        SDL_GameControllerClose(c->second);
        FControllers.erase(c);
      }
      if (auto j = FJoysticks.find(id); j != FJoysticks.end()) {
        SDL_JoystickClose(j->second);
        FJoysticks.erase(j);
      }
      break;
    }
    default:
      return;
  }
  WatchOpenDevices();
}

// ---------------------------------------------------------------------------------------------
// Video driver

namespace {

bool Named(const char* value) { return value != nullptr && *value != 0; }

bool DrawsOnNoScreen(const char* driver) {
  return driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

}  // namespace

std::string NoDisplayReason(const std::string& program, const char* askedDriver, const char* display,
                            const char* waylandDisplay, const char* startedDriver) {
  if (Named(askedDriver)) return {};
  if (!Named(display) && !Named(waylandDisplay)) {
    return Format("%s needs a graphical display (X11 or Wayland), but neither DISPLAY nor "
                  "WAYLAND_DISPLAY is set",
                  {program});
  }
  if (startedDriver == nullptr || !DrawsOnNoScreen(startedDriver)) return {};
  std::string named;
  if (Named(display)) named = std::string("DISPLAY=") + display;
  if (Named(waylandDisplay)) named += (named.empty() ? "" : " or ") + std::string("WAYLAND_DISPLAY=") + waylandDisplay;
  return Format("%s needs a graphical display (X11 or Wayland), but cannot open the one named by %s",
                {program, named});
}

// ---------------------------------------------------------------------------------------------
// Windows

namespace {

class TSDLPlatform;

class TSDLWindow : public TPlatformWindow {
public:
  TSDLWindow(SDL_Window* window, SDL_GLContext gl, int samples)
      : FWindow(window), FGL(gl), FSamples(samples) {}
  ~TSDLWindow() override {
    if (FGL != nullptr) SDL_GL_MakeCurrent(FWindow, FGL);
    FContext.reset();  // its GL objects go while their context is current
    if (FGL != nullptr) SDL_GL_DeleteContext(FGL);
    SDL_DestroyWindow(FWindow);
  }

  void MakeContext() { FContext = std::make_unique<TContextOpenGL>(); }

  void Show() override { SDL_ShowWindow(FWindow); }
  void SetCaption(const std::string& caption) override { SDL_SetWindowTitle(FWindow, caption.c_str()); }
  void SetClientSize(int width, int height) override { SDL_SetWindowSize(FWindow, width, height); }
  void Place(TWindowPlacement placement, int left, int top) override {
    switch (placement) {
      case TWindowPlacement::Centred:
        SDL_SetWindowPosition(FWindow, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        break;
      case TWindowPlacement::Given: SDL_SetWindowPosition(FWindow, left, top); break;
      case TWindowPlacement::System: break;
    }
  }
  void SetIcon(const TRGBAImage& image) override {
    if (image.Width <= 0 || image.Height <= 0) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(image.Pixels.data()), image.Width, image.Height, 32, image.Width * 4,
        SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return;  // the window simply keeps the system's icon
    SDL_SetWindowIcon(FWindow, surface);
    SDL_FreeSurface(surface);
  }
  void DrawableSize(int& width, int& height) override { SDL_GL_GetDrawableSize(FWindow, &width, &height); }
  TContext3D* Context() override {
    SDL_GL_MakeCurrent(FWindow, FGL);
    return FContext.get();
  }
  void SwapBuffers() override { SDL_GL_SwapWindow(FWindow); }
  int Samples() const override { return FSamples; }

  SDL_Window* Handle() const { return FWindow; }

private:
  SDL_Window* FWindow;
  SDL_GLContext FGL;
  int FSamples;
  std::unique_ptr<TContext3D> FContext;
};

// ---------------------------------------------------------------------------------------------
// Media

// The output's thread mixes only while something plays. SDL_mixer keeps its device to itself,
// so the device is found as the one output open (the back end opens no other); while nothing
// plays the user-interface thread holds that device's lock, and the thread sleeps on it at its
// next buffer instead of mixing silence every few milliseconds.
class TAudioHold {
public:
  void Attach() {
    FDevice = 0;
    for (SDL_AudioDeviceID id = 1; id < 64 && FDevice == 0; ++id)
      if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED) FDevice = id;
    Hold();
  }
  void Detach() {
    Release();
    FDevice = 0;
  }
  void Hold() {
    if (FDevice == 0 || FHeld) return;
    SDL_LockAudioDevice(FDevice);
    FHeld = true;
  }
  void Release() {
    if (!FHeld) return;
    FHeld = false;
    SDL_UnlockAudioDevice(FDevice);
  }

private:
  SDL_AudioDeviceID FDevice = 0;
  bool FHeld = false;
};

TAudioHold& AudioHold() {
  static TAudioHold hold;
  return hold;
}

class TSDLMedia : public TPlatformMedia {
public:
  explicit TSDLMedia(Mix_Music* music) : FMusic(music) {}
  ~TSDLMedia() override {
    if (Playing()) {
      Mix_HaltMusic();
      AudioHold().Hold();
    }
    if (sOnAir == this) sOnAir = nullptr;
    Mix_FreeMusic(FMusic);
  }

  void Play() override {
    if (Playing()) return;
    // Starting at the position in one call, so that no sound from the start slips out first;
    // set while the output is held, so its first buffer after the release carries the sound.
    if (Mix_FadeInMusicPos(FMusic, 1, 0, Seconds(FPosition)) == 0) {
      sOnAir = this;
      FStartPosition = FPosition;
      AudioHold().Release();
    }
  }
  void Stop() override {
    if (!Playing()) return;
    FPosition = Position();
    Mix_HaltMusic();
    sOnAir = nullptr;
    AudioHold().Hold();
  }
  bool Playing() override {
    if (sOnAir != this) return false;
    if (Mix_PlayingMusic()) return true;
    // Played to the end by itself.
    sOnAir = nullptr;
    FPosition = Duration();
    AudioHold().Hold();
    return false;
  }
  // The music that ended by itself, if any, stops keeping the output awake.
  static void Settle() {
    if (sOnAir != nullptr) sOnAir->Playing();
  }
  TMediaTime Position() override {
    if (!Playing()) return FPosition;
    const double at = Mix_GetMusicPosition(FMusic);
    return at < 0 ? FStartPosition : static_cast<TMediaTime>(at * MediaTimeScale);
  }
  void SetPosition(TMediaTime position) override {
    FPosition = std::max<TMediaTime>(0, position);
    if (Playing()) {
      Mix_SetMusicPosition(Seconds(FPosition));
      FStartPosition = FPosition;
    }
  }
  TMediaTime Duration() override {
    const double seconds = Mix_MusicDuration(FMusic);
    return seconds < 0 ? 0 : static_cast<TMediaTime>(seconds * MediaTimeScale);
  }

private:
  static double Seconds(TMediaTime t) { return static_cast<double>(t) / MediaTimeScale; }
  static inline TSDLMedia* sOnAir = nullptr;  // the one whose music SDL_mixer plays
  Mix_Music* FMusic;
  TMediaTime FPosition = 0;
  TMediaTime FStartPosition = 0;
};

// ---------------------------------------------------------------------------------------------
// The back end

class TSDLPlatform : public TPlatformBackend {
public:
  ~TSDLPlatform() override { Shutdown(); }

  std::unique_ptr<TPlatformWindow> CreateWindow(const TWindowSettings& settings) override;
  bool WaitEvent(TPlatformEvent& event, int64_t timeoutUs) override;
  bool CanShowMessageBox() override;
  void ShowMessageBox(const std::string& title, const std::string& text) override;
  std::string ProgramFileName() override;
  uintptr_t CodeOffset(const void* address) override;
  std::unique_ptr<TPlatformMedia> OpenMedia(const std::string& path) override;
  void Shutdown() override;

  void Forget(TSDLWindow* window) { std::erase(FWindows, window); }

private:
  void StartVideo();
  void StartAudio();
  bool Take(TPlatformEvent& event);
  void Pump(const SDL_Event& event);
  static int64_t Microseconds();
  static void SleepUntil(int64_t time);
  static void MusicFinished();
  static inline Uint32 FMusicEnded = 0;  // our SDL event type: a sound ended by itself

  bool FVideo = false;
  bool FAudio = false;
  TSDLControllers FControllers;
  bool FCanWaitForInput = false;
  bool FDisplayUnreachable = false;  // named, but SDL could not open it
  std::vector<TSDLWindow*> FWindows;
  TSDLInput FInput;
  std::deque<TPlatformEvent> FQueue;
};

// Tells the back end when a window goes, so that late events for it find nothing.
class TOwnedSDLWindow : public TSDLWindow {
public:
  TOwnedSDLWindow(TSDLPlatform& platform, SDL_Window* window, SDL_GLContext gl, int samples)
      : TSDLWindow(window, gl, samples), FPlatform(platform) {}
  ~TOwnedSDLWindow() override { FPlatform.Forget(this); }

private:
  TSDLPlatform& FPlatform;
};

void TSDLPlatform::StartVideo() {
  if (FVideo) return;
  // Without a display SDL quietly picks its offscreen driver, and the program would run on with
  // nothing on any screen: only a driver asked for by name (the environment variable, or a hint
  // the program set) may be one of those.
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string refusal = NoDisplayReason(ProgramFileName(), asked, display, wayland, nullptr);
  if (!refusal.empty()) throw EPlatformError(refusal);
  // A windowed game that waits for input should not keep the screen awake (SDL's default).
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    throw EPlatformError(Format("Cannot start the video system: %s", {SDL_GetError()}));
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  // A display that is named but cannot be opened makes SDL fall back to offscreen as well.
  refusal = NoDisplayReason(ProgramFileName(), asked, display, wayland, driver);
  if (!refusal.empty()) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    FDisplayUnreachable = true;
    throw EPlatformError(refusal);
  }
  FDisplayUnreachable = false;
  FVideo = true;
  FControllers.Start();
  FCanWaitForInput = !DrawsOnNoScreen(driver);
  FInput.FindWindow = [this](Uint32 id, TPlatformWindow*& window, int& w, int& h) {
    for (TSDLWindow* candidate : FWindows) {
      if (SDL_GetWindowID(candidate->Handle()) == id) {
        window = candidate;
        SDL_GetWindowSize(candidate->Handle(), &w, &h);
        return true;
      }
    }
    return false;
  };
}

std::unique_ptr<TPlatformWindow> TSDLPlatform::CreateWindow(const TWindowSettings& settings) {
  StartVideo();
  const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
  if (settings.Placement == TWindowPlacement::Centred) x = y = SDL_WINDOWPOS_CENTERED;
  if (settings.Placement == TWindowPlacement::Given) x = settings.Left, y = settings.Top;

  // The visual is chosen with the window, so a window without multisampling is a new window.
  for (int samples : {settings.Samples, 0}) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);  // compatibility
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
    SDL_Window* window = SDL_CreateWindow(settings.Caption.c_str(), x, y, settings.ClientWidth,
                                          settings.ClientHeight, flags);
    if (window == nullptr) continue;
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (gl == nullptr) {
      SDL_DestroyWindow(window);
      continue;
    }
    SDL_GL_MakeCurrent(window, gl);
    // Frames are drawn on demand between timer firings: waiting for the display's refresh in
    // the swap would make every timer late.
    SDL_GL_SetSwapInterval(0);
    int obtained = 0;
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &obtained);
    auto result = std::make_unique<TOwnedSDLWindow>(*this, window, gl, samples > 0 ? obtained : 0);
    FWindows.push_back(result.get());
    result->MakeContext();
    return result;
  }
  throw EPlatformError(Format("Cannot create the window: %s", {SDL_GetError()}));
}

int64_t TSDLPlatform::Microseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void TSDLPlatform::SleepUntil(int64_t time) {
  // steady_clock is CLOCK_MONOTONIC; an absolute sleep never returns early.
  timespec at{static_cast<time_t>(time / 1000000), static_cast<long>(time % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void TSDLPlatform::Pump(const SDL_Event& event) {
  if (FMusicEnded != 0 && event.type == FMusicEnded) {
    TSDLMedia::Settle();
    return;
  }
  FControllers.Follow(event);
  const SDL_Event* text = nullptr;
  SDL_Event next;
  // A key that types a character reports it in the SDL_TEXTINPUT queued right behind it.
  if (event.type == SDL_KEYDOWN &&
      SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
      next.type == SDL_TEXTINPUT) {
    SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    text = &next;
  }
  FInput.Translate(event, text, FQueue);
}

bool TSDLPlatform::Take(TPlatformEvent& event) {
  if (FQueue.empty()) return false;
  event = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
}

bool TSDLPlatform::WaitEvent(TPlatformEvent& event, int64_t timeoutUs) {
  const int64_t deadline = timeoutUs < 0 ? INT64_MAX : Microseconds() + timeoutUs;
  for (;;) {
    if (Take(event)) return true;
    SDL_Event e;
    // SDL reads the game controllers only when asked: at every wake, and before waiting again.
    if (FVideo && (SDL_PollEvent(&e) || (FControllers.Update() && SDL_PollEvent(&e)))) {
      Pump(e);
      continue;
    }
    const int64_t remaining = deadline - Microseconds();
    if (remaining <= 0) return false;
    if (FVideo && FCanWaitForInput && remaining > 2000) {
      // SDL waits in whole milliseconds and may wake up to one early: wake a little before
      // the deadline and sleep the rest precisely.
      const int64_t ms = std::min<int64_t>(remaining / 1000 - 1, INT_MAX);
      if (SDL_WaitEventTimeout(&e, static_cast<int>(ms)) == 1) Pump(e);
    } else if (FVideo && FCanWaitForInput) {
      SleepUntil(deadline);
    } else {
      // Nothing can wake us early: sleep, but look at the queue now and then.
      SleepUntil(std::min(deadline, Microseconds() + 10000));
    }
  }
}

bool TSDLPlatform::CanShowMessageBox() {
  if (FDisplayUnreachable || (FVideo && DrawsOnNoScreen(SDL_GetCurrentVideoDriver()))) return false;
  return Named(std::getenv("DISPLAY")) || Named(std::getenv("WAYLAND_DISPLAY"));
}

void TSDLPlatform::ShowMessageBox(const std::string& title, const std::string& text) {
  SDL_Window* parent = FWindows.empty() ? nullptr : FWindows.front()->Handle();
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), parent);
}

std::string TSDLPlatform::ProgramFileName() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "unknown";
  path[n] = 0;
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

uintptr_t TSDLPlatform::CodeOffset(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return reinterpret_cast<uintptr_t>(address);
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
}

void TSDLPlatform::StartAudio() {
  if (FAudio) return;
  // 512 frames, 11.6 ms: a sound reaches the output within about one buffer of Play. The
  // thread is held while nothing plays, so short buffers cost nothing then.
  constexpr int kBufferFrames = 512;
  Mix_Init(MIX_INIT_MP3);
  if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, kBufferFrames) != 0) {
    // No device: play on the dummy driver, which consumes the sound in real time.
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    Mix_Init(MIX_INIT_MP3);
    if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, kBufferFrames) != 0) {
      throw EMediaError(Format("Cannot open the audio output: %s", {Mix_GetError()}));
    }
  }
  FAudio = true;
  AudioHold().Attach();
  // A sound that ends by itself wakes the loop, which then lets the output sleep.
  if (FMusicEnded == 0) FMusicEnded = SDL_RegisterEvents(1);
  Mix_HookMusicFinished(&TSDLPlatform::MusicFinished);
}

void TSDLPlatform::MusicFinished() {
  // On the audio thread: only a note to the loop.
  if (FMusicEnded == 0 || FMusicEnded == static_cast<Uint32>(-1) || SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
  SDL_Event event{};
  event.type = FMusicEnded;
  SDL_PushEvent(&event);
}

std::unique_ptr<TPlatformMedia> TSDLPlatform::OpenMedia(const std::string& path) {
  StartAudio();
  Mix_Music* music = Mix_LoadMUS(path.c_str());
  if (music == nullptr) {
    const std::string reason = Mix_GetError();
    // An SDL_mixer built without MP3 support (Debian's always has it, through libmpg123).
    if (!Mix_HasMusicDecoder("MP3") && ReadMpegAudio(path))
      throw EMediaNoDecoder(Format("Cannot play \"%s\": the system has no decoder for its sound (%s)", {path, reason}));
    throw EMediaError(Format("Cannot play \"%s\": %s", {path, reason}));
  }
  return std::make_unique<TSDLMedia>(music);
}

void TSDLPlatform::Shutdown() {
  FQueue.clear();
  if (FAudio) {
    Mix_HookMusicFinished(nullptr);
    Mix_HaltMusic();
    AudioHold().Detach();  // closing waits for the output's thread, which must not be held
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    FAudio = false;
  }
  if (FVideo && FWindows.empty()) {
    FControllers.Stop();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    FVideo = false;
  }
}

}  // namespace

TPlatformBackend& DefaultPlatform() {
  static TSDLPlatform platform;
  return platform;
}
