// Pictures in memory: the decoded picture (PictureDecoder*.cpp) premultiplied into RGBA.
#include "gpu/Bitmap.h"

#include <algorithm>
#include <cstring>

#include "core/Exceptions.h"
#include "core/Streams.h"
#include "gpu/PictureDecoder.h"

namespace {

// Scales each colour byte by its alpha; adding 127 before the division rounds to nearest. Colour
// 200 with alpha 127 gives (25400 + 127) / 255 = 100, where plain truncation would give 99.
void Premultiply(std::vector<uint8_t>& rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    unsigned a = rgba[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<uint8_t>((rgba[i + c] * a + 127) / 255);
  }
}

std::vector<uint8_t> ReadRest(TStream& stream) {
  std::vector<uint8_t> data;
  // The size is only a hint for reserving memory; the loop below runs until Read returns 0, so
  // that decides how much data there is.
  int64_t left = stream.Size() - stream.Position();
  if (left > 0) data.reserve(static_cast<size_t>(left));
  uint8_t chunk[64 * 1024];
  for (size_t n; (n = stream.Read(chunk, sizeof chunk)) > 0;) data.insert(data.end(), chunk, chunk + n);
  return data;
}

}  // namespace

TBitmap::TBitmap(int width, int height) { SetSize(width, height); }

TAlphaColor TBitmap::Pixel(int x, int y) const {
  // x and y must lie inside the picture, as no range is checked here. Widening y first keeps the
  // product out of int arithmetic.
  const uint8_t* p = FBits.data() + (size_t(y) * FWidth + x) * 4;
  return TAlphaColor(p[3]) << 24 | TAlphaColor(p[0]) << 16 | TAlphaColor(p[1]) << 8 | p[2];
}

void TBitmap::SetSize(int width, int height) {
  // One side of zero or less empties both, so 5 x -1 becomes 0 x 0 and no negative side reaches
  // the size_t product below.
  if (width <= 0 || height <= 0) width = height = 0;
  FWidth = width;
  FHeight = height;
  FBits.assign(size_t(width) * height * 4, 0);
}

void TBitmap::Clear() { std::fill(FBits.begin(), FBits.end(), 0); }

void TBitmap::LoadFromStream(TStream& stream) {
  std::vector<uint8_t> data = ReadRest(stream);
  if (data.empty()) {
    Clear();
    return;
  }
  // Decode into a temporary so that a failure leaves the previous picture in place.
  TDecodedPicture decoded;
  if (!DecodePicture(data.data(), data.size(), decoded)) throw EBitmapLoadingFailed(Msg::BitmapLoadingFailed);
  // Done before the move, so FBits receives only premultiplied colours.
  Premultiply(decoded.Pixels);
  FWidth = decoded.Width;
  FHeight = decoded.Height;
  FBits = std::move(decoded.Pixels);
}
