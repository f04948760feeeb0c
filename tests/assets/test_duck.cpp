// The carried duck: its model data taken apart byte by byte as the component reader sees it, the
// geometry the scene relies on (counts, extents, symmetry, normals, winding, texture layout), and
// the live and hit skins.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

// BF_ASSETS_DIR is a macro that must be defined as a string when this is built; file names are
// appended to it with a leading slash.
const std::string kAssets = BF_ASSETS_DIR;

// An unopenable file throws here, while an empty one comes back as an empty vector and fails
// later, in the reader or the header check.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian reader that refuses to run past the end.
class Bytes {
public:
  // Keeps a reference, not a copy: the vector must outlive the reader and not be resized, since
  // Take hands out pointers into it.
  explicit Bytes(const std::vector<uint8_t>& data) : data_(data) {}
  const uint8_t* Take(size_t n) {
    // pos_ never passes the size, so this subtraction cannot wrap, whereas pos_ + n could for a
    // huge n. The throw comes before pos_ moves.
    if (n > data_.size() - pos_) throw std::runtime_error("data ends early");
    const uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }
  uint8_t U8() { return *Take(1); }
  template <typename T> T Le() {
    T v;
    // Copying instead of casting the pointer matters because values follow names of varying length
    // and so may sit at unaligned addresses.
    std::memcpy(&v, Take(sizeof v), sizeof v);  // the test host is little-endian like the data
    return v;
  }
  // One length byte, then that many characters with no terminator; a length of 0 gives an empty
  // string.
  std::string Short() {
    uint8_t n = U8();
    const uint8_t* p = Take(n);
    return std::string(p, p + n);
  }
  std::vector<uint8_t> Raw(size_t n) {
    const uint8_t* p = Take(n);
    return std::vector<uint8_t>(p, p + n);
  }
  size_t Left() const { return data_.size() - pos_; }

private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
};

struct Vertex {
  float pos[3], normal[3], uv[2], binormal[3], tangent[3];
};
// ParseModel copies file bytes straight over Vertex objects, so the struct must be 14 packed
// floats (14 * 4 = 56). A new field or padding would shift every vertex after the first.
static_assert(sizeof(Vertex) == 56);

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
};

// Compared as ten raw bytes, so Width, Height and Depth must match this encoding exactly, not just
// in value.
const std::vector<uint8_t> kExtendedOne = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};

// Takes the model data apart, checking every byte of the record on the way.
Mesh ParseModel(const std::vector<uint8_t>& data) {
  // The EXPECT checks record a mismatch and let parsing go on; what would make further reading
  // impossible, such as a bad count or data that ends early, throws instead.
  Bytes in(data);
  EXPECT_EQ(in.Le<uint16_t>(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.Take(4)), 4), "TPF0");
  EXPECT_EQ(in.Short(), "TMesh");
  EXPECT_EQ(in.Short(), "");
  Mesh mesh;
  // Properties are read strictly in this order. The tag decides what follows the name: 5, 7 and 10
  // have a payload read below, while 8 and 9 have none, so the next name comes at once.
  const std::vector<std::pair<std::string, uint8_t>> expected = {
      {"Locked", 9}, {"Width", 5}, {"Height", 5}, {"Depth", 5},
      {"HitTest", 8}, {"Data.Mesh", 10}, {"MaterialSource", 7}};
  for (const auto& [name, tag] : expected) {
    EXPECT_EQ(in.Short(), name);
    EXPECT_EQ(in.U8(), tag) << name;
    if (tag == 5) {
      EXPECT_EQ(in.Raw(10), kExtendedOne) << name;
    }
    if (tag == 7) {
      EXPECT_EQ(in.Short(), "frmShootingRange.DuckModelMat02");
    }
    if (tag == 10) {
      const uint32_t length = in.Le<uint32_t>();
      // The block holds two 4-byte counts, the vertices and the indices: 4 + 963 * 56 + 4 + 5328 *
      // 4 = 75248. A model with other counts needs this number changed too.
      EXPECT_EQ(length, 75248u);
      const int32_t v = in.Le<int32_t>();
      // Checked before the resize, so a corrupt count cannot ask for a huge allocation. Widening
      // to size_t first keeps the product from overflowing int.
      if (v < 0 || size_t(v) * sizeof(Vertex) > in.Left()) throw std::runtime_error("bad V");
      mesh.vertices.resize(v);
      std::memcpy(mesh.vertices.data(), in.Take(v * sizeof(Vertex)), v * sizeof(Vertex));
      const int32_t i = in.Le<int32_t>();
      if (i < 0 || size_t(i) * 4 > in.Left()) throw std::runtime_error("bad I");
      mesh.indices.resize(i);
      std::memcpy(mesh.indices.data(), in.Take(i * 4u), i * 4u);
    }
  }
  EXPECT_EQ(in.U8(), 0) << "end of properties";
  EXPECT_EQ(in.U8(), 0) << "end of children";
  EXPECT_EQ(in.Left(), 0u);
  return mesh;
}

