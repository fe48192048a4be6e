// A restored state reaches the audio thread without allocations there: the engines' readers store
// values that the next blocks hand to the filters, and those blocks must not touch the heap.

#include "AllocationCounter.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

namespace
{

TEST(StateAllocation, BlocksAfterARestoreAllocateNothing)
{
  PluginTest::TestPlugin plugin;
  plugin.Prepare(48000.0, 512);
  PluginTest::StereoBlock block(512);
  for (int i = 0; i < 512; ++i)
  {
    block.inL[i] = 0.3 * PluginTest::Sine(900, 48000, i);
    block.inR[i] = 0.3 * PluginTest::Sine(900, 48000, i, 1.0);
  }
  block.Process(plugin); // prepares the frame

  // Everything a record can move on the audio path: filter settings, gains, amount, learning.
  const nlohmann::json record = {
    {"autoSideEQ",
     {{"amount", 1.5},
      {"bandFreqs", {9000.0, 4000.0, 2000.0, 1000.0, 500.0, 250.0, 120.0}},
      {"bandQ", {0.7, 1.0, 2.0, 3.0, 1.2, 0.9, 4.0}},
      {"bandGains", {3.0, -2.0, 1.0, 0.5, -4.0, 2.0, 6.0}},
      {"baseBandGains", {3.0, -2.0, 1.0, 0.5, -4.0, 2.0, 6.0}}}},
    {"autoWidth", {{"sideGain", 1.3}, {"smoothingCoeff", 0.99}}},
    {"correlationMeter",
     {{"bandLearned", {true, true, true, true, true, true, true}},
      {"minCorrelation", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}},
      {"widebandLearned", true},
      {"postEqWidebandLearned", true},
      {"postEqWidebandMinCorrelation", 0.3}}},
    {"params", {{{"name", "EQ Band 2"}, {"value", -3.0}}, {{"name", "Width"}, {"value", 80.0}}}},
  };
  const std::string text = record.dump();
  iplug::IByteChunk chunk;
  const auto length = static_cast<int32_t>(text.size());
  chunk.Put(&length);
  chunk.PutBytes(text.data(), length);
  ASSERT_EQ(plugin.UnserializeState(chunk, 0), chunk.Size());

  const long before = velmar_test::AllocationCount();
  for (int b = 0; b < 20; ++b)
    block.Process(plugin);
  EXPECT_EQ(velmar_test::AllocationCount() - before, 0);
  EXPECT_TRUE(plugin.IsLearningDone()) << "the counted blocks took the restored analysis";
  EXPECT_DOUBLE_EQ(plugin.GetAutoSideEQ().GetBandGainDB(2), -3.0);
}

} // namespace
