// The audio thread allocates only when a block is longer than any before. After the first block has
// prepared the frame, whole learning runs (both hand-over stages included) must not touch the heap.
// Every allocation of the program is counted through the global operator new.

#include "AllocationCounter.h"
#include "PluginTestSupport.h"

#include "LearningClock.h"

#include <gtest/gtest.h>

namespace
{

using PluginTest::TestPlugin;

struct AllocationCase
{
  const char* what;
  double hostRate;
  int channels;
  std::vector<int> blockSizes; // cycled; the first block is the longest
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.what; }

class SteadyState : public ::testing::TestWithParam<AllocationCase>
{
};

TEST_P(SteadyState, ProcessingAllocatesNothing)
{
  const AllocationCase& c = GetParam();
  TestPlugin plugin;
  plugin.Prepare(c.hostRate, c.blockSizes.front(), c.channels);
  plugin.SetTransportIsRunning(true);
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);

  const int maxBlock = c.blockSizes.front();
  std::vector<double> l(maxBlock), r(maxBlock), outL(maxBlock), outR(maxBlock);
  double* ins[] = {l.data(), r.data()};
  double* outs[] = {outL.data(), outR.data()};
  long frame = 0;
  auto block = [&](int n) {
    for (int i = 0; i < n; ++i, ++frame)
    {
      l[i] = 0.2 * PluginTest::Sine(10000, 48000, frame) + 0.2 * PluginTest::Sine(1250, 48000, frame) +
             0.2 * PluginTest::Sine(160, 48000, frame);
      r[i] = 0.2 * PluginTest::Sine(10000, 48000, frame, 0.6) + 0.2 * PluginTest::Sine(1250, 48000, frame, 2.0) +
             0.2 * PluginTest::Sine(160, 48000, frame, 1.0);
    }
    plugin.ProcessAudio(ins, outs, n);
    clock.AdvanceFrames(n, 48000);
  };

  block(maxBlock); // prepares the frame and sizes every buffer
  long blocks = 0;
  const long before = velmar_test::AllocationCount();
  while (frame < 48000L * 20)
    block(c.blockSizes[static_cast<size_t>(blocks++) % c.blockSizes.size()]);
  const long allocations = velmar_test::AllocationCount() - before;

  EXPECT_EQ(allocations, 0) << "over " << blocks << " blocks";
  if (c.channels == 2)
  {
    EXPECT_TRUE(plugin.IsLearningDone()) << "the counted blocks include both hand-over stages";
  }
}

INSTANTIATE_TEST_SUITE_P(
  Cases, SteadyState,
  ::testing::Values(AllocationCase{"stereo_512", 48000.0, 2, {512}}, AllocationCase{"mono_512", 48000.0, 1, {512}},
                    AllocationCase{"shorter_blocks_after_a_long_one", 48000.0, 2, {2048, 64, 1000, 513}},
                    AllocationCase{"fractional_rate_prepares_every_block", 48000.25, 2, {512}}),
  [](const auto& info) { return std::string(info.param.what); });

} // namespace
