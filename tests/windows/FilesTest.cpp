// The core's file services on Windows: the temporary folder (GetTempPathW, then
// GetLongPathNameW), file streams in the create mode, SaveToFile of a carried resource, and the
// joining of a folder and a file name. GetTempPathW reads the process's TMP variable first, so
// the tests point it where they need it.
#include <gtest/gtest.h>

#include "core/WindowsApi.h"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/System.h"
#include "support/MessageOf.h"

namespace {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(PathOf(path), std::ios::binary | std::ios::trunc) << bytes;
}

std::string CreateErrorText(const std::string& fullPath, DWORD error) {
  return "Cannot create file \"" + fullPath + "\". " + SystemErrorText(error);
}

std::string CreateErrorOf(const std::function<void()>& action) { return MessageOf<EFCreateError>(action); }

bool RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path);
      else DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  return RemoveDirectoryW(folder.c_str());
}

// A fresh folder inside the temporary folder, removed with its content afterwards; its name has
// spaces and letters beyond ASCII, as users' folders do.
class FolderTest : public testing::Test {
protected:
  void SetUp() override {
    const std::string temp = TPath::GetTempPath();
    ASSERT_FALSE(temp.empty());
    FFolder = temp + "Brakenfold tëst " + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(Utf8ToWide(FFolder).c_str(), nullptr)) << FFolder;
  }
  void TearDown() override {
    // Some tests go past MAX_PATH, where Windows wants the \\?\ form.
    EXPECT_TRUE(RemoveTree(L"\\\\?\\" + Utf8ToWide(FFolder))) << "left behind: " << FFolder;
  }
  std::string File(const std::string& name) const { return FFolder + "\\" + name; }

  std::string FFolder;
};

// Sets TMP for one test and puts the old value back.
class TempVariable {
public:
  explicit TempVariable(const std::string& value) {
    wchar_t old[32768];
    const DWORD n = GetEnvironmentVariableW(L"TMP", old, 32768);
    if (n > 0 && n < 32768) FOld = std::wstring(old, n);
    FHad = n > 0;
    SetEnvironmentVariableW(L"TMP", Utf8ToWide(value).c_str());
  }
  ~TempVariable() { SetEnvironmentVariableW(L"TMP", FHad ? FOld.c_str() : nullptr); }

private:
  std::wstring FOld;
  bool FHad = false;
};

using TempPath = FolderTest;
using FileCreate = FolderTest;
using SaveToFile = FolderTest;

}  // namespace

TEST_F(TempPath, IsTheLongFormOfTmpWithOneTrailingBackslash) {
  const std::string folder = File("A folder with a long name");
  ASSERT_TRUE(CreateDirectoryW(Utf8ToWide(folder).c_str(), nullptr));
  wchar_t shortForm[MAX_PATH];
  const DWORD n = GetShortPathNameW(Utf8ToWide(folder).c_str(), shortForm, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, DWORD(MAX_PATH));
  const std::string shortFolder = WideToUtf8(std::wstring(shortForm, n));
  ASSERT_NE(shortFolder, folder) << "the system gives the folder a short 8.3 name";
  // A folder that exists but whose path does not fit the 260 characters the call is given.
  std::string deepFolder = FFolder;
  while (deepFolder.size() <= MAX_PATH) {
    deepFolder += "\\" + std::string(40, 'd');
    ASSERT_TRUE(CreateDirectoryW(Utf8ToWide("\\\\?\\" + deepFolder).c_str(), nullptr)) << deepFolder;
  }

  struct Case {
    const char* what;
    std::string tmp;
    std::string expected;
  } cases[] = {
      {"long form", folder, folder + "\\"},
      {"with its backslash", folder + "\\", folder + "\\"},
      {"short 8.3 form", shortFolder, folder + "\\"},
      {"short form with its backslash", shortFolder + "\\", folder + "\\"},
      {"a folder that does not exist", File("missing\\folder"), ""},
      {"a folder beyond MAX_PATH characters", deepFolder, ""},
  };
  for (const Case& c : cases) {
    TempVariable tmp(c.tmp);
    EXPECT_EQ(TPath::GetTempPath(), c.expected) << c.what << ": TMP=" << c.tmp;
  }
}

