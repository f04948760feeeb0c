// Start-up with one carried resource missing, undecodable or empty (each case is its own
// program with its own catalogue, named by BF_STARTUP_CASE), and with a temporary folder that
// cannot take the sound file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "GameFixture.h"

namespace {

class StartupTest : public GameTest {
protected:
  // Runs the application as the program does; returns its exit code.
  int RunApplication() {
    Application.CreateForm(frmShootingRange);
    return Application.Run();
  }
  // The two lines of the "Application Error" box shown before any window.
  void ExpectErrorBox(const std::string& className, const std::string& message) {
    ASSERT_EQ(Platform.MessageBoxes.size(), 1u);
    EXPECT_EQ(Platform.MessageBoxes[0].first, "Application Error");
    const std::string& text = Platform.MessageBoxes[0].second;
    const std::string first = "Exception " + className + " in module apptest at ";
    EXPECT_EQ(text.substr(0, first.size()), first) << text;
    const size_t lineBreak = text.find('\n');
    ASSERT_NE(lineBreak, std::string::npos);
    EXPECT_EQ(text.substr(lineBreak - 1, 1), ".");
    EXPECT_EQ(text.substr(lineBreak + 1), message) << text;
    ASSERT_FALSE(Platform.Windows.empty());
    EXPECT_FALSE(Platform.Windows.back().Shown);
    EXPECT_EQ(frmShootingRange, nullptr);
  }
  bool SoundFileWritten() { return std::filesystem::exists(Temp.File("shoot.mp3")); }
};

#if BF_STARTUP_CASE == 1  // the flash picture is missing

TEST_F(StartupTest, AMissingPictureEndsStartUpBeforeTheSoundIsWritten) {
  EXPECT_EQ(RunApplication(), 1);
  ExpectErrorBox("EResNotFound", "Resource pngflash not found.");
  EXPECT_FALSE(SoundFileWritten());
}

#elif BF_STARTUP_CASE == 2  // the duck picture is not a picture

TEST_F(StartupTest, AnUndecodablePictureEndsStartUpBeforeTheSoundIsWritten) {
  EXPECT_EQ(RunApplication(), 1);
  ExpectErrorBox("EBitmapLoadingFailed", "Loading bitmap failed.");
  EXPECT_FALSE(SoundFileWritten());
}

#elif BF_STARTUP_CASE == 3  // no shot sound

TEST_F(StartupTest, AMissingSoundEndsStartUpWithoutTouchingAnyFile) {
  // Even a file already there is left alone.
  { std::ofstream(Temp.File("shoot.mp3")) << "older"; }
  EXPECT_EQ(RunApplication(), 1);
  ExpectErrorBox("EResNotFound", "Resource shootMP3 not found.");
  EXPECT_EQ(std::filesystem::file_size(Temp.File("shoot.mp3")), 5u);
}

#elif BF_STARTUP_CASE == 4  // a shot sound of zero bytes

TEST_F(StartupTest, AZeroByteSoundGivesAnEmptyFileAndNoError) {
  { std::ofstream(Temp.File("shoot.mp3")) << "a longer file from before"; }
  CreateWindow(1);
  EXPECT_EQ(std::filesystem::file_size(Temp.File("shoot.mp3")), 0u);
}

#else  // the game's own resources; the temporary folder is at fault

TEST_F(StartupTest, ATemporaryFolderThatCannotTakeTheFileEndsStartUp) {
  struct TCase {
    const char* Name;
    std::string TmpDir;
    std::string Path;  // in the message; empty: the bare file name
  };
  const TCase cases[] = {
      // No such folder: there is no temporary folder at all.
      {"missing folder", Temp.Path + "/gone", ""},
      // A folder nobody may create files in, whoever runs the test.
      {"read-only folder", "/proc", "/proc/shoot.mp3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Platform.MessageBoxes.clear();
    setenv("TMPDIR", c.TmpDir.c_str(), 1);
    EXPECT_EQ(RunApplication(), 1);
    ASSERT_EQ(Platform.MessageBoxes.size(), 1u);
    const std::string& text = Platform.MessageBoxes[0].second;
    EXPECT_NE(text.find("Exception EFCreateError in module"), std::string::npos) << text;
    const std::string quoted = "Cannot create file \"" + (c.Path.empty() ? "shoot.mp3" : c.Path) + "\". ";
    EXPECT_NE(text.find(quoted), std::string::npos) << text;
  }
  setenv("TMPDIR", Temp.Path.c_str(), 1);
}

TEST_F(StartupTest, ASoundFileHeldByAnotherProgramIsNotTouched) {
  const std::string path = Temp.File("shoot.mp3");
  { std::ofstream(path) << "held"; }
  const int held = open(path.c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RunApplication(), 1);
  ASSERT_EQ(Platform.MessageBoxes.size(), 1u);
  EXPECT_NE(Platform.MessageBoxes[0].second.find("Cannot create file \"" + std::filesystem::canonical(path).string()),
            std::string::npos)
      << Platform.MessageBoxes[0].second;
  close(held);
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
}

#endif

}  // namespace
