// Picture decoding on Windows: PNG and JPEG through the Windows Imaging Component, into straight
// RGBA, the same pixels the Linux decoders give (PNG exactly; JPEG up to the system's IDCT).
//
// Works on Windows 7 and later: the WIC 1 factory, and 32bppBGRA as the one target format (the
// RGBA formats need WIC 2, Windows 8), swapped to RGBA here.
#include "core/System.h"
#include "core/WindowsApi.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <new>

#include "gpu/PictureDecoder.h"

using Microsoft::WRL::ComPtr;

namespace {

bool IsPng(const uint8_t* data, size_t size) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::equal(signature, signature + 8, data);
}

bool IsJpeg(const uint8_t* data, size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Checked here, before WIC is asked, as the Linux decoders check them:
// - the data must reach its end: WIC fills in what is missing at the end of some pictures (a
//   JPEG without its end marker, a PNG without its closing chunk), and a picture that ends early
//   would be partly made up;
// - the size in the header must be one a bitmap takes and one the data can hold
//   (PictureDecoder.h), before any pixel is allocated, by us or by WIC.
struct THeader {
  int64_t Width = 0, Height = 0;
  int BitsPerPixel = 0;  // PNG: in the file's own format
};

uint32_t BigEndian16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t BigEndian32(const uint8_t* p) { return BigEndian16(p) << 16 | BigEndian16(p + 2); }

// Every chunk whole, from IHDR up to and including IEND.
bool ReadPngStructure(const uint8_t* data, size_t size, THeader& header) {
  static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  if (size < 33 || !std::equal(data + 12, data + 16, "IHDR") || data[25] > 6 || channels[data[25]] == 0) return false;
  header.Width = BigEndian32(data + 16);
  header.Height = BigEndian32(data + 20);
  header.BitsPerPixel = data[24] * channels[data[25]];
  size_t at = 8;
  while (size - at >= 12) {
    const uint32_t length = BigEndian32(data + at);
    if (length > size - at - 12) return false;
    if (std::equal(data + at + 4, data + at + 8, "IEND")) return true;
    at += 12 + size_t(length);
  }
  return false;
}

bool IsFrameHeader(uint8_t marker) {  // SOF0 to SOF15, less DHT, JPG and DAC
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Every segment whole, with a frame header, and the entropy-coded data of every scan followed by
// a marker, up to the end-of-image marker.
bool ReadJpegStructure(const uint8_t* data, size_t size, THeader& header) {
  bool framed = false;
  size_t at = 2;  // after SOI
  while (at < size) {
    if (data[at] != 0xFF) return false;
    while (at < size && data[at] == 0xFF) ++at;  // fill bytes
    if (at == size) return false;
    const uint8_t marker = data[at++];
    if (marker == 0xD9) return framed;                                 // EOI
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (size - at < 2) return false;
    const size_t length = BigEndian16(data + at);
    if (length < 2 || length > size - at) return false;
    if (IsFrameHeader(marker) && !framed) {
      if (length < 8) return false;
      header.Height = BigEndian16(data + at + 3);
      header.Width = BigEndian16(data + at + 5);
      framed = true;
    }
    at += length;
    if (marker != 0xDA) continue;
    // After SOS: entropy-coded data up to the next marker other than a stuffed zero or RSTn.
    for (;; ++at) {
      if (size - at < 2) return false;
      if (data[at] != 0xFF) continue;
      const uint8_t next = data[at + 1];
      if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
    }
  }
  return false;
}

bool Decode(const GUID& container, const uint8_t* data, size_t size, const THeader& header, TDecodedPicture& out) {
  if (size > MAXDWORD) return false;
  // A thread that is already in the multithreaded apartment serves as well.
  EnsureComInitialized();
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))))
    return false;
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))))
    return false;
  // The decoder of the format the signature names, not whatever WIC would guess.
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoder(container, nullptr, &decoder)) ||
      FAILED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)))
    return false;
  ComPtr<IWICBitmapFrameDecode> frame;
  UINT width = 0, height = 0;
  if (FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&width, &height))) return false;
  // The size accepted above; WIC must have read the same.
  if (width != header.Width || height != header.Height) return false;
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                   0.0, WICBitmapPaletteTypeCustom)))
    return false;
  try {
    out.Pixels.resize(size_t(width) * height * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // At most 2^28 pixels, so the stride and size fit in a UINT.
  if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.Pixels.size()), out.Pixels.data())))
    return false;
  for (size_t i = 0; i < out.Pixels.size(); i += 4) std::swap(out.Pixels[i], out.Pixels[i + 2]);
  out.Width = static_cast<int>(width);
  out.Height = static_cast<int>(height);
  return true;
}

}  // namespace

bool DecodePicture(const uint8_t* data, size_t size, TDecodedPicture& out) {
  THeader header;
  if (IsPng(data, size))
    return ReadPngStructure(data, size, header) && PictureSizeAccepted(header.Width, header.Height) &&
           PngDataCanHold(header.Width, header.Height, header.BitsPerPixel, size) &&
           Decode(GUID_ContainerFormatPng, data, size, header, out);
  if (IsJpeg(data, size))
    return ReadJpegStructure(data, size, header) && PictureSizeAccepted(header.Width, header.Height) &&
           JpegDataCanHold(header.Width, header.Height, size) &&
           Decode(GUID_ContainerFormatJpeg, data, size, header, out);
  return false;
}
