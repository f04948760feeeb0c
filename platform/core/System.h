// What core needs of the operating system, one implementation per system (SystemPosix.cpp,
// SystemWin32.cpp): clocks and the high-resolution counter. The temporary folder, file streams and
// carried resources are also implemented there, behind their public classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The high-resolution performance counter's raw value (seeds the generator).
uint64_t HighResolutionCounter();
// The system's millisecond tick, wrapping after 2^32 ms.
uint32_t SystemTickCount();
// Monotonic time in microseconds, from the high-resolution counter.
int64_t MonotonicMicroseconds();

#ifdef _WIN32
// UTF-8 inside the program, UTF-16 at every Windows call. Invalid sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// The system's own text for an error code, without the trailing line break.
std::string SystemErrorText(unsigned long error);
// COM in the calling thread, single-threaded apartment (WIC, DirectShow); made once per thread,
// kept until the thread ends. False when the thread is already in another apartment kind, which
// the users of COM here accept too.
bool EnsureComInitialized();
#endif
