// RBJ designs against coefficients worked from the published cookbook formulas and, for the shelves
// and the band shelf, the stated approximations (computed independently, outside this code).
#include "Dsp/Dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
using namespace Dsp;
// Checks the RBJ biquad designs in four ways. A parameterised test compares each design's six
// stored coefficients with values worked out independently. Other tests bound the approximate
// square root, sine and wrap helpers, check that shelves at 0 dB are exactly flat, and check
// cookbook response identities at the corner frequency. Every design is built through designed(),
// so a test sees only the BiquadBase coefficients and response.
constexpr double pi = std::numbers::pi;

// Arguments are forwarded by value to setup(). The Design must be default-constructible and must
// return as a BiquadBase.
template <class Design, class... Args> BiquadBase designed(Args... args)
{
  Design d;
  d.setup(args...);
  return d;
}

struct CoefficientCase
{
  const char* name;
  // A captureless lambda converts to this plain function pointer, so each case stays a
  // brace-initialised aggregate.
  BiquadBase (*design)();
  // a0 as given, the rest divided by a0
  double a0, a1, a2, b0, b1, b2;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const CoefficientCase& c, std::ostream* os) { *os << c.name; }

class RbjCoefficients : public testing::TestWithParam<CoefficientCase>
{
};

TEST_P(RbjCoefficients, MatchTheFormulas)
{
  const CoefficientCase& c = GetParam();
  const BiquadBase s = c.design();
  const double expected[] = {c.a0, c.a1, c.a2, c.b0, c.b1, c.b2};
  const double actual[] = {s.getA0(), s.getA1(), s.getA2(), s.getB0(), s.getB1(), s.getB2()};
  // The tolerance is 1e-12 absolute for coefficients up to 1 in magnitude and relative above that.
  // For example, the wrapped low shelf's b2 of about 9.89 is allowed about 9.9e-12.
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-12 * std::max(1.0, std::abs(expected[i]))) << "coefficient " << i;
}

// The final lambda names each instantiation after its case, so failures read as
// Designs/RbjCoefficients.LowPass and so on.
INSTANTIATE_TEST_SUITE_P(
  Designs, RbjCoefficients,
  testing::Values(
    CoefficientCase{"LowPass", [] { return designed<RBJ::LowPass>(48000.0, 1000.0, 0.7); }, 1.093232994442894,
                    -1.8137851060359655, 0.82943618621681814, 0.0039127700452131313, 0.0078255400904262626,
                    0.0039127700452131313},
    CoefficientCase{"HighPass", [] { return designed<RBJ::HighPass>(48000.0, 1000.0, 0.7); }, 1.093232994442894,
                    -1.8137851060359655, 0.82943618621681814, 0.91080532306319606, -1.8216106461263921,
                    0.91080532306319606},
    CoefficientCase{"AllPass", [] { return designed<RBJ::AllPass>(48000.0, 1000.0, 0.7); }, 1.093232994442894,
                    -1.8137851060359655, 0.82943618621681814, 0.82943618621681814, -1.8137851060359655, 1},
    CoefficientCase{"BandPass2", [] { return designed<RBJ::BandPass2>(48000.0, 3000.0, 1.5); }, 1.2139704004692207,
                    -1.5220791745073705, 0.6474866267142636, 0.17625668664286823, 0, -0.17625668664286823},
    CoefficientCase{"BandStop", [] { return designed<RBJ::BandStop>(48000.0, 3000.0, 1.5); }, 1.2139704004692207,
                    -1.5220791745073705, 0.6474866267142636, 0.8237433133571318, -1.5220791745073705,
                    0.8237433133571318},
    CoefficientCase{"LowShelf", [] { return designed<RBJ::LowShelf>(44100.0, 300.0, 6.0, 0.8); }, 2.9304826858927671,
                    -1.9268421281937353, 0.92785280263647507, 1.0151331853722709, -1.9263391851009548,
                    0.91322256035698424},
    CoefficientCase{"HighShelf", [] { return designed<RBJ::HighShelf>(44100.0, 5000.0, -9.0, 1.2); },
                    2.6501216870523621, -1.2616863510317222, 0.44660342601872038, 0.45128233219187741,
                    -0.38801019991745683, 0.12164494271257774},
    CoefficientCase{"BandShelf", [] { return designed<RBJ::BandShelf>(44100.0, 2500.0, 4.5, 0.76); }, 1.073288937369036,
                    -1.7471655107695987, 0.86343111380857074, 1.0463517543486323, -1.7471655107695987,
                    0.81707935945993837},
    // 0.75 fs wraps once to -pi/2: the approximate sine is -1.
    CoefficientCase{"LowShelfWrapped", [] { return designed<RBJ::LowShelf>(44100.0, 0.75 * 44100.0, 6.0, 1.0); },
                    0.60313440153662845, -1.3679788238631947, 6.9999997959865681, 1.4125375446227544,
                    1.9323214489556404, 9.8877625241826497},
    CoefficientCase{"BandShelfWrapped", [] { return designed<RBJ::BandShelf>(44100.0, 0.75 * 44100.0, 3.0, 1.0); },
                    3.0718826386495133, 0, -0.34893346027071637, 1.2782428487797786, 0, -0.62717630905049482},
    // Slope 8 at 12 dB makes the term under the root negative; its magnitude is used.
    CoefficientCase{"HighShelfSteep", [] { return designed<RBJ::HighShelf>(44100.0, 1000.0, 12.0, 8.0); },
                    2.1208514800413805, -1.8627969882021203, 0.89375642370678487, 3.8525088854892022,
                    -7.4620745314883683, 3.6405250815038301}),
  [](const auto& info) { return std::string(info.param.name); });

