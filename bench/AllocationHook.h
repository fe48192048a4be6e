#pragma once
// The benchmark program's own allocator hook: every allocation through the global operator new is
// counted, with the bytes it asked for, so that a benchmark can report the heap an object holds.

#include <cstdint>

namespace VelmarBench
{

struct HeapFigures
{
  std::int64_t allocations = 0; // operator new calls so far
  std::int64_t bytesHeld = 0;   // bytes asked for and not yet given back
};

HeapFigures HeapNow();

} // namespace VelmarBench
