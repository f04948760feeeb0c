// Windows side of the core's system services: clocks, text conversion, the temporary folder,
// file streams and the module's own RCDATA resources.
#include <algorithm>
#include <limits>
#include <vector>

#include "core/Exceptions.h"
#include "core/Resources.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/System.h"
#include "core/WindowsApi.h"

#include <aclapi.h>
#include <objbase.h>

namespace {

int64_t CounterFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    // The counter counts microseconds in the (never seen) case that it cannot be read.
    if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return int64_t{1000000};
    return static_cast<int64_t>(f.QuadPart);
  }();
  return frequency;
}

}  // namespace

uint64_t HighResolutionCounter() {
  LARGE_INTEGER counter;
  // Never fails on Windows XP and later; the tick stands in should it ever.
  if (!QueryPerformanceCounter(&counter)) return GetTickCount64() * 1000;
  return static_cast<uint64_t>(counter.QuadPart);
}

// The low 32 bits of the 64-bit tick are the system's 32-bit millisecond tick.
uint32_t SystemTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

int64_t MonotonicMicroseconds() {
  const int64_t counter = static_cast<int64_t>(HighResolutionCounter());
  const int64_t frequency = CounterFrequency();
  // Split so that counter * 1000000 cannot overflow however long the system has been up.
  return counter / frequency * 1000000 + counter % frequency * 1000000 / frequency;
}

// --- text ---

std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr,
                      nullptr);
  return narrow;
}

std::string SystemErrorText(unsigned long error) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return Format("System error %s", {std::to_string(error)});
  return WideToUtf8(text);
}

bool EnsureComInitialized() {
  thread_local const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return SUCCEEDED(result);
}

// --- carried resources ---

std::optional<TCarriedResource> FindCarriedResource(std::string_view name) {
  // A name that is empty or begins with '#' would be taken for a numeric id.
  if (name.empty() || name.front() == '#') return std::nullopt;
  const std::wstring wide = Utf8ToWide(name);
  if (wide.find(L'\0') != std::wstring::npos) return std::nullopt;
  // The system compares names without regard to case (the table stores them in capitals).
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, wide.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (info == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, info);
  const auto* begin = loaded ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  if (begin == nullptr) return std::nullopt;
  return TCarriedResource{nullptr, begin, begin + SizeofResource(module, info)};
}

// --- temporary folder ---

std::string TPath::GetTempPath() {
  wchar_t folder[MAX_PATH];  // 260 characters, as the call asks
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  if (n == 0 || n > MAX_PATH) return {};
  // The long form of every folder name; this also fails when the folder does not exist.
  const DWORD needed = GetLongPathNameW(folder, nullptr, 0);
  if (needed == 0) return {};
  std::wstring longPath(needed, L'\0');
  const DWORD got = GetLongPathNameW(folder, longPath.data(), needed);
  if (got == 0 || got >= needed) return {};
  longPath.resize(got);
  std::string path = WideToUtf8(longPath);
  if (path.empty()) return {};
  if (path.back() != DirectorySeparatorChar) path += DirectorySeparatorChar;
  return path;
}

// --- file streams ---

