// Run-time services: the pseudo-random generator, the millisecond tick, the temporary folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Random(n): uniform integer in 0 .. n-1. State s := s * 134775813 + 1 (mod 2^32); the result
// is the high 32 bits of the 64-bit product n * s.
int32_t Random(int32_t n);
void Randomize();                  // seeds from the low 32 bits of the high-resolution counter
uint32_t RandSeed();               // for tests
void SetRandSeed(uint32_t seed);   // for tests

// Equal without regard to ASCII letter case (names of resources, components, properties).
bool SameText(std::string_view a, std::string_view b);

// The millisecond tick: unsigned 32-bit, wrapping after 2^32 ms. Elapsed time is (b - a) in
// uint32_t arithmetic. Tests may install their own clock (pass nullptr to restore the system one).
uint32_t GetTickCount();
void SetTickSource(std::function<uint32_t()> source);

class TPath {
public:
  // The user's temporary folder in its canonical long form, ending with a separator. On Linux
  // $TMPDIR when set and not empty; else $XDG_RUNTIME_DIR when it is an absolute path to a folder
  // the user owns and nobody else can write to; else /tmp. On Windows what GetTempPathW gives, in
  // long form. The empty string when the folder does not exist.
  static std::string GetTempPath();
  // Folder and file name with exactly one separator between them.
  static std::string Combine(const std::string& folder, const std::string& name);
#ifdef _WIN32
  static constexpr char DirectorySeparatorChar = '\\';
#else
  static constexpr char DirectorySeparatorChar = '/';
#endif
};
