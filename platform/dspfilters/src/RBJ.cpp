/*
 * Each setup first updates its kept angle, alpha or gain, which recompute only when their
 * arguments' bits change, then builds the six raw coefficients and hands them to setCoefficients,
 * which divides by a0. The pass, stop and all-pass designs take the exact sine and cosine. The two
 * shelves take the parabola, and the band shelf takes the refined parabola.
 */
#include "Dsp/RBJ.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace Dsp::RBJ
{

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr double halfPi = 1.5707963267948966;
// ln 2 / 2, the factor in the sinh argument of the bandwidth term.
constexpr double halfLn2 = 0.34657359027997264;
// sinh(710.5) is the largest that a double holds.
constexpr double kMaxSinhArgument = 700.0;
} // namespace

namespace Approx
{

double wrap(double w)
{
  // Only one turn is added or removed, so an angle below -3 pi or above 3 pi stays outside [-pi,
  // pi].
  if (w < -pi)
    return w + twoPi;
  if (w > pi)
    return w - twoPi;
  return w;
}

double parabolicSine(double x) { return 1.27323954 * x - 0.405284735 * x * std::abs(x); }

double cosineArgument(double w)
{
  // cos w equals sin(w + pi / 2); for a wrapped w a shift past pi is brought back by one turn, so
  // the argument stays in [-pi, pi].
  double x = w + halfPi;
  if (x > pi)
    x -= twoPi;
  return x;
}

// At y = 0 and y = ±1 the correction y|y| - y is 0, so zeros and extremes are kept.
double refine(double y) { return 0.225 * (y * std::abs(y) - y) + y; }

double magnitudeSqrt(double v)
{
  std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  // Clearing the sign bit makes the result depend on |v| only; the shift then halves the exponent
  // bits together with the mantissa bits before the fixed offset is added.
  bits &= 0x7FFFFFFFFFFFFFFFull;
  bits >>= 1;
  bits += 0x1FF8000000000000ull;
  return std::bit_cast<double>(bits);
}

} // namespace Approx

namespace detail
{

void Angle::update(double sampleRate, double frequency, Method method)
{
  // The method is not compared, so kept values are those of the method used when they were
  // computed.
  if (m_args.same({sampleRate, frequency}))
    return;
  // For example, 1000 Hz at 48000 Hz gives w0 of about 0.1309.
  w0 = frequency * twoPi / sampleRate;
  if (method == kExact)
  {
    sn = std::sin(w0);
    cs = std::cos(w0);
    return;
  }
  // The approximations need the angle in [-pi, pi]; w0 itself stays unwrapped.
  const double w = Approx::wrap(w0);
  sn = Approx::parabolicSine(w);
  cs = Approx::parabolicSine(Approx::cosineArgument(w));
  if (method == kRefined)
  {
    sn = Approx::refine(sn);
    cs = Approx::refine(cs);
  }
}

void BandwidthAlpha::update(const Angle& angle, double bandWidth, bool zeroAtZeroSine)
{
  // Keyed on w0 and sn, not rate and frequency, so alpha follows whatever sine Angle last
  // produced, exact or approximated.
  if (m_args.same({angle.w0, angle.sn, bandWidth}))
    return;
  // The bandwidth term takes the angle before the wrap.
  if (zeroAtZeroSine && angle.sn == 0.0)
  {
    alpha = 0.0;
    return;
  }
  // Example: bandwidth 1 at w0 0.1309 with sn 0.1305 gives x of about 0.348 and alpha of about
  // 0.1305 x 0.355 = 0.046.
  double x = halfLn2 * bandWidth * angle.w0 / angle.sn;
  // Near the Nyquist limit (a wide band at a low rate) the sine is tiny and the argument runs past
  // where sinh overflows; the design is at its limit long before that, so the argument is held there
  // and alpha stays finite. (An argument that is not a number stays so.)
  if (std::abs(x) > kMaxSinhArgument)
    x = std::copysign(kMaxSinhArgument, x);
  alpha = angle.sn * std::sinh(x);
}

void PowerOfTen::update(double exponent)
{
  if (m_args.same({exponent}))
    return;
  // While the exponent's bits hold, as with a fixed gain, pow is not called again.
  value = std::pow(10.0, exponent);
}

} // namespace detail

using detail::Angle;

