// The Win32 back end's notice: a message box that the program does not wait for. Needs a display
// (run ctest under xvfb-run).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/PlatformBackend.h"
#include "core/WindowsApi.h"
#include "support/Eventually.h"

namespace {

TEST(Win32Notice, ReturnsWhileItsBoxIsUpOnAThreadOfItsOwnUntilDismissed) {
  const wchar_t* title = L"Notice under test";
  DefaultPlatform().ShowNotice("Notice under test", "Nothing waits for this box.");
  // Back here with the box still up: only a box on another thread can be found now.
  HWND box = nullptr;
  ASSERT_TRUE(Eventually([&] { return (box = FindWindowW(L"#32770", title)) != nullptr; })) << "no box came";
  EXPECT_NE(GetWindowThreadProcessId(box, nullptr), GetCurrentThreadId());
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr) << "owned by no window of the user-interface thread";
  wchar_t text[64] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 64);  // the static text of a message box
  EXPECT_STREQ(text, L"Nothing waits for this box.");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(Eventually([&] { return !IsWindow(box); })) << "the box stays after OK";
}

}  // namespace
