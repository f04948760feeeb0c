// The Direct3D contexts that draw into a window on Windows: Direct3D 11 (ContextD3D11.cpp) where
// the system can make a device, Direct3D 9 (ContextD3D9.cpp) otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "gpu/Context3D.h"

struct HWND__;

// No Direct3D device could be made for the window, or the device failed or was removed.
BF_EXCEPTION(EContext3DError, Exception);

class TContextD3D : public TContext3D {
public:
  // Shows the frame drawn since the last call: waits for the display's refresh where the system
  // offers that, and never spins.
  virtual void Present() = 0;
  // Multisampling obtained: 4 as asked, or 0 after a fallback.
  virtual int Samples() const = 0;
  // What draws, for reports: "Direct3D 11, feature level 11_1, hardware", "Direct3D 9, HAL".
  virtual std::string DeviceDescription() const = 0;
  // The frame drawn since the last Present as RGBA rows from the top, multisampling resolved,
  // exactly as the device holds it.
  virtual void ReadPixels(std::vector<uint8_t>& rgba, int& width, int& height) = 0;
};

// The context for the window's client area of width x height pixels, with `samples`-fold
// multisampling where the device offers it (0 for none): Direct3D 11 where the system makes a
// device of feature level 10_0 or above (hardware, else WARP), else Direct3D 9. Raises
// EContext3DError naming both failures when neither can be made.
std::unique_ptr<TContextD3D> CreateContextD3D(HWND__* window, int width, int height, int samples);
