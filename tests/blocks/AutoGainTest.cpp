#include "AutoGain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <ebur128.h>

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
// The meter keeps its blocks in 0.1 LU bins and reads the bin's centre: within 0.05 LU.
TEST_P(Loudness, IntegratedLoudnessOfASineByChannelRole)
{
  const LoudnessCase& c = GetParam();
  AutoGainLUFSIntegrated meter(c.chans, 48000);
  const std::vector<double> sine = blocks_test::Sine(997.0, 48000, 0.1, 3 * 48000);
  Block block(c.chans, sine.size());
  for (int j = 0; j < c.chans; ++j)
    if (c.active < 0 || c.active == j)
      block.channels[j] = sine;
  meter.Process(block.data(), block.frames());
  EXPECT_NEAR(meter.GetMaxInputLevel(), c.expectedLUFS, 0.05 + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Loudness,
                         testing::Values(LoudnessCase{1, 0, -23.0103},  // centre
                                         LoudnessCase{2, -1, -20.0000}, // left + right
                                         LoudnessCase{3, 2, -23.0103},  // centre of L R C
                                         LoudnessCase{5, 3, -21.5181},  // left surround
                                         LoudnessCase{6, 4, -21.5181},  // left surround
                                         LoudnessCase{6, 3, -70.0},     // no role: silence
                                         // 4 and 7 or more channels keep libebur128's defaults:
                                         // four channels are left, right, left and right
                                         // surround; more follow its documented map (0 left,
                                         // 1 right, 2 centre, 3 none, 4 and 5 surround, then
                                         // none).
                                         LoudnessCase{4, 0, -23.0103}, // left
                                         LoudnessCase{4, 2, -21.5181}, // left surround
                                         LoudnessCase{4, 3, -21.5181}, // right surround
                                         LoudnessCase{7, 2, -23.0103}, // centre
                                         LoudnessCase{7, 3, -70.0},    // no role
                                         LoudnessCase{7, 5, -21.5181}, // right surround
                                         LoudnessCase{7, 6, -70.0},    // no role
                                         LoudnessCase{8, 7, -70.0}));  // no role

// The meter keeps block loudness in a histogram instead of a list of every block. Against the
// exact integrated loudness (libebur128's plain integrated mode, run here beside it) it reads
// within half a 0.1 LU bin, at every point of a programme whose level moves, so that the
// relative gate matters.
TEST(AutoGain, HistogramReadingStaysWithinHalfABinOfTheExactIntegratedLoudness)
{
  constexpr int kChans = 2;
  AutoGainLUFSIntegrated meter(kChans, kRate);
  struct Destroy
  {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
  };
  std::unique_ptr<ebur128_state, Destroy> exact(ebur128_init(kChans, kRate, EBUR128_MODE_I));
  ebur128_set_channel(exact.get(), 0, EBUR128_LEFT);
  ebur128_set_channel(exact.get(), 1, EBUR128_RIGHT);

  // Half-second steps of a 440 Hz and 3 kHz mix between -50 and -6 dBFS, 20 s in all.
  const double amplitudes[] = {0.5, 0.02, 0.25, 0.003, 0.1, 0.4, 0.05, 0.01};
  Block block(kChans, kRate / 2);
  std::vector<double> interleaved(kChans * block.channels[0].size());
  double largest = 0.0;
  for (int step = 0; step < 40; ++step)
  {
    const double a = amplitudes[step % 8];
    for (std::size_t i = 0; i < block.channels[0].size(); ++i)
    {
      const double t = static_cast<double>(step * (kRate / 2) + static_cast<int>(i)) / kRate;
      const double v =
        a * (0.7 * std::sin(2.0 * std::numbers::pi * 440.0 * t) + 0.3 * std::sin(2.0 * std::numbers::pi * 3000.0 * t));
      block.channels[0][i] = v;
      block.channels[1][i] = 0.5 * v;
      interleaved[2 * i] = v;
      interleaved[2 * i + 1] = 0.5 * v;
    }
    meter.Process(block.data(), block.frames());
    ebur128_add_frames_double(exact.get(), interleaved.data(), block.channels[0].size());
    double reference = -HUGE_VAL;
    ASSERT_EQ(ebur128_loudness_global(exact.get(), &reference), EBUR128_SUCCESS);
    if (reference < -70.0)
      continue; // nothing above the absolute gate yet: the meter reads -70
    const double difference = std::fabs(meter.GetMaxInputLevel() - reference);
    largest = std::max(largest, difference);
    EXPECT_LE(difference, 0.05 + 1e-9) << "after " << (step + 1) * 0.5 << " s";
  }
  EXPECT_GT(largest, 0.0) << "the comparison ran";
}

// Blocks of 4410 frames of a stereo 997 Hz sine of the given amplitude, from second `from` on.
std::vector<Block> SineBlocks(double amplitude, int count, int from = 0)
{
  std::vector<Block> blocks;
  for (int b = 0; b < count; ++b)
  {
    blocks.emplace_back(2, 4410);
    for (auto& channel : blocks.back().channels)
      for (std::size_t i = 0; i < 4410; ++i)
        channel[i] = amplitude * std::sin(2.0 * std::numbers::pi * 997.0 *
                                          static_cast<double>((from * 10 + b) * 4410 + static_cast<int>(i)) / kRate);
  }
  return blocks;
}

AutoGainLUFSIntegrated& Feed(AutoGainLUFSIntegrated& meter, std::vector<Block>& blocks)
{
  for (Block& block : blocks)
    meter.Process(block.data(), block.frames());
  return meter;
}

// A sample that is not finite is left out of the measurement: over 15 s of -6 dBFS material the
// meter reads what it reads without the frame that held it, wherever that was.
TEST(AutoGain, FramesThatAreNotFiniteAreLeftOut)
{
  struct Case
  {
    int block, frame, channel;
    double value;
  } cases[] = {{0, 0, 0, std::nan("")}, {1, 5, 1, HUGE_VAL}, {10, 100, 0, std::nan("")}, {10, 4409, 1, -HUGE_VAL}};
  for (const Case& c : cases)
  {
    std::vector<Block> spoilt = SineBlocks(0.5, 150);
    spoilt[c.block].channels[c.channel][c.frame] = c.value;
    std::vector<Block> kept = SineBlocks(0.5, 150);
    Block shorter(2, 4409);
    for (int j = 0; j < 2; ++j)
    {
      auto& from = kept[c.block].channels[j];
      std::copy(from.begin(), from.begin() + c.frame, shorter.channels[j].begin());
      std::copy(from.begin() + c.frame + 1, from.end(), shorter.channels[j].begin() + c.frame);
    }
    kept[c.block] = std::move(shorter);

    AutoGainLUFSIntegrated a(2, kRate), b(2, kRate);
    for (AutoGainLUFSIntegrated* meter : {&a, &b})
    {
      meter->SetGateLevel(-100.0);
      meter->SetTargetLevel(-24.0);
    }
    const double level = Feed(a, spoilt).GetMaxInputLevel();
    EXPECT_EQ(level, Feed(b, kept).GetMaxInputLevel()) << c.block << "/" << c.frame;
    EXPECT_NEAR(level, -6.02, 0.1) << "a stereo sine at 0.5";
    EXPECT_NEAR(a.GetCurrentGain(), b.GetCurrentGain(), 1e-4) << "one frame more of smoothing";
  }
}

// ImplReset starts the measurement and the gain afresh: after a spike (a block of 1e300, or one
// that is not finite) and a reset, five seconds of -20 dBFS material give the level and the gain a
// new object gives (its gain -4 dB towards the -24 target).
TEST(AutoGain, ImplResetLeavesTheMeterAsANewOne)
{
  for (double spike : {1e300, std::nan("")})
  {
    AutoGainLUFSIntegrated reused(2, kRate), fresh(2, kRate);
    for (AutoGainLUFSIntegrated* meter : {&reused, &fresh})
    {
      meter->SetGateLevel(-100.0);
      meter->SetTargetLevel(-24.0);
    }
    std::vector<Block> before = SineBlocks(0.3, 20);
    Feed(reused, before);
    Block bad(2, 4410, spike);
    reused.Process(bad.data(), bad.frames());
    reused.ImplReset();

    std::vector<Block> after = SineBlocks(0.1, 50, 2);
    std::vector<Block> same = after;
    Feed(reused, after);
    Feed(fresh, same);
    EXPECT_EQ(reused.GetMaxInputLevel(), fresh.GetMaxInputLevel()) << spike;
    EXPECT_EQ(reused.GetCurrentGain(), fresh.GetCurrentGain()) << spike;
    EXPECT_NEAR(20.0 * std::log10(fresh.GetCurrentGain()), -4.0, 0.1);
  }
}

} // namespace
