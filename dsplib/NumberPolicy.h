#pragma once
// The number helpers of the DSP library and the plug-in. Each name says what happens to a value that
// is not a number and to one that does not fit, so that callers choose a policy rather than a cast
// or std::clamp (which hands a NaN back unchanged, and whose cast to int would be undefined).

#include <algorithm>
#include <cmath>
#include <limits>

namespace Velmar::Numbers
{

// Limits v to [lo, hi]; a NaN ends at hi. With lo > hi the result is lo.
inline double ClampNaNToHigh(double v, double lo, double hi) noexcept
{
  if (!(v <= hi))
    v = hi;
  if (v < lo)
    v = lo;
  return v;
}

// Limits v to [lo, hi]; a NaN stays NaN (for callers that then leave their value alone). With
// lo > hi the result is hi.
inline double ClampKeepNaN(double v, double lo, double hi) noexcept
{
  // std::max and std::min hand back their first argument when a comparison fails.
  return std::min(std::max(v, lo), hi);
}

// The whole-number part (toward zero) as an int; beyond the range of int the nearest end of it, and
// 0 for a NaN.
inline int TruncSaturateNaNToZero(double v) noexcept
{
  constexpr double kMax = static_cast<double>(std::numeric_limits<int>::max());
  constexpr double kMin = static_cast<double>(std::numeric_limits<int>::min());
  if (std::isnan(v))
    return 0;
  if (v >= kMax)
    return std::numeric_limits<int>::max();
  if (v <= kMin)
    return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The whole-number part (toward zero) of a value that must be a usable non-negative int, such as a
// sample rate: a NaN, a negative value and one at or beyond the largest int all give 0.
inline int TruncNonNegativeOrZero(double v) noexcept
{
  if (!(v >= 0.0) || v >= static_cast<double>(std::numeric_limits<int>::max()))
    return 0;
  return static_cast<int>(v);
}

} // namespace Velmar::Numbers
