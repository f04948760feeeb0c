// Small PNG pictures made in memory for the tests (libpng's simplified writer).
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <vector>

// Encodes width x 1 pixels laid out as the format says (PNG_FORMAT_RGB, _RGBA, _GA, or a
// colour-mapped format with its RGBA map).
inline std::vector<uint8_t> EncodePng(uint32_t format, int width, const std::vector<uint8_t>& pixels,
                                      const std::vector<uint8_t>& colormap = {}) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = 1;
  image.format = format;
  image.colormap_entries = static_cast<png_uint_32>(colormap.size() / 4);
  const void* map = colormap.empty() ? nullptr : colormap.data();
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, map));
  std::vector<uint8_t> png(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, map));
  png.resize(size);
  return png;
}
