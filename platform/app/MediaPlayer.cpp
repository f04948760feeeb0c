#include "app/MediaPlayer.h"

#include <filesystem>

#include "core/Filer.h"
#include "core/SysUtils.h"

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::SetFileName(const std::string& fileName) {
  FMedia.reset();
  FFileName = fileName;
  if (fileName.empty()) return;
  // The name is UTF-8; a plain std::string would be read in the system's code page on Windows.
  const std::filesystem::path path(std::u8string(fileName.begin(), fileName.end()));
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw EFileNotFoundException(Msg::FileNotFound);
  }
  FMedia = Platform().OpenMedia(fileName);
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
