#pragma once
// The straightforward correlation that the benchmarks' reference kernel and the equivalence tests
// both measure the analyser against: one plain loop, written independently of the analyser's code.

#include <algorithm>
#include <cmath>

namespace velmar_test
{

// Pearson correlation of x and y from the five sums gathered in one pass. Degenerate input (n < 1,
// either variance at most 1e-12, sums that are not numbers) counts as fully correlated: 1.0.
inline double ReferenceCorrelation(const double* x, const double* y, int n)
{
  double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (int i = 0; i < n; ++i)
  {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    syy += y[i] * y[i];
    sxy += x[i] * y[i];
  }
  if (n < 1)
    return 1.0;
  const double s = 1.0 / n;
  const double mx = s * sx, my = s * sy;
  const double vx = std::max(0.0, s * sxx - mx * mx), vy = std::max(0.0, s * syy - my * my);
  if (!(vx > 1e-12) || !(vy > 1e-12))
    return 1.0;
  const double p = vx * vy;
  if (!(p > 0.0))
    return 1.0;
  const double r = (s * sxy - mx * my) / std::sqrt(p);
  if (!(r <= 1.0))
    return 1.0;
  return std::max(r, -1.0);
}

} // namespace velmar_test