void LowPass::setup(double sampleRate, double cutoffFrequency, double q)
{
  m_angle.update(sampleRate, cutoffFrequency, Angle::kExact);
  const double cs = m_angle.cs;
  const double al = m_angle.sn / (2.0 * q);
  // Raw coefficients in the order a0, a1, a2, b0, b1, b2 that setCoefficients takes.
  setCoefficients(1.0 + al, -2.0 * cs, 1.0 - al, (1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0);
}

void HighPass::setup(double sampleRate, double cutoffFrequency, double q)
{
  m_angle.update(sampleRate, cutoffFrequency, Angle::kExact);
  const double cs = m_angle.cs;
  const double al = m_angle.sn / (2.0 * q);
  setCoefficients(1.0 + al, -2.0 * cs, 1.0 - al, (1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0);
}

void BandPass2::setup(double sampleRate, double centerFrequency, double bandWidth)
{
  m_angle.update(sampleRate, centerFrequency, Angle::kExact);
  m_alpha.update(m_angle, bandWidth, false);
  const double cs = m_angle.cs;
  const double al = m_alpha.alpha;
  setCoefficients(1.0 + al, -2.0 * cs, 1.0 - al, al, 0.0, -al);
}

void BandStop::setup(double sampleRate, double centerFrequency, double bandWidth)
{
  m_angle.update(sampleRate, centerFrequency, Angle::kExact);
  m_alpha.update(m_angle, bandWidth, false);
  const double cs = m_angle.cs;
  const double al = m_alpha.alpha;
  setCoefficients(1.0 + al, -2.0 * cs, 1.0 - al, 1.0, -2.0 * cs, 1.0);
}

void AllPass::setup(double sampleRate, double phaseFrequency, double q)
{
  m_angle.update(sampleRate, phaseFrequency, Angle::kExact);
  const double cs = m_angle.cs;
  const double al = m_angle.sn / (2.0 * q);
  // The numerator is the denominator reversed (b0 = a2, b2 = a0), which gives unit magnitude at
  // every frequency.
  setCoefficients(1.0 + al, -2.0 * cs, 1.0 - al, 1.0 - al, -2.0 * cs, 1.0 + al);
}

namespace
{
// The parts the two shelves share: approximate sine and cosine, A = 10^(gain/40), and the
// 2 sqrt(A) alpha term.
struct ShelfTerms
{
  double A, cs, T;
};

ShelfTerms shelfTerms(const Angle& angle, double A, double shelfSlope)
{
  // With slope 1 the first product is 0 and v is exactly 2.
  const double v = (1.0 / shelfSlope - 1.0) * (A + 1.0 / A) + 2.0;
  const double al = (angle.sn / 2.0) * Approx::magnitudeSqrt(v);
  // Both roots come from magnitudeSqrt, so a negative v from a steep slope is taken by its
  // magnitude.
  return {A, angle.cs, 2.0 * Approx::magnitudeSqrt(A) * al};
}
} // namespace

void LowShelf::setup(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope)
{
  m_angle.update(sampleRate, cutoffFrequency, Angle::kParabola);
  // A = 10^(gain / 40); -6 dB gives A of about 0.708.
  m_gain.update(gainDb / 40.0);
  const auto [A, cs, T] = shelfTerms(m_angle, m_gain.value, shelfSlope);
  const double b0 = A * ((A + 1.0) - (A - 1.0) * cs + T);
  const double b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
  const double b2 = A * ((A + 1.0) - (A - 1.0) * cs - T);
  const double a0 = (A + 1.0) + (A - 1.0) * cs + T;
  const double a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
  const double a2 = (A + 1.0) + (A - 1.0) * cs - T;
  setCoefficients(a0, a1, a2, b0, b1, b2);
}

void HighShelf::setup(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope)
{
  m_angle.update(sampleRate, cutoffFrequency, Angle::kParabola);
  m_gain.update(gainDb / 40.0);
  const auto [A, cs, T] = shelfTerms(m_angle, m_gain.value, shelfSlope);
  // These are the low shelf's terms with the sign of cs flipped and b1 and a1 negated.
  const double b0 = A * ((A + 1.0) + (A - 1.0) * cs + T);
  const double b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
  const double b2 = A * ((A + 1.0) + (A - 1.0) * cs - T);
  const double a0 = (A + 1.0) - (A - 1.0) * cs + T;
  const double a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
  const double a2 = (A + 1.0) - (A - 1.0) * cs - T;
  setCoefficients(a0, a1, a2, b0, b1, b2);
}

void BandShelf::setup(double sampleRate, double centerFrequency, double gainDb, double bandWidth)
{
  m_angle.update(sampleRate, centerFrequency, Angle::kRefined);
  // At 0 Hz the design is flat.
  m_alpha.update(m_angle, bandWidth, true);
  // Equal to gainDb / 40 up to rounding.
  m_gain.update(gainDb * 0.025);
  const double al = m_alpha.alpha;
  const double A = m_gain.value;
  const double cs = m_angle.cs;
  // Gain at the centre comes from al x A in the numerator against al / A in the denominator; with
  // al 0 numerator and denominator match and the gain is 1 everywhere.
  setCoefficients(1.0 + al / A, -2.0 * cs, 1.0 - al / A, 1.0 + al * A, -2.0 * cs, 1.0 - al * A);
}

} // namespace Dsp::RBJ
