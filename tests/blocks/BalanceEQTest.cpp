#include "BalanceEQ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "BalanceEQFixture.h"
#include "Signals.h"

namespace
{

using blocks_test::BinTones;
using blocks_test::Channels;
using blocks_test::CountingClock;
using blocks_test::LearnInBlocks;

constexpr double kRate = 44100.0;

void ProcessAll(BalanceEQ& eq, Channels& channels)
{
  std::vector<double*> pointers;
  for (auto& c : channels)
    pointers.push_back(c.data());
  eq.process(pointers.data(), static_cast<int>(channels[0].size()));
}

// --- processing ----------------------------------------------------------------------------

TEST(BalanceEQProcessing, FlatChainIsTheThirtyHzHighPass)
{
  BalanceEQ eq(true, false);
  Channels audio = BinTones({{3, 0.5}, {200, 0.3}, {1500, 0.2}}, 8192);
  Channels expected = audio;

  eqBandRBJ highPass;
  highPass.SetType(eqBandRBJ::kHighPass);
  highPass.SetFreq(30);
  highPass.SetQ(0.7);
  highPass.Enable(true);
  std::vector<double*> pointers{expected[0].data(), expected[1].data()};
  highPass.Process(pointers.data(), 8192);

  ProcessAll(eq, audio);
  for (std::size_t i = 0; i < 8192; ++i)
    ASSERT_NEAR(audio[0][i], expected[0][i], 1e-9) << i;
}

struct GainCase
{
  const char* name;
  double bandGain, offset, amount, maxGain;
  std::array<double, 6> applied;
};

class AppliedGains : public testing::TestWithParam<GainCase>
{
};

TEST_P(AppliedGains, OffsetAmountAndLimitShapeTheBandGains)
{
  const GainCase& c = GetParam();
  BalanceEQ eq(true, false);
  for (int b = 0; b < 6; ++b)
    eq.setBandGainDB(b, c.bandGain);
  eq.setGainOffset(c.offset);
  eq.setEqAmount(c.amount);
  eq.setMaxGain(c.maxGain);
  Channels audio = BinTones({{100, 0.1}}, 256);
  ProcessAll(eq, audio);
  for (int b = 0; b < 6; ++b)
    EXPECT_DOUBLE_EQ(eq.getBandScaledGainDB(b), c.applied[b]) << c.name << " band " << b;
  EXPECT_EQ(eq.getBandGainDB(0), c.bandGain) << "the stored gain stays";
}

INSTANTIATE_TEST_SUITE_P(Table, AppliedGains,
                         testing::Values(GainCase{"within", 10, 0, 1, 12, {10, 10, 10, 10, 10, 10}},
                                         GainCase{"above", 20, 0, 1, 12, {12, 12, 12, 12, 12, 12}},
                                         GainCase{"below", -20, 0, 1, 12, {-12, -12, -12, -12, -12, -12}},
                                         GainCase{"half", 10, 0, 0.5, 12, {5, 5, 5, 5, 5, 5}},
                                         GainCase{"double", 10, 0, 2, 12, {10, 10, 10, 10, 10, 10}},
                                         GainCase{"plus1", 0, 1, 1, 12, {-6, -3, 0, 1, 2, 7}},
                                         GainCase{"minus1", 0, -1, 1, 12, {2, -2, -4, -4, -6, -9}},
                                         GainCase{"plus3", 0, 3, 1, 12, {-12, -9, 0, 3, 6, 12}}),
                         [](const testing::TestParamInfo<GainCase>& info) { return std::string(info.param.name); });

TEST(BalanceEQProcessing, PeakingBandGainReachesTheAudio)
{
  BalanceEQ eq(true, false);
  eq.setBandGainDB(2, 6.0);
  Channels audio(2, blocks_test::Sine(800.0, kRate, 0.1, 2 * 44100));
  ProcessAll(eq, audio);
  // RBJ peaking at its centre: 10^(6/20); the 30 Hz high-pass passes 800 Hz at 0.99997.
  EXPECT_NEAR(blocks_test::AmplitudeAt(audio[1], 800.0, kRate, 44100, 88200) / 0.1, 1.995203215, 1e-4);
}

TEST(BalanceEQProcessing, ChannelsBeyondTheStereoPairPassUnchanged)
{
  BalanceEQ eq(true, false);
  eq.setNumChan(3);
  eq.setBandGainDB(3, 9.0);
  Channels audio = BinTones({{150, 0.2}}, 1024, 3);
  const std::vector<double> third = audio[2];
  ProcessAll(eq, audio);
  EXPECT_EQ(audio[2], third);
  EXPECT_NE(audio[1], third);
}

TEST(BalanceEQProcessing, BandQueriesAndTheirRange)
{
  BalanceEQ eq(true, false);
  EXPECT_EQ(eq.getBandFreq(3), 1600.0);
  EXPECT_EQ(eq.getBandQ(0), 0.7);
  EXPECT_EQ(eq.getBandQ(1), 0.5);
  EXPECT_EQ(eq.getBandFilterType(0), eqBandRBJ::kLowShelf);
  EXPECT_EQ(eq.getBandFilterType(5), eqBandRBJ::kHighShelf);
  EXPECT_EQ(eq.getBandFreq(6), 0.0);
  EXPECT_EQ(eq.getBandFreq(-1), 0.0);
  EXPECT_EQ(eq.getBandQ(6), 0.0);
  EXPECT_EQ(eq.getBandFilterType(7), eqBandRBJ::kPeakingEQ);
  EXPECT_EQ(eq.getBandLUFS(6), 0.0);
  eq.setBandGainDB(6, 3.0);
  eq.setBandLUFS(-1, 3.0);
  EXPECT_TRUE(eq.isLearning()) << "an index outside 0-5 changes nothing";
  EXPECT_EQ(eq.getMaxGain(), 12.0);
  EXPECT_EQ(eq.getHPFreq(), 30.0);
}

TEST(BalanceEQProcessing, HighPassSetterAndTheEnableOfTheStandardChain)
{
  BalanceEQ eq(true, false);
  eq.setHPFreq(80.0);
  EXPECT_EQ(eq.getHPFreq(), 80.0);
  EXPECT_FALSE(eq.isLearning());
  EXPECT_EQ(eq.getStatus(), 0) << "the status is not changed";
  eq.setHPFreq(-1.0); // the standard chain enables the high-pass again
  EXPECT_EQ(eq.getHPFreq(), 80.0);
}

TEST(BalanceEQProcessing, HandSetValuesStopLearningAndResetStartsOver)
{
  BalanceEQ eq(true, false);
  EXPECT_TRUE(eq.isLearning());
  eq.setBandGainDB(1, 4.0);
  EXPECT_FALSE(eq.isLearning());
  EXPECT_EQ(eq.getStatus(), 5);
  eq.setBandLUFS(2, -30.0);
  EXPECT_EQ(eq.getBandLUFS(2), -30.0);

  eq.reset();
  EXPECT_TRUE(eq.isLearning());
  EXPECT_EQ(eq.getStatus(), 0);
  EXPECT_EQ(eq.getBandGainDB(1), 0.0);
  EXPECT_EQ(eq.getBandLUFS(2), -48.0);
}

// --- learning ------------------------------------------------------------------------------

TEST(BalanceEQLearning, GateDropsQuietAndEmptyBlocks)
{
  BalanceEQ eq(false, false);
  Channels loud = BinTones({{100, 0.5}}, 512);
  Channels quiet = BinTones({{100, 3.0e-5}}, 512);
  LearnInBlocks(eq, loud, 512);
  EXPECT_EQ(eq.getStatus(), 1);
  LearnInBlocks(eq, quiet, 512);
  EXPECT_EQ(eq.getStatus(), 0);
  LearnInBlocks(eq, loud, 512);
  EXPECT_EQ(eq.getStatus(), 2) << "stored; the loudness held still";
  std::vector<double*> pointers{loud[0].data(), loud[1].data()};
  eq.learn(pointers.data(), 0);
  EXPECT_EQ(eq.getStatus(), 0);
}

TEST(BalanceEQLearning, NullAudioIsReported)
{
  BalanceEQ eq(true, false);
  testing::internal::CaptureStderr();
  eq.learn(nullptr, 512);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: audioData is null in learn()\n");
  EXPECT_EQ(eq.getStatus(), 0);
}

// Expected values of a stereo tone on bin 149 (1604.2 Hz), amplitude 0.25, 3 s, worked
// independently: the material is normalised to -24 LUFS, and a steady tone's loudness through a
// chain moves by the chain's magnitude at its frequency (cookbook responses evaluated at
// 1604.2 Hz). Peak bin 149 -> 149 x 44100 / 4096 = 1604.2 Hz -> start band 3 (1600 Hz); bin 148
// is within 15 dB of the peak -> high-pass at 1593.5 Hz, whole 1593; bands visited 3, 4, 5, 0,
// 1, 2. The meter reads loudness in 0.1 LU bins, so the material and each band are within
// 0.05 LU each of their exact loudness.
TEST(BalanceEQLearning, InlineLearningRunsToCompletion)
{
  BalanceEQ eq(true, false);
  Channels material = BinTones({{149, 0.25}}, 3 * 44100);
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, material, material[0].size());
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(eq.getStatus(), 5);
  EXPECT_FALSE(eq.isLearning());
  EXPECT_EQ(eq.getHPFreq(), 1593.0);
  const std::array<double, 6> levels{-62.9686, -39.3402, -33.0233, -33.0576, -35.9934, -51.9699};
  const std::array<double, 6> gains{0.0, 7.3402, 0.0233, -0.9424, 1.9934, 0.0};
  for (int b = 0; b < 6; ++b)
  {
    const bool far = b == 0 || b == 5; // far below the start band: only roughly
    EXPECT_NEAR(eq.getBandLUFS(b), levels[b], far ? 0.5 : 0.1) << b;
    EXPECT_NEAR(eq.getBandGainDB(b), gains[b], 0.1) << b;
  }
  EXPECT_EQ(eq.getBandGainDB(0), 0.0) << "10 dB or more below the start band";
  EXPECT_EQ(out.find("   Measuring audio LUFS...\n Done!\nPrepare EQ\ndone\nEvaluate band level\ndone\n"), 0u);

