#pragma once
// Signals shared by the filter kit's tests.

#include <cstddef>
#include <vector>

// Deterministic noise in [-0.5, 0.5) from a linear congruential generator.
inline std::vector<double> TestNoise(int n, unsigned seed)
{
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v)
  {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<double>(seed) / 4294967296.0 - 0.5;
  }
  return v;
}
