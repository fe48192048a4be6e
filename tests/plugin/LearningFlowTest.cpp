// The learning state machine (tabled beside the flags in VelmarDuskfield.h), one row per event: a
// plug-in in a given learning state meets an event, processes one block, and then shows its learned
// count, both flags, the band parameters' values and defaults and the width stage's side gain.
// Expected gains are worked by hand: (|minimum| - target) x 6 dB with the targets
// {0.3, 0.2, 0.2, 0.2, 0.5, 0.5, 0.8}; side gain (max(0, post-equaliser minimum) + 1) x width.

#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using PluginTest::ExpectArrayNear;
using PluginTest::StereoBlock;
using PluginTest::TestPlugin;

namespace
{

using Bands = std::array<double, 7>;

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

// What the plug-in in each starting state has learned.
constexpr Bands kMinima{0.9, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
constexpr Bands kGains{3.6, 1.8, 1.8, 1.8, 0.0, 0.0, -1.8};
constexpr double kPostEqMinimum = 0.4; // side gain 1.4

// A complete record: minima all 0.9, post-equaliser minimum 0.2 (side gain 1.2), and band 6 set by
// the user to -1 dB after the hand-over.
constexpr Bands kCompleteGains{3.6, 4.2, 4.2, 4.2, 2.4, 2.4, 0.6};
constexpr Bands kCompleteValues{3.6, 4.2, 4.2, 4.2, 2.4, 2.4, -1.0};
// A record whose bands are learned and handed over, the whole band not yet: minima all 0.0, and
// band 0 set by the user to +2 dB after the hand-over.
constexpr Bands kPartialGains{-1.8, -1.2, -1.2, -1.2, -3.0, -3.0, -4.8};
constexpr Bands kPartialValues{2.0, -1.2, -1.2, -1.2, -3.0, -3.0, -4.8};

// Silence: the analyser's level gate keeps every block from learning anything itself.
void SilentBlock(TestPlugin& plugin)
{
  StereoBlock block(kBlock);
  block.Process(plugin);
}

// Bands 0 to 2 learned, nothing handed over yet.
void StartLearning(TestPlugin& plugin)
{
  plugin.Prepare(kRate, kBlock);
  nlohmann::json record;
  record["minCorrelation"] = Bands{0.4, 0.4, 0.4, 1.0, 1.0, 1.0, 1.0};
  record["bandLearned"] = std::array<bool, 7>{true, true, true, false, false, false, false};
  plugin.mCorrelationMeter->UnserializeState(record);
  SilentBlock(plugin);
}

void StartComplete(TestPlugin& plugin)
{
  plugin.Prepare(kRate, kBlock);
  plugin.InjectLearning(kMinima, true, kPostEqMinimum);
  SilentBlock(plugin);
}

iplug::IByteChunk CompleteRecord()
{
  TestPlugin source;
  source.Prepare(kRate, kBlock);
  source.InjectLearning(Bands{0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, true, 0.2);
  SilentBlock(source);
  source.SetParam(kEQBand6, -1.0);
  iplug::IByteChunk chunk;
  source.SerializeState(chunk);
  return chunk;
}

iplug::IByteChunk PartialRecord()
{
  TestPlugin source;
  source.Prepare(kRate, kBlock);
  source.InjectLearning(Bands{}, false);
  SilentBlock(source);
  source.SetParam(kEQBand0, 2.0);
  iplug::IByteChunk chunk;
  source.SerializeState(chunk);
  return chunk;
}

iplug::IByteChunk LearningRecord()
{
  TestPlugin source;
  iplug::IByteChunk chunk;
  source.SerializeState(chunk);
  return chunk;
}

struct FlowCase
{
  const char* what;
  std::function<void(TestPlugin&)> start;
  std::function<void(TestPlugin&)> event;
  int learnedCount;
  bool targetsApplied;
  bool learningDone;
  Bands values;
  Bands defaults;
  double sideGain;
  // The gains the side equaliser runs at: the band values as the parameter hook last took them
  // (a hand-over writes the parameters without it).
  Bands equaliser;
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.what; }

class LearningFlow : public ::testing::TestWithParam<FlowCase>
{
};

TEST_P(LearningFlow, EventLeadsToTheTabledState)
{
  const FlowCase& c = GetParam();
  TestPlugin plugin;
  c.start(plugin);
  c.event(plugin);
  SilentBlock(plugin);

  EXPECT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), c.learnedCount);
  EXPECT_EQ(plugin.mTargetsApplied.load(), c.targetsApplied);
  EXPECT_EQ(plugin.IsLearningDone(), c.learningDone);
  ExpectArrayNear(plugin.BandParamValues(), c.values, 1e-12, "band value");
  ExpectArrayNear(plugin.BandParamDefaults(), c.defaults, 1e-12, "band default");
  EXPECT_NEAR(plugin.GetAutoWidth().GetSideGain(), c.sideGain, 1e-12);
  ExpectArrayNear(plugin.GetAutoSideEQ().GetBandGainsDB(), c.equaliser, 1e-12, "equaliser gain");
}

const auto kLearningReset = [](TestPlugin& p) {
  p.ResetLearning();
  p.ResetRuntimeState();
};
const auto kRateChange = [](TestPlugin& p) { p.Prepare(48000.0, kBlock); };
const auto kRestoreComplete = [](TestPlugin& p) { p.UnserializeState(CompleteRecord(), 0); };
const auto kRestorePartial = [](TestPlugin& p) { p.UnserializeState(PartialRecord(), 0); };
const auto kRestoreLearning = [](TestPlugin& p) { p.UnserializeState(LearningRecord(), 0); };
// A reset after a restored hand-over, then bands learned anew.
const auto kResetAndLearnAgain = [](TestPlugin& p) {
  kLearningReset(p);
  SilentBlock(p);
  p.InjectLearning(kMinima, false);
};

void StartFresh(TestPlugin& plugin) { plugin.Prepare(kRate, kBlock); }

void StartPartialRestored(TestPlugin& plugin)
{
  StartComplete(plugin);
  kRestorePartial(plugin);
  SilentBlock(plugin);
}

INSTANTIATE_TEST_SUITE_P(
  Events, LearningFlow,
  ::testing::Values(
    // Back to learning bands; the band parameters keep what was handed over.
    FlowCase{"learning_reset", StartComplete, kLearningReset, 0, false, false, kGains, kGains, 1.0, Bands{}},
    // The analyser starts again; nothing had been handed over.
    FlowCase{"rate_change_before_the_hand_over", StartLearning, kRateChange, 0, false, false, Bands{}, Bands{}, 1.0,
             Bands{}},
    // The analyser and the width stage start again, the flags stay: no second hand-over until a reset.
    FlowCase{"rate_change_after_the_hand_over", StartComplete, kRateChange, 0, true, true, kGains, kGains, 1.0,
             Bands{}},
    // Complete: entered directly, the band parameters as restored, the width stage from the record's
    // post-equaliser minimum.
    FlowCase{"complete_restore", StartComplete, kRestoreComplete, 9, true, true, kCompleteValues, kCompleteGains, 1.2,
             kCompleteValues},
    FlowCase{"complete_restore_while_learning", StartLearning, kRestoreComplete, 9, true, true, kCompleteValues,
             kCompleteGains, 1.2, kCompleteValues},
    // Bands learned, the whole band not: the record's hand-over counts as done, so the restored band
    // values stand (band 0 as the user set it, not the learned gain) and the equaliser runs at them.
    FlowCase{"partial_restore", StartComplete, kRestorePartial, 7, true, false, kPartialValues, kPartialGains, 1.0,
             kPartialValues},
    FlowCase{"partial_restore_while_learning", StartLearning, kRestorePartial, 7, true, false, kPartialValues,
             kPartialGains, 1.0, kPartialValues},
    FlowCase{"partial_restore_into_a_fresh_instance", StartFresh, kRestorePartial, 7, true, false, kPartialValues,
             kPartialGains, 1.0, kPartialValues},
    // After a learning reset the next learned bands are handed over as usual.
    FlowCase{"learning_after_a_partial_restore", StartPartialRestored, kResetAndLearnAgain, 7, true, false, kGains,
             kGains, 1.0, kPartialValues},
    FlowCase{"restore_during_learning", StartLearning, kRestoreLearning, 0, false, false, Bands{}, Bands{}, 1.0,
             Bands{}}),
  [](const auto& info) { return std::string(info.param.what); });

// While a restore holds the learning gate, or waits for it, a block processes its audio but runs no
// learning step: the hand-over waits for the block after the restore.
TEST(LearningFlowGate, BlocksDuringARestoreLeaveTheLearningStateAlone)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  plugin.InjectLearning(kMinima, true, kPostEqMinimum);
  plugin.ResetRuntimeState();

  plugin.mRestoresWaiting.store(1);
  SilentBlock(plugin);
  EXPECT_FALSE(plugin.mTargetsApplied.load());
  EXPECT_FALSE(plugin.IsLearningDone());
  ExpectArrayNear(plugin.BandParamDefaults(), Bands{}, 0.0, "band default");
  plugin.mRestoresWaiting.store(0);

  plugin.mLearningGate.store(true);
  SilentBlock(plugin);
  EXPECT_FALSE(plugin.mTargetsApplied.load());
  EXPECT_FALSE(plugin.mEditorDirty.load()) << "the pending reset waits as well";
  plugin.mLearningGate.store(false);

  SilentBlock(plugin);
  EXPECT_TRUE(plugin.mTargetsApplied.load());
  EXPECT_TRUE(plugin.IsLearningDone());
  EXPECT_TRUE(plugin.mEditorDirty.load());
  ExpectArrayNear(plugin.BandParamDefaults(), kGains, 1e-12, "band default");
}

} // namespace