  // Learning is over until reset: further audio is not collected.
  LearnInBlocks(eq, material, 4096, 0, 4096);
  EXPECT_EQ(eq.getStatus(), 5);
}

TEST(BalanceEQLearning, TimeLimitEndsTheBandRingWhereItIs)
{
  BalanceEQ eq(true, false);
  CountingClock clock;
  clock.expireAfter = 3; // the start stamp and two band checks read the start time
  eq.setClock(clock.Get());
  Channels material = BinTones({{297, 0.25}}, 44100); // 2970 Hz -> start band 4 (3200 Hz)
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, material, material[0].size());
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_NE(out.find("Learning cancelled or timed out\n"), std::string::npos);
  EXPECT_EQ(eq.getStatus(), BalanceEQ::kTimedOut) << "not done: four bands were not learned";
  EXPECT_FALSE(eq.isLearning());
  for (int b = 0; b < 6; ++b)
    EXPECT_EQ(eq.getBandLUFS(b) != -48.0, b == 4 || b == 5) << "band " << b;

  // Learning is over until reset, which starts afresh.
  LearnInBlocks(eq, material, 4096, 0, 4096);
  EXPECT_EQ(eq.getStatus(), BalanceEQ::kTimedOut);
  eq.reset();
  EXPECT_EQ(eq.getStatus(), BalanceEQ::kIdle);
  EXPECT_TRUE(eq.isLearning());
}

TEST(BalanceEQLearning, NearestBandPicksTheLowerOfEquallyNearBands)
{
  const std::pair<double, int> cases[] = {{150, 0},  {0, 0},    {600, 1},  {1200, 2},
                                          {2400, 3}, {4800, 4}, {5000, 5}, {1e12, 0}};
  for (auto [freq, band] : cases)
    EXPECT_EQ(BalanceEQ::nearestBand(freq), band) << freq;
}

