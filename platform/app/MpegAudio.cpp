/*
 * Measures how long an MPEG audio stream plays without decoding it. The file reader loads
 * everything into memory for the scanner, which steps over a leading tag and then lets each parsed
 * header's length lead to the next. The first bad header or cut-off frame ends the walk.
 */
#include "app/MpegAudio.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct TFrameHeader {
  int Length = 0;   // bytes, header included
  int Samples = 0;  // per channel
  int SampleRate = 0;
};

// kbit/s by [MPEG-1?][layer 1..3][index]; 0 marks "free" and the invalid 15.
constexpr int kBitrates[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}};
constexpr int kSampleRates[3] = {44100, 48000, 32000};  // MPEG-1; halved for 2, quartered for 2.5

std::optional<TFrameHeader> ReadHeader(std::span<const uint8_t> at) {
  if (at.size() < 4 || at[0] != 0xFF || (at[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (at[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const int layerBits = (at[1] >> 1) & 3;  // 0 reserved, 1: III, 2: II, 3: I
  const int bitrateIndex = at[2] >> 4;
  const int rateIndex = (at[2] >> 2) & 3;
  const int padding = (at[2] >> 1) & 1;
  if (version == 1 || layerBits == 0 || rateIndex == 3) return std::nullopt;
  const bool mpeg1 = version == 3;
  const int layer = 4 - layerBits;
  const int kbps = kBitrates[mpeg1][layer - 1][bitrateIndex];
  if (kbps == 0) return std::nullopt;
  TFrameHeader header;
  header.SampleRate = kSampleRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int bitrate = kbps * 1000;
  if (layer == 1) {
    header.Samples = 384;
    header.Length = (12 * bitrate / header.SampleRate + padding) * 4;
  } else {
    header.Samples = layer == 3 && !mpeg1 ? 576 : 1152;
    // At 128 kbit/s and 44100 Hz, MPEG-1 layer III gives 144 * 128000 / 44100 = 417 bytes, or 418
    // padded.
    header.Length = header.Samples / 8 * bitrate / header.SampleRate + padding;
  }
  return header;
}

}  // namespace

std::optional<TMpegAudio> ScanMpegAudio(std::span<const uint8_t> bytes) {
  size_t at = 0;
  // ID3v2: "ID3", version, flags, a 28-bit size in four 7-bit bytes, a footer when flag 0x10.
  if (bytes.size() >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') {
    if ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) return std::nullopt;
    // Size bytes 0, 0, 2, 1 mean 257, so frames start at 267 without a footer.
    at = 10 + (size_t{bytes[6]} << 21 | size_t{bytes[7]} << 14 | size_t{bytes[8]} << 7 | bytes[9]) +
         ((bytes[5] & 0x10) ? 10 : 0);
  }
  TMpegAudio sound;
  int64_t samples = 0;  // in units of 1/705600000 s, a multiple of every sample rate's period
  constexpr int64_t kUnitsPerSecond = 705600000;
  while (at < bytes.size()) {
    const auto header = ReadHeader(bytes.subspan(at));
    // An accepted header's length is at least 24 bytes, so the walk must advance.
    if (!header || at + header->Length > bytes.size()) break;
    ++sound.Frames;
    // The division is exact (16000 units per sample at 44100 Hz), so no rounding error builds up
    // over the frames.
    samples += int64_t{header->Samples} * (kUnitsPerSecond / header->SampleRate);
    at += header->Length;
  }
  // One header can match by chance; a second exactly where the first frame ends is far stronger
  // evidence.
  if (sound.Frames < 2) return std::nullopt;
  // Whole seconds and remainder are scaled apart because samples * MediaTimeScale would overflow
  // 64 bits after about 21 minutes.
  sound.Duration = samples / kUnitsPerSecond * MediaTimeScale + samples % kUnitsPerSecond * MediaTimeScale / kUnitsPerSecond;
  return sound;
}

std::optional<TMpegAudio> ReadMpegAudio(const std::string& fileName) {
  std::ifstream in(std::filesystem::path(std::u8string(fileName.begin(), fileName.end())), std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return ScanMpegAudio(bytes);
}