class DuckModel : public ::testing::Test {
protected:
  // Runs once before the first test of the suite; the tests share the parsed mesh and must leave
  // it unchanged.
  static void SetUpTestSuite() {
    data_ = ReadFile(kAssets + "/duckmodel.bin");
    mesh_ = ParseModel(data_);
  }
  static std::vector<uint8_t> data_;
  static Mesh mesh_;

  static std::array<double, 3> Sub(const float* a, const float* b) {
    return {double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]};
  }
  // The result is perpendicular to both edges, its length is twice the triangle's area, and
  // swapping a and b flips its sign. The area and winding tests rely on these.
  static std::array<double, 3> Cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  }
};
std::vector<uint8_t> DuckModel::data_;
Mesh DuckModel::mesh_;

TEST_F(DuckModel, RecordHasTheExpectedSizeAndCounts) {
  // The mesh block takes 75248 bytes; the remaining 147 are the signature, names, tags, small
  // values and the two closing zeros.
  EXPECT_EQ(data_.size(), 75395u);
  EXPECT_EQ(mesh_.vertices.size(), 963u);
  EXPECT_EQ(mesh_.indices.size(), 5328u);
}

TEST_F(DuckModel, TrianglesUseEveryVertexAndNoneIsDegenerate) {
  const auto& v = mesh_.vertices;
  std::vector<bool> used(v.size(), false);
  for (size_t t = 0; t + 2 < mesh_.indices.size(); t += 3) {
    const uint32_t a = mesh_.indices[t], b = mesh_.indices[t + 1], c = mesh_.indices[t + 2];
    // Fatal on purpose: the lines below index the vertices and the used flags with these numbers.
    ASSERT_LT(std::max({a, b, c}), v.size()) << "triangle " << t / 3;
    EXPECT_TRUE(a != b && b != c && a != c) << "triangle " << t / 3;
    const auto n = Cross(Sub(v[b].pos, v[a].pos), Sub(v[c].pos, v[a].pos));
    // Distinct indices can still name coincident or collinear points, so the area is checked as
    // well.
    EXPECT_GT(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2, 1e-5) << "triangle " << t / 3;
    used[a] = used[b] = used[c] = true;
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
}

TEST_F(DuckModel, StandsInItsBoxMirrorSymmetric) {
  const std::array<std::pair<double, double>, 3> box = {{{-0.72, 0.72}, {-0.02, 1.97}, {-2.05, 2.01}}};
  for (int axis = 0; axis < 3; ++axis) {
    auto [lo, hi] = std::minmax_element(mesh_.vertices.begin(), mesh_.vertices.end(),
        [axis](const Vertex& a, const Vertex& b) { return a.pos[axis] < b.pos[axis]; });
    EXPECT_NEAR(lo->pos[axis], box[axis].first, 0.01) << "axis " << axis;
    EXPECT_NEAR(hi->pos[axis], box[axis].second, 0.01) << "axis " << axis;
  }
  // Every vertex off the X = 0 plane has a twin at (-x, y, z).
  auto key = [](double x, double y, double z) {
    // Rounds to steps of 0.0001, so x = 0.1234 becomes 1234 and its twin -1234. lround rounds
    // halves away from zero, which keeps both signs symmetric. Vertices that share a position fall
    // on one key.
    return std::make_tuple(std::lround(x * 1e4), std::lround(y * 1e4), std::lround(z * 1e4));
  };
  std::map<std::tuple<long, long, long>, int> at;
  for (const auto& v : mesh_.vertices) ++at[key(v.pos[0], v.pos[1], v.pos[2])];
  int lonely = 0;
  for (const auto& v : mesh_.vertices)
    if (std::fabs(v.pos[0]) > 1e-6 && !at.count(key(-v.pos[0], v.pos[1], v.pos[2]))) ++lonely;
  EXPECT_EQ(lonely, 0);
}

TEST_F(DuckModel, NormalsAreUnitAndEveryTriangleWindsAgainstThem) {
  const auto& v = mesh_.vertices;
  for (size_t i = 0; i < v.size(); ++i) {
    const float* n = v[i].normal;
    EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-4) << "vertex " << i;
  }
  int wrong = 0;
  for (size_t t = 0; t + 2 < mesh_.indices.size(); t += 3) {
    const uint32_t a = mesh_.indices[t], b = mesh_.indices[t + 1], c = mesh_.indices[t + 2];
    const auto face = Cross(Sub(v[b].pos, v[a].pos), Sub(v[c].pos, v[a].pos));
    for (uint32_t k : {a, b, c}) {
      const float* n = v[k].normal;
      // The dot product must be negative at each corner. For (0,0,0), (1,0,0), (0,1,0) the face
      // vector is (0,0,1), so the normals need a negative z; a perpendicular normal counts as
      // wrong too.
      if (face[0] * n[0] + face[1] * n[1] + face[2] * n[2] >= 0) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "corners whose normal lies on the front side of their triangle";
}

TEST_F(DuckModel, TextureCoordinatesAreTheSideProjection) {
  const auto& v = mesh_.vertices;
  for (size_t i = 0; i < v.size(); ++i) {
    // u falls as z grows: z = 2 gives 0 and z = -2 gives 1. Likewise v falls with height, from 1
    // at y = -0.02 to about 0 at y = 1.97. The extreme points are held to a much tighter tolerance
    // below.
    EXPECT_NEAR(v[i].uv[0], 0.5 - 0.25 * v[i].pos[2], 0.03) << "vertex " << i;
    EXPECT_NEAR(v[i].uv[1], 0.99 - 0.5 * v[i].pos[1], 0.03) << "vertex " << i;
  }
  auto by = [](int axis) {
    return [axis](const Vertex& a, const Vertex& b) { return a.pos[axis] < b.pos[axis]; };
  };
  EXPECT_NEAR(std::max_element(v.begin(), v.end(), by(2))->uv[0], 0.0, 1e-5) << "beak tip";
  EXPECT_NEAR(std::min_element(v.begin(), v.end(), by(2))->uv[0], 1.0, 1e-5) << "tail tip";
  EXPECT_NEAR(std::max_element(v.begin(), v.end(), by(1))->uv[1], 0.0, 1e-5) << "top of the head";
  EXPECT_NEAR(std::min_element(v.begin(), v.end(), by(1))->uv[1], 1.0, 1e-5) << "lowest point";
}

// ---- the skins ----------------------------------------------------------------------------

struct Header {
  uint32_t width, height;
  int depth, colourType, interlace;
};

// Reads the stored format directly, because DecodeRgba converts to 8-bit RGBA and would hide the
// file's own depth and colour type.
Header ReadHeader(const std::vector<uint8_t>& png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13 and CRC
  // 4. The fixed offsets below therefore stay in range.
  if (png.size() < 33 || std::memcmp(png.data(), kSignature, 8) != 0 ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    throw std::runtime_error("not a PNG");
  auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
  };
  return {be32(16), be32(20), png[24], png[25], png[28]};
}

// Decodes to 8-bit RGBA (an RGB file gets alpha 255).
std::vector<uint8_t> DecodeRgba(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(image.message);
  // Must be set between the two read calls: PNG_IMAGE_SIZE and the final decoding both depend on
  // it. For 858 by 420 the buffer is 858 * 420 * 4 = 1441440 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    throw std::runtime_error(image.message);
  }
  return pixels;
}

constexpr int kW = 858, kH = 420;
// Corners are inclusive, giving 450 by 184 pixels; kBoxY1 is the last row, kH - 1.
constexpr int kBoxX0 = 293, kBoxY0 = 236, kBoxX1 = 742, kBoxY1 = 419;

TEST(DuckSkins, FilesAre858By420EightBitNotInterlaced) {
  // The second number is the PNG colour type: 2 is RGB without alpha, 6 is RGB with alpha.
  const std::array<std::pair<const char*, int>, 2> files = {{{"ducktexture.png", 2},
                                                             {"duckwrecktexture.png", 6}}};
  for (const auto& [name, colourType] : files) {
    const Header h = ReadHeader(ReadFile(kAssets + "/" + name));
    EXPECT_EQ(h.width, uint32_t(kW)) << name;
    EXPECT_EQ(h.height, uint32_t(kH)) << name;
    EXPECT_EQ(h.depth, 8) << name;
    EXPECT_EQ(h.colourType, colourType) << name;
    EXPECT_EQ(h.interlace, 0) << name;
  }
}

TEST(DuckSkins, HitSkinIsOpaqueAndMarkedOnlyOnTheLowerBody) {
  const auto live = DecodeRgba(kAssets + "/ducktexture.png");
  const auto hit = DecodeRgba(kAssets + "/duckwrecktexture.png");
  ASSERT_EQ(live.size(), size_t(kW) * kH * 4);
  ASSERT_EQ(hit.size(), live.size());
  int translucent = 0, outside = 0, marked = 0, markedOnBottomRow = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const uint8_t* a = &live[(size_t(y) * kW + x) * 4];
      const uint8_t* b = &hit[(size_t(y) * kW + x) * 4];
      if (b[3] != 255) ++translucent;
      int diff = 0;
      // The largest change in one channel, alpha left out. Outside the box even a difference of 1
      // fails, so both skins must be pixel-identical there.
      for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(a[c]) - int(b[c])));
      const bool inBox = x >= kBoxX0 && x <= kBoxX1 && y >= kBoxY0 && y <= kBoxY1;
      if (diff > 0 && !inBox) ++outside;
      // A strong mark is blood: clearly redder than it was.
      if (diff > 40 && b[0] > b[1] + 60) {
        ++marked;
        if (y == kH - 1) ++markedOnBottomRow;
      }
    }
  }
  EXPECT_EQ(translucent, 0);
  EXPECT_EQ(outside, 0) << "pixels changed outside the marked box";
  EXPECT_GT(marked, 8000);
  EXPECT_GT(markedOnBottomRow, 0) << "the blood runs down to the lower edge";
}