TEST(BalanceEQLearning, BandsTenDBBelowTheStartBandGetNoGain)
{
  struct Case
  {
    double level, reference, target, expected;
  } cases[] = {
    {-30.0, -20.0, -32.0, 0.0},   // exactly 10 dB below
    {-29.9, -20.0, -32.0, -2.1},  // 9.9 dB below: target - level
    {-40.0, -100.0, -32.0, 8.0},  //
    {-50.0, -100.0, -32.0, 12.0}, // limited to the max gain
    {-10.0, -100.0, -36.0, -12.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(BalanceEQ::learnedBandGain(c.level, c.reference, c.target, 12.0), c.expected, 1e-12) << c.level;
}

struct PeakCase
{
  const char* name;
  Channels material;
  double hpFreq;
};

// Peak search on collected audio: above 100 Hz the high-pass goes to the lowest bin within
// 15 dB of the peak; at 100 Hz or less (or without a full 4096-sample chunk) it is disabled.
TEST(BalanceEQLearning, PeakSearchSetsTheHighPass)
{
  const PeakCase cases[] = {
    {"bin5", BinTones({{5, 0.5}}, 3 * 4096), -1.0},
    // Bin 4 at -12 dB reaches the threshold; its Hann leakage into bin 3 (-18 dB) does not.
    // Bins are 44100 / 4096 = 10.77 Hz wide: bin 4 is 43.07 Hz.
    {"bin20+bin4", BinTones({{20, 0.5}, {4, 0.125}}, 3 * 4096), 43.0},
    // Bin 4 at -20 dB does not: the first bin within 15 dB is the peak's neighbour, bin 19
    // (204.6 Hz).
    {"bin20+quietbin4", BinTones({{20, 0.5}, {4, 0.05}}, 3 * 4096), 204.0},
    {"short", BinTones({{20, 0.5}}, 2000), -1.0},
  };
  for (PeakCase c : cases)
  {
    BalanceEQ eq(false, false);
    LearnInBlocks(eq, c.material, 512);
    eq.findPeakFrequency();
    EXPECT_EQ(eq.getHPFreq(), c.hpFreq) << c.name;
  }
}

TEST(BalanceEQLearning, ChannelCountChangeDiscardsCollectedAudio)
{
  BalanceEQ eq(false, false);
  Channels stereoLow = BinTones({{5, 0.9}}, 3 * 4096);
  LearnInBlocks(eq, stereoLow, 512);
  eq.setNumChan(1);
  Channels monoHigh = BinTones({{20, 0.2}}, 3 * 4096, 1);
  LearnInBlocks(eq, monoHigh, 512);
  eq.findPeakFrequency();
  EXPECT_EQ(eq.getHPFreq(), 204.0) << "only the mono material is analysed (bin 19)";
}

TEST(BalanceEQLearning, MissingChannelDataEndsTheAnalysisWithMessages)
{
  BalanceEQ eq(true, false);
  Channels material = BinTones({{100, 0.3}}, 8192, 1);
  std::vector<double*> pointers{material[0].data(), nullptr};
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  eq.learn(pointers.data(), 8192);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: Channel 1 is empty or out of bounds\nERROR: "
                                                    "Invalid channel pointers after assignDataToPtr\n");
  EXPECT_EQ(eq.getStatus(), 1);
  EXPECT_TRUE(eq.isLearning()) << "the analysis flags stay set until reset";
  EXPECT_EQ(eq.getBandLUFS(0), -48.0);
  eq.reset();
  EXPECT_EQ(eq.getStatus(), 0);
}

// Material at -80 dBFS reads the -70 LUFS floor from the first block on, so the loudness is
// steady and the countdown of 2 x 44100 frames can be counted block by block.
Channels Faint(std::size_t frames) { return BinTones({{100, 1e-4}}, frames); }

TEST(BalanceEQThreaded, AnalysisStartsAfterTwoSecondsOfSteadyLoudness)
{
  BalanceEQ eq(false, false);
  CountingClock clock;
  eq.setClock(clock.Get());
  Channels material = Faint(201 * 441);

  LearnInBlocks(eq, material, 441, 0, 441); // the loudness changes from 0: countdown 88200
  EXPECT_EQ(eq.getStatus(), 1);
  LearnInBlocks(eq, material, 441, 441, 200 * 441);
  EXPECT_EQ(eq.getStatus(), 2);
  EXPECT_EQ(clock.Calls(), 0) << "441 frames of the countdown are left";
  LearnInBlocks(eq, material, 441, 200 * 441, 201 * 441);
  EXPECT_GE(clock.Calls(), 1) << "the analysis has started";
  ASSERT_TRUE(blocks_test::WaitUntilLearned(eq));
  EXPECT_EQ(eq.getStatus(), 5);
}

TEST(BalanceEQThreaded, LoudnessChangeRestartsTheCountdown)
{
  BalanceEQ eq(false, false);
  CountingClock clock;
  eq.setClock(clock.Get());
  Channels faint = Faint(400 * 441);
  Channels burst = BinTones({{100, 0.9}}, 441);

  LearnInBlocks(eq, faint, 441, 0, 151 * 441); // 50 blocks of the countdown left
  LearnInBlocks(eq, burst, 441);
  LearnInBlocks(eq, faint, 441, 151 * 441, 350 * 441);
  EXPECT_EQ(clock.Calls(), 0) << "199 blocks after the change: not yet";
  LearnInBlocks(eq, faint, 441, 350 * 441);
  EXPECT_GE(clock.Calls(), 1);
  eq.reset();
  EXPECT_EQ(eq.getStatus(), 0);
  EXPECT_TRUE(eq.isLearning());
}

TEST(BalanceEQThreaded, LearningRunsToCompletionOnTheWorker)
{
  BalanceEQ eq(false, false);
  Channels material = BinTones({{149, 0.25}}, 4 * 44100);
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, material, 512);
  ASSERT_TRUE(blocks_test::WaitUntilLearned(eq));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(eq.getStatus(), 5);
  EXPECT_EQ(eq.getHPFreq(), 1593.0);
  EXPECT_EQ(eq.getBandGainDB(0), 0.0);
  EXPECT_EQ(eq.getBandGainDB(5), 0.0);
  EXPECT_NE(eq.getBandGainDB(3), 0.0);
}

