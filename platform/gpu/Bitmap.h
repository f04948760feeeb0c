// A picture in memory: rows from the top, 4 bytes a pixel in the order R, G, B, A, with the
// colour premultiplied by alpha (what the blending of every draw expects).
#pragma once

#include <cstdint>
#include <vector>

#include "math/Types3D.h"

class TStream;

class TBitmap {
public:
  TBitmap() = default;
  TBitmap(int width, int height);  // transparent black

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }

  const uint8_t* Bits() const { return FBits.data(); }
  uint8_t* Bits() { return FBits.data(); }
  // The premultiplied pixel as ARGB.
  TAlphaColor Pixel(int x, int y) const;

  // Resizes to transparent black.
  void SetSize(int width, int height);
  // Fills every pixel with transparent black, keeping the size.
  void Clear();

  // Decodes a PNG or JPEG picture from the stream's position to its end; the format is told by
  // the data's signature. When nothing is left the bitmap turns transparent black and keeps its
  // size. Data no decoder accepts, or that ends early, raises EBitmapLoadingFailed
  // "Loading bitmap failed." and the previous picture stays.
  void LoadFromStream(TStream& stream);

  // Largest picture accepted, so that a forged header cannot ask for gigabytes.
  static constexpr int MaxSide = 32768;
  static constexpr int64_t MaxPixels = int64_t(1) << 28;

private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<uint8_t> FBits;
};
