#pragma once
// Reading and writing the engines' state records. Internal to dsplib, and only for the engines'
// sources: their headers name the record type through nlohmann/json_fwd.hpp alone.

#include <algorithm>
#include <cstddef>
#include <limits>

#include <nlohmann/json.hpp>

#include "EngineDetail.h"

namespace Velmar::detail
{

// A seven-element array for a state record; doubles are written as JSON reals.
template <typename T> inline nlohmann::json ToJsonArray(const AtomicBandArray<T>& values)
{
  nlohmann::json out = nlohmann::json::array();
  for (const auto& v : values)
    out.push_back(LoadRelaxed(v));
  return out;
}

// A computed number as a record holds it: JSON has no infinity (its text would say null, which no
// reader takes), so the largest doubles stand in for the infinities.
inline double Storable(double value)
{
  constexpr double kLargest = std::numeric_limits<double>::max();
  return std::clamp(value, -kLargest, kLargest);
}

// Reads one optional key of a record: a missing key leaves things alone; a value of the wrong
// kind makes the JSON library throw its type error before anything is stored.
template <typename T, typename Store> inline void ReadKey(const nlohmann::json& record, const char* key, Store&& store)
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

} // namespace Velmar::detail