// --- further behaviours ---------------------------------------------------------------------

static_assert(BalanceEQ::kIdle == 0 && BalanceEQ::kCollecting == 1 && BalanceEQ::kWaiting == 2 &&
              BalanceEQ::kAnalysingSpectrum == 3 && BalanceEQ::kEvaluatingBands == 4 && BalanceEQ::kDone == 5);

// A tone mix with its strongest component near 1.6 kHz and others in most bands.
Channels ToneMix(std::size_t frames)
{
  return BinTones({{14, 0.08}, {37, 0.12}, {75, 0.1}, {149, 0.25}, {300, 0.06}, {600, 0.03}}, frames);
}

// Learns threaded in blocks of 512 until the analysis starts; returns the frames collected.
std::size_t LearnThreadedUntilStart(BalanceEQ& eq, Channels& material, const CountingClock& clock)
{
  std::vector<double*> pointers(material.size());
  for (std::size_t start = 0; start + 512 <= material[0].size(); start += 512)
  {
    for (std::size_t j = 0; j < material.size(); ++j)
      pointers[j] = material[j].data() + start;
    eq.learn(pointers.data(), 512);
    if (clock.Calls() > 0)
      return start + 512;
  }
  return 0;
}

// Both analyses finished and learned the same high-pass, levels and gains.
void ExpectSameLearning(BalanceEQ& a, BalanceEQ& b)
{
  ASSERT_EQ(a.getStatus(), BalanceEQ::kDone);
  ASSERT_EQ(b.getStatus(), BalanceEQ::kDone);
  EXPECT_EQ(a.getHPFreq(), b.getHPFreq());
  for (int band = 0; band < 6; ++band)
  {
    EXPECT_NEAR(a.getBandLUFS(band), b.getBandLUFS(band), 1e-9) << band;
    EXPECT_NEAR(a.getBandGainDB(band), b.getBandGainDB(band), 1e-9) << band;
  }
}

// The analysis normalises the whole collection to -24 LUFS, however it arrived: threaded
// learning (hundreds of blocks) and inline learning (one call) of the same audio learn the same.
TEST(BalanceEQThreaded, LearnsWhatInlineLearningLearnsFromTheSameAudio)
{
  Channels material = ToneMix(5 * 44100);
  BalanceEQ threaded(false, false);
  CountingClock clock;
  threaded.setClock(clock.Get());
  testing::internal::CaptureStdout();
  const std::size_t collected = LearnThreadedUntilStart(threaded, material, clock);
  ASSERT_GT(collected, 2u * 44100u) << "the loudness held still for two seconds";
  ASSERT_TRUE(blocks_test::WaitUntilLearned(threaded));

  BalanceEQ inlined(true, false);
  Channels same = material;
  for (auto& channel : same)
    channel.resize(collected);
  LearnInBlocks(inlined, same, collected);
  testing::internal::GetCapturedStdout();

  ExpectSameLearning(threaded, inlined);
}

// The single tone of the inline test above, learned threaded: the same levels and gains.
TEST(BalanceEQThreaded, ThreadedLearningOfOneToneGivesTheWorkedLevels)
{
  BalanceEQ eq(false, false);
  Channels material = BinTones({{149, 0.25}}, 4 * 44100);
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, material, 512);
  ASSERT_TRUE(blocks_test::WaitUntilLearned(eq));
  testing::internal::GetCapturedStdout();
  const std::array<double, 6> levels{-62.9686, -39.3402, -33.0233, -33.0576, -35.9934, -51.9699};
  const std::array<double, 6> gains{0.0, 7.3402, 0.0233, -0.9424, 1.9934, 0.0};
  for (int b = 0; b < 6; ++b)
  {
    const bool far = b == 0 || b == 5;
    EXPECT_NEAR(eq.getBandLUFS(b), levels[b], far ? 0.5 : 0.1) << b;
    EXPECT_NEAR(eq.getBandGainDB(b), gains[b], 0.1) << b;
  }
}

// A collection limit small enough to reach in a test.
class SmallCollection : public BalanceEQ
{
public:
  SmallCollection(bool inlineLearning, std::size_t limit) : BalanceEQ(inlineLearning, false) { mLearnLimit = limit; }
};

std::size_t Count(const std::string& text, const std::string& what)
{
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Material whose loudness never holds still fills the collection before the countdown ends:
// the collection is analysed once, and the warning is written once.
TEST(BalanceEQThreaded, FullCollectionIsAnalysedOnceWithOneWarning)
{
  SmallCollection eq(false, 44100); // one second
  CountingClock clock;
  eq.setClock(clock.Get());
  Channels material = ToneMix(4 * 44100);
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, material, 512, 0, 44100); // up to the limit: still collecting
  const int callsWhileCollecting = clock.Calls();
  LearnInBlocks(eq, material, 512, 44100); // three seconds more
  const bool learned = blocks_test::WaitUntilLearned(eq);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(callsWhileCollecting, 0);
  ASSERT_TRUE(learned);
  EXPECT_EQ(Count(out, "WARNING: Learning buffer full, processing with current data\n"), 1u);
  EXPECT_EQ(Count(out, "Evaluate band level\n"), 6u) << "one analysis";
  EXPECT_EQ(eq.getStatus(), BalanceEQ::kDone);
  for (int b = 0; b < 6; ++b)
    EXPECT_NE(eq.getBandLUFS(b), -48.0) << "band " << b << " measured";

  // After reset a new collection may fill again, and says so again.
  eq.reset();
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, material, 512, 0, 3 * 44100);
  const bool learnedAgain = blocks_test::WaitUntilLearned(eq);
  const std::string again = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(learnedAgain);
  EXPECT_EQ(Count(again, "WARNING: Learning buffer full"), 1u);
}

