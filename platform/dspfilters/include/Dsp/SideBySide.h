#pragma once
// Running several sections side by side: each in a lane of its own, with exactly the arithmetic of
// DirectFormII::process (the same multiplications and additions in the same order, each rounded on
// its own), so that the results are those of the sections run one after the other, to the bit.

#include "Dsp/Filter.h"

#include <span>

namespace Dsp
{

// Two doubles in one SSE2 register (the baseline of x86-64); operations act lane by lane. A vector
// extension of GCC and Clang: written like scalar code, the lanes cannot drift from the scalar order.
typedef double Lanes2 __attribute__((vector_size(16)));

// {v[1], v[0]}
inline Lanes2 swapLanes(Lanes2 v)
{
  return __builtin_shufflevector(v, v, 1, 0);
}

// Runs the samples in place through the sections in series, the first section first, as
// DirectFormII::process of each section over the whole block in turn would. The sections run as a
// staggered pipeline: while section k takes sample t, section k + 1 takes sample t - 1, so the
// sections' recursions no longer wait for one another. The caller ends each design's block
// (Filter::endSteadyBlock) afterwards.
void runCascade(std::span<const SteadySection> sections, double* samples, int n);

} // namespace Dsp
