// A synthetic programme through the host interface with the audio-time clock, until learning
// completes. The expected gains come from the programme's known band correlations worked out by
// hand (see below), not from the plug-in.

#include "PluginTestSupport.h"
#include "SyntheticProgramme.h"

#include "LearningClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

using PluginTest::ExpectArrayNear;
using PluginTest::TestPlugin;

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 4800;
constexpr double kRampStart = 0.5;
constexpr double kRampSeconds = 2.0;
constexpr auto kExpectedGains = SyntheticProgramme::kLearnedGains;

// The programme's next block, from the given frame on.
void FillProgrammeBlock(PluginTest::StereoBlock& block, long& frame)
{
  for (size_t i = 0; i < block.inL.size(); ++i, ++frame)
    std::tie(block.inL[i], block.inR[i]) =
      SyntheticProgramme::Sample(static_cast<double>(frame) / kRate, kRampStart, kRampSeconds);
}

// Plays the programme from its start, as a host renders it in audio time, until `until` says so or
// 250 blocks have run. Returns the number of blocks.
template <typename Until> int PlayProgramme(TestPlugin& plugin, Until until)
{
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);
  PluginTest::StereoBlock block(kBlock);
  long frame = 0;
  int blocks = 0;
  for (; blocks < 250 && !until(plugin, blocks); ++blocks)
  {
    FillProgrammeBlock(block, frame);
    block.Process(plugin);
    clock.AdvanceFrames(kBlock, static_cast<int>(kRate));
  }
  return blocks;
}

TEST(LearningIntegration, SyntheticProgrammeLearnsTheExpectedGainsAndSideGain)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  plugin.SetTransportIsRunning(true);
  const int blocks = PlayProgramme(plugin, [](TestPlugin& p, int) { return p.IsLearningDone(); });

  ASSERT_TRUE(plugin.IsLearningDone()) << "after " << blocks << " blocks";
  EXPECT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 9);
  // Bands learn 5 s after their last new minimum (ramp end, 2.5 s); the post-equaliser item starts
  // then and needs 5 s more.
  EXPECT_GE(blocks * 0.1, 12.4);
  EXPECT_LE(blocks * 0.1, 13.5);

  ExpectArrayNear(plugin.BandParamValues(), kExpectedGains, 1e-9, "band gain value");
  ExpectArrayNear(plugin.BandParamDefaults(), kExpectedGains, 1e-9, "band gain default");
  // Post-equaliser minimum 0.4 (the equaliser is flat until the parameters are applied), "Width"
  // 100 %: (0.4 + 1) x 1.
  EXPECT_NEAR(plugin.GetAutoWidth().GetSideGain(), 1.4, 1e-9);
}

// What the plug-in tells its host about parameters.
class HostRecorder : public iplug::IHostCallbacks
{
public:
  void InformParamChange(int paramIdx, double) override { informed.push_back(paramIdx); }
  std::vector<int> informed;
};

// A project saved after the seven bands were handed over, the whole band after the equaliser not yet
// learned, with "EQ Band 0" set by hand to -2 dB. Reopened in a fresh instance or in one that had
// learned the whole programme before, the band values stand as saved, the side equaliser runs at
// them and the host hears of no change; a learning reset then hands the next learned bands over.
TEST(LearningIntegration, ReopenedProjectKeepsTheBandValuesTheUserSet)
{
  iplug::IByteChunk project;
  {
    TestPlugin session;
    session.Prepare(kRate, kBlock);
    session.SetTransportIsRunning(true);
    PlayProgramme(session, [](TestPlugin&, int blocks) { return blocks == 90; }); // 9 s
    ASSERT_TRUE(session.GetCorrelationMeter().AreBandsLearned());
    ASSERT_FALSE(session.GetCorrelationMeter().IsLearningComplete());
    ExpectArrayNear(session.BandParamValues(), kExpectedGains, 1e-9, "handed over");
    session.SetParam(kEQBand0, -2.0);
    session.SerializeState(project);
  }
  std::array<double, 7> saved = kExpectedGains;
  saved[0] = -2.0;

  for (const bool learnedBefore : {false, true})
  {
    SCOPED_TRACE(learnedBefore ? "an instance that had learned before" : "a fresh instance");
    TestPlugin plugin;
    plugin.Prepare(kRate, kBlock);
    plugin.SetTransportIsRunning(true);
    if (learnedBefore)
    {
      ASSERT_LT(PlayProgramme(plugin, [](TestPlugin& p, int) { return p.IsLearningDone(); }), 250);
    }
    HostRecorder host;
    plugin.SetHostCallbacks(&host);

    ASSERT_EQ(plugin.UnserializeState(project, 0), project.Size());
    PluginTest::StereoBlock silence(kBlock);
    for (int i = 0; i < 3; ++i)
      silence.Process(plugin);
    ExpectArrayNear(plugin.BandParamValues(), saved, 1e-9, "band value after the reopen");
    ExpectArrayNear(plugin.BandParamDefaults(), kExpectedGains, 1e-9, "band default after the reopen");
    ExpectArrayNear(plugin.GetAutoSideEQ().GetBandGainsDB(), saved, 1e-9, "equaliser gain after the reopen");
    EXPECT_TRUE(host.informed.empty()) << "the host was told of " << host.informed.size() << " changes";
    EXPECT_TRUE(plugin.mTargetsApplied.load());

    // A learning reset, then the programme again: its bands are handed over as usual.
    plugin.ResetLearning();
    plugin.ResetRuntimeState();
    silence.Process(plugin);
    ASSERT_FALSE(plugin.mTargetsApplied.load());
    PlayProgramme(plugin, [](TestPlugin& p, int) { return p.mTargetsApplied.load(); });
    ExpectArrayNear(plugin.BandParamValues(), kExpectedGains, 1e-9, "band value after learning again");
    EXPECT_EQ(host.informed.size(), 7u) << "the hand-over tells the host";
    plugin.SetHostCallbacks(nullptr);
  }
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
