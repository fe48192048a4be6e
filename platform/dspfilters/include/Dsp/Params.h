#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace Dsp
{

constexpr int maxParameters = 8;

// Identifiers of the parameters a design may have; each design lists its own in index order.
enum ParamID : int
{
  idSampleRate = 0,
  idFrequency = 1,
  idQ = 2,
  idBandwidth = 3, // octaves
  idBandwidthHz = 4,
  idGain = 5, // dB
  idSlope = 6,
  idOrder = 7
};

constexpr int numParamIds = 8;

// What a design does, for callers that treat families of designs alike.
enum Kind : int
{
  kindLowPass = 0,
  kindHighPass = 1,
  kindBandPass = 2,
  kindBandStop = 3,
  kindLowShelf = 4,
  kindHighShelf = 5,
  kindBandShelf = 6,
  kindOther = 7
};

// A design's parameter values by index; unused slots stay 0.
struct Params
{
  double value[maxParameters] = {};

  constexpr double& operator[](int index) { return value[index]; }
  constexpr double operator[](int index) const { return value[index]; }
  bool operator==(const Params&) const = default;
};

// The value a parameter starts from in a design's default set.
constexpr double defaultParamValue(ParamID id)
{
  switch (id)
  {
  case idSampleRate:
    return 44100.0;
  case idFrequency:
    return 2000.0;
  case idQ:
    return 1.0;
  case idBandwidth:
    return 1.0;
  case idBandwidthHz:
    return 500.0;
  case idGain:
    return -6.0;
  case idSlope:
    return 1.0;
  case idOrder:
    return 1.0;
  }
  return 0.0;
}

// A design class driven by a parameter set: Setup's setup() takes the parameters Ids in index order.
template <class Setup, Kind K, int... Ids> struct ParamDesign : Setup
{
  static constexpr Kind kind = K;
  static constexpr std::array<int, sizeof...(Ids)> params{Ids...};

  void setParams(const Params& p) { setFrom(p, std::make_index_sequence<sizeof...(Ids)>{}); }

private:
  template <std::size_t... I> void setFrom(const Params& p, std::index_sequence<I...>)
  {
    this->setup(p[static_cast<int>(I)]...);
  }
};

} // namespace Dsp
