// Processing must not allocate: this program counts every allocation made through operator new.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"
#include "EngineTestSupport.h"

namespace
{

using engine_test::Mirrored;
using engine_test::Noise;

TEST(EngineAllocation, SteadyProcessingAllocatesNothingAndTheScratchGrowsOnlyForLongerBlocks)
{
  auto meter = std::make_unique<Velmar::CorrelationMeter>();
  auto sideEQ = std::make_unique<Velmar::AutoSideEQ>();
  auto width = std::make_unique<Velmar::AutoWidth>();
  Noise noise(1);
  // The buffers hold 1024 frames, the longest block run below, and the right channel is the left
  // scaled by -0.5.
  auto block = Mirrored(noise, -0.5, 1024);
  std::vector<double> mid(block.left), side(block.right);

  const auto run = [&](int n, int times) {
    for (int k = 0; k < times; ++k)
    {
      meter->ProcessInput(block.left.data(), block.right.data(), n);
      sideEQ->SetBandGains({static_cast<double>(k % 3), 1.0, 0.0, -1.0, 0.0, 2.0, 0.0});
      sideEQ->SetAmount(0.5 + (k % 2) * 0.5);
      sideEQ->ProcessSide(side.data(), n);
      // The value cycles through 0, 0.2, 0.4 and 0.6, so the side gain is recomputed with a
      // changed target on each block.
      width->SetMinCorrelationAndComputeSideGain(0.2 * (k % 4));
      width->ProcessMS(mid.data(), side.data(), n);
      meter->ProcessOutput(block.left.data(), block.right.data(), n);
      meter->UpdatePostEqWideband(block.left.data(), block.right.data(), n);
    }
  };

  run(512, 2); // the analyser's scratch grows to 512
  // The baseline is taken after the warm-up, so only allocations made by the later calls are
  // counted.
  const long before = velmar_test::AllocationCount();
  run(512, 50);
  // A shorter block must reuse the scratch already sized for 512 frames.
  run(256, 50);
  // Resets between runs must not allocate either.
  meter->Reset();
  sideEQ->Reset();
  run(512, 10);
  EXPECT_EQ(velmar_test::AllocationCount(), before);

  run(1024, 1);
  EXPECT_GT(velmar_test::AllocationCount(), before); // a longer block grows the scratch once
  // This new count becomes the baseline once the scratch has grown to 1024 frames.
  const long grown = velmar_test::AllocationCount();
  run(1024, 10);
  EXPECT_EQ(velmar_test::AllocationCount(), grown);
}

} // namespace
