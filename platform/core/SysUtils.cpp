#include "core/SysUtils.h"

#include "core/System.h"

namespace {

// The generator's state; 0 until the platform's start-up calls Randomize.
uint32_t gRandSeed = 0;

std::function<uint32_t()>& TickSource() {
  static std::function<uint32_t()> source;
  return source;
}

}  // namespace

int32_t Random(int32_t n) {
  gRandSeed = gRandSeed * 134775813u + 1u;  // uint32_t arithmetic wraps mod 2^32
  // High half of the signed 64-bit product: 0 .. n-1 for n > 0 (and n .. -1 for n < 0).
  return static_cast<int32_t>((static_cast<int64_t>(n) * static_cast<int64_t>(gRandSeed)) >> 32);
}

void Randomize() { gRandSeed = static_cast<uint32_t>(HighResolutionCounter()); }

uint32_t RandSeed() { return gRandSeed; }

void SetRandSeed(uint32_t seed) { gRandSeed = seed; }

bool SameText(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

uint32_t GetTickCount() {
  const auto& source = TickSource();
  if (source) return source();
  return SystemTickCount();
}

void SetTickSource(std::function<uint32_t()> source) { TickSource() = std::move(source); }

std::string TPath::Combine(const std::string& folder, const std::string& name) {
  // Without a folder the name stays as it is (relative), rather than landing at the root.
  if (folder.empty()) return name;
  const size_t folderEnd = folder.find_last_not_of(DirectorySeparatorChar);
  const size_t nameStart = name.find_first_not_of(DirectorySeparatorChar);
  std::string path = folderEnd == std::string::npos ? std::string() : folder.substr(0, folderEnd + 1);
  path += DirectorySeparatorChar;
  if (nameStart != std::string::npos) path += name.substr(nameStart);
  return path;
}
