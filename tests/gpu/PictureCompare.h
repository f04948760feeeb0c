// Pictures read back from a GPU as RGBA rows from the top, compared region by region with the
// largest and mean per-channel delta, never byte for byte: rasterisers differ in the last bit.
// Used by the OpenGL tests (OffscreenGL.h) and the Direct3D tests alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <vector>

struct TRGBA {
  int R = 0, G = 0, B = 0, A = 0;
};

inline TRGBA PixelAt(const std::vector<uint8_t>& image, int width, int x, int y) {
  const uint8_t* p = image.data() + (size_t(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Largest and mean per-channel (R, G, B) difference from one colour over the rectangle
// [x0, x1) x [y0, y1).
struct TColorDelta {
  int Max = 0;
  double Mean = 0;
};

inline TColorDelta CompareRegion(const std::vector<uint8_t>& image, int width, int x0, int y0, int x1,
                                 int y1, TRGBA expected) {
  TColorDelta delta;
  long total = 0, count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      TRGBA p = PixelAt(image, width, x, y);
      for (int d : {p.R - expected.R, p.G - expected.G, p.B - expected.B}) {
        delta.Max = std::max(delta.Max, std::abs(d));
        total += std::abs(d);
        ++count;
      }
    }
  delta.Mean = count > 0 ? double(total) / count : 0;
  return delta;
}

inline std::ostream& operator<<(std::ostream& out, const TRGBA& c) {
  return out << "(" << c.R << ", " << c.G << ", " << c.B << ", " << c.A << ")";
}
