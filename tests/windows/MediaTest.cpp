// The media player on the Windows back end (DirectShow), with the game's own sound written into
// a folder of the temporary folder as the game does. CTest runs this program twice: with Wine's
// audio on an ALSA null device, and with no audio driver at all (the silent graph). The variable
// BF_AUDIO_OUTPUT ("present" or "none") says which, so that each run checks it got what it came
// for. No timing is measured: playback is only waited for, with a generous deadline.
#include <gtest/gtest.h>

#include "core/WindowsApi.h"

#include <mmsystem.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../app/MediaPlayerChecks.h"
#include "app/MediaDirectShow.h"
#include "app/MediaPlayer.h"
#include "app/MpegAudio.h"
#include "core/Exceptions.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/System.h"
#include "support/Eventually.h"

namespace {

namespace fs = std::filesystem;

// shoot.mp3: 400 frames of 1152 samples at 44100 Hz.
constexpr TMediaTime kShotDuration = TMediaTime(400) * 1152 * MediaTimeScale / 44100;
constexpr TMediaTime kSecond = MediaTimeScale;

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

class Media : public testing::Test {
protected:
  void SetUp() override {
    // A name beyond ASCII, as a user's temporary folder often has.
    FFolder = TPath::Combine(TPath::GetTempPath(), "bf-médias-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(CreateDirectoryW(Utf8ToWide(FFolder).c_str(), nullptr)) << FFolder;
    TResourceStream("shootMP3").SaveToFile(File("shoot.mp3"));
    const std::string text = "this is no sound at all, whatever its name says";
    TMemoryStream(std::vector<uint8_t>(text.begin(), text.end())).SaveToFile(File("garbage.mp3"));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(PathOf(FFolder), ignored);
  }
  std::string File(const char* name) const { return TPath::Combine(FFolder, name); }

private:
  std::string FFolder;
};

}  // namespace

TEST(MediaOutput, IsWhatThisRunIsFor) {
  const char* expected = std::getenv("BF_AUDIO_OUTPUT");
  if (expected == nullptr) GTEST_SKIP() << "BF_AUDIO_OUTPUT not set";
  EXPECT_EQ(waveOutGetNumDevs() > 0 ? "present" : "none", std::string(expected));
}

TEST_F(Media, NothingLoadedIsUnavailableAndIgnoresCommands) { CheckNothingLoadedIsUnavailableAndIgnoresCommands(); }

TEST_F(Media, AMissingOrUndecodableFileLeavesNothingLoaded) {
  CheckAMissingOrUndecodableFileLeavesNothingLoaded(File("shoot.mp3"), File("gone.mp3"), File("garbage.mp3"));
}

TEST_F(Media, OpensStoppedAtTheStartWithTheSoundsDuration) {
  TMediaPlayer player(nullptr);
  player.SetFileName(File("shoot.mp3"));
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  EXPECT_EQ(player.CurrentTime(), 0);
  EXPECT_NEAR(double(player.Duration()), double(kShotDuration), 0.02 * kSecond);
}

TEST_F(Media, StopKeepsThePlaceAndPlayGoesOnFromIt) {
  TMediaPlayer player(nullptr);
  player.SetFileName(File("shoot.mp3"));
  player.Play();
  EXPECT_EQ(player.State(), TMediaState::Playing);
  ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > kSecond / 10; })) << "playback never advanced";
  player.Stop();
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  const TMediaTime stoppedAt = player.CurrentTime();
  EXPECT_GT(stoppedAt, kSecond / 10);
  EXPECT_LT(stoppedAt, player.Duration());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(player.CurrentTime(), stoppedAt) << "a stopped player keeps its place";
  player.Stop();  // stopped already: nothing changes
  EXPECT_EQ(player.CurrentTime(), stoppedAt);

  player.Play();
  EXPECT_EQ(player.State(), TMediaState::Playing);
  EXPECT_GE(player.CurrentTime(), stoppedAt) << "goes on from where it stopped, not from the start";
  player.Play();  // playing already: goes on
  ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > stoppedAt + kSecond / 10; }));
  EXPECT_EQ(player.State(), TMediaState::Playing);
}

