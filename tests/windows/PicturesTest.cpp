// Pictures through the Windows Imaging Component. The carried pictures must decode to the pixels
// the Linux decoders give (written at build time by make-picture-reference and carried here as
// LINUX_* resources): PNG exactly, JPEG within the difference of two IDCTs. Data cut short, of
// another format or larger than a bitmap takes is refused.
#include <gtest/gtest.h>

#include "core/WindowsApi.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../gpu/TestPictures.h"
#include "core/Exceptions.h"
#include "core/Streams.h"
#include "gpu/Bitmap.h"
#include "gpu/PictureDecoder.h"

namespace {

std::vector<uint8_t> ResourceBytes(const std::string& name) {
  TResourceStream stream(name);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.Size()));
  stream.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

// What the Linux decoders made of the picture.
TDecodedPicture LinuxPixels(const std::string& picture) {
  const std::vector<uint8_t> bytes = ResourceBytes("LINUX_" + picture);
  TDecodedPicture reference;
  if (bytes.size() < 8) return reference;
  auto le32 = [&](size_t at) {
    return int(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24);
  };
  reference.Width = le32(0);
  reference.Height = le32(4);
  reference.Pixels.assign(bytes.begin() + 8, bytes.end());
  return reference;
}

TDecodedPicture Decode(const std::vector<uint8_t>& data) {
  TDecodedPicture picture;
  EXPECT_TRUE(DecodePicture(data.data(), data.size(), picture));
  return picture;
}

// The catalogue's picture sizes.
struct PictureCase {
  const char* name;
  int width, height;
};

}  // namespace

TEST(WicPictures, PngsGiveTheLinuxDecodersPixelsExactly) {
  const PictureCase cases[] = {{"PNGFLASH", 512, 512}, {"DUCKTEXTURE", 858, 420}, {"DUCKWRECKTEXTURE", 858, 420}};
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TDecodedPicture reference = LinuxPixels(c.name);
    ASSERT_EQ(reference.Width, c.width);
    ASSERT_EQ(reference.Height, c.height);
    ASSERT_EQ(reference.Pixels.size(), size_t(c.width) * c.height * 4);
    const TDecodedPicture windows = Decode(ResourceBytes(c.name));
    ASSERT_EQ(windows.Width, c.width);
    ASSERT_EQ(windows.Height, c.height);
    ASSERT_EQ(windows.Pixels.size(), reference.Pixels.size());
    const auto [at, _] = std::mismatch(windows.Pixels.begin(), windows.Pixels.end(), reference.Pixels.begin());
    const size_t index = static_cast<size_t>(at - windows.Pixels.begin());
    EXPECT_EQ(index, windows.Pixels.size()) << "first difference at pixel (" << index / 4 % c.width << ", "
                                            << index / 4 / c.width << ") channel " << index % 4;
  }
}

// Both decoders follow the JPEG standard, whose IDCT accuracy bound allows a step of one per
// sample; colour conversion rounds once more, and the 4:2:0 picture's chroma is interpolated
// (libjpeg's triangle filter; another decoder may use another), which moves single pixels further
// at sharp colour edges. Alpha is always opaque.
TEST(WicPictures, JpegsGiveTheLinuxDecodersPixelsWithinTwoIdctsDifference) {
  struct JpegCase {
    PictureCase picture;
    double meanLimit;  // mean absolute difference over every colour sample
    int maxLimit;      // largest difference of one sample
  } cases[] = {{{"JPGBACKGROUND", 1920, 1200}, 1.0, 8}, {{"CLOUDS", 256, 256}, 1.5, 24}};
  for (const JpegCase& c : cases) {
    SCOPED_TRACE(c.picture.name);
    const TDecodedPicture reference = LinuxPixels(c.picture.name);
    ASSERT_EQ(reference.Width, c.picture.width);
    ASSERT_EQ(reference.Height, c.picture.height);
    const TDecodedPicture windows = Decode(ResourceBytes(c.picture.name));
    ASSERT_EQ(windows.Width, c.picture.width);
    ASSERT_EQ(windows.Height, c.picture.height);
    ASSERT_EQ(windows.Pixels.size(), reference.Pixels.size());
    ASSERT_EQ(windows.Pixels.size(), size_t(c.picture.width) * c.picture.height * 4);
    double sum = 0;
    int largest = 0;
    size_t translucent = 0;
    for (size_t i = 0; i < windows.Pixels.size(); ++i) {
      if (i % 4 == 3) {
        translucent += windows.Pixels[i] != 255;
        continue;
      }
      const int difference = std::abs(int(windows.Pixels[i]) - int(reference.Pixels[i]));
      sum += difference;
      largest = std::max(largest, difference);
    }
    const double mean = sum / (windows.Pixels.size() / 4 * 3);
    EXPECT_EQ(translucent, 0u);
    EXPECT_LE(mean, c.meanLimit);
    EXPECT_LE(largest, c.maxLimit);
    RecordProperty(std::string(c.picture.name) + "_mean_difference", std::to_string(mean));
    RecordProperty(std::string(c.picture.name) + "_max_difference", std::to_string(largest));
    std::printf("%s: mean difference %.4f, largest %d\n", c.picture.name, mean, largest);
  }
}

