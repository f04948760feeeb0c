/*
 * Saves resource, memory and file streams into a temporary directory and checks the bytes, size or
 * permissions left on disk, or the exact exception text. Creation failures run through
 * CreateErrorOf, which hands back the EFCreateError message for comparison as a whole string. The
 * refusal cases also check that what stood at the path is unchanged. Two tests alter process-wide
 * state, the file size limit with its signal and the current directory, and put it back before
 * they compare results.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "TempDir.h"
#include "support/MessageOf.h"
#include "core/Exceptions.h"
#include "core/Streams.h"

namespace {

const std::string kCoreText = "Ducks fly at dawn.\n";  // tests/fixtures/core/text.txt

std::string CreateErrorText(const std::string& path, int error) {
  return "Cannot create file \"" + path + "\". " + std::strerror(error);
}

std::string CreateErrorOf(const std::function<void()>& action) { return MessageOf<EFCreateError>(action); }

// The i / 251 term keeps the bytes from repeating every 256: bytes 0, 256 and 512 come out as 0, 1
// and 2. A copy chunk that is lost, repeated or misplaced therefore shows in the comparison.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

}  // namespace

TEST(SaveToFile, ReplacesALongerFileWithExactlyTheStreamFromItsFirstByte) {
  TempDir dir;
  const std::string big = Pattern(200 * 1024 + 3);  // more than one copy chunk
  WriteFileBytes(dir / "big.bin", big);

  struct Case {
    const char* label;
    std::function<std::unique_ptr<TStream>()> open;
    std::string expected;
  } cases[] = {
      {"resource at its end", [] { return std::make_unique<TResourceStream>("coretext"); }, kCoreText},
      {"memory stream mid-way",
       [&] { return std::make_unique<TMemoryStream>(std::vector<uint8_t>(big.begin(), big.end())); }, big},
      {"file stream mid-way",
       [&] { return std::make_unique<TFileStream>(dir / "big.bin", TFileMode::fmOpenRead); }, big},
  };
  for (const Case& c : cases) {
    const std::string target = dir / "shoot.mp3";
    // Longer than all three sources, so a save that did not truncate would leave X bytes behind.
    WriteFileBytes(target, std::string(300 * 1024, 'X'));
    std::unique_ptr<TStream> source = c.open();
    // The position ends at size - 1, which is 18 for the 19-byte text. A save from the current
    // position would write one byte, so SaveToFile has to go back to the start.
    source->Seek(0, TSeekOrigin::soEnd);
    source->Seek(-1, TSeekOrigin::soCurrent);
    source->SaveToFile(target);
    EXPECT_TRUE(ReadFileBytes(target) == c.expected) << c.label;
    EXPECT_EQ(std::filesystem::file_size(target), c.expected.size()) << c.label;
  }
}

TEST(SaveToFile, EmptyResourceGivesAnEmptyPrivateFile) {
  TempDir dir;
  TResourceStream("COREEMPTY").SaveToFile(dir / "new.bin");
  WriteFileBytes(dir / "old.bin", "previous content");
  TResourceStream("COREEMPTY").SaveToFile(dir / "old.bin");
  EXPECT_EQ(std::filesystem::file_size(dir / "new.bin"), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / "old.bin"), 0u);
  struct stat st{};
  ASSERT_EQ(stat((dir / "new.bin").c_str(), &st), 0);
  // With a umask of 022, a creation mode of 0666 would give 0644 here.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SaveToFile, AWriteThatStoresNothingRaisesAndLeavesTheStoredPart) {
  // A file size limit of 10 bytes: the first write stores 10 of 19, the next stores nothing.
  TempDir dir;
  const std::string target = dir / "cut.bin";
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ kills the process when a write starts at the limit. Ignored, it becomes a
  // failed write that SaveToFile can report, so this must come before the limit is set.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = old;
  // Lowering the soft limit alone lets an unprivileged process raise it again afterwards.
  limited.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string message;
  try {
    TResourceStream("CORETEXT").SaveToFile(target);
  } catch (const EWriteError& e) {
    message = e.Message();
  }
  // Restored before the checks because the limit covers the whole process, including any report
  // file the test runner writes.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(message, "Stream write error");
  EXPECT_EQ(ReadFileBytes(target), kCoreText.substr(0, 10));
}

TEST(FileCreate, RefusesWhatItMustNotWriteThroughAndTouchesNothing) {
  TempDir dir;
  const std::string victim = dir / "victim.txt";
  WriteFileBytes(victim, "keep me");

  const std::string link = CreateRefusalText(TCreateRefusal::Link);
  struct Case {
    const char* label;
    std::function<int(const std::string& path)> plant;  // 0 when planted
    std::string reason;
  } cases[] = {
      {"symlink to a file", [&](const std::string& p) { return symlink(victim.c_str(), p.c_str()); }, link},
      {"dangling symlink", [&](const std::string& p) { return symlink((dir / "made.txt").c_str(), p.c_str()); },
       link},
      {"hard link", [&](const std::string& p) { return ::link(victim.c_str(), p.c_str()); },
       CreateRefusalText(TCreateRefusal::SeveralNames)},
      {"named pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600); },
       CreateRefusalText(TCreateRefusal::NotADiskFile)},
      {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0700); }, std::strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    const std::string target = dir / c.label;
    ASSERT_EQ(c.plant(target), 0) << c.label;
    // symlink_status looks at the link itself, so a link replaced by a regular file would be
    // noticed. Following it would report the victim's type, or nothing found for the dangling one.
    const auto before = std::filesystem::symlink_status(target).type();
    EXPECT_EQ(CreateErrorOf([&] { TResourceStream("CORETEXT").SaveToFile(target); }),
              "Cannot create file \"" + target + "\". " + c.reason)
        << c.label;
    EXPECT_EQ(std::filesystem::symlink_status(target).type(), before) << c.label;
  }
  const std::string missing = dir / "no/such/dir/shoot.mp3";
  EXPECT_EQ(CreateErrorOf([&] { TResourceStream("CORETEXT").SaveToFile(missing); }),
            CreateErrorText(missing, ENOENT));
  EXPECT_EQ(ReadFileBytes(victim), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir / "made.txt"));
}

TEST(FileCreate, ForeignFileIsRefusedEvenForRoot) {
  TempDir dir;
  const std::string target = dir / "shoot.mp3";
  WriteFileBytes(target, "foreign");
  // Root could write to this file by plain permissions, so the refusal has to come from an
  // ownership check.
  if (chown(target.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "chown needs root";
  EXPECT_EQ(CreateErrorOf([&] { TFileStream(target, TFileMode::fmCreate); }),
            "Cannot create file \"" + target + "\". " + CreateRefusalText(TCreateRefusal::OtherOwner));
  EXPECT_EQ(ReadFileBytes(target), "foreign");
}

TEST(FileCreate, AFileHeldOpenByAnotherCreatorIsNotTruncated) {
  TempDir dir;
  const std::string target = dir / "shoot.mp3";
  {
    TFileStream first(target, TFileMode::fmCreate);
    first.WriteBuffer("first", 5);
    // The second creator must fail before it truncates: the five bytes of the first are still
    // there afterwards.
    EXPECT_EQ(CreateErrorOf([&] { TFileStream second(target, TFileMode::fmCreate); }),
              CreateErrorText(target, EWOULDBLOCK));
    EXPECT_EQ(ReadFileBytes(target), "first");
  }
  TFileStream again(target, TFileMode::fmCreate);  // free once the holder has closed it
  EXPECT_EQ(again.Size(), 0);
}

TEST(FileCreate, MessageNamesTheFullPathOfARelativeName) {
  TempDir dir;
  const auto old = std::filesystem::current_path();
  // The relative name is resolved against this directory, and the message must carry the result.
  // The setting is process-wide, so it is restored right after the call.
  std::filesystem::current_path(dir.Path());
  const std::string message = CreateErrorOf([] { TFileStream("no/such.bin", TFileMode::fmCreate); });
  std::filesystem::current_path(old);
  EXPECT_EQ(message, CreateErrorText(dir / "no/such.bin", ENOENT));
}

TEST(FileOpen, ReadsAndReportsAMissingFile) {
  TempDir dir;
  WriteFileBytes(dir / "a.txt", "abc");
  TFileStream stream(dir / "a.txt", TFileMode::fmOpenRead);
  EXPECT_EQ(stream.Size(), 3);
  char out[3];
  stream.ReadBuffer(out, 3);
  EXPECT_EQ(std::string(out, 3), "abc");
  EXPECT_THROW(stream.ReadBuffer(out, 1), EReadError);
  EXPECT_THROW(TFileStream(dir / "b.txt", TFileMode::fmOpenRead), EFOpenError);
}
