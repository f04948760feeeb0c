// Picture decoding: PNG through libpng, JPEG through TurboJPEG, both into premultiplied RGBA.
#include "gpu/Bitmap.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "core/Exceptions.h"
#include "core/Streams.h"

namespace {

struct TDecoded {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // RGBA, straight alpha until premultiplied
};

bool SizeAccepted(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= TBitmap::MaxSide && height <= TBitmap::MaxSide &&
         width * height <= TBitmap::MaxPixels;
}

// ---- PNG ----

struct TPngInput {
  const uint8_t* Data;
  size_t Size;
  size_t Position;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<TPngInput*>(png_get_io_ptr(png));
  if (input->Size - input->Position < count) png_error(png, "data ends early");
  std::memcpy(out, input->Data + input->Position, count);
  input->Position += count;
}

void IgnorePngWarning(png_structp, png_const_charp) {}

// Errors surface as EBitmapLoadingFailed; libpng's own report to stderr would only be noise.
[[noreturn]] void QuietPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng reports errors by longjmp back here; only plain data lives in this frame, and the
// vectors it fills belong to the caller.
bool ReadPng(png_structp png, png_infop info, TPngInput* input, TDecoded* out,
             std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, input, ReadPngBytes);
  png_set_user_limits(png, TBitmap::MaxSide, TBitmap::MaxSide);
  png_read_info(png, info);

  // Every colour type and depth becomes 8-bit RGBA; no gamma correction, so the stored colour
  // values reach the screen as stored.
  int colorType = png_get_color_type(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  if (png_get_bit_depth(png, info) == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  if (!SizeAccepted(width, height) || png_get_rowbytes(png, info) != size_t(width) * 4) return false;
  out->Width = static_cast<int>(width);
  out->Height = static_cast<int>(height);
  out->Pixels.resize(size_t(width) * height * 4);
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = out->Pixels.data() + size_t(y) * width * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

bool DecodePng(const uint8_t* data, size_t size, TDecoded& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietPngError, IgnorePngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  TPngInput input{data, size, 0};
  std::vector<png_bytep> rows;
  bool ok = false;
  try {
    ok = info != nullptr && ReadPng(png, info, &input, &out, &rows);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

// ---- JPEG ----

bool DecodeJpeg(const uint8_t* data, size_t size, TDecoded& out) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return false;
  bool ok = false;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* jpeg = const_cast<unsigned char*>(data);
  if (tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colorspace) == 0 &&
      SizeAccepted(width, height)) {
    try {
      out.Pixels.resize(size_t(width) * height * 4);
      out.Width = width;
      out.Height = height;
      // A warning (such as data ending early) counts as a failure too: the picture would be
      // partly made up.
      ok = tjDecompress2(handle, jpeg, static_cast<unsigned long>(size), out.Pixels.data(), width, 0,
                         height, TJPF_RGBA, TJFLAG_STOPONWARNING) == 0;
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  tjDestroy(handle);
  return ok;
}

// ---- common ----

bool IsPng(const std::vector<uint8_t>& data) {
  return data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0;
}

bool IsJpeg(const std::vector<uint8_t>& data) {
  return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

void Premultiply(std::vector<uint8_t>& rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    unsigned a = rgba[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<uint8_t>((rgba[i + c] * a + 127) / 255);
  }
}

std::vector<uint8_t> ReadRest(TStream& stream) {
  std::vector<uint8_t> data;
  int64_t left = stream.Size() - stream.Position();
  if (left > 0) data.reserve(static_cast<size_t>(left));
  uint8_t chunk[64 * 1024];
  for (size_t n; (n = stream.Read(chunk, sizeof chunk)) > 0;) data.insert(data.end(), chunk, chunk + n);
  return data;
}

}  // namespace

TBitmap::TBitmap(int width, int height) { SetSize(width, height); }

TAlphaColor TBitmap::Pixel(int x, int y) const {
  const uint8_t* p = FBits.data() + (size_t(y) * FWidth + x) * 4;
  return TAlphaColor(p[3]) << 24 | TAlphaColor(p[0]) << 16 | TAlphaColor(p[1]) << 8 | p[2];
}

void TBitmap::SetSize(int width, int height) {
  if (width <= 0 || height <= 0) width = height = 0;
  FWidth = width;
  FHeight = height;
  FBits.assign(size_t(width) * height * 4, 0);
}

void TBitmap::Clear() { std::fill(FBits.begin(), FBits.end(), 0); }

void TBitmap::LoadFromStream(TStream& stream) {
  std::vector<uint8_t> data = ReadRest(stream);
  if (data.empty()) {
    Clear();
    return;
  }
  // Decode into a temporary so that a failure leaves the previous picture in place.
  TDecoded decoded;
  bool ok = (IsPng(data) && DecodePng(data.data(), data.size(), decoded)) ||
            (IsJpeg(data) && DecodeJpeg(data.data(), data.size(), decoded));
  if (!ok) throw EBitmapLoadingFailed(Msg::BitmapLoadingFailed);
  Premultiply(decoded.Pixels);
  FWidth = decoded.Width;
  FHeight = decoded.Height;
  FBits = std::move(decoded.Pixels);
}
