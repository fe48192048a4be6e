#pragma once
// A seam in the test program's global operator new, which the plug-in library loaded with dlopen
// also allocates through: count a thread's allocations, make one of them fail, or watch them.

namespace velmar_test
{

// Allocations made so far on the calling thread.
long ThreadAllocations();

// Blocks allocated through operator new and not yet deleted, over all threads.
long LiveAllocations();

// The calling thread's n-th allocation from now (1 = the next) throws std::bad_alloc; 0 disarms.
// The failure is taken once.
void FailThreadAllocation(long n);

// Called on the calling thread before each of its allocations until cleared (nullptr). The watcher's
// own allocations are not watched.
using AllocationWatcher = void (*)(void* context);
void WatchThreadAllocations(AllocationWatcher watcher, void* context);

} // namespace velmar_test
