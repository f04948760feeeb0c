// The window's context where no Direct3D 11 device can be made: Direct3D 9. The program runs
// beside a d3d11.dll whose device creation fails (D3D11Stub.c), loaded for d3d11=n; so the
// platform's own windows draw with Direct3D 9 here too.
#include "D3DFixture.h"
#include "PictureCompare.h"
#include "app/PlatformBackend.h"
#include "core/Exceptions.h"
#include "core/Messaging.h"

namespace {

using TStubCalls = LONG(WINAPI*)();

// The stub's count of device creations; fails the test when the system's d3d11.dll was loaded.
TStubCalls StubCalls() {
  HMODULE d3d11 = GetModuleHandleW(L"d3d11.dll");
  return d3d11 != nullptr ? reinterpret_cast<TStubCalls>(reinterpret_cast<void*>(GetProcAddress(d3d11, "BrakenfoldStubDeviceCalls")))
                          : nullptr;
}

TEST(Direct3D9Fallback, Direct3D11ReportsThatItMakesNoDevice) {
  const TStubCalls calls = StubCalls();
  ASSERT_NE(nullptr, calls) << "the program did not load the stub d3d11.dll";
  TTestWindow window(64, 64);
  LONG before = calls();
  try {
    TContextD3D11 context(window.Handle(), 64, 64, 4);
    ADD_FAILURE() << "a Direct3D 11 device was made: " << context.DeviceDescription();
  } catch (const EContext3DError& e) {
    EXPECT_EQ(0u, e.Message().rfind("D3D11CreateDevice failed: ", 0)) << e.Message();
    EXPECT_NE(std::string::npos, e.Message().find("0x887A0004")) << e.Message();
  }
  EXPECT_EQ(1, calls() - before) << "the graphics chip";

  // What the machine offers: neither a graphics chip nor WARP under Direct3D 11; Wine's
  // Direct3D 9 on its graphics chip (and a reference rasteriser, which Wine offers too).
  before = calls();
  const TDeviceOffer offer = ProbeDevices();
  EXPECT_EQ(2, calls() - before) << "a graphics chip, then WARP";
  EXPECT_EQ(0u, offer.HardwareLevel);
  EXPECT_FALSE(offer.Warp);
  EXPECT_TRUE(offer.Hal);
  std::vector<TDeviceKind> expected = {TDeviceKind::Direct3D9Hardware, TDeviceKind::Direct3D9SoftwareVertices};
  if (offer.Reference) expected.push_back(TDeviceKind::Direct3D9Reference);
  EXPECT_EQ(expected, DeviceOrder(offer)) << DescribeOffer(offer);
}

TEST(Direct3D9Fallback, TheWindowGetsDirect3D9AndDrawsWithIt) {
  const TStubCalls calls = StubCalls();
  ASSERT_NE(nullptr, calls) << "the program did not load the stub d3d11.dll";
  TTestWindow window(64, 64);
  const LONG before = calls();
  std::unique_ptr<TContextD3D> context = CreateContextD3D(window.Handle(), 64, 64, 4);
  EXPECT_GT(calls(), before);
  ASSERT_NE(nullptr, dynamic_cast<TContextD3D9*>(context.get())) << context->DeviceDescription();
  EXPECT_EQ(TContextShaderArch::DX9, context->ShaderArch());
  EXPECT_EQ("Direct3D 9, HAL, hardware vertex processing", context->DeviceDescription());
  EXPECT_EQ(4, context->Samples());

  // The game's texture programs draw through it.
  std::unique_ptr<TTexture> blue(context->BitmapToTexture(MakeBitmap(1, 1, {0x0000FFFF})));
  std::unique_ptr<TPictureMaterial> material(New<TPictureMaterial>());
  material->Texture = blue.get();
  const float vertices[] = {-1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, -1, 0, 1, 1, -1, -1, 0, 0, 1};
  const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
  context->SetSize(64, 64);
  context->Clear(0xFFFFFFFF, 1);
  context->DrawTriangles(vertices, 4, TVertexFormat{20, 0, -1, 12}, indices, 6, material.get(), 1);
  std::vector<uint8_t> image;
  int width, height;
  context->ReadPixels(image, width, height);
  context->Present();
  EXPECT_LE(CompareRegion(image, width, 2, 2, 30, 62, TRGBA{0, 0, 255, 255}).Max, 3) << "left half";
  EXPECT_LE(CompareRegion(image, width, 34, 2, 62, 62, TRGBA{255, 255, 255, 255}).Max, 3) << "right half";
}

// Every reset uploads every picture again: while the user drags the window's frame the device
// keeps its size (the frames stretched over the window), and resets once when the drag ends;
// maximising and restoring reset it once each.
TEST(Direct3D9Fallback, TheWindowResetsItsDeviceOnceADragEndsAndOnceOnMaximiseAndRestore) {
  TWindowSettings settings;
  settings.Caption = "resized";
  settings.ClientWidth = 160;
  settings.ClientHeight = 120;
  std::unique_ptr<TPlatformWindow> window = DefaultPlatform().CreateWindow(settings);
  const HWND handle = FindWindowW(L"BrakenfoldWindow", L"resized");
  ASSERT_NE(nullptr, handle);
  auto* context = dynamic_cast<TContextD3D9*>(window->Context());
  ASSERT_NE(nullptr, context);
  int resets = 0;
  TMessageManager& manager = TMessageManager::DefaultManager();
  const int32_t subscription = manager.SubscribeToMessage<TContextResetMessage>(
      [&](const void* sender, const TMessage&) { resets += sender == static_cast<const TContext3D*>(context); });
  // A frame as the window paints one; the size of the picture drawn.
  const auto frame = [&] {
    int width = 0, height = 0;
    window->DrawableSize(width, height);
    context->SetSize(width, height);
    context->Clear(0xFF336699, 1);
    std::vector<uint8_t> image;
    context->ReadPixels(image, width, height);
    window->SwapBuffers();
    return std::pair{width, height};
  };
  const auto clientSize = [&](int width, int height) {
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(handle, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  EXPECT_EQ(std::pair(160, 120), frame());

  // The drag, as Windows runs it: the size changes between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE.
  SendMessageW(handle, WM_ENTERSIZEMOVE, 0, 0);
  for (int step = 1; step <= 5; ++step) {
    clientSize(160 + 10 * step, 120 + 8 * step);
    EXPECT_EQ(std::pair(160, 120), frame()) << "step " << step;
  }
  EXPECT_EQ(0, resets) << "resets during the drag";
  SendMessageW(handle, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_EQ(std::pair(210, 160), frame());
  EXPECT_EQ(std::pair(210, 160), frame());
  EXPECT_EQ(1, resets) << "after the drag";

  ShowWindow(handle, SW_MAXIMIZE);
  RECT maximised{};
  GetClientRect(handle, &maximised);
  EXPECT_EQ(std::pair(int(maximised.right), int(maximised.bottom)), frame());
  EXPECT_EQ(2, resets) << "after maximising";
  ShowWindow(handle, SW_RESTORE);
  EXPECT_EQ(std::pair(210, 160), frame());
  frame();
  EXPECT_EQ(3, resets) << "after restoring";
  manager.Unsubscribe<TContextResetMessage>(subscription);
}

}  // namespace
