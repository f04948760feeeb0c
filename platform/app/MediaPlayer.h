// A media player component: plays one sound file on the audio output.
#pragma once

#include <memory>
#include <string>

#include "app/PlatformBackend.h"
#include "core/Classes.h"

enum class TMediaState : uint8_t { Unavailable, Playing, Stopped };

class TMediaPlayer : public TComponent {
  BF_COMPONENT_CLASS(TMediaPlayer)
public:
  using TComponent::TComponent;
  ~TMediaPlayer() override;

  // Drops the loaded media, if any, and opens the named file. A missing file raises
  // EFileNotFoundException "File not found" and leaves nothing loaded; the empty name only
  // unloads. A file that holds no sound raises EMediaError and leaves nothing loaded. A sound the
  // system has no decoder for is loaded as silence with the sound's length, playing and stopping
  // as the sound would; why is said once in the program's life, on standard error and in a
  // notice that does not wait to be read.
  void SetFileName(const std::string& fileName);
  const std::string& FileName() const { return FFileName; }

  // Unavailable while nothing is loaded; Playing until the end is reached or Stop.
  TMediaState State() const;
  TMediaTime CurrentTime() const;
  void SetCurrentTime(TMediaTime time);  // 0 rewinds
  TMediaTime Duration() const;

  // Play, Stop and CurrentTime do nothing while nothing is loaded.
  void Play();  // from the current position; returns at once
  void Stop();  // keeps the position

  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;

private:
  std::string FFileName;
  std::unique_ptr<TPlatformMedia> FMedia;
};
