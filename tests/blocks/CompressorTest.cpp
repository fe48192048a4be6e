#include "Compressor.h"
#include "CompressorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{

constexpr double kInstant = 1e-6; // ms: envelope coefficients of practically 0

// A compressor with instant envelopes, so the gain of each sample follows its own level.
Compressor Instant(double ratio, double kneeDB = 0.0)
{
  Compressor c(1.0, 500.0, 10.0, 0.0);
  c.SetSamplerate(44100.0);
  c.SetNumChans(1);
  c.SetBlockSize(512);
  c.SetAttack(kInstant);
  c.SetRelease(kInstant);
  c.SetRatio(ratio);
  c.SetKneeWidth(kneeDB);
  return c;
}

std::vector<double> Compress(Compressor& c, std::vector<double> block)
{
  double* channels[1] = {block.data()};
  c.Process(channels, static_cast<int>(block.size()));
  return block;
}

TEST(Compressor, SteadyLevelIsReducedByThreeQuartersOfItsOvershootAtRatioFour)
{
  Compressor c(1.0, 500.0, 10.0, 0.0);
  c.SetSamplerate(44100.0);
  c.SetNumChans(2);
  c.SetBlockSize(512);
  c.SetAttack(1.0);
  c.SetRatio(4.0);
  std::vector<double> left, right;
  for (int i = 0; i < 100; ++i) // settle over about 1.2 s
  {
    left.assign(512, 4.0);
    right.assign(512, 4.0);
    double* channels[2] = {left.data(), right.data()};
    c.Process(channels, 512);
  }
  // Overshoot ln 4 above the 0 dB threshold, reduced by 3/4: gain 4^(-3/4).
  EXPECT_NEAR(left.back(), 4.0 * std::pow(4.0, -0.75), 1e-9);
  EXPECT_EQ(right.back(), left.back());
  EXPECT_NEAR(c.GetGainReduction(), 0.75 * 20.0 * std::log10(4.0), 1e-6);
  EXPECT_EQ(c.GetSideChainLevel(), 4.0);

  c.SetGain(12.0); // make-up above the 9.03 dB reduction
  left.assign(512, 4.0);
  right.assign(512, 4.0);
  double* channels[2] = {left.data(), right.data()};
  c.Process(channels, 512);
  EXPECT_EQ(c.GetGainReduction(), 0.0);
}

struct KneeCase
{
  const char* name;
  double input;     // steady level
  double reduction; // expected reduction in the log domain
};

TEST(Compressor, SoftKneeFollowsItsQuadratic)
{
  const double K = std::log(std::pow(10.0, 6.0 * 0.05)); // 6 dB knee in the log domain
  const double h = K / 2.0;
  const double factor = 1.0 - 1.0 / 4.0;
  const KneeCase cases[] = {
    {"inside", std::exp(0.1), (h + 0.1) * (h + 0.1) / (2.0 * K) * factor},
    {"at the edge", std::exp(h), h * factor},
    {"above", std::exp(0.5), 0.5 * factor},
    // The knee is centred on the threshold: just below it the curve has begun...
    {"just below", std::exp(-0.1), (h - 0.1) * (h - 0.1) / (2.0 * K) * factor},
    {"at the threshold", 1.0, h * h / (2.0 * K) * factor},
    // ...and below its lower edge nothing is reduced (not K/8 (1 - 1/R) for every level).
    {"below the knee", 0.5, 0.0},
    {"-60 dBFS", 0.001, 0.0},
  };
  for (const KneeCase& k : cases)
  {
    Compressor c = Instant(4.0, 6.0);
    const std::vector<double> out = Compress(c, std::vector<double>(64, k.input));
    EXPECT_NEAR(out.back(), k.input * std::exp(-k.reduction), 1e-9) << k.name;
  }
}

TEST(Compressor, RatioNeverSetLeavesAudioUnchangedAndFinite)
{
  for (double ratio : {0.0, -2.0, std::nan("")})
  {
    Compressor c = Instant(ratio);
    const std::vector<double> out = Compress(c, std::vector<double>(64, 8.0));
    EXPECT_EQ(out.back(), 8.0) << ratio;
    EXPECT_EQ(c.GetGainReduction(), 0.0);
  }
}

