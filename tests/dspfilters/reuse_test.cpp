// What the kit keeps from one computation to the next — the RBJ designs' terms, a pair of designs
// gliding in step — against the straightforward computation that works everything out afresh.
#include "Dsp/Dsp.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using namespace Dsp;

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- The published formulas, written out: a fresh sine, cosine, sinh and power for every call.

struct Coefficients
{
  double a0, a1, a2, b0, b1, b2;
};

double Wrapped(double w) { return w < -kPi ? w + 2 * kPi : w > kPi ? w - 2 * kPi : w; }
double Parabola(double x) { return 1.27323954 * x - 0.405284735 * x * std::abs(x); }
double CosineArgument(double w)
{
  const double x = w + kPi / 2;
  return x > kPi ? x - 2 * kPi : x;
}
double Refined(double y) { return 0.225 * (y * std::abs(y) - y) + y; }
// Halving the exponent of |v| through its bits.
double BitSqrt(double v)
{
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(std::abs(v)) >> 1) + 0x1FF8000000000000ull);
}

enum class Kind
{
  LowPass,
  HighPass,
  BandPass2,
  BandStop,
  AllPass,
  LowShelf,
  HighShelf,
  BandShelf
};

// Raw coefficients of the cookbook filters (the shelves and the band shelf with the approximations).
Coefficients Formula(Kind kind, double fs, double f, double p, double q)
{
  const double w0 = 2 * kPi * f / fs;
  const double sn = std::sin(w0), cs = std::cos(w0);
  const double qAlpha = sn / (2 * q);
  const double bwAlpha = sn * std::sinh(std::log(2.0) / 2 * p * w0 / sn);
  switch (kind)
  {
  case Kind::LowPass:
    return {1 + qAlpha, -2 * cs, 1 - qAlpha, (1 - cs) / 2, 1 - cs, (1 - cs) / 2};
  case Kind::HighPass:
    return {1 + qAlpha, -2 * cs, 1 - qAlpha, (1 + cs) / 2, -(1 + cs), (1 + cs) / 2};
  case Kind::BandPass2:
    return {1 + bwAlpha, -2 * cs, 1 - bwAlpha, bwAlpha, 0, -bwAlpha};
  case Kind::BandStop:
    return {1 + bwAlpha, -2 * cs, 1 - bwAlpha, 1, -2 * cs, 1};
  case Kind::AllPass:
    return {1 + qAlpha, -2 * cs, 1 - qAlpha, 1 - qAlpha, -2 * cs, 1 + qAlpha};
  case Kind::LowShelf:
  case Kind::HighShelf:
  {
    const double A = std::pow(10.0, p / 40);
    const double w = Wrapped(w0);
    const double s = Parabola(w), c = Parabola(CosineArgument(w));
    const double alpha = s / 2 * BitSqrt((1 / q - 1) * (A + 1 / A) + 2);
    const double T = 2 * BitSqrt(A) * alpha;
    const double sign = kind == Kind::LowShelf ? 1.0 : -1.0; // the high shelf mirrors the cosine terms
    return {(A + 1) + sign * (A - 1) * c + T,
            -2 * sign * ((A - 1) + sign * (A + 1) * c),
            (A + 1) + sign * (A - 1) * c - T,
            A * ((A + 1) - sign * (A - 1) * c + T),
            2 * sign * A * ((A - 1) - sign * (A + 1) * c),
            A * ((A + 1) - sign * (A - 1) * c - T)};
  }
  case Kind::BandShelf:
  {
    const double A = std::pow(10.0, p / 40);
    const double w = Wrapped(w0);
    const double s = Refined(Parabola(w)), c = Refined(Parabola(CosineArgument(w)));
    const double alpha = s == 0 ? 0 : s * std::sinh(std::log(2.0) / 2 * q * w0 / s);
    return {1 + alpha / A, -2 * c, 1 - alpha / A, 1 + alpha * A, -2 * c, 1 - alpha * A};
  }
  }
  return {};
}

