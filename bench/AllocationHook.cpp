#include "AllocationHook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<std::int64_t> gAllocations{0};
std::atomic<std::int64_t> gBytesHeld{0};

// Each block carries the size it was asked for in front of it; 16 bytes keep malloc's alignment.
constexpr std::size_t kHeader = 16;
} // namespace

VelmarBench::HeapFigures VelmarBench::HeapNow() { return {gAllocations.load(), gBytesHeld.load()}; }

// GCC cannot see that every pointer freed below came from the malloc in operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block)
    throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  gBytesHeld.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  return block + kHeader;
}

void operator delete(void* p) noexcept
{
  if (!p)
    return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  gBytesHeld.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block)), std::memory_order_relaxed);
  std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
