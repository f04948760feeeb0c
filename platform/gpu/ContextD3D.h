// The Direct3D contexts that draw into a window on Windows: Direct3D 11 (ContextD3D11.cpp) where
// the system can make a device, Direct3D 9 (ContextD3D9.cpp) otherwise.
#pragma once

#include <memory>

#include "core/Exceptions.h"
#include "gpu/Context3D.h"

struct HWND__;

BF_EXCEPTION(EContext3DError, Exception);  // no Direct3D device could be made for the window

class TContextD3D : public TContext3D {
public:
  // Shows the frame drawn since the last call: waits for the display's refresh where the system
  // offers that, and never spins.
  virtual void Present() = 0;
  // Multisampling obtained: 4 as asked, or 0 after a fallback.
  virtual int Samples() const = 0;
};

// The context for the window's client area of width x height pixels, with `samples`-fold
// multisampling where the device offers it (0 for none).
std::unique_ptr<TContextD3D> CreateContextD3D(HWND__* window, int width, int height, int samples);
