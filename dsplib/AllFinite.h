#pragma once
// The finiteness check of a block of samples that the DSP library and the plug-in share: one pass,
// no branch per sample, so it costs little enough to run on every block.

#include "Dsp/SideBySide.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace Velmar::Numbers
{

// True when none of the n samples is infinite or not a number (n < 1: true). x * 0 is 0 for every
// finite sample and not a number otherwise. Four independent sums of two lanes each: one sum alone
// would make every sample wait for the addition of the one before.
inline bool AllFinite(const double* x, int n) noexcept
{
  Dsp::Lanes2 probe[4] = {};
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 4; ++k)
      probe[k] += Dsp::Lanes2{x[i + 2 * k], x[i + 2 * k + 1]} * 0.0;
  double rest = 0.0;
  for (; i < n; ++i)
    rest += x[i] * 0.0;
  const Dsp::Lanes2 all = (probe[0] + probe[1]) + (probe[2] + probe[3]);
  return all[0] + all[1] + rest == 0.0;
}

// The same for a whole buffer, of any length.
inline bool AllFinite(std::span<const double> x) noexcept
{
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  for (std::size_t at = 0; at < x.size(); at += kChunk)
    if (!AllFinite(x.data() + at, static_cast<int>(std::min(kChunk, x.size() - at))))
      return false;
  return true;
}

} // namespace Velmar::Numbers
