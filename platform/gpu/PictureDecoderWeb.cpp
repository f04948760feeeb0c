// The browser's own picture decoders (createImageBitmap), from the carried bytes; the pixels are
// read back through a 2D canvas. Only PNG and JPEG data are handed to them, as on the other
// platforms, though browsers know more formats.
#include <emscripten.h>

#include <cstring>

#include "gpu/PictureDecoder.h"

// clang-format off
// Decodes the bytes and keeps the pixels for bf_picture_take (in Module.bfPicture); returns false when the browser
// cannot, with the size in width and height otherwise.
EM_ASYNC_JS(int, bf_picture_decode, (const uint8_t* data, int size, int* width, int* height), {
  var blob = new Blob([HEAPU8.slice(data, data + size)]);
  Module.bfPicture = null;
  try {
    var bitmap = await createImageBitmap(blob, {premultiplyAlpha: 'none', colorSpaceConversion: 'none'});
    var w = bitmap.width, h = bitmap.height;
    var canvas = typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(w, h) : document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    var g = canvas.getContext('2d', {willReadFrequently: true});
    g.drawImage(bitmap, 0, 0);
    bitmap.close();
    Module.bfPicture = g.getImageData(0, 0, w, h).data;
    HEAP32[width >> 2] = w;
    HEAP32[height >> 2] = h;
    return 1;
  } catch (e) {
    return 0;
  }
});
EM_JS(void, bf_picture_take, (uint8_t* out), {
  HEAPU8.set(Module.bfPicture, out);
  Module.bfPicture = null;
});
EM_JS(void, bf_picture_drop, (), { Module.bfPicture = null; });
// clang-format on

bool DecodePicture(const uint8_t* data, size_t size, TDecodedPicture& out) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr uint8_t kJpeg[3] = {0xFF, 0xD8, 0xFF};
  const bool png = size >= sizeof kPng && std::memcmp(data, kPng, sizeof kPng) == 0;
  const bool jpeg = size >= sizeof kJpeg && std::memcmp(data, kJpeg, sizeof kJpeg) == 0;
  if (!png && !jpeg) return false;
  int width = 0, height = 0;
  if (!bf_picture_decode(data, static_cast<int>(size), &width, &height)) return false;
  if (!PictureSizeAccepted(width, height)) {
    bf_picture_drop();
    return false;
  }
  out.Width = width;
  out.Height = height;
  out.Pixels.resize(static_cast<size_t>(width) * height * 4);
  bf_picture_take(out.Pixels.data());
  return true;
}
