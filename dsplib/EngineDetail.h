#pragma once
// Helpers shared by the stereo-width engines (CorrelationMeter, AutoSideEQ, AutoWidth).
// Internal to dsplib: the plug-in talks to the engines, never to these.

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

#include <nlohmann/json.hpp>

#include "NumberPolicy.h"

namespace Velmar::detail
{

// Every engine works on the same seven bands, band 0 (10 kHz) first.
inline constexpr int kNumBands = 7;

template <typename T>
using BandArray = std::array<T, kNumBands>;

template <typename T>
using AtomicBandArray = std::array<std::atomic<T>, kNumBands>;

// Values shared between the audio thread and other threads need indivisible access only, no ordering.
template <typename T>
inline T LoadRelaxed(const std::atomic<T>& a) noexcept
{
  return a.load(std::memory_order_relaxed);
}

template <typename T>
inline void StoreRelaxed(std::atomic<T>& a, T value) noexcept
{
  a.store(value, std::memory_order_relaxed);
}

template <typename T>
inline void FillRelaxed(AtomicBandArray<T>& a, T value) noexcept
{
  for (auto& v : a)
    StoreRelaxed(v, value);
}

template <typename T>
inline BandArray<T> LoadAllRelaxed(const AtomicBandArray<T>& a) noexcept
{
  BandArray<T> out{};
  for (int i = 0; i < kNumBands; ++i)
    out[i] = LoadRelaxed(a[i]);
  return out;
}

// A seven-element array for a state record; doubles are written as JSON reals.
template <typename T>
inline nlohmann::json ToJsonArray(const AtomicBandArray<T>& values)
{
  nlohmann::json out = nlohmann::json::array();
  for (const auto& v : values)
    out.push_back(LoadRelaxed(v));
  return out;
}

// Reads one optional key of a record: a missing key leaves things alone; a value of the wrong
// kind makes the JSON library throw its type error before anything is stored.
template <typename T, typename Store>
inline void ReadKey(const nlohmann::json& record, const char* key, Store&& store)
{
  const auto it = record.find(key);
  if (it != record.end())
    store(it->template get<T>());
}

// Element i of an array key, or nullptr when the key is missing, null or too short. An empty
// object counts as an empty array; any other value that is not an array makes the library's
// indexing throw its type error.
inline const nlohmann::json* ArrayElement(const nlohmann::json& record, const char* key, std::size_t i)
{
  const auto it = record.find(key);
  if (it == record.end() || it->is_null() || it->size() <= i)
    return nullptr;
  const nlohmann::json& array = *it;
  return &array[i];
}

}  // namespace Velmar::detail