// What the texture gets: the bitmap's colour premultiplied by alpha, from the decoded pixels.
TEST(WicPictures, BitmapFromAResourceHoldsThePremultipliedPixels) {
  const TDecodedPicture reference = LinuxPixels("PNGFLASH");
  TBitmap bitmap;
  TResourceStream stream("pngflash");
  bitmap.LoadFromStream(stream);
  ASSERT_EQ(bitmap.Width(), 512);
  ASSERT_EQ(bitmap.Height(), 512);
  ASSERT_EQ(reference.Pixels.size(), size_t(512) * 512 * 4);
  size_t wrong = 0, partlyCovered = 0;
  for (size_t i = 0; i < reference.Pixels.size(); i += 4) {
    const unsigned alpha = reference.Pixels[i + 3];
    partlyCovered += alpha > 0 && alpha < 255;
    for (size_t c = 0; c < 3; ++c) wrong += bitmap.Bits()[i + c] != (reference.Pixels[i + c] * alpha + 127) / 255;
    wrong += bitmap.Bits()[i + 3] != alpha;
  }
  EXPECT_GT(partlyCovered, 10000u) << "the flash is mostly translucent";
  EXPECT_EQ(wrong, 0u);
}

TEST(WicPictures, PicturesCutShortAreRefused) {
  for (const char* name : {"JPGBACKGROUND", "CLOUDS", "PNGFLASH", "DUCKTEXTURE", "DUCKWRECKTEXTURE"}) {
    const std::vector<uint8_t> whole = ResourceBytes(name);
    // One byte short, the end marker gone (JPEG: FF D9; PNG: the 12 bytes of IEND), half, the start.
    for (size_t cut : {size_t(1), size_t(2), size_t(12), whole.size() / 2, whole.size() - 16}) {
      TDecodedPicture picture;
      EXPECT_FALSE(DecodePicture(whole.data(), whole.size() - cut, picture)) << name << " without its last " << cut;
    }
  }
  TDecodedPicture picture;
  EXPECT_FALSE(DecodePicture(nullptr, 0, picture)) << "nothing";
}

TEST(WicPictures, OnlyPngAndJpegAreTaken) {
  // Formats the system could decode: a 1 x 1 BMP and a 1 x 1 GIF.
  const std::vector<uint8_t> bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0,
                                    1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 100, 200, 0};
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 0,
                                    0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
  // A PNG under a JPEG signature, and a JPEG under a PNG signature.
  std::vector<uint8_t> pngAsJpeg = EncodePng(TPngColour::Rgb, 1, {1, 2, 3});
  pngAsJpeg.insert(pngAsJpeg.begin(), {0xFF, 0xD8, 0xFF});
  std::vector<uint8_t> jpegAsPng = ResourceBytes("CLOUDS");
  jpegAsPng.insert(jpegAsPng.begin(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  for (const auto& [what, data] : {std::pair{"BMP", bmp}, {"GIF", gif}, {"PNG as JPEG", pngAsJpeg},
                                   {"JPEG as PNG", jpegAsPng}}) {
    TDecodedPicture picture;
    EXPECT_FALSE(DecodePicture(data.data(), data.size(), picture)) << what;
  }
}

TEST(WicPictures, APictureWiderThanABitmapTakesIsRefused) {
  std::vector<uint8_t> row(size_t(TBitmap::MaxSide + 1) * 3, 90);
  TDecodedPicture picture;
  const std::vector<uint8_t> tooWide = EncodePng(TPngColour::Rgb, TBitmap::MaxSide + 1, row);
  EXPECT_FALSE(DecodePicture(tooWide.data(), tooWide.size(), picture));
  row.resize(row.size() - 3);
  const std::vector<uint8_t> widest = EncodePng(TPngColour::Rgb, TBitmap::MaxSide, row);
  ASSERT_TRUE(DecodePicture(widest.data(), widest.size(), picture));
  EXPECT_EQ(picture.Width, TBitmap::MaxSide);
  EXPECT_EQ(picture.Pixels[picture.Pixels.size() - 4], 90);
}

// A short file whose header asks for a gigabyte: refused as the Linux decoders refuse it, before
// anyone (WIC included) makes room for the pixels.
TEST(WicPictures, AHeaderLargerThanItsDataIsRefusedBeforeAnyPixelIsMade) {
  std::vector<uint8_t> png = EncodePng(TPngColour::Rgba, 1, {1, 2, 3, 4});
  const uint8_t side[4] = {0, 0, 0x3E, 0x80};  // 16000, within what a bitmap takes
  std::copy(side, side + 4, png.begin() + 16);
  std::copy(side, side + 4, png.begin() + 20);
  const uint32_t crc = test_png::Crc32(png.data() + 12, 17);  // IHDR's type and data
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  std::vector<uint8_t> jpeg = ResourceBytes("CLOUDS");
  const uint8_t frameHeader[2] = {0xFF, 0xC0};
  const auto sof = std::search(jpeg.begin(), jpeg.end(), frameHeader, frameHeader + 2);
  ASSERT_NE(sof, jpeg.end());
  std::copy(side + 2, side + 4, sof + 5);  // height
  std::copy(side + 2, side + 4, sof + 7);  // width

  auto peak = [] {
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakPagefileUsage;
  };
  for (const auto& [what, data] : {std::pair{"PNG", png}, {"JPEG", jpeg}}) {
    const size_t before = peak();
    TDecodedPicture picture;
    EXPECT_FALSE(DecodePicture(data.data(), data.size(), picture)) << what;
    EXPECT_LT(peak() - before, size_t(256) << 20) << what << ": memory was made for the pixels";
  }
}
