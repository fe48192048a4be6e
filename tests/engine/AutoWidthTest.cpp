/*
 * Tests the AutoWidth stage, which leaves mid untouched and scales only the side channel of a
 * mid/side block by a gain that glides towards a stored target. The target comes from SetSideGain,
 * from a learned minimum correlation combined with correlation and width targets, or from a
 * restored record. The glide uses a per-frame coefficient set by the sample rate or by
 * SetSmoothingCoeff. Within each block the gain ramps linearly to the one-pole end point, so the
 * result does not depend on how blocks are cut. Further tests cover clamping, ignored blocks,
 * Reset and the JSON record.
 */
#include "AutoWidth.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"

namespace
{

using nlohmann::json;
using Velmar::AutoWidth;

// exp(-50 / 44100) and its 512th power, worked out independently of the stage.
constexpr double kCoeff44100 = 0.998866855645396;
// The default coefficient to the 512th power is exp(-50 x 512 / 44100) = exp(-0.5805), the
// fraction of the distance to the target still left after one 512-frame block.
constexpr double kK512 = 0.5596191218461827;

class AutoWidthTest : public ::testing::Test
{
protected:
  // Runs a block of ones through the stage and returns the per-sample gains it applied.
  std::vector<double> Gains(int n)
  {
    // With side samples of 1.0, each output sample equals the gain applied to it; mid is 0.25 so
    // that the check below catches any change to it.
    std::vector<double> mid(static_cast<size_t>(n), 0.25), side(static_cast<size_t>(n), 1.0);
    width.ProcessMS(mid.data(), side.data(), n);
    for (double m : mid)
      EXPECT_EQ(m, 0.25);
    return side;
  }

  // The gain the stage has reached, read as the first gain of the next block.
  double CurrentGain() { return Gains(1)[0]; }

