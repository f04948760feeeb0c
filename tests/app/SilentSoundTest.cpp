// A sound the system has no decoder for: its frames read without decoding (a table of frame
// headers), and the media player that plays it as silence and says why once, on a back end
// whose every opening of a sound finds no decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "FakePlatform.h"
#include "app/MediaPlayer.h"
#include "app/MpegAudio.h"
#include "core/Exceptions.h"
#include "support/Eventually.h"
#include "support/MessageOf.h"

namespace {

// One frame: header (no CRC) and a zero body, `length` bytes in all.
void AddFrame(std::vector<uint8_t>& out, int version, int layerBits, int bitrateIndex, int rateIndex, int padding,
              int length) {
  out.push_back(0xFF);
  out.push_back(static_cast<uint8_t>(0xE0 | version << 3 | layerBits << 1 | 1));
  out.push_back(static_cast<uint8_t>(bitrateIndex << 4 | rateIndex << 2 | padding << 1));
  out.push_back(0x00);
  out.resize(out.size() + length - 4, 0);
}

struct TStreamCase {
  const char* Name;
  int Version, LayerBits, BitrateIndex, RateIndex, Padding;
  int Length;                // the frame length the header gives (for building the stream)
  int Frames;                // how many are written
  int ExpectedFrames;        // 0: not a sound
  TMediaTime ExpectedDuration;
};

// version 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5; layer bits 1 = III, 2 = II, 3 = I.
const TStreamCase kStreams[] = {
    {"MPEG-1 layer III, 256 kbit/s, 44.1 kHz (the game's sound)", 3, 1, 13, 0, 0, 835, 400, 400,
     TMediaTime(400) * 1152 * MediaTimeScale / 44100},
    {"the same, padded frames", 3, 1, 13, 0, 1, 836, 10, 10, TMediaTime(10) * 1152 * MediaTimeScale / 44100},
    {"MPEG-1 layer II, 128 kbit/s, 48 kHz", 3, 2, 8, 1, 0, 384, 5, 5, TMediaTime(5) * 1152 * MediaTimeScale / 48000},
    {"MPEG-1 layer I, 32 kbit/s, 32 kHz", 3, 3, 1, 2, 0, 48, 4, 4, TMediaTime(4) * 384 * MediaTimeScale / 32000},
    {"MPEG-2 layer III, 64 kbit/s, 22.05 kHz", 2, 1, 8, 0, 0, 208, 3, 3, TMediaTime(3) * 576 * MediaTimeScale / 22050},
    {"MPEG-2.5 layer III, 8 kbit/s, 8 kHz", 0, 1, 1, 2, 0, 72, 3, 3, TMediaTime(3) * 576 * MediaTimeScale / 8000},
    {"one frame is not enough", 3, 1, 13, 0, 0, 835, 1, 0, 0},
    {"free bitrate", 3, 1, 0, 0, 0, 835, 3, 0, 0},
    {"bitrate index 15", 3, 1, 15, 0, 0, 835, 3, 0, 0},
    {"reserved version", 1, 1, 13, 0, 0, 835, 3, 0, 0},
    {"reserved layer", 3, 0, 13, 0, 0, 835, 3, 0, 0},
    {"reserved sample rate", 3, 1, 13, 3, 0, 835, 3, 0, 0},
};

TEST(MpegAudio, FramesAndLengthFromTheHeadersAlone) {
  for (const TStreamCase& c : kStreams) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < c.Frames; ++i) AddFrame(bytes, c.Version, c.LayerBits, c.BitrateIndex, c.RateIndex, c.Padding, c.Length);
    const auto sound = ScanMpegAudio(bytes);
    ASSERT_EQ(sound.has_value(), c.ExpectedFrames > 0);
    if (!sound) continue;
    EXPECT_EQ(sound->Frames, c.ExpectedFrames);
    EXPECT_EQ(sound->Duration, c.ExpectedDuration);
  }
}

TEST(MpegAudio, TagsBeforeAndAfterAndWhatIsNoSound) {
  std::vector<uint8_t> frames;
  for (int i = 0; i < 3; ++i) AddFrame(frames, 3, 1, 13, 0, 0, 835);
  const TMediaTime three = TMediaTime(3) * 1152 * MediaTimeScale / 44100;

  // An ID3v2 tag of 300 bytes (size in 7-bit bytes: 2 * 128 + 44) before the frames.
  std::vector<uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 2, 44};
  tagged.resize(10 + 300, 0);
  tagged.insert(tagged.end(), frames.begin(), frames.end());
  // An ID3v1 tag and a cut-off frame after them are left alone.
  std::vector<uint8_t> trailing = frames;
  const char tag[] = "TAG";
  trailing.insert(trailing.end(), tag, tag + 3);
  trailing.resize(trailing.size() + 125, 0);
  std::vector<uint8_t> cut = frames;
  AddFrame(cut, 3, 1, 13, 0, 0, 835);
  cut.resize(cut.size() - 100);

  for (const auto* bytes : {&tagged, &trailing, &cut}) {
    const auto sound = ScanMpegAudio(*bytes);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->Frames, 3);
    EXPECT_EQ(sound->Duration, three);
  }

  const std::string text = "this is no sound at all, whatever its name says";
  std::vector<uint8_t> junkFirst = {0x00};
  junkFirst.insert(junkFirst.end(), frames.begin(), frames.end());
  std::vector<uint8_t> badTagSize = tagged;
  badTagSize[8] = 0x82;  // not a 7-bit byte
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>(text.begin(), text.end()), std::vector<uint8_t>{}, junkFirst, badTagSize})
    EXPECT_FALSE(ScanMpegAudio(bytes));
}

