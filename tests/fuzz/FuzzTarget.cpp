// libFuzzer entry of one target; BF_FUZZ_BODY names its body in FuzzBodies.h.
#include "FuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BF_FUZZ_BODY(data, size);
  return 0;
}
