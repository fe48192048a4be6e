/*
 * Replaces the program's global operator new and delete so tests can count, fail or watch
 * allocations. Each new first calls the calling thread's watcher, if one is set and it is not
 * already running. It then increments that thread's count, throws bad_alloc if the count has
 * reached the armed number, and otherwise mallocs a block. The process-wide live count goes up for
 * each block handed out and down when delete gets a non-null pointer.
 */
#include "AllocationSeam.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

struct ThreadSeam
{
  long allocations = 0;
  long failAt = 0; // allocation number that throws, 0 for none
  velmar_test::AllocationWatcher watcher = nullptr;
  void* context = nullptr;
  bool inWatcher = false;
};
thread_local ThreadSeam tSeam;
std::atomic<long> gLive{0};

} // namespace

long velmar_test::ThreadAllocations() { return tSeam.allocations; }

long velmar_test::LiveAllocations() { return gLive.load(); }

// The fail point is stored as an absolute count: with 10 allocations made and n = 3, failAt is 13.
// Any n of 0 or less disarms.
void velmar_test::FailThreadAllocation(long n) { tSeam.failAt = n > 0 ? tSeam.allocations + n : 0; }

void velmar_test::WatchThreadAllocations(AllocationWatcher watcher, void* context)
{
  tSeam.watcher = watcher;
  tSeam.context = context;
}

// GCC cannot see that every pointer freed below came from the malloc in operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
  ThreadSeam& seam = tSeam;
  if (seam.watcher && !seam.inWatcher)
  {
    // The watcher may itself allocate, which re-enters operator new; the flag stops that from
    // calling the watcher again.
    seam.inWatcher = true;
    seam.watcher(seam.context);
    seam.inWatcher = false;
  }
  if (++seam.allocations == seam.failAt)
  {
    // The fail point is disarmed before throwing, so only one allocation fails.
    seam.failAt = 0;
    throw std::bad_alloc();
  }
  // Asking for at least 1 byte gives a zero-size request its own block rather than a possible
  // null.
  if (void* p = std::malloc(size == 0 ? 1 : size))
  {
    gLive.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
  if (p)
    gLive.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
