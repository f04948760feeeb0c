// Reads one component record from a file and says how it went; run under /usr/bin/time -v to
// see what the reader made of the input at its peak (bench/filer/peak_memory.sh).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/Exceptions.h"
#include "core/Filer.h"
#include "core/Streams.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s record.bin\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    TCustomMemoryStream stream(bytes.data(), bytes.size());
    const TStoredComponent record = ReadComponentRecord(stream);
    std::printf("%zu bytes: read, %zu properties\n", bytes.size(), record.Properties.size());
  } catch (const Exception& e) {
    std::printf("%zu bytes: %s\n", bytes.size(), e.Message().c_str());
  }
  return 0;
}