// The peak search disables the high-pass for a peak at 100 Hz or below; the analysis keeps it
// disabled through the band loop and after it.
TEST(BalanceEQLearning, HighPassDisabledByThePeakSearchStaysDisabled)
{
  for (bool inlineLearning : {true, false})
  {
    BalanceEQ eq(inlineLearning, false);
    Channels material = BinTones({{5, 0.5}, {149, 0.05}}, 4 * 44100); // 53.8 Hz peak
    testing::internal::CaptureStdout();
    LearnInBlocks(eq, material, inlineLearning ? material[0].size() : 512);
    ASSERT_TRUE(blocks_test::WaitUntilLearned(eq));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(eq.getStatus(), BalanceEQ::kDone);
    EXPECT_EQ(eq.getHPFreq(), -1.0) << (inlineLearning ? "inline" : "threaded");

    // With the high-pass off, 20 Hz passes the flat chain (the 30 Hz high-pass would take
    // 7 dB off it).
    eq.setEqAmount(0.0);
    Channels low(2, blocks_test::Sine(20.0, kRate, 0.1, 4 * 44100));
    ProcessAll(eq, low);
    EXPECT_NEAR(blocks_test::AmplitudeAt(low[0], 20.0, kRate, 44100, 4 * 44100), 0.1, 1e-3);
  }
}

struct RateCase
{
  int rate;
  int fftSize;
};

class PeakSearchRates : public testing::TestWithParam<RateCase>
{
};

// A tone on bin 100 of the rate's transform: its neighbour bin 99 lies within 15 dB, so the
// high-pass goes to 99 x rate / size, truncated. A transform of another size would put the
// tone on another bin and the high-pass elsewhere.
TEST_P(PeakSearchRates, HighPassComesFromTheRatesTransformSize)
{
  const RateCase& c = GetParam();
  BalanceEQ eq(false, false);
  eq.setSamplerate(c.rate);
  const double bin = static_cast<double>(c.rate) / c.fftSize;
  Channels material(2, blocks_test::Sine(100.0 * bin, c.rate, 0.5, 3 * static_cast<std::size_t>(c.fftSize)));
  LearnInBlocks(eq, material, 512);
  eq.findPeakFrequency();
  EXPECT_EQ(eq.getHPFreq(), std::trunc(99.0 * bin));
}

INSTANTIATE_TEST_SUITE_P(Rates, PeakSearchRates,
                         testing::Values(RateCase{44100, 4096}, RateCase{48000, 4096}, RateCase{48001, 8192},
                                         RateCase{88200, 8192}, RateCase{96000, 8192}, RateCase{96001, 16384},
                                         RateCase{192000, 16384}),
                         [](const testing::TestParamInfo<RateCase>& info) { return std::to_string(info.param.rate); });

// Inline learning at 96 kHz: the 8192-point transform, the chain and the meters at the
// object's rate. A tone on bin 137 (1605.47 Hz, bins of 11.71875 Hz): start band 3, high-pass
// at bin 136 (1593.75 Hz, whole 1593); levels and gains worked as in the 44.1 kHz case.
TEST(BalanceEQLearning, InlineLearningAtNinetySixKilohertz)
{
  BalanceEQ eq(true, false);
  eq.setSamplerate(96000);
  Channels material(2, blocks_test::Sine(137.0 * 96000.0 / 8192.0, 96000.0, 0.25, 3 * 96000));
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, material, material[0].size());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(eq.getStatus(), BalanceEQ::kDone);
  EXPECT_EQ(eq.getHPFreq(), 1593.0);
  const std::array<double, 6> levels{-62.9436, -39.3418, -33.0269, -33.0514, -35.9347, -51.032};
  const std::array<double, 6> gains{0.0, 7.3418, 0.0269, -0.9486, 1.9347, 0.0};
  for (int b = 0; b < 6; ++b)
  {
    const bool far = b == 0 || b == 5;
    EXPECT_NEAR(eq.getBandLUFS(b), levels[b], far ? 0.5 : 0.1) << b;
    EXPECT_NEAR(eq.getBandGainDB(b), gains[b], 0.1) << b;
  }
}

// The by-value chain leaves the caller's arrays alone, but moves the filters' history and the
// applied gains as a block through process() would.
TEST(BalanceEQProcessing, ByValueChainKeepsTheCallersAudio)
{
  BalanceEQ byValue(true, false);
  BalanceEQ inPlace(true, false);
  for (BalanceEQ* eq : {&byValue, &inPlace})
  {
    eq->setBandGainDB(3, 6.0);
    eq->setGainOffset(1.0);
  }
  Channels first = ToneMix(1000);
  const Channels original = first;
  byValue.processEQ(first);
  EXPECT_EQ(first, original) << "taken by value";
  Channels firstInPlace = original;
  ProcessAll(inPlace, firstInPlace);
  EXPECT_NE(firstInPlace, original);
  for (int b = 0; b < 6; ++b)
    EXPECT_EQ(byValue.getBandScaledGainDB(b), inPlace.getBandScaledGainDB(b)) << b;
  EXPECT_EQ(byValue.getBandScaledGainDB(3), 7.0) << "6 dB plus the offset's 1 dB";

  // The next block continues from the same history in both.
  Channels a = ToneMix(2000), b = ToneMix(2000);
  ProcessAll(byValue, a);
  ProcessAll(inPlace, b);
  EXPECT_EQ(a, b);
  BalanceEQ fresh(true, false);
  fresh.setBandGainDB(3, 6.0);
  fresh.setGainOffset(1.0);
  Channels c = ToneMix(2000);
  ProcessAll(fresh, c);
  EXPECT_NE(c, a) << "a fresh chain starts from silence";
}

// After reset the wait for steady loudness is that of a new object: the first block of the new
// collection reads a loudness other than the initial 0, which sets the countdown of 2 x 44100
// frames, and 200 blocks of 441 frames after it count it down, even when the material reads what
// it read before the reset.
TEST(BalanceEQThreaded, ResetRestartsTheWaitForSteadyLoudness)
{
  BalanceEQ eq(false, false);
  CountingClock clock;
  eq.setClock(clock.Get());
  Channels material = Faint(400 * 441); // reads the -70 floor throughout
  LearnInBlocks(eq, material, 441, 0, 150 * 441);
  EXPECT_EQ(eq.getStatus(), BalanceEQ::kWaiting);
  eq.reset();
  LearnInBlocks(eq, material, 441, 150 * 441, 350 * 441);
  EXPECT_EQ(clock.Calls(), 0) << "the first block and 199 more of the new collection: not yet";
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, material, 441, 350 * 441, 351 * 441); // 200 x 441 = 2 s counted
  const int calls = clock.Calls();
  eq.reset();
  testing::internal::GetCapturedStdout();
  EXPECT_GE(calls, 1) << "the analysis started";
}

