// The SDL back end without a graphical display: only a video driver asked for by name may draw on
// no screen; otherwise the window is refused with a message that says why.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/PlatformSDL.h"
#include "support/ScopedEnv.h"

namespace {

constexpr const char* kNeither =
    "game needs a graphical display (X11 or Wayland), but neither DISPLAY nor WAYLAND_DISPLAY is set";
constexpr const char* kCannotOpen = "game needs a graphical display (X11 or Wayland), but cannot open the one named by ";

TEST(SDLDisplay, AWindowNeedsADisplayUnlessADriverIsAskedForByName) {
  struct TCase {
    const char* Asked;    // SDL_VIDEODRIVER
    const char* Display;  // DISPLAY
    const char* Wayland;  // WAYLAND_DISPLAY
    const char* Started;  // the driver SDL started with; nullptr: not started yet
    std::string Expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, kNeither},
      {"", "", "", nullptr, kNeither},
      {nullptr, "", nullptr, nullptr, kNeither},
      {"offscreen", nullptr, nullptr, nullptr, ""},
      {"dummy", nullptr, nullptr, nullptr, ""},
      {"offscreen", nullptr, nullptr, "offscreen", ""},
      {"dummy", "", "", "dummy", ""},
      {"x11", nullptr, nullptr, nullptr, ""},  // asked for by name: SDL says itself if it fails
      {nullptr, ":0", nullptr, nullptr, ""},
      {nullptr, nullptr, "wayland-0", nullptr, ""},
      {nullptr, ":0", nullptr, "x11", ""},
      {nullptr, "", "wayland-0", "wayland", ""},
      {"offscreen", ":0", nullptr, "offscreen", ""},
      // A named display SDL could not open: it fell back to a driver that shows nothing.
      {nullptr, ":99", nullptr, "offscreen", std::string(kCannotOpen) + "DISPLAY=:99"},
      {nullptr, nullptr, "wayland-9", "dummy", std::string(kCannotOpen) + "WAYLAND_DISPLAY=wayland-9"},
      {nullptr, ":99", "wayland-9", "offscreen", std::string(kCannotOpen) + "DISPLAY=:99 or WAYLAND_DISPLAY=wayland-9"},
  };
  for (const TCase& c : cases) {
    auto show = [](const char* v) { return v ? "\"" + std::string(v) + "\"" : std::string("unset"); };
    SCOPED_TRACE("SDL_VIDEODRIVER " + show(c.Asked) + ", DISPLAY " + show(c.Display) + ", WAYLAND_DISPLAY " +
                 show(c.Wayland) + ", started " + show(c.Started));
    EXPECT_EQ(NoDisplayReason("game", c.Asked, c.Display, c.Wayland, c.Started), c.Expected);
  }
}

// The back end itself refuses the window, before or just after starting SDL's video, and leaves
// the video system stopped.
TEST(SDLDisplay, TheBackEndRefusesAWindowWithoutADisplay) {
  struct TCase {
    std::optional<std::string> Display;
    std::string Expected;
  } cases[] = {
      {std::nullopt, "app_unit_tests needs a graphical display (X11 or Wayland), but neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set"},
      // No X server listens there (nor could one: its TCP port would lie beyond 65535).
      {":59999", "app_unit_tests needs a graphical display (X11 or Wayland), but cannot open the one "
                 "named by DISPLAY=:59999"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Display.value_or("no DISPLAY"));
    ScopedEnv display("DISPLAY", c.Display), wayland("WAYLAND_DISPLAY", std::nullopt),
        driver("SDL_VIDEODRIVER", std::nullopt);
    std::string message = "(no EPlatformError)";
    try {
      DefaultPlatform().CreateWindow(TWindowSettings{});
    } catch (const EPlatformError& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.Expected);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_FALSE(DefaultPlatform().CanShowMessageBox());
  }
}

}  // namespace
