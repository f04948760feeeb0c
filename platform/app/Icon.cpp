/*
 * Turns the bytes of an icon file into one RGBA image, top row first. DecodeIcon checks the
 * directory, ranks the entries that lie inside the data and tries them in that order, choosing the
 * PNG or bitmap decoder by the leading bytes. A decoder signals failure with an image without
 * pixels, which moves the search to the next entry; the caller gets the same empty image when none
 * decodes.
 */
#include "app/Icon.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "gpu/PictureDecoder.h"

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is made unsigned before the shift, as 0x80 or more would not fit a signed int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

struct TEntry {
  int Width, Height, Bits;
  uint32_t Size, Offset;
};

// The system's picture decoder (libpng on Linux, WIC on Windows): straight alpha, top row first.
TRGBAImage DecodePNG(const uint8_t* data, size_t size) {
  TDecodedPicture picture;
  if (!DecodePicture(data, size, picture)) return {};
  TRGBAImage result;
  result.Width = picture.Width;
  result.Height = picture.Height;
  result.Pixels = std::move(picture.Pixels);
  return result;
}

// A device-independent bitmap as icons store it: the header, a palette for 8 bits or fewer,
// the colour rows bottom-up, then the 1-bit AND mask (set = transparent) with the same height.
TRGBAImage DecodeDIB(const uint8_t* data, size_t size) {
  if (size < 40) return {};
  const uint32_t headerSize = U32(data);
  const int32_t width = static_cast<int32_t>(U32(data + 4));
  const int32_t height = static_cast<int32_t>(U32(data + 8)) / 2;  // colour rows + mask rows
  const int bits = U16(data + 14);
  const uint32_t compression = U32(data + 16);
  uint32_t colours = U32(data + 32);
  // A negative stored height (top-down rows) is refused here too, and the 1024 limit keeps the
  // size arithmetic below small.
  if (headerSize < 40 || headerSize > size || width <= 0 || height <= 0 || width > 1024 || height > 1024) return {};
  if (compression != 0 && !(compression == 3 && bits == 32)) return {};
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return {};
  // Above 8 bits no palette is read; otherwise a count of 0 or one too large means the full table,
  // 16 entries for 4 bits.
  if (bits > 8) colours = 0;
  else if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;

  const size_t paletteAt = headerSize + (compression == 3 ? 12 : 0);
  const size_t colourAt = paletteAt + size_t{colours} * 4;
  // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, giving 32 bytes.
  const size_t colourStride = (size_t(width) * bits + 31) / 32 * 4;
  const size_t maskAt = colourAt + colourStride * height;
  const size_t maskStride = (size_t(width) + 31) / 32 * 4;
  // Missing colour rows fail the image; a missing mask only leaves the alpha as read.
  if (maskAt > size) return {};
  const bool hasMask = maskAt + maskStride * height <= size;

  TRGBAImage image;
  image.Width = width;
  image.Height = height;
  image.Pixels.resize(size_t(width) * height * 4);
  bool anyAlpha = false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data + colourAt + colourStride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      uint8_t* out = &image.Pixels[(size_t(y) * width + x) * 4];
      const uint8_t* bgr;
      uint8_t alpha = 255;
      if (bits == 32) {
        bgr = row + x * 4;
        alpha = bgr[3];
        anyAlpha |= alpha != 0;
      } else if (bits == 24) {
        bgr = row + x * 3;
      } else {
        const int perByte = 8 / bits;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const int shift = (perByte - 1 - x % perByte) * bits;
        const uint32_t index = (row[x / perByte] >> shift) & ((1u << bits) - 1);
        // An index past a short palette takes its last colour instead of reading beyond it.
        bgr = data + paletteAt + std::min(index, colours - 1) * 4;
      }
      out[0] = bgr[2];
      out[1] = bgr[1];
      out[2] = bgr[0];
      out[3] = alpha;
    }
  }
  // Older images keep their transparency in the mask alone.
  if ((bits < 32 || !anyAlpha) && hasMask) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = data + maskAt + maskStride * (height - 1 - y);
      for (int x = 0; x < width; ++x) {
        const bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
        image.Pixels[(size_t(y) * width + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return image;
}

}  // namespace

TRGBAImage DecodeIcon(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 6 || U16(data) != 0 || U16(data + 2) != 1) return {};
  const int count = U16(data + 4);
  if (size < 6 + size_t(count) * 16) return {};
  std::vector<TEntry> entries;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = data + 6 + i * 16;
    TEntry entry{e[0] ? e[0] : 256, e[1] ? e[1] : 256, U16(e + 6), U32(e + 8), U32(e + 12)};
    // Subtracting after the first test cannot wrap, whereas Offset + Size could in 32 bits.
    if (entry.Offset >= size || entry.Size > size - entry.Offset) continue;
    entries.push_back(entry);
  }
  // 32 x 32 first (the title bar's size), then the largest; more colours first among equals.
  auto rank = [](const TEntry& e) {
    return std::tuple(e.Width == 32 && e.Height == 32, e.Width * e.Height, e.Bits);
  };
  // So a 32 x 32 entry at 4 bits is tried before a 256 x 256 one at 32; full ties keep directory
  // order.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const TEntry& a, const TEntry& b) { return rank(a) > rank(b); });
  static constexpr uint8_t kPNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const TEntry& entry : entries) {
    const uint8_t* image = data + entry.Offset;
    TRGBAImage result = entry.Size >= 8 && std::memcmp(image, kPNG, 8) == 0
                            ? DecodePNG(image, entry.Size)
                            : DecodeDIB(image, entry.Size);
    if (!result.Pixels.empty()) return result;
  }
  return {};
}
