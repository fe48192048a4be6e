// A saved project reopened as hosts reopen it: the state restored before or after the host prepares
// the instance for the project's rate, and the learning that the restored analysis had not finished.

#include "PluginTestSupport.h"

#include "LearningClock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

using PluginTest::ExpectArrayNear;
using PluginTest::Sine;
using PluginTest::StereoBlock;
using PluginTest::TestPlugin;

namespace
{

using Bands = std::array<double, 7>;

// A project saved after its seven bands were learned and handed over, with the whole band before the
// equaliser learned too and the whole band after it still holding 0.5: eight of nine items learned.
// The user then moved band 2 and the amount.
iplug::IByteChunk SavedProject(const Bands& minima, const std::vector<bool>& bandLearned, double postEqMinimum)
{
  TestPlugin source;
  source.Prepare(48000.0, 256);
  source.mCorrelationMeter->UnserializeState(nlohmann::json{{"minCorrelation", minima},
                                                            {"bandLearned", bandLearned},
                                                            {"widebandMinCorrelation", 0.4},
                                                            {"widebandLearned", true},
                                                            {"postEqWidebandMinCorrelation", postEqMinimum},
                                                            {"postEqWidebandLearned", false}});
  StereoBlock block(256);
  block.Process(source); // the hand-over, when every band is learned
  source.SetParam(kEQBand2, -1.5);
  source.SetParam(kAutoEQ, 80.0);
  iplug::IByteChunk chunk;
  source.SerializeState(chunk);
  return chunk;
}

const Bands kMinima{0.9, 0.5, 0.6, 0.3, 0.7, 0.8, 0.3};
const std::vector<bool> kAllBands(7, true);

// Partly correlated stereo noise (right = 0.6 left + 0.8 other), the same for every instance.
class Programme
{
public:
  void Fill(StereoBlock& block)
  {
    for (size_t i = 0; i < block.inL.size(); ++i)
    {
      const double a = Next(), b = Next();
      block.inL[i] = 0.4 * a;
      block.inR[i] = 0.4 * (0.6 * a + 0.8 * b);
    }
  }

private:
  double Next()
  {
    mState = mState * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(mState >> 11) / 4503599627370496.0 - 1.0;
  }
  unsigned long long mState = 1;
};

struct OrderCase
{
  const char* what;
  double rate;
  int blockSize;
  int channels;
};

class RestoreOrder : public ::testing::TestWithParam<OrderCase>
{
};

// What a reopened instance holds: its analysis record, learning flags, band values, the gains the
// side equaliser runs at and the width stage's side gain.
struct Reopened
{
  nlohmann::json analysis;
  bool targetsApplied;
  int learned;
  Bands bandValues, bandDefaults, equaliserGains;
  double sideGain;
  std::vector<double> output;
};

Reopened Snapshot(TestPlugin& plugin, const std::vector<double>& output)
{
  const auto& eq = plugin.GetAutoSideEQ();
  return {plugin.GetCorrelationMeter().SerializeState(),
          plugin.mTargetsApplied.load(),
          plugin.GetCorrelationMeter().GetLearnedCount(),
          plugin.BandParamValues(),
          plugin.BandParamDefaults(),
          eq.GetBandGainsDB(),
          plugin.GetAutoWidth().GetSideGain(),
          output};
}

// A new instance starts at 44.1 kHz. One host restores the project and then prepares the instance for
// the project's rate; another prepares first. Both end in the same state, with the restored analysis.
TEST_P(RestoreOrder, RestoreBeforeOrAfterThePreparationEndsInTheSameState)
{
  const OrderCase& c = GetParam();
  const iplug::IByteChunk project = SavedProject(kMinima, kAllBands, 0.5);

  Velmar::AudioTimeClock clock;
  const Velmar::ScopedLearningClock use(clock);
  std::array<Reopened, 2> results;
  for (int order = 0; order < 2; ++order)
  {
    TestPlugin plugin;
    if (order == 0)
    {
      ASSERT_EQ(plugin.UnserializeState(project, 0), project.Size());
      plugin.Prepare(c.rate, c.blockSize, c.channels);
    }
    else
    {
      plugin.Prepare(c.rate, c.blockSize, c.channels);
      ASSERT_EQ(plugin.UnserializeState(project, 0), project.Size());
    }
    Programme programme;
    StereoBlock block(c.blockSize);
    std::vector<double> output;
    for (int b = 0; b < 8; ++b)
    {
      programme.Fill(block);
      block.Process(plugin);
      output.insert(output.end(), block.outL.begin(), block.outL.end());
      output.insert(output.end(), block.outR.begin(), block.outR.end());
    }
    results[static_cast<size_t>(order)] = Snapshot(plugin, output);
  }

  const Reopened& restoreFirst = results[0];
  const Reopened& prepareFirst = results[1];
  EXPECT_EQ(prepareFirst.learned, 8) << c.what;
  EXPECT_EQ(restoreFirst.learned, 8) << c.what << ": the preparation after the restore kept the analysis";
  EXPECT_EQ(restoreFirst.analysis, prepareFirst.analysis) << c.what;
  EXPECT_TRUE(restoreFirst.targetsApplied) << c.what;
  EXPECT_EQ(restoreFirst.targetsApplied, prepareFirst.targetsApplied) << c.what;
  // The handed-over gains (|minimum| - target) x 6 dB, band 2 as the user set it.
  const Bands saved{3.6, 1.8, -1.5, 0.6, 1.2, 1.8, -3.0};
  ExpectArrayNear(restoreFirst.bandValues, saved, 1e-12, c.what);
  EXPECT_EQ(restoreFirst.bandValues, prepareFirst.bandValues) << c.what;
  EXPECT_EQ(restoreFirst.bandDefaults, prepareFirst.bandDefaults) << c.what;
  // The equaliser's band gains are the band values (the amount scales them only inside its filters).
  ExpectArrayNear(restoreFirst.equaliserGains, saved, 1e-12, c.what);
  EXPECT_EQ(restoreFirst.equaliserGains, prepareFirst.equaliserGains) << c.what;
  EXPECT_EQ(restoreFirst.sideGain, prepareFirst.sideGain) << c.what;
  EXPECT_EQ(restoreFirst.output, prepareFirst.output) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreOrder,
                         ::testing::Values(OrderCase{"stereo_48k_512", 48000.0, 512, 2},
                                           OrderCase{"mono_96k_64", 96000.0, 64, 1},
                                           OrderCase{"stereo_22050_1000", 22050.0, 1000, 2},
                                           OrderCase{"stereo_4k_4096", 4000.0, 4096, 2}),
                         [](const auto& info) { return std::string(info.param.what); });

// A rate change in a session, after blocks at the old rate, still restarts learning.
TEST(RestoreOrder, ARateChangeAfterProcessingStillRestartsLearning)
{
  const iplug::IByteChunk project = SavedProject(kMinima, kAllBands, 0.5);
  TestPlugin plugin;
  ASSERT_EQ(plugin.UnserializeState(project, 0), project.Size());
  plugin.Prepare(48000.0, 256);
  StereoBlock block(256);
  block.Process(plugin);
  ASSERT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 8);
  plugin.Prepare(96000.0, 256);
  EXPECT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 0);
}