// The picture must sit where the mesh samples it: every vertex falls on painted bird, and the
// corners away from the bird stay the near-black ground.
TEST_F(DuckModel, LiveSkinCoversTheMeshLayout) {
  const auto live = DecodeRgba(kAssets + "/ducktexture.png");
  // Looks up the nearest texel, without filtering: u = 0.98 lands on column 840 and v = 0.02 on
  // row 8. The clamp keeps coordinates slightly outside 0..1 inside the picture. Taking the
  // largest channel keeps a strong single colour from passing as dark.
  auto brightest = [&](double u, double v) {
    const int x = std::clamp(int(std::lround(u * (kW - 1))), 0, kW - 1);
    const int y = std::clamp(int(std::lround(v * (kH - 1))), 0, kH - 1);
    const uint8_t* p = &live[(size_t(y) * kW + x) * 4];
    return std::max({p[0], p[1], p[2]});
  };
  int onGround = 0;
  for (const auto& v : mesh_.vertices)
    if (brightest(v.uv[0], v.uv[1]) < 14) ++onGround;
  EXPECT_EQ(onGround, 0) << "vertices whose texel is the dark ground";
  EXPECT_LT(brightest(0.98, 0.02), 30) << "upper right, above the back";
  EXPECT_LT(brightest(0.02, 0.98), 30) << "lower left, below the bill";
}

}  // namespace
