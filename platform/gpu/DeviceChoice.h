// Which Direct3D device a window gets, worked out from what the machine offers. The Windows
// back ends probe the machine (ContextD3DWin32.cpp) and try the devices in this order; the
// rule itself is plain data in, plain data out, so that it can be checked anywhere.
//
// The order: a hardware Direct3D 11 device of feature level 10_0 or above; a hardware
// Direct3D 9 device that runs our programs with its own vertex processing; WARP (Windows' own
// Direct3D 11 on the processor); Direct3D 9 on the graphics chip with the vertex programs run on
// the processor; the Direct3D 9 reference rasteriser, which only a developer's machine carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TDeviceOffer {
  // Direct3D 11: the best feature level a hardware device offers, in Direct3D's numbering
  // (0x9100 for 9_1 ... 0xA000 for 10_0 ... 0xB100 for 11_1); 0 when none can be made.
  uint32_t HardwareLevel = 0;
  // WARP makes a device of feature level 10_0 or above.
  bool Warp = false;
  // Direct3D 9 on the graphics chip (the HAL device), when there is one: the shader versions as
  // major << 8 | minor (0x200 for 2.0), whether it transforms vertices itself, and whether it
  // takes textures of any size (none or conditional power-of-two restriction: one level,
  // clamped, which is how the back end uses every texture).
  bool Hal = false;
  uint32_t PixelShaderVersion = 0;
  uint32_t VertexShaderVersion = 0;
  bool HardwareVertexProcessing = false;
  bool TexturesOfAnySize = false;
  // The Direct3D 9 reference rasteriser is installed.
  bool Reference = false;
};

enum class TDeviceKind {
  Direct3D11Hardware,
  Direct3D9Hardware,
  Warp,
  Direct3D9SoftwareVertices,
  Direct3D9Reference,
};

// The devices worth trying, best first; empty when the machine offers none our programs run on.
std::vector<TDeviceKind> DeviceOrder(const TDeviceOffer& offer);

bool IsDirect3D11(TDeviceKind kind);
// "Direct3D 11 hardware", "WARP", ... for reports.
const char* DeviceKindName(TDeviceKind kind);
// What the machine offers, for the report of a machine without a usable device:
// "Direct3D 11 hardware: feature level 9_3; WARP: none; Direct3D 9: pixel shader 1.4, ...".
std::string DescribeOffer(const TDeviceOffer& offer);
