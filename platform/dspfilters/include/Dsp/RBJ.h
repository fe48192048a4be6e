#pragma once

#include "Dsp/Biquad.h"
#include "Dsp/Params.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

// Second-order designs after the Audio EQ Cookbook (Robert Bristow-Johnson). The low-pass,
// high-pass, band-pass, band-stop and all-pass designs are the published ones. The low shelf, high
// shelf and band shelf are redesigned for every sample while a parameter glides, so they trade the
// sine, the cosine and the square roots for a few multiplications (see Approx).
//
// A gliding design is set up once per sample with the same rate and frequency (the frequency jumps
// to its target at once), and often with the same gain or bandwidth. Each design therefore keeps the
// terms it worked out last together with the arguments they came from, and works out again only the
// terms whose arguments changed. A kept term is the very value the computation would give again, so
// the coefficients are the same to the bit as those of a design that computes everything each time.
namespace Dsp::RBJ
{

namespace Approx
{
// Brings an angle into [-pi, pi] by one turn at most.
double wrap(double w);
// Parabola through sin's zeros and extremes on [-pi, pi]; off by at most 0.056.
double parabolicSine(double x);
// Argument whose parabolic sine is the cosine of the wrapped angle w.
double cosineArgument(double w);
// Second pass over a parabolic sine; brings the error down to about 0.0011.
double refine(double y);
// Square root of |v| from halving the exponent bits: exact at powers of four, within about 6 %.
double magnitudeSqrt(double v);
} // namespace Approx

namespace detail
{
// A term kept with the arguments it was worked out from. Arguments count as the same when their bits
// are: -0 and +0 differ, and a NaN equals the same NaN, so a kept term is always the one the
// computation would give again.
template <int N> class Memo
{
public:
  // Whether args are those of the kept term; otherwise takes them as the new arguments.
  bool same(const std::array<double, N>& args)
  {
    bool equal = m_valid;
    for (std::size_t i = 0; i < N; ++i)
    {
      const auto bits = std::bit_cast<std::uint64_t>(args[i]);
      equal = equal && bits == m_bits[i];
      m_bits[i] = bits;
    }
    m_valid = true;
    return equal;
  }

private:
  std::array<std::uint64_t, N> m_bits{};
  bool m_valid = false;
};

// w0 = 2 pi f / fs with its sine and cosine, exact or approximated.
struct Angle
{
  enum Method
  {
    kExact,    // std::sin, std::cos
    kParabola, // Approx::parabolicSine of the wrapped angle
    kRefined   // Approx::refine of the parabola
  };

  double w0 = 0.0, sn = 0.0, cs = 0.0;

  void update(double sampleRate, double frequency, Method method);

private:
  Memo<2> m_args;
};

// alpha = sin w0 x sinh(ln 2 / 2 x bandwidth x w0 / sin w0) of the bandwidth designs.
struct BandwidthAlpha
{
  double alpha = 0.0;

  // With zeroAtZeroSine, alpha is 0 where the sine is exactly 0 (the band shelf is flat at 0 Hz).
  void update(const Angle& angle, double bandWidth, bool zeroAtZeroSine);

private:
  Memo<3> m_args; // w0, sin w0, bandwidth
};

// 10^exponent.
struct PowerOfTen
{
  double value = 1.0;

  void update(double exponent);

private:
  Memo<1> m_args;
};
} // namespace detail

class LowPass : public Biquad
{
public:
  void setup(double sampleRate, double cutoffFrequency, double q);

private:
  detail::Angle m_angle;
};

class HighPass : public Biquad
{
public:
  void setup(double sampleRate, double cutoffFrequency, double q);

private:
  detail::Angle m_angle;
};

// Band-pass with a peak gain of 0 dB.
class BandPass2 : public Biquad
{
public:
  void setup(double sampleRate, double centerFrequency, double bandWidth);

private:
  detail::Angle m_angle;
  detail::BandwidthAlpha m_alpha;
};

class BandStop : public Biquad
{
public:
  void setup(double sampleRate, double centerFrequency, double bandWidth);

private:
  detail::Angle m_angle;
  detail::BandwidthAlpha m_alpha;
};

class AllPass : public Biquad
{
public:
  void setup(double sampleRate, double phaseFrequency, double q);

private:
  detail::Angle m_angle;
};

class LowShelf : public Biquad
{
public:
  void setup(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope);

private:
  detail::Angle m_angle;
  detail::PowerOfTen m_gain;
};

class HighShelf : public Biquad
{
public:
  void setup(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope);

private:
  detail::Angle m_angle;
  detail::PowerOfTen m_gain;
};

// Peaking equaliser.
class BandShelf : public Biquad
{
public:
  void setup(double sampleRate, double centerFrequency, double gainDb, double bandWidth);

private:
  detail::Angle m_angle;
  detail::BandwidthAlpha m_alpha;
  detail::PowerOfTen m_gain;
};

// The same designs driven by parameter sets, in index order.
namespace Design
{
struct LowPass : ParamDesign<RBJ::LowPass, kindLowPass, idSampleRate, idFrequency, idQ>
{
};
struct HighPass : ParamDesign<RBJ::HighPass, kindHighPass, idSampleRate, idFrequency, idQ>
{
};
struct BandPass2 : ParamDesign<RBJ::BandPass2, kindBandPass, idSampleRate, idFrequency, idBandwidth>
{
};
struct BandStop : ParamDesign<RBJ::BandStop, kindBandStop, idSampleRate, idFrequency, idBandwidth>
{
};
struct AllPass : ParamDesign<RBJ::AllPass, kindOther, idSampleRate, idFrequency, idQ>
{
};
struct LowShelf : ParamDesign<RBJ::LowShelf, kindLowShelf, idSampleRate, idFrequency, idGain, idSlope>
{
};
struct HighShelf : ParamDesign<RBJ::HighShelf, kindHighShelf, idSampleRate, idFrequency, idGain, idSlope>
{
};
struct BandShelf : ParamDesign<RBJ::BandShelf, kindBandShelf, idSampleRate, idFrequency, idGain, idBandwidth>
{
};

} // namespace Design

} // namespace Dsp::RBJ