TEST_F(TempPath, FollowsTheSystemsOwnAnswer) {
  // Whatever the variables hold, the result is the system's folder in long form.
  wchar_t folder[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  ASSERT_GT(n, 0u);
  wchar_t longForm[MAX_PATH];
  const DWORD m = GetLongPathNameW(folder, longForm, MAX_PATH);
  ASSERT_GT(m, 0u);
  const std::string path = TPath::GetTempPath();
  EXPECT_EQ(path, WideToUtf8(std::wstring(longForm, m)));
  EXPECT_EQ(path.back(), '\\');
  EXPECT_EQ(path.find("\\\\", 2), std::string::npos);
}

TEST(PathCombine, LeavesExactlyOneBackslash) {
  struct Case {
    const char* folder;
    const char* name;
    const char* expected;
  } cases[] = {
      {"C:\\Users\\Ann\\AppData\\Local\\Temp\\", "shoot.mp3", "C:\\Users\\Ann\\AppData\\Local\\Temp\\shoot.mp3"},
      {"C:\\Temp", "shoot.mp3", "C:\\Temp\\shoot.mp3"},
      {"C:\\Temp\\\\", "\\\\shoot.mp3", "C:\\Temp\\shoot.mp3"},
      {"C:\\", "shoot.mp3", "C:\\shoot.mp3"},
      {"\\\\server\\share\\", "shoot.mp3", "\\\\server\\share\\shoot.mp3"},
      {"a\\b", "c\\d", "a\\b\\c\\d"},
      {"C:\\Temp\\", "", "C:\\Temp\\"},
      {"", "shoot.mp3", "shoot.mp3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TPath::Combine(c.folder, c.name), c.expected) << c.folder << " + " << c.name;
  }
}

TEST_F(FileCreate, ReplacesALongerFileAndMakesANewOneWithNormalAttributes) {
  WriteFileBytes(File("shoot.mp3"), std::string(5000, 'X'));
  for (const char* name : {"shoot.mp3", "new.bin"}) {
    {
      TFileStream stream(File(name), TFileMode::fmCreate);
      EXPECT_EQ(stream.Size(), 0) << name;
      stream.WriteBuffer("abc", 3);
      stream.SetPosition(0);
      char back[3];
      stream.ReadBuffer(back, 3);  // opened for reading too
      EXPECT_EQ(std::string(back, 3), "abc") << name;
    }
    EXPECT_EQ(ReadFileBytes(File(name)), "abc") << name;
    const DWORD attributes = GetFileAttributesW(Utf8ToWide(File(name)).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_DIRECTORY),
              0u)
        << name;
  }
}

TEST_F(FileCreate, AFileHeldOpenIsNeitherCreatedAgainNorTruncated) {
  const std::string target = File("shoot.mp3");
  // Holders: our own create, which lets nobody else in, and a reader that lets others read and
  // write (as a media player might).
  struct Holder {
    const char* what;
    std::function<std::function<void()>()> hold;  // returns the release
    bool othersMayRead;
  } holders[] = {
      {"a create",
       [&] {
         auto stream = std::make_shared<TFileStream>(target, TFileMode::fmCreate);
         stream->WriteBuffer("first", 5);
         return std::function<void()>([stream]() mutable { stream.reset(); });
       },
       false},
      {"a sharing reader",
       [&] {
         WriteFileBytes(target, "first");
         HANDLE handle = CreateFileW(Utf8ToWide(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         EXPECT_NE(handle, INVALID_HANDLE_VALUE);
         return std::function<void()>([handle] { CloseHandle(handle); });
       },
       true},
  };
  for (const Holder& h : holders) {
    std::function<void()> release = h.hold();
    EXPECT_EQ(CreateErrorOf([&] { TFileStream second(target, TFileMode::fmCreate); }),
              CreateErrorText(target, ERROR_SHARING_VIOLATION))
        << h.what;
    if (h.othersMayRead) {
      EXPECT_EQ(TFileStream(target, TFileMode::fmOpenRead).Size(), 5) << h.what;
    } else {
      EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream reader(target, TFileMode::fmOpenRead); }),
                "Cannot open file \"" + target + "\". " + SystemErrorText(ERROR_SHARING_VIOLATION))
          << h.what;
    }
    release();
    EXPECT_EQ(ReadFileBytes(target), "first") << h.what << ": not truncated by the refused create";
    TFileStream again(target, TFileMode::fmCreate);  // free once the holder has let go
    EXPECT_EQ(again.Size(), 0) << h.what;
  }
}

// What stands at the file's name in a shared temporary folder, made by someone else to have us
// write where they want: each is refused before anything changes, with the reason.
struct TPlanted {
  const char* What;
  // Makes it at `target`, with `victim` (holding "keep me") as what it points to; returns
  // false, with the system's reason in `why`, when this system cannot make it.
  std::function<bool(const std::string& target, const std::string& victim, std::string& why)> Plant;
  TCreateRefusal Reason;
};

