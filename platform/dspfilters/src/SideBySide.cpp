#include "Dsp/SideBySide.h"

#include <algorithm>
#include <array>

namespace Dsp
{

namespace
{

constexpr int kMaxPipelined = 8;

// The sections of a cascade, lane by lane; lanes past the last section pass their input through.
struct CascadeLanes
{
  alignas(16) std::array<double, kMaxPipelined> a1{}, a2{}, b0{}, b1{}, b2{}, v1{}, v2{};
  // The output of each section at the step before.
  alignas(16) std::array<double, kMaxPipelined> out{};

  // One sample through section k: DirectFormII::process1.
  double step(int k, double in)
  {
    const auto i = static_cast<std::size_t>(k);
    const double w = in - a1[i] * v1[i] - a2[i] * v2[i];
    const double y = b0[i] * w + b1[i] * v1[i] + b2[i] * v2[i];
    v2[i] = v1[i];
    v1[i] = w;
    return y;
  }
};

// Step t of the pipeline for the sections that have a sample at that step (section k takes sample
// t - k), one lane at a time: the steps where the pipeline fills or drains. Sections go from the
// last to the first, so that each reads its predecessor's output of the step before.
void scalarStep(CascadeLanes& c, int count, double* samples, int n, int t)
{
  const int last = count - 1;
  for (int k = std::min(last, t); k >= std::max(0, t - n + 1); --k)
  {
    const auto i = static_cast<std::size_t>(k);
    c.out[i] = c.step(k, k == 0 ? samples[t] : c.out[i - 1]);
    if (k == last)
      samples[t - last] = c.out[i];
  }
}

Lanes2 load(const std::array<double, kMaxPipelined>& a, int j)
{
  return Lanes2{a[static_cast<std::size_t>(2 * j)], a[static_cast<std::size_t>(2 * j + 1)]};
}

void store(std::array<double, kMaxPipelined>& a, int j, Lanes2 v)
{
  a[static_cast<std::size_t>(2 * j)] = v[0];
  a[static_cast<std::size_t>(2 * j + 1)] = v[1];
}

// Steps from..to-1, at which every section has a sample, with the sections in J two-lane vectors.
template <int J> void vectorSteps(CascadeLanes& c, int count, double* samples, int from, int to)
{
  Lanes2 a1[J], a2[J], b0[J], b1[J], b2[J], v1[J], v2[J], y[J];
  for (int j = 0; j < J; ++j)
  {
    a1[j] = load(c.a1, j);
    a2[j] = load(c.a2, j);
    b0[j] = load(c.b0, j);
    b1[j] = load(c.b1, j);
    b2[j] = load(c.b2, j);
    v1[j] = load(c.v1, j);
    v2[j] = load(c.v2, j);
    y[j] = load(c.out, j);
  }
  const int last = count - 1;
  for (int t = from; t < to; ++t)
  {
    Lanes2 u[J];
    u[0] = Lanes2{samples[t], y[0][0]};
#pragma GCC unroll 8
    for (int j = 1; j < J; ++j)
      u[j] = __builtin_shufflevector(y[j - 1], y[j], 1, 2);
#pragma GCC unroll 8
    for (int j = 0; j < J; ++j)
    {
      const Lanes2 w = u[j] - a1[j] * v1[j] - a2[j] * v2[j];
      y[j] = b0[j] * w + b1[j] * v1[j] + b2[j] * v2[j];
      v2[j] = v1[j];
      v1[j] = w;
    }
    samples[t - last] = y[last / 2][last % 2];
  }
  for (int j = 0; j < J; ++j)
  {
    store(c.v1, j, v1[j]);
    store(c.v2, j, v2[j]);
    store(c.out, j, y[j]);
  }
}

} // namespace

void runCascade(std::span<const SteadySection> sections, double* samples, int n)
{
  const int count = static_cast<int>(sections.size());
  if (n <= 0 || count == 0)
    return;
  if (count == 1 || count > kMaxPipelined)
  {
    for (const auto& s : sections)
      s.state->process(samples, n, *s.section);
    return;
  }

  CascadeLanes c;
  c.b0.fill(1.0);
  for (int k = 0; k < count; ++k)
  {
    const auto i = static_cast<std::size_t>(k);
    const BiquadBase& s = *sections[i].section;
    c.a1[i] = s.getA1();
    c.a2[i] = s.getA2();
    c.b0[i] = s.getB0();
    c.b1[i] = s.getB1();
    c.b2[i] = s.getB2();
    c.v1[i] = sections[i].state->getV1();
    c.v2[i] = sections[i].state->getV2();
  }

  // Steps 0 to n + count - 2; every section has a sample at steps count - 1 to n - 1.
  const int last = count - 1;
  const int steps = n + last;
  int t = 0;
  for (; t < std::min(last, steps); ++t)
    scalarStep(c, count, samples, n, t);
  if (n > last)
  {
    switch ((count + 1) / 2)
    {
    case 1:
      vectorSteps<1>(c, count, samples, last, n);
      break;
    case 2:
      vectorSteps<2>(c, count, samples, last, n);
      break;
    case 3:
      vectorSteps<3>(c, count, samples, last, n);
      break;
    default:
      vectorSteps<4>(c, count, samples, last, n);
      break;
    }
    t = n;
  }
  for (; t < steps; ++t)
    scalarStep(c, count, samples, n, t);

  for (int k = 0; k < count; ++k)
  {
    const auto i = static_cast<std::size_t>(k);
    sections[i].state->setState(c.v1[i], c.v2[i]);
  }
}

} // namespace Dsp
