// The program's icon: one image picked from an icon file (the carried MAINICON).
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/PlatformBackend.h"

// Picks the 32 x 32 image, else the largest, and decodes it (PNG, or a device-independent
// bitmap of 1, 4, 8, 24 or 32 bits with its AND mask). An empty image when the data is not an
// icon file or the chosen image cannot be read: a missing icon is no reason to stop.
TRGBAImage DecodeIcon(const uint8_t* data, size_t size);
