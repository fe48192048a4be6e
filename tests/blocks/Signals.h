#pragma once

#include <cmath>
#include <numbers>
#include <vector>

// Test signals and a steady-state amplitude measurement shared by the block tests.
namespace blocks_test
{

inline std::vector<double> Sine(double freq, double sampleRate, double amplitude, std::size_t frames)
{
  std::vector<double> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / sampleRate);
  return out;
}

// Amplitude of the component at freq over samples [begin, end), by projection on sine and cosine;
// exact when the span holds whole periods.
inline double AmplitudeAt(const std::vector<double>& x, double freq, double sampleRate, std::size_t begin,
                          std::size_t end)
{
  double s = 0.0, c = 0.0;
  for (std::size_t i = begin; i < end; ++i)
  {
    const double phase = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / sampleRate;
    s += x[i] * std::sin(phase);
    c += x[i] * std::cos(phase);
  }
  return 2.0 * std::hypot(s, c) / static_cast<double>(end - begin);
}

} // namespace blocks_test