// Exposes the collection's loudness meter.
class MeterProbe : public BalanceEQ
{
public:
  using BalanceEQ::BalanceEQ;
  const AutoGainLUFSIntegrated* Meter() const { return mLUFSAnalyzer.get(); }
  double MeterLoudness() { return mLUFSAnalyzer ? mLUFSAnalyzer->GetMaxInputLevel() : 0.0; }
};

// reset forgets the loudness of the collection with its audio: the new collection is measured
// by a new meter.
TEST(BalanceEQLearning, ResetStartsANewLoudnessMeter)
{
  MeterProbe eq(false, false);
  Channels loud = BinTones({{149, 0.5}}, 44100);
  Channels quiet = BinTones({{149, 0.25}}, 44100);
  LearnInBlocks(eq, loud, 512);
  const double loudOnly = eq.MeterLoudness();

  eq.reset();
  ASSERT_NE(eq.Meter(), nullptr) << "made by reset, not by the next block";
  EXPECT_EQ(eq.MeterLoudness(), -70.0) << "a new meter reads its floor";
  LearnInBlocks(eq, quiet, 512);
  // The quiet second alone: 20 log10(0.25 / 0.5) = -6.02 dB below the loud second (each reading
  // within half a 0.1 LU bin). A meter holding both seconds would read 10 log10((1 + 0.25) / 2)
  // = -2.04 dB.
  EXPECT_NEAR(eq.MeterLoudness() - loudOnly, -6.02, 0.1);
}

// Loud audio collected for nearly two seconds (the analysis has not started), reset, then quiet
// audio: the analysis normalises the quiet audio by its own loudness and learns what a new object
// learns from the same blocks. Both start from the same state and see the same blocks, so the
// figures agree exactly; a meter that still held the loud audio would read about 26 dB too loud
// and push every band towards the max gain.
TEST(BalanceEQThreaded, LearningAfterResetMatchesANewObject)
{
  Channels loud = ToneMix(2 * 44100);
  Channels quiet = ToneMix(6 * 44100);
  for (auto& channel : quiet)
    for (double& sample : channel)
      sample *= 0.05; // -26 dB

  BalanceEQ reused(false, false);
  LearnInBlocks(reused, loud, 512, 0, 172 * 512); // one block and 171 of the countdown
  ASSERT_EQ(reused.getStatus(), BalanceEQ::kWaiting) << "still collecting";
  reused.reset();
  BalanceEQ fresh(false, false);

  testing::internal::CaptureStdout();
  LearnInBlocks(reused, quiet, 512);
  LearnInBlocks(fresh, quiet, 512);
  const bool learned = blocks_test::WaitUntilLearned(reused) && blocks_test::WaitUntilLearned(fresh);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(learned);
  ExpectSameLearning(reused, fresh);
}

// The collection read back from any sample on, across the boundaries of its chunks and of the
// blocks it was appended in.
TEST(BalanceEQCollection, CopiesAnyStretchAcrossChunkBoundaries)
{
  constexpr std::size_t kChunk = BalanceEQ::LearnedAudio::kChunkFrames;
  std::vector<double> samples(2 * kChunk + 777);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<double>(i) + 0.5;
  BalanceEQ::LearnedAudio audio;
  audio.Assign(1, samples.size());
  for (std::size_t at = 0, piece = 1000; at < samples.size(); at += piece, piece = piece * 3 % 70001 + 1)
    audio.Append(0, samples.data() + at, std::min(piece, samples.size() - at));
  ASSERT_EQ(audio.Frames(0), samples.size());

  const std::pair<std::size_t, std::size_t> stretches[] = {
    {0, samples.size()}, {kChunk - 3, 10}, {kChunk, kChunk}, {5, 2 * kChunk}, {2 * kChunk + 700, 77}};
  for (auto [start, frames] : stretches)
  {
    std::vector<double> out(frames, -1.0);
    audio.CopyTo(0, start, frames, out.data());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), samples.begin() + static_cast<std::ptrdiff_t>(start)))
      << start << " + " << frames;
  }
  // A stretch past the end copies what there is.
  std::vector<double> out(100, -1.0);
  audio.CopyTo(0, samples.size() - 10, 100, out.data());
  EXPECT_EQ(out[9], samples.back());
  EXPECT_EQ(out[10], -1.0);
}

// Measures a band over one array holding all of the audio, in one pass.
class OnePassProbe : public BalanceEQ
{
public:
  using BalanceEQ::BalanceEQ;
  double LevelInOnePass(int band, const Channels& audio) { return evaluateBandLevel(band, audio); }
};

// The analysis measures each band block by block from the collection; the same chain run in one
// pass over a normalised copy of all of it gives the same level to the bit (each filter and the
// meter carry their state from one block to the next and do the same arithmetic in the same
// order). The material spans several chunks of the collection and ends inside a block.
TEST(BalanceEQLearning, BandLevelsEqualOnePassOverTheWholeCollection)
{
  Channels material = ToneMix(3 * BalanceEQ::LearnedAudio::kChunkFrames + 1234);
  OnePassProbe eq(true, false);
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, material, material[0].size());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(eq.getStatus(), BalanceEQ::kDone);
  std::array<double, 6> levels{}, gains{};
  for (int b = 0; b < 6; ++b)
  {
    levels[b] = eq.getBandLUFS(b);
    gains[b] = eq.getBandGainDB(b);
  }

  // The material normalised to -24 LUFS as the analysis normalises it.
  AutoGainLUFSIntegrated meter(2, 44100);
  meter.SetGateLevel(-100.0);
  std::vector<double*> pointers{material[0].data(), material[1].data()};
  meter.Process(pointers.data(), static_cast<int>(material[0].size()));
  const double gain = BalanceEQ::normalisationGain(meter.GetMaxInputLevel());
  for (auto& channel : material)
    for (double& sample : channel)
      sample *= gain;

  // The strongest tone (bin 149, 1604 Hz) makes band 3 the start band; each band was measured
  // with the gains of the bands before it in the ring and 0 dB elsewhere.
  for (int b = 0; b < 6; ++b)
    eq.setBandGainDB(b, 0.0);
  for (int band : {3, 4, 5, 0, 1, 2})
  {
    EXPECT_EQ(eq.LevelInOnePass(band, material), levels[band]) << "band " << band;
    eq.setBandGainDB(band, gains[band]);
  }
}