namespace {

// The path as the user sees it in a message: relative names are made absolute.
std::string FullPath(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return path;
  full.resize(got);
  return WideToUtf8(full);
}

[[noreturn]] void RaiseCreateError(const std::string& path, const std::string& reason) {
  throw EFCreateError(Format("Cannot create file \"%s\". %s", {FullPath(path), reason}));
}

[[noreturn]] void RaiseCreateError(const std::string& path, DWORD error) { RaiseCreateError(path, SystemErrorText(error)); }

[[noreturn]] void RaiseOpenError(const std::string& path, DWORD error) {
  throw EFOpenError(Format("Cannot open file \"%s\". %s", {FullPath(path), SystemErrorText(error)}));
}

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  const std::wstring wide = Utf8ToWide(path);
  if (path.empty() || wide.find(L'\0') != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// The owners whose files count as ours: the token's user; the token's default owner of new
// objects, which for an elevated administrator (and for services) is Administrators; and
// Administrators in any case, so that a file the same user made while elevated is still theirs
// when they are not. Only an administrator can make a file owned by Administrators, and an
// administrator can change anything of ours anyway. Empty when the token cannot be read.
std::vector<std::vector<BYTE>> OwnSids() {
  std::vector<std::vector<BYTE>> sids;
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
    sids.emplace_back(administrators, administrators + size);
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sids;
  const auto read = [&](TOKEN_INFORMATION_CLASS kind) -> PSID {
    thread_local std::vector<BYTE> buffer;
    DWORD needed = 0;
    GetTokenInformation(token, kind, nullptr, 0, &needed);
    buffer.assign(needed, 0);
    if (needed == 0 || !GetTokenInformation(token, kind, buffer.data(), needed, &needed)) return nullptr;
    // The SID lies in the buffer, which the next read uses again: copied before that.
    return kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                             : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  };
  for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    const PSID sid = read(kind);
    if (sid == nullptr || !IsValidSid(sid)) continue;
    const auto* bytes = static_cast<const BYTE*>(sid);
    sids.emplace_back(bytes, bytes + GetLengthSid(sid));
  }
  CloseHandle(token);
  return sids;
}

// Whether the open file belongs to this process's account (OwnSids).
bool OwnedByUs(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool ours = false;
  for (std::vector<BYTE>& sid : OwnSids()) {
    if (owner != nullptr && EqualSid(owner, sid.data())) ours = true;
  }
  LocalFree(descriptor);
  return ours;
}

// Create-always, in the form that is safe in a folder other accounts can write to (a service's
// C:\Windows\Temp, a TMP that names a shared folder): the name is opened without following a
// reparse point and without letting anyone else in, the file found is looked at, and only then
// truncated. CREATE_ALWAYS would follow a symbolic link or junction, truncate through a hard
// link, and rewrite a file another account owns, which keeps that account's access to it.
HANDLE CreateAlways(const std::string& path) {
  // READ_CONTROL: for the owner. Not shared, delete included: nobody renames, links or removes
  // the file while it is looked at and written.
  HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A junction is a folder, which no file handle opens: say what stood in the way.
    const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      RaiseCreateError(path, CreateRefusalText(TCreateRefusal::Link));
    }
    RaiseCreateError(path, error);
  }
  const auto refuse = [&](const std::string& reason) {
    CloseHandle(file);
    RaiseCreateError(path, reason);
  };
  if (GetFileType(file) != FILE_TYPE_DISK) refuse(CreateRefusalText(TCreateRefusal::NotADiskFile));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) refuse(SystemErrorText(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) refuse(CreateRefusalText(TCreateRefusal::Link));
  if (info.nNumberOfLinks > 1) refuse(CreateRefusalText(TCreateRefusal::SeveralNames));
  if (!OwnedByUs(file)) refuse(CreateRefusalText(TCreateRefusal::OtherOwner));
  if (!SetEndOfFile(file)) refuse(SystemErrorText(GetLastError()));  // at its start: empty now
  return file;
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) : FFileName(path) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  switch (mode) {
    case TFileMode::fmCreate:
      // Create-always, read and write, not shared while open, normal attributes for a new file.
      handle = CreateAlways(path);
      break;
    case TFileMode::fmOpenRead:
      handle = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
      if (handle == INVALID_HANDLE_VALUE) RaiseOpenError(path, GetLastError());
      break;
    case TFileMode::fmOpenReadWrite:
      handle = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
      if (handle == INVALID_HANDLE_VALUE) RaiseOpenError(path, GetLastError());
      break;
  }
  FHandle = reinterpret_cast<intptr_t>(handle);
}

TFileStream::~TFileStream() {
  if (AsHandle(FHandle) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(FHandle));
}

size_t TFileStream::Read(void* buffer, size_t count) {
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
  DWORD n = 0;
  if (!ReadFile(AsHandle(FHandle), buffer, chunk, &n, nullptr)) return 0;
  return n;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
  DWORD n = 0;
  if (!WriteFile(AsHandle(FHandle), buffer, chunk, &n, nullptr)) return 0;
  return n;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                       : origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                          : FILE_END;
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(AsHandle(FHandle), distance, &position, method)) return -1;
  return position.QuadPart;
}
