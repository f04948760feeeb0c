// POSIX side of the core's system services: clocks, the temporary folder, file streams and the
// carried resources linked into the program image.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/Exceptions.h"
#include "core/Resources.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/System.h"

namespace {

uint64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint64_t HighResolutionCounter() { return MonotonicNanoseconds(); }

uint32_t SystemTickCount() { return static_cast<uint32_t>(MonotonicNanoseconds() / 1000000u); }

int64_t MonotonicMicroseconds() { return static_cast<int64_t>(MonotonicNanoseconds() / 1000u); }

// --- carried resources ---

std::optional<TCarriedResource> FindCarriedResource(std::string_view name) {
  for (const TCarriedResource& resource : CarriedResources()) {
    if (SameText(resource.Name, name)) return resource;
  }
  return std::nullopt;
}

// --- temporary folder ---

namespace {

// The folder in canonical form, with its status; empty when it is not a directory.
std::string CanonicalFolder(const char* folder, struct stat& st) {
  std::unique_ptr<char, decltype(&std::free)> canonical(realpath(folder, nullptr), &std::free);
  if (!canonical || stat(canonical.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return canonical.get();
}

// $XDG_RUNTIME_DIR when it names a folder of this user's own that nobody else can write to, which
// the shared /tmp is not (another user's shoot.mp3 there blocks ours); empty otherwise. A relative
// value does not count, as for every XDG variable.
std::string PrivateRuntimeFolder() {
  const char* env = std::getenv("XDG_RUNTIME_DIR");
  if (env == nullptr || env[0] != '/') return {};
  struct stat st{};
  std::string folder = CanonicalFolder(env, st);
  if (folder.empty() || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {};
  return folder;
}

}  // namespace

std::string TPath::GetTempPath() {
  const char* env = std::getenv("TMPDIR");
  std::string path;
  struct stat st{};
  if (env != nullptr && env[0] != '\0') {
    path = CanonicalFolder(env, st);
  } else {
    path = PrivateRuntimeFolder();
    if (path.empty()) path = CanonicalFolder("/tmp", st);
  }
  if (path.empty()) return {};
  if (path.back() != DirectorySeparatorChar) path += DirectorySeparatorChar;
  return path;
}

// --- file streams ---

namespace {

// The path as the user sees it in a message: relative names are made absolute.
std::string FullPath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string full = cwd;
  if (full.back() != '/') full += '/';
  return full + path;
}

[[noreturn]] void RaiseCreateError(const std::string& path, const std::string& reason) {
  throw EFCreateError(Format("Cannot create file \"%s\". %s", {FullPath(path), reason}));
}

[[noreturn]] void RaiseCreateError(const std::string& path, int error) { RaiseCreateError(path, std::strerror(error)); }

[[noreturn]] void RaiseOpenError(const std::string& path, int error) {
  throw EFOpenError(Format("Cannot open file \"%s\". %s", {FullPath(path), std::strerror(error)}));
}

// Create-always, in the form that is safe in a folder other users can write to: a planted
// symbolic link is not followed, a file someone else owns, one with other names (hard links)
// or a device or pipe is refused before a byte of it changes, and a file another holder has
// locked is not truncated under it.
int CreateAlways(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    struct stat link{};
    if (error == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      RaiseCreateError(path, CreateRefusalText(TCreateRefusal::Link));
    }
    RaiseCreateError(path, error);
  }
  auto fail = [&](const std::string& reason) {
    ::close(fd);
    RaiseCreateError(path, reason);
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail(CreateRefusalText(TCreateRefusal::NotADiskFile));
  if (st.st_uid != ::geteuid()) fail(CreateRefusalText(TCreateRefusal::OtherOwner));
  if (st.st_nlink > 1) fail(CreateRefusalText(TCreateRefusal::SeveralNames));
  // Not shared while open: a second creator meets the lock instead of truncating our data.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) fail(std::strerror(errno));
  if (::ftruncate(fd, 0) != 0) fail(std::strerror(errno));
  return fd;
}

}  // namespace


TFileStream::TFileStream(const std::string& path, TFileMode mode) : FFileName(path) {
  switch (mode) {
    case TFileMode::fmCreate:
      FHandle = CreateAlways(path);
      break;
    case TFileMode::fmOpenRead:
    case TFileMode::fmOpenReadWrite: {
      const int flags = (mode == TFileMode::fmOpenRead ? O_RDONLY : O_RDWR) | O_CLOEXEC;
      const int fd = ::open(path.c_str(), flags);
      if (fd < 0) RaiseOpenError(path, errno);
      FHandle = fd;
      break;
    }
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(static_cast<int>(FHandle));
}

size_t TFileStream::Read(void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(FHandle), buffer, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::write(static_cast<int>(FHandle), buffer, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  return ::lseek(static_cast<int>(FHandle), static_cast<off_t>(offset), whence);
}
