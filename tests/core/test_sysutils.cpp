#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

#include "TempDir.h"
#include "core/Exceptions.h"
#include "core/SysUtils.h"
#include "support/ScopedEnv.h"

namespace {

// The generator written a second way: the state step through 64-bit modulo, the result as
// an exact floor of n * s / 2^32 in double (n * s stays below 2^53 for the n used here).
struct ReferenceRandom {
  uint64_t s;
  int32_t Next(int32_t n) {
    s = (s * 134775813ull + 1ull) % 4294967296ull;
    return static_cast<int32_t>(std::floor(static_cast<double>(n) * static_cast<double>(s) / 4294967296.0));
  }
};

std::string Show(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "unset"; }

}  // namespace

TEST(Format, FillsPlaceholdersLeftToRightWithoutExpandingArguments) {
  EXPECT_EQ(Format(Msg::ResNotFound, {"shootMP3"}), "Resource shootMP3 not found");
  EXPECT_EQ(Format("%s-%s|%s", {"a", "", "c"}), "a-|c");
  EXPECT_EQ(Format("[%s]", {"%s%%"}), "[%s%%]");  // an argument is taken literally
  EXPECT_EQ(Format("100%% of %s", {"x"}), "100% of x");
  EXPECT_EQ(Format("%s and %s", {"one"}), "one and %s");
  EXPECT_EQ(Format("50% %d %", {"unused"}), "50% %d %");
}

TEST(Random, FirstDrawsAfterSeedZero) {
  // By hand: s1 = 1 -> 5000 * 1 >> 32 = 0; s2 = 134775814 -> 673879070000 >> 32 = 156.
  SetRandSeed(0);
  EXPECT_EQ(Random(5000), 0);
  EXPECT_EQ(RandSeed(), 1u);
  EXPECT_EQ(Random(5000), 156);
  EXPECT_EQ(RandSeed(), 134775814u);
}

TEST(Random, FollowsTheReferenceGeneratorForAnySeed) {
  for (uint32_t seed : {0u, 1u, 0x7FFFFFFFu, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    SetRandSeed(seed);
    ReferenceRandom reference{seed};
    for (int i = 0; i < 2000; ++i) {
      const int32_t n = (i % 3 == 0) ? 10 : (i % 3 == 1) ? 5000 : 1;
      ASSERT_EQ(Random(n), reference.Next(n)) << "seed " << seed << " draw " << i;
    }
    EXPECT_EQ(RandSeed(), reference.s);
  }
}

TEST(Random, CoversItsRangeAndNeverLeavesIt) {
  SetRandSeed(12345);
  int seen[10] = {};
  for (int i = 0; i < 1000; ++i) {
    const int32_t r = Random(10);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    ++seen[r];
  }
  for (int count : seen) EXPECT_GT(count, 50);
}

TEST(Tick, TestClockIsUsedAndWrapsInUnsigned32Bits) {
  uint32_t now = 0xFFFFFF00u;
  SetTickSource([&now] { return now; });
  const uint32_t start = GetTickCount();
  EXPECT_EQ(start, 0xFFFFFF00u);
  now += 0x200u;
  EXPECT_EQ(GetTickCount(), 0x100u);
  EXPECT_EQ(static_cast<uint32_t>(GetTickCount() - start), 0x200u);

  SetTickSource(nullptr);
  // Back on the system clock: milliseconds of the monotonic clock, cut to 32 bits.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  const uint32_t delta = GetTickCount() - static_cast<uint32_t>(ms.count());
  EXPECT_LT(delta, 1000u);
}

TEST(TempPath, FollowsTmpdirInCanonicalFormWithOneTrailingSeparator) {
  TempDir dir;
  const std::string real = dir / "real";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, dir / "link");
  WriteFileBytes(dir / "file", "x");
  const std::string tmp = std::filesystem::canonical("/tmp").string() + "/";

  struct Case {
    std::optional<std::string> tmpdir;
    std::string expected;
  } cases[] = {
      {std::nullopt, tmp},
      {std::string(), tmp},
      {real, real + "/"},
      {real + "/", real + "/"},
      {real + "//./", real + "/"},
      {dir / "link", real + "/"},
      {dir / "link/../real", real + "/"},
      {"/", "/"},
      {dir / "missing", ""},
      {dir / "file", ""},
  };
  ScopedEnv noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
  for (const Case& c : cases) {
    ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(TPath::GetTempPath(), c.expected) << "TMPDIR=" << c.tmpdir.value_or("(unset)");
  }
}

