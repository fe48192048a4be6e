// A real stereo signal through the analyser, checked against correlations worked out here from
// the published filter and correlation formulas.

#include "CorrelationMeter.h"

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "LearningClock.h"

namespace
{

using engine_test::Noise;
using Velmar::CorrelationMeter;

constexpr int kRate = 44100;
constexpr int kBlock = 512;

// Cookbook band-pass with a constant 0 dB peak, transposed direct form II.
class ReferenceBandPass
{
public:
  ReferenceBandPass(double freq, double octaves)
  {
    const double w0 = 2.0 * std::numbers::pi * freq / kRate;
    const double alpha = std::sin(w0) * std::sinh(std::numbers::ln2 / 2.0 * octaves * w0 / std::sin(w0));
    const double a0 = 1.0 + alpha;
    mB0 = alpha / a0;
    mB2 = -alpha / a0;
    mA1 = -2.0 * std::cos(w0) / a0;
    mA2 = (1.0 - alpha) / a0;
  }

  double operator()(double x)
  {
    const double y = mB0 * x + mZ1;
    mZ1 = -mA1 * y + mZ2;
    mZ2 = mB2 * x - mA2 * y;
    return y;
  }

private:
  double mB0, mB2, mA1, mA2, mZ1 = 0.0, mZ2 = 0.0;
};

// Two-pass Pearson correlation in extended precision.
double ReferenceCorrelation(const std::vector<double>& x, const std::vector<double>& y)
{
  long double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i)
  {
    mx += x[i];
    my += y[i];
  }
  mx /= x.size();
  my /= y.size();
  long double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i)
  {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return static_cast<double>(sxy / std::sqrt(sxx * syy));
}

// The learning rule for one item: lowest value in tenths, learned after holding five seconds.
struct ReferenceItem
{
  double minimum = 1.0;
  std::optional<double> since;
  bool learned = false;

  void Update(double correlation, double now)
  {
    if (learned)
      return;
    const double q = std::round(correlation * 10.0) / 10.0;
    if (q < minimum - 1e-9)
    {
      minimum = q;
      since = now;
    }
    learned = since && now - *since >= 5.0;
  }
};

TEST(CorrelationMeterSignal, PartlyCorrelatedNoiseLearnsTheMinimaWorkedOutIndependently)
{
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock use(clock);
  auto meter = std::make_unique<CorrelationMeter>();

  // Left is one noise, right mixes it with a second one: a correlation of 0.6 on average, with
  // the spread that short blocks of band-limited noise give.
  Noise a(1234), b(5678);
  const auto nextBlock = [&] {
    engine_test::StereoBlock block{std::vector<double>(kBlock), std::vector<double>(kBlock)};
    for (int i = 0; i < kBlock; ++i)
    {
      const double x = 0.4 * a(), y = 0.4 * b();
      block.left[i] = x;
      block.right[i] = 0.6 * x + 0.8 * y;
    }
    return block;
  };

  // Let the band filters finish gliding to their settings, then start from cleared filters.
  for (int i = 0; i < 20; ++i)
  {
    const auto block = nextBlock();
    meter->ProcessInput(block.left.data(), block.right.data(), kBlock);
  }
  meter->Reset();

  const int freqs[7] = {10000, 5000, 2500, 1250, 625, 312, 156};
  // Bandwidth from Q 1.5 for a band-pass band: x = 3 Q, e = 0.5 / x^2, log2(1 + e + sqrt(e)).
  const double e = 0.5 / (4.5 * 4.5);
  const double octaves = std::log2(1.0 + e + std::sqrt(e));
  std::vector<std::array<ReferenceBandPass, 2>> filters;
  for (int f : freqs)
    filters.push_back({ReferenceBandPass(f, octaves), ReferenceBandPass(f, octaves)});
  ReferenceItem wideband;
  std::array<ReferenceItem, 7> bands;
  std::array<double, 7> lastBand{};

  const int blocks = 9 * kRate / kBlock;
  for (int k = 0; k < blocks; ++k)
  {
    const double now = static_cast<double>(k) * kBlock / kRate;
    clock.Advance(Velmar::LearningTimePoint(std::chrono::nanoseconds(
                    static_cast<long long>(static_cast<long long>(k) * kBlock * 1000000000LL / kRate))) -
                  clock.Now());
    const auto block = nextBlock();
    meter->ProcessInput(block.left.data(), block.right.data(), kBlock);

    wideband.Update(ReferenceCorrelation(block.left, block.right), now);
    for (int band = 0; band < 7; ++band)
    {
      std::vector<double> l(kBlock), r(kBlock);
      for (int i = 0; i < kBlock; ++i)
      {
        l[i] = filters[band][0](block.left[i]);
        r[i] = filters[band][1](block.right[i]);
      }
      lastBand[band] = ReferenceCorrelation(l, r);
      bands[band].Update(lastBand[band], now);
    }
  }

  const auto record = meter->SerializeState();
  EXPECT_NEAR(record["widebandMinCorrelation"].get<double>(), wideband.minimum, 1e-12);
  EXPECT_EQ(record["widebandLearned"].get<bool>(), wideband.learned);
  int learnedBands = 0;
  for (int band = 0; band < 7; ++band)
  {
    EXPECT_NEAR(meter->GetInputCorrelation(band), lastBand[band], 1e-9) << band;
    EXPECT_NEAR(meter->GetMinCorrelation(band), bands[band].minimum, 1e-12) << band;
    EXPECT_EQ(meter->IsBandLearned(band), bands[band].learned) << band;
    learnedBands += bands[band].learned ? 1 : 0;
  }
  // The signal is only worth its name if it learns something and leaves something to learn.
  EXPECT_LT(wideband.minimum, 0.6);
  EXPECT_GT(learnedBands + (wideband.learned ? 1 : 0), 0);
  EXPECT_LT(learnedBands, 7);
}

} // namespace
