// MPEG audio streams (MP3 and its layer I and II kin) read as far as their frame headers: enough
// to tell a sound that the system has no decoder for from a file that holds no sound at all, and
// to know how long such a sound lasts without decoding it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/PlatformBackend.h"

struct TMpegAudio {
  int Frames = 0;
  TMediaTime Duration = 0;  // the frames' samples at their sample rate
};

// The stream in `bytes`: an optional ID3v2 tag, then frames back to back from the first byte on,
// each header valid (no free bitrate, nothing reserved) and each frame whole; what follows the
// last whole frame (an ID3v1 tag, a cut-off frame) is left alone. Nothing when fewer than two
// frames stand there.
std::optional<TMpegAudio> ScanMpegAudio(std::span<const uint8_t> bytes);

// The same for a file (UTF-8 name); nothing when it cannot be read.
std::optional<TMpegAudio> ReadMpegAudio(const std::string& fileName);
