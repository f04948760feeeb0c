// The system's picture decoders, behind one call: libpng and TurboJPEG on Linux
// (PictureDecoderLibs.cpp), the Windows Imaging Component on Windows (PictureDecoderWIC.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/Bitmap.h"

struct TDecodedPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // RGBA rows from the top, straight alpha
};

// Decodes a PNG or JPEG picture, told apart by its data; false when no decoder accepts the data,
// when it ends early, or when the picture is larger than a bitmap takes.
bool DecodePicture(const uint8_t* data, size_t size, TDecodedPicture& out);

inline bool PictureSizeAccepted(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= TBitmap::MaxSide && height <= TBitmap::MaxSide &&
         width * height <= TBitmap::MaxPixels;
}
