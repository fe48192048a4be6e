/*
 * Tests CorrelationMeter, which measures the Pearson correlation between left and right over the
 * whole band and in up to seven filtered bands, for input, for output, and for a post-equaliser
 * whole-band signal. For each learning item it keeps the lowest correlation seen, rounded to
 * tenths, and marks the item learned once that minimum has held for the stable time. That time is
 * read from a clock the fixture installs and advances by hand. A change counter moves on learning,
 * on output blocks, on Reset, on rate changes and on restores. Further tests pin down ignored
 * blocks, index queries and the JSON record, including wrong kinds and extreme numbers.
 */
#include "CorrelationMeter.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "LearningClock.h"

namespace
{

using engine_test::Correlated;
using engine_test::Mirrored;
using engine_test::Noise;
using engine_test::StereoBlock;
using nlohmann::json;
using Velmar::CorrelationMeter;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An analyser reading a clock that the test sets by hand.
class MeterTest : public ::testing::Test
{
protected:
  void At(double seconds)
  {
    // Sets the clock to an absolute time in seconds by advancing it by the difference from its
    // current reading.
    const auto target = Velmar::LearningTimePoint(
      std::chrono::duration_cast<Velmar::LearningDuration>(std::chrono::duration<double>(seconds)));
    clock.Advance(target - clock.Now());
  }

  void Input(const StereoBlock& b) { meter->ProcessInput(b.left.data(), b.right.data(), b.Frames()); }
  void Output(const StereoBlock& b) { meter->ProcessOutput(b.left.data(), b.right.data(), b.Frames()); }
  void PostEq(const StereoBlock& b) { meter->UpdatePostEqWideband(b.left.data(), b.right.data(), b.Frames()); }

  // Only the whole-band items learn, so a test controls every correlation that learns.
  void WholeBandOnly() { meter->SetBandFreqs(nullptr, 0); }

  double Record(const char* key) const { return meter->SerializeState()[key].get<double>(); }
  // Reads the analyser's atomic change counter directly.
  std::uint64_t Counter() const { return meter->mChangeCounter.load(); }

