// Build-time tool of the Windows picture tests, built for the build machine: decodes a picture
// with the Linux decoders (platform/gpu/PictureDecoderLibs.cpp) and writes what they give, so that
// the Windows program can compare its own decoding with it:
//   make-picture-reference <picture> <output>
// Output: width and height as 32-bit little-endian numbers, then the straight RGBA pixels, rows
// from the top.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "gpu/PictureDecoder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-picture-reference <picture> <output>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const bool opened = in.is_open();
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TDecodedPicture picture;
  if (!opened || !DecodePicture(data.data(), data.size(), picture)) {
    std::fprintf(stderr, "make-picture-reference: cannot decode %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> out;
  for (uint32_t value : {uint32_t(picture.Width), uint32_t(picture.Height)})
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
  out.insert(out.end(), picture.Pixels.begin(), picture.Pixels.end());
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file.flush()) {
    std::fprintf(stderr, "make-picture-reference: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