// Without TMPDIR the user's own runtime folder is taken, but only one that is theirs alone: a
// folder of another user, or one others may write to, is the shared /tmp's problem over again.
TEST(TempPath, TakesTmpdirThenAPrivateRuntimeFolderThenTmp) {
  TempDir dir;
  const std::string tmp = std::filesystem::canonical("/tmp").string() + "/";
  auto folder = [&](const std::string& name, mode_t mode) {
    const std::string path = dir / name;
    std::filesystem::create_directory(path);
    chmod(path.c_str(), mode);  // whatever the umask
    return path;
  };
  const std::string own = folder("own", 0700);
  const std::string readable = folder("readable", 0755);
  const std::string groupWritable = folder("group-writable", 0770);
  const std::string othersWritable = folder("others-writable", 0703);
  const std::string sticky = folder("sticky", 01777);
  // Another user's folder: one made here and given away, or (not being root) the root folder.
  std::string foreign = folder("foreign", 0700);
  if (geteuid() != 0) foreign = "/";
  else ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  std::filesystem::create_directory_symlink(own, dir / "link");
  WriteFileBytes(dir / "file", "x");
  auto slash = [](const std::string& path) { return path == "/" ? path : path + "/"; };

  // Every combination of TMPDIR and XDG_RUNTIME_DIR unset, empty, private, another user's and
  // writable by others: a non-empty TMPDIR always wins (the user chose it), then a private
  // runtime folder, then /tmp.
  const std::optional<std::string> tmpdirs[] = {std::nullopt, "", own, foreign, othersWritable};
  const std::optional<std::string> runtimes[] = {std::nullopt, "", own, foreign, groupWritable, othersWritable};
  for (const auto& tmpdir : tmpdirs) {
    for (const auto& runtime : runtimes) {
      ScopedEnv a("TMPDIR", tmpdir), b("XDG_RUNTIME_DIR", runtime);
      const std::string expected = tmpdir && !tmpdir->empty() ? slash(*tmpdir)
                                   : runtime == own           ? own + "/"
                                                              : tmp;
      EXPECT_EQ(TPath::GetTempPath(), expected) << "TMPDIR " << Show(tmpdir) << ", XDG_RUNTIME_DIR " << Show(runtime);
    }
  }

  // More runtime folders, TMPDIR unset.
  const auto oldDir = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  struct Case {
    std::string runtime;
    std::string expected;
  } cases[] = {
      {readable, readable + "/"},     // others may read and enter, not write
      {dir / "link", own + "/"},      // canonical form
      {own + "//./", own + "/"},
      {sticky, tmp},                  // writable by all, sticky or not
      {dir / "missing", tmp},
      {dir / "file", tmp},
      {"own", tmp},                   // relative: not a runtime folder, even where it resolves
  };
  for (const Case& c : cases) {
    ScopedEnv a("TMPDIR", std::nullopt), b("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(TPath::GetTempPath(), c.expected) << "XDG_RUNTIME_DIR " << c.runtime;
  }
  std::filesystem::current_path(oldDir);
}

TEST(TempPath, CombineLeavesExactlyOneSeparator) {
  struct Case {
    const char* folder;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/tmp/", "shoot.mp3", "/tmp/shoot.mp3"},
      {"/tmp", "shoot.mp3", "/tmp/shoot.mp3"},
      {"/tmp//", "//shoot.mp3", "/tmp/shoot.mp3"},
      {"/", "shoot.mp3", "/shoot.mp3"},
      {"a/b", "c/d", "a/b/c/d"},
      {"/tmp/", "", "/tmp/"},
      {"", "shoot.mp3", "shoot.mp3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TPath::Combine(c.folder, c.name), c.expected) << c.folder << " + " << c.name;
  }
}

TEST(SameText, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(SameText("shootMP3", "SHOOTMP3"));
  EXPECT_TRUE(SameText("", ""));
  EXPECT_FALSE(SameText("shootMP3", "shootMP"));
  EXPECT_FALSE(SameText("a_", "A-"));
  EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));  // é / É: beyond ASCII, bytes must match
}
