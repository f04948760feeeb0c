// libFuzzer target: arbitrary bytes into the component record reader. Our exceptions are the
// expected way to refuse bad data; anything else (a crash, a sanitizer report, another
// exception) is a finding. A record that reads must also survive writing and reading again.
#include <cstdint>
#include <cstdlib>

#include "core/Exceptions.h"
#include "core/Filer.h"
#include "core/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TStoredComponent record;
  try {
    TCustomMemoryStream stream(data, size);
    record = ReadComponentRecord(stream);
  } catch (const Exception&) {
    return 0;
  }
  TMemoryStream written;
  try {
    WriteComponentRecord(written, record);
  } catch (const EWriteError&) {
    // Only what the format cannot hold is refused; nothing read from it can be such a value.
    std::abort();
  }
  TCustomMemoryStream again(written.Bytes().data(), written.Bytes().size());
  if (!(ReadComponentRecord(again) == record)) std::abort();
  return 0;
}
