// Format and content checks of the carried pictures and the icon: the marker and chunk layout
// is read by hand, the pixels through the same decoders the game links.
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened yields an empty vector, not an error, so it shows up as a failure
// in the checks of the calling test.
Bytes readAsset(const std::string& name) {
  std::ifstream in(std::string(BF_ASSETS_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Most significant byte first, as JPEG and PNG store numbers. Each pointer must have all the bytes
// of the number behind it, since nothing here checks a length.
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
// Least significant byte first, as ICO and BMP store numbers: the bytes 28 00 00 00 read as 40.
uint32_t le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t le32(const uint8_t* p) { return le16(p + 2) << 16 | le16(p); }

// The size is compared first so that memcmp never reads past short data. The length comes from the
// std::string, so zero bytes inside a prefix are compared too.
bool startsWith(const Bytes& data, const std::string& prefix) {
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// --- JPEG ----------------------------------------------------------------------------------

struct Segment {
  uint8_t marker;
  // Holds neither the marker nor the two length bytes, so index 0 is the first byte after the
  // length.
  Bytes payload;
};

struct JpegLayout {
  std::vector<Segment> header;  // every segment from SOI up to and including SOS
  size_t restartMarkers = 0;    // RSTn markers met in the entropy-coded data
  bool endsWithEoi = false;
};

// Collects the header segments, then scans the coded data for markers. Without the FF D8 start the
// header stays empty, and a segment that runs past the data ends the walk with endsWithEoi still
// false.
JpegLayout readJpegLayout(const Bytes& jpeg) {
  JpegLayout layout;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return layout;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    uint8_t marker = jpeg[pos + 1];
    // The stored length counts its own two bytes but not the marker. A length of 16 therefore
    // means 14 payload bytes, and the next marker sits 18 bytes after this one.
    size_t length = be16(&jpeg[pos + 2]);
    if (length < 2 || pos + 2 + length > jpeg.size()) return layout;
    layout.header.push_back({marker, Bytes(jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + length)});
    pos += 2 + length;
    if (marker == 0xDA) break;  // SOS: entropy-coded data follows
  }
  // A data byte of FF is written as FF 00 in entropy-coded data, so FF followed by D0 to D7 is a
  // real restart marker there.
  for (; pos + 1 < jpeg.size(); ++pos) {
    if (jpeg[pos] != 0xFF) continue;
    uint8_t next = jpeg[pos + 1];
    if (next >= 0xD0 && next <= 0xD7) ++layout.restartMarkers;
    // Assigned at each D9 met, so the last one decides: its two bytes must be the final two of the
    // file.
    if (next == 0xD9) layout.endsWithEoi = pos + 2 == jpeg.size();
  }
  return layout;
}

// Returns the first match in file order. The prefix is needed where one marker serves several
// uses, as APP1 does for both Exif and XMP. The pointer refers into the layout, which must outlive
// it.
const Segment* findSegment(const JpegLayout& layout, uint8_t marker, const std::string& prefix = "") {
  for (const Segment& s : layout.header)
    if (s.marker == marker && startsWith(s.payload, prefix)) return &s;
  return nullptr;
}

// The -1 values and the empty rgb mark what was not decoded, so a failed decode cannot match an
// expected picture.
struct Decoded {
  int width = 0, height = 0, subsamp = -1, colorspace = -1;
  std::vector<uint8_t> rgb;
};

// A bad header returns before any pixels are allocated, while a failure in the pixels keeps the
// header fields and empties rgb. The handle is released on every return path by the unique_ptr.
Decoded decodeJpeg(Bytes jpeg) {
  Decoded d;
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (!tj || tjDecompressHeader3(tj.get(), jpeg.data(), jpeg.size(), &d.width, &d.height, &d.subsamp,
                                 &d.colorspace) != 0)
    return d;
  // Three bytes per pixel with no row padding, matching the pitch of 0 passed below. The cast
  // makes the product size_t arithmetic: 1920 x 1200 x 3 is 6912000 bytes.
  d.rgb.resize(size_t(d.width) * d.height * 3);
  if (tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB,
                    TJFLAG_ACCURATEDCT) != 0)
    d.rgb.clear();
  return d;
}

struct JpegShape {
  const char* file;
  int width, height;
  int lumaH, lumaV;  // sampling factors of Y; Cb and Cr are always 1x1
  int subsamp;
  int dpi;
  bool restarts;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// JpegShape. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const JpegShape& shape, std::ostream* os) { *os << shape.file; }

class JpegFormat : public ::testing::TestWithParam<JpegShape> {};

// Checks the raw segments first and the decoder's view last, so a wrong header field is reported
// by itself and not just as a failed decode.
TEST_P(JpegFormat, BaselineYCbCrWithTheRightSamplingDensityAndRestarts) {
  const JpegShape& shape = GetParam();
  Bytes jpeg = readAsset(shape.file);
  JpegLayout layout = readJpegLayout(jpeg);
  ASSERT_FALSE(layout.header.empty()) << "no JPEG start";
  EXPECT_TRUE(layout.endsWithEoi);

  const Segment& app0 = layout.header.front();
  ASSERT_EQ(app0.marker, 0xE0) << "JFIF header first";
  // The explicit length keeps the zero byte, where a plain literal would end after the four
  // letters.
  ASSERT_TRUE(startsWith(app0.payload, std::string("JFIF\0", 5)));
  // Five identifier bytes and two version bytes precede the unit at 7, then come two 16-bit
  // densities at 8 and 10, which makes 12 bytes.
  ASSERT_GE(app0.payload.size(), 12u);
  EXPECT_EQ(app0.payload[7], 1) << "density in dots per inch";
  EXPECT_EQ(be16(&app0.payload[8]), uint32_t(shape.dpi));
  EXPECT_EQ(be16(&app0.payload[10]), uint32_t(shape.dpi));

  for (const Segment& s : layout.header) {
    // C1 to CF are the other frame types, except C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic coding conditioning), which do not start a frame.
    bool otherFrame = s.marker >= 0xC1 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 &&
                      s.marker != 0xCC;
    EXPECT_FALSE(otherFrame) << "frame type " << std::hex << int(s.marker) << " is not baseline";
  }
  const Segment* sof = findSegment(layout, 0xC0);
  ASSERT_NE(sof, nullptr) << "baseline frame header (SOF0)";
  // Six fixed bytes, then three for each component: id, sampling factors and quantisation table
  // number.
  ASSERT_EQ(sof->payload.size(), 6u + 3 * 3);
  EXPECT_EQ(sof->payload[0], 8) << "8 bits";
  EXPECT_EQ(be16(&sof->payload[1]), uint32_t(shape.height));
  EXPECT_EQ(be16(&sof->payload[3]), uint32_t(shape.width));
  ASSERT_EQ(sof->payload[5], 3) << "three components";
  for (int c = 0; c < 3; ++c) {
    const uint8_t* comp = &sof->payload[6 + 3 * c];
    EXPECT_EQ(comp[0], c + 1) << "component ids 1, 2, 3 (Y, Cb, Cr)";
    // The high four bits are the horizontal factor and the low four the vertical one, so 0x22
    // means 2 by 2.
    int h = comp[1] >> 4, v = comp[1] & 15;
    EXPECT_EQ(h, c == 0 ? shape.lumaH : 1) << "component " << c;
    EXPECT_EQ(v, c == 0 ? shape.lumaV : 1) << "component " << c;
  }

  const Segment* dri = findSegment(layout, 0xDD);
  if (shape.restarts) {
    ASSERT_NE(dri, nullptr) << "restart interval";
    uint32_t interval = be16(dri->payload.data());
    ASSERT_GT(interval, 0u);
    // An MCU covers 8 x lumaH by 8 x lumaV pixels, and partial ones at the edges count as whole.
    // For 1920 x 1200 at 1x1 that is 240 x 150 = 36000; an interval of 240, say, would give 150
    // intervals and 149 markers.
    size_t mcus = size_t((shape.width + 8 * shape.lumaH - 1) / (8 * shape.lumaH)) *
                  ((shape.height + 8 * shape.lumaV - 1) / (8 * shape.lumaV));
    EXPECT_EQ(layout.restartMarkers, (mcus + interval - 1) / interval - 1)
        << "a marker after every interval but the last";
  } else {
    // A restart interval of 0 means restarts are off, so it is accepted just like a missing
    // segment.
    EXPECT_TRUE(dri == nullptr || be16(dri->payload.data()) == 0);
  }

  Decoded image = decodeJpeg(jpeg);
  EXPECT_EQ(image.width, shape.width);
  EXPECT_EQ(image.height, shape.height);
  EXPECT_EQ(image.subsamp, shape.subsamp);
  EXPECT_EQ(image.colorspace, TJCS_YCbCr);
  EXPECT_FALSE(image.rgb.empty()) << "decodes";
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegFormat,
                         ::testing::Values(JpegShape{"jpgbackground.jpg", 1920, 1200, 1, 1, TJSAMP_444, 72, true},
                                           JpegShape{"clouds.jpg", 256, 256, 2, 2, TJSAMP_420, 96, false}),
                         [](const auto& info) {
                           // GoogleTest does not accept a dot in a test name, so the extension is
                           // cut: clouds.jpg becomes clouds.
                           std::string file = info.param.file;
                           return file.substr(0, file.find('.'));
                         });

TEST(Background, CarriesExifXmpAndEditorBlocksBeforeTheFrame) {
  JpegLayout layout = readJpegLayout(readAsset("jpgbackground.jpg"));
  const Segment* exif = findSegment(layout, 0xE1, std::string("Exif\0\0", 6));
  ASSERT_NE(exif, nullptr);
  const Bytes& e = exif->payload;
  // Six bytes of identifier, eight of TIFF header and two for the entry count are the least that
  // the reads up to the directory need.
  ASSERT_GE(e.size(), 6u + 8 + 2);
  // Offsets stored inside the block count from the TIFF header, not from the payload, so the
  // bounds below use tiffSize.
  const uint8_t* tiff = &e[6];
  size_t tiffSize = e.size() - 6;
  bool big = tiff[0] == 'M' && tiff[1] == 'M';
  ASSERT_TRUE(big || (tiff[0] == 'I' && tiff[1] == 'I'));
  // The byte order mark, MM or II, applies to every number in the block, so later reads go through
  // these two helpers.
  auto u16 = [&](size_t at) { return big ? be16(tiff + at) : le16(tiff + at); };
  auto u32 = [&](size_t at) { return big ? be32(tiff + at) : le32(tiff + at); };
  EXPECT_EQ(u16(2), 42u);
  size_t ifd = u32(4);
  ASSERT_LE(ifd + 2, tiffSize);
  size_t entries = u16(ifd);
  ASSERT_GT(entries, 0u);
  // Each directory entry takes 12 bytes, and a 4-byte offset to the next directory follows them.
  ASSERT_LE(ifd + 2 + 12 * entries + 4, tiffSize) << "IFD inside the block";
  bool sawXResolution = false;
  for (size_t i = 0; i < entries; ++i) {
    size_t at = ifd + 2 + 12 * i;
    if (u16(at) != 0x011A) continue;
    ASSERT_EQ(u16(at + 2), 5u) << "RATIONAL";
    // A RATIONAL needs eight bytes and does not fit the entry's 4-byte value field, so that field
    // holds an offset to it.
    size_t value = u32(at + 8);
    ASSERT_LE(value + 8, tiffSize);
    // Numerator against 72 times denominator, so any unreduced form of 72 passes, such as
    // 720000/10000, without a division.
    EXPECT_EQ(u32(value), 72u * u32(value + 4));
    sawXResolution = true;
  }
  EXPECT_TRUE(sawXResolution);

  const Segment* xmp = findSegment(layout, 0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29));
  ASSERT_NE(xmp, nullptr);
  std::string packet(xmp->payload.begin() + 29, xmp->payload.end());
  EXPECT_NE(packet.find("<x:xmpmeta"), std::string::npos);
  EXPECT_NE(packet.find("</x:xmpmeta>"), std::string::npos);
  EXPECT_NE(findSegment(layout, 0xED, std::string("Photoshop 3.0\0", 14)), nullptr);

  // If no SOF0 is found, sofAt stays 0 and the comparison at the end fails, as no index is below
  // 0.
  size_t sofAt = 0, lastAppAt = 0;
  for (size_t i = 0; i < layout.header.size(); ++i) {
    if (layout.header[i].marker == 0xC0) sofAt = i;
    if (layout.header[i].marker >= 0xE0 && layout.header[i].marker <= 0xEF) lastAppAt = i;
  }
  EXPECT_LT(lastAppAt, sofAt);
}

// Broad strokes of the landscape, where the camera looks: blue sky above, green trees on the
// left, a meadow in the middle, water in the stream, brown reed maces on the right.
TEST(Background, ReadsAsTheLandscape) {
  // The thresholds are loose averages and shares, not exact pixels. The size assertion must come
  // first, because the lambdas index rgb unchecked.
  Decoded image = decodeJpeg(readAsset("jpgbackground.jpg"));
  ASSERT_EQ(image.rgb.size(), 1920u * 1200 * 3);
  struct Region {
    // Fractions of the width and height, in the order x0, x1, y0, y1; the upper ends are
    // exclusive.
    double x0, x1, y0, y1;
  };
  auto pixels = [&](Region r, auto&& each) {
    for (int y = int(r.y0 * image.height); y < int(r.y1 * image.height); ++y)
      for (int x = int(r.x0 * image.width); x < int(r.x1 * image.width); ++x) {
        const uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
        each(double(p[0]), double(p[1]), double(p[2]));
      }
  };
  auto mean = [&](Region r) {
    std::array<double, 3> sum{};
    double n = 0;
    pixels(r, [&](double red, double green, double blue) {
      sum[0] += red, sum[1] += green, sum[2] += blue, ++n;
    });
    for (double& s : sum) s /= n;
    return sum;
  };
  // The fraction of a region's pixels that pass the test, each hit adding 1. Like mean, it divides
  // by the pixel count, so a region must cover at least one pixel.
  auto share = [&](Region r, auto&& test) {
    double hits = 0, n = 0;
    pixels(r, [&](double red, double green, double blue) { hits += test(red, green, blue), ++n; });
    return hits / n;
  };

  auto sky = mean({0.2, 0.8, 0.04, 0.3});
  EXPECT_GT(sky[2], sky[0] + 30) << "sky is blue";
  auto trees = mean({0.08, 0.2, 0.15, 0.35});
  EXPECT_GT(trees[1], trees[0] + 15) << "trees are green";
  EXPECT_LT(trees[1], sky[1]) << "and darker than the sky";
  auto meadow = mean({0.35, 0.5, 0.55, 0.64});
  EXPECT_GT(meadow[1], meadow[0] + 15);
  EXPECT_GT(meadow[1], meadow[2] + 40) << "meadow is green";

  // Blue must clearly beat red: (90, 120, 130) counts as water, while (120, 120, 130) does not,
  // its blue being just 10 above red.
  auto water = [](double red, double green, double blue) { return blue > red + 15 && blue >= green; };
  EXPECT_GT(share({0.0, 0.4, 0.7, 1.0}, water), 0.1) << "the stream enters at the lower left";
  EXPECT_GT(share({0.3, 0.5, 0.5, 0.64}, water), 0.1) << "and runs into the middle distance";
  EXPECT_LT(share({0.6, 1.0, 0.7, 1.0}, water), 0.01) << "not through the reeds";

  auto brown = [](double red, double green, double blue) {
    // Needs falling steps from red to blue and a cap on brightness: (120, 80, 50) passes, while
    // the same steps at a red of 200 or more do not.
    return red > green + 15 && green > blue + 10 && red - blue > 50 && red < 200;
  };
  EXPECT_GT(share({0.6, 0.92, 0.35, 0.64}, brown), 0.03) << "reed maces on the right";
  EXPECT_LT(share({0.08, 0.5, 0.35, 0.64}, brown), 0.01) << "and not on the left";
}

// --- PNG -----------------------------------------------------------------------------------

struct PngHeader {
  uint32_t width = 0, height = 0;
  int depth = -1, colourType = -1, interlace = -1;
};

// The 33 bytes are the signature (8) and the whole IHDR chunk: length 4, type 4, data 13, CRC 4.
// The data starts at 16. A mismatch returns the defaults, whose -1 fields no valid header has.
PngHeader readPngHeader(const Bytes& png) {
  PngHeader h;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 33 || std::memcmp(png.data(), kSignature, 8) != 0 || std::memcmp(&png[12], "IHDR", 4) != 0)
    return h;
  h.width = be32(&png[16]);
  h.height = be32(&png[20]);
  h.depth = png[24];
  h.colourType = png[25];
  h.interlace = png[28];
  return h;
}

// Straight (not premultiplied) 8-bit RGBA.
std::vector<uint8_t> decodePng(const uint8_t* data, size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return {};
  // The format must be set between the two libpng calls: PNG_IMAGE_SIZE depends on it, and the
  // second call converts to it. Row stride 0 means tightly packed rows.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
  return rgba;
}

TEST(Flash, IsA512SquareRgbaPngWithStraightRadialAlpha) {
  Bytes png = readAsset("pngflash.png");
  PngHeader h = readPngHeader(png);
  EXPECT_EQ(h.width, 512u);
  EXPECT_EQ(h.height, 512u);
  EXPECT_EQ(h.depth, 8);
  EXPECT_EQ(h.colourType, 6) << "colour with alpha";
  EXPECT_EQ(h.interlace, 0);

  std::vector<uint8_t> rgba = decodePng(png.data(), png.size());
  ASSERT_EQ(rgba.size(), 512u * 512 * 4);
  int maxAlpha = 0, minX = 512, maxX = -1, minY = 512, maxY = -1;
  size_t transparent = 0, colouredTransparent = 0, farVisible = 0;
  struct Band {
    // A ring of distances from the centre, from inclusive and to exclusive, with the alpha sum and
    // pixel count gathered in the loop below.
    double from, to, expected, sum = 0, n = 0;
  };
  std::vector<Band> bands = {{0, 8, 246}, {64, 96, 224}, {96, 128, 178}, {128, 160, 75}, {160, 192, 16}};
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const uint8_t* p = &rgba[(size_t(y) * 512 + x) * 4];
      // Measured from pixel centres. The middle of a 512 px image lies on the corner between
      // pixels 255 and 256, so pixel (256, 256) is about 0.71 px away.
      double r = std::hypot(x + 0.5 - 256, y + 0.5 - 256);
      for (Band& b : bands)
        if (r >= b.from && r < b.to) b.sum += p[3], ++b.n;
      maxAlpha = std::max(maxAlpha, int(p[3]));
      if (p[3] == 0) {
        ++transparent;
        colouredTransparent += (p[0] | p[1] | p[2]) != 0;
        continue;
      }
      farVisible += r > 210;
      // Reached by visible pixels alone, because transparent ones have left the loop body above.
      // The reversed starting values let the first visible pixel set both ends.
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  EXPECT_EQ(farVisible, 0u) << "nothing visible beyond about 200 px";
  EXPECT_EQ(maxAlpha, 252) << "nothing fully opaque";
  EXPECT_EQ(colouredTransparent, 0u) << "transparent pixels are black";
  EXPECT_NEAR(double(transparent) / (512 * 512), 0.66, 0.02);
  EXPECT_GE(minX, 72);
  EXPECT_LE(maxX, 454);
  EXPECT_GE(minY, 52);
  EXPECT_LE(maxY, 447);
  for (const Band& b : bands)
    EXPECT_NEAR(b.sum / b.n, b.expected, 12) << "mean alpha " << b.from << "-" << b.to << " px out";

  // white-hot middle, red-orange fringe
  const uint8_t* centre = &rgba[(size_t(256) * 512 + 256) * 4];
  EXPECT_GT(std::min({centre[0], centre[1], centre[2]}), 230);
  double red = 0, green = 0, blue = 0;
  // Walks right from the centre along one row, x from 386 to 405, through the 128 to 160 px ring.
  // Sums are enough, since just the ratios between channels are compared.
  for (int x = 256 + 130; x < 256 + 150; ++x) {
    const uint8_t* p = &rgba[(size_t(256) * 512 + x) * 4];
    if (p[3]) red += p[0], green += p[1], blue += p[2];
  }
  EXPECT_GT(red, green * 1.3) << "fringe is red-orange";
  EXPECT_GT(green, blue);
}

// --- ICO -----------------------------------------------------------------------------------

TEST(Icon, HoldsFiveRoundBadgesAsPngAndBitmapsWithMasks) {
  Bytes ico = readAsset("mainicon.ico");
  ASSERT_GE(ico.size(), 6u + 5 * 16);
  EXPECT_EQ(le16(&ico[0]), 0u);
  EXPECT_EQ(le16(&ico[2]), 1u) << "icon, not cursor";
  ASSERT_EQ(le16(&ico[4]), 5u);

  const int sizes[5] = {256, 48, 32, 24, 16};
  // The 6-byte header and five 16-byte entries end at 86, where the first image must start.
  // Advancing this after each image rules out gaps and overlaps.
  size_t expectedOffset = 6 + 5 * 16;
  for (int i = 0; i < 5; ++i) {
    const int n = sizes[i];
    SCOPED_TRACE("image " + std::to_string(n));
    const uint8_t* entry = &ico[6 + 16 * i];
    // The size field is one byte and cannot hold 256, so the format writes 0 for it.
    EXPECT_EQ(entry[0], n == 256 ? 0 : n);
    EXPECT_EQ(entry[1], n == 256 ? 0 : n);
    EXPECT_EQ(le16(entry + 4), 1u) << "planes";
    EXPECT_EQ(le16(entry + 6), 32u) << "bits per pixel";
    size_t size = le32(entry + 8), offset = le32(entry + 12);
    EXPECT_EQ(offset, expectedOffset) << "images follow one another";
    ASSERT_LE(offset + size, ico.size());
    expectedOffset = offset + size;
    const uint8_t* data = &ico[offset];

    // pixels as straight RGBA, top row first
    std::vector<uint8_t> rgba;
    if (n == 256) {
      PngHeader h = readPngHeader(Bytes(data, data + size));
      EXPECT_EQ(h.width, 256u);
      EXPECT_EQ(h.colourType, 6);
      rgba = decodePng(data, size);
      ASSERT_EQ(rgba.size(), 256u * 256 * 4);
    } else {
      // Mask rows hold one bit per pixel, padded to 32 bits: 48 px take 8 bytes, 24 px take 4. The
      // 48 px image is then 40 + 9216 + 384 = 9640 bytes.
      const size_t maskStride = (n + 31) / 32 * 4;
      ASSERT_EQ(size, 40 + size_t(n) * n * 4 + maskStride * n);
      EXPECT_EQ(le32(data), 40u) << "BITMAPINFOHEADER";
      EXPECT_EQ(le32(data + 4), uint32_t(n));
      EXPECT_EQ(le32(data + 8), uint32_t(2 * n)) << "colour and mask heights";
      EXPECT_EQ(le16(data + 12), 1u);
      EXPECT_EQ(le16(data + 14), 32u);
      EXPECT_EQ(le32(data + 16), 0u) << "uncompressed";
      const uint8_t* bgra = data + 40;
      const uint8_t* mask = bgra + size_t(n) * n * 4;
      rgba.resize(size_t(n) * n * 4);
      for (int row = 0; row < n; ++row) {
        for (int x = 0; x < n; ++x) {
          const uint8_t* p = bgra + (size_t(row) * n + x) * 4;  // bottom-up
          // Stored row 0 is the bottom of the picture, so it goes to row n - 1, and BGRA is
          // reordered to RGBA on the way.
          uint8_t* q = &rgba[(size_t(n - 1 - row) * n + x) * 4];
          q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
          // The leftmost pixel is the highest bit of its byte: x = 10 is byte 1, shifted right by
          // 5.
          bool masked = (mask[row * maskStride + x / 8] >> (7 - x % 8)) & 1;
          EXPECT_EQ(masked, p[3] == 0) << "AND mask at " << x << "," << n - 1 - row;
        }
      }
    }
    auto alphaAt = [&](int x, int y) { return rgba[(size_t(y) * n + x) * 4 + 3]; };
    for (auto [x, y] : {std::pair{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}})
      EXPECT_EQ(alphaAt(x, y), 0) << "corners outside the disc";
    // The centre and points an eighth of the size in from the top, left and bottom edges; for 16
    // px these are (8, 8), (8, 2), (2, 8) and (8, 13).
    for (auto [x, y] : {std::pair{n / 2, n / 2}, {n / 2, n / 8}, {n / 8, n / 2}, {n / 2, n - 1 - n / 8}})
      EXPECT_EQ(alphaAt(x, y), 255) << "disc solid at " << x << "," << y;
  }
  EXPECT_EQ(expectedOffset, ico.size()) << "nothing after the last image";
}

}  // namespace
