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

// Whether `size` bytes can hold a picture of the size its header gives, checked before any
// pixel is allocated, so that a short file with a lying header costs nothing. Both hold for
// every picture that decodes; the sizes must already be accepted (PictureSizeAccepted).
//
// PNG: deflate makes at most 1032 bytes of 2 bits (a 258-byte match), so the rows, at
// bitsPerPixel bits a pixel in the file's own format, are at most 1032 times the data.
inline bool PngDataCanHold(int64_t width, int64_t height, int bitsPerPixel, size_t size) {
  return width * height * bitsPerPixel / 8 <= 1032 * static_cast<int64_t>(size);
}
// JPEG: the first scan codes every 8 x 8 block of its components in at least one bit, and a
// component's block covers at most 32 x 32 pixels (sampling factors run from 1 to 4). Arithmetic
// coding can do better; a picture that needs that is refused as larger than its data.
inline bool JpegDataCanHold(int64_t width, int64_t height, size_t size) {
  return ((width + 31) / 32) * ((height + 31) / 32) <= 8 * static_cast<int64_t>(size);
}