bool Made(BOOL result, std::string& why) {
  if (!result) why = SystemErrorText(GetLastError());
  return result;
}

// A junction (a folder's mount point reparse point) at `target`, to the folder `to`.
bool MakeJunction(const std::wstring& target, const std::wstring& to, std::string& why) {
  if (!Made(CreateDirectoryW(target.c_str(), nullptr), why)) return false;
  HANDLE folder = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return Made(FALSE, why);
  // REPARSE_DATA_BUFFER for a mount point: the NT name, then the printed name (empty).
  const std::wstring substitute = L"\\??\\" + to;
  const size_t nameBytes = (substitute.size() + 1) * sizeof(wchar_t) + sizeof(wchar_t);
  std::vector<BYTE> data(8 + 8 + nameBytes, 0);
  const auto put16 = [&](size_t at, size_t value) {
    data[at] = BYTE(value & 0xFF);
    data[at + 1] = BYTE(value >> 8);
  };
  const DWORD tag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
  std::memcpy(data.data(), &tag, 4);
  put16(4, data.size() - 8);                                      // ReparseDataLength
  put16(8, 0);                                                    // SubstituteNameOffset
  put16(10, substitute.size() * sizeof(wchar_t));                 // SubstituteNameLength
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));           // PrintNameOffset
  put16(14, 0);                                                   // PrintNameLength
  std::memcpy(data.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL set = DeviceIoControl(folder, 0x000900A4 /* FSCTL_SET_REPARSE_POINT */, data.data(),
                                   static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(folder);
  if (!set) {
    RemoveDirectoryW(target.c_str());
    SetLastError(error);
  }
  return Made(set, why);
}

TEST_F(FileCreate, ALinkOrAFileWithOtherNamesIsRefusedUntouched) {
  const TPlanted planted[] = {
      {"hard link",
       [](const std::string& target, const std::string& victim, std::string& why) {
         return Made(CreateHardLinkW(Utf8ToWide(target).c_str(), Utf8ToWide(victim).c_str(), nullptr), why);
       },
       TCreateRefusal::SeveralNames},
      {"symbolic link to a file",
       [](const std::string& target, const std::string& victim, std::string& why) {
         // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE: developer mode's links, which anyone makes.
         return Made(CreateSymbolicLinkW(Utf8ToWide(target).c_str(), Utf8ToWide(victim).c_str(), 0x2), why);
       },
       TCreateRefusal::Link},
      {"junction to a folder",
       [](const std::string& target, const std::string& victim, std::string& why) {
         const std::string folder = victim.substr(0, victim.find_last_of('\\'));
         return MakeJunction(Utf8ToWide(target), Utf8ToWide(folder), why);
       },
       TCreateRefusal::Link},
  };
  std::vector<std::string> notMade;
  for (const TPlanted& p : planted) {
    SCOPED_TRACE(p.What);
    const std::string victim = File("victim.txt"), target = File("shoot.mp3");
    WriteFileBytes(victim, "keep me");
    std::string why;
    const std::wstring name = Utf8ToWide(target);
    // A link that is there is a reparse point (Wine 8 says it made a symbolic link and makes
    // nothing at all).
    const bool made = p.Plant(target, victim, why);
    const DWORD planted = GetFileAttributesW(name.c_str());
    if (!made || planted == INVALID_FILE_ATTRIBUTES ||
        (p.Reason == TCreateRefusal::Link && !(planted & FILE_ATTRIBUTE_REPARSE_POINT))) {
      notMade.push_back(std::string(p.What) + ": " + (made ? "the system made none" : why));
      DeleteFileW(Utf8ToWide(victim).c_str());
      continue;
    }
    const std::string before = ReadFileBytes(target);
    EXPECT_EQ(CreateErrorOf([&] { TFileStream stream(target, TFileMode::fmCreate); }),
              "Cannot create file \"" + target + "\". " + CreateRefusalText(p.Reason));
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    EXPECT_EQ(ReadFileBytes(target), before);
    // Gone, the name is free for our own file again.
    EXPECT_TRUE(planted & FILE_ATTRIBUTE_DIRECTORY ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str()));
    DeleteFileW(Utf8ToWide(victim).c_str());
    EXPECT_EQ(TFileStream(target, TFileMode::fmCreate).Size(), 0);
    EXPECT_TRUE(DeleteFileW(name.c_str()));
  }
  // What this system cannot make is only listed: a real Windows makes every one of them.
  for (const std::string& line : notMade) std::printf("not made here: %s\n", line.c_str());
  EXPECT_LT(notMade.size(), std::size(planted)) << "nothing could be planted at all";
}

