// The real game played for one round under Xvfb: the empty range, the first duck, one shot (the
// picture and the sound SDL's disk audio driver writes), Escape, and the extracted sound file.
// run_game.sh drives the window and reports what it saw; the sound is read here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The mixer's output as the disk driver writes it: 44.1 kHz, signed 16-bit, two channels.
constexpr double FramesPerMs = 44.1;
constexpr int BytesPerFrame = 4;
constexpr int WindowFrames = 441;  // 10 ms

// A private folder for one run, removed with everything in it afterwards.
struct TPrivateFolder {
  fs::path Path;
  TPrivateFolder() {
    std::string pattern = (fs::temp_directory_path() / "bf-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) Path = pattern;
  }
  ~TPrivateFolder() {
    std::error_code ignored;
    if (!Path.empty()) fs::remove_all(Path, ignored);
  }
};

std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The script's "name value..." lines; a value of several numbers is read with Numbers().
class TReport {
public:
  explicit TReport(const std::string& text) : FText(text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const size_t space = line.find(' ');
      FValues[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
  }
  bool Has(const std::string& name) const { return FValues.count(name) != 0; }
  std::string Text(const std::string& name) const {
    auto it = FValues.find(name);
    return it == FValues.end() ? "<missing>" : it->second;
  }
  std::vector<double> Numbers(const std::string& name) const {
    std::istringstream in(Text(name));
    std::vector<double> numbers;
    for (double v; in >> v;) numbers.push_back(v);
    return numbers;
  }
  double Number(const std::string& name) const {
    const auto numbers = Numbers(name);
    return numbers.empty() ? -1e9 : numbers[0];
  }
  const std::string& All() const { return FText; }

private:
  std::string FText;
  std::map<std::string, std::string> FValues;
};

// Loudest sample of each 10 ms of the recording, both channels.
std::vector<int> Peaks(const std::string& raw) {
  std::vector<int> peaks;
  const size_t frames = raw.size() / BytesPerFrame;
  for (size_t start = 0; start + WindowFrames <= frames; start += WindowFrames) {
    int peak = 0;
    for (size_t i = start * 2; i < (start + WindowFrames) * 2; ++i) {
      const auto lo = static_cast<uint8_t>(raw[2 * i]);
      const auto hi = static_cast<uint8_t>(raw[2 * i + 1]);
      const int sample = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
      peak = std::max(peak, std::abs(sample));
    }
    peaks.push_back(peak);
  }
  return peaks;
}

int Loudest(const std::vector<int>& peaks, size_t from, size_t to) {
  to = std::min(to, peaks.size());
  return from >= to ? 0 : *std::max_element(peaks.begin() + from, peaks.begin() + to);
}

// Thresholds for "max mean" differences of two grabs that should show the same picture.
void ExpectSamePicture(const TReport& report, const std::string& name) {
  const auto delta = report.Numbers(name);
  ASSERT_EQ(delta.size(), 2u) << name << ": " << report.Text(name);
  EXPECT_LE(delta[0], 0.25) << name;
  EXPECT_LE(delta[1], 0.005) << name;
}

TEST(Game, OneRoundUnderX) {
  TPrivateFolder folder;
  ASSERT_FALSE(folder.Path.empty());
  const TReport report(Shell(std::string(BF_E2E_SCRIPT) + " " BF_GAME " " BF_WATCH " " + folder.Path.string()));
  SCOPED_TRACE("report:\n" + report.All());

  // The window, centred on the 1280 x 1024 screen.
  ASSERT_NE(report.Text("window"), "none");
  EXPECT_EQ(report.Text("caption"), "Brakenfold");
  EXPECT_EQ(report.Text("width"), "640");
  EXPECT_EQ(report.Text("height"), "480");
  EXPECT_EQ(report.Text("left"), "320");
  EXPECT_EQ(report.Text("top"), "272");

  // The countdown to the first duck starts right after the sound file is written. Nothing but the
  // range for its first 4.8 s; a key and a click with no duck up do not fire.
  ASSERT_TRUE(report.Has("sound_file_ms")) << "no sound file written";
  ASSERT_TRUE(report.Has("range_ms")) << "no picture in the window";
  EXPECT_EQ(report.Text("early_flash_changes"), "0");
  EXPECT_GE(report.Number("early_frames"), 3);
  ExpectSamePicture(report, "early_delta");

  // The first duck, 5000 to 7499 ms into the countdown; a loaded machine can only make it later,
  // by the timer's lateness and the time to draw and see it.
  ASSERT_TRUE(report.Has("duck_ms")) << "no duck came";
  const double duckDelay = report.Number("duck_ms") - report.Number("sound_file_ms");
  EXPECT_GE(duckDelay, 5000);
  EXPECT_LE(duckDelay, 7500 + 1500);
  EXPECT_GE(report.Numbers("duck_delta").at(1), 0.05);
  ExpectSamePicture(report, "still_delta");  // no shot yet: it stands still

  // The shot: the flash shows after the press and goes when its 50 ms timer, started by the shot,
  // has run out, so never sooner than 50 ms after the press; the duck is blood-marked. The upper
  // bounds leave room for a machine busy with other work. 2.5 s later the range is empty again.
  ASSERT_TRUE(report.Has("hit_after_ms")) << "the duck did not change after the key press";
  EXPECT_GE(report.Number("hit_after_ms"), 0);
  EXPECT_LE(report.Number("hit_after_ms"), 1000);
  ASSERT_TRUE(report.Has("flash_after_ms")) << "no muzzle flash";
  EXPECT_GE(report.Number("flash_after_ms"), 0);
  EXPECT_LE(report.Number("flash_after_ms"), 1000);
  ASSERT_TRUE(report.Has("flash_gone_after_ms")) << "the muzzle flash stayed";
  EXPECT_GE(report.Number("flash_gone_after_ms"), 50);
  EXPECT_LE(report.Number("flash_gone_after_ms"), 1000);
  EXPECT_LE(report.Number("duck_red_pixels"), 5);
  EXPECT_GE(report.Number("hit_red_pixels"), 30);
  ExpectSamePicture(report, "after_delta");

  // Escape ends the program with success.
  EXPECT_FALSE(report.Has("hung"));
  EXPECT_EQ(report.Text("exit"), "0");

  // The sound: silent until the press, loud after it, cut about 3 s into it although the file
  // plays for 10 s. The disk driver writes what the output plays, buffer by buffer (nothing while
  // the output sleeps with no sound to play), at most at the pace of real time: 10 ms of the
  // recording is 10 ms of sound, and a busy machine can only make the cut come sooner in it.
  const auto peaks = Peaks(ReadFile(folder.Path / "audio.raw"));
  const auto onset = std::find_if(peaks.begin(), peaks.end(), [](int peak) { return peak >= 8000; });
  ASSERT_NE(onset, peaks.end()) << "no shot in the recording";
  const size_t shot = onset - peaks.begin();
  const double pressAt = report.Number("press_audio_bytes") / BytesPerFrame / FramesPerMs;
  EXPECT_GE(shot * 10.0 + 10, pressAt) << "the shot was heard before the press";
  EXPECT_LE(Loudest(peaks, 0, static_cast<size_t>(pressAt / 10)), 64) << "sound before the press";

  size_t last = shot;
  for (size_t i = shot; i < peaks.size(); ++i) {
    if (peaks[i] > 256) last = i;
  }
  const double heard = (last + 1 - shot) * 10.0;
  EXPECT_GE(heard, 2000);
  EXPECT_LE(heard, 3400);
  EXPECT_LE(Loudest(peaks, shot + 340, peaks.size()), 64) << "sound after the stop";

  // The extracted sound file is the carried one.
  const std::string written = ReadFile(folder.Path / "shoot.mp3");
  EXPECT_FALSE(written.empty());
  EXPECT_TRUE(written == ReadFile(BF_SHOT_SOUND)) << "shoot.mp3 differs from the carried sound";
}

}  // namespace