// Distance in units in the last place (0 for equal values, including two zeros or two NaNs).
std::uint64_t Ulps(double a, double b)
{
  if (a == b || (std::isnan(a) && std::isnan(b)))
    return 0;
  if (std::isnan(a) || std::isnan(b))
    return std::numeric_limits<std::uint64_t>::max();
  const auto ordered = [](double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return static_cast<std::uint64_t>(d < 0 ? -d : d);
}

std::array<double, 6> Stored(const BiquadBase& s)
{
  return {s.getA0(), s.getA1(), s.getA2(), s.getB0(), s.getB1(), s.getB2()};
}

// ---- One design object set up again and again, as a glide does, against fresh ones.

using Args = std::array<double, 4>; // rate, frequency, then the design's two (or one) further arguments

// A glide (the last arguments moving in small steps at a fixed rate and frequency), then the
// frequency and the rate jumping, a return to earlier arguments, 0 Hz of both signs and a NaN.
std::vector<Args> Path(double f, double p, double dp, double q, double dq)
{
  std::vector<Args> path;
  for (int k = 0; k < 40; ++k)
    path.push_back({44100, f, p + k * dp, q + k * dq});
  for (int k = 0; k < 10; ++k)
    path.push_back({44100, f, p + 39 * dp, q + k * dq}); // only the last argument moves
  path.push_back({44100, 1.5 * f, p, q});
  path.push_back({48000, 1.5 * f, p, q});
  path.push_back({44100, f, p, q});
  path.push_back({44100, f, p, q});
  path.push_back({44100, 0.0, p, q});
  path.push_back({44100, -0.0, p, q});
  path.push_back({44100, f, kNaN, q});
  path.push_back({44100, f, p, q});
  return path;
}

template <class Design> void Setup(Design& d, const Args& a)
{
  if constexpr (requires { d.setup(a[0], a[1], a[2], a[3]); })
    d.setup(a[0], a[1], a[2], a[3]);
  else
    d.setup(a[0], a[1], a[2]);
}

// qDesign: the design's third argument is a Q (the formula's q), else a gain or bandwidth (its p).
template <class Design> void CheckReuse(Kind kind, const std::vector<Args>& path, bool qDesign)
{
  Design reused;
  for (std::size_t i = 0; i < path.size(); ++i)
  {
    const Args& a = path[i];
    Setup(reused, a);
    Design fresh;
    Setup(fresh, a);
    const auto got = Stored(reused), again = Stored(fresh);
    for (int c = 0; c < 6; ++c)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[static_cast<std::size_t>(c)]),
                std::bit_cast<std::uint64_t>(again[static_cast<std::size_t>(c)]))
        << "step " << i << ", coefficient " << c << ": a kept term differs from a fresh one";

    const Coefficients raw = qDesign ? Formula(kind, a[0], a[1], 0.0, a[2]) : Formula(kind, a[0], a[1], a[2], a[3]);
    const std::array<double, 6> expected = {raw.a0,          raw.a1 / raw.a0, raw.a2 / raw.a0,
                                            raw.b0 / raw.a0, raw.b1 / raw.a0, raw.b2 / raw.a0};
    for (int c = 0; c < 6; ++c)
      EXPECT_LE(Ulps(got[static_cast<std::size_t>(c)], expected[static_cast<std::size_t>(c)]), 8u)
        << "step " << i << ", coefficient " << c << ": " << got[static_cast<std::size_t>(c)] << " against "
        << expected[static_cast<std::size_t>(c)];
  }
}

TEST(RbjReuse, RepeatedSetupsGiveFreshCoefficientsToTheBitAndTheFormulasToAFewUlps)
{
  CheckReuse<RBJ::LowPass>(Kind::LowPass, Path(1000, 0.7, 0.01, 0, 0), true);
  CheckReuse<RBJ::HighPass>(Kind::HighPass, Path(1000, 0.7, 0.01, 0, 0), true);
  CheckReuse<RBJ::AllPass>(Kind::AllPass, Path(1000, 0.7, 0.01, 0, 0), true);
  CheckReuse<RBJ::BandPass2>(Kind::BandPass2, Path(2500, 1.0, -0.02, 0, 0), false);
  CheckReuse<RBJ::BandStop>(Kind::BandStop, Path(2500, 1.0, -0.02, 0, 0), false);
  CheckReuse<RBJ::LowShelf>(Kind::LowShelf, Path(300, -6, 0.3, 1.0, -0.01), false);
  CheckReuse<RBJ::HighShelf>(Kind::HighShelf, Path(5000, -6, 0.3, 1.0, -0.01), false);
  CheckReuse<RBJ::BandShelf>(Kind::BandShelf, Path(2500, -6, 0.3, 1.0, -0.006), false);
}

