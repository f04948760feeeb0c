// Writes the images of an icon file as PNG files laid out as an icon theme, for installing the
// program's icon on Linux desktops:
//
//   brakenfold-icons <icon.ico> <theme folder> <icon name>
//
// gives <theme folder>/<W>x<H>/apps/<icon name>.png for every size the icon carries (of two
// images of one size, the one with more colours). An image stored as PNG is copied byte for byte;
// a bitmap image is read by the platform's own icon reader and written with libpng.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Icon.h"

namespace {

struct TImage {
  int Width = 0, Height = 0, Bits = 0;
  std::vector<uint8_t> Bytes;
};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The images of the icon directory, one per size.
std::map<std::pair<int, int>, TImage> ImagesBySize(const std::vector<uint8_t>& icon) {
  if (icon.size() < 6 || U16(icon.data()) != 0 || U16(icon.data() + 2) != 1) throw std::runtime_error("not an icon file");
  const size_t count = U16(icon.data() + 4);
  if (icon.size() < 6 + count * 16) throw std::runtime_error("icon directory cut short");
  std::map<std::pair<int, int>, TImage> images;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = icon.data() + 6 + i * 16;
    const uint32_t size = U32(e + 8), offset = U32(e + 12);
    if (offset > icon.size() || size > icon.size() - offset) throw std::runtime_error("icon image beyond the file");
    TImage image{e[0] ? e[0] : 256, e[1] ? e[1] : 256, U16(e + 6),
                 std::vector<uint8_t>(icon.begin() + offset, icon.begin() + offset + size)};
    TImage& kept = images[{image.Width, image.Height}];
    if (kept.Bytes.empty() || image.Bits > kept.Bits) kept = std::move(image);
  }
  if (images.empty()) throw std::runtime_error("the icon holds no image");
  return images;
}

bool IsPng(const std::vector<uint8_t>& bytes) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

// A bitmap image in RGBA: the icon reader given an icon that holds this image alone.
TRGBAImage DecodeBitmap(const TImage& image) {
  std::vector<uint8_t> single(22, 0);
  single[2] = 1;  // type: icon
  single[4] = 1;  // one image
  single[6] = static_cast<uint8_t>(image.Width & 0xFF);
  single[7] = static_cast<uint8_t>(image.Height & 0xFF);
  single[12] = static_cast<uint8_t>(image.Bits);
  const uint32_t size = static_cast<uint32_t>(image.Bytes.size());
  for (int i = 0; i < 4; ++i) single[14 + i] = static_cast<uint8_t>(size >> (8 * i));
  single[18] = 22;  // where the image starts
  single.insert(single.end(), image.Bytes.begin(), image.Bytes.end());
  TRGBAImage rgba = DecodeIcon(single.data(), single.size());
  if (rgba.Width != image.Width || rgba.Height != image.Height) {
    throw std::runtime_error("unreadable " + std::to_string(image.Width) + " x " + std::to_string(image.Height) +
                             " image");
  }
  return rgba;
}

void WritePng(const std::filesystem::path& path, const TRGBAImage& rgba) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(rgba.Width);
  png.height = static_cast<png_uint_32>(rgba.Height);
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, path.c_str(), 0, rgba.Pixels.data(), 0, nullptr)) {
    throw std::runtime_error("cannot write " + path.string() + ": " + png.message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: brakenfold-icons <icon.ico> <theme folder> <icon name>\n");
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the icon file");
    const std::vector<uint8_t> icon{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const auto& [size, image] : ImagesBySize(icon)) {
      const std::filesystem::path folder = std::filesystem::path(argv[2]) /
                                           (std::to_string(size.first) + "x" + std::to_string(size.second)) / "apps";
      std::filesystem::create_directories(folder);
      const std::filesystem::path file = folder / (std::string(argv[3]) + ".png");
      if (IsPng(image.Bytes)) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.Bytes.data()), static_cast<std::streamsize>(image.Bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
      } else {
        WritePng(file, DecodeBitmap(image));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brakenfold-icons: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
