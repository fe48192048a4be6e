// The heap one plug-in instance holds after construction, counted by the program's allocator hook.
// Each iteration constructs and destroys one object; the time is that of construction and teardown.

#include "AllocationHook.h"
#include "BenchSupport.h"

#include "AutoSideEQ.h"
#include "CorrelationMeter.h"
#include "eqBand.h"

#include <memory>

namespace
{

// Each iteration reads the counted heap before and after make(); the object is still alive at the
// second reading, so the difference is what construction allocated and still holds, including the
// object itself, which make_unique allocates through operator new.
template <class Make> void RunHeld(benchmark::State& state, Make&& make)
{
  VelmarBench::HeapFigures held{};
  for (auto _ : state)
  {
    const VelmarBench::HeapFigures before = VelmarBench::HeapNow();
    auto object = make();
    const VelmarBench::HeapFigures after = VelmarBench::HeapNow();
    // Overwritten on every iteration, so the counters report the last iteration's figures; bytes
    // are the sizes asked of operator new, without the hook's 16-byte header or malloc's own
    // overhead.
    held = {after.allocations - before.allocations, after.bytesHeld - before.bytesHeld};
    benchmark::DoNotOptimize(object.get());
  }
  // Memory taken with malloc directly does not pass through the hook and appears in neither
  // counter.
  state.counters["heap_bytes"] = static_cast<double>(held.bytesHeld);
  state.counters["heap_allocations"] = static_cast<double>(held.allocations);
}

void BM_Heap_Plugin(benchmark::State& state)
{
  RunHeld(state,
          [] { return std::make_unique<VelmarDuskfield>(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"}); });
}

void BM_Heap_CorrelationMeter(benchmark::State& state)
{
  RunHeld(state, [] { return std::make_unique<Velmar::CorrelationMeter>(); });
}

void BM_Heap_AutoSideEQ(benchmark::State& state)
{
  RunHeld(state, [] { return std::make_unique<Velmar::AutoSideEQ>(); });
}

void BM_Heap_eqBand(benchmark::State& state)
{
  RunHeld(state, [] { return std::make_unique<eqBand>(); });
}

BENCHMARK(BM_Heap_Plugin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Heap_CorrelationMeter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Heap_AutoSideEQ)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Heap_eqBand)->Unit(benchmark::kMicrosecond);

} // namespace
