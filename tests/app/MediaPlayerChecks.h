// Rules of the media player that hold on every back end; the test programs of each back end call
// them with files of their own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/MediaPlayer.h"
#include "core/Exceptions.h"
#include "support/MessageOf.h"

inline void CheckNothingLoadedIsUnavailableAndIgnoresCommands() {
  TMediaPlayer player(nullptr);
  EXPECT_EQ(player.State(), TMediaState::Unavailable);
  player.Play();
  player.SetCurrentTime(MediaTimeScale);
  EXPECT_EQ(player.State(), TMediaState::Unavailable);
  EXPECT_EQ(player.CurrentTime(), 0);
  player.Stop();
  EXPECT_EQ(player.State(), TMediaState::Unavailable);
}

// `sound` plays; `missing` does not exist; `undecodable` exists but holds no sound.
inline void CheckAMissingOrUndecodableFileLeavesNothingLoaded(const std::string& sound, const std::string& missing,
                                                             const std::string& undecodable) {
  TMediaPlayer player(nullptr);
  player.SetFileName(sound);
  ASSERT_EQ(player.State(), TMediaState::Stopped);
  EXPECT_EQ(MessageOf<EFileNotFoundException>([&] { player.SetFileName(missing); }), "File not found");
  EXPECT_EQ(player.State(), TMediaState::Unavailable);
  player.Play();
  EXPECT_EQ(player.State(), TMediaState::Unavailable);

  const std::string message = MessageOf<EMediaError>([&] { player.SetFileName(undecodable); });
  const std::string start = "Cannot play \"" + undecodable + "\": ";
  EXPECT_EQ(message.substr(0, start.size()), start);
  EXPECT_GT(message.size(), start.size()) << "the system's reason follows";
  EXPECT_EQ(player.State(), TMediaState::Unavailable);

  player.SetFileName(sound);
  EXPECT_EQ(player.State(), TMediaState::Stopped);
}
