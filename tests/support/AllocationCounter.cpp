#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> gCount{0};
std::atomic<std::size_t> gLargest{0};
}  // namespace

long AllocationCount() { return gCount.load(); }
std::size_t LargestAllocation() { return gLargest.load(); }
void ResetLargestAllocation() { gLargest = 0; }

// GCC pairs the inlined malloc below with deletes elsewhere and warns of a mismatch that is not
// there: both replacements go through malloc and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  ++gCount;
  std::size_t seen = gLargest.load();
  while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