// Exact powers of four (1, 4, 0.25) come back exact. 2.0 gives 1.5, not 1.414, and a negative
// input uses its magnitude.
TEST(RbjApproximations, SquareRootFromExponentBits)
{
  EXPECT_EQ(RBJ::Approx::magnitudeSqrt(1.0), 1.0);
  EXPECT_EQ(RBJ::Approx::magnitudeSqrt(4.0), 2.0);
  EXPECT_EQ(RBJ::Approx::magnitudeSqrt(0.25), 0.5);
  EXPECT_EQ(RBJ::Approx::magnitudeSqrt(2.0), 1.5);
  EXPECT_EQ(RBJ::Approx::magnitudeSqrt(-4.0), 2.0);
  double worst = 0.0;
  // The sweep multiplies by 1.0007 per step, covering twelve decades in about 39,000 samples. The
  // bound checks that the relative error stays below 6.1% but exceeds 5%.
  for (double v = 1e-6; v < 1e6; v *= 1.0007)
    worst = std::max(worst, std::abs(RBJ::Approx::magnitudeSqrt(v) / std::sqrt(v) - 1.0));
  EXPECT_LT(worst, 0.061);
  EXPECT_GT(worst, 0.05); // it is an approximation, not the library's sqrt
}

TEST(RbjApproximations, SineErrorBoundsOverOneTurn)
{
  double worstParabola = 0.0;
  double worstRefined = 0.0;
  // 100001 evenly spaced points span one full turn from -pi to pi inclusive. The refined sine must
  // be about fifty times closer than the plain parabola.
  for (int i = 0; i <= 100000; ++i)
  {
    const double x = -pi + 2.0 * pi * i / 100000;
    const double p = RBJ::Approx::parabolicSine(x);
    worstParabola = std::max(worstParabola, std::abs(p - std::sin(x)));
    worstRefined = std::max(worstRefined, std::abs(RBJ::Approx::refine(p) - std::sin(x)));
  }
  EXPECT_LT(worstParabola, 0.0561);
  EXPECT_LT(worstRefined, 0.0011);
}

