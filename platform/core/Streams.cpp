#include "core/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Exceptions.h"
#include "core/Resources.h"

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

// Memory-backed streams share their positioning rules: any position may be set, reads past
// either end return nothing.
int64_t SeekWithin(int64_t& position, int64_t size, int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: position = offset; break;
    case TSeekOrigin::soCurrent: position += offset; break;
    case TSeekOrigin::soEnd: position = size + offset; break;
  }
  return position;
}

size_t ReadWithin(const uint8_t* data, size_t size, int64_t& position, void* buffer, size_t count) {
  if (position < 0 || static_cast<uint64_t>(position) >= size) return 0;
  const size_t n = std::min(count, size - static_cast<size_t>(position));
  std::memcpy(buffer, data + position, n);
  position += static_cast<int64_t>(n);
  return n;
}

// The path as the user sees it in a message: relative names are made absolute.
std::string FullPath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string full = cwd;
  if (full.back() != '/') full += '/';
  return full + path;
}

[[noreturn]] void RaiseCreateError(const std::string& path, int error) {
  throw EFCreateError(Format("Cannot create file \"%s\". %s", {FullPath(path), std::strerror(error)}));
}

[[noreturn]] void RaiseOpenError(const std::string& path, int error) {
  throw EFOpenError(Format("Cannot open file \"%s\". %s", {FullPath(path), std::strerror(error)}));
}

// Create-always, in the form that is safe in a folder other users can write to: a planted
// symbolic link is not followed, a file someone else owns (or a device, a pipe) is refused
// before a byte of it changes, and a file another holder has locked is not truncated under it.
int CreateAlways(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) RaiseCreateError(path, errno);
  auto fail = [&](int error) {
    ::close(fd);
    RaiseCreateError(path, error);
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) fail(errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) fail(EACCES);
  // Not shared while open: a second creator meets the lock instead of truncating our data.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) fail(errno);
  if (::ftruncate(fd, 0) != 0) fail(errno);
  return fd;
}

}  // namespace

// --- TStream ---

int64_t TStream::Size() {
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const size_t n = Read(p, count);
    if (n == 0) throw EReadError(Msg::ReadError);
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const size_t n = Write(p, count);
    if (n == 0) throw EWriteError(Msg::WriteError);
    p += n;
    count -= n;
  }
}

void TStream::SaveToStream(TStream& dest) {
  SetPosition(0);
  uint64_t remaining = static_cast<uint64_t>(std::max<int64_t>(Size(), 0));
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(remaining, kCopyChunk)));
  while (remaining > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, chunk.size()));
    ReadBuffer(chunk.data(), n);
    dest.WriteBuffer(chunk.data(), n);
    remaining -= n;
  }
}

void TStream::SaveToFile(const std::string& path) {
  TFileStream file(path, TFileMode::fmCreate);
  SaveToStream(file);
}

// --- TCustomMemoryStream ---

size_t TCustomMemoryStream::Read(void* buffer, size_t count) {
  return ReadWithin(FData, FSize, FPosition, buffer, count);
}

size_t TCustomMemoryStream::Write(const void*, size_t) {
  throw EStreamError("Can't write to a read-only memory stream");
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekWithin(FPosition, static_cast<int64_t>(FSize), offset, origin);
}

void TCustomMemoryStream::SaveToStream(TStream& dest) { dest.WriteBuffer(FData, FSize); }

// --- TMemoryStream ---

size_t TMemoryStream::Read(void* buffer, size_t count) {
  return ReadWithin(FBytes.data(), FBytes.size(), FPosition, buffer, count);
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (FPosition < 0 || count == 0) return 0;
  const size_t end = static_cast<size_t>(FPosition) + count;
  if (end > FBytes.size()) FBytes.resize(end);  // a gap after a seek past the end is zeroed
  std::memcpy(FBytes.data() + FPosition, buffer, count);
  FPosition = static_cast<int64_t>(end);
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekWithin(FPosition, static_cast<int64_t>(FBytes.size()), offset, origin);
}

void TMemoryStream::SaveToStream(TStream& dest) { dest.WriteBuffer(FBytes.data(), FBytes.size()); }

// --- TResourceStream ---

namespace {
const TCarriedResource& RequireResource(const std::string& resName) {
  const TCarriedResource* resource = FindCarriedResource(resName);
  if (resource == nullptr) throw EResNotFound(Format(Msg::ResNotFound, {resName}));
  return *resource;
}
}  // namespace

TResourceStream::TResourceStream(const std::string& resName)
    : TResourceStream(RequireResource(resName)) {}

TResourceStream::TResourceStream(const TCarriedResource& resource)
    : TCustomMemoryStream(resource.Begin, static_cast<size_t>(resource.End - resource.Begin)) {}

size_t TResourceStream::Write(const void*, size_t) {
  throw EStreamError(Msg::CantWriteResourceStream);
}

// --- TFileStream ---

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
