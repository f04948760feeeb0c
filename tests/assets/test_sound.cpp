// Format checks of the carried shot sound: every MPEG frame header is walked, the side info of
// each granule is read to see that the side channel is silent and where the loud part lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readAsset(const std::string& name) {
  std::ifstream in(std::string(BF_ASSETS_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t take(int bits) {
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++pos_) {
      if (pos_ / 8 >= size_) throw std::out_of_range("side info runs past the frame");
      value = (value << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    }
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

struct Granule {
  uint32_t part23Length;
  uint32_t bigValues;
  uint32_t globalGain;
};

struct Frame {
  size_t offset;
  size_t size;
  uint32_t header;
  Granule granule[2][2];  // [granule][channel]; channel 1 is the side channel under M/S
};

constexpr size_t kId3v1Size = 128;
constexpr size_t kSideInfoSize = 32;  // MPEG-1, two channels

// Reads MPEG-1 Layer III stereo frames from the start of the data up to `end`; stops at the
// first word that is not a frame header of that kind.
std::vector<Frame> walkFrames(const Bytes& mp3, size_t end) {
  static const int kBitrates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kRates[4] = {44100, 48000, 32000, 0};
  std::vector<Frame> frames;
  size_t pos = 0;
  while (pos + 4 + kSideInfoSize <= end) {
    uint32_t header = uint32_t(mp3[pos]) << 24 | uint32_t(mp3[pos + 1]) << 16 |
                      uint32_t(mp3[pos + 2]) << 8 | mp3[pos + 3];
    if ((header & 0xFFFE0000u) != 0xFFFA0000u) break;  // sync, MPEG-1, Layer III
    int bitrate = kBitrates[(header >> 12) & 15];
    int rate = kRates[(header >> 10) & 3];
    if (bitrate == 0 || rate == 0 || ((header >> 6) & 3) == 3) break;  // needs stereo side info
    Frame frame{pos, size_t(144 * bitrate * 1000 / rate + ((header >> 9) & 1)), header, {}};
    BitReader side(&mp3[pos + 4], kSideInfoSize);
    side.take(9 + 3 + 8);  // main_data_begin, private bits, scfsi of both channels
    for (auto& granule : frame.granule) {
      for (auto& channel : granule) {
        channel.part23Length = side.take(12);
        channel.bigValues = side.take(9);
        channel.globalGain = side.take(8);
        side.take(4 + 1 + 22 + 3);  // scalefac_compress, block info, preflag, scale, table
      }
    }
    frames.push_back(frame);
    pos += frame.size;
  }
  return frames;
}

class ShotSound : public ::testing::Test {
 protected:
  void SetUp() override {
    mp3 = readAsset("shoot.mp3");
    ASSERT_GT(mp3.size(), kId3v1Size);
    frames = walkFrames(mp3, mp3.size() - kId3v1Size);
  }
  Bytes mp3;
  std::vector<Frame> frames;
};

TEST_F(ShotSound, IsFourHundredFramesAndAnEmptyId3v1Tag) {
  EXPECT_EQ(mp3.size(), 334495u);
  EXPECT_NE(std::string(mp3.begin(), mp3.begin() + 3), "ID3") << "no ID3v2 tag in front";
  ASSERT_EQ(frames.size(), 400u);
  EXPECT_EQ(frames.back().offset + frames.back().size, mp3.size() - kId3v1Size)
      << "the frames run right up to the tag";

  const uint8_t* tag = &mp3[mp3.size() - kId3v1Size];
  EXPECT_EQ(std::string(tag, tag + 3), "TAG");
  for (size_t i = 3; i < kId3v1Size - 1; ++i) EXPECT_EQ(tag[i], 0) << "tag byte " << i;
  EXPECT_EQ(tag[kId3v1Size - 1], 255) << "genre: none";
}

TEST_F(ShotSound, EveryFrameIsCbr256kJointStereoWithMidSide) {
  ASSERT_FALSE(frames.empty());
  for (const Frame& f : frames) {
    SCOPED_TRACE("frame at " + std::to_string(f.offset));
    uint32_t h = f.header;
    EXPECT_EQ((h >> 19) & 3, 3u) << "MPEG-1";
    EXPECT_EQ((h >> 17) & 3, 1u) << "Layer III";
    EXPECT_EQ((h >> 16) & 1, 1u) << "no CRC";
    EXPECT_EQ((h >> 12) & 15, 13u) << "256 kbit/s";
    EXPECT_EQ((h >> 10) & 3, 0u) << "44100 Hz";
    EXPECT_EQ((h >> 6) & 3, 1u) << "joint stereo";
    EXPECT_EQ((h >> 5) & 1, 1u) << "mid/side on";
    EXPECT_EQ(h & 3, 0u) << "no emphasis";
  }
}

// An encoder's Xing/Info frame puts its tag right after the side info of frame 1.
TEST_F(ShotSound, FirstFrameIsAudioNotAnInfoTag) {
  ASSERT_FALSE(frames.empty());
  std::string tag(mp3.begin() + 4 + kSideInfoSize, mp3.begin() + 4 + kSideInfoSize + 4);
  EXPECT_NE(tag, "Xing");
  EXPECT_NE(tag, "Info");
}

TEST_F(ShotSound, SideChannelIsSilentSoBothChannelsAreEqual) {
  ASSERT_EQ(frames.size(), 400u);
  for (const Frame& f : frames) {
    for (const auto& granule : f.granule) {
      EXPECT_EQ(granule[1].part23Length, 0u) << "frame at " << f.offset;
      EXPECT_EQ(granule[1].bigValues, 0u) << "frame at " << f.offset;
    }
  }
}

// The quantiser step of the mid channel follows the loudness: the report in the first second
// must be far louder than anything after the first three seconds.
TEST_F(ShotSound, LoudReportFirstThenAQuietTail) {
  ASSERT_EQ(frames.size(), 400u);
  const double framesPerSecond = 44100.0 / 1152.0;
  uint32_t loudest[2] = {0, 0};  // [0] first second, [1] after three seconds
  size_t heardAfter = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    int part = i < framesPerSecond ? 0 : i > 3 * framesPerSecond ? 1 : -1;
    for (const auto& granule : frames[i].granule) {
      const Granule& mid = granule[0];
      if (mid.part23Length == 0) continue;  // silent granule
      if (part >= 0) loudest[part] = std::max(loudest[part], mid.globalGain);
      if (part == 1) ++heardAfter;
    }
  }
  EXPECT_GE(loudest[0], loudest[1] + 20) << "each step is 1.5 dB: at least 30 dB quieter";
  EXPECT_GT(heardAfter, 400u) << "the tail goes on, it is not cut to silence";
}

// The shot sounds as soon as a decoder starts: the file opens on the report itself, with no
// quiet lead-in, so the very first granule already codes it at about the report's loudness
// (within 24 steps, 36 dB, of the loudest granule of the first second).
TEST_F(ShotSound, TheReportOpensTheFile) {
  ASSERT_GE(frames.size(), 38u);
  uint32_t loudest = 0;
  for (size_t i = 0; i < 38; ++i)
    for (const auto& granule : frames[i].granule)
      if (granule[0].part23Length > 0) loudest = std::max(loudest, granule[0].globalGain);
  const Granule& first = frames[0].granule[0][0];
  EXPECT_GT(first.part23Length, 0u) << "the first granule is silent";
  EXPECT_GE(first.globalGain + 24, loudest);
}

}  // namespace
