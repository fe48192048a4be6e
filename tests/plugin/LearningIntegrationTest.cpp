// A synthetic programme through the host interface with the audio-time clock, until learning
// completes. The expected gains come from the programme's known band correlations worked out by
// hand (see below), not from the plug-in.

#include "PluginTestSupport.h"

#include "LearningClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using PluginTest::ExpectArrayNear;
using PluginTest::TestPlugin;

namespace
{

// One tone per analyser band, on a 10 Hz grid so that every 0.1 s block holds whole periods of every
// tone; the right channel is the left one with a per-band phase offset. Over whole periods the
// correlation of a band is then sum(w_k cos phi_k) / sum(w_k), w_k being the analyser's band-pass
// power response at tone k; with its 0.24-octave bands the neighbours' weights stay below 0.016, so
// the band correlations are (worked out with the band-pass formula) 0.890, 0.492, -0.379, 0.103,
// 0.686, 0.312, 0.891: rounded to 0.1 they are the phases' cosines below. The whole-band
// correlation is their mean, 3.0 / 7 = 0.43, rounded 0.4.
constexpr double kRate = 48000.0;
constexpr int kBlock = 4800;
constexpr std::array<double, 7> kToneHz{10000, 5000, 2500, 1250, 630, 310, 160};
constexpr std::array<double, 7> kCosines{0.9, 0.5, -0.4, 0.1, 0.7, 0.3, 0.9};
// The phase offsets open slowly after a mono start, so that no filter transient sets a minimum.
constexpr double kRampStart = 0.5;
constexpr double kRampSeconds = 2.0;

TEST(LearningIntegration, SyntheticProgrammeLearnsTheExpectedGainsAndSideGain)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  plugin.SetTransportIsRunning(true);
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);

  PluginTest::StereoBlock block(kBlock);
  long frame = 0;
  int blocks = 0;
  for (; blocks < 250 && !plugin.IsLearningDone(); ++blocks)
  {
    for (int i = 0; i < kBlock; ++i, ++frame)
    {
      const double t = static_cast<double>(frame) / kRate;
      const double opened = std::clamp((t - kRampStart) / kRampSeconds, 0.0, 1.0);
      double l = 0.0, r = 0.0;
      for (size_t k = 0; k < kToneHz.size(); ++k)
      {
        const double phase = 2.0 * std::numbers::pi * kToneHz[k] * t;
        l += 0.1 * std::cos(phase);
        r += 0.1 * std::cos(phase + opened * std::acos(kCosines[k]));
      }
      block.inL[i] = l;
      block.inR[i] = r;
    }
    block.Process(plugin);
    clock.AdvanceFrames(kBlock, static_cast<int>(kRate));
  }

  ASSERT_TRUE(plugin.IsLearningDone()) << "after " << blocks << " blocks";
  EXPECT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 9);
  // Bands learn 5 s after their last new minimum (ramp end, 2.5 s); the post-equaliser item starts
  // then and needs 5 s more.
  EXPECT_GE(blocks * 0.1, 12.4);
  EXPECT_LE(blocks * 0.1, 13.5);

  // (|minimum| - target) x 6 with targets {0.3, 0.2, 0.2, 0.2, 0.5, 0.5, 0.8}.
  const std::array<double, 7> expectedGains{3.6, 1.8, 1.2, -0.6, 1.2, -1.2, 0.6};
  ExpectArrayNear(plugin.BandParamValues(), expectedGains, 1e-9, "band gain value");
  ExpectArrayNear(plugin.BandParamDefaults(), expectedGains, 1e-9, "band gain default");
  // Post-equaliser minimum 0.4 (the equaliser is flat until the parameters are applied), "Width"
  // 100 %: (0.4 + 1) x 1.
  EXPECT_NEAR(plugin.GetAutoWidth().GetSideGain(), 1.4, 1e-9);
}

} // namespace

namespace
{

// A 16 kHz stereo programme, as a user's low-rate file brings it: the 10 kHz band meets the Nyquist
// limit there. Noise in both channels, the right one partly decorrelated, so that every band has
// material. The output stays finite and within full scale, and learning runs to completion.
TEST(LearningIntegration, LowRateProgrammeGivesSaneAudioAndLearns)
{
  constexpr double kLowRate = 16000.0;
  constexpr int kLowBlock = 1600;
  TestPlugin plugin;
  plugin.Prepare(kLowRate, kLowBlock);
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);

  PluginTest::StereoBlock block(kLowBlock);
  uint32_t state = 12345;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state) / 4294967296.0 - 0.5;
  };
  int blocks = 0;
  double largest = 0.0;
  for (; blocks < 300 && !plugin.IsLearningDone(); ++blocks)
  {
    for (int i = 0; i < kLowBlock; ++i)
    {
      const double a = noise(), b = noise();
      block.inL[i] = 0.5 * a;
      block.inR[i] = 0.5 * (0.6 * a + 0.8 * b);
    }
    block.Process(plugin);
    clock.AdvanceFrames(kLowBlock, static_cast<int>(kLowRate));
    for (int i = 0; i < kLowBlock; ++i)
    {
      ASSERT_TRUE(std::isfinite(block.outL[i]) && std::isfinite(block.outR[i])) << "block " << blocks;
      largest = std::max({largest, std::abs(block.outL[i]), std::abs(block.outR[i])});
    }
  }
  EXPECT_TRUE(plugin.IsLearningDone()) << "after " << blocks << " blocks";
  EXPECT_LE(largest, 1.0);
  EXPECT_GT(largest, 0.1) << "the audio passes";
  EXPECT_EQ(plugin.GetPeakScalingCount(), 0u);
}

} // namespace
