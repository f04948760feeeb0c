// Choosing and decoding the window icon from icon-file data.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "app/Icon.h"

namespace {

using TRGBA = std::array<uint8_t, 4>;
using TBytes = std::vector<uint8_t>;

// Appends the low `bytes` bytes of value, least significant first, as icon files store their
// numbers: Put(out, 40, 4) adds 40, 0, 0, 0. At most 4 bytes may be asked for, since a fifth would
// shift a 32-bit value by 32.
void Put(TBytes& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A bitmap as icon files hold it. For 8 bits or fewer `colour` gives a palette index; `masked`
// marks the pixels the AND mask makes transparent.
TBytes Dib(int w, int h, int bits, const std::vector<TRGBA>& palette,
           const std::function<TRGBA(int, int)>& colour, const std::function<bool(int, int)>& masked) {
  TBytes out;
  Put(out, 40, 4);
  Put(out, w, 4);
  // The stored height covers the colour rows and the mask rows together, so a 32-pixel-high image
  // says 64.
  Put(out, 2 * h, 4);
  Put(out, 1, 2);
  Put(out, bits, 2);
  for (int i = 0; i < 6; ++i) Put(out, i == 4 ? static_cast<uint32_t>(palette.size()) : 0, 4);  // colours used
  // Palette entries are stored blue, green, red and a zero byte, so the alpha given in `palette`
  // is dropped.
  for (const TRGBA& c : palette) out.insert(out.end(), {c[2], c[1], c[0], 0});
  // Rows are padded to whole 4-byte units: 3 pixels of 1 bit give (3 + 31) / 32 * 4 = 4 bytes.
  const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
  for (int y = h - 1; y >= 0; --y) {  // bottom-up
    TBytes row(stride, 0);
    for (int x = 0; x < w; ++x) {
      const TRGBA c = colour(x, y);
      if (bits == 32) {
        std::memcpy(&row[x * 4], std::array<uint8_t, 4>{c[2], c[1], c[0], c[3]}.data(), 4);
      } else if (bits == 24) {
        std::memcpy(&row[x * 3], std::array<uint8_t, 3>{c[2], c[1], c[0]}.data(), 3);
      } else {
        // The leftmost pixel takes the highest bits. With 4 bits there are 2 pixels to a byte, so
        // index 1 at x = 0 is shifted by 4 and stored as 0x10. The index must fit in `bits`, or it
        // spills into its neighbour.
        const int perByte = 8 / bits;
        row[x / perByte] |= static_cast<uint8_t>(c[0] << ((perByte - 1 - x % perByte) * bits));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  // The mask has one bit per pixel at every colour depth, with its own row padding: 16 pixels need
  // 2 bytes but take 4. It is written even for 32-bit images.
  const size_t maskStride = (size_t(w) + 31) / 32 * 4;
  for (int y = h - 1; y >= 0; --y) {
    TBytes row(maskStride, 0);
    for (int x = 0; x < w; ++x) {
      if (masked(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Encodes the pixels `colour` returns, top row first and with their alpha, as a PNG in memory.
TBytes Png(int w, int h, const std::function<TRGBA(int, int)>& colour) {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TRGBA c = colour(x, y);
      pixels.insert(pixels.end(), c.begin(), c.end());
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, libpng only reports the size needed; the second call does the writing.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  TBytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  // The second call sets size to the bytes it really wrote, so anything spare is cut off.
  out.resize(size);
  return out;
}

// W, H and Bits go only into the directory entry. Nothing checks them against Data, so a test can
// make the two disagree.
struct TPart {
  int W, H, Bits;
  TBytes Data;
};

// Lays out a 6-byte header, one 16-byte directory entry per part, then the image data.
TBytes IconFile(const std::vector<TPart>& parts) {
  TBytes out;
  Put(out, 0, 2);
  Put(out, 1, 2);
  Put(out, parts.size(), 2);
  // Image data starts right after the directory: with three parts at 6 + 16 * 3 = 54. Each part
  // then moves the offset on by its own size.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(parts.size());
  for (const TPart& p : parts) {
    out.insert(out.end(), {uint8_t(p.W & 0xFF), uint8_t(p.H & 0xFF), 0, 0});
    Put(out, 1, 2);
    Put(out, p.Bits, 2);
    Put(out, p.Data.size(), 4);
    Put(out, offset, 4);
    offset += p.Data.size();
  }
  // The data must follow in directory order, because the offsets above were summed in that order.
  for (const TPart& p : parts) out.insert(out.end(), p.Data.begin(), p.Data.end());
  return out;
}

// Reads one pixel as red, green, blue, alpha, counting rows from the top. There is no bounds
// check, so callers first assert the size or that there are pixels.
TRGBA At(const TRGBAImage& image, int x, int y) {
  const uint8_t* p = &image.Pixels[(size_t(y) * image.Width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

const auto kNoMask = [](int, int) { return false; };
const auto kRed = [](int, int) { return TRGBA{200, 10, 20, 255}; };

TEST(Icon, PicksThe32PixelImageElseTheLargest) {
  // 32 x 32 in 24 bits: left half blue, right half green; the top row masked out.
  const TBytes dib32 = Dib(32, 32, 24, {}, [](int x, int) { return x < 16 ? TRGBA{0, 0, 255, 0} : TRGBA{0, 255, 0, 0}; },
                           [](int, int y) { return y == 0; });
  const TBytes png48 = Png(48, 48, [](int x, int y) { return TRGBA{uint8_t(x), uint8_t(y), 7, 128}; });
  const TBytes dib16 = Dib(16, 16, 32, {}, kRed, kNoMask);

  // The 32 x 32 image comes last and is not the largest, so taking either the first or the biggest
  // entry would fail here.
  const TBytes all = IconFile({{16, 16, 32, dib16}, {48, 48, 32, png48}, {32, 32, 24, dib32}});
  TRGBAImage icon = DecodeIcon(all.data(), all.size());
  ASSERT_EQ(icon.Width, 32);
  ASSERT_EQ(icon.Height, 32);
  // A masked pixel keeps its colour and loses only its alpha. The 255 expected below also comes
  // from the mask, as 24-bit data stores no alpha.
  EXPECT_EQ(At(icon, 3, 0), (TRGBA{0, 0, 255, 0}));     // masked top row
  EXPECT_EQ(At(icon, 3, 1), (TRGBA{0, 0, 255, 255}));
  EXPECT_EQ(At(icon, 20, 31), (TRGBA{0, 255, 0, 255}));

  const TBytes without32 = IconFile({{16, 16, 32, dib16}, {48, 48, 32, png48}});
  icon = DecodeIcon(without32.data(), without32.size());
  ASSERT_EQ(icon.Width, 48);
  // Unequal coordinates show that x and y are not swapped, and 128 that the PNG's own alpha
  // survives.
  EXPECT_EQ(At(icon, 5, 9), (TRGBA{5, 9, 7, 128}));
}

TEST(Icon, BitmapKinds) {
  // The two opposite corners are enough to catch flipped rows, wrong bit order or a misread mask.
  // In the first case only (0, 0) has index 1, giving 9, 8, 7, and only (7, 1) is masked, giving
  // alpha 0.
  struct TCase {
    const char* Name;
    TBytes Data;
    TRGBA TopLeft, BottomRight;
  } cases[] = {
      {"4-bit palette", Dib(8, 2, 4, {{1, 2, 3, 0}, {9, 8, 7, 0}},
                            [](int x, int y) { return TRGBA{uint8_t(x == 0 && y == 0 ? 1 : 0), 0, 0, 0}; },
                            [](int x, int y) { return x == 7 && y == 1; }),
       {9, 8, 7, 255}, {1, 2, 3, 0}},
      {"1-bit palette", Dib(3, 2, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}},
                            [](int x, int y) { return TRGBA{uint8_t(x == 2 && y == 1), 0, 0, 0}; }, kNoMask),
       {0, 0, 0, 255}, {255, 255, 255, 255}},
      {"32-bit with alpha ignores the mask", Dib(2, 2, 32, {}, [](int x, int) { return TRGBA{10, 20, 30, uint8_t(x ? 255 : 40)}; },
                                                [](int, int) { return true; }),
       {10, 20, 30, 40}, {10, 20, 30, 255}},
      {"32-bit without alpha takes the mask", Dib(2, 2, 32, {}, [](int, int) { return TRGBA{10, 20, 30, 0}; },
                                                 [](int x, int y) { return x == 0 && y == 0; }),
       {10, 20, 30, 0}, {10, 20, 30, 255}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The entry claims 16 x 16 at 8 bits for every bitmap, so the decoder must take size and depth
    // from the bitmap's own header.
    const TBytes file = IconFile({{16, 16, 8, c.Data}});
    const TRGBAImage icon = DecodeIcon(file.data(), file.size());
    ASSERT_FALSE(icon.Pixels.empty());
    EXPECT_EQ(At(icon, 0, 0), c.TopLeft);
    EXPECT_EQ(At(icon, icon.Width - 1, icon.Height - 1), c.BottomRight);
  }
}

TEST(Icon, DamagedDataGivesNoIconOrTheNextGoodImage) {
  const TBytes good = Dib(16, 16, 32, {}, kRed, kNoMask);
  TBytes truncated = IconFile({{32, 32, 32, Dib(32, 32, 32, {}, kRed, kNoMask)}});
  // The file was 22 + 40 + 4096 + 128 = 4286 bytes; the cut takes the whole mask and 72 bytes of
  // colour.
  truncated.resize(truncated.size() - 200);  // the 32 x 32 entry now points past the end
  TBytes brokenPng = Png(32, 32, kRed);
  brokenPng.resize(brokenPng.size() / 2);

  // The entry records the halved length, so it lies within the file and only decoding the PNG can
  // fail.
  const TBytes fallback = IconFile({{32, 32, 32, brokenPng}, {16, 16, 32, good}});
  TRGBAImage icon = DecodeIcon(fallback.data(), fallback.size());
  EXPECT_EQ(icon.Width, 16);

  const TBytes notAnIcon = {'P', 'K', 3, 4, 0, 0, 0, 0};
  // The cast gives both pointers one type, without which the braced list would not compile.
  for (const TBytes* data : {static_cast<const TBytes*>(&truncated), &notAnIcon}) {
    icon = DecodeIcon(data->data(), data->size());
    EXPECT_TRUE(icon.Pixels.empty());
    EXPECT_EQ(icon.Width, 0);
  }
  EXPECT_TRUE(DecodeIcon(nullptr, 0).Pixels.empty());
}

}  // namespace
