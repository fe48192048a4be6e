#include "Dsp/SideBySide.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace Dsp
{

namespace
{

constexpr int kMaxPipelined = 8;

// Lane masks of the steps where the pipeline fills or drains, section k in element k: kFilling[t]
// marks the sections that have a sample at step t < count (k <= t), kDraining[d] those that still
// have one d steps after the last sample came in (k >= d).
struct PipelineMasks
{
  alignas(16) long long filling[kMaxPipelined][kMaxPipelined];
  alignas(16) long long draining[kMaxPipelined][kMaxPipelined];
};

constexpr PipelineMasks kMasks = [] {
  PipelineMasks m{};
  for (int i = 0; i < kMaxPipelined; ++i)
    for (int k = 0; k < kMaxPipelined; ++k)
    {
      m.filling[i][k] = k <= i ? -1 : 0;
      m.draining[i][k] = k >= i ? -1 : 0;
    }
  return m;
}();

// Which lanes of vector j have a sample at a step where the pipeline fills or drains: 0 none, 1 lane
// 0 only, 2 lane 1 only, 3 both. Filling, step T (< Count - 1) reaches sections 0 to T; draining, D
// steps after the last sample came in, sections D to Count - 1 still have one.
template <int T> struct Filling
{
  static constexpr int of(int j) { return 2 * j > T ? 0 : 2 * j + 1 <= T ? 3 : 1; }
};
template <int D> struct Draining
{
  static constexpr int of(int j) { return 2 * j + 1 < D ? 0 : 2 * j >= D ? 3 : 2; }
};

// The pipeline of Count sections in two-lane vectors (section k in lane k % 2 of vector k / 2). Step t
// feeds sample t to section 0 and each section the output of its predecessor at the step before, so
// section k takes sample t - k; the last section's output is sample t - (Count - 1).
template <int Count> void runPipeline(std::span<const SteadySection> sections, double* samples, int n)
{
  constexpr int J = (Count + 1) / 2;
  constexpr int last = Count - 1;
  // Section k's value in lane k % 2 of vector k / 2; a lane past the last section passes its input
  // through (b0 = 1, the rest 0).
  const auto lanes = [&](int j, auto value, double past) {
    Lanes2 v = {past, past};
    for (int l = 0; l < 2 && 2 * j + l < Count; ++l)
      v[l] = value(sections[static_cast<std::size_t>(2 * j + l)]);
    return v;
  };
  Lanes2 a1[J], a2[J], b0[J], b1[J], b2[J], v1[J], v2[J], y[J];
  for (int j = 0; j < J; ++j)
  {
    a1[j] = lanes(
      j, [](const SteadySection& s) { return s.section->getA1(); }, 0.0);
    a2[j] = lanes(
      j, [](const SteadySection& s) { return s.section->getA2(); }, 0.0);
    b0[j] = lanes(
      j, [](const SteadySection& s) { return s.section->getB0(); }, 1.0);
    b1[j] = lanes(
      j, [](const SteadySection& s) { return s.section->getB1(); }, 0.0);
    b2[j] = lanes(
      j, [](const SteadySection& s) { return s.section->getB2(); }, 0.0);
    v1[j] = lanes(
      j, [](const SteadySection& s) { return s.state->getV1(); }, 0.0);
    v2[j] = lanes(
      j, [](const SteadySection& s) { return s.state->getV2(); }, 0.0);
    y[j] = Lanes2{0.0, 0.0};
  }

  // A section without a sample at a step (while the pipeline fills or drains: Partial) keeps its
  // state; what it computes is never used, since its successor has no sample at the next step either.
  const auto step = [&](int t, auto partial) {
    constexpr bool Partial = decltype(partial)::value;
    Lanes2 u[J];
    u[0] = Lanes2{!Partial || t < n ? samples[t] : 0.0, y[0][0]};
#pragma GCC unroll 8
    for (int j = 1; j < J; ++j)
      u[j] = __builtin_shufflevector(y[j - 1], y[j], 1, 2);
#pragma GCC unroll 8
    for (int j = 0; j < J; ++j)
    {
      const Lanes2 w = u[j] - a1[j] * v1[j] - a2[j] * v2[j];
      y[j] = b0[j] * w + b1[j] * v1[j] + b2[j] * v2[j];
      if constexpr (Partial)
      {
        const long long* filling = kMasks.filling[std::min(t, last)] + 2 * j;
        const long long* draining = kMasks.draining[std::clamp(t - n + 1, 0, last)] + 2 * j;
        const LaneMask2 active = LaneMask2{filling[0], filling[1]} & LaneMask2{draining[0], draining[1]};
        v2[j] = selectLanes(active, v1[j], v2[j]);
        v1[j] = selectLanes(active, w, v1[j]);
      }
      else
      {
        v2[j] = v1[j];
        v1[j] = w;
      }
    }
    if (!Partial || t >= last)
      samples[t - last] = y[last / 2][last % 2];
  };

  // A step of a block of at least Count samples while the pipeline fills or drains, with the lanes
  // that have a sample known when compiling: vectors without one are left out, a vector with one
  // lane keeps the other lane's state by a shuffle.
  const auto knownStep = [&](int t, double input, auto lanes) {
    using Lanes = decltype(lanes);
    Lanes2 u[J];
    u[0] = Lanes2{input, y[0][0]};
#pragma GCC unroll 8
    for (int j = 1; j < J; ++j)
      u[j] = __builtin_shufflevector(y[j - 1], y[j], 1, 2);
    const auto update = [&](auto vector) {
      constexpr int j = decltype(vector)::value;
      constexpr int kind = Lanes::of(j);
      if constexpr (kind != 0)
      {
        const Lanes2 w = u[j] - a1[j] * v1[j] - a2[j] * v2[j];
        y[j] = b0[j] * w + b1[j] * v1[j] + b2[j] * v2[j];
        if constexpr (kind == 3)
        {
          v2[j] = v1[j];
          v1[j] = w;
        }
        else if constexpr (kind == 1)
        {
          v2[j] = __builtin_shufflevector(v1[j], v2[j], 0, 3);
          v1[j] = __builtin_shufflevector(w, v1[j], 0, 3);
        }
        else
        {
          v2[j] = __builtin_shufflevector(v2[j], v1[j], 0, 3);
          v1[j] = __builtin_shufflevector(v1[j], w, 0, 3);
        }
      }
    };
    [&]<int... j>(std::integer_sequence<int, j...>) { (update(std::integral_constant<int, j>{}), ...); }
    (std::make_integer_sequence<int, J>{});
    if (Lanes::of(last / 2) == 3 || Lanes::of(last / 2) == 1 + last % 2)
      samples[t - last] = y[last / 2][last % 2];
  };

  // Every section has a sample at steps last to n - 1; before, the pipeline fills, after, it drains.
  const int steps = n + last;
  if (n < Count)
  {
    for (int t = 0; t < steps; ++t)
      step(t, std::true_type{});
  }
  else
  {
    [&]<int... T>(std::integer_sequence<int, T...>) { (knownStep(T, samples[T], Filling<T>{}), ...); }
    (std::make_integer_sequence<int, last>{});
    for (int t = last; t < n; ++t)
      step(t, std::false_type{});
    [&]<int... D>(std::integer_sequence<int, D...>) { (knownStep(n + D, 0.0, Draining<D + 1>{}), ...); }
    (std::make_integer_sequence<int, last>{});
  }

  for (int j = 0; j < J; ++j)
  {
    const Lanes2 f1 = flushTinyLanes(v1[j]), f2 = flushTinyLanes(v2[j]);
    for (int l = 0; l < 2 && 2 * j + l < Count; ++l)
      sections[static_cast<std::size_t>(2 * j + l)].state->setState(f1[l], f2[l]);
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
    {
      s.state->process(samples, n, *s.section);
      s.state->flushTiny();
    }
    return;
  }
  switch (count)
  {
  case 2:
    return runPipeline<2>(sections, samples, n);
  case 3:
    return runPipeline<3>(sections, samples, n);
  case 4:
    return runPipeline<4>(sections, samples, n);
  case 5:
    return runPipeline<5>(sections, samples, n);
  case 6:
    return runPipeline<6>(sections, samples, n);
  case 7:
    return runPipeline<7>(sections, samples, n);
  default:
    return runPipeline<8>(sections, samples, n);
  }
}

} // namespace Dsp
