// Streams: a base with read/write/seek/size, memory-backed read-only streams over carried
// resources, and a file stream in the platform's create mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Transfer up to count bytes; return how many moved (0 at the end, or on failure).
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  virtual int64_t Size();

  // Whole transfers: EReadError "Stream read error" / EWriteError "Stream write error" when
  // fewer than count bytes move.
  void ReadBuffer(void* buffer, size_t count);
  void WriteBuffer(const void* buffer, size_t count);

  // Copies every byte of the stream, from the first whatever the position, into a new file at
  // path (create-always, see TFileStream). The file is closed on every path.
  void SaveToFile(const std::string& path);
  // Writes every byte of the stream, from the first, into dest (WriteBuffer rules). Memory
  // streams write straight from their bytes and keep their position.
  virtual void SaveToStream(TStream& dest);

protected:
  TStream() = default;
};

// A read-only stream over bytes owned by someone else (nothing copied).
class TCustomMemoryStream : public TStream {
public:
  TCustomMemoryStream(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;  // raises EStreamError
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FSize); }
  void SaveToStream(TStream& dest) override;
  const uint8_t* Memory() const { return FData; }

protected:
  const uint8_t* FData;
  size_t FSize;
  int64_t FPosition = 0;
};

// A growable in-memory stream that owns its bytes (used by writers and tests).
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }
  void SaveToStream(TStream& dest) override;
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

private:
  std::vector<uint8_t> FBytes;
  int64_t FPosition = 0;
};

// A carried resource opened by name (case-insensitive): read-only, over the bytes in place in
// the program image, positioned at 0. A missing name raises EResNotFound "Resource %s not found"
// with the name exactly as given. Writing raises "Can't write to a read-only resource stream".
struct TCarriedResource;
class TResourceStream : public TCustomMemoryStream {
public:
  explicit TResourceStream(const std::string& resName);
  size_t Write(const void* buffer, size_t count) override;

private:
  explicit TResourceStream(const TCarriedResource& resource);
};

enum class TFileMode { fmCreate, fmOpenRead, fmOpenReadWrite };

// A file on disk. fmCreate is create-always: an existing file is truncated, otherwise made; it
// is opened for reading and writing and not shared. The temporary folder may be shared between
// accounts, so a file that is there is refused before anything of it changes when it is a link
// (POSIX: a symbolic link, never followed; Windows: any reparse point, symbolic links and
// junctions among them), has more than one name (hard links, whose other names would change
// with it), belongs to another account, or is not a file on a disk (a device, a pipe). On POSIX
// a new file has mode 0600 and the descriptor O_CLOEXEC, and "not shared" is an exclusive
// advisory lock: a second create of a file held open that way fails instead of truncating it.
// Failure raises EFCreateError "Cannot create file \"<full path>\". <reason>", the reason
// being the system's text or, for a refused file, CreateRefusalText (EFOpenError for the open
// modes: "Cannot open file \"<full path>\". <system text>").
// Why a create-always refuses a file that is there.
enum class TCreateRefusal { Link, SeveralNames, OtherOwner, NotADiskFile };
std::string CreateRefusalText(TCreateRefusal reason);

class TFileStream : public TStream {
public:
  TFileStream(const std::string& path, TFileMode mode);
  ~TFileStream() override;
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
  intptr_t FHandle = -1;
};
