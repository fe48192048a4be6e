#pragma once
// Counts every allocation made through the global operator new of the program that links
// AllocationCounter.cpp.

namespace velmar_test
{

long AllocationCount();
// Allocations made so far on the calling thread.
long ThreadAllocationCount();

} // namespace velmar_test
