#include "app/MediaPlayer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/MpegAudio.h"
#include "core/Filer.h"
#include "core/SysUtils.h"
#include "core/System.h"

namespace {

// A sound the system cannot decode, played as silence: the same states, place and length as
// the sound would have, kept by the clock.
class TSilentMedia final : public TPlatformMedia {
public:
  explicit TSilentMedia(TMediaTime duration) : FDuration(duration) {}

  void Play() override {
    if (Playing()) return;
    FStartedAt = Now() - FPosition;
    FPlaying = true;
  }
  void Stop() override {
    if (!Playing()) return;
    FPosition = Clamped(Now() - FStartedAt);
    FPlaying = false;
  }
  bool Playing() override {
    if (FPlaying && FDuration > 0 && Now() - FStartedAt >= FDuration) {
      FPlaying = false;  // the end, reached by itself
      FPosition = FDuration;
    }
    return FPlaying;
  }
  TMediaTime Position() override { return Playing() ? Clamped(Now() - FStartedAt) : FPosition; }
  void SetPosition(TMediaTime position) override {
    const bool playing = Playing();
    FPosition = Clamped(position);
    if (playing) FStartedAt = Now() - FPosition;
  }
  TMediaTime Duration() override { return FDuration; }

private:
  static TMediaTime Now() { return MonotonicMicroseconds() * (MediaTimeScale / 1000000); }
  TMediaTime Clamped(TMediaTime position) const {
    position = std::max<TMediaTime>(0, position);
    return FDuration > 0 ? std::min(position, FDuration) : position;
  }

  TMediaTime FDuration;  // 0 when the file does not tell: it plays until stopped
  TMediaTime FPosition = 0;
  TMediaTime FStartedAt = 0;  // while playing: the clock's time at position 0
  bool FPlaying = false;
};

// Said once in the program's life, however many times the sound is opened.
void SaySoundIsMissing(const std::string& reason) {
  static bool said = false;
  if (said) return;
  said = true;
  std::string text = reason;
  if (text.empty() || text.back() != '.') text += '.';
  text += " The program goes on without sound.";
  std::fprintf(stderr, "%s: %s\n", Platform().ProgramFileName().c_str(), text.c_str());
  std::fflush(stderr);
  if (Platform().CanShowMessageBox()) Platform().ShowNotice("No sound", text);
}

}  // namespace

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::SetFileName(const std::string& fileName) {
  FFileName = fileName;
  if (fileName.empty()) {
    FMedia.reset();
    return;
  }
  // The name is UTF-8; a plain std::string would be read in the system's code page on Windows.
  const std::filesystem::path path(std::u8string(fileName.begin(), fileName.end()));
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    FMedia.reset();
    throw EFileNotFoundException(Msg::FileNotFound);
  }
  // The same file, unchanged, is made the freshly opened one again without decoding it anew.
  if (FMedia && FMedia->Reopen(fileName)) return;
  FMedia.reset();
  try {
    FMedia = Platform().OpenMedia(fileName);
  } catch (const EMediaNoDecoder& noDecoder) {
    const std::optional<TMpegAudio> sound = ReadMpegAudio(fileName);
    FMedia = std::make_unique<TSilentMedia>(sound ? sound->Duration : 0);
    SaySoundIsMissing(noDecoder.Message());
  }
}

TMediaState TMediaPlayer::State() const {
  if (!FMedia) return TMediaState::Unavailable;
  return FMedia->Playing() ? TMediaState::Playing : TMediaState::Stopped;
}

TMediaTime TMediaPlayer::CurrentTime() const { return FMedia ? FMedia->Position() : 0; }

void TMediaPlayer::SetCurrentTime(TMediaTime time) {
  if (FMedia) FMedia->SetPosition(time);
}

TMediaTime TMediaPlayer::Duration() const { return FMedia ? FMedia->Duration() : 0; }

void TMediaPlayer::Play() {
  if (FMedia) FMedia->Play();
}

void TMediaPlayer::Stop() {
  if (FMedia) FMedia->Stop();
}

bool TMediaPlayer::ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) {
  if (SameText(name, "FileName")) {
    SetFileName(value.AsString());
    return true;
  }
  return TComponent::ReadProperty(name, value, reader);
}
