#include "AutoGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Signals.h"

namespace
{

constexpr int kRate = 44100;
const double kCoeff = std::exp(-1.6666666666666667 / kRate); // 0.6 s one-pole

struct Block
{
  std::vector<std::vector<double>> channels;
  std::vector<double*> pointers;
  Block(int chans, std::size_t frames, double value = 0.0)
      : channels(static_cast<std::size_t>(chans), std::vector<double>(frames, value))
  {
    for (auto& c : channels)
      pointers.push_back(c.data());
  }
  double** data() { return pointers.data(); }
  int frames() const { return static_cast<int>(channels[0].size()); }
};

// The target gain the smoother moved towards during one block, from the gains before and after
// it: s1 = (s0 - t) k^n + t (both smoothing coefficients are equal).
double TargetGainOver(AutoGainLUFSIntegrated& meter, Block& block)
{
  const double before = meter.GetCurrentGain();
  meter.Process(block.data(), block.frames());
  const double kn = std::pow(kCoeff, block.frames());
  return (meter.GetCurrentGain() - before * kn) / (1.0 - kn);
}

TEST(AutoGain, FreshMeterReadsTheFloorAndTheGainRisesAtMostThirtyDB)
{
  AutoGainLUFSIntegrated meter(2, kRate);
  EXPECT_EQ(meter.GetMaxInputLevel(), -70.0);
  meter.SetGateLevel(-100.0);
  meter.SetTargetLevel(-24.0); // -70 -> -24 would be +46 dB
  EXPECT_EQ(meter.GetCurrentGain(), 1.0);

  Block silence(2, 4410);
  meter.Process(silence.data(), silence.frames());
  const double limit = std::pow(10.0, 30.0 / 20.0); // 31.62
  EXPECT_NEAR(meter.GetCurrentGain(), limit * (1.0 - std::pow(kCoeff, 4410)), 1e-9);
  EXPECT_EQ(meter.GetMaxInputLevel(), -70.0) << "silence stays at the floor";
}

TEST(AutoGain, LevelsBelowTheGateNeverMoveTheGain)
{
  AutoGainLUFSIntegrated meter(2, kRate);
  meter.SetGateLevel(-60.0);
  meter.SetTargetLevel(-24.0); // the level reads -70, below the gate
  Block silence(2, 1000);
  meter.Process(silence.data(), silence.frames());
  EXPECT_NEAR(meter.GetCurrentGain(), 1.0 - std::pow(kCoeff, 1000), 1e-12);
}

TEST(AutoGain, EmptyBlockReadsTheLevelButLeavesTheSmootherAlone)
{
  AutoGainLUFSIntegrated meter(1, kRate);
  meter.SetGateLevel(-100.0);
  meter.SetTargetLevel(-24.0);
  Block empty(1, 0);
  meter.Process(empty.data(), 0);
  EXPECT_EQ(meter.GetCurrentGain(), 1.0);
}

TEST(AutoGain, TargetGainFollowsRisingLevelsOnly)
{
  AutoGainLUFSIntegrated meter(2, kRate);
  meter.SetGateLevel(-100.0);
  meter.SetTargetLevel(-24.0);

  // Two seconds of a stereo 997 Hz sine at 0.1 read -20 LUFS: target gain 10^(-4/20).
  const std::vector<double> loud = blocks_test::Sine(997.0, kRate, 0.1, 2 * kRate);
  Block block(2, 4410);
  double target = 0.0;
  for (std::size_t start = 0; start < loud.size(); start += 4410)
  {
    for (auto& c : block.channels)
      std::copy(loud.begin() + static_cast<std::ptrdiff_t>(start),
                loud.begin() + static_cast<std::ptrdiff_t>(start + 4410), c.begin());
    target = TargetGainOver(meter, block);
  }
  EXPECT_NEAR(target, std::pow(10.0, -4.0 / 20.0), 0.01);

  // Quieter material lowers the integrated loudness; the target gain stays.
  const std::vector<double> quiet = blocks_test::Sine(997.0, kRate, 0.05, 4410);
  for (int i = 0; i < 10; ++i)
  {
    for (auto& c : block.channels)
      c = quiet;
    EXPECT_NEAR(TargetGainOver(meter, block), target, 1e-9);
  }
  EXPECT_LT(meter.GetMaxInputLevel(), -20.1);
}

struct LoudnessCase
{
  int chans;
  int active; // the one channel carrying the sine; -1 for all
  double expectedLUFS;
};

class Loudness : public testing::TestWithParam<LoudnessCase>
{
};

// BS.1770 integrated loudness of a 997 Hz sine of amplitude 0.1 at 48 kHz, worked from the
// published K-weighting coefficients and channel weights (surround channels 1.41, no role 0).
TEST_P(Loudness, IntegratedLoudnessOfASineByChannelRole)
{
  const LoudnessCase& c = GetParam();
  AutoGainLUFSIntegrated meter(c.chans, 48000);
  const std::vector<double> sine = blocks_test::Sine(997.0, 48000, 0.1, 3 * 48000);
  Block block(c.chans, sine.size());
  for (int j = 0; j < c.chans; ++j)
    if (c.active < 0 || c.active == j) block.channels[j] = sine;
  meter.Process(block.data(), block.frames());
  EXPECT_NEAR(meter.GetMaxInputLevel(), c.expectedLUFS, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Loudness,
                         testing::Values(LoudnessCase{1, 0, -23.0103},  // centre
                                         LoudnessCase{2, -1, -20.0000}, // left + right
                                         LoudnessCase{3, 2, -23.0103},  // centre of L R C
                                         LoudnessCase{5, 3, -21.5181},  // left surround
                                         LoudnessCase{6, 4, -21.5181},  // left surround
                                         LoudnessCase{6, 3, -70.0}));   // no role: silence

} // namespace