TEST(RbjApproximations, QuarterSampleRateAndWrap)
{
  // At a quarter of the sample rate the sine must come out 1 and the cosine 0 to within 1e-7, both
  // before and after refine().
  const double w = RBJ::Approx::wrap(pi / 2.0);
  EXPECT_NEAR(RBJ::Approx::parabolicSine(w), 1.0, 1e-7);
  EXPECT_NEAR(RBJ::Approx::parabolicSine(RBJ::Approx::cosineArgument(w)), 0.0, 1e-7);
  EXPECT_NEAR(RBJ::Approx::refine(RBJ::Approx::parabolicSine(w)), 1.0, 1e-7);
  EXPECT_NEAR(RBJ::Approx::refine(RBJ::Approx::parabolicSine(RBJ::Approx::cosineArgument(w))), 0.0, 1e-7);

  // The first two cases need one correction each: 1.5 pi loses 2 pi, and -1.25 pi gains 2 pi. The
  // third shows that only one 2 pi is ever removed.
  EXPECT_DOUBLE_EQ(RBJ::Approx::wrap(2.0 * pi * 0.75), -pi / 2.0);
  EXPECT_DOUBLE_EQ(RBJ::Approx::wrap(-1.25 * pi), 0.75 * pi);
  EXPECT_DOUBLE_EQ(RBJ::Approx::wrap(3.5 * pi), 1.5 * pi); // once only
  // The cosine argument adds pi/2, giving 1.25 pi, then wraps past pi to -0.75 pi.
  EXPECT_DOUBLE_EQ(RBJ::Approx::cosineArgument(0.75 * pi), -0.75 * pi);
}

// At 0 dB the numerator is the denominator to the bit, whatever the other settings.
TEST(RbjShelves, ZeroDecibelsIsExactlyFlat)
{
  // The settings include a corner above Nyquist (30000 Hz at 48000 Hz), a wide band of 5 near the
  // top, and steep slopes. None of these may disturb the equality.
  const BiquadBase designs[] = {
    designed<RBJ::LowShelf>(44100.0, 100.0, 0.0, 1.0), designed<RBJ::LowShelf>(96000.0, 7000.0, 0.0, 0.3),
    designed<RBJ::HighShelf>(44100.0, 700.0, 0.0, 0.7), designed<RBJ::HighShelf>(48000.0, 30000.0, 0.0, 8.0),
    designed<RBJ::BandShelf>(44100.0, 2500.0, 0.0, 0.76), designed<RBJ::BandShelf>(44100.0, 19000.0, 0.0, 5.0),
    // at 0 Hz the band shelf is flat at any gain
    designed<RBJ::BandShelf>(44100.0, 0.0, 9.0, 1.0)};
  for (const BiquadBase& s : designs)
  {
    // Exact equality of b0 with 1 and of b1, b2 with a1, a2 makes the response 1 at every
    // frequency, hence the 1e-15 bound below.
    EXPECT_EQ(s.getB0(), 1.0);
    EXPECT_EQ(s.getB1(), s.getA1());
    EXPECT_EQ(s.getB2(), s.getA2());
    // Frequencies are fractions of the sample rate, from DC up to Nyquist at 0.5.
    for (double f : {0.0, 0.01, 0.1, 0.25, 0.4, 0.5})
      EXPECT_NEAR(std::abs(s.response(f)), 1.0, 1e-15);
  }
}

TEST(RbjDesigns, PublishedResponsesAtTheirCornerFrequency)
{
  // Cookbook identities: low- and high-pass have magnitude Q at f0, the all-pass is unity
  // everywhere, the 0 dB band-pass peaks at exactly 1, the notch is 0 at f0.
  const double fs = 48000.0, f0 = 3000.0, q = 2.5, x = f0 / fs;
  EXPECT_NEAR(std::abs(designed<RBJ::LowPass>(fs, f0, q).response(x)), q, 1e-12);
  EXPECT_NEAR(std::abs(designed<RBJ::HighPass>(fs, f0, q).response(x)), q, 1e-12);
  for (double f : {0.0, 0.05, 0.3})
    EXPECT_NEAR(std::abs(designed<RBJ::AllPass>(fs, f0, q).response(f)), 1.0, 1e-12);
  // The band-pass and notch use a third argument of 1.0, not q, for their identities at f0.
  EXPECT_NEAR(std::abs(designed<RBJ::BandPass2>(fs, f0, 1.0).response(x)), 1.0, 1e-12);
  EXPECT_NEAR(std::abs(designed<RBJ::BandStop>(fs, f0, 1.0).response(x)), 0.0, 1e-12);
}

} // namespace
