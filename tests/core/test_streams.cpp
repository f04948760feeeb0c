/*
 * Reads, writes and seeks on memory and resource streams and checks contents, positions and raised
 * errors. ReadBuffer and WriteBuffer are all-or-error: a short read raises, while a partial write
 * is repeated until the data is stored or a call stores nothing. TrickleStream forces those
 * partial writes, and ExpectRaises checks both class name and message. Resource streams are
 * compared with the carried bytes themselves to show that they read in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/Resources.h"
#include "core/Streams.h"

namespace {

const std::string kCoreText = "Ducks fly at dawn.\n";  // tests/fixtures/core/text.txt

// Stores at most PerWrite bytes a call and nothing once Capacity bytes are in.
class TrickleStream : public TMemoryStream {
public:
  TrickleStream(size_t perWrite, size_t capacity) : PerWrite(perWrite), Capacity(capacity) {}
  size_t Write(const void* buffer, size_t count) override {
    // Cannot wrap below zero while writes append, as they do here, because Size stops at Capacity.
    // With 3 per write and a capacity of 7, ten bytes go in as 3, 3, 1 and then 0.
    const size_t room = Capacity - static_cast<size_t>(Size());
    return TMemoryStream::Write(buffer, std::min({count, PerWrite, room}));
  }
  size_t PerWrite, Capacity;
};

template <class E>
void ExpectRaises(const std::function<void()>& action, const std::string& className,
                  const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no " << className << " raised";
  } catch (const E& e) {
    // The catch also takes classes derived from E, so the name is compared to pin the exact class.
    EXPECT_STREQ(e.ClassName(), className.c_str());
    EXPECT_EQ(e.Message(), message);
  }
}

}  // namespace

TEST(StreamBuffers, ShortReadRaisesReadError) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  TCustomMemoryStream stream(bytes, sizeof bytes);
  uint8_t out[8] = {};
  stream.ReadBuffer(out, 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 2, 3}));
  ExpectRaises<EReadError>([&] { stream.ReadBuffer(out, 2); }, "EReadError", "Stream read error");
  // The negative position is accepted here and fails at the read.
  stream.SetPosition(-1);
  ExpectRaises<EReadError>([&] { stream.ReadBuffer(out, 1); }, "EReadError", "Stream read error");
  stream.ReadBuffer(out, 0);  // nothing asked, nothing to fail
}

TEST(StreamBuffers, WriteBufferRepeatsPartialWritesAndFailsWhenNothingIsStored) {
  const std::string text = "0123456789";
  TrickleStream roomy(3, 100);
  roomy.WriteBuffer(text.data(), text.size());
  EXPECT_EQ(std::string(roomy.Bytes().begin(), roomy.Bytes().end()), text);

  TrickleStream tight(3, 7);
  ExpectRaises<EWriteError>([&] { tight.WriteBuffer(text.data(), text.size()); }, "EWriteError",
                            "Stream write error");
  // Bytes stored before the failure are kept, not rolled back.
  EXPECT_EQ(tight.Size(), 7);
}

TEST(MemoryStream, SeeksWritesPastTheEndAndReadsBack) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  // Seek may pass the end and returns the new position, 3 + 2 = 5. The write that follows leaves
  // bytes 3 and 4 zero and the size at 6.
  EXPECT_EQ(stream.Seek(2, TSeekOrigin::soEnd), 5);
  stream.WriteBuffer("z", 1);
  EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 'z'}));
  EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soCurrent), 1);
  char out[2];
  stream.ReadBuffer(out, 2);
  EXPECT_EQ(std::string(out, 2), "bc");
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(stream.Size(), 6);
}

TEST(ResourceStream, OpensTheSameBytesInPlaceWhateverTheCase) {
  const std::optional<TCarriedResource> carried = FindCarriedResource("CORETEXT");
  ASSERT_TRUE(carried);
  for (const char* name : {"CORETEXT", "coretext", "CoreText", "cOrEtExT"}) {
    TResourceStream stream(name);
    EXPECT_EQ(stream.Memory(), carried->Begin) << name;  // nothing copied
    EXPECT_EQ(stream.Position(), 0) << name;
    ASSERT_EQ(stream.Size(), static_cast<int64_t>(kCoreText.size())) << name;
    std::string read(kCoreText.size(), '\0');
    stream.ReadBuffer(read.data(), read.size());
    EXPECT_EQ(read, kCoreText) << name;
  }
  TResourceStream empty("coreempty");
  EXPECT_EQ(empty.Size(), 0);
}

TEST(ResourceStream, MissingNameIsReportedExactlyAsGiven) {
  // A trailing space or a bare prefix must not match: the whole name is compared, untrimmed.
  for (const char* name : {"shootMP3", "NoSuch Thing", "CORETEXT ", "CORE", ""}) {
    EXPECT_FALSE(FindCarriedResource(name)) << name;
    ExpectRaises<EResNotFound>([&] { TResourceStream stream(name); }, "EResNotFound",
                               std::string("Resource ") + name + " not found");
  }
}

TEST(ResourceStream, RefusesWrites) {
  TResourceStream stream("CoreText");
  const std::string text = "x";
  ExpectRaises<EStreamError>([&] { stream.WriteBuffer(text.data(), 1); }, "EStreamError",
                             "Can't write to a read-only resource stream");
  ExpectRaises<EStreamError>([&] { stream.Write(text.data(), 1); }, "EStreamError",
                             "Can't write to a read-only resource stream");
  // The full text still reads from its first byte, so the refused writes changed neither the
  // position nor the data.
  std::string read(kCoreText.size(), '\0');
  stream.ReadBuffer(read.data(), read.size());
  EXPECT_EQ(read, kCoreText);
}