  Velmar::AudioTimeClock clock;
  // Declared after clock and before meter, so the analyser is built with the test clock installed
  // and is destroyed before that clock is removed.
  Velmar::ScopedLearningClock use{clock};
  std::unique_ptr<CorrelationMeter> meter = std::make_unique<CorrelationMeter>();
};

TEST_F(MeterTest, PearsonCorrelationAndItsDegenerateCases)
{
  // ramp against vee is orthogonal. Ramp deviations run from -3.5 to 3.5, vee's are 1.5, 0.5,
  // -0.5, -1.5 mirrored, and the products -5.25, -1.25, 0.75, 0.75, -0.75, -0.75, 1.25, 5.25 sum
  // to 0.
  const std::vector<double> zeros(8, 0.0), dc(8, 0.3), ramp{1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<double> falling{8, 7, 6, 5, 4, 3, 2, 1}, vee{4, 3, 2, 1, 1, 2, 3, 4};
  std::vector<double> withNaN = ramp, withInf = ramp;
  withNaN[3] = kNaN;
  withInf[5] = kInf;
  const auto partly = Correlated(0.6, 64);
  struct Case
  {
    const char* name;
    const double* x;
    const double* y;
    int n;
    double expected;
  };
  // Each case with no spread on either channel, fewer than two frames, a null pointer or a
  // non-finite sample reports 1.0.
  const Case cases[] = {
    {"no frames", ramp.data(), ramp.data(), 0, 1.0},
    {"negative length", ramp.data(), ramp.data(), -3, 1.0},
    {"silence", zeros.data(), zeros.data(), 8, 1.0},
    {"constant", dc.data(), ramp.data(), 8, 1.0},
    {"one channel empty", ramp.data(), zeros.data(), 8, 1.0},
    {"identical", ramp.data(), ramp.data(), 8, 1.0},
    {"opposite", ramp.data(), falling.data(), 8, -1.0},
    {"orthogonal", ramp.data(), vee.data(), 8, 0.0},
    {"partly correlated", partly.left.data(), partly.right.data(), 64, 0.6},
    {"single frame", ramp.data(), falling.data(), 1, 1.0},
    {"not a number", withNaN.data(), ramp.data(), 8, 1.0},
    {"infinite", ramp.data(), withInf.data(), 8, 1.0},
    {"null", nullptr, ramp.data(), 8, 1.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(meter->ComputeCorrelation(c.x, c.y, c.n), c.expected, 1e-12) << c.name;
}

TEST_F(MeterTest, MinimumHoldsForTheStableTimeBeforeTheItemIsLearned)
{
  WholeBandOnly();
  At(0.0);
  // 0.62 rounds to 0.6, a new minimum below the starting 1.0, so the hold starts at 0 s.
  Input(Correlated(0.62));
  EXPECT_NEAR(Record("widebandMinCorrelation"), 0.6, 1e-12);
  At(3.0);
  // 0.48 rounds to 0.5, lower again, so the hold restarts at 3 s and learning falls due at 8 s.
  Input(Correlated(0.48));
  EXPECT_NEAR(Record("widebandMinCorrelation"), 0.5, 1e-12);
  At(4.0);
  Input(Correlated(0.45)); // rounds to 0.5: no new minimum
  // At 7.999 s the hold has run 4.999 s, which is not yet enough.
  At(7.999);
  Input(Correlated(0.7));
  EXPECT_FALSE(meter->mWidebandLearned.load());
  const auto before = Counter();
  // At exactly 8 s the hold reaches 5 s, and learning moves the counter on once.
  At(8.0);
  Input(Correlated(0.9));
  EXPECT_TRUE(meter->mWidebandLearned.load());
  EXPECT_NEAR(Record("widebandMinCorrelation"), 0.5, 1e-12);
  EXPECT_EQ(Counter(), before + 1);
  At(20.0);
  Input(Correlated(-0.9)); // a learned item stays as it is
  EXPECT_NEAR(Record("widebandMinCorrelation"), 0.5, 1e-12);
  EXPECT_EQ(Counter(), before + 1);
}

TEST_F(MeterTest, CorrelationsAreRoundedToTenthsHalvesAwayFromZero)
{
  struct Case
  {
    double correlation, minimum;
    bool learned;
  };
  // Rounding is to tenths with halves away from zero. 0.95 becomes 1.0, no lower than the starting
  // minimum, so nothing is held or learned; -0.95 becomes -1.0. Each case holds for exactly 5 s in
  // a fresh analyser.
  const Case cases[] = {
    {0.96, 1.0, false}, {0.95, 1.0, false},  {0.949, 0.9, true},   {0.94, 0.9, true},   {0.25, 0.3, true},
    {0.05, 0.1, true},  {-0.05, -0.1, true}, {-0.949, -0.9, true}, {-0.95, -1.0, true},
  };
  double t = 0.0;
  for (const auto& c : cases)
  {
    auto fresh = std::make_unique<CorrelationMeter>();
    fresh->SetBandFreqs(nullptr, 0);
    // The clock only moves forward across cases, so each fresh analyser starts later than the one
    // before.
    At(t += 10.0);
    const auto block = Correlated(c.correlation);
    fresh->ProcessInput(block.left.data(), block.right.data(), block.Frames());
    At(t + 5.0);
    fresh->ProcessInput(block.left.data(), block.right.data(), block.Frames());
    EXPECT_NEAR(fresh->SerializeState()["widebandMinCorrelation"].get<double>(), c.minimum, 1e-12) << c.correlation;
    EXPECT_EQ(fresh->mWidebandLearned.load(), c.learned) << c.correlation;
  }
}

TEST_F(MeterTest, ALowerMinimumRestartsTheHoldAndAReturnDoesNot)
{
  WholeBandOnly();
  At(0.0);
  Input(Correlated(0.4));
  At(2.0);
  // 0.3 at 2 s is a new minimum and restarts the hold. The return to 0.4 at 3 s does not, so
  // learning comes at 7 s rather than 5 s.
  Input(Correlated(0.3));
  At(3.0);
  Input(Correlated(0.4));
  At(6.9);
  Input(Correlated(0.4));
  EXPECT_FALSE(meter->mWidebandLearned.load());
  At(7.0);
  Input(Correlated(0.4));
  EXPECT_TRUE(meter->mWidebandLearned.load());
  EXPECT_NEAR(Record("widebandMinCorrelation"), 0.3, 1e-12);
}

TEST_F(MeterTest, QuietBlocksReportFullCorrelationAndLetTheHoldRunOn)
{
  At(0.0);
  Input(Correlated(0.5, 512, 0.001)); // a peak of exactly 0.001 is analysed
  EXPECT_NEAR(meter->mWidebandCorrelation.load(), 0.5, 1e-12);
  EXPECT_NEAR(Record("widebandMinCorrelation"), 0.5, 1e-12);
  // At least one band must read below 1.0, which shows the bands analysed this block too.
  bool anyBandBelowOne = false;
  for (double c : meter->GetInputCorrelations())
    anyBandBelowOne = anyBandBelowOne || c < 1.0;
  EXPECT_TRUE(anyBandBelowOne);
  const auto minima = meter->GetMinCorrelations();

  At(6.0);
  // A peak of 0.0009 is below 0.001. Every reading becomes 1.0 and the minima stay, and although 6
  // s have passed since the 0.5 minimum, no learning check runs.
  Input(Correlated(-0.9, 512, 0.0009));
  EXPECT_EQ(meter->mWidebandCorrelation.load(), 1.0);
  for (double c : meter->GetInputCorrelations())
    EXPECT_EQ(c, 1.0);
  EXPECT_NEAR(Record("widebandMinCorrelation"), 0.5, 1e-12); // untouched
  EXPECT_EQ(meter->GetMinCorrelations(), minima);
  EXPECT_EQ(meter->GetLearnedCount(), 0); // the quiet block made no learning test

  At(6.1);
  // The next loud block, at 6.1 s, finds the hold from 0 s already past 5 s and learns at once;
  // 0.8 is no new minimum.
  Input(Correlated(0.8, 512, 0.01));
  EXPECT_TRUE(meter->mWidebandLearned.load()); // the hold ran on through the quiet time
}

TEST_F(MeterTest, BlocksOutsideTheAnalysedRangeChangeNothing)
{
  // A block of exactly kMaxBlockFrames is still analysed.
  const auto longest = Correlated(-0.5, CorrelationMeter::kMaxBlockFrames);
  Input(longest);
  EXPECT_NEAR(meter->mWidebandCorrelation.load(), -0.5, 1e-12);

  const auto record = meter->SerializeState();
  const auto counter = Counter();
  // One frame past the limit is ignored, as are lengths 0 and -1, null channels and every call
  // while disabled. Neither the record nor the counter may change.
  const auto tooLong = Correlated(0.2, CorrelationMeter::kMaxBlockFrames + 4);
  meter->ProcessInput(tooLong.left.data(), tooLong.right.data(), CorrelationMeter::kMaxBlockFrames + 1);
  meter->ProcessOutput(tooLong.left.data(), tooLong.right.data(), CorrelationMeter::kMaxBlockFrames + 1);
  for (int n : {0, -1})
  {
    meter->ProcessInput(longest.left.data(), longest.right.data(), n);
    meter->ProcessOutput(longest.left.data(), longest.right.data(), n);
    meter->UpdatePostEqWideband(longest.left.data(), longest.right.data(), n);
  }
  meter->ProcessInput(nullptr, longest.right.data(), 512);
  meter->ProcessOutput(longest.left.data(), nullptr, 512);
  meter->UpdatePostEqWideband(nullptr, nullptr, 512);
  meter->SetEnabled(false);
  Input(longest);
  Output(longest);
  PostEq(longest);
  EXPECT_EQ(Counter(), counter);
  auto after = meter->SerializeState();
  EXPECT_FALSE(after["enabled"].get<bool>());
  // Only the enabled flag may differ from the record taken before.
  after["enabled"] = true;
  EXPECT_EQ(after, record);
}

TEST_F(MeterTest, OutputBlocksCountOnceEachAndPostEqValueHasNoLengthLimit)
{
  Noise noise(7);
  const auto counter = Counter();
  // Each output block moves the counter once.
  for (int i = 0; i < 5; ++i)
    Output(Mirrored(noise, -1.0));
  EXPECT_EQ(Counter(), counter + 5);
  for (int i = 0; i < 7; ++i)
    EXPECT_NEAR(meter->GetOutputCorrelation(i), -1.0, 1e-9) << i;
  EXPECT_EQ(meter->mWidebandCorrelation.load(), 1.0); // no whole-band output value
  EXPECT_EQ(meter->GetLearnedCount(), 0);             // and no learning

  WholeBandOnly();
  Output(Mirrored(noise, -1.0)); // counts even with no band analysed
  EXPECT_EQ(Counter(), counter + 6);

  // A post-equaliser block of 200000 frames is still analysed, and post-equaliser blocks leave the
  // counter as it was.
  PostEq(Correlated(-0.25, 200000));
  EXPECT_NEAR(Record("postEqWidebandCorrelation"), -0.25, 1e-12);
  PostEq(Correlated(0.75, 512, 0.0009)); // quiet: the value stays
  EXPECT_NEAR(Record("postEqWidebandCorrelation"), -0.25, 1e-12);
  EXPECT_EQ(Counter(), counter + 6);
}

TEST_F(MeterTest, IdenticalChannelsNeverLeaveSearching)
{
  Noise noise(11);
  // 600 blocks of 512 frames at 44100 Hz span about 6.97 s, past the 5 s hold. Yet a correlation
  // of 1.0 never drops below the starting minimum of 1.0, so no hold ever starts.
  for (int block = 0; block < 600; ++block) // 7 s
  {
    At(block * 512 / 44100.0);
    const auto b = Mirrored(noise, 1.0);
    Input(b);
    Output(b);
    PostEq(b);
  }
  EXPECT_EQ(meter->GetMinCorrelations(), (CorrelationMeter::Bands{1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(Record("widebandMinCorrelation"), 1.0);
  EXPECT_EQ(Record("postEqWidebandMinCorrelation"), 1.0);
  EXPECT_EQ(meter->GetLearnedCount(), 0);
  EXPECT_FALSE(meter->IsLearningComplete());
}

TEST_F(MeterTest, OppositeChannelsLearnAtMinusOneAndPostEqItemWaitsForItsValue)
{
  Noise noise(3);
  // Feeds opposite channels from one noise every 512 / 44100 s (about 11.6 ms) between the two
  // times, optionally also as the post-equaliser signal.
  const auto feed = [&](double from, double to, bool postEq) {
    for (double t = from; t < to; t += 512 / 44100.0)
    {
      At(t);
      const auto b = Mirrored(noise, -1.0);
      Input(b);
      if (postEq)
        PostEq(b);
    }
  };
  // Within 0.05 s every band and the whole band reach -1.0, which starts each hold at 0 s.
  feed(0.0, 0.05, false);
  for (int i = 0; i < 7; ++i)
  {
    EXPECT_NEAR(meter->GetInputCorrelation(i), -1.0, 1e-9) << i;
    EXPECT_NEAR(meter->GetMinCorrelation(i), -1.0, 1e-12) << i;
  }
  EXPECT_NEAR(Record("widebandMinCorrelation"), -1.0, 1e-12);
  feed(0.05, 4.99, false);
  EXPECT_EQ(meter->GetLearnedCount(), 0);
  // At 5.0 s the holds end for the whole band and seven bands, 8 items. Learning is still
  // incomplete because the post-equaliser item has had no value yet.
  feed(5.0, 5.02, false);
  EXPECT_EQ(meter->GetLearnedCount(), 8);
  EXPECT_TRUE(meter->AreBandsLearned());
  EXPECT_FALSE(meter->IsLearningComplete());
  EXPECT_EQ(Record("postEqWidebandMinCorrelation"), 1.0);

  // Post-equaliser feeding starts at 6.0 s, so its -1.0 minimum is learned at 11.0 s, making 9
  // items and completing learning.
  feed(6.0, 11.0, true);
  EXPECT_NEAR(meter->mPostEqWidebandMinCorrelation.load(), -1.0, 1e-12);
  EXPECT_FALSE(meter->IsLearningComplete());
  feed(11.0, 11.05, true);
  EXPECT_TRUE(meter->IsLearningComplete());
  EXPECT_EQ(meter->GetLearnedCount(), 9);
}

TEST_F(MeterTest, IndexQueriesOutsideTheAnalysedBands)
{
  Noise noise(5);
  // Three bands, one of them at a non-integer frequency.
  const double freqs[] = {8000.0, 2000.7, 500.0};
  meter->SetBandFreqs(freqs, 3);
  EXPECT_EQ(meter->mBandCount.load(), 3);
  At(0.0);
  Input(Mirrored(noise, -1.0));
  At(5.0);
  // At 5 s the whole band and bands 0 to 2 are learned; band 3 onward is not analysed and keeps
  // 1.0.
  Input(Mirrored(noise, -1.0));
  EXPECT_NEAR(meter->GetInputCorrelation(2), -1.0, 1e-9);
  EXPECT_EQ(meter->GetInputCorrelation(3), 1.0);
  EXPECT_EQ(meter->GetInputCorrelations()[3], 1.0); // the arrays hold all seven
  EXPECT_TRUE(meter->IsBandLearned(2));
  EXPECT_TRUE(meter->AreBandsLearned());
  EXPECT_EQ(meter->GetLearnedCount(), 4); // whole band and three bands

  // Indices below 0, from 7 upward, and past the band count all read as 1.0 and not learned.
  for (int i : {-1, 7, 3})
  {
    EXPECT_EQ(meter->GetInputCorrelation(i), 1.0) << i;
    EXPECT_EQ(meter->GetOutputCorrelation(i), 1.0) << i;
    EXPECT_EQ(meter->GetMinCorrelation(i), 1.0) << i;
    EXPECT_FALSE(meter->IsBandLearned(i)) << i;
  }
  // The atomic accessors cover all seven slots whatever the band count, and return null outside 0
  // to 6.
  EXPECT_EQ(meter->GetMinCorrelationAtomic(0)->load(), meter->GetMinCorrelation(0));
  EXPECT_TRUE(meter->GetBandLearnedAtomic(6) != nullptr);
  EXPECT_EQ(meter->GetMinCorrelationAtomic(7), nullptr);
  EXPECT_EQ(meter->GetBandLearnedAtomic(-1), nullptr);

  // A negative count leaves no bands, so AreBandsLearned is true with none to check, and only the
  // whole-band item is counted.
  meter->SetBandFreqs(freqs, -2); // no band analysed: bands count as learned
  EXPECT_TRUE(meter->AreBandsLearned());
  EXPECT_EQ(meter->GetLearnedCount(), 1);
}

TEST_F(MeterTest, ResetPutsEveryItemBackToSearching)
{
  Noise noise(9);
  // Holds that begin at 0 s end at 5 s, learning the whole band and seven bands.
  for (double t : {0.0, 5.0})
  {
    At(t);
    const auto b = Mirrored(noise, -1.0);
    Input(b);
    Output(b);
    PostEq(b);
  }
  ASSERT_EQ(meter->GetLearnedCount(), 8);
  const auto counter = Counter();
  meter->Reset();
  // Reset moves the counter once, sets every value to 1.0 and every flag to false.
  EXPECT_EQ(Counter(), counter + 1);
  const json record = meter->SerializeState();
  for (const char* key : {"inputCorrelation", "outputCorrelation", "minCorrelation"})
    EXPECT_EQ(record[key], json(std::vector<double>(7, 1.0))) << key;
  EXPECT_EQ(record["bandLearned"], json(std::vector<bool>(7, false)));
  for (const char* key :
       {"widebandCorrelation", "widebandMinCorrelation", "postEqWidebandCorrelation", "postEqWidebandMinCorrelation"})
    EXPECT_EQ(record[key], 1.0) << key;
  EXPECT_EQ(meter->GetLearnedCount(), 0);

  // Learning starts over: the old minimum times are gone.
  At(6.0);
  // The new minimum at 6 s starts a fresh hold, so learning waits until 11 s even though the old
  // hold began at 0 s.
  Input(Mirrored(noise, -1.0));
  At(10.9);
  Input(Mirrored(noise, -1.0));
  EXPECT_EQ(meter->GetLearnedCount(), 0);
  At(11.0);
  Input(Mirrored(noise, -1.0));
  EXPECT_EQ(meter->GetLearnedCount(), 8);
}

TEST_F(MeterTest, SampleRateChangeRestartsLearningAndTheSameRateDoesNothing)
{
  WholeBandOnly();
  Input(Correlated(0.3));
  const auto counter = Counter();
  // 44100 is the starting rate, so nothing changes. 48000 clears the learned minimum and moves the
  // counter once.
  meter->SetSampleRate(44100);
  EXPECT_EQ(Counter(), counter);
  EXPECT_NEAR(Record("widebandMinCorrelation"), 0.3, 1e-12);
  meter->SetSampleRate(48000);
  EXPECT_EQ(Counter(), counter + 1);
  EXPECT_EQ(Record("widebandMinCorrelation"), 1.0);
}

// A host that restores a project before it prepares the instance for the project's rate: the
// restored analysis survives that preparation (and a second one), until a block has been analysed;
// after that a new rate restarts learning as before.
TEST_F(MeterTest, RestoredAnalysisSurvivesRateChangesUntilABlockIsAnalysed)
{
  const json record = json::parse(R"({"minCorrelation":[0.2,0.2,0.2,0.2,0.3,0.2,0.2],
    "bandLearned":[true,true,true,true,false,true,true],"widebandMinCorrelation":0.4,"widebandLearned":true})");
  // Six bands and the whole band are restored as learned; band 4 is not.
  meter->UnserializeState(record);
  const json restored = meter->SerializeState();
  ASSERT_EQ(meter->GetLearnedCount(), 7);
  // Rate changes before any block is analysed keep the restored analysis.
  meter->SetSampleRate(48000);
  meter->SetSampleRate(96000);
  EXPECT_EQ(meter->SerializeState(), restored);
  EXPECT_EQ(meter->GetLearnedCount(), 7);

  // Any analysed block, a quiet one included, ends that grace period, and the next rate change
  // clears everything.
  Input(Correlated(0.96, 512, 0.0001)); // a quiet block is analysed too
  meter->SetSampleRate(44100);
  EXPECT_EQ(meter->GetLearnedCount(), 0);
  EXPECT_EQ(meter->GetMinCorrelation(4), 1.0);
}

TEST_F(MeterTest, StableSecondsAreClamped)
{
  // The stable time is clamped to [0.1, 30] seconds, and NaN takes 30.
  const std::pair<double, double> cases[] = {{0.0, 0.1}, {2.5, 2.5}, {100.0, 30.0}, {kNaN, 30.0}};
  for (const auto& [given, stored] : cases)
  {
    meter->SetStableSeconds(given);
    EXPECT_EQ(Record("stableSeconds"), stored) << given;
  }
}

TEST_F(MeterTest, RecordHoldsEveryKeyWithSevenRealsPerArray)
{
  const std::string ones = "[1.0,1.0,1.0,1.0,1.0,1.0,1.0]";
  // Keys come in sorted order, each array holds seven reals, the stable time is 5.0 and every
  // correlation is 1.0.
  EXPECT_EQ(meter->SerializeState().dump(),
            R"({"bandLearned":[false,false,false,false,false,false,false],"enabled":true,"inputCorrelation":)" + ones +
              R"(,"minCorrelation":)" + ones + R"(,"outputCorrelation":)" + ones +
              R"(,"postEqWidebandCorrelation":1.0,"postEqWidebandLearned":false,"postEqWidebandMinCorrelation":1.0,)"
              R"("stableSeconds":5.0,"widebandCorrelation":1.0,"widebandLearned":false,"widebandMinCorrelation":1.0})");
}

TEST_F(MeterTest, RecordRoundTripsWhateverTheBandCount)
{
  Noise noise(21);
  // A 2 s stable time lets holds that begin at 0 s finish by 2 s.
  meter->SetStableSeconds(2.0);
  for (double t : {0.0, 2.0})
  {
    At(t);
    const auto b = Mirrored(noise, -1.0);
    Input(b);
    Output(b);
  }
  // Even with all bands dropped after learning, each array still has seven entries, so a default
  // analyser restores the record and counts all 8 items learned.
  meter->SetBandFreqs(nullptr, 0);
  const json record = meter->SerializeState();
  EXPECT_EQ(record["minCorrelation"].size(), 7u);
  auto restored = std::make_unique<CorrelationMeter>();
  restored->UnserializeState(record);
  EXPECT_EQ(restored->SerializeState(), record);
  EXPECT_EQ(restored->GetLearnedCount(), 8);
}

TEST_F(MeterTest, RestoreReadsKeyByKeyAndStopsAtAWrongKind)
{
  struct Case
  {
    const char* name;
    const char* record;
    bool throws;
    bool counts;
    std::vector<std::pair<const char*, json>> expected; // keys of the record afterwards
  };
  const json ones = std::vector<double>(7, 1.0);
  // Records that are not objects are ignored but still count as one change. Arrays fill from the
  // front: short ones leave later entries at 1.0 and long ones are cut to seven. Integers are read
  // as reals and values such as -3 are kept, while null or object arrays are skipped. A wrong kind
  // throws, leaves the counter at 0 and keeps what was read before it.
  const Case cases[] = {
    {"array", "[0.3, true]", false, true, {{"minCorrelation", ones}, {"enabled", true}}},
    {"number", "0.3", false, true, {{"minCorrelation", ones}}},
    {"short array",
     R"({"minCorrelation":[0.3,0.3,0.3]})",
     false,
     true,
     {{"minCorrelation", {0.3, 0.3, 0.3, 1.0, 1.0, 1.0, 1.0}}, {"inputCorrelation", ones}}},
    {"long array and integers",
     R"({"outputCorrelation":[0,1,0,1,0,1,0,1,0],"stableSeconds":0})",
     false,
     true,
     {{"outputCorrelation", {0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0}}, {"stableSeconds", 0.0}}},
    {"null and empty object arrays",
     R"({"minCorrelation":null,"inputCorrelation":{},"widebandCorrelation":-3})",
     false,
     true,
     {{"minCorrelation", ones}, {"inputCorrelation", ones}, {"widebandCorrelation", -3.0}}},
    {"number for a flag", R"({"enabled":1})", true, false, {{"enabled", true}}},
    {"flag for a number, after what came before",
     R"({"enabled":false,"stableSeconds":true})",
     true,
     false,
     {{"enabled", false}, {"stableSeconds", 5.0}}},
    {"null scalar", R"({"widebandLearned":null})", true, false, {{"widebandLearned", false}}},
    {"number for an array", R"({"bandLearned":1})", true, false, {{"bandLearned", json(std::vector<bool>(7, false))}}},
    {"object for an array", R"({"minCorrelation":{"a":1}})", true, false, {{"minCorrelation", ones}}},
    {"wrong element stops mid-band",
     R"({"inputCorrelation":[0.1,"x"],"minCorrelation":[0.2,0.2]})",
     true,
     false,
     {{"inputCorrelation", {0.1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
      {"minCorrelation", {0.2, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}}}},
    {"number in the flag array",
     R"({"bandLearned":[true,0]})",
     true,
     false,
     {{"bandLearned", {true, false, false, false, false, false, false}}}},
  };
  // In the mid-band case both arrays get band 0 and neither gets band 1, so restore reads one band
  // across the arrays before moving to the next.
  for (const auto& c : cases)
  {
    auto fresh = std::make_unique<CorrelationMeter>();
    engine_test::ExpectRestore(*fresh, c.record, c.throws, c.name);
    EXPECT_EQ(fresh->mChangeCounter.load(), c.counts ? 1u : 0u) << c.name;
    const json after = fresh->SerializeState();
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(after[key], value) << c.name << ": " << key;
  }
}

TEST_F(MeterTest, RestoredStableTimeOfZeroLearnsInTheSameUpdate)
{
  WholeBandOnly();
  // A restored stable time of 0 is kept unclamped, below the 0.1 the setter allows.
  meter->UnserializeState(json{{"stableSeconds", 0}});
  // 0.96 rounds to 1.0, which is no new minimum, so nothing is held.
  Input(Correlated(0.96));
  EXPECT_FALSE(meter->mWidebandLearned.load()); // still searching at 1.0
  // 0.7 sets a new minimum and, with zero hold, is learned in the same update.
  Input(Correlated(0.7));
  EXPECT_TRUE(meter->mWidebandLearned.load());
}

// A record carries minima but no hold times: a restored unlearned minimum below 1.0 holds from the
// first block after the restore, whether the analyser is new or has held other minima before (whose
// times must not count for the restored ones); an item restored at 1.0 goes on searching.
struct RestoredHoldCase
{
  const char* what;
  bool used;           // the analyser held a minimum of -1.0 in every item from 0 s until the restore
  double lowerAt;      // seconds after the restore at which the audio drops to -1.0; < 0: never
  double learnedAfter; // seconds after the restore at which band 4 is learned
};

class MeterRestoredHold : public MeterTest, public ::testing::WithParamInterface<RestoredHoldCase>
{
};

TEST_P(MeterRestoredHold, UnlearnedMinimaHoldAfreshFromTheRestore)
{
  const RestoredHoldCase& c = GetParam();
  Noise noise(13);
  if (c.used)
  {
    At(0.0);
    for (int i = 0; i < 4; ++i)
      Input(Mirrored(noise, -1.0));
    ASSERT_NEAR(meter->GetMinCorrelation(4), -1.0, 1e-12);
    ASSERT_EQ(meter->GetLearnedCount(), 0);
  }
  // Band 4 unlearned at 0.3, the other bands learned, the whole-band item searching at 1.0.
  const double t0 = 10.0;
  // The restore happens at 10 s. In the used case the analyser's holds began at 0 s, and that time
  // must not count for the restored minima.
  At(t0);
  meter->UnserializeState(json::parse(R"({"minCorrelation":[0.2,0.2,0.2,0.2,0.3,0.2,0.2],
    "bandLearned":[true,true,true,true,false,true,true],"widebandMinCorrelation":1.0,"widebandLearned":false})"));
  // Identical channels (correlation 1.0) never undercut 0.3; mirrored ones (-1.0) do.
  const auto block = [&](double t) {
    // Opposite channels from lowerAt on, identical ones before it.
    return c.lowerAt >= 0.0 && t >= c.lowerAt ? Mirrored(noise, -1.0) : Mirrored(noise, 1.0);
  };
  // Steps 10 ms at a time up to just before the due time and checks that band 4 stays unlearned
  // throughout.
  for (double t = 0.0; t < c.learnedAfter - 0.005; t += 0.01)
  {
    At(t0 + t);
    Input(block(t));
    ASSERT_FALSE(meter->IsBandLearned(4)) << c.what << ": learned " << t << " s after the restore";
  }
  // (A drop reaches the band's minimum within a block or two of the filter's ring-out.)
  At(t0 + c.learnedAfter + 0.05);
  // The check block comes 0.05 s past the due time.
  Input(block(c.learnedAfter));
  EXPECT_TRUE(meter->IsBandLearned(4)) << c.what;
  EXPECT_NEAR(meter->GetMinCorrelation(4), c.lowerAt >= 0.0 ? -1.0 : 0.3, 1e-12) << c.what;
  if (c.lowerAt < 0.0)
  {
    EXPECT_FALSE(meter->mWidebandLearned.load()) << c.what << ": an item at 1.0 has nothing to hold";
  }
}

// Without a drop, band 4 learns its restored 0.3 at 5 s. A drop at 2 s sets -1.0 and restarts the
// hold, so it learns at 7 s.
INSTANTIATE_TEST_SUITE_P(Cases, MeterRestoredHold,
                         ::testing::Values(RestoredHoldCase{"fresh", false, -1.0, 5.0},
                                           RestoredHoldCase{"used", true, -1.0, 5.0},
                                           RestoredHoldCase{"fresh_then_lower", false, 2.0, 7.0},
                                           RestoredHoldCase{"used_then_lower", true, 2.0, 7.0}),
                         [](const ::testing::TestParamInfo<RestoredHoldCase>& info) {
                           return std::string(info.param.what);
                         });

// The numbers at the edges of what the record can hold: the largest and smallest doubles, the
// subnormals, a negative zero, and the integers the JSON library keeps as such.
std::vector<json> ExtremeNumbers()
{
  using Limits = std::numeric_limits<double>;
  // The last three values are JSON integers rather than reals.
  return {json(Limits::max()),
          json(-Limits::max()),
          json(1e308),
          json(-1e308),
          json(Limits::denorm_min()),
          json(-Limits::denorm_min()),
          json(2.2250738585072009e-308),
          json(-0.0),
          json(std::numeric_limits<std::int64_t>::min()),
          json(std::numeric_limits<std::int64_t>::max()),
          json(std::numeric_limits<std::uint64_t>::max())};
}

// Every number of the record, in turn, at each of those values: whatever the analyser makes of it
// while it analyses a block (the post-equaliser item, not yet learned, learns from its restored
// correlation), the record it saves then is one it restores and saves again unchanged.
TEST_F(MeterTest, ARecordSavedAfterExtremeNumbersRestoresAndSavesTheSame)
{
  const json base = meter->SerializeState();
  // Collects paths to every number: the numeric scalars and each element of the numeric arrays.
  // bandLearned is left out because its first element is a flag.
  std::vector<json::json_pointer> paths;
  for (const auto& [key, value] : base.items())
  {
    if (value.is_number())
      paths.emplace_back("/" + key);
    else if (value.is_array() && value[0].is_number())
      for (size_t i = 0; i < value.size(); ++i)
        paths.emplace_back("/" + key + "/" + std::to_string(i));
  }
  // 5 scalars plus 3 arrays of 7 give 26 paths, each tried at 11 extreme values.
  ASSERT_EQ(paths.size(), 5u + 3u * 7u);
  Noise noise(29);
  for (const auto& path : paths)
  {
    for (const json& extreme : ExtremeNumbers())
    {
      SCOPED_TRACE(path.to_string() + " = " + extreme.dump());
      json record = base;
      // Replaces one number at a time; the record then goes through text, so only what text can
      // hold reaches the analyser.
      record[path] = extreme;
      auto analyser = std::make_unique<CorrelationMeter>();
      ASSERT_NO_THROW(analyser->UnserializeState(json::parse(record.dump())));
      const auto block = Mirrored(noise, -1.0);
      // Mirrored noise drives every item towards -1.0, so each extreme value meets a real analysis
      // before the save.
      analyser->ProcessInput(block.left.data(), block.right.data(), block.Frames());
      analyser->ProcessOutput(block.left.data(), block.right.data(), block.Frames());

      const json saved = analyser->SerializeState();
      auto restored = std::make_unique<CorrelationMeter>();
      ASSERT_NO_THROW(restored->UnserializeState(json::parse(saved.dump()))) << saved.dump();
      // The second save must match the first exactly as text.
      EXPECT_EQ(restored->SerializeState().dump(), saved.dump());
    }
  }
}

TEST_F(MeterTest, NonFiniteSamplesDoNotStopTheBandsForGood)
{
  Noise noise(17);
  // Twenty clean blocks first settle the band filters.
  for (int i = 0; i < 20; ++i)
  {
    const auto b = Mirrored(noise, -1.0);
    Input(b);
    Output(b);
  }
  for (double bad : {kNaN, kInf})
  {
    auto b = Mirrored(noise, -1.0);
    // One non-finite sample in an otherwise opposite block.
    b.left[100] = bad;
    Input(b);
    Output(b);
    for (int i = 0; i < 7; ++i)
    {
      // No band reading may become NaN.
      EXPECT_FALSE(std::isnan(meter->GetInputCorrelation(i))) << i;
      EXPECT_FALSE(std::isnan(meter->GetOutputCorrelation(i))) << i;
    }
    // After three clean blocks every band must read -1.0 again, showing the bad sample has not
    // stuck in the filters.
    for (int k = 0; k < 3; ++k)
    {
      const auto clean = Mirrored(noise, -1.0);
      Input(clean);
      Output(clean);
    }
    for (int i = 0; i < 7; ++i)
    {
      EXPECT_NEAR(meter->GetInputCorrelation(i), -1.0, 1e-9) << "band " << i << " after " << bad;
      EXPECT_NEAR(meter->GetOutputCorrelation(i), -1.0, 1e-9) << "band " << i << " after " << bad;
    }
    // A minimum already at -1.0 stays there.
    EXPECT_NEAR(meter->GetMinCorrelation(0), -1.0, 1e-12);
  }
}

} // namespace