// --- low rates, bad samples, resets, damaged material and more channels -------------------------

// Partly correlated stereo noise, the same for every call.
Channels Noise(std::size_t frames, int chans = 2)
{
  Channels out(static_cast<std::size_t>(chans), std::vector<double>(frames));
  unsigned state = 2024u;
  for (std::size_t i = 0; i < frames; ++i)
  {
    state = state * 1664525u + 1013904223u;
    const double common = static_cast<double>(state) / 4294967296.0 - 0.5;
    state = state * 1664525u + 1013904223u;
    const double diff = static_cast<double>(state) / 4294967296.0 - 0.5;
    for (int j = 0; j < chans; ++j)
      out[static_cast<std::size_t>(j)][i] = 0.5 * (common + (j % 2 ? -0.5 : 0.5) * diff);
  }
  return out;
}

// Processes the material in blocks of 512 frames.
void ProcessInBlocks(BalanceEQ& eq, Channels& channels)
{
  std::vector<double*> pointers(channels.size());
  for (std::size_t start = 0; start < channels[0].size(); start += 512)
  {
    for (std::size_t j = 0; j < channels.size(); ++j)
      pointers[j] = channels[j].data() + start;
    eq.process(pointers.data(), static_cast<int>(std::min<std::size_t>(512, channels[0].size() - start)));
  }
}

bool AllFiniteAndBelow(const Channels& channels, double bound)
{
  for (const auto& channel : channels)
    for (double v : channel)
      if (!(std::fabs(v) < bound))
        return false;
  return true;
}

// Band 5 (6400 Hz) lies past half of these rates: the chain stays finite, flat or with gains.
TEST(BalanceEQProcessing, LowRatesStayFinite)
{
  for (int rate : {8000, 11025, 12000})
    for (double gain : {0.0, 12.0, -12.0})
    {
      BalanceEQ eq(true, false);
      eq.setSamplerate(rate);
      if (gain != 0.0)
        for (int b = 0; b < 6; ++b)
          eq.setBandGainDB(b, gain);
      Channels audio = Noise(2 * static_cast<std::size_t>(rate));
      ProcessInBlocks(eq, audio);
      EXPECT_TRUE(AllFiniteAndBelow(audio, 20.0)) << rate << " Hz, " << gain << " dB";
    }
}

// A high-pass past half the rate is the high-pass at the limit, 1 Hz below it.
TEST(BalanceEQProcessing, HighPassPastHalfTheRateIsTheHighPassAtTheLimit)
{
  BalanceEQ atLimit(true, false);
  atLimit.setHPFreq(22049.0);
  Channels expected = Noise(44100);
  ProcessInBlocks(atLimit, expected);
  ASSERT_TRUE(AllFiniteAndBelow(expected, 20.0));
  for (double freq : {22050.0, 30000.0, 1e12})
  {
    BalanceEQ past(true, false);
    past.setHPFreq(freq);
    Channels audio = Noise(44100);
    ProcessInBlocks(past, audio);
    EXPECT_EQ(audio, expected) << freq;
  }
}

struct BadBlock
{
  const char* name;
  void (*spoil)(std::vector<double>& block);
};

const BadBlock kBadBlocks[] = {
  {"nan", [](std::vector<double>& b) { b[100] = std::nan(""); }},
  {"inf", [](std::vector<double>& b) { b[511] = HUGE_VAL; }},
  {"-inf", [](std::vector<double>& b) { b[0] = -HUGE_VAL; }},
  {"1e300", [](std::vector<double>& b) { std::fill(b.begin(), b.end(), 1e300); }},
};

// One bad block poisons that block only: every later block of finite audio comes out finite, also
// after a change of rate.
TEST(BalanceEQProcessing, ABadBlockIsForgottenByTheNextBlock)
{
  for (const BadBlock& bad : kBadBlocks)
    for (bool newRate : {false, true})
    {
      BalanceEQ eq(true, false);
      eq.setBandGainDB(1, 6.0);
      eq.setBandGainDB(5, -4.0);
      Channels spoilt = Noise(512);
      bad.spoil(spoilt[0]);
      ProcessInBlocks(eq, spoilt);
      if (newRate)
        eq.setSamplerate(48000);
      Channels after = Noise(44100);
      ProcessInBlocks(eq, after);
      EXPECT_TRUE(AllFiniteAndBelow(after, 20.0)) << bad.name << (newRate ? " and a new rate" : "");
    }
}

// After reset the chain filters as a fresh one: the same material gives the same samples, whatever
// came before (hand-set gains, a bad block).
TEST(BalanceEQProcessing, ResetLeavesTheChainAsAFreshOne)
{
  for (const BadBlock& bad : kBadBlocks)
  {
    BalanceEQ reused(true, false);
    reused.setBandGainDB(2, 9.0);
    reused.setBandGainDB(4, -6.0);
    Channels before = Noise(4096);
    ProcessInBlocks(reused, before);
    Channels spoilt = Noise(512);
    bad.spoil(spoilt[1]);
    ProcessInBlocks(reused, spoilt);
    reused.reset();

    BalanceEQ fresh(true, false);
    Channels a = Noise(8192), b = Noise(8192);
    ProcessInBlocks(reused, a);
    ProcessInBlocks(fresh, b);
    EXPECT_EQ(a, b) << bad.name;
  }
}

// Learned values of one object, for comparison.
struct Learned
{
  int status = -1;
  double hp = 0.0;
  std::array<double, 6> levels{}, gains{};
};

