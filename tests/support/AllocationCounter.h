// Heap allocations made through operator new, for tests and benchmarks that must show a path
// allocates nothing (or nothing large). Add AllocationCounter.cpp to the program's sources: it
// replaces the global operator new and delete.
#pragma once

#include <cstddef>

long AllocationCount();          // since the program started
std::size_t LargestAllocation();  // since the last reset
void ResetLargestAllocation();
