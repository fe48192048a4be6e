#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using PluginTest::ExpectArrayNear;
using PluginTest::Sine;
using PluginTest::StereoBlock;
using PluginTest::TestPlugin;

namespace
{

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

using Bands = std::array<double, 7>;

struct Informed : iplug::IHostCallbacks
{
  std::vector<std::pair<int, double>> changes;
  void InformParamChange(int idx, double normalized) override { changes.emplace_back(idx, normalized); }
};

// A partly decorrelated stereo signal well above the analyser's level gate.
void FillStereo(StereoBlock& block, long start)
{
  for (size_t i = 0; i < block.inL.size(); ++i)
  {
    const long frame = start + static_cast<long>(i);
    block.inL[i] = 0.3 * Sine(440, kRate, frame) + 0.2 * Sine(2900, kRate, frame);
    block.inR[i] = 0.3 * Sine(440, kRate, frame, 0.8) + 0.2 * Sine(2900, kRate, frame, 2.0);
  }
}

void RunBlocks(TestPlugin& plugin, int blocks, long& frame)
{
  StereoBlock block(kBlock);
  for (int b = 0; b < blocks; ++b, frame += kBlock)
  {
    FillStereo(block, frame);
    block.Process(plugin);
  }
}

// Gains by hand: (|minimum| - target) x 6 dB, limited to +-6 dB, targets {0.3, 0.2, 0.2, 0.2, 0.5, 0.5, 0.8}.
struct WriteBackCase
{
  const char* what;
  Bands minima;
  Bands gains;
};

class BandGainWriteBack : public ::testing::TestWithParam<WriteBackCase>
{
};

TEST_P(BandGainWriteBack, LearnedBandsBecomeParameterValuesAndDefaults)
{
  const WriteBackCase& c = GetParam();
  TestPlugin plugin;
  Informed host;
  plugin.SetHostCallbacks(&host);
  plugin.Prepare(kRate, kBlock);
  plugin.InjectLearning(c.minima, false);
  long frame = 0;
  RunBlocks(plugin, 1, frame);

  EXPECT_TRUE(plugin.mTargetsApplied.load());
  ExpectArrayNear(plugin.BandParamValues(), c.gains, 1e-12, "value");
  ExpectArrayNear(plugin.BandParamDefaults(), c.gains, 1e-12, "default");
  ASSERT_EQ(host.changes.size(), 7u);
  for (int b = 0; b < 7; ++b)
  {
    EXPECT_EQ(host.changes[b].first, kEQBand0 + b);
    EXPECT_NEAR(host.changes[b].second, (c.gains[b] + 6.0) / 12.0, 1e-12);
  }
  // Until the parameter hook runs, the equaliser keeps following the previous per-band gains.
  ExpectArrayNear(plugin.GetAutoSideEQ().GetBandGainsDB(), Bands{}, 0.0, "equaliser gain");

  RunBlocks(plugin, 3, frame);
  EXPECT_EQ(host.changes.size(), 7u) << "the first stage runs once";
}

INSTANTIATE_TEST_SUITE_P(
  Cases, BandGainWriteBack,
  ::testing::Values(WriteBackCase{"mixed", {0.9, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {3.6, 1.8, 1.8, 1.8, 0.0, 0.0, -1.8}},
                    WriteBackCase{
                      "anti_phase_band_0", {-0.9, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {3.6, 1.8, 1.8, 1.8, 0.0, 0.0, -1.8}},
                    WriteBackCase{"all_0_9", {0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, {3.6, 4.2, 4.2, 4.2, 2.4, 2.4, 0.6}},
                    WriteBackCase{"all_0", {0, 0, 0, 0, 0, 0, 0}, {-1.8, -1.2, -1.2, -1.2, -3.0, -3.0, -4.8}},
                    WriteBackCase{"limited", {-1, 1, 1, 1, 1, 1, 1}, {4.2, 4.8, 4.8, 4.8, 3.0, 3.0, 1.2}}),
  [](const auto& info) { return std::string(info.param.what); });

TEST(LearningHandOver, AnnouncedLearningKeepsTheParametersUnwritten)
{
  TestPlugin plugin;
  Informed host;
  plugin.SetHostCallbacks(&host);
  plugin.Prepare(kRate, kBlock);
  plugin.mLearningDone.exchange(true);
  plugin.InjectLearning({0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, false);
  long frame = 0;
  RunBlocks(plugin, 1, frame);

  ExpectArrayNear(plugin.BandParamValues(), Bands{}, 0.0, "value");
  ExpectArrayNear(plugin.BandParamDefaults(), Bands{}, 0.0, "default");
  EXPECT_TRUE(host.changes.empty());
  Bands base{};
  for (int b = 0; b < 7; ++b)
    base[b] = plugin.GetAutoSideEQ().mBaseBandGains[b].load();
  ExpectArrayNear(base, {3.6, 4.2, 4.2, 4.2, 2.4, 2.4, 0.6}, 1e-12, "base gain");
}

TEST(LearningHandOver, BandGainParametersDriveTheEqualiser)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  plugin.SetParam(kEQBand0 + 3, 2.5);
  plugin.SetParam(kEQBand6, -4.0);
  EXPECT_DOUBLE_EQ(plugin.mBandGainsDB[3].load(), 2.5);
  long frame = 0;
  RunBlocks(plugin, 1, frame);
  ExpectArrayNear(plugin.GetAutoSideEQ().GetBandGainsDB(), {0, 0, 0, 2.5, 0, 0, -4.0}, 1e-12, "equaliser gain");
}

struct WidthCase
{
  const char* what;
  double widthPercent;
  double postEqMinimum;
  double storedSideGain;    // computed: (max(0, m) + 1) x width
  double effectiveSideGain; // as processed: limited to 0..2
};

class WidthAfterLearning : public ::testing::TestWithParam<WidthCase>
{
};

TEST_P(WidthAfterLearning, SideGainFollowsTheLearnedMinimumAndWidth)
{
  const WidthCase& c = GetParam();
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  plugin.SetParam(kWidth, c.widthPercent);

  // Pure side signal in: L = s, R = -s, so the output is the side gain times the input.
  StereoBlock block(kBlock);
  auto run = [&](int blocks) {
    for (int b = 0; b < blocks; ++b)
    {
      for (int i = 0; i < kBlock; ++i)
      {
        block.inL[i] = 0.4 * Sine(1000, kRate, b * kBlock + i);
        block.inR[i] = -block.inL[i];
      }
      block.Process(plugin);
    }
  };
  run(10);
  EXPECT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.0) << "no effect before learning completes";
  EXPECT_FALSE(plugin.IsLearningDone());

  plugin.InjectLearning({0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, true, c.postEqMinimum);
  run(90); // about a second: the 20 ms glide has arrived
  EXPECT_NEAR(plugin.GetAutoWidth().GetSideGain(), c.storedSideGain, 1e-12);
  EXPECT_TRUE(plugin.IsLearningDone());
  // The equaliser is flat at 1 kHz here (all band gains 0 dB), so only the width stage acts.
  for (int i = 0; i < kBlock; ++i)
    ASSERT_NEAR(block.outL[i], block.inL[i] * c.effectiveSideGain, 1e-9) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, WidthAfterLearning,
                         ::testing::Values(WidthCase{"width_100", 100, 0.5, 1.5, 1.5},
                                           WidthCase{"negative_minimum", 100, -0.2, 1.0, 1.0},
                                           WidthCase{"width_0_removes_side", 0, 0.5, 0.0, 0.0},
                                           WidthCase{"width_200_limited", 200, 0.5, 3.0, 2.0},
                                           WidthCase{"width_200_at_zero", 200, 0.0, 2.0, 2.0}),
                         [](const auto& info) { return std::string(info.param.what); });

// The amount scales every band gain in dB before it reaches the filters: 3 dB at 200 % sounds as 6 dB
// at 100 %, and any gain at 0 % sounds as 0 dB.
TEST(LearningHandOver, AutoEQAmountScalesTheBandGains)
{
  struct Setting
  {
    double autoEQ, band3Gain;
  };
  auto render = [](Setting setting) {
    TestPlugin plugin;
    plugin.Prepare(kRate, kBlock);
    plugin.SetParam(kAutoEQ, setting.autoEQ);
    plugin.SetParam(kEQBand0 + 3, setting.band3Gain);
    std::vector<double> left;
    StereoBlock block(kBlock);
    for (int b = 0; b < 30; ++b)
    {
      for (int i = 0; i < kBlock; ++i)
      {
        block.inL[i] = 0.3 * Sine(1250, kRate, b * kBlock + i) + 0.2 * Sine(300, kRate, b * kBlock + i);
        block.inR[i] = 0.1 * Sine(1250, kRate, b * kBlock + i, 1.0);
      }
      block.Process(plugin);
      left.insert(left.end(), block.outL.begin(), block.outL.end());
    }
    return left;
  };
  const auto at200 = render({200, 3.0});
  const auto at100 = render({100, 6.0});
  const auto off = render({0, 3.0});
  const auto flat = render({100, 0.0});
  const auto plain = render({100, 3.0});
  double difference = 0.0;
  for (size_t i = 0; i < at200.size(); ++i)
  {
    ASSERT_NEAR(at200[i], at100[i], 1e-12) << i;
    ASSERT_NEAR(off[i], flat[i], 1e-12) << i;
    difference = std::max(difference, std::abs(plain[i] - flat[i]));
  }
  EXPECT_GT(difference, 0.01) << "a 3 dB band gain is audible at 100 %";
}

TEST(LearningReset, TakesEffectAtTheNextBlockAndKeepsTheParameters)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  plugin.InjectLearning({0.9, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, true, 0.5);
  long frame = 0;
  RunBlocks(plugin, 2, frame);
  plugin.SetParam(kEQBand0, 3.6); // as the editor's announcement of the result would
  RunBlocks(plugin, 1, frame);
  ASSERT_TRUE(plugin.IsLearningDone());
  ASSERT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.5);
  ASSERT_NEAR(plugin.GetAutoSideEQ().GetBandGainDB(0), 3.6, 1e-12);

  plugin.ResetLearning();
  plugin.ResetRuntimeState();
  plugin.mEditorDirty.exchange(false);
  // Handed to the audio thread: nothing has been reset yet.
  EXPECT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 9);

  StereoBlock empty(0);
  empty.Process(plugin); // even a block without frames carries the reset out
  EXPECT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 0);
  for (int b = 0; b < 7; ++b)
    EXPECT_DOUBLE_EQ(plugin.GetCorrelationMeter().GetMinCorrelation(b), 1.0);
  EXPECT_FALSE(plugin.IsLearningDone());
  EXPECT_FALSE(plugin.mTargetsApplied.load());
  EXPECT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.0);
  EXPECT_TRUE(plugin.mEditorDirty.load());
  ExpectArrayNear(plugin.BandParamValues(), {3.6, 1.8, 1.8, 1.8, 0, 0, -1.8}, 1e-12, "value kept");
  ExpectArrayNear(plugin.BandParamDefaults(), {3.6, 1.8, 1.8, 1.8, 0, 0, -1.8}, 1e-12, "default kept");
  // The equaliser was zeroed by its reset and follows the band gain parameters again.
  EXPECT_DOUBLE_EQ(plugin.GetAutoSideEQ().GetBandGainDB(0), 0.0);
  RunBlocks(plugin, 1, frame);
  EXPECT_NEAR(plugin.GetAutoSideEQ().GetBandGainDB(0), 3.6, 1e-12);
}

// The editor re-announces every parameter with each learning result (with long blocks, after every
// block): only a real change of "Bypass" restarts the width stage, a repeated value leaves its gain.
TEST(LearningHandOver, RepeatedBypassValueKeepsTheSideGain)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  plugin.InjectLearning({0.9, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, true, 0.5);
  long frame = 0;
  RunBlocks(plugin, 3, frame);
  ASSERT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.5);

  for (int i = 0; i < plugin.NParams(); ++i)
    plugin.OnParamChange(i, iplug::kUnknown, -1);
  EXPECT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.5) << "Bypass announced again, still off";

  plugin.SetParam(kBypass, 1.0);
  EXPECT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.0) << "switched on";
  RunBlocks(plugin, 1, frame);
  plugin.SetParam(kBypass, 0.0);
  EXPECT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.0) << "switched off";
}

} // namespace