Learned LearnInline(Channels material, int rate = 44100)
{
  BalanceEQ eq(true, false);
  eq.setSamplerate(rate);
  eq.setNumChan(static_cast<int>(material.size()));
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, material, material[0].size());
  testing::internal::GetCapturedStdout();
  Learned l;
  l.status = eq.getStatus();
  l.hp = eq.getHPFreq();
  for (int b = 0; b < 6; ++b)
  {
    l.levels[b] = eq.getBandLUFS(b);
    l.gains[b] = eq.getBandGainDB(b);
  }
  return l;
}

// At rates where band 5 lies past half the rate, learning ends with gains the audio gave: finite,
// within the max gain, and the chain then stays finite.
TEST(BalanceEQLearning, LearningAtLowRatesLearnsUsableGains)
{
  for (int rate : {8000, 11025, 12000})
  {
    BalanceEQ eq(true, false);
    eq.setSamplerate(rate);
    Channels material(2, std::vector<double>(3 * static_cast<std::size_t>(rate)));
    for (std::size_t i = 0; i < material[0].size(); ++i)
      material[0][i] = material[1][i] =
        0.25 * std::sin(2.0 * std::numbers::pi * 1600.0 * static_cast<double>(i) / rate) +
        0.05 * std::sin(2.0 * std::numbers::pi * 400.0 * static_cast<double>(i) / rate);
    testing::internal::CaptureStdout();
    LearnInBlocks(eq, material, material[0].size());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(eq.getStatus(), BalanceEQ::kDone) << rate;
    int atMax = 0;
    for (int b = 0; b < 6; ++b)
    {
      EXPECT_GT(eq.getBandLUFS(b), -70.5) << rate << " band " << b;
      EXPECT_LE(std::fabs(eq.getBandGainDB(b)), 12.0) << rate << " band " << b;
      atMax += eq.getBandGainDB(b) == 12.0 ? 1 : 0;
    }
    EXPECT_LT(atMax, 6) << rate;
    EXPECT_EQ(eq.getBandGainDB(5), 0.0) << "nothing above half of " << rate << " Hz";
    Channels audio = Noise(static_cast<std::size_t>(rate));
    ProcessInBlocks(eq, audio);
    EXPECT_TRUE(AllFiniteAndBelow(audio, 20.0)) << rate;
  }
}

// Samples that are not finite are left out of the learning: the analysis learns what it learns from
// the same material without the frames that held them.
TEST(BalanceEQLearning, FramesThatAreNotFiniteAreLeftOut)
{
  const Channels material = ToneMix(3 * 44100);
  const std::vector<std::size_t> spoiltFrames{0, 1000, 1001, 70000, 3 * 44100 - 1};
  Channels spoilt = material;
  spoilt[0][0] = std::nan("");
  spoilt[1][1000] = HUGE_VAL;
  spoilt[0][1001] = -HUGE_VAL;
  spoilt[1][70000] = std::nan("");
  spoilt[0][3 * 44100 - 1] = std::nan("");
  Channels kept(2);
  for (std::size_t i = 0; i < material[0].size(); ++i)
    if (std::find(spoiltFrames.begin(), spoiltFrames.end(), i) == spoiltFrames.end())
      for (int j = 0; j < 2; ++j)
        kept[j].push_back(material[j][i]);

  const Learned fromSpoilt = LearnInline(spoilt);
  const Learned fromKept = LearnInline(kept);
  ASSERT_EQ(fromSpoilt.status, BalanceEQ::kDone);
  EXPECT_EQ(fromSpoilt.hp, fromKept.hp);
  EXPECT_EQ(fromSpoilt.levels, fromKept.levels);
  EXPECT_EQ(fromSpoilt.gains, fromKept.gains);
}

// Audio with nothing finite in it teaches nothing: the learning goes on, and learns from the next
// usable audio what a new object learns from it.
TEST(BalanceEQLearning, AudioWithNothingFiniteIsNotLearned)
{
  for (bool inlineLearning : {true, false})
  {
    BalanceEQ eq(inlineLearning, false);
    Channels bad(2, std::vector<double>(4096, std::nan("")));
    bad[1][7] = 0.5; // a finite sample in a frame that is not
    testing::internal::CaptureStdout();
    LearnInBlocks(eq, bad, inlineLearning ? 4096 : 512);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(eq.getStatus(), BalanceEQ::kNothingFinite);
    EXPECT_TRUE(eq.isLearning());
    for (int b = 0; b < 6; ++b)
      EXPECT_EQ(eq.getBandGainDB(b), 0.0);
  }
  BalanceEQ eq(true, false);
  Channels bad(2, std::vector<double>(4096, HUGE_VAL));
  Channels material = ToneMix(2 * 44100);
  testing::internal::CaptureStdout();
  LearnInBlocks(eq, bad, 4096);
  LearnInBlocks(eq, material, material[0].size());
  testing::internal::GetCapturedStdout();
  const Learned fresh = LearnInline(material);
  ASSERT_EQ(eq.getStatus(), BalanceEQ::kDone);
  for (int b = 0; b < 6; ++b)
    EXPECT_EQ(eq.getBandGainDB(b), fresh.gains[b]) << b;
}

// Learning measures what processing changes, the channels the bands filter: the same material in
// every channel gives the same gains for any channel count the analysis accepts (one channel is
// metered as a centre, two as left and right: within the meter's 0.1 LU bins of each other).
TEST(BalanceEQLearning, ChannelCountDoesNotChangeWhatIsLearned)
{
  const Channels stereo = ToneMix(3 * 44100);
  const Learned two = LearnInline(stereo);
  ASSERT_EQ(two.status, BalanceEQ::kDone);
  for (int chans : {1, 3, 4, 12})
  {
    const Learned other = LearnInline(Channels(static_cast<std::size_t>(chans), stereo[0]));
    ASSERT_EQ(other.status, BalanceEQ::kDone) << chans;
    EXPECT_EQ(other.hp, two.hp) << chans;
    for (int b = 0; b < 6; ++b)
      EXPECT_NEAR(other.gains[b], two.gains[b], chans == 1 ? 0.1 : 0.0) << chans << " channels, band " << b;
  }
}

} // namespace