  // Shared by Gains and CurrentGain. Each CurrentGain call processes one frame and so moves the
  // glide on by one frame, which later expectations take into account.
  AutoWidth width;
};

TEST_F(AutoWidthTest, InitialStageLeavesTheSideSignalUnchanged)
{
  for (double g : Gains(256))
    EXPECT_EQ(g, 1.0);
  // With no target set, the stored side gain starts at 1.0 and side passes through as it is.
  EXPECT_EQ(width.GetSideGain(), 1.0);
}

TEST_F(AutoWidthTest, BlockRampsLinearlyTowardsTheOnePoleEndPoint)
{
  width.SetSideGain(2.0);
  const auto gains = Gains(512);
  // One-pole end point after 512 frames: current + (1 - k) x (target - current) = 1 + 0.4404 x (2
  // - 1).
  const double g1 = (1.0 - kK512) * (2.0 - 1.0) + 1.0; // 1.4404
  EXPECT_NEAR(g1, 1.4404, 1e-4);
  // Frame i gets start + i x (end - start) / 512. Frame 0 keeps 1.0, and the end point itself is
  // first applied by the next block.
  for (int i = 0; i < 512; ++i)
    EXPECT_NEAR(gains[static_cast<size_t>(i)], 1.0 + i * (g1 - 1.0) / 512.0, 1e-12) << i;
  EXPECT_NEAR(CurrentGain(), g1, 1e-12);
}

TEST_F(AutoWidthTest, GlideDoesNotDependOnHowTheBlocksAreCut)
{
  AutoWidth other;
  // Both stages glide from 1 to 0, one in a single 1024-frame block and the other in four of 256.
  // Since (k^256)^4 = k^1024, both must end at the same gain.
  width.SetSideGain(0.0);
  other.SetSideGain(0.0);
  std::vector<double> mid(1024), side(1024, 1.0);
  width.ProcessMS(mid.data(), side.data(), 1024);
  for (int i = 0; i < 4; ++i)
    other.ProcessMS(mid.data(), side.data(), 256);
  const double expected = std::exp(-50.0 * 1024 / 44100.0); // remaining distance from 1 to 0
  const double a = CurrentGain();
  std::vector<double> one{1.0}, m{0.0};
  // Reads the other stage's gain by hand, the same way CurrentGain reads the fixture's.
  other.ProcessMS(m.data(), one.data(), 1);
  EXPECT_NEAR(a, expected, 1e-12);
  EXPECT_NEAR(one[0], expected, 1e-12);
}

TEST_F(AutoWidthTest, SingleFrameBlockUsesTheStartGainAndMovesOn)
{
  width.SetSideGain(2.0);
  // A one-frame block applies the start gain and then advances the glide by one frame: 1 + (1 -
  // 0.998866855645396) x (2 - 1).
  EXPECT_EQ(Gains(1)[0], 1.0);
  EXPECT_NEAR(CurrentGain(), 1.0 + (1.0 - kCoeff44100), 1e-15);
}

// One row gives either a computed target (record null) or a restored one, the value GetSideGain
// must report, and the gain finally applied.
struct SideGainCase
{
  const char* name;
  json record; // restored, or null to use SetMinCorrelationAndComputeSideGain(m)
  double m;
  double stored;    // GetSideGain
  double effective; // what the side signal is scaled by once the glide is done
};

// Names each parameter by its case name in test output.
void PrintTo(const SideGainCase& c, std::ostream* os) { *os << c.name; }

class AutoWidthSideGain : public ::testing::TestWithParam<SideGainCase>
{
};

TEST_P(AutoWidthSideGain, StoredUnclampedAndClampedWhereUsed)
{
  const auto& c = GetParam();
  AutoWidth width;
  width.SetSmoothingCoeff(0.0); // no glide: a block reaches the target
  if (c.record.is_null())
  {
    width.SetCorrelationTarget(0.0);
    width.SetMinCorrelationAndComputeSideGain(c.m);
  }
  else
  {
    width.UnserializeState(c.record);
  }
  EXPECT_DOUBLE_EQ(width.GetSideGain(), c.stored);
  std::vector<double> mid(8), side(8, 1.0);
  // The first block ramps from the start gain 1.0 to the target. The second, refilled with ones,
  // runs at the target throughout, so every sample equals the effective gain.
  width.ProcessMS(mid.data(), side.data(), 8);
  side.assign(8, 1.0);
  width.ProcessMS(mid.data(), side.data(), 8);
  for (double g : side)
    EXPECT_DOUBLE_EQ(g, c.effective);
}

// Computed targets use correlation target 0, so m = 0.5 gives (0.5 + 1) x 1 = 1.5 and -0.3 counts
// as 0, giving 1.0. Restored gains are stored as given, even 3.0 or -0.5, but applied clamped to
// [0, 2].
INSTANTIATE_TEST_SUITE_P(
  Cases, AutoWidthSideGain,
  ::testing::Values(SideGainCase{"computedHalf", nullptr, 0.5, 1.5, 1.5},
                    SideGainCase{"computedNegativeMinimumCountsAsZero", nullptr, -0.3, 1.0, 1.0},
                    SideGainCase{"restoredAboveTwoActsAsTwo", json{{"sideGain", 3.0}}, 0, 3.0, 2.0},
                    SideGainCase{"restoredNegativeActsAsZero", json{{"sideGain", -0.5}}, 0, -0.5, 0.0},
                    SideGainCase{"restoredInteger", json{{"sideGain", 0}}, 0, 0.0, 0.0}),
  [](const auto& info) { return std::string(info.param.name); });

TEST(AutoWidthTargets, SideGainFromCorrelationAndTargetsWithClampedSetters)
{
  struct Case
  {
    double correlationTarget, widthTarget, m, expected;
  };
  // With target t clamped to [0, 1] and width w clamped to [0, 2], the gain is (max(0, m) - t + 1)
  // x w. Target 1.5 acts as 1 and gives (0.5 - 1 + 1) x 1 = 0.5; width 5 acts as 2 and gives 2.0;
  // width -1 acts as 0.
  const Case cases[] = {
    {0.0, 1.0, 0.5, 1.5}, {0.0, 2.0, 0.5, 3.0},  {0.0, 0.0, 0.5, 0.0}, {0.3, 1.0, 0.5, 1.2},
    {1.5, 1.0, 0.5, 0.5}, {-1.0, 1.0, 0.5, 1.5}, {0.0, 5.0, 0.0, 2.0}, {0.0, -1.0, 0.9, 0.0},
  };
  for (const auto& c : cases)
  {
    AutoWidth width;
    width.SetCorrelationTarget(c.correlationTarget);
    width.SetWidthTarget(c.widthTarget);
    width.SetMinCorrelationAndComputeSideGain(c.m);
    EXPECT_NEAR(width.GetSideGain(), c.expected, 1e-12)
      << "target " << c.correlationTarget << " width " << c.widthTarget << " m " << c.m;
  }
  AutoWidth defaults; // correlation target 0.3, width 1
  // (0.5 - 0.3 + 1) x 1 = 1.2.
  defaults.SetMinCorrelationAndComputeSideGain(0.5);
  EXPECT_NEAR(defaults.GetSideGain(), 1.2, 1e-12);
}

TEST(AutoWidthClamp, SettersClampAndNotANumberBecomesTheUpperBound)
{
  AutoWidth width;
  // The setters clamp the side gain to [0, 2] and the smoothing coefficient to [0, 0.999999999];
  // NaN takes the upper bound in both.
  width.SetSideGain(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(width.GetSideGain(), 2.0);
  width.SetSideGain(-1.0);
  EXPECT_EQ(width.GetSideGain(), 0.0);
  width.SetSmoothingCoeff(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(width.SerializeState()["smoothingCoeff"].get<double>(), 0.999999999);
  width.SetSmoothingCoeff(-3.0);
  EXPECT_EQ(width.SerializeState()["smoothingCoeff"].get<double>(), 0.0);
}

TEST_F(AutoWidthTest, BadBlocksChangeNothing)
{
  width.SetSideGain(0.0);
  std::vector<double> mid(16, 0.5), side(16, 0.5);
  // Null buffers, zero or negative lengths and a disabled stage all return without touching side
  // or advancing the glide. Otherwise the target of 0 would have moved the gain off 1.0.
  width.ProcessMS(nullptr, side.data(), 16);
  width.ProcessMS(mid.data(), nullptr, 16);
  width.ProcessMS(mid.data(), side.data(), 0);
  width.ProcessMS(mid.data(), side.data(), -4);
  width.SetEnabled(false);
  width.ProcessMS(mid.data(), side.data(), 16);
  for (size_t i = 0; i < 16; ++i)
    EXPECT_EQ(side[i], 0.5);
  width.SetEnabled(true);
  EXPECT_EQ(CurrentGain(), 1.0); // the glide did not advance
}

TEST_F(AutoWidthTest, SampleRateActsOnlyOnAChange)
{
  width.SetSideGain(0.0);
  Gains(512);
  const double reached = CurrentGain();
  // 44100 is the rate the default coefficient belongs to, so setting it changes neither target nor
  // glide. Because CurrentGain itself advanced one frame, the next read is one coefficient step
  // further towards 0.
  width.SetSampleRate(44100);
  EXPECT_EQ(width.GetSideGain(), 0.0);
  EXPECT_DOUBLE_EQ(CurrentGain(), reached * kCoeff44100); // one more frame of glide towards 0

  // A different rate puts both target and gain back to 1.0 and sets the coefficient to exp(-50 /
  // rate).
  width.SetSampleRate(48000);
  EXPECT_EQ(width.GetSideGain(), 1.0);
  EXPECT_EQ(CurrentGain(), 1.0);
  EXPECT_DOUBLE_EQ(width.SerializeState()["smoothingCoeff"].get<double>(), std::exp(-50.0 / 48000.0));

  // A rate of 0 leaves a coefficient of 0, with which a block reaches the target.
  width.SetSampleRate(0);
  EXPECT_EQ(width.SerializeState()["smoothingCoeff"].get<double>(), 0.0);
}

TEST_F(AutoWidthTest, ResetBringsBothGainsBackAndKeepsTargets)
{
  width.SetCorrelationTarget(0.0);
  width.SetWidthTarget(2.0);
  width.SetSmoothingCoeff(0.5);
  width.SetSideGain(0.0);
  Gains(64);
  // Reset returns target and current gain to 1.0 but keeps the smoothing coefficient and both
  // targets. Correlation target 0 and width 2 then give (0 + 1) x 2 = 2 for a minimum of 0.
  width.Reset();
  EXPECT_EQ(width.GetSideGain(), 1.0);
  EXPECT_EQ(CurrentGain(), 1.0);
  EXPECT_EQ(width.SerializeState()["smoothingCoeff"].get<double>(), 0.5);
  width.SetMinCorrelationAndComputeSideGain(0.0);
  EXPECT_EQ(width.GetSideGain(), 2.0);
}

TEST(AutoWidthState, WritesEveryKeyAsRealsInSortedOrder)
{
  AutoWidth width;
  // Keys come out in sorted order, and the default side gain is written as the real 1.0.
  EXPECT_EQ(width.SerializeState().dump(), R"({"enabled":true,"sideGain":1.0,"smoothingCoeff":0.998866855645396})");
}

TEST(AutoWidthState, RestoresKeyByKeyAndStopsAtAWrongKind)
{
  struct Case
  {
    const char* record;
    bool throws;
    const char* after; // the record SerializeState gives afterwards
  };
  // Each row gives the record text, whether restoring throws, and the saved record afterwards. A
  // throw keeps whatever was restored before it: the fourth row keeps enabled false and an
  // unclamped coefficient of 1.5. Unknown keys, arrays and bare numbers are ignored, and integer 7
  // comes back as 7.0.
  const Case cases[] = {
    {R"({"enabled":false})", false, R"({"enabled":false,"sideGain":1.0,"smoothingCoeff":0.998866855645396})"},
    {R"({"sideGain":"1"})", true, R"({"enabled":true,"sideGain":1.0,"smoothingCoeff":0.998866855645396})"},
    {R"({"enabled":1})", true, R"({"enabled":true,"sideGain":1.0,"smoothingCoeff":0.998866855645396})"},
    {R"({"enabled":false,"smoothingCoeff":1.5,"sideGain":[1]})", true,
     R"({"enabled":false,"sideGain":1.0,"smoothingCoeff":1.5})"},
    {R"({"sideGain":null})", true, R"({"enabled":true,"sideGain":1.0,"smoothingCoeff":0.998866855645396})"},
    {R"({"smoothingCoeff":0,"sideGain":7,"other":"x"})", false,
     R"({"enabled":true,"sideGain":7.0,"smoothingCoeff":0.0})"},
    {R"([true, 0.5])", false, R"({"enabled":true,"sideGain":1.0,"smoothingCoeff":0.998866855645396})"},
    {R"(0.5)", false, R"({"enabled":true,"sideGain":1.0,"smoothingCoeff":0.998866855645396})"},
  };
  for (const auto& c : cases)
  {
    AutoWidth width;
    // The shared helper receives the stage, the record text, whether a throw is expected, and a
    // label for failures.
    engine_test::ExpectRestore(width, c.record, c.throws, c.record);
    EXPECT_EQ(width.SerializeState().dump(), c.after) << c.record;
  }
}

// A side gain worked out from an extreme learned minimum can exceed what a double holds. The record
// saved then is one the stage restores, and saves again unchanged, and the restored stage scales the
// side signal as the one that saved it: by the target clamped to [0, 2].
TEST(AutoWidthState, AComputedSideGainIsSavedAsOneThatRestoresAndActsTheSame)
{
  constexpr double kMax = std::numeric_limits<double>::max();
  struct Case
  {
    double minimum, widthTarget;
    double effective; // min(2, (max(0, minimum) + 1) x width target)
  };
  // With width 2, 1e308 + 1 gives about 2e308, past the largest double. kMax x 0 stays 0 because
  // kMax + 1 rounds to kMax.
  const Case cases[] = {
    {0.5, 1.0, 1.5},  {-0.3, 0.5, 0.5}, {1e308, 1.0, 2.0}, {1e308, 2.0, 2.0},
    {kMax, 1.5, 2.0}, {kMax, 2.0, 2.0}, {kMax, 0.0, 0.0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "minimum " << c.minimum << ", width target " << c.widthTarget);
    AutoWidth saver;
    saver.SetSmoothingCoeff(0.0); // a block reaches the target
    saver.SetCorrelationTarget(0.0);
    saver.SetWidthTarget(c.widthTarget);
    saver.SetMinCorrelationAndComputeSideGain(c.minimum);
    // As text: a JSON value holds an infinity, the text cannot.
    const json record = json::parse(saver.SerializeState().dump());
    // Whatever the stage saves for an overflowed target must still be a number once written as
    // text.
    ASSERT_TRUE(record["sideGain"].is_number()) << record.dump();

    AutoWidth restored;
    ASSERT_NO_THROW(restored.UnserializeState(record));
    // The restored stage must save the very same record.
    EXPECT_EQ(restored.SerializeState().dump(), record.dump());

    // Both stages run two blocks at coefficient 0 and must apply the same clamped gain.
    for (AutoWidth* stage : {&saver, &restored})
    {
      std::vector<double> mid(8), side(8, 1.0);
      stage->ProcessMS(mid.data(), side.data(), 8);
      side.assign(8, 1.0);
      stage->ProcessMS(mid.data(), side.data(), 8);
      for (double g : side)
        EXPECT_EQ(g, c.effective) << (stage == &saver ? "saver" : "restored");
    }
  }
}

TEST_F(AutoWidthTest, RestoreLeavesTheCurrentGainToGlideFrom)
{
  width.SetSmoothingCoeff(0.0);
  // Restoring sets the target only. With coefficient 0, a 4-frame block ramps 1.0, 0.875, 0.75,
  // 0.625, and the gain then sits at 0.5.
  width.UnserializeState(json{{"sideGain", 0.5}});
  const auto gains = Gains(4);
  EXPECT_EQ(gains[0], 1.0); // starts where it was, not at the restored gain
  EXPECT_DOUBLE_EQ(gains[2], 1.0 - 2 * 0.5 / 4);
  EXPECT_EQ(CurrentGain(), 0.5);
}

} // namespace
