#pragma once

#include <array>
#include <complex>
#include <span>

namespace Dsp
{

// One second-order section H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2).
// a0 is kept as given; the other five are kept divided by it, so processing needs no division.
class BiquadBase
{
public:
  // Raw coefficients in this order; no checks, a0 must not be 0.
  void setCoefficients(double a0, double a1, double a2, double b0, double b1, double b2);

  double getA0() const { return m_a0; }
  double getA1() const { return m_a1; }
  double getA2() const { return m_a2; }
  double getB0() const { return m_b0; }
  double getB1() const { return m_b1; }
  double getB2() const { return m_b2; }

  // Response at a frequency given as a fraction of the sample rate.
  std::complex<double> response(double normalizedFrequency) const;

private:
  double m_a0 = 1.0;
  double m_a1 = 0.0;
  double m_a2 = 0.0;
  double m_b0 = 1.0;
  double m_b1 = 0.0;
  double m_b2 = 0.0;
};

// Product of the responses of a chain of sections.
std::complex<double> cascadeResponse(std::span<const BiquadBase> stages, double normalizedFrequency);

// A design made of one section.
class Biquad : public BiquadBase
{
public:
  static constexpr int maxStages = 1;

  std::span<const BiquadBase> stages() const { return {static_cast<const BiquadBase*>(this), 1}; }
};

// A design made of a chain of up to MaxStages sections, of which the first getNumStages() run.
template <int MaxStages> class Cascade
{
public:
  static constexpr int maxStages = MaxStages;

  int getNumStages() const { return m_numStages; }
  std::span<const BiquadBase> stages() const
  {
    return std::span<const BiquadBase>(m_stages).first(static_cast<std::size_t>(m_numStages));
  }
  std::complex<double> response(double normalizedFrequency) const
  {
    return cascadeResponse(stages(), normalizedFrequency);
  }

protected:
  std::span<BiquadBase, MaxStages> storage() { return m_stages; }
  void setNumStages(int n) { m_numStages = n; }

private:
  std::array<BiquadBase, MaxStages> m_stages{};
  int m_numStages = 1;
};

// Direct Form II state of one section: the two delayed values of the recursive part.
class DirectFormII
{
public:
  void reset() { m_v1 = m_v2 = 0.0; }

  double process1(double in, const BiquadBase& s)
  {
    const double w = in - s.getA1() * m_v1 - s.getA2() * m_v2;
    const double out = s.getB0() * w + s.getB1() * m_v1 + s.getB2() * m_v2;
    m_v2 = m_v1;
    m_v1 = w;
    return out;
  }

  // The same recursion over n samples in place. Coefficients and state live in locals for the whole
  // loop: kept in members, every sample would store and reload them (the samples might alias them),
  // which puts a store-to-load round trip into the recursion's critical path.
  void process(double* samples, int n, const BiquadBase& s)
  {
    const double a1 = s.getA1(), a2 = s.getA2();
    const double b0 = s.getB0(), b1 = s.getB1(), b2 = s.getB2();
    double v1 = m_v1, v2 = m_v2;
    for (int i = 0; i < n; ++i)
    {
      const double w = samples[i] - a1 * v1 - a2 * v2;
      samples[i] = b0 * w + b1 * v1 + b2 * v2;
      v2 = v1;
      v1 = w;
    }
    m_v1 = v1;
    m_v2 = v2;
  }

  // The two delayed values, for a caller that runs several sections side by side with this very
  // arithmetic (Dsp/SideBySide.h) and hands the state back afterwards.
  double getV1() const { return m_v1; }
  double getV2() const { return m_v2; }
  void setState(double v1, double v2)
  {
    m_v1 = v1;
    m_v2 = v2;
  }

  // A decaying filter fed silence would otherwise crawl through subnormal numbers, which cost
  // many times a normal operation on x86; values this small are far below any audible level.
  void flushTiny()
  {
    constexpr double tiny = 1e-150;
    if (m_v1 < tiny && m_v1 > -tiny)
      m_v1 = 0.0;
    if (m_v2 < tiny && m_v2 > -tiny)
      m_v2 = 0.0;
  }

private:
  double m_v1 = 0.0;
  double m_v2 = 0.0;
};

} // namespace Dsp