TEST_F(Media, CurrentTimeZeroRewindsStoppedOrPlaying) {
  TMediaPlayer player(nullptr);
  player.SetFileName(File("shoot.mp3"));
  player.SetCurrentTime(5 * kSecond);
  EXPECT_EQ(player.CurrentTime(), 5 * kSecond);
  EXPECT_EQ(player.State(), TMediaState::Stopped) << "moving the place does not start playback";
  player.Play();
  ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > 5 * kSecond; }));

  player.SetCurrentTime(0);  // while playing
  EXPECT_LT(player.CurrentTime(), 5 * kSecond);
  EXPECT_EQ(player.State(), TMediaState::Playing);
  player.Stop();
  EXPECT_LT(player.CurrentTime(), 5 * kSecond);

  player.SetCurrentTime(5 * kSecond);
  player.SetCurrentTime(0);  // while stopped
  EXPECT_EQ(player.CurrentTime(), 0);
  player.Play();
  EXPECT_LT(player.CurrentTime(), 5 * kSecond) << "plays from the start";
  player.Stop();
}

TEST_F(Media, StopsByItselfAtTheEndAndPlaysAgainAfterARewind) {
  TMediaPlayer player(nullptr);
  player.SetFileName(File("shoot.mp3"));
  const TMediaTime duration = player.Duration();
  ASSERT_GT(duration, kSecond);
  player.SetCurrentTime(duration - kSecond / 2);
  player.Play();
  EXPECT_EQ(player.State(), TMediaState::Playing);
  ASSERT_TRUE(Eventually([&] { return player.State() == TMediaState::Stopped; })) << "never reached the end";
  EXPECT_EQ(player.CurrentTime(), duration);

  // The end of the last run must not end the next one.
  player.SetCurrentTime(0);
  EXPECT_EQ(player.CurrentTime(), 0);
  player.Play();
  EXPECT_EQ(player.State(), TMediaState::Playing);
  ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > kSecond / 10; }));
  EXPECT_EQ(player.State(), TMediaState::Playing);

  // Opening the file anew starts it stopped at the beginning, as every duck does.
  player.SetFileName(File("shoot.mp3"));
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  EXPECT_EQ(player.CurrentTime(), 0);
}

TEST_F(Media, APlayerFreedWhilePlayingLetsTheFileGo) {
  {
    TMediaPlayer player(nullptr);
    player.SetFileName(File("shoot.mp3"));
    player.Play();
    ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > 0; }));
  }
  // The game writes the file anew at every start: nothing may still hold it.
  TResourceStream("SHOOTMP3").SaveToFile(File("shoot.mp3"));
  TMediaPlayer again(nullptr);
  again.SetFileName(File("shoot.mp3"));
  EXPECT_EQ(again.State(), TMediaState::Stopped);
}

// Opening the loaded file again only rewinds its graph; any other file is opened anew.
TEST_F(Media, OnlyTheSameFileIsTakenForTheLoadedOne) {
  TMediaPlayer player(nullptr);
  player.SetFileName(File("shoot.mp3"));
  player.Play();
  ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > kSecond / 10; }));
  player.SetFileName(File("shoot.mp3"));
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  EXPECT_EQ(player.CurrentTime(), 0);
  player.Play();
  ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > 0; })) << "the rewound graph plays again";
  EXPECT_EQ(MessageOf<EMediaError>([&] { player.SetFileName(File("garbage.mp3")); }).substr(0, 12), "Cannot play ");
  EXPECT_EQ(player.State(), TMediaState::Unavailable);
}

// The graph builder may take no decoder (as on Windows editions without the MP3 decoder): the
// sound's frames are still read, and it plays as silence of its length. Wine decodes inside its
// GStreamer splitter filter; Windows in a decoder filter after the MPEG-I splitter.
TEST_F(Media, ASoundWithoutADecoderPlaysAsSilence) {
  std::vector<std::wstring> vetoed;
  SetDirectShowFilterVeto([&](const std::wstring& name) {
    const bool decoder = name.find(L"Decoder") != std::wstring::npos || name.find(L"ACM Wrapper") != std::wstring::npos ||
                         name == L"GStreamer splitter filter";
    if (decoder) vetoed.push_back(name);
    return decoder;
  });
  const auto sound = ReadMpegAudio(File("shoot.mp3"));
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->Frames, 400);
  EXPECT_EQ(sound->Duration, kShotDuration);

  TMediaPlayer player(nullptr);
  player.SetFileName(File("shoot.mp3"));
  EXPECT_FALSE(vetoed.empty()) << "the graph builder never asked for a decoder";
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  EXPECT_EQ(player.Duration(), kShotDuration);
  player.Play();
  EXPECT_EQ(player.State(), TMediaState::Playing);
  ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > kSecond / 10; }));
  player.Stop();
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  // What holds no sound is still an error.
  EXPECT_THROW(player.SetFileName(File("garbage.mp3")), EMediaError);
  EXPECT_EQ(player.State(), TMediaState::Unavailable);
  SetDirectShowFilterVeto(nullptr);
}
