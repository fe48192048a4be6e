#include "Compressor.h"

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace
