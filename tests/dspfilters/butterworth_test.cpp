// Butterworth designs against the closed-form magnitudes of the bilinear-transformed prototypes:
// with W = tan(pi f / fs) the prewarped frequency, a low-pass of order N has |H|^2 = 1 / (1 + (W/Wc)^2N),
// and a shelf with poles on radius rp and zeros on radius rz has |H|^2 = (rz^2N + W^2N) / (rp^2N + W^2N).
#include "Dsp/Dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
using namespace Dsp;
constexpr double fs = 48000.0;
constexpr double pi = std::numbers::pi;

double warped(double f) { return std::tan(pi * f / fs); }

double dB(double magnitude) { return 20.0 * std::log10(magnitude); }

template <class Design> double magnitude(const Design& d, double f) { return std::abs(d.response(f / fs)); }

const double kProbe[] = {5.0, 20.0, 100.0, 450.0, 1000.0, 2200.0, 5000.0, 11000.0, 18000.0, 23000.0};

class ButterworthOrder : public testing::TestWithParam<int>
{
};

TEST_P(ButterworthOrder, LowAndHighPassFollowTheClosedForm)
{
  const int n = GetParam();
  const double fc = 1000.0;
  Butterworth::LowPass<8> lp;
  Butterworth::HighPass<8> hp;
  lp.setup(fs, n, fc);
  hp.setup(fs, n, fc);
  EXPECT_EQ(lp.getNumStages(), (n + 1) / 2);
  for (double f : kProbe)
  {
    const double ratio = std::pow(warped(f) / warped(fc), 2 * n);
    EXPECT_NEAR(magnitude(lp, f), 1.0 / std::sqrt(1.0 + ratio), 1e-9) << f;
    EXPECT_NEAR(magnitude(hp, f), 1.0 / std::sqrt(1.0 + 1.0 / ratio), 1e-9) << f;
  }
  EXPECT_NEAR(dB(magnitude(lp, fc)), -3.0103, 1e-4);
  EXPECT_NEAR(dB(magnitude(hp, fc)), -3.0103, 1e-4);
  EXPECT_NEAR(magnitude(lp, 0.0), 1.0, 1e-12);
  EXPECT_NEAR(magnitude(hp, fs / 2.0), 1.0, 1e-12);
  // 6 dB per octave and order, far from the cut-off where the prewarping is negligible
  EXPECT_NEAR(dB(magnitude(hp, 20.0)) - dB(magnitude(hp, 10.0)), 6.0206 * n, 0.01 * n);
}

