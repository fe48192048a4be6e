#include "AutoSideEQ.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CorrelationMeter.h"
#include "EngineTestSupport.h"
#include "eqband_cookbook.h"

namespace
{

using nlohmann::json;
using Velmar::AutoSideEQ;
using Bands = AutoSideEQ::Bands;

constexpr Bands kZero{};
constexpr Bands kBandTargets{0.3, 0.2, 0.2, 0.2, 0.5, 0.5, 0.8};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Bands Same(double v)
{
  Bands b;
  b.fill(v);
  return b;
}

Bands BaseGains(const AutoSideEQ& eq)
{
  Bands b;
  for (int i = 0; i < 7; ++i)
    b[i] = eq.mBaseBandGains[i].load();
  return b;
}

void ExpectBands(const Bands& actual, const Bands& expected, const std::string& what)
{
  for (int i = 0; i < 7; ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << ", band " << i;
}

// Level change (dB) of a steady sine at `freq` through the equaliser, once every glide is over.
double GainDbAt(AutoSideEQ& eq, double freq)
{
  constexpr int kRate = 44100, kBlock = 512;
  std::vector<double> block(kBlock);
  double in = 0.0, out = 0.0;
  const int blocks = 40; // 0.46 s: the filters glide for 0.1 s after each change
  for (int k = 0; k < blocks; ++k)
  {
    double blockIn = 0.0;
    for (int i = 0; i < kBlock; ++i)
    {
      block[i] = 0.25 * std::sin(2.0 * std::numbers::pi * freq * (k * kBlock + i) / kRate);
      blockIn += block[i] * block[i];
    }
    eq.ProcessSide(block.data(), kBlock);
    if (k >= blocks - 10)
    {
      in += blockIn;
      for (double s : block)
        out += s * s;
    }
  }
  return 10.0 * std::log10(out / in);
}

TEST(AutoSideEQGains, BaseGainsFromTheMinimumsDistanceToItsTarget)
{
  struct Case
  {
    const char* name;
    double multiplier;
    Bands targets, minima, expected;
  };
  const Case cases[] = {
    // 3.6, -2.4, 1.2 dB for (0.9, 0.3), (0.1, 0.5), (-0.4, 0.2); the rest clamp at +-6 dB.
    {"single examples",
     6.0,
     {0.3, 0.5, 0.2, 0.0, 1.0, -1.0, 0.0},
     {0.9, 0.1, -0.4, 1.0, 0.0, 0.5, 0.0},
     {3.6, -2.4, 1.2, 6.0, -6.0, 6.0, 0.0}},
    {"plug-in targets", 6.0, kBandTargets, {0.9, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {3.6, 1.8, 1.8, 1.8, 0.0, 0.0, -1.8}},
    {"anti-phase counts as its magnitude",
     6.0,
     kBandTargets,
     {-0.9, -0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
     {3.6, 1.8, 1.8, 1.8, 0.0, 0.0, -1.8}},
    {"all 0.9", 6.0, kBandTargets, Same(0.9), {3.6, 4.2, 4.2, 4.2, 2.4, 2.4, 0.6}},
    {"all 0", 6.0, kBandTargets, Same(0.0), {-1.8, -1.2, -1.2, -1.2, -3.0, -3.0, -4.8}},
    {"multiplier 24 clamps to the limit", 24.0, kZero, Same(1.0), Same(6.0)},
    {"multiplier limited to 24", 100.0, kZero, Same(0.1), Same(2.4)},
    {"targets clamped to [-1, 1]", 6.0, Same(3.0), Same(0.5), Same(-3.0)},
  };
  for (const auto& c : cases)
  {
    AutoSideEQ eq;
    eq.SetCorrelationTargets(c.targets);
    eq.SetGainMultiplier(c.multiplier);
    eq.SetMinCorrelationsAndComputeGains(c.minima);
    ExpectBands(BaseGains(eq), c.expected, c.name);
    ExpectBands(eq.GetBandGainsDB(), c.expected, c.name);
  }
}

TEST(AutoSideEQGains, OnlyMovesOfMoreThanAThousandthOfADecibelCount)
{
  AutoSideEQ eq;
  eq.SetBandGains(Same(0.001));
  ExpectBands(eq.GetBandGainsDB(), kZero, "0.001 dB");
  EXPECT_EQ(eq.mChangeCounter.load(), 0u);
  eq.SetBandGains(Same(0.0011));
  ExpectBands(eq.GetBandGainsDB(), Same(0.0011), "0.0011 dB");
  EXPECT_EQ(eq.mChangeCounter.load(), 1u); // once per call, not per band

  // Computing gains always stores the base gains, and counts only when a band gain moved.
  eq.SetMinCorrelationsAndComputeGains(Same(0.0002)); // (0.0002 - 0) x 6 = 0.0012 dB
  ExpectBands(BaseGains(eq), Same(0.0012), "base");
  EXPECT_EQ(eq.mChangeCounter.load(), 1u);
  ExpectBands(eq.GetBandGainsDB(), Same(0.0011), "unchanged");
  eq.SetMinCorrelationsAndComputeGains(Same(0.0)); // 0 dB is 0.0011 away: applied
  ExpectBands(eq.GetBandGainsDB(), kZero, "applied");
  EXPECT_EQ(eq.mChangeCounter.load(), 2u);
}

TEST(AutoSideEQGains, GainsClampToTheLimitAndALaterLimitLeavesThemAlone)
{
  AutoSideEQ eq;
  Bands gains{};
  gains[3] = 7.5;
  eq.SetBandGains(gains);
  EXPECT_EQ(eq.GetBandGainDB(3), 6.0);
  eq.SetMaxGainDB(-10.0);
  EXPECT_EQ(eq.GetBandGainDB(3), 6.0);
  gains[3] = -12.0;
  eq.SetBandGains(gains);
  EXPECT_EQ(eq.GetBandGainDB(3), -10.0);
  eq.SetMaxGainDB(100.0);
  gains[3] = 30.0;
  eq.SetBandGains(gains);
  EXPECT_EQ(eq.GetBandGainDB(3), 24.0);
  EXPECT_EQ(eq.SerializeState()["maxGainDB"], 24.0);

  gains[3] = kNaN; // not a gain: the band keeps what it had
  eq.SetBandGains(gains);
  EXPECT_EQ(eq.GetBandGainDB(3), 24.0);
  eq.SetMaxGainDB(kNaN);
  EXPECT_EQ(eq.SerializeState()["maxGainDB"], 24.0);

  EXPECT_EQ(eq.GetBandGainDB(-1), 0.0);
  EXPECT_EQ(eq.GetBandGainDB(7), 0.0);
}

struct RestoredLimitCase
{
  const char* what;
  double restored;
  double limit; // what the gains are clamped to
};

class AutoSideEQRestoredLimit : public ::testing::TestWithParam<RestoredLimitCase>
{
};

// A record may bring any limit: the clamp never inverts (a negative limit would otherwise force
// every band to it), a negative limit acts as its magnitude and one that is not a number as 0 dB.
TEST_P(AutoSideEQRestoredLimit, ClampsToASaneRange)
{
  const RestoredLimitCase& c = GetParam();
  AutoSideEQ eq;
  json record = json::object();
  record["maxGainDB"] = c.restored;
  eq.UnserializeState(record);
  const auto clamped = [&c](double g) { return std::max(-c.limit, std::min(g, c.limit)); };

  eq.SetBandGains({5.0, -5.0, 1.0, -1.0, 0.0, 40.0, -40.0});
  ExpectBands(eq.GetBandGainsDB(),
              {clamped(5.0), clamped(-5.0), clamped(1.0), clamped(-1.0), 0.0, clamped(40.0), clamped(-40.0)},
              "set gains");

  eq.SetCorrelationTargets(kZero);
  eq.SetGainMultiplier(6.0);
  eq.SetMinCorrelationsAndComputeGains({0.5, 0.0, 0.1, 0.5, 0.0, 0.1, 0.5});
  ExpectBands(BaseGains(eq), {clamped(3.0), 0.0, clamped(0.6), clamped(3.0), 0.0, clamped(0.6), clamped(3.0)},
              "computed gains");
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoSideEQRestoredLimit,
                         ::testing::Values(RestoredLimitCase{"positive", 2.0, 2.0},
                                           RestoredLimitCase{"negative_acts_as_its_magnitude", -2.0, 2.0},
                                           RestoredLimitCase{"beyond_24_dB", -100.0, 24.0},
                                           RestoredLimitCase{"zero", 0.0, 0.0}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(AutoSideEQGains, ARestoredLimitThatIsNotANumberKeepsTheBandsFlat)
{
  AutoSideEQ eq;
  // JSON text has no NaN, but a record handed over in memory may hold one; the reader stores it as read.
  eq.SetBandGains({3.0, -3.0, 3.0, -3.0, 3.0, -3.0, 3.0});
  json record = json::object();
  record["maxGainDB"] = kNaN;
  eq.UnserializeState(record);
  eq.SetBandGains({5.0, -5.0, 1.0, -1.0, 0.5, 4.0, -4.0});
  ExpectBands(eq.GetBandGainsDB(), kZero, "gains");
}

TEST(AutoSideEQAmount, ClampedAndCountedOnlyWhenItChanges)
{
  AutoSideEQ eq;
  const std::pair<double, double> cases[] = {{2.5, 2.0}, {-1.0, 0.0}, {0.5, 0.5}};
  std::uint64_t counter = 0;
  for (const auto& [given, stored] : cases)
  {
    eq.SetAmount(given);
    EXPECT_EQ(eq.SerializeState()["amount"], stored) << given;
    EXPECT_EQ(eq.mChangeCounter.load(), ++counter) << given;
  }
  eq.SetAmount(0.5);
  eq.SetAmount(0.5 + 1e-13);
  eq.SetAmount(kNaN);
  EXPECT_EQ(eq.mChangeCounter.load(), counter);
  EXPECT_EQ(eq.SerializeState()["amount"], 0.5);
}

TEST(AutoSideEQAudio, BandsRunInSeriesAtGainTimesAmount)
{
  AutoSideEQ eq;
  eq.SetBandGains({6.0, 0.0, 0.0, -4.0, 0.0, 0.0, 0.0});
  EXPECT_NEAR(GainDbAt(eq, 10000.0), 6.0, 0.3);
  EXPECT_NEAR(GainDbAt(eq, 1250.0), -4.0, 0.3);
  EXPECT_NEAR(GainDbAt(eq, 40.0), 0.0, 0.05);

  eq.SetAmount(0.5);
  EXPECT_NEAR(GainDbAt(eq, 10000.0), 3.0, 0.3);
  eq.SetAmount(0.0); // every filter flat, the band gains kept
  EXPECT_NEAR(GainDbAt(eq, 10000.0), 0.0, 1e-6);
  EXPECT_NEAR(GainDbAt(eq, 1250.0), 0.0, 1e-6);
  EXPECT_EQ(eq.GetBandGainDB(0), 6.0);
  eq.SetAmount(1.0);
  EXPECT_NEAR(GainDbAt(eq, 10000.0), 6.0, 0.3);
}

TEST(AutoSideEQAudio, ResetFlattensTheBandsAndKeepsTheBaseGains)
{
  AutoSideEQ eq;
  eq.SetMinCorrelationsAndComputeGains({0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0}); // targets 0: +3 dB in band 2
  EXPECT_NEAR(GainDbAt(eq, 2500.0), 3.0, 0.3);
  const auto counter = eq.mChangeCounter.load();
  eq.Reset();
  EXPECT_EQ(eq.mChangeCounter.load(), counter + 1);
  ExpectBands(eq.GetBandGainsDB(), kZero, "after reset");
  ExpectBands(BaseGains(eq), {0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 0.0}, "base after reset");
  EXPECT_NEAR(GainDbAt(eq, 2500.0), 0.0, 1e-6);
}

TEST(AutoSideEQAudio, SampleRateChangeZeroesTheGainsAndTheSameRateDoesNothing)
{
  AutoSideEQ eq;
  eq.SetBandGains(Same(2.0));
  const auto counter = eq.mChangeCounter.load();
  eq.SetSampleRate(44100);
  EXPECT_EQ(eq.mChangeCounter.load(), counter);
  ExpectBands(eq.GetBandGainsDB(), Same(2.0), "same rate");
  eq.SetSampleRate(48000);
  EXPECT_EQ(eq.mChangeCounter.load(), counter + 1);
  ExpectBands(eq.GetBandGainsDB(), kZero, "new rate");
}

// Hosts restore a project before they prepare the instance for its rate: the restored gains stay
// through that rate change, so that the project saved again before any block holds them. Once a
// block has run, a rate change clears them as before.
TEST(AutoSideEQAudio, ARateChangeBeforeTheFirstBlockAfterARestoreKeepsTheRestoredGains)
{
  AutoSideEQ eq;
  const json record = json::parse(R"({"bandGains":[1.5,-2.0,0.5,3.0,-1.0,2.5,-0.5]})");
  eq.UnserializeState(record);
  const auto counter = eq.mChangeCounter.load();
  eq.SetSampleRate(48000);
  ExpectBands(eq.GetBandGainsDB(), {1.5, -2.0, 0.5, 3.0, -1.0, 2.5, -0.5}, "restored, then a new rate");
  EXPECT_EQ(eq.SerializeState()["bandGains"], record["bandGains"]);
  EXPECT_EQ(eq.mChangeCounter.load(), counter) << "nothing shown changed";

  std::vector<double> side(256, 0.1);
  eq.ProcessSide(side.data(), 256);
  eq.SetSampleRate(96000);
  ExpectBands(eq.GetBandGainsDB(), kZero, "a new rate after a block");

  eq.UnserializeState(record);
  eq.Reset(); // a learning reset after the restore
  eq.SetSampleRate(44100);
  ExpectBands(eq.GetBandGainsDB(), kZero, "a new rate after a reset");
}

// A restored record that moves bands, read by an equaliser that has already processed audio at its
// rate: once the filters have glided there it filters exactly as a new equaliser given the record.
TEST(AutoSideEQState, ARestoreThatMovesBandsEndsAsInANewEqualiser)
{
  // Bands 2 and 4 move towards the limit with their Q unchanged, band 1 with a new one.
  const json record = json::parse(R"({"bandFreqs":[10000,7900,3990,1250,3900,312.5,156.25],)"
                                  R"("bandGains":[6,6,12,0,6,0,-3],"bandQ":[1.5,0.8,1.5,2.0,1.5,1.5,1.0]})");
  constexpr int kRate = 8000;
  std::vector<double> noise(1024);
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = 0.3 * std::sin(0.37 * static_cast<double>(i)) + 0.2 * std::sin(0.011 * static_cast<double>(i));
  const auto run = [&](AutoSideEQ& eq, std::vector<double> x) {
    for (size_t at = 0; at < x.size(); at += 256)
      eq.ProcessSide(x.data() + at, static_cast<int>(std::min<size_t>(256, x.size() - at)));
    return x;
  };
  const auto settled = [&](AutoSideEQ& eq) {
    std::vector<double> glide(kRate / 10 + 1024, 0.0);
    run(eq, glide);
    eq.ResetFilterState();
    return run(eq, noise);
  };

  AutoSideEQ fresh;
  fresh.SetSampleRate(kRate);
  fresh.UnserializeState(record);
  const std::vector<double> expected = settled(fresh);

  AutoSideEQ used;
  used.SetSampleRate(kRate);
  run(used, noise);
  used.UnserializeState(record);
  EXPECT_EQ(settled(used), expected);
}

TEST(AutoSideEQAudio, BadBlocksLeaveTheBufferUntouched)
{
  AutoSideEQ eq;
  eq.SetBandGains(Same(6.0));
  std::vector<double> side(64, 0.5);
  eq.ProcessSide(nullptr, 64);
  eq.ProcessSide(side.data(), 0);
  eq.ProcessSide(side.data(), -1);
  eq.SetEnabled(false);
  eq.ProcessSide(side.data(), 64);
  for (double s : side)
    EXPECT_EQ(s, 0.5);
}

TEST(AutoSideEQAudio, NonFiniteSamplesDoNotSilenceLaterBlocks)
{
  AutoSideEQ eq;
  eq.SetBandGains(Same(3.0));
  GainDbAt(eq, 1000.0);
  for (double bad : {kNaN, std::numeric_limits<double>::infinity()})
  {
    std::vector<double> block(512, 0.1);
    block[10] = bad;
    eq.ProcessSide(block.data(), 512);
    const double gain = GainDbAt(eq, 1000.0);
    EXPECT_TRUE(std::isfinite(gain)) << bad;
  }
}

TEST(AutoSideEQState, RecordHoldsEveryKeyWithSevenReals)
{
  AutoSideEQ eq;
  EXPECT_EQ(eq.SerializeState().dump(),
            R"({"amount":1.0,"bandFreqs":[10000.0,5000.0,2500.0,1250.0,625.0,312.5,156.25],)"
            R"("bandGains":[0.0,0.0,0.0,0.0,0.0,0.0,0.0],"bandQ":[1.5,1.5,1.5,1.5,1.5,1.5,1.5],)"
            R"("baseBandGains":[0.0,0.0,0.0,0.0,0.0,0.0,0.0],"enabled":true,"maxGainDB":6.0})");
}

TEST(AutoSideEQState, RestoreStoresUnclampedAndReachesTheFilters)
{
  AutoSideEQ eq;
  eq.UnserializeState(json::parse(R"({"bandGains":[10,10,10,10,10,10,10]})"));
  EXPECT_EQ(eq.mChangeCounter.load(), 0u);
  ExpectBands(eq.GetBandGainsDB(), Same(10.0), "restored gains");
  eq.UnserializeState(json::parse(R"({"bandGains":[0,10,0,0,0,0,0]})"));
  EXPECT_NEAR(GainDbAt(eq, 5000.0), 10.0, 0.3);

  AutoSideEQ moved;
  moved.UnserializeState(json::parse(R"({"bandFreqs":[1000.7],"bandGains":[6]})"));
  EXPECT_EQ(moved.SerializeState()["bandFreqs"][0], 1000.7);
  EXPECT_NEAR(GainDbAt(moved, 1000.0), 6.0, 0.3); // band 0 now peaks at 1000 Hz
  EXPECT_NEAR(GainDbAt(moved, 10000.0), 0.0, 0.3);
}

TEST(AutoSideEQState, RestoreReadsKeyByKeyAndStopsAtAWrongKind)
{
  struct Case
  {
    const char* name;
    const char* record;
    bool throws;
    std::vector<std::pair<const char*, json>> expected;
  };
  const json zeros = std::vector<double>(7, 0.0);
  const Case cases[] = {
    {"not an object", "[1, 2]", false, {{"bandGains", zeros}, {"enabled", true}}},
    {"scalars unclamped",
     R"({"enabled":false,"amount":5,"maxGainDB":-30})",
     false,
     {{"enabled", false}, {"amount", 5.0}, {"maxGainDB", -30.0}}},
    {"partial, null and empty arrays",
     R"({"bandGains":[1,2],"baseBandGains":null,"bandQ":{}})",
     false,
     {{"bandGains", {1.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0}}, {"baseBandGains", zeros}}},
    {"long array",
     R"({"baseBandGains":[1,2,3,4,5,6,7,8,9]})",
     false,
     {{"baseBandGains", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}}}},
    {"number for a flag", R"({"enabled":0})", true, {{"enabled", true}}},
    {"string for a number after the flag",
     R"({"enabled":false,"amount":"1"})",
     true,
     {{"enabled", false}, {"amount", 1.0}}},
    {"number for an array", R"({"bandQ":2})", true, {{"bandQ", std::vector<double>(7, 1.5)}}},
    {"wrong element stops mid-band",
     R"({"bandGains":[1,2],"baseBandGains":[3,true]})",
     true,
     {{"bandGains", {1.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0}}, {"baseBandGains", {3.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}}},
  };
  for (const auto& c : cases)
  {
    AutoSideEQ eq;
    engine_test::ExpectRestore(eq, c.record, c.throws, c.name);
    EXPECT_EQ(eq.mChangeCounter.load(), 0u) << c.name;
    const json after = eq.SerializeState();
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(after[key], value) << c.name << ": " << key;
  }
}

TEST(AutoSideEQState, RestoredAmountReachesOnlyTheBandsRestoredWithIt)
{
  AutoSideEQ eq;
  eq.SetBandGains({4.0, 0.0, 0.0, 0.0, 4.0, 0.0, 0.0});
  eq.UnserializeState(json::parse(R"({"amount":0.5,"bandGains":[4]})"));
  EXPECT_NEAR(GainDbAt(eq, 10000.0), 2.0, 0.3); // band 0 restored with the amount: 4 x 0.5
  EXPECT_NEAR(GainDbAt(eq, 625.0), 4.0, 0.3);   // band 4 keeps 4 x 1
  Bands gains{4.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0};
  eq.SetBandGains(gains); // a later change of band 4 takes the amount in force: 2 x 0.5
  EXPECT_NEAR(GainDbAt(eq, 625.0), 1.0, 0.3);
  eq.SetAmount(1.0); // and a new amount reaches every band
  EXPECT_NEAR(GainDbAt(eq, 10000.0), 4.0, 0.3);
  EXPECT_NEAR(GainDbAt(eq, 625.0), 2.0, 0.3);
}

} // namespace

namespace
{

// At low rates the top bands lie past the limit. Handed +6 dB each, they must not lift the whole side
// signal: DC passes unchanged, as the peaking formula gives for DC. Each is the widest band that
// reaches no further than two octaves below the limit, so a tone at a quarter of the rate (an octave
// below the limit, where the bands still inside the range are flat at 0 dB) gets what those bands
// give it by the cookbook's formula, with the design's own sine and cosine.
TEST(AutoSideEQLowRates, BandsPastTheLimitLeaveTheLowerSideSignalAlone)
{
  for (const int rate : {2000, 3000, 4000, 5000})
  {
    auto eq = std::make_unique<AutoSideEQ>();
    eq->SetSampleRate(rate);
    const Bands gains{6.0, 6.0, 6.0, 0.0, 0.0, 0.0, 0.0};
    eq->SetBandGains(gains);
    const double limit = rate / 2.0 - 1.0;
    const double w0 = 2.0 * std::numbers::pi * limit / rate;
    const double bw = Cookbook::WidestWithEdgeAbove(w0, w0 / 4.0, Cookbook::OctavesFromQ(1.5));
    double expected = 1.0;
    for (int i = 0; i < 7; ++i)
      if (gains[i] != 0.0 && Velmar::CorrelationMeter::kDefaultBandFreqs[i] >= limit)
        expected *= Cookbook::DesignPeakingGain(std::numbers::pi / 2.0, w0, bw, gains[i]);
    // Silence through the filters' glide to their settings, then DC plus the tone.
    const size_t settle = static_cast<size_t>(rate / 5);
    std::vector<double> side(settle + 2048, 0.0);
    const double w = std::numbers::pi / 2.0;
    for (size_t i = settle; i < side.size(); ++i)
      side[i] = 0.3 + 0.3 * std::cos(w * static_cast<double>(i));
    for (size_t at = 0; at < side.size(); at += 256)
      eq->ProcessSide(side.data() + at, static_cast<int>(std::min<size_t>(256, side.size() - at)));
    // Over whole periods of the tone (4 samples): its mean, and its amplitude (the bands shift its phase).
    double mean = 0.0;
    const size_t from = settle + 1024;
    for (size_t i = from; i < side.size(); ++i)
      mean += side[i];
    mean /= static_cast<double>(side.size() - from);
    const double amplitude = Cookbook::ToneAmplitude(side, from, w);
    EXPECT_NEAR(mean, 0.3, 0.3 * 0.001) << "DC at " << rate << " Hz";
    EXPECT_NEAR(20.0 * std::log10(amplitude / 0.3), 20.0 * std::log10(expected), 0.05)
      << "a quarter of the rate at " << rate << " Hz";
  }
}

} // namespace