TEST(Compressor, FeedbackDetectsThePreviousBlocksOutputPositionByPosition)
{
  Compressor c = Instant(4.0);
  c.SetFeedback(true);
  c.SetBlockSize(4);
  // The first block is detected from the zeros SetBlockSize left: passed unchanged.
  EXPECT_EQ(Compress(c, {2.0, 1.0, 4.0, 1.0}), (std::vector<double>{2.0, 1.0, 4.0, 1.0}));
  EXPECT_EQ(c.GetSideChainLevel(), 0.0);
  // Each position of the next block is reduced by the previous output at that position.
  const std::vector<double> out = Compress(c, {1.0, 1.0, 1.0, 1.0});
  const std::vector<double> expected{std::pow(2.0, -0.75), 1.0, std::pow(4.0, -0.75), 1.0};
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(out[i], expected[i], 1e-12) << i;
  EXPECT_EQ(c.GetSideChainLevel(), 4.0);
}

TEST(Compressor, BlocksLongerThanTheBufferRunInPiecesOfItsLength)
{
  // Feed-forward: one long block gives what blocks of the buffer's length give.
  std::vector<double> signal(40);
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] = 0.5 + 0.1 * static_cast<double>(i % 7);
  Compressor whole = Instant(4.0, 3.0), pieces = Instant(4.0, 3.0);
  whole.SetBlockSize(8);
  pieces.SetBlockSize(8);
  const std::vector<double> a = Compress(whole, signal);
  std::vector<double> b;
  for (std::size_t start = 0; start < signal.size(); start += 8)
  {
    const std::vector<double> piece =
      Compress(pieces, std::vector<double>(signal.begin() + static_cast<std::ptrdiff_t>(start),
                                           signal.begin() + static_cast<std::ptrdiff_t>(start + 8)));
    b.insert(b.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(a, b);

  // Feedback: the detector lags by one buffer length inside the long block.
  Compressor feedback = Instant(4.0);
  feedback.SetFeedback(true);
  feedback.SetBlockSize(2);
  const std::vector<double> out = Compress(feedback, {4.0, 2.0, 1.0, 1.0});
  EXPECT_EQ(out[0], 4.0);
  EXPECT_EQ(out[1], 2.0);
  EXPECT_NEAR(out[2], std::pow(4.0, -0.75), 1e-12);
  EXPECT_NEAR(out[3], std::pow(2.0, -0.75), 1e-12);
}

TEST(Compressor, PeakHoldHoldsForTheHoldLengthThenFalls)
{
  Compressor c(1.0, 500.0, 10.0, 0.0);
  c.SetSamplerate(44100.0);
  c.SetSidechainDetectionMode(Compressor::kDetectPeakHold);
  c.SetPeakHoldTime(10.0); // 441 samples at 44100 Hz
  EXPECT_EQ(c.ProcessPeakDetection(1.0), 1.0);
  for (int i = 0; i < 441; ++i)
    ASSERT_EQ(c.ProcessPeakDetection(0.0), 1.0) << i;
  EXPECT_DOUBLE_EQ(c.ProcessPeakDetection(0.0), 0.9999);
  EXPECT_DOUBLE_EQ(c.ProcessPeakDetection(0.0), 0.9999 * 0.9999);
  EXPECT_DOUBLE_EQ(c.GetCurrentPeakLevel(), 0.9999 * 0.9999);
  EXPECT_EQ(c.GetCurrentRMSLevel(), 0.0) << "not in RMS mode";
}

TEST(Compressor, RMSWindowSizesAndLevel)
{
  Compressor c(1.0, 500.0, 10.0, 0.0);
  c.SetSamplerate(44100.0);
  for (int bad : {0, 8193, -1})
  {
    c.SetRMSWindowSize(bad);
    EXPECT_EQ(c.GetRMSWindowSize(), 1024) << bad;
  }
  c.SetRMSWindowTimeMs(10.0);
  EXPECT_EQ(c.GetRMSWindowSize(), 441);
  c.SetRMSWindowTimeMs(0.0);
  EXPECT_EQ(c.GetRMSWindowSize(), 441);
  c.SetRMSWindowSize(8192);
  EXPECT_EQ(c.GetRMSWindowSize(), 8192);

  c.SetSidechainDetectionMode(Compressor::kDetectRMS);
  c.SetRMSWindowSize(4);
  double level = 0.0;
  for (double x : {1.0, -2.0, 3.0, 4.0, 5.0})
    level = c.ProcessRMSDetection(x);
  EXPECT_DOUBLE_EQ(level, std::sqrt((4.0 + 9.0 + 16.0 + 25.0) / 4.0)) << "the oldest value left the window";
  EXPECT_DOUBLE_EQ(c.GetCurrentRMSLevel(), level);
}

TEST(Compressor, DualReleaseRatioAndSecondTimeRules)
{
  Compressor c(1.0, 500.0, 10.0, 0.0);
  c.SetRelease(100.0);
  c.SetDualReleaseRatio(0.1);
  EXPECT_EQ(c.GetDualReleaseRatio(), 3.0);
  c.SetDualReleaseRatio(20.0);
  EXPECT_EQ(c.GetDualReleaseRatio(), 20.0);
  EXPECT_EQ(c.GetDualReleaseTime2(), 2000.0);
  c.SetDualReleaseTime2(600.0);
  EXPECT_EQ(c.GetDualReleaseRatio(), 6.0);
  EXPECT_EQ(c.GetDualReleaseTime2(), 600.0);
  c.SetDualReleaseTime2(10001.0);
  EXPECT_EQ(c.GetDualReleaseTime2(), 600.0);
  c.SetDualReleaseEnabled(true);
  c.SetRelease(50.0);
  EXPECT_EQ(c.GetDualReleaseTime2(), 300.0) << "release x ratio while dual release is on";
  EXPECT_TRUE(c.IsDualReleaseEnabled());
}

TEST(Compressor, AutomaticThresholdComesFromTheSignalStatistics)
{
  // A block of n samples at 4 (square 16) leaves mean-square 16 (1 - 0.99^n) and peak-square 16:
  // threshold ln(0.1 (1 - 0.99^n)), and the 3/4 reduction of the overshoot above it.
  Compressor c = Instant(4.0);
  c.SetAutoThreshold(true);
  const std::vector<double> out = Compress(c, std::vector<double>(64, 4.0));
  const double threshold = std::log(0.1 * (1.0 - std::pow(0.99, 64)));
  EXPECT_NEAR(out.back(), 4.0 * std::exp(-0.75 * (std::log(4.0) - threshold)), 1e-9);

  // After Reset the statistics are empty; a block whose first sample is quiet leaves them so,
  // and the threshold stays at ln(1000): nothing is reduced.
  c.Reset();
  std::vector<double> quietFirst(64, 4.0);
  quietFirst[0] = 0.01;
  const std::vector<double> passed = Compress(c, quietFirst);
  EXPECT_EQ(passed.back(), 4.0);
}

// --- time constants, automatic settings, detectors and side-chain sources -----------------

const double kLn4 = std::log(4.0);

// The log-domain envelope behind an output sample, from the gain it got: with ratio 4 and a hard
// knee the reduction is 3/4 of the envelope.
double EnvelopeBehind(double output, double input) { return -std::log(output / input) / 0.75; }

Compressor Made(double rate, int block)
{
  Compressor c(1.0, 500.0, 10.0, 0.0);
  c.SetSamplerate(rate);
  c.SetNumChans(1);
  c.SetBlockSize(block);
  c.SetRatio(4.0);
  return c;
}

struct TimeCase
{
  double rate;
  int samples; // samples of 10 ms
};

// A 10 ms attack covers 1 - 1/e (63.2 %) of a step in 10 ms of samples; a 10 ms release covers
// the same share of the way back.
TEST(Compressor, TenMillisecondsCoverSixtyThreePercentOfAStep)
{
  for (const TimeCase& t : {TimeCase{44100.0, 441}, TimeCase{48000.0, 480}, TimeCase{96000.0, 960}})
  {
    Compressor attack = Made(t.rate, 2 * t.samples);
    attack.SetAttack(10.0);
    attack.SetRelease(kInstant);
    const std::vector<double> up = Compress(attack, std::vector<double>(2 * t.samples, 4.0));
    EXPECT_NEAR(EnvelopeBehind(up[t.samples - 1], 4.0) / kLn4, 1.0 - std::exp(-1.0), 1e-9) << t.rate;
    EXPECT_GT(EnvelopeBehind(up[t.samples - 2], 4.0) / kLn4, 0.0);

    Compressor release = Made(t.rate, 2 * t.samples);
    release.SetAttack(kInstant);
    release.SetRelease(10.0);
    Compress(release, std::vector<double>(64, 4.0)); // the envelope stands at ln 4
    const std::vector<double> down = Compress(release, std::vector<double>(2 * t.samples, 1.0));
    EXPECT_NEAR(EnvelopeBehind(down[t.samples - 1], 1.0) / kLn4, std::exp(-1.0), 1e-9) << t.rate;
  }
}

// The running statistics of a steady square s from zero, after n samples: mean-square and
// peak-square as the statistics define them.
struct Statistics
{
  double meanSquare = 0.0, peakSquare = 0.0;
  void Feed(double x, int n)
  {
    const double s = std::max(x * x, 1e-6);
    for (int i = 0; i < n; ++i)
    {
      meanSquare += (s - meanSquare) * 0.01;
      peakSquare = std::max(peakSquare + (s - peakSquare) * 0.01, s);
    }
  }
  double Ratio() const { return meanSquare / peakSquare; }
};

// Automatic attack: the candidate Amin + (Tmax - Amin) x mean-square / peak-square widens a
// running range, and the attack is the middle of the range.
TEST(Compressor, AutomaticAttackIsTheMiddleOfTheCandidatesRange)
{
  Compressor c = Made(44100.0, 64);
  c.SetAutoAttack(true);
  c.SetRelease(kInstant);
  Statistics stats;
  stats.Feed(4.0, 64);
  const double a1 = 1.0 + 499.0 * stats.Ratio(); // the range was empty (0, 1000): now (a1, a1)
  const std::vector<double> first = Compress(c, std::vector<double>(64, 4.0));
  double e = kLn4 * (1.0 - std::pow(std::exp(-1.0 / (a1 * 44.1)), 64));
  EXPECT_NEAR(EnvelopeBehind(first.back(), 4.0), e, 1e-9);

  stats.Feed(4.0, 64);
  const double a2 = 1.0 + 499.0 * stats.Ratio(); // larger: the range is (a2, a1)
  const std::vector<double> second = Compress(c, std::vector<double>(64, 4.0));
  e = kLn4 + (e - kLn4) * std::pow(std::exp(-1.0 / ((a1 + a2) / 2.0 * 44.1)), 64);
  EXPECT_NEAR(EnvelopeBehind(second.back(), 4.0), e, 1e-9);
}

// Without signal in the statistics (a new compressor or one after Reset, and a block too quiet to
// enter them) the automatic attack is the minimum release time.
TEST(Compressor, AutomaticAttackWithoutSignalIsTheMinimumRelease)
{
  Compressor c = Made(44100.0, 512);
  c.SetAutoAttack(true);
  c.SetRelease(kInstant);
  c.SetThreshold(-60.0);
  c.Reset();
  const std::vector<double> out = Compress(c, std::vector<double>(512, 0.01)); // square 1e-4
  const double overshoot = std::log(0.01) - std::log(std::pow(10.0, -60.0 * 0.05));
  EXPECT_NEAR(EnvelopeBehind(out[440], 0.01), overshoot * (1.0 - std::exp(-1.0)), 1e-9) << "Rmin = 10 ms";
}

// Automatic release: the candidate Rmin + (Tmax - Rmin) x mean-square / peak-square less the last
// automatic attack (1 ms until one is made), at least Rmin; the release is the middle of the
// running range of the candidates, which starts empty.
TEST(Compressor, AutomaticReleaseIsTheMiddleOfItsRange)
{
  Compressor c = Made(44100.0, 64);
  c.SetAutoRelease(true);
  c.SetAttack(kInstant);
  Statistics stats;
  stats.Feed(4.0, 64);
  const double r1 = std::max(10.0 + 490.0 * stats.Ratio() - 1.0, 10.0);
  Compress(c, std::vector<double>(64, 4.0)); // the envelope stands at ln 4
  stats.Feed(1.0, 64);
  const double r2 = std::max(10.0 + 490.0 * stats.Ratio() - 1.0, 10.0);
  const double release = (std::max(r1, r2) + std::min(r1, r2)) / 2.0;
  const std::vector<double> down = Compress(c, std::vector<double>(64, 1.0));
  EXPECT_NEAR(EnvelopeBehind(down.back(), 1.0), kLn4 * std::pow(std::exp(-1.0 / (44.1 * release)), 64), 1e-9);
}

// Automatic knee: K = -T/2 less the automatic gain state (0 without automatic gain), with the
// usual soft knee around the threshold.
TEST(Compressor, AutomaticKneeIsHalfTheThresholdsDepth)
{
  const double T = std::log(0.1); // -20 dB
  const double K = -0.5 * T;
  const double h = K / 2.0;
  const std::pair<double, double> cases[] = {
    {0.1, h * h / (2.0 * K) * 0.75}, // at the threshold: inside the knee
    {0.1 * std::exp(1.0), 0.75},     // 1 above: the straight part
    {0.1 * std::exp(-1.0), 0.0},     // 1 below, under the knee's lower edge (-0.58)
    {0.1 * std::exp(-0.3), (h - 0.3) * (h - 0.3) / (2.0 * K) * 0.75},
  };
  for (auto [input, reduction] : cases)
  {
    Compressor c = Instant(4.0);
    c.SetThreshold(-20.0);
    c.SetAutoKnee(true);
    const std::vector<double> out = Compress(c, std::vector<double>(64, input));
    EXPECT_NEAR(out.back(), input * std::exp(-reduction), 1e-12) << input;
  }
}

// Automatic make-up: the gain state follows the reduction with 0.99 / 0.01 per sample and is
// given back: the gain is exp(G - r).
TEST(Compressor, AutomaticMakeUpGivesTheReductionBackGradually)
{
  Compressor c = Instant(4.0);
  c.SetAutoGain(true);
  const double r = 0.75 * kLn4;
  const std::vector<double> out = Compress(c, std::vector<double>(512, 4.0));
  for (int j : {0, 1, 100, 511})
    EXPECT_NEAR(out[j], 4.0 * std::exp(r * (1.0 - std::pow(0.99, j + 1)) - r), 1e-12) << j;
}

// The external side chain: the detector is the mean of the external channels; the block is
// only scaled. Without a buffer the block's own level is detected.
TEST(Compressor, ExternalSideChainDrivesTheGain)
{
  Compressor c = Instant(4.0);
  c.SetNumChans(2);
  std::vector<double> keyLeft(64, 4.0), keyRight(64, 2.0);
  double* key[2] = {keyLeft.data(), keyRight.data()};
  c.SetExternalSidechain(true);
  c.SetExternalSidechainBuffer(key);
  std::vector<double> left(64, 0.5), right(64, -0.5);
  double* block[2] = {left.data(), right.data()};
  c.Process(block, 64);
  EXPECT_NEAR(left.back(), 0.5 * std::pow(3.0, -0.75), 1e-12);
  EXPECT_NEAR(right.back(), -0.5 * std::pow(3.0, -0.75), 1e-12);
  EXPECT_EQ(c.GetSideChainLevel(), 3.0);
  EXPECT_EQ(keyLeft, std::vector<double>(64, 4.0)) << "the key is not changed";

  c.SetExternalSidechainBuffer(nullptr); // not in use: the block's mean (0) is detected
  left.assign(64, 0.5);
  right.assign(64, -0.5);
  c.Process(block, 64);
  EXPECT_EQ(left.back(), 0.5);
}

// Peak-hold detection inside Process: a single 4.0 holds the detector for 441 samples (10 ms),
// then it falls by 0.9999 per sample.
TEST(Compressor, PeakHoldDetectionShapesTheGainAfterAnImpulse)
{
  Compressor c = Instant(4.0);
  c.SetBlockSize(2000);
  c.SetSidechainDetectionMode(Compressor::kDetectPeakHold);
  std::vector<double> block(2000, 1.0); // level 1 = the 0 dB threshold: no overshoot of its own
  block[0] = 4.0;
  const std::vector<double> out = Compress(c, block);
  const std::pair<int, double> levels[] = {
    {1, 4.0}, {441, 4.0}, {442, 4.0 * 0.9999}, {1441, 4.0 * std::pow(0.9999, 1000)}};
  for (auto [j, level] : levels)
    EXPECT_NEAR(out[j], std::pow(level, -0.75), 1e-9) << j;
  EXPECT_NEAR(c.GetCurrentPeakLevel(), 4.0 * std::pow(0.9999, 1558), 1e-9);
}

// RMS detection inside Process over a window of two samples.
TEST(Compressor, RMSDetectionShapesTheGainOverItsWindow)
{
  Compressor c = Instant(4.0);
  c.SetSidechainDetectionMode(Compressor::kDetectRMS);
  c.SetRMSWindowSize(2);
  const std::vector<double> out = Compress(c, {4.0, 1.0, 1.0, 1.0});
  EXPECT_NEAR(out[0], 4.0 * std::pow(4.0, -0.75), 1e-12);             // sqrt(16 / 1)
  EXPECT_NEAR(out[1], std::pow(std::sqrt(17.0 / 2.0), -0.75), 1e-12); // sqrt((16 + 1) / 2)
  EXPECT_EQ(out[2], 1.0);                                             // sqrt((1 + 1) / 2)
  EXPECT_EQ(c.GetCurrentRMSLevel(), 1.0);
}

// Dual release: a second envelope that falls by 60 dB over its own time is averaged with the
// main one. With an instant main release half the overshoot stays, falling to a thousandth of
// itself over 600 ms.
TEST(Compressor, DualReleaseBlendsASecondSlowerEnvelope)
{
  Compressor c = Instant(4.0);
  c.SetBlockSize(26460);
  c.SetDualReleaseEnabled(true);
  c.SetDualReleaseTime2(600.0);
  Compress(c, std::vector<double>(64, 4.0)); // both envelopes stand at ln 4
  const std::vector<double> down = Compress(c, std::vector<double>(26460, 1.0));
  const double k2 = std::pow(1000.0, -1.0 / 26460.0);
  EXPECT_NEAR(EnvelopeBehind(down[0], 1.0), kLn4 * k2 / 2.0, 1e-9);
  EXPECT_NEAR(EnvelopeBehind(down[26459], 1.0), kLn4 / 1000.0 / 2.0, 1e-9);

  c.SetDualReleaseEnabled(false);
  Compress(c, std::vector<double>(64, 4.0));
  EXPECT_EQ(Compress(c, std::vector<double>(4, 1.0))[0], 1.0) << "the main envelope alone";
}

// --- bad samples and resets ------------------------------------------------------------------

// Stereo blocks of 512 frames of a 997 Hz sine whose amplitude moves from block to block.
std::vector<std::vector<double>> Programme(int blocks, int from = 0)
{
  std::vector<std::vector<double>> out;
  for (int b = from; b < from + blocks; ++b)
  {
    std::vector<double> block(512);
    const double amplitude = 0.1 + 0.8 * ((b * 7) % 10) / 10.0;
    for (int i = 0; i < 512; ++i)
      block[static_cast<std::size_t>(i)] =
        amplitude * std::sin(2.0 * std::numbers::pi * 997.0 * (b * 512 + i) / 44100.0);
    out.push_back(block);
  }
  return out;
}

struct Settings
{
  const char* name;
  void (*apply)(Compressor&);
};

const Settings kSetups[] = {
  {"absolute", [](Compressor&) {}},
  {"peak hold", [](Compressor& c) { c.SetSidechainDetectionMode(Compressor::kDetectPeakHold); }},
  {"rms", [](Compressor& c) { c.SetSidechainDetectionMode(Compressor::kDetectRMS); }},
  {"feedback", [](Compressor& c) { c.SetFeedback(true); }},
  {"feedback rms",
   [](Compressor& c) {
     c.SetFeedback(true);
     c.SetSidechainDetectionMode(Compressor::kDetectRMS);
   }},
  {"automatic",
   [](Compressor& c) {
     blocks_test::AllAutomatic(c);
     c.SetSidechainDetectionMode(Compressor::kDetectPeakHold);
   }},
};

Compressor Configured(const Settings& setup)
{
  Compressor c = blocks_test::StereoCompressor();
  c.SetAttack(1.0);
  c.SetRelease(50.0);
  setup.apply(c);
  return c;
}

// Compresses a stereo block made of `block` on the left and its half on the right; returns both
// channels one after the other.
std::vector<double> CompressStereo(Compressor& c, const std::vector<double>& block)
{
  std::vector<double> left = block, right(block.size());
  for (std::size_t i = 0; i < block.size(); ++i)
    right[i] = 0.5 * block[i];
  double* channels[2] = {left.data(), right.data()};
  c.Process(channels, static_cast<int>(block.size()));
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// One sample that is not finite poisons the block it is in, not the next one: from the next block
// of finite audio on the output is finite, and once the envelope has settled it is reduced as by a
// compressor that never met the sample (within 0.05 dB).
TEST(Compressor, ABadSampleIsForgottenByTheNextBlock)
{
  for (const Settings& setup : kSetups)
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
    {
      Compressor poisoned = Configured(setup);
      std::vector<double> spoilt = Programme(1)[0];
      spoilt[100] = bad;
      CompressStereo(poisoned, spoilt);

      Compressor clean = Configured(setup);
      const std::vector<std::vector<double>> after(40, Programme(1, 4)[0]); // a steady sine at 0.74
      for (const std::vector<double>& block : after)
      {
        const std::vector<double> out = CompressStereo(poisoned, block);
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); }))
          << setup.name << " " << bad;
        CompressStereo(clean, block);
      }
      if (std::string(setup.name) != "automatic") // its make-up gives the reduction back
      {
        EXPECT_GT(clean.GetGainReduction(), 3.0) << setup.name;
      }
      EXPECT_NEAR(poisoned.GetGainReduction(), clean.GetGainReduction(), 0.05) << setup.name << " " << bad;
    }
}

// Reset leaves the compressor as a new one with the same settings: the same material then gives
// the same samples, whatever came before (a programme, a bad sample).
TEST(Compressor, ResetLeavesTheCompressorAsANewOne)
{
  for (const Settings& setup : kSetups)
    for (double bad : {0.5, std::nan(""), HUGE_VAL})
    {
      Compressor reused = Configured(setup);
      for (const std::vector<double>& block : Programme(30))
        CompressStereo(reused, block);
      std::vector<double> spoilt = Programme(1, 30)[0];
      spoilt[7] = bad;
      CompressStereo(reused, spoilt);
      reused.Reset();

      Compressor fresh = Configured(setup);
      for (const std::vector<double>& block : Programme(30, 100))
      {
        EXPECT_EQ(CompressStereo(reused, block), CompressStereo(fresh, block)) << setup.name << " " << bad;
        EXPECT_EQ(reused.GetGainReduction(), fresh.GetGainReduction()) << setup.name;
      }
    }
}

} // namespace