// The record of a chunk, without the width stage's side gain: every restore runs the "Bypass" hook,
// which puts the width stage back to unity, and the next block computes the gain again.
nlohmann::json RecordOf(const iplug::IByteChunk& chunk)
{
  int32_t length = 0;
  chunk.Get(&length, 0);
  auto record =
    nlohmann::json::parse(std::string(reinterpret_cast<const char*>(chunk.GetData()) + 4, static_cast<size_t>(length)));
  record["autoWidth"].erase("sideGain");
  return record;
}

class ReopenAndSave : public ::testing::TestWithParam<double>
{
};

// A project reopened the way hosts reopen it (restored and then prepared for its rate, or the other
// way round) and saved before any block gives back the record it was restored from: the analysis,
// the side equaliser's gains and every setting, the parameters within the rounding of their steps.
TEST_P(ReopenAndSave, GivesBackTheRestoredRecord)
{
  const double rate = GetParam();
  // Learned and handed over at the project's rate, the bands then set by the user, and a block played
  // so that the side equaliser runs at their gains.
  TestPlugin source;
  source.Prepare(rate, 256);
  source.InjectLearning(kMinima, true, 0.4);
  StereoBlock block(256);
  block.Process(source);
  const Bands user{2.5, -1.0, 0.5, 4.0, -3.5, 1.5, -0.5};
  for (int b = 0; b < 7; ++b)
    source.SetParam(kEQBand0 + b, user[static_cast<size_t>(b)]);
  block.Process(source);
  iplug::IByteChunk project;
  source.SerializeState(project);
  const nlohmann::json saved = RecordOf(project);
  ASSERT_EQ(saved["autoSideEQ"]["bandGains"], nlohmann::json(user));
  for (bool restoreFirst : {true, false})
  {
    SCOPED_TRACE(restoreFirst ? "restored, then prepared" : "prepared, then restored");
    TestPlugin plugin;
    if (!restoreFirst)
      plugin.Prepare(rate, 512);
    ASSERT_EQ(plugin.UnserializeState(project, 0), project.Size());
    if (restoreFirst)
      plugin.Prepare(rate, 512);
    iplug::IByteChunk again;
    plugin.SerializeState(again);
    nlohmann::json record = RecordOf(again);
    EXPECT_EQ(record["autoSideEQ"], saved["autoSideEQ"]);
    EXPECT_EQ(record["correlationMeter"], saved["correlationMeter"]);
    EXPECT_EQ(record["autoWidth"], saved["autoWidth"]);
    ASSERT_EQ(record["params"].size(), saved["params"].size());
    for (size_t i = 0; i < saved["params"].size(); ++i)
      EXPECT_NEAR(record["params"][i]["value"].get<double>(), saved["params"][i]["value"].get<double>(), 1e-12)
        << saved["params"][i]["name"];
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ReopenAndSave, ::testing::Values(44100.0, 48000.0, 96000.0, 22050.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

struct ReopenCase
{
  const char* what;
  std::vector<bool> bandLearned;
  double postEqMinimum;
  bool used;            // the instance analysed other audio until 10 s before the restore
  bool waitForHandOver; // watch the hand-over (else the whole analysis completing)
  double sideGain;      // (max(0, post-equaliser minimum) + 1) x width 100 %, or 1.0 while incomplete
};

class ReopenedLearning : public ::testing::TestWithParam<ReopenCase>
{
};

// Items the saved analysis had not learned hold their restored minima from the reopening on: on
// material that does not undercut them (identical channels, correlation 1.0) they are learned once
// five seconds of it have passed, not before, and the hand-over or the side gain follows.
TEST_P(ReopenedLearning, UnfinishedItemsAreLearnedFiveSecondsAfterTheReopening)
{
  const ReopenCase& c = GetParam();
  const iplug::IByteChunk project = SavedProject(kMinima, c.bandLearned, c.postEqMinimum);
  constexpr double kRate = 48000.0;
  constexpr int kBlock = 480; // 10 ms

  Velmar::AudioTimeClock clock;
  const Velmar::ScopedLearningClock use(clock);
  TestPlugin plugin;
  StereoBlock block(kBlock);
  long frame = 0;
  const auto play = [&](bool identical) {
    for (int i = 0; i < kBlock; ++i, ++frame)
    {
      block.inL[i] = 0.3 * Sine(440, kRate, frame) + 0.2 * Sine(3100, kRate, frame);
      block.inR[i] =
        identical ? block.inL[i] : 0.3 * Sine(440, kRate, frame, 1.2) + 0.2 * Sine(3100, kRate, frame, 2.1);
    }
    block.Process(plugin);
    clock.AdvanceFrames(kBlock, static_cast<int>(kRate));
  };
  const auto reached = [&] {
    return c.waitForHandOver ? plugin.mTargetsApplied.load() : plugin.GetCorrelationMeter().IsLearningComplete();
  };
  if (c.used)
  {
    plugin.Prepare(kRate, kBlock);
    for (int b = 0; b < 200; ++b) // 2 s of decorrelated material: the items hold minima of their own
      play(false);
    ASSERT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 0);
    clock.Advance(std::chrono::seconds(10)); // the transport stopped
    ASSERT_EQ(plugin.UnserializeState(project, 0), project.Size());
  }
  else
  {
    ASSERT_EQ(plugin.UnserializeState(project, 0), project.Size());
    plugin.Prepare(kRate, kBlock);
  }
  ASSERT_FALSE(reached()) << c.what;

  // The hold starts with the first block: 499 blocks later 4.99 s have passed, 500 later 5 s.
  for (int b = 0; b < 499; ++b)
  {
    play(true);
    ASSERT_FALSE(reached()) << c.what << ": after " << b + 1 << " blocks";
  }
  for (int b = 0; b < 2; ++b)
    play(true);
  EXPECT_TRUE(reached()) << c.what;
  EXPECT_TRUE(plugin.mTargetsApplied.load()) << c.what;
  // Hand-over by hand: (|minimum| - target) x 6 dB with targets {0.3, 0.2, 0.2, 0.2, 0.5, 0.5, 0.8}.
  ExpectArrayNear(plugin.BandParamDefaults(), {3.6, 1.8, 2.4, 0.6, 1.2, 1.8, -3.0}, 1e-12, c.what);
  EXPECT_NEAR(plugin.GetAutoWidth().GetSideGain(), c.sideGain, 1e-12) << c.what;
}

const std::vector<bool> kBand6Unlearned{true, true, true, true, true, true, false};

INSTANTIATE_TEST_SUITE_P(
  Cases, ReopenedLearning,
  ::testing::Values(
    // Saved after 8 s: seven bands and the whole band learned, the whole band after the equaliser not.
    ReopenCase{"post_eq_unlearned", kAllBands, 0.5, false, false, 1.5},
    ReopenCase{"post_eq_unlearned_used_instance", kAllBands, 0.5, true, false, 1.5},
    // Saved before the hand-over: band 6 still holding, the item after the equaliser not yet searching
    // (and on identical channels it never leaves 1.0, so the analysis stays incomplete).
    ReopenCase{"one_band_unlearned", kBand6Unlearned, 1.0, false, true, 1.0},
    ReopenCase{"one_band_unlearned_used_instance", kBand6Unlearned, 1.0, true, true, 1.0}),
  [](const auto& info) { return std::string(info.param.what); });

} // namespace