// The frequency, within [lo, hi], where the magnitude crosses level (the magnitude rising or falling).
template <class Design> double crossing(const Design& d, double level, double lo, double hi)
{
  const bool risingAtLo = magnitude(d, lo) < level;
  for (int i = 0; i < 200; ++i)
  {
    const double mid = 0.5 * (lo + hi);
    ((magnitude(d, mid) < level) == risingAtLo ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST_P(ButterworthOrder, BandPassPeaksAtTheCentreWithEdgesTheWidthApart)
{
  const int n = GetParam();
  for (const auto& [f0, width] : {std::pair{1000.0, 1000.0}, std::pair{5000.0, 300.0}, std::pair{200.0, 50.0}})
  {
    Butterworth::BandPass<8> bp;
    bp.setup(fs, n, f0, width);
    EXPECT_EQ(bp.getNumStages(), n);
    EXPECT_NEAR(magnitude(bp, f0), 1.0, 1e-9);
    const double edge = 1.0 / std::sqrt(2.0);
    const double f1 = crossing(bp, edge, 1.0, f0);
    const double f2 = crossing(bp, edge, f0, fs / 2.0 - 1.0);
    EXPECT_NEAR(f2 - f1, width, 1e-6);
    EXPECT_NEAR(warped(f1) * warped(f2), warped(f0) * warped(f0), 1e-9);
    // shape between and beyond the edges: the low-pass prototype at (W^2 - W0^2) / (W B)
    const double w0 = warped(f0), b = warped(f2) - warped(f1);
    for (double f : kProbe)
    {
      const double x = (warped(f) * warped(f) - w0 * w0) / (warped(f) * b);
      EXPECT_NEAR(magnitude(bp, f), 1.0 / std::sqrt(1.0 + std::pow(x, 2 * n)), 1e-9) << f;
    }
  }
}

TEST_P(ButterworthOrder, ShelvesReachTheirGainWithHalfOfItAtTheCutOff)
{
  const int n = GetParam();
  const double fc = 800.0;
  for (double gainDb : {9.0, -12.0})
  {
    const double g = std::pow(10.0, gainDb / 20.0);
    Butterworth::LowShelf<8> ls;
    Butterworth::HighShelf<8> hs;
    ls.setup(fs, n, fc, gainDb);
    hs.setup(fs, n, fc, gainDb);
    EXPECT_NEAR(magnitude(ls, 0.0), g, 1e-9 * g);
    EXPECT_NEAR(magnitude(ls, fs / 2.0), 1.0, 1e-9);
    EXPECT_NEAR(magnitude(hs, 0.0), 1.0, 1e-9);
    EXPECT_NEAR(magnitude(hs, fs / 2.0), g, 1e-9 * g);
    EXPECT_NEAR(dB(magnitude(ls, fc)), gainDb / 2.0, 1e-9);
    EXPECT_NEAR(dB(magnitude(hs, fc)), gainDb / 2.0, 1e-9);
    // poles on radius W g^(-1/2N), zeros on W g^(1/2N) for the low shelf; swapped and times g for the high
    const double wc2n = std::pow(warped(fc), 2 * n);
    for (double f : kProbe)
    {
      const double w2n = std::pow(warped(f), 2 * n);
      EXPECT_NEAR(magnitude(ls, f), std::sqrt((g * wc2n + w2n) / (wc2n / g + w2n)), 1e-9 * std::max(1.0, g)) << f;
      EXPECT_NEAR(magnitude(hs, f), g * std::sqrt((wc2n / g + w2n) / (g * wc2n + w2n)), 1e-9 * std::max(1.0, g)) << f;
    }
  }
}

TEST_P(ButterworthOrder, BandShelfReachesItsGainAtTheCentre)
{
  const int n = GetParam();
  const double f0 = 2000.0, width = 1500.0;
  for (double gainDb : {6.0, -15.0})
  {
    const double g = std::pow(10.0, gainDb / 20.0);
    Butterworth::BandShelf<8> bs;
    bs.setup(fs, n, f0, width, gainDb);
    EXPECT_NEAR(magnitude(bs, f0), g, 1e-9);
    EXPECT_NEAR(magnitude(bs, 0.0), 1.0, 1e-9);
    EXPECT_NEAR(magnitude(bs, fs / 2.0), 1.0, 1e-9);
    const double half = std::pow(10.0, gainDb / 40.0);
    const double f1 = crossing(bs, half, 1.0, f0);
    const double f2 = crossing(bs, half, f0, fs / 2.0 - 1.0);
    EXPECT_NEAR(f2 - f1, width, 1e-6);
  }
}

TEST_P(ButterworthOrder, ZeroDecibelShelvesAreFlat)
{
  const int n = GetParam();
  Butterworth::LowShelf<8> ls;
  Butterworth::HighShelf<8> hs;
  Butterworth::BandShelf<8> bs;
  ls.setup(fs, n, 300.0, 0.0);
  hs.setup(fs, n, 300.0, 0.0);
  bs.setup(fs, n, 300.0, 200.0, 0.0);
  for (double f : kProbe)
  {
    EXPECT_NEAR(magnitude(ls, f), 1.0, 1e-12);
    EXPECT_NEAR(magnitude(hs, f), 1.0, 1e-12);
    EXPECT_NEAR(magnitude(bs, f), 1.0, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, ButterworthOrder, testing::Range(1, 9));

TEST(ButterworthDesign, OrderAndFrequenciesAreKeptUsable)
{
  EXPECT_EQ(Butterworth::detail::toOrder(0.0, 8), 1);
  EXPECT_EQ(Butterworth::detail::toOrder(2.5, 8), 3);
  EXPECT_EQ(Butterworth::detail::toOrder(12.0, 8), 8);
  EXPECT_EQ(Butterworth::detail::toOrder(std::nan(""), 8), 1);

  // Frequencies at or beyond the band's ends, and a width beyond fs / 2, still give stable, finite sections.
  Butterworth::LowPass<8> lp;
  Butterworth::BandPass<8> bp;
  for (double f : {-5.0, 0.0, fs / 2.0, fs})
  {
    lp.setup(fs, 8, f);
    bp.setup(fs, 8, f, fs);
    for (const BiquadBase& s : lp.stages())
      EXPECT_LT(std::abs(s.getA2()), 1.0);
    for (const BiquadBase& s : bp.stages())
    {
      EXPECT_TRUE(std::isfinite(s.getB0()));
      EXPECT_LT(std::abs(s.getA2()), 1.0);
    }
  }
}

} // namespace
