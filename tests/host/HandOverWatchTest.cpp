// The summary's learned-versus-applied report: when learned gains reach the side equaliser, the
// watch between blocks tells the audio time, whoever hands them over.

#include "DemoProgramme.h"
#include "Render.h"

#include "VelmarDuskfield.h"

#include "AutoSideEQ.h"
#include "CorrelationMeter.h"
#include "LearningClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <vector>

using namespace VelmarHost;

namespace
{

struct HandOverCase
{
  const char* name;
  // Blocks after the bands are learned at which the band gain parameters are handed to the
  // plug-in's parameter handling, as an editor's announcement of the result does; none: never.
  std::optional<int> handOverBlocksLater;
  double autoEQPercent;
};

void PrintTo(const HandOverCase& row, std::ostream* os) { *os << row.name; }

class HandOver : public ::testing::TestWithParam<HandOverCase>
{
};

// Reported at the audio time of the first block that runs with the learned gains.
TEST_P(HandOver, Time)
{
  constexpr int kBlock = 512;
  VelmarDuskfield plugin(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
  DemoProgramme demo;
  plugin.SetChannelConnections(2, 2);
  plugin.SetSampleRate(demo.SampleRate());
  plugin.SetBlockSize(kBlock);
  plugin.SetTransportIsRunning(true);
  plugin.Reset();
  plugin.SetParameterFromHost(kAutoEQ, plugin.GetParam(kAutoEQ)->ToNormalized(GetParam().autoEQPercent));
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);

  std::vector<double> in0(kBlock), in1(kBlock), out0(kBlock), out1(kBlock);
  double* in[] = {in0.data(), in1.data()};
  double* out[] = {out0.data(), out1.data()};
  HandOverWatch watch;
  watch.Start(plugin);
  int64_t frames = 0;
  std::optional<int> blocksSinceLearned;
  std::optional<int64_t> handOverFrame;
  for (int n; (n = demo.Read(in, kBlock)) > 0;)
  {
    // Between blocks, as the editor's timer runs.
    if (blocksSinceLearned && GetParam().handOverBlocksLater && *blocksSinceLearned == *GetParam().handOverBlocksLater)
    {
      for (int band = 0; band < VelmarDuskfield::kNumBands; ++band)
        plugin.SetParameterFromHost(kEQBand0 + band, plugin.GetParam(kEQBand0 + band)->GetNormalized());
      handOverFrame = frames;
    }
    plugin.ProcessAudio(in, out, n);
    clock.AdvanceFrames(n, demo.SampleRate());
    watch.AfterBlock(plugin, frames, frames + n);
    frames += n;
    if (blocksSinceLearned)
      ++*blocksSinceLearned;
    else if (plugin.GetCorrelationMeter().AreBandsLearned())
      blocksSinceLearned = 0;
  }
  ASSERT_TRUE(blocksSinceLearned) << "the programme learns its bands";

  RenderSummary summary;
  Summarise(plugin, summary);
  watch.Summarise(demo.SampleRate(), summary);
  ASSERT_TRUE(summary.bandsLearned);
  ASSERT_EQ(summary.bands.size(), 7u);
  EXPECT_EQ(summary.learnedGainsApplied, handOverFrame.has_value());
  EXPECT_EQ(summary.handOverSeconds.has_value(), handOverFrame.has_value());
  if (handOverFrame && summary.handOverSeconds)
  {
    EXPECT_DOUBLE_EQ(*summary.handOverSeconds, static_cast<double>(*handOverFrame) / demo.SampleRate());
  }

  double largest = 0.0;
  for (const BandSummary& band : summary.bands)
  {
    largest = std::max(largest, std::abs(band.learnedGainDB));
    // In use: the learned gain (through the parameter's 0.1 dB step) times the amount; else 0 dB.
    const double expected = handOverFrame ? band.learnedGainDB * GetParam().autoEQPercent / 100.0 : 0.0;
    EXPECT_NEAR(band.appliedGainDB, expected, 0.05 * 2.0 + 1e-9) << band.frequencyHz << " Hz";
  }
  EXPECT_GT(largest, 0.5) << "the learned gains are not all 0 dB, so a hand-over shows";
}

INSTANTIATE_TEST_SUITE_P(Rows, HandOver,
                         ::testing::Values(HandOverCase{"Never", std::nullopt, 100.0}, HandOverCase{"AtOnce", 0, 100.0},
                                           HandOverCase{"SecondsLater", 200, 100.0},
                                           HandOverCase{"AtHalfTheAmount", 50, 50.0}),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace
