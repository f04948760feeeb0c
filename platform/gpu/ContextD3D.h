// The Direct3D contexts that draw into a window on Windows: Direct3D 11 (ContextD3D11.cpp) and
// Direct3D 9 (ContextD3D9.cpp), the device chosen by what the machine offers (DeviceChoice.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/Context3D.h"
#include "gpu/DeviceChoice.h"

struct HWND__;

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
  // While the user drags the window's frame: a back end for which every new size is costly
  // keeps drawing at the size it has, which the system stretches over the window, and takes
  // the window's size when the drag ends.
  virtual void SetLiveResize(bool resizing) {}
};

// What the machine offers: the best hardware Direct3D 11 device, WARP, the Direct3D 9 devices
// and their capabilities. Asks the system without making devices.
TDeviceOffer ProbeDevices();

// The context for the window's client area of width x height pixels, with `samples`-fold
// multisampling where the device offers it (0 for none): the first device in the order of
// DeviceOrder that can be made (the machine is probed once a hardware Direct3D 11 device of
// 10_0 or above cannot be made). Raises EContext3DError naming each failure and what the
// machine offers.
std::unique_ptr<TContextD3D> CreateContextD3D(HWND__* window, int width, int height, int samples);
