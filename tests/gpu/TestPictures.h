// Small PNG pictures made in memory for the tests, by a writer of their own (stored, uncompressed
// deflate blocks): the decoders are checked against an encoder that is not theirs, and the same
// tests build where there is no libpng (the Windows programs).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

// The PNG colour types the tests write, 8 bits per sample.
enum class TPngColour : uint8_t { Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

namespace test_png {

inline uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

inline void PutChunk(std::vector<uint8_t>& png, std::string_view type, const std::vector<uint8_t>& data) {
  PutBigEndian(png, static_cast<uint32_t>(data.size()));
  const size_t typeAt = png.size();
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  PutBigEndian(png, Crc32(png.data() + typeAt, png.size() - typeAt));
}

// A zlib stream of stored blocks.
inline std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n)), z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n)), z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;  // Adler-32
  for (uint8_t byte : raw) a = (a + byte) % 65521, b = (b + a) % 65521;
  PutBigEndian(z, b << 16 | a);
  return z;
}

}  // namespace test_png

// Encodes width x 1 pixels laid out as the colour type says; for Palette the pixels are indices
// into `palette`, given as RGBA entries (their colour goes to PLTE, their alpha to tRNS).
inline std::vector<uint8_t> EncodePng(TPngColour colour, int width, const std::vector<uint8_t>& pixels,
                                      const std::vector<uint8_t>& palette = {}) {
  using namespace test_png;
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBigEndian(header, static_cast<uint32_t>(width));
  PutBigEndian(header, 1);
  header.insert(header.end(), {8, static_cast<uint8_t>(colour), 0, 0, 0});
  PutChunk(png, "IHDR", header);
  if (colour == TPngColour::Palette) {
    std::vector<uint8_t> rgb, alpha;
    for (size_t i = 0; i + 3 < palette.size(); i += 4) {
      rgb.insert(rgb.end(), palette.begin() + i, palette.begin() + i + 3);
      alpha.push_back(palette[i + 3]);
    }
    PutChunk(png, "PLTE", rgb);
    PutChunk(png, "tRNS", alpha);
  }
  std::vector<uint8_t> row = {0};  // filter type None
  row.insert(row.end(), pixels.begin(), pixels.end());
  PutChunk(png, "IDAT", StoredZlib(row));
  PutChunk(png, "IEND", {});
  return png;
}