// ---- Two designs handed over as a pair give what each gives alone.

using Smoothed = SmoothedFilterDesign<RBJ::Design::BandPass2>;

Params BandPassSet(double rate, double f, double bw)
{
  Params p;
  p[0] = rate;
  p[1] = f;
  p[2] = bw;
  return p;
}

TEST(SmoothedPair, DesignsGlidingInStepOrNotMatchSeparateProcessingToTheBit)
{
  constexpr int T = 300;
  Smoothed a(T), b(T), alone0(T), alone1(T);
  for (Filter* f : {static_cast<Filter*>(&a), static_cast<Filter*>(&b), static_cast<Filter*>(&alone0),
                    static_cast<Filter*>(&alone1)})
  {
    f->setParams(BandPassSet(44100, 8, 1.0));
    f->setParams(BandPassSet(44100, 2500, 0.24));
  }
  std::vector<double> l = TestNoise(2000, 1), r = TestNoise(2000, 2);
  std::vector<double> l0 = l, r0 = r;
  int at = 0;
  // Blocks in step; then the second design alone gets a new bandwidth (out of step, each glides on
  // its own); then both get the same again, but from different points, so they stay out of step.
  const struct
  {
    int frames;
    double secondBandwidth; // NaN: no change before the block
  } blocks[] = {{100, kNaN}, {150, kNaN}, {80, 0.5}, {200, kNaN}, {500, kNaN}, {970, kNaN}};
  for (const auto& block : blocks)
  {
    if (!std::isnan(block.secondBandwidth))
    {
      b.setParam(2, block.secondBandwidth);
      alone1.setParam(2, block.secondBandwidth);
    }
    double* ch0[1] = {l.data() + at};
    double* ch1[1] = {r.data() + at};
    a.processPair(b, block.frames, ch0, ch1);
    double* s0[1] = {l0.data() + at};
    double* s1[1] = {r0.data() + at};
    alone0.process(block.frames, s0);
    alone1.process(block.frames, s1);
    at += block.frames;
    EXPECT_EQ(a.getRemainingTransitionSamples(), alone0.getRemainingTransitionSamples());
    EXPECT_EQ(b.getRemainingTransitionSamples(), alone1.getRemainingTransitionSamples());
  }
  for (std::size_t i = 0; i < l.size(); ++i)
  {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(l[i]), std::bit_cast<std::uint64_t>(l0[i])) << i;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(r[i]), std::bit_cast<std::uint64_t>(r0[i])) << i;
  }
}

TEST(SmoothedPair, APartnerOfAnotherKindIsProcessedOnItsOwn)
{
  Smoothed a(100);
  SmoothedFilterDesign<RBJ::Design::BandShelf> shelf(100), shelfAlone(100);
  Smoothed aAlone(100);
  Params shelfSet;
  shelfSet[0] = 44100;
  shelfSet[1] = 1000;
  shelfSet[2] = 6;
  shelfSet[3] = 1;
  for (Filter* f : {static_cast<Filter*>(&a), static_cast<Filter*>(&aAlone)})
    f->setParams(BandPassSet(44100, 1000, 0.5));
  shelf.setParams(shelfSet);
  shelfAlone.setParams(shelfSet);
  std::vector<double> l = TestNoise(64, 3), r = TestNoise(64, 4), l0 = l, r0 = r;
  double* ch0[1] = {l.data()};
  double* ch1[1] = {r.data()};
  a.processPair(shelf, 64, ch0, ch1);
  double* s0[1] = {l0.data()};
  double* s1[1] = {r0.data()};
  aAlone.process(64, s0);
  shelfAlone.process(64, s1);
  EXPECT_EQ(l, l0);
  EXPECT_EQ(r, r0);
}

} // namespace
