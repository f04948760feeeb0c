// Input as the window's handlers see it: Windows-style virtual-key codes, modifier sets, mouse
// buttons and touch points, and the event types the handlers are bound with.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

class TComponent;

// Modifier keys and buttons held during an input event.
enum class TShiftStateItem : uint8_t { Shift, Alt, Ctrl, Left, Right, Middle, Double, Touch, Command };

class TShiftState {
public:
  constexpr TShiftState() = default;
  constexpr TShiftState(std::initializer_list<TShiftStateItem> items) {
    for (TShiftStateItem item : items) Include(item);
  }
  constexpr bool Contains(TShiftStateItem item) const { return (FBits & Bit(item)) != 0; }
  constexpr void Include(TShiftStateItem item) { FBits = static_cast<uint16_t>(FBits | Bit(item)); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool operator==(const TShiftState&) const = default;

private:
  static constexpr uint16_t Bit(TShiftStateItem item) {
    return static_cast<uint16_t>(1u << static_cast<unsigned>(item));
  }
  uint16_t FBits = 0;
};

enum class TMouseButton : uint8_t { Left, Right, Middle, X1, X2 };

enum class TTouchAction : uint8_t { None, Up, Down, Move, Cancel };

struct TPointF {
  float X = 0, Y = 0;
};

// One finger on the screen, in client coordinates.
struct TTouch {
  TPointF Location;
};
using TTouches = std::vector<TTouch>;

// Handlers are bound by exact type (a published table stores these std::function types), so a
// form publishes its methods wrapped in the matching alias.
using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TKeyEvent =
    std::function<void(TComponent* Sender, uint16_t& Key, char16_t& KeyChar, TShiftState Shift)>;
using TMouseEvent =
    std::function<void(TComponent* Sender, TMouseButton Button, TShiftState Shift, float X, float Y)>;
using TTouchEvent =
    std::function<void(TComponent* Sender, const TTouches& Touches, TTouchAction Action)>;

// Virtual-key codes, as Windows numbers them. Letters are 'A'..'Z', digits '0'..'9'.
inline constexpr uint16_t vkBack = 8, vkTab = 9, vkClear = 12, vkReturn = 13, vkShift = 16,
                          vkControl = 17, vkMenu = 18, vkPause = 19, vkCapital = 20,
                          vkEscape = 27, vkSpace = 32, vkPrior = 33, vkNext = 34, vkEnd = 35,
                          vkHome = 36, vkLeft = 37, vkUp = 38, vkRight = 39, vkDown = 40,
                          vkSnapshot = 44, vkInsert = 45, vkDelete = 46, vkLWin = 91,
                          vkRWin = 92, vkApps = 93, vkNumpad0 = 96, vkMultiply = 106,
                          vkAdd = 107, vkSubtract = 109, vkDecimal = 110, vkDivide = 111,
                          vkF1 = 112, vkF24 = 135, vkNumLock = 144, vkScroll = 145,
                          vkSemicolon = 186, vkEqual = 187, vkComma = 188, vkMinus = 189,
                          vkPeriod = 190, vkSlash = 191, vkTilde = 192, vkLeftBracket = 219,
                          vkBackslash = 220, vkRightBracket = 221, vkQuote = 222;
// Special keys: help and selection, numeric pad, browser, volume, media and launch keys.
inline constexpr uint16_t vkCancel = 3, vkSelect = 41, vkExecute = 43, vkHelp = 47, vkSleep = 95,
                          vkSeparator = 108, vkBrowserBack = 166, vkBrowserForward = 167,
                          vkBrowserRefresh = 168, vkBrowserStop = 169, vkBrowserSearch = 170,
                          vkBrowserFavorites = 171, vkBrowserHome = 172, vkVolumeMute = 173,
                          vkVolumeDown = 174, vkVolumeUp = 175, vkMediaNextTrack = 176,
                          vkMediaPrevTrack = 177, vkMediaStop = 178, vkMediaPlayPause = 179,
                          vkLaunchMail = 180, vkLaunchMediaSelect = 181, vkLaunchApp1 = 182,
                          vkLaunchApp2 = 183, vkCrSel = 247, vkExSel = 248;
// Game controller buttons, as Windows numbers them for a gamepad. A controller button reaches the
// window as a key press with one of these codes (a button with no known meaning, of a joystick
// or of a controller that names none, as vkUnassigned), so that it fires as a key does.
inline constexpr uint16_t vkGamepadA = 0xC3, vkGamepadB = 0xC4, vkGamepadX = 0xC5,
                          vkGamepadY = 0xC6, vkGamepadRightShoulder = 0xC7,
                          vkGamepadLeftShoulder = 0xC8, vkGamepadLeftTrigger = 0xC9,
                          vkGamepadRightTrigger = 0xCA, vkGamepadDPadUp = 0xCB,
                          vkGamepadDPadDown = 0xCC, vkGamepadDPadLeft = 0xCD,
                          vkGamepadDPadRight = 0xCE, vkGamepadMenu = 0xCF, vkGamepadView = 0xD0,
                          vkGamepadLeftThumbstickButton = 0xD1,
                          vkGamepadRightThumbstickButton = 0xD2;
// A key with no virtual-key code of its own (brightness, eject, keyboard light, ...): the code
// Windows keyboard layouts give such keys, so that the press still arrives, distinct from Escape.
inline constexpr uint16_t vkUnassigned = 255;