// A file another account owns: under Wine, one whose Unix owner is not ours, which CTest's set-up
// (foreign_file.sh) makes where it can (as root) and names in BF_FOREIGN_FILE. Wine gives it the
// anonymous account as its owner.
TEST(FileCreateForeign, AnotherAccountsFileIsRefusedUntouched) {
  const char* named = std::getenv("BF_FOREIGN_FILE");
  std::string foreign = named != nullptr ? named : "";
  std::replace(foreign.begin(), foreign.end(), '/', '\\');
  if (foreign.empty() || !fs::exists(PathOf(foreign))) GTEST_SKIP() << "no file of another account here";
  const std::string before = ReadFileBytes(foreign);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(CreateErrorOf([&] { TFileStream stream(foreign, TFileMode::fmCreate); }),
            "Cannot create file \"" + foreign + "\". " + CreateRefusalText(TCreateRefusal::OtherOwner));
  EXPECT_EQ(ReadFileBytes(foreign), before);
}

TEST_F(FileCreate, ANameThatIsNotAFileOnADiskIsRefused) {
  const std::wstring pipeName = L"\\\\.\\pipe\\brakenfold-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << SystemErrorText(GetLastError());
  for (const std::string& name : {std::string("NUL"), WideToUtf8(pipeName)}) {
    const std::string message = CreateErrorOf([&] { TFileStream stream(name, TFileMode::fmCreate); });
    const std::string reason = ". " + CreateRefusalText(TCreateRefusal::NotADiskFile);
    EXPECT_EQ(message.rfind("Cannot create file \"", 0), 0u) << message;
    ASSERT_GE(message.size(), reason.size());
    EXPECT_EQ(message.substr(message.size() - reason.size()), reason) << name;
  }
  CloseHandle(pipe);
}

TEST_F(FileCreate, AMissingFolderOrADirectoryInTheWayIsReportedWithTheFullPath) {
  ASSERT_TRUE(CreateDirectoryW(Utf8ToWide(File("shoot.mp3")).c_str(), nullptr));
  struct Case {
    const char* what;
    std::string path;      // as given
    std::string fullPath;  // as the message shows it
    DWORD error;
  } cases[] = {
      {"missing folder", File("no\\such\\shoot.mp3"), File("no\\such\\shoot.mp3"), ERROR_PATH_NOT_FOUND},
      {"a directory of that name", File("shoot.mp3"), File("shoot.mp3"), ERROR_ACCESS_DENIED},
      {"relative name", "no\\such.bin", File("no\\such.bin"), ERROR_PATH_NOT_FOUND},
  };
  wchar_t oldDirectory[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, oldDirectory), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(Utf8ToWide(FFolder).c_str()));
  for (const Case& c : cases) {
    EXPECT_EQ(CreateErrorOf([&] { TResourceStream("shootMP3").SaveToFile(c.path); }),
              CreateErrorText(c.fullPath, c.error))
        << c.what;
  }
  SetCurrentDirectoryW(oldDirectory);
  EXPECT_FALSE(fs::exists(PathOf(File("no")))) << "no folder is made on the way";
}

TEST_F(SaveToFile, WritesEveryByteOfTheResourceFromItsFirstWhateverThePosition) {
  const std::string onDisk = ReadFileBytes(std::string(BF_ASSETS_DIR) + "/shoot.mp3");
  ASSERT_EQ(onDisk.size(), 334495u);
  // What WriteTempFileFromResources does, into our folder: over a longer file of that name.
  const std::string target = TPath::Combine(FFolder + "\\", "shoot.mp3");
  EXPECT_EQ(target, FFolder + "\\shoot.mp3");
  WriteFileBytes(target, std::string(400000, 'X'));
  TResourceStream sound("shootMP3");
  sound.Seek(-7, TSeekOrigin::soEnd);
  sound.SaveToFile(target);
  EXPECT_EQ(fs::file_size(PathOf(target)), 334495u);
  EXPECT_TRUE(ReadFileBytes(target) == onDisk) << "the file differs from assets/shoot.mp3";

  // A stream of zero bytes leaves an empty file, new or replaced.
  for (const char* name : {"empty.bin", "shoot.mp3"}) {
    TMemoryStream().SaveToFile(File(name));
    EXPECT_EQ(fs::file_size(PathOf(File(name))), 0u) << name;
  }
}
