// What the Direct3D tests share: a real window to draw into, a context of either back end for
// it, and a material that paints a texture through the game's texture programs (with the
// OpenGL tests: ContextChecks.h).
#pragma once

#include "core/WindowsApi.h"  // before any system header

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ContextChecks.h"
#include "SimpleTextureMaterialSourceU.h"
#include "gpu/Bitmap.h"
#include "gpu/ContextD3D.h"
#include "gpu/ContextD3D11.h"
#include "gpu/ContextD3D9.h"
#include "gpu/Material.h"
#include "gpu/Texture.h"

// A top-level window with a client area of the size asked for. It is never shown: devices and
// swap chains need a window, not a visible one (and Wine without a window manager waits about
// two seconds whenever a shown window goes away).
class TTestWindow {
public:
  TTestWindow(int width, int height) {
    static const ATOM windowClass = [] {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = DefWindowProcW;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = L"BrakenfoldDirect3DTest";
      return RegisterClassExW(&c);
    }();
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    FHandle = CreateWindowExW(0, MAKEINTATOM(windowClass), L"Direct3D test", WS_OVERLAPPEDWINDOW, 0, 0,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  ~TTestWindow() {
    if (FHandle != nullptr) DestroyWindow(FHandle);
  }
  TTestWindow(const TTestWindow&) = delete;
  TTestWindow& operator=(const TTestWindow&) = delete;
  HWND Handle() const { return FHandle; }

private:
  HWND FHandle = nullptr;
};

enum class TBackEnd { D3D11, D3D9 };

inline std::string BackEndName(const testing::TestParamInfo<TBackEnd>& info) {
  return info.param == TBackEnd::D3D11 ? "Direct3D11" : "Direct3D9";
}

inline std::unique_ptr<TContextD3D> MakeContext(TBackEnd backEnd, HWND window, int width, int height, int samples) {
  if (backEnd == TBackEnd::D3D11) return std::make_unique<TContextD3D11>(window, width, height, samples);
  return std::make_unique<TContextD3D9>(window, width, height, samples);
}

// Paints its texture through the game's texture programs, whose Direct3D variants these tests
// run; solid colours are 1 x 1 textures.
class TPictureMaterial : public TCustomMaterial {
public:
  TPictureMaterial() = default;
  // Other programs with the same variables.
  TPictureMaterial(TContextShader* vertexShader, TContextShader* pixelShader) {
    FVertexShader = vertexShader;
    FPixelShader = pixelShader;
  }
  TTexture* Texture = nullptr;

  // The game's texture programs, registered by its material; they live as long as the process.
  static std::pair<TContextShader*, TContextShader*> GamePrograms() {
    static const std::pair<TContextShader*, TContextShader*> programs = [] {
      std::unique_ptr<TSimpleTextureMaterialSource> source(New<TSimpleTextureMaterialSource>(nullptr));
      auto* material = static_cast<TCustomMaterial*>(source->Material());
      return std::pair{material->VertexShader(), material->PixelShader()};
    }();
    return programs;
  }

protected:
  void DoInitialize() override {
    if (FVertexShader == nullptr) std::tie(FVertexShader, FPixelShader) = GamePrograms();
  }
  void DoApply(TContext3D& context) override {
    TCustomMaterial::DoApply(context);
    context.SetShaderVariable("g_txDiffuse", Texture);
  }
  std::string DoGetMaterialProperty(TProperty property) override {
    return property == TProperty::ModelViewProjection ? "g_mWorldViewProjection" : "";
  }
};
