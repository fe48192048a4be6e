#pragma once
// Running several sections side by side: each in a lane of its own, with exactly the arithmetic of
// DirectFormII::process (the same multiplications and additions in the same order, each rounded on
// its own), so that the results are those of the sections run one after the other, to the bit.

#include "Dsp/Filter.h"

#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Dsp
{

// Two doubles in one SSE2 register (the baseline of x86-64); operations act lane by lane. A vector
// extension of GCC and Clang: written like scalar code, the lanes cannot drift from the scalar order.
typedef double Lanes2 __attribute__((vector_size(16)));

// What comparing two Lanes2 gives: all bits set in a lane where the comparison holds.
typedef long long LaneMask2 __attribute__((vector_size(16)));

// Lanes of a where the mask is set, of b elsewhere. With SSE2 as the three bitwise instructions
// themselves: GCC turns the generic form into a lane-by-lane branch.
inline Lanes2 selectLanes(LaneMask2 mask, Lanes2 a, Lanes2 b)
{
#if defined(__SSE2__)
  const __m128d m = (__m128d)mask;
  return (Lanes2)_mm_or_pd(_mm_and_pd(m, (__m128d)a), _mm_andnot_pd(m, (__m128d)b));
#else
  return (Lanes2)(((LaneMask2)a & mask) | ((LaneMask2)b & ~mask));
#endif
}

// Square root lane by lane, each correctly rounded like std::sqrt.
inline Lanes2 sqrtLanes(Lanes2 v)
{
#if defined(__SSE2__)
  return (Lanes2)_mm_sqrt_pd((__m128d)v);
#else
  return Lanes2{__builtin_sqrt(v[0]), __builtin_sqrt(v[1])};
#endif
}

// DirectFormII::flushTiny lane by lane: values closer to 0 than 1e-150 become 0 (NaN stays).
inline Lanes2 flushTinyLanes(Lanes2 v)
{
  const Lanes2 tiny = {1e-150, 1e-150};
  return selectLanes((v < tiny) & (v > -tiny), Lanes2{0.0, 0.0}, v);
}

// {v[1], v[0]}
inline Lanes2 swapLanes(Lanes2 v) { return __builtin_shufflevector(v, v, 1, 0); }

// Runs the samples in place through the sections in series, the first section first, as
// DirectFormII::process of each section over the whole block in turn would. The sections run as a
// staggered pipeline: while section k takes sample t, section k + 1 takes sample t - 1, so the
// sections' recursions no longer wait for one another. Each section's state is flushed at the end,
// as the end of a block does.
void runCascade(std::span<const SteadySection> sections, double* samples, int n);

} // namespace Dsp
