#include "Dsp/Butterworth.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace Dsp::Butterworth::detail
{

namespace
{
using Complex = std::complex<double>;
constexpr double pi = std::numbers::pi;

// Every frequency, as a fraction of the sample rate, is kept within [lowest, highest] so that the
// prewarped values below are finite and positive and the poles stay clear of the unit circle;
// not-a-number goes to the lower end.
constexpr double lowest = 1e-5;
constexpr double highest = 0.5 - lowest;

double normalised(double sampleRate, double frequency)
{
  const double f = frequency / sampleRate;
  if (!(f > lowest))
    return lowest;
  return f < highest ? f : highest;
}

// The analog frequency that the bilinear transform below maps onto digital frequency f.
double prewarp(double sampleRate, double frequency) { return std::tan(pi * normalised(sampleRate, frequency)); }

// Pole k (0 <= k < order / 2) of the order-n prototype, in the upper left quadrant of the unit
// circle; its conjugate is the pole in the lower one. Odd orders add the real pole -1.
Complex prototypePole(int order, int k) { return std::polar(1.0, pi / 2.0 + pi * (2 * k + 1) / (2.0 * order)); }

Complex bilinear(Complex s) { return (1.0 + s) / (1.0 - s); }

// The two analog poles (or zeros) that the low-pass to band-pass transform
// s -> (s^2 + w0^2) / (s B) makes of one prototype pole p.
struct RootPair
{
  Complex first, second;
};

RootPair bandRoots(Complex p, double w0, double width)
{
  const Complex half = p * width / 2.0;
  const Complex d = std::sqrt(half * half - w0 * w0);
  return {half + d, half - d};
}

// Prewarped centre and width of a band given by its centre and the distance of its edges in Hz.
// The edges are placed so that their prewarped values have the centre's as geometric mean, which
// keeps the peak (or the full shelf gain) at the centre: with angles t = pi f / fs, the edge angles
// t1, t2 satisfy tan t1 tan t2 = tan^2 t0, that is t1 + t2 = acos(cos(t2 - t1) cos 2 t0).
struct Band
{
  double w0, width;
};

Band prewarpBand(double sampleRate, double centerFrequency, double widthHz)
{
  const double t0 = pi * normalised(sampleRate, centerFrequency);
  // Both edges stay inside (0, fs / 2) exactly when the width is below fs / 2; the limits only bite
  // for bands that reach the ends, which then lose a little of their width there.
  const double d = pi * normalised(sampleRate, widthHz);
  const double sum = std::acos(std::cos(d) * std::cos(2.0 * t0));
  const double w1 = std::tan(std::max((sum - d) / 2.0, pi * lowest));
  const double w2 = std::tan(std::min((sum + d) / 2.0, pi * highest));
  return {std::sqrt(w1 * w2), w2 - w1};
}

// One section from two digital poles and two zeros (each pair real or conjugate; a 0 for the
// second of each makes a first-order section), scaled to unit gain at angular frequency w.
void setSection(BiquadBase& out, Complex p1, Complex p2, Complex z1, Complex z2, double w)
{
  const double a1 = -(p1 + p2).real();
  const double a2 = (p1 * p2).real();
  const double b1 = -(z1 + z2).real();
  const double b2 = (z1 * z2).real();
  const Complex e = std::polar(1.0, -w);
  const double k = std::abs(1.0 + a1 * e + a2 * e * e) / std::abs(1.0 + b1 * e + b2 * e * e);
  out.setCoefficients(1.0, a1, a2, k, k * b1, k * b2);
}

// Where a chain's zeros lie: at one fixed digital point each, or on a circle of the given radius at
// the prototype's angles (a shelf).
struct Zeros
{
  bool onCircle;
  double radius;
  Complex fixed;
};

// Low-pass-shaped chain: analog poles on a circle of radius poleRadius at the prototype's angles;
// every section has unit gain at angular frequency w.
int circleDesign(std::span<BiquadBase> out, int order, double poleRadius, const Zeros& zeros, double w)
{
  auto zero = [&](Complex direction) { return zeros.onCircle ? bilinear(zeros.radius * direction) : zeros.fixed; };
  int n = 0;
  for (int k = 0; k < order / 2; ++k)
  {
    const Complex u = prototypePole(order, k);
    const Complex p = bilinear(poleRadius * u);
    const Complex z = zero(u);
    setSection(out[n++], p, std::conj(p), z, std::conj(z), w);
  }
  if (order % 2 == 1)
    setSection(out[n++], bilinear(-poleRadius), 0.0, zero(-1.0), 0.0, w);
  return n;
}

// Band chain: the prototype's poles at radius poleRadius (and its zeros on a circle, or else one
// at analog 0 and one at infinity per section) moved to the band; unit gain at angular frequency w.
int bandDesign(std::span<BiquadBase> out, int order, const Band& band, double poleRadius, const Zeros& zeros, double w)
{
  int n = 0;
  // Sections from the band roots of one prototype pole and zero; with conjugatePairs each root
  // goes with its conjugate (a complex prototype pole stands for itself and its conjugate),
  // otherwise the two roots form one section (the real pole of an odd order).
  auto sections = [&](Complex pole, Complex zero, bool conjugatePairs) {
    const RootPair p = bandRoots(pole, band.w0, band.width);
    RootPair z{1.0, -1.0};
    if (zeros.onCircle)
    {
      const RootPair analog = bandRoots(zero, band.w0, band.width);
      z = {bilinear(analog.first), bilinear(analog.second)};
    }
    const Complex p1 = bilinear(p.first);
    const Complex p2 = bilinear(p.second);
    if (!conjugatePairs)
      setSection(out[n++], p1, p2, z.first, z.second, w);
    else if (zeros.onCircle)
    {
      setSection(out[n++], p1, std::conj(p1), z.first, std::conj(z.first), w);
      setSection(out[n++], p2, std::conj(p2), z.second, std::conj(z.second), w);
    }
    else
    {
      setSection(out[n++], p1, std::conj(p1), 1.0, -1.0, w);
      setSection(out[n++], p2, std::conj(p2), 1.0, -1.0, w);
    }
  };
  for (int k = 0; k < order / 2; ++k)
  {
    const Complex u = prototypePole(order, k);
    sections(poleRadius * u, zeros.radius * u, true);
  }
  if (order % 2 == 1)
    sections(-poleRadius, -zeros.radius, false);
  return n;
}

// Ratio of zero radius to pole radius per section that makes a shelf of gainDb over order poles:
// the shelf's gain is this ratio to the power order; the cut-off sits at the geometric mean.
double shelfRadius(double gainDb, int order) { return std::pow(10.0, gainDb / (40.0 * order)); }
} // namespace

int toOrder(double value, int maxOrder)
{
  if (!(value >= 1.0))
    return 1;
  if (value >= maxOrder)
    return maxOrder;
  return static_cast<int>(std::lround(value));
}

int lowPass(std::span<BiquadBase> out, double sampleRate, int order, double cutoffFrequency)
{
  return circleDesign(out, order, prewarp(sampleRate, cutoffFrequency), {false, 0.0, -1.0}, 0.0);
}

int highPass(std::span<BiquadBase> out, double sampleRate, int order, double cutoffFrequency)
{
  // s -> W / s maps the prototype's circle onto the circle of radius W with the same angles.
  return circleDesign(out, order, prewarp(sampleRate, cutoffFrequency), {false, 0.0, 1.0}, pi);
}

int bandPass(std::span<BiquadBase> out, double sampleRate, int order, double centerFrequency, double widthHz)
{
  const Band band = prewarpBand(sampleRate, centerFrequency, widthHz);
  return bandDesign(out, order, band, 1.0, {false, 0.0, 0.0}, 2.0 * std::atan(band.w0));
}

int lowShelf(std::span<BiquadBase> out, double sampleRate, int order, double cutoffFrequency, double gainDb)
{
  const double w = prewarp(sampleRate, cutoffFrequency);
  const double r = shelfRadius(gainDb, order);
  return circleDesign(out, order, w / r, {true, w * r, 0.0}, pi);
}

int highShelf(std::span<BiquadBase> out, double sampleRate, int order, double cutoffFrequency, double gainDb)
{
  const double w = prewarp(sampleRate, cutoffFrequency);
  const double r = shelfRadius(gainDb, order);
  return circleDesign(out, order, w * r, {true, w / r, 0.0}, 0.0);
}

int bandShelf(std::span<BiquadBase> out, double sampleRate, int order, double centerFrequency, double widthHz,
              double gainDb)
{
  const double r = shelfRadius(gainDb, order);
  return bandDesign(out, order, prewarpBand(sampleRate, centerFrequency, widthHz), 1.0 / r, {true, r, 0.0}, pi);
}

} // namespace Dsp::Butterworth::detail
