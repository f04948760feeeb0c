// The game controllers' device watch: a thread that wakes the event loop when a watched device
// node has data or goes away, or when the device directory changes, once until acknowledged,
// and otherwise sleeps. A FIFO stands in for a device node and a fresh folder for /dev/input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "app/PlatformSDL.h"

namespace {

using namespace std::chrono_literals;

class DeviceWatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    char folder[] = "/tmp/bf-devwatch-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    Folder = folder;
    Node = Folder / "event0";
    ASSERT_EQ(mkfifo(Node.c_str(), 0600), 0);
    ASSERT_TRUE(Watch.Start(Folder.string(), [this] {
      std::lock_guard lock(Mutex);
      ++Wakes;
      Woken.notify_all();
    }));
    ASSERT_TRUE(Watch.Running());
  }
  void TearDown() override {
    Watch.Stop();
    if (Writer >= 0) close(Writer);
    std::filesystem::remove_all(Folder);
  }

  // Waits for the count of wakes to reach `count`; generous, as the machine may be busy.
  bool WokenTimes(int count) {
    std::unique_lock lock(Mutex);
    return Woken.wait_for(lock, 20s, [&] { return Wakes >= count; });
  }
  int WakesNow() {
    std::lock_guard lock(Mutex);
    return Wakes;
  }
  // The device's side of the node: opened without waiting for the watch to open its end.
  void OpenWriter() {
    Writer = open(Node.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(Writer, 0);
  }
  void Send(const char* bytes) { ASSERT_EQ(write(Writer, bytes, strlen(bytes)), static_cast<ssize_t>(strlen(bytes))); }

  std::filesystem::path Folder, Node;
  int Writer = -1;
  TDeviceWatch Watch;
  std::mutex Mutex;
  std::condition_variable Woken;
  int Wakes = 0;
};

TEST_F(DeviceWatchTest, DataOnAWatchedNodeWakesOnceUntilAcknowledged) {
  OpenWriter();
  Send("before");  // waiting there when the node is added to the set
  Watch.Watch({Node.string()});
  ASSERT_TRUE(WokenTimes(1));

  // More data while the loop has not looked: no second wake. The watch has read it all (once
  // Watch returns it has dealt with what was waiting), so once acknowledged it stays quiet.
  Send("more");
  Send("and more");
  Watch.Watch({Node.string()});
  EXPECT_EQ(WakesNow(), 1);
  Watch.Acknowledge();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(WakesNow(), 1);

  // Acknowledged, the next data wakes again.
  Send("press");
  EXPECT_TRUE(WokenTimes(2));
}

TEST_F(DeviceWatchTest, NodesLeftOutOfTheSetOrGoneDoNotWake) {
  OpenWriter();
  Watch.Watch({Node.string(), (Folder / "missing").string()});  // one that cannot be opened
  Watch.Watch({});
  Send("ignored");
  std::this_thread::sleep_for(300ms);
  Watch.Watch({});
  EXPECT_EQ(WakesNow(), 0);

  // Back in the set: its waiting data wakes. Then the device goes (the writer closes): that
  // wakes too, and the node is dropped instead of waking the loop without end.
  Watch.Watch({Node.string()});
  ASSERT_TRUE(WokenTimes(1));
  Watch.Acknowledge();
  close(Writer);
  Writer = -1;
  ASSERT_TRUE(WokenTimes(2));
  Watch.Acknowledge();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(WakesNow(), 2);
}

TEST_F(DeviceWatchTest, ADeviceAppearingInTheFolderWakesAFewTimesThenNoMore) {
  const int fd = open((Folder / "event1").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(WokenTimes(1));
  // The later wakes for a device announced late come only when the loop has looked each time;
  // there are a few, and then the watch sleeps.
  int seen = 1;
  for (int i = 0; i < 3; ++i) {
    Watch.Acknowledge();
    if (!WokenTimes(seen + 1)) break;
    seen = WakesNow();
  }
  EXPECT_GE(seen, 2);
  Watch.Acknowledge();
  std::this_thread::sleep_for(2500ms);
  const int settled = WakesNow();
  Watch.Acknowledge();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(WakesNow(), settled);
  EXPECT_LE(settled, 4);  // the first and three more at most
}

TEST_F(DeviceWatchTest, StopEndsTheThreadAndStartWorksAgain) {
  Watch.Stop();
  EXPECT_FALSE(Watch.Running());
  Watch.Stop();  // twice is harmless
  ASSERT_TRUE(Watch.Start(Folder.string(), [this] {
    std::lock_guard lock(Mutex);
    ++Wakes;
    Woken.notify_all();
  }));
  OpenWriter();
  Send("x");
  Watch.Watch({Node.string()});
  EXPECT_TRUE(WokenTimes(1));
}

}  // namespace
