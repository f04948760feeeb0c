/*
 * Implements the shared stream algorithms and the memory-backed streams. The base class builds
 * whole transfers, size and copying out of the virtual Read, Write and Seek, so a derived stream
 * may move fewer bytes per call than asked. The memory streams keep a position of their own and
 * hand it by reference to common helpers that seek and read. A resource stream is a read-only
 * memory stream whose bytes are looked up by name before it is constructed.
 */
#include "core/Streams.h"

#include <algorithm>
#include <cstring>

#include "core/Exceptions.h"
#include "core/Resources.h"

namespace {

// Upper limit, in bytes, of the buffer that SaveToStream copies through.
constexpr size_t kCopyChunk = 64 * 1024;

// Memory-backed streams share their positioning rules: any position may be set, reads past
// either end return nothing.
int64_t SeekWithin(int64_t& position, int64_t size, int64_t offset, TSeekOrigin origin) {
  // The result is not clamped: with size 10, soEnd and -3 give 7, and soEnd and 5 give 15, where
  // reads return 0.
  switch (origin) {
    case TSeekOrigin::soBeginning: position = offset; break;
    case TSeekOrigin::soCurrent: position += offset; break;
    case TSeekOrigin::soEnd: position = size + offset; break;
  }
  return position;
}

size_t ReadWithin(const uint8_t* data, size_t size, int64_t& position, void* buffer, size_t count) {
  if (position < 0 || static_cast<uint64_t>(position) >= size) return 0;
  // The check above guarantees position < size, so the subtraction cannot wrap. With size 10,
  // position 7 and count 5, three bytes are copied and the next read returns 0.
  const size_t n = std::min(count, size - static_cast<size_t>(position));
  std::memcpy(buffer, data + position, n);
  position += static_cast<int64_t>(n);
  return n;
}

}  // namespace

// --- TStream ---

int64_t TStream::Size() {
  // Measures by seeking to the end, then puts the position back where it was.
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const size_t n = Read(p, count);
    // A short read just goes round again; only a read of nothing is an error. Bytes already
    // received stay in the buffer and the position stays advanced.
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
  // Size restores the position, so copying still starts at the first byte. A negative size counts
  // as empty.
  uint64_t remaining = static_cast<uint64_t>(std::max<int64_t>(Size(), 0));
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(remaining, kCopyChunk)));
  while (remaining > 0) {
    // 150000 bytes go as 65536, 65536 and 18928. The size was taken once, so a source that ends
    // early raises EReadError from ReadBuffer.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, chunk.size()));
    ReadBuffer(chunk.data(), n);
    dest.WriteBuffer(chunk.data(), n);
    remaining -= n;
  }
}

std::string CreateRefusalText(TCreateRefusal reason) {
  switch (reason) {
    case TCreateRefusal::Link: return "The name is a link to another place, which is not followed";
    case TCreateRefusal::SeveralNames: return "The file has other names (hard links), which it would change too";
    case TCreateRefusal::OtherOwner: return "The file belongs to another account";
    case TCreateRefusal::NotADiskFile: return "The name is not a file on a disk";
  }
  // Reached only by a value outside the enumeration.
  return {};
}

void TStream::SaveToFile(const std::string& path) {
  // Opened first, so a refused or failed create raises before this stream's position moves. The
  // destructor closes the file even when the copy throws.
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
  // Position 8 and count 5 on a 10-byte stream give an end of 13, and the vector grows to that; a
  // write that ends inside the existing bytes overwrites them and keeps the size.
  const size_t end = static_cast<size_t>(FPosition) + count;
  if (end > FBytes.size()) FBytes.resize(end);  // a gap after a seek past the end is zeroed
  // The data pointer is taken after the resize, which may have moved the bytes.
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
// Runs while the delegating constructor's argument is evaluated, so a missing name raises before
// any part of the stream is built.
TCarriedResource RequireResource(const std::string& resName) {
  const std::optional<TCarriedResource> resource = FindCarriedResource(resName);
  if (!resource) throw EResNotFound(Format(Msg::ResNotFound, {resName}));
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

// TFileStream lives with the other system services (SystemPosix.cpp, SystemWin32.cpp).
