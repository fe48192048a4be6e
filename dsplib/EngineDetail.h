#pragma once
// Helpers shared by the stereo-width engines (CorrelationMeter, AutoSideEQ, AutoWidth).
// Internal to dsplib: the plug-in talks to the engines, never to these.

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "NumberPolicy.h"

namespace Velmar::detail
{

// Every engine works on the same seven bands, band 0 (10 kHz) first.
inline constexpr int kNumBands = 7;

template <typename T> using BandArray = std::array<T, kNumBands>;

template <typename T> using AtomicBandArray = std::array<std::atomic<T>, kNumBands>;

// Values shared between the audio thread and other threads need indivisible access only, no ordering.
template <typename T> inline T LoadRelaxed(const std::atomic<T>& a) noexcept
{
  return a.load(std::memory_order_relaxed);
}

template <typename T> inline void StoreRelaxed(std::atomic<T>& a, T value) noexcept
{
  a.store(value, std::memory_order_relaxed);
}

template <typename T> inline void FillRelaxed(AtomicBandArray<T>& a, T value) noexcept
{
  for (auto& v : a)
    StoreRelaxed(v, value);
}

template <typename T> inline BandArray<T> LoadAllRelaxed(const AtomicBandArray<T>& a) noexcept
{
  BandArray<T> out{};
  for (int i = 0; i < kNumBands; ++i)
    out[i] = LoadRelaxed(a[i]);
  return out;
}

} // namespace Velmar::detail