// Every sound opened finds no decoder; anything else is no sound at all.
class TNoDecoderPlatform : public TFakePlatform {
public:
  using TFakePlatform::TFakePlatform;
  std::unique_ptr<TPlatformMedia> OpenMedia(const std::string& path) override {
    ++Opens;
    if (ReadMpegAudio(path)) throw EMediaNoDecoder("Cannot play \"" + path + "\": no decoder");
    throw EMediaError("Cannot play \"" + path + "\": not a sound");
  }
  void ShowNotice(const std::string& title, const std::string& text) override { Notices.emplace_back(title, text); }
  int Opens = 0;
  std::vector<std::pair<std::string, std::string>> Notices;
};

// The only test in this program that opens a sound without a decoder: the notice is said once
// in a program's life.
TEST(SilentSound, PlaysAsSilenceWithTheSoundsLengthAndSaysWhyOnce) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "bf-silent-sound";
  std::filesystem::create_directories(folder);
  const std::string sound = (folder / "sound.mp3").string(), text = (folder / "text.mp3").string(),
                    missing = (folder / "gone.mp3").string();
  {
    std::vector<uint8_t> frames;
    for (int i = 0; i < 20; ++i) AddFrame(frames, 3, 1, 13, 0, 0, 835);  // 0.52 s
    std::ofstream(sound, std::ios::binary).write(reinterpret_cast<const char*>(frames.data()), frames.size());
    std::ofstream(text, std::ios::binary) << "this is no sound at all";
  }
  const TMediaTime length = TMediaTime(20) * 1152 * MediaTimeScale / 44100;
  TVirtualClock clock;
  TNoDecoderPlatform platform(clock);

  testing::internal::CaptureStderr();
  TMediaPlayer player(nullptr);
  player.SetFileName(sound);
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  EXPECT_EQ(player.CurrentTime(), 0);
  EXPECT_EQ(player.Duration(), length);

  player.Play();
  EXPECT_EQ(player.State(), TMediaState::Playing);
  ASSERT_TRUE(Eventually([&] { return player.CurrentTime() > 0; })) << "the silence keeps time";
  player.Stop();
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  const TMediaTime stoppedAt = player.CurrentTime();
  EXPECT_GT(stoppedAt, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(player.CurrentTime(), stoppedAt) << "a stopped player keeps its place";
  player.Play();
  EXPECT_GE(player.CurrentTime(), stoppedAt);
  ASSERT_TRUE(Eventually([&] { return player.State() == TMediaState::Stopped; })) << "never reached the end";
  EXPECT_EQ(player.CurrentTime(), length);
  player.SetCurrentTime(0);
  EXPECT_EQ(player.CurrentTime(), 0);

  // Opened again for every duck: silent again, said no more.
  player.SetFileName(sound);
  player.SetFileName(sound);
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  EXPECT_EQ(platform.Opens, 3);
  const std::string said = testing::internal::GetCapturedStderr();

  ASSERT_EQ(platform.Notices.size(), 1u);
  EXPECT_EQ(platform.Notices[0].first, "No sound");
  EXPECT_EQ(platform.Notices[0].second,
            "Cannot play \"" + sound + "\": no decoder. The program goes on without sound.");
  EXPECT_EQ(said, "apptest: " + platform.Notices[0].second + "\n");
  EXPECT_TRUE(platform.MessageBoxes.empty()) << "nothing waits for the user";

  // Every other failure is raised as before and leaves nothing loaded.
  EXPECT_EQ(MessageOf<EMediaError>([&] { player.SetFileName(text); }), "Cannot play \"" + text + "\": not a sound");
  EXPECT_EQ(player.State(), TMediaState::Unavailable);
  player.SetFileName(sound);
  EXPECT_EQ(MessageOf<EFileNotFoundException>([&] { player.SetFileName(missing); }), "File not found");
  EXPECT_EQ(player.State(), TMediaState::Unavailable);
  EXPECT_EQ(platform.Notices.size(), 1u);

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
