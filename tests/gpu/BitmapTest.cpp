/*
 * Feeds encoded pictures through TBitmap::LoadFromStream and compares the decoded pixels with
 * premultiplied 0xAARRGGBB values. PNG data is built in memory by EncodePng, while the JPEGs come
 * from resources that must be linked in under the names used here. The PNG cases share one
 * two-pixel picture, which also serves as the earlier content when a later load finds nothing or
 * fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestPictures.h"

#include "core/Exceptions.h"
#include "core/Streams.h"
#include "gpu/Bitmap.h"

namespace {

// Reads from the start of the data; an empty vector gives a stream with nothing left.
void Load(TBitmap& bitmap, const std::vector<uint8_t>& data) {
  TMemoryStream stream(data);
  bitmap.LoadFromStream(stream);
}

// Two pixels: (200, 100, 50) at half coverage, then opaque (10, 20, 30).
const std::vector<uint8_t> kRgba = {200, 100, 50, 128, 10, 20, 30, 255};
// Colour times alpha / 255, alpha in the top byte: 200 * 128 / 255 is about 100 (0x64), 100 gives
// 50 (0x32), 50 gives 25 (0x19). The opaque pixel keeps its values.
const TAlphaColor kRgbaPremultiplied[] = {0x80643219, 0xFF0A141E};

// Takes pictures one row high. A wrong size ends only this helper, before any pixel is read; the
// calling test goes on.
void ExpectPixels(const TBitmap& bitmap, std::initializer_list<TAlphaColor> expected, const char* what) {
  ASSERT_EQ(static_cast<int>(expected.size()), bitmap.Width()) << what;
  ASSERT_EQ(1, bitmap.Height()) << what;
  int x = 0;
  for (TAlphaColor want : expected) {
    TAlphaColor got = bitmap.Pixel(x++, 0);
    for (int shift = 0; shift < 32; shift += 8)  // one step of rounding either way
      EXPECT_NEAR(int((want >> shift) & 0xFF), int((got >> shift) & 0xFF), 1)
          << what << " pixel " << x - 1 << std::hex << " got " << got << " want " << want;
  }
}

}  // namespace

// The palette case stores indices 1, 0 with the half-covered colour as entry 1, so a decoder that
// ignored the indices would swap the two pixels.
TEST(BitmapPng, DecodesColourTypesToPremultipliedRgba) {
  struct Case {
    const char* what;
    int colorType;  // as stored in the file's header
    std::vector<uint8_t> png;
    std::initializer_list<TAlphaColor> expected;
  } cases[] = {
      {"RGB", 2, EncodePng(TPngColour::Rgb, 2, {200, 100, 50, 10, 20, 30}), {0xFFC86432, 0xFF0A141E}},
      {"RGBA", 6, EncodePng(TPngColour::Rgba, 2, kRgba), {kRgbaPremultiplied[0], kRgbaPremultiplied[1]}},
      {"grey + alpha", 4, EncodePng(TPngColour::GreyAlpha, 2, {200, 128, 90, 255}), {0x80646464, 0xFF5A5A5A}},
      {"palette + tRNS", 3,
       EncodePng(TPngColour::Palette, 2, {1, 0}, {10, 20, 30, 255, 200, 100, 50, 128}),
       {kRgbaPremultiplied[0], kRgbaPremultiplied[1]}},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.png.size(), 26u);
    // The colour type follows 8 signature bytes, 8 of chunk length and type, 8 of width and
    // height, and 1 of bit depth, hence index 25.
    EXPECT_EQ(c.colorType, c.png[25]) << c.what << ": the fixture has another colour type";
    TBitmap bitmap;
    Load(bitmap, c.png);
    ExpectPixels(bitmap, c.expected, c.what);
  }
}

TEST(BitmapJpeg, DecodesSubsamplingsWithRestartMarkers) {
  const TAlphaColor quadrants[2][2] = {{0xFFDC1E1E, 0xFF1EC828}, {0xFF2828D2, 0xFFE6DC28}};
  for (const char* name : {"QUADRANTS444", "QUADRANTS420"}) {
    TResourceStream stream(name);
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    ASSERT_EQ(32, bitmap.Width()) << name;
    ASSERT_EQ(32, bitmap.Height()) << name;
    for (int qy = 0; qy < 2; ++qy)
      for (int qx = 0; qx < 2; ++qx) {
        // Samples at 8 and 24, the middle of each 16 x 16 quadrant, away from the edges where
        // shared chroma could mix neighbours.
        TAlphaColor got = bitmap.Pixel(qx * 16 + 8, qy * 16 + 8), want = quadrants[qy][qx];
        EXPECT_EQ(0xFFu, got >> 24) << name;
        for (int shift = 0; shift < 24; shift += 8)  // lossy, but flat areas come back closely
          EXPECT_NEAR(int((want >> shift) & 0xFF), int((got >> shift) & 0xFF), 8)
              << name << " quadrant " << qx << "," << qy;
      }
  }
}

TEST(BitmapLoad, ReadsFromTheStreamPosition) {
  std::vector<uint8_t> data = {'j', 'u', 'n', 'k'};
  std::vector<uint8_t> png = EncodePng(TPngColour::Rgba, 2, kRgba);
  data.insert(data.end(), png.begin(), png.end());
  TMemoryStream stream(data);
  stream.SetPosition(4);
  TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  ExpectPixels(bitmap, {kRgbaPremultiplied[0], kRgbaPremultiplied[1]}, "after a prefix");
}

TEST(BitmapLoad, NothingLeftTurnsTransparentBlackAndKeepsTheSize) {
  TBitmap bitmap;
  Load(bitmap, {});
  EXPECT_TRUE(bitmap.IsEmpty());

  Load(bitmap, EncodePng(TPngColour::Rgba, 2, kRgba));
  Load(bitmap, {});
  ExpectPixels(bitmap, {0, 0}, "empty stream");

  Load(bitmap, EncodePng(TPngColour::Rgba, 2, kRgba));
  std::vector<uint8_t> png = EncodePng(TPngColour::Rgb, 3, std::vector<uint8_t>(9, 7));
  TMemoryStream atEnd(png);
  atEnd.Seek(0, TSeekOrigin::soEnd);
  // The unread PNG is 3 pixels wide, so a width still 2 shows that the size came from the earlier
  // picture.
  bitmap.LoadFromStream(atEnd);
  ExpectPixels(bitmap, {0, 0}, "stream at its end");
}

TEST(BitmapLoad, RejectedDataRaisesAndKeepsThePreviousPicture) {
  std::vector<uint8_t> png = EncodePng(TPngColour::Rgba, 2, kRgba);
  TResourceStream jpegStream("QUADRANTS420");
  std::vector<uint8_t> jpeg(jpegStream.Size());
  jpegStream.ReadBuffer(jpeg.data(), jpeg.size());
  std::vector<uint8_t> pngSignatureOnly(png.begin(), png.begin() + 8);
  pngSignatureOnly.insert(pngSignatureOnly.end(), 40, 0x55);
  // Cut inside the image data but after the header: the decoder gets going, then runs dry.
  std::vector<uint8_t> truncatedPng(png.begin(), png.end() - 20);
  std::vector<uint8_t> truncatedJpeg(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3);
  std::vector<uint8_t> garbage(100, 0x42);

  struct Case {
    const char* what;
    // A reference, so the vectors above must outlive the table.
    const std::vector<uint8_t>& data;
  } cases[] = {{"garbage", garbage},
               {"PNG signature then junk", pngSignatureOnly},
               {"truncated PNG", truncatedPng},
               {"truncated JPEG", truncatedJpeg}};
  for (const Case& c : cases) {
    TBitmap bitmap;
    // Each case starts from a freshly loaded picture, so one failure cannot spoil the next
    // comparison.
    Load(bitmap, png);
    try {
      Load(bitmap, c.data);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EBitmapLoadingFailed& e) {
      EXPECT_EQ("Loading bitmap failed.", e.Message()) << c.what;
    }
    ExpectPixels(bitmap, {kRgbaPremultiplied[0], kRgbaPremultiplied[1]}, c.what);
  }
}
