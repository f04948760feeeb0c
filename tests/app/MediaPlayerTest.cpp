// The media player on SDL_mixer: states, errors and playing, with SDL's dummy audio output and
// with no usable output at all (the silent player). The sound is made at test time with lame.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "MediaPlayerChecks.h"
#include "support/Eventually.h"
#include "app/MediaPlayer.h"
#include "core/Exceptions.h"

namespace {

namespace fs = std::filesystem;

void PutLE(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Half a second of a 440 Hz tone: 22050 Hz, mono, 16 bits.
void WriteTone(const fs::path& path) {
  const uint32_t rate = 22050, samples = rate / 2;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  PutLE(out, 36 + samples * 2, 4);
  out.write("WAVEfmt ", 8);
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);
  PutLE(out, 1, 2);
  PutLE(out, rate, 4);
  PutLE(out, rate * 2, 4);
  PutLE(out, 2, 2);
  PutLE(out, 16, 2);
  out.write("data", 4);
  PutLE(out, samples * 2, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    PutLE(out, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / rate))), 2);
  }
}

class MediaPlayer : public testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/bf-media-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FFolder = pattern;
    WriteTone(FFolder / "tone.wav");
    const std::string command = "lame --quiet -b 64 '" + (FFolder / "tone.wav").string() + "' '" +
                                (FFolder / "tone.mp3").string() + "'";
    if (std::system(command.c_str()) != 0 || !fs::exists(FFolder / "tone.mp3")) {
      GTEST_SKIP() << "lame is needed to make the test sound";
    }
    std::ofstream(FFolder / "garbage.mp3") << "this is no sound at all";
    setenv("SDL_AUDIODRIVER", GetParam(), 1);
  }
  void TearDown() override {
    Platform().Shutdown();
    if (!FFolder.empty()) fs::remove_all(FFolder);
  }
  std::string File(const char* name) const { return (FFolder / name).string(); }

private:
  fs::path FFolder;
};

TEST_P(MediaPlayer, NothingLoadedIsUnavailableAndIgnoresCommands) { CheckNothingLoadedIsUnavailableAndIgnoresCommands(); }

TEST_P(MediaPlayer, AMissingOrUnreadableFileLeavesNothingLoaded) {
  CheckAMissingOrUndecodableFileLeavesNothingLoaded(File("tone.mp3"), File("gone.mp3"), File("garbage.mp3"));
}

TEST_P(MediaPlayer, PlaysStopsRewindsAndStopsByItselfAtTheEnd) {
  TMediaPlayer player(nullptr);
  player.SetFileName(File("tone.mp3"));
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  EXPECT_EQ(player.CurrentTime(), 0);
  EXPECT_NEAR(static_cast<double>(player.Duration()) / MediaTimeScale, 0.5, 0.1);

  player.Play();
  EXPECT_EQ(player.State(), TMediaState::Playing);
  ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > MediaTimeScale / 10; }));
  player.Stop();
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  const TMediaTime stoppedAt = player.CurrentTime();
  EXPECT_GT(stoppedAt, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(player.CurrentTime(), stoppedAt);  // a stopped player keeps its place

  player.SetCurrentTime(0);
  EXPECT_EQ(player.CurrentTime(), 0);
  player.Play();
  EXPECT_EQ(player.State(), TMediaState::Playing);
  player.Play();  // playing already: goes on
  ASSERT_TRUE(Eventually([&] { return player.State() == TMediaState::Stopped; }));
  EXPECT_EQ(player.CurrentTime(), player.Duration());

  // Opening the file again starts from the beginning.
  player.SetFileName(File("tone.mp3"));
  EXPECT_EQ(player.CurrentTime(), 0);
  EXPECT_EQ(player.State(), TMediaState::Stopped);
}

// "dummy": SDL's silent output; "nonesuch": no output can be opened, so the player falls back
// to playing silently.
INSTANTIATE_TEST_SUITE_P(Outputs, MediaPlayer, testing::Values("dummy", "nonesuch"));

// The output's thread mixes only while a sound plays: SDL's disk driver, which writes every
// buffer the thread mixes (about 11 ms each, silence or not), shows it. In a second with nothing
// playing it may finish the buffer it was on (a few kB) where a running thread writes 176 kB.
class MediaOutput : public MediaPlayer {
protected:
  void SetUp() override {
    MediaPlayer::SetUp();
    if (IsSkipped()) return;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", File("output.raw").c_str(), 1);
  }
  void TearDown() override {
    MediaPlayer::TearDown();
    unsetenv("SDL_DISKAUDIOFILE");
  }
  uintmax_t Written() {
    std::error_code ignored;
    const uintmax_t size = fs::file_size(File("output.raw"), ignored);
    return size == static_cast<uintmax_t>(-1) ? 0 : size;
  }
  // Bytes written over one second of waiting.
  uintmax_t WrittenOverASecond() {
    const uintmax_t before = Written();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return Written() - before;
  }
  static constexpr uintmax_t kSleeping = 16384;  // under 0.1 s of sound
};

TEST_P(MediaOutput, SleepsWhileNothingPlays) {
  TMediaPlayer player(nullptr);
  player.SetFileName(File("tone.mp3"));
  EXPECT_LT(WrittenOverASecond(), kSleeping) << "loaded, not yet played";

  player.Play();
  ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > MediaTimeScale / 10; }));
  player.Stop();
  EXPECT_LT(WrittenOverASecond(), kSleeping) << "stopped";

  player.Play();  // on from where it stopped, to the end
  ASSERT_TRUE(Eventually([&] { return player.State() == TMediaState::Stopped; }));
  EXPECT_LT(WrittenOverASecond(), kSleeping) << "played to its end";

  // All of the tone was written, from the start, and more than a sleeping output would give.
  EXPECT_GT(Written(), 22050u * 4 / 2) << "the sound itself reached the output";
}

INSTANTIATE_TEST_SUITE_P(Disk, MediaOutput, testing::Values("disk"));

}  // namespace
