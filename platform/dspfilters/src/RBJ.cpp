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
constexpr double halfLn2 = 0.34657359027997264;

double angularFrequency(double sampleRate, double frequency)
{
  return frequency * twoPi / sampleRate;
}

// alpha of the designs given a bandwidth in octaves
double bandwidthAlpha(double sn, double w0, double bandWidth)
{
  return sn * std::sinh(halfLn2 * bandWidth * w0 / sn);
}
} // namespace

namespace Approx
{

double wrap(double w)
{
  if (w < -pi) return w + twoPi;
  if (w > pi) return w - twoPi;
  return w;
}

double parabolicSine(double x)
{
  return 1.27323954 * x - 0.405284735 * x * std::abs(x);
}

double cosineArgument(double w)
{
  double x = w + halfPi;
  if (x > pi) x -= twoPi;
  return x;
}

double refine(double y)
{
  return 0.225 * (y * std::abs(y) - y) + y;
}

double magnitudeSqrt(double v)
{
  std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  bits &= 0x7FFFFFFFFFFFFFFFull;
  bits >>= 1;
  bits += 0x1FF8000000000000ull;
  return std::bit_cast<double>(bits);
}

} // namespace Approx

void LowPass::setup(double sampleRate, double cutoffFrequency, double q)
{
  const double w0 = angularFrequency(sampleRate, cutoffFrequency);
  const double cs = std::cos(w0);
  const double al = std::sin(w0) / (2.0 * q);
  setCoefficients(1.0 + al, -2.0 * cs, 1.0 - al, (1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0);
}

void HighPass::setup(double sampleRate, double cutoffFrequency, double q)
{
  const double w0 = angularFrequency(sampleRate, cutoffFrequency);
  const double cs = std::cos(w0);
  const double al = std::sin(w0) / (2.0 * q);
  setCoefficients(1.0 + al, -2.0 * cs, 1.0 - al, (1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0);
}

void BandPass2::setup(double sampleRate, double centerFrequency, double bandWidth)
{
  const double w0 = angularFrequency(sampleRate, centerFrequency);
  const double cs = std::cos(w0);
  const double al = bandwidthAlpha(std::sin(w0), w0, bandWidth);
  setCoefficients(1.0 + al, -2.0 * cs, 1.0 - al, al, 0.0, -al);
}

void BandStop::setup(double sampleRate, double centerFrequency, double bandWidth)
{
  const double w0 = angularFrequency(sampleRate, centerFrequency);
  const double cs = std::cos(w0);
  const double al = bandwidthAlpha(std::sin(w0), w0, bandWidth);
  setCoefficients(1.0 + al, -2.0 * cs, 1.0 - al, 1.0, -2.0 * cs, 1.0);
}

void AllPass::setup(double sampleRate, double phaseFrequency, double q)
{
  const double w0 = angularFrequency(sampleRate, phaseFrequency);
  const double cs = std::cos(w0);
  const double al = std::sin(w0) / (2.0 * q);
  setCoefficients(1.0 + al, -2.0 * cs, 1.0 - al, 1.0 - al, -2.0 * cs, 1.0 + al);
}

namespace
{
// The parts the two shelves share: approximate sine and cosine, 10^(gain/40), and the
// 2 sqrt(A) alpha term.
struct ShelfTerms
{
  double A, cs, T;
};

ShelfTerms shelfTerms(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope)
{
  const double w = Approx::wrap(angularFrequency(sampleRate, cutoffFrequency));
  const double A = std::pow(10.0, gainDb / 40.0);
  const double sn = Approx::parabolicSine(w);
  const double cs = Approx::parabolicSine(Approx::cosineArgument(w));
  const double v = (1.0 / shelfSlope - 1.0) * (A + 1.0 / A) + 2.0;
  const double al = (sn / 2.0) * Approx::magnitudeSqrt(v);
  return {A, cs, 2.0 * Approx::magnitudeSqrt(A) * al};
}
} // namespace

void LowShelf::setup(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope)
{
  const auto [A, cs, T] = shelfTerms(sampleRate, cutoffFrequency, gainDb, shelfSlope);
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
  const auto [A, cs, T] = shelfTerms(sampleRate, cutoffFrequency, gainDb, shelfSlope);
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
  const double w0 = angularFrequency(sampleRate, centerFrequency);
  const double w = Approx::wrap(w0);
  const double sn = Approx::refine(Approx::parabolicSine(w));
  const double cs = Approx::refine(Approx::parabolicSine(Approx::cosineArgument(w)));
  // The bandwidth term takes the angle before the wrap; at 0 Hz the design is flat.
  const double al = sn == 0.0 ? 0.0 : bandwidthAlpha(sn, w0, bandWidth);
  const double A = std::pow(10.0, gainDb * 0.025);
  setCoefficients(1.0 + al / A, -2.0 * cs, 1.0 - al / A, 1.0 + al * A, -2.0 * cs, 1.0 - al * A);
}

} // namespace Dsp::RBJ
