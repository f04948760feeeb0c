// Picture decoding on Linux: PNG through libpng, JPEG through TurboJPEG, both into straight RGBA.
#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "gpu/Bitmap.h"
#include "gpu/PictureDecoder.h"

namespace {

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
bool ReadPng(png_structp png, png_infop info, TPngInput* input, TDecodedPicture* out,
             std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, input, ReadPngBytes);
  png_set_user_limits(png, TBitmap::MaxSide, TBitmap::MaxSide);
  png_read_info(png, info);
  if (!PictureSizeAccepted(png_get_image_width(png, info), png_get_image_height(png, info)) ||
      !PngDataCanHold(png_get_image_width(png, info), png_get_image_height(png, info),
                      png_get_bit_depth(png, info) * png_get_channels(png, info), input->Size))
    return false;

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
  if (!PictureSizeAccepted(width, height) || png_get_rowbytes(png, info) != size_t(width) * 4) return false;
  out->Width = static_cast<int>(width);
  out->Height = static_cast<int>(height);
  out->Pixels.resize(size_t(width) * height * 4);
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = out->Pixels.data() + size_t(y) * width * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

bool DecodePng(const uint8_t* data, size_t size, TDecodedPicture& out) {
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

bool DecodeJpeg(const uint8_t* data, size_t size, TDecodedPicture& out) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return false;
  bool ok = false;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* jpeg = const_cast<unsigned char*>(data);
  if (tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colorspace) == 0 &&
      PictureSizeAccepted(width, height) && JpegDataCanHold(width, height, size)) {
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

bool IsPng(const uint8_t* data, size_t size) {
  return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool IsJpeg(const uint8_t* data, size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

}  // namespace

bool DecodePicture(const uint8_t* data, size_t size, TDecodedPicture& out) {
  return (IsPng(data, size) && DecodePng(data, size, out)) || (IsJpeg(data, size) && DecodeJpeg(data, size, out));
}
