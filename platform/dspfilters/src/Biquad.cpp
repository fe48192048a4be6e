/*
 * Stores a section's coefficients divided by a0 and evaluates its transfer function at a
 * normalised frequency, for one section or as the product over a chain.
 */
#include "Dsp/Biquad.h"

#include <numbers>

namespace Dsp
{

void BiquadBase::setCoefficients(double a0, double a1, double a2, double b0, double b1, double b2)
{
  m_a0 = a0;
  // Dividing by a0 makes the leading denominator coefficient 1, which response relies on.
  m_a1 = a1 / a0;
  m_a2 = a2 / a0;
  m_b0 = b0 / a0;
  m_b1 = b1 / a0;
  m_b2 = b2 / a0;
}

std::complex<double> BiquadBase::response(double normalizedFrequency) const
{
  const double w = 2.0 * std::numbers::pi * normalizedFrequency;
  const std::complex<double> z1 = std::polar(1.0, -w); // z^-1 on the unit circle
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> num = m_b0 + m_b1 * z1 + m_b2 * z2;
  const std::complex<double> den = 1.0 + m_a1 * z1 + m_a2 * z2;
  return num / den;
}

std::complex<double> cascadeResponse(std::span<const BiquadBase> stages, double normalizedFrequency)
{
  // An empty chain gives 1.
  std::complex<double> r = 1.0;
  for (const auto& s : stages)
    r *= s.response(normalizedFrequency);
  return r;
}

} // namespace Dsp
