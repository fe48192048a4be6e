// Audio that a strict host validator feeds: every rate from 8 kHz to 384 kHz (fractional ones too),
// blocks of 1 to 8192 frames changing block by block, mono and stereo, in place and in separate
// buffers, with silence, DC, full-scale square waves, denormal-range values, huge values, not-a-number
// and infinities. Every block: no sample that is not finite, none above full scale, and a block that
// the safety stage turned down (or muted) peaks at 0.999 at most; one channel that it left alone
// comes out as it went in. Afterwards a learning reset learns a known programme as a fresh instance
// would.

#include "Battery.h"
#include "PluginTestSupport.h"

#include "LearningClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace
{

using PluginTest::TestPlugin;

constexpr int kMaxBlock = 8192;
// The safety stage's ceiling for a block it scaled: 0.999, and the last bit that the scaling's
// product may round up.
constexpr double kScaledCeiling = 0.999 * (1.0 + 4.0 * std::numeric_limits<double>::epsilon());

enum class Signal
{
  Silence,
  DC,
  Square,
  Denormal,
  NonFinite,
  Huge,
  Noise,
  kCount
};

struct Stimulus
{
  std::vector<double> left, right;
  bool nonFinite = false;
};

// One block of the given kind, drawn from the case's generator.
void Fill(Battery::Rng& rng, Signal kind, int n, int channels, Stimulus& s)
{
  s.left.assign(static_cast<size_t>(n), 0.0);
  s.right.assign(static_cast<size_t>(n), 0.0);
  s.nonFinite = false;
  switch (kind)
  {
  case Signal::Silence:
    break;
  case Signal::DC:
  {
    const std::array<double, 6> levels{1.0, -1.0, 0.5, 1.5, -2.0, 0.999};
    const double l = rng.Pick(levels);
    const double r = rng.Chance(0.5) ? l : rng.Pick(levels);
    std::fill(s.left.begin(), s.left.end(), l);
    std::fill(s.right.begin(), s.right.end(), r);
    break;
  }
  case Signal::Square:
  {
    // Full scale, from the Nyquist rate (period 2) to low frequencies; the right channel the same,
    // inverted, or of another period.
    const long periodL = rng.Chance(0.3) ? 2 : rng.Int(2, 2000);
    const long periodR = rng.Chance(0.5) ? periodL : rng.Int(2, 2000);
    const double signR = rng.Chance(0.5) ? 1.0 : -1.0;
    for (int i = 0; i < n; ++i)
    {
      s.left[static_cast<size_t>(i)] = (i % periodL) < periodL / 2 ? 1.0 : -1.0;
      s.right[static_cast<size_t>(i)] = signR * ((i % periodR) < periodR / 2 ? 1.0 : -1.0);
    }
    break;
  }
  case Signal::Denormal:
  {
    const std::array<double, 6> tiny{std::numeric_limits<double>::denorm_min(),
                                     -std::numeric_limits<double>::denorm_min(),
                                     1e-310,
                                     -3e-320,
                                     std::numeric_limits<double>::min() / 2.0,
                                     0.0};
    for (int i = 0; i < n; ++i)
    {
      s.left[static_cast<size_t>(i)] = rng.Pick(tiny);
      s.right[static_cast<size_t>(i)] = rng.Pick(tiny);
    }
    break;
  }
  case Signal::NonFinite:
  {
    const std::array<double, 3> bad{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()};
    for (int i = 0; i < n; ++i)
    {
      s.left[static_cast<size_t>(i)] = 0.5 * std::sin(0.01 * i);
      s.right[static_cast<size_t>(i)] = 0.5 * std::cos(0.013 * i);
    }
    const long count = rng.Int(1, std::min(4, n));
    for (long k = 0; k < count; ++k)
    {
      auto& channel = channels == 2 && rng.Chance(0.5) ? s.right : s.left; // connected channels only
      channel[static_cast<size_t>(rng.Int(0, n - 1))] = rng.Pick(bad);
    }
    s.nonFinite = true;
    break;
  }
  case Signal::Huge:
  {
    const std::array<double, 5> big{std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1e300,
                                    -1e200, 1e10};
    for (int i = 0; i < n; ++i)
    {
      s.left[static_cast<size_t>(i)] = rng.Chance(0.2) ? rng.Pick(big) : rng.Real(-1.0, 1.0);
      s.right[static_cast<size_t>(i)] = rng.Chance(0.2) ? rng.Pick(big) : rng.Real(-1.0, 1.0);
    }
    break;
  }
  case Signal::Noise:
  case Signal::kCount:
  {
    const double gain = rng.Pick(std::array<double, 3>{0.1, 1.0, 3.0});
    for (int i = 0; i < n; ++i)
    {
      s.left[static_cast<size_t>(i)] = gain * rng.Real(-1.0, 1.0);
      s.right[static_cast<size_t>(i)] = gain * rng.Real(-1.0, 1.0);
    }
    break;
  }
  }
}

// Block lengths as hosts use them: single frames, odd sizes, powers of two, the largest.
int DrawBlockLength(Battery::Rng& rng)
{
  switch (rng.Int(0, 4))
  {
  case 0:
    return static_cast<int>(rng.Int(1, 3));
  case 1:
    return 1 << rng.Int(4, 13);
  case 2:
    return kMaxBlock;
  default:
    return static_cast<int>(rng.Int(1, kMaxBlock));
  }
}

struct RateCase
{
  const char* name;
  double rate;
};

class ProcessingBattery : public ::testing::TestWithParam<RateCase>
{
};

// Checks one processed block; returns false (after recording why) on the first bad sample.
bool CheckBlock(const TestPlugin& plugin, const std::vector<double>& outL, const std::vector<double>& outR, int n,
                int channels, uint64_t scalingsBefore)
{
  const bool scaled = plugin.GetPeakScalingCount() != scalingsBefore;
  const double ceiling = scaled ? kScaledCeiling : 1.0;
  for (int c = 0; c < channels; ++c)
  {
    const auto& out = c == 0 ? outL : outR;
    for (int i = 0; i < n; ++i)
    {
      const double x = out[static_cast<size_t>(i)];
      if (!std::isfinite(x) || std::abs(x) > ceiling)
      {
        ADD_FAILURE() << "channel " << c << " frame " << i << " of " << n << ": " << x
                      << (scaled ? " in a block the safety stage turned down" : "");
        return false;
      }
    }
  }
  return true;
}

TEST_P(ProcessingBattery, EveryBlockComesOutFiniteAndWithinFullScale)
{
  const double rate = GetParam().rate;
  for (int channels : {1, 2})
  {
    Battery::Budget budget(3, channels == 1 ? "mono" : "stereo");
    while (budget.Next())
    {
      SCOPED_TRACE(Battery::Repro(budget.Case()));
      SCOPED_TRACE(channels == 1 ? "mono" : "stereo");
      Battery::Rng rng = Battery::Rng::ForCase(budget.Case(), std::to_string(channels));
      TestPlugin plugin;
      plugin.Prepare(rate, kMaxBlock, channels);
      plugin.SetTransportIsRunning(true);
      Stimulus s;
      std::vector<double> outL(kMaxBlock), outR(kMaxBlock);
      for (int block = 0; block < 60; ++block)
      {
        SCOPED_TRACE(::testing::Message() << "block " << block);
        const int n = DrawBlockLength(rng);
        if (rng.Chance(0.05))
        {
          // The host changes its largest block and resets, as it may between blocks.
          plugin.SetBlockSize(std::max(n, static_cast<int>(rng.Int(1, kMaxBlock))));
          plugin.Reset();
        }
        Fill(rng, static_cast<Signal>(rng.Int(0, static_cast<long>(Signal::kCount) - 1)), n, channels, s);
        const bool inPlace = rng.Chance(0.5);
        double* ins[] = {s.left.data(), s.right.data()};
        double* outs[] = {outL.data(), outR.data()};
        const uint64_t before = plugin.GetPeakScalingCount();
        const std::vector<double> input = s.left;
        plugin.ProcessAudio(ins, inPlace ? ins : outs, n);
        const auto& resultL = inPlace ? s.left : outL;
        const auto& resultR = inPlace ? s.right : outR;
        if (!CheckBlock(plugin, resultL, resultR, n, channels, before))
          return;
        // One channel has no side: a block the safety stage left alone is the input itself.
        if (channels == 1 && plugin.GetPeakScalingCount() == before &&
            !std::equal(input.begin(), input.end(), resultL.begin()))
        {
          ADD_FAILURE() << "the one channel changed";
          return;
        }
        if (s.nonFinite)
        {
          EXPECT_GT(plugin.GetPeakScalingCount(), before) << "a block with a sample that is not finite is counted";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
  Rates, ProcessingBattery,
  ::testing::Values(RateCase{"r8000", 8000.0}, RateCase{"r8000_5", 8000.5}, RateCase{"r11025", 11025.0},
                    RateCase{"r16000", 16000.0}, RateCase{"r22050", 22050.0}, RateCase{"r32000", 32000.0},
                    RateCase{"r44100", 44100.0}, RateCase{"r44099_99", 44099.99}, RateCase{"r48000", 48000.0},
                    RateCase{"r47952_05", 47952.047952}, RateCase{"r88200", 88200.0}, RateCase{"r96000", 96000.0},
                    RateCase{"r176400", 176400.0}, RateCase{"r192000", 192000.0}, RateCase{"r352800", 352800.0},
                    RateCase{"r384000", 384000.0}, RateCase{"r383999_9", 383999.9}),
  [](const auto& info) { return std::string(info.param.name); });

// The host changes the rate between blocks (fractional and whole, across the whole range) while the
// blocks change their length: the same promises hold through every re-preparation.
TEST(ProcessingBatteryRateChanges, RatesChangingBetweenBlocksKeepTheOutputSane)
{
  Battery::Budget budget(4);
  while (budget.Next())
  {
    SCOPED_TRACE(Battery::Repro(budget.Case()));
    Battery::Rng rng = Battery::Rng::ForCase(budget.Case());
    const int channels = rng.Chance(0.5) ? 1 : 2;
    TestPlugin plugin;
    plugin.Prepare(44100.0, kMaxBlock, channels);
    Stimulus s;
    std::vector<double> outL(kMaxBlock), outR(kMaxBlock);
    for (int block = 0; block < 80; ++block)
    {
      SCOPED_TRACE(::testing::Message() << "block " << block);
      if (rng.Chance(0.3))
      {
        const double rate = rng.Chance(0.5) ? rng.Real(8000.0, 384000.0) : std::round(rng.Real(8000.0, 384000.0));
        plugin.SetSampleRate(rate);
        if (rng.Chance(0.5))
          plugin.Reset(); // otherwise the next block notices the new rate itself
      }
      const int n = DrawBlockLength(rng);
      Fill(rng, static_cast<Signal>(rng.Int(0, static_cast<long>(Signal::kCount) - 1)), n, channels, s);
      double* ins[] = {s.left.data(), s.right.data()};
      double* outs[] = {outL.data(), outR.data()};
      const uint64_t before = plugin.GetPeakScalingCount();
      plugin.ProcessAudio(ins, outs, n);
      if (!CheckBlock(plugin, outL, outR, n, channels, before))
        return;
    }
  }
}

// Rates and block sizes that no host should set, between sane ones: blocks are skipped or processed,
// never crash, and what comes out is finite and within full scale (the outputs start with a finite
// signal within full scale, which a skipped block leaves as it is).
TEST(ProcessingBatteryHostMistakes, UnusableRatesAndBlockSizesNeverCrashOrLeakNonFiniteSamples)
{
  const std::array<double, 10> rates{0.0,
                                     -44100.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     1e12,
                                     0.5,
                                     1.0,
                                     7999.0,
                                     44100.0,
                                     2147483648.0};
  const std::array<int, 5> blockSizes{0, -5, 1, 8192, 1 << 20};
  Battery::Budget budget(20);
  while (budget.Next())
  {
    SCOPED_TRACE(Battery::Repro(budget.Case()));
    Battery::Rng rng = Battery::Rng::ForCase(budget.Case());
    TestPlugin plugin;
    plugin.Prepare(44100.0, 512, rng.Chance(0.5) ? 1 : 2);
    Stimulus s;
    std::vector<double> outL(kMaxBlock), outR(kMaxBlock);
    for (int block = 0; block < 30; ++block)
    {
      SCOPED_TRACE(::testing::Message() << "block " << block);
      if (rng.Chance(0.4))
        plugin.SetSampleRate(rng.Pick(rates));
      if (rng.Chance(0.3))
        plugin.SetBlockSize(rng.Pick(blockSizes));
      if (rng.Chance(0.5))
        plugin.Reset();
      const int n = DrawBlockLength(rng);
      Fill(rng, Signal::Square, n, 2, s);
      std::fill_n(outL.begin(), n, 0.25);
      std::fill_n(outR.begin(), n, -0.25);
      double* ins[] = {s.left.data(), s.right.data()};
      double* outs[] = {outL.data(), outR.data()};
      const uint64_t before = plugin.GetPeakScalingCount();
      plugin.ProcessAudio(ins, outs, n);
      if (!CheckBlock(plugin, outL, outR, n, 2, before))
        return;
    }
  }
}

// ---- Learning after the abuse ----

// The programme of the learning integration test: one tone per analyser band on a 10 Hz grid, the
// right channel shifted per band so that the band correlations are the cosines below (worked out
// with the band-pass formula there); the phases open slowly after a mono start.
constexpr double kProgrammeRate = 48000.0;
constexpr int kProgrammeBlock = 4800;
constexpr std::array<double, 7> kToneHz{10000, 5000, 2500, 1250, 630, 310, 160};
constexpr std::array<double, 7> kCosines{0.9, 0.5, -0.4, 0.1, 0.7, 0.3, 0.9};

void FillProgramme(long firstFrame, PluginTest::StereoBlock& block)
{
  for (int i = 0; i < kProgrammeBlock; ++i)
  {
    const double t = static_cast<double>(firstFrame + i) / kProgrammeRate;
    const double opened = std::clamp((t - 0.5) / 2.0, 0.0, 1.0);
    double l = 0.0, r = 0.0;
    for (size_t k = 0; k < kToneHz.size(); ++k)
    {
      const double phase = 2.0 * std::numbers::pi * kToneHz[k] * t;
      l += 0.1 * std::cos(phase);
      r += 0.1 * std::cos(phase + opened * std::acos(kCosines[k]));
    }
    block.inL[static_cast<size_t>(i)] = l;
    block.inR[static_cast<size_t>(i)] = r;
  }
}

// After blocks of every kind at random rates, a learning reset (the page's reset message) and the
// programme at 48 kHz learn what a fresh instance learns: (|minimum| - target) x 6 per band, worked
// out by hand from the cosines and the targets {0.3, 0.2, 0.2, 0.2, 0.5, 0.5, 0.8}, and the side gain
// (0.4 + 1) x 1 from the whole-band minimum 0.4 and "Width" 100 %.
TEST(ProcessingBatteryLearning, ALearningResetAfterTheAbuseLearnsNormally)
{
  Battery::Budget budget(2);
  while (budget.Next())
  {
    SCOPED_TRACE(Battery::Repro(budget.Case()));
    Battery::Rng rng = Battery::Rng::ForCase(budget.Case());
    Velmar::AudioTimeClock clock;
    Velmar::ScopedLearningClock useClock(clock);
    TestPlugin plugin;
    plugin.Prepare(rng.Real(8000.0, 384000.0), kMaxBlock, 2);
    plugin.SetTransportIsRunning(true);
    Stimulus s;
    std::vector<double> outL(kMaxBlock), outR(kMaxBlock);
    for (int block = 0; block < 40; ++block)
    {
      const int n = DrawBlockLength(rng);
      Fill(rng, static_cast<Signal>(rng.Int(0, static_cast<long>(Signal::kCount) - 1)), n, 2, s);
      double* ins[] = {s.left.data(), s.right.data()};
      double* outs[] = {outL.data(), outR.data()};
      plugin.ProcessAudio(ins, outs, n);
      // Learning time passes quickly, so that the abuse may reach every stage of learning.
      clock.AdvanceFrames(n * 50, 48000);
    }

    plugin.SetSampleRate(kProgrammeRate);
    plugin.SetBlockSize(kProgrammeBlock);
    plugin.Reset();
    ASSERT_TRUE(plugin.OnMessage(-901, -1, 0, nullptr)); // the page's reset-learning message
    PluginTest::StereoBlock block(kProgrammeBlock);
    long frame = 0;
    int blocks = 0;
    // The reset takes effect at the next block: until then the flag still tells of the abuse.
    for (; blocks < 250 && (blocks == 0 || !plugin.IsLearningDone()); ++blocks, frame += kProgrammeBlock)
    {
      FillProgramme(frame, block);
      block.Process(plugin);
      clock.AdvanceFrames(kProgrammeBlock, static_cast<int>(kProgrammeRate));
    }
    ASSERT_TRUE(plugin.IsLearningDone()) << "after " << blocks << " blocks";
    EXPECT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 9);
    const std::array<double, 7> expectedGains{3.6, 1.8, 1.2, -0.6, 1.2, -1.2, 0.6};
    PluginTest::ExpectArrayNear(plugin.BandParamValues(), expectedGains, 1e-9, "band gain value");
    EXPECT_NEAR(plugin.GetAutoWidth().GetSideGain(), 1.4, 1e-9);
  }
}

} // namespace
