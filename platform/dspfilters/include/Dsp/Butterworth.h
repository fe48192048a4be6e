#pragma once

#include "Dsp/Biquad.h"
#include "Dsp/Params.h"

#include <array>
#include <span>

// Butterworth designs of orders 1 to MaxOrder: the analog prototype's poles on the unit circle,
// moved to the band by the standard low-pass to high-pass, band-pass and shelf transforms, mapped
// by the bilinear transform with prewarping so that the edge frequencies land exactly, and run as a
// cascade of second-order sections (a first-order one for odd orders).
//
// Edges: low- and high-pass are 3.01 dB down at the cut-off. A shelf has half its gain in dB
// at the cut-off. Band designs take a centre and a width in Hz: the two edges (3.01 dB down, or
// half the gain) lie that far apart, with the centre their geometric mean after prewarping.
namespace Dsp::Butterworth
{

namespace detail
{
// Each fills sections from the first and returns how many it used. Frequencies and band edges are
// kept within 1e-5 x sampleRate of 0 and sampleRate / 2, so every design stays stable.
int lowPass(std::span<BiquadBase> out, double sampleRate, int order, double cutoffFrequency);
int highPass(std::span<BiquadBase> out, double sampleRate, int order, double cutoffFrequency);
int bandPass(std::span<BiquadBase> out, double sampleRate, int order, double centerFrequency, double widthHz);
int lowShelf(std::span<BiquadBase> out, double sampleRate, int order, double cutoffFrequency, double gainDb);
int highShelf(std::span<BiquadBase> out, double sampleRate, int order, double cutoffFrequency, double gainDb);
int bandShelf(std::span<BiquadBase> out, double sampleRate, int order, double centerFrequency, double widthHz,
              double gainDb);

// A value taken as an order: the nearest whole number within 1..maxOrder (1 for not-a-number).
int toOrder(double value, int maxOrder);
} // namespace detail

template <int MaxOrder> class LowPass : public Cascade<(MaxOrder + 1) / 2>
{
public:
  void setup(double sampleRate, double order, double cutoffFrequency)
  {
    this->setNumStages(detail::lowPass(this->storage(), sampleRate, detail::toOrder(order, MaxOrder), cutoffFrequency));
  }
};

template <int MaxOrder> class HighPass : public Cascade<(MaxOrder + 1) / 2>
{
public:
  void setup(double sampleRate, double order, double cutoffFrequency)
  {
    this->setNumStages(
      detail::highPass(this->storage(), sampleRate, detail::toOrder(order, MaxOrder), cutoffFrequency));
  }
};

template <int MaxOrder> class BandPass : public Cascade<MaxOrder>
{
public:
  void setup(double sampleRate, double order, double centerFrequency, double widthHz)
  {
    this->setNumStages(
      detail::bandPass(this->storage(), sampleRate, detail::toOrder(order, MaxOrder), centerFrequency, widthHz));
  }
};

template <int MaxOrder> class LowShelf : public Cascade<(MaxOrder + 1) / 2>
{
public:
  void setup(double sampleRate, double order, double cutoffFrequency, double gainDb)
  {
    this->setNumStages(
      detail::lowShelf(this->storage(), sampleRate, detail::toOrder(order, MaxOrder), cutoffFrequency, gainDb));
  }
};

template <int MaxOrder> class HighShelf : public Cascade<(MaxOrder + 1) / 2>
{
public:
  void setup(double sampleRate, double order, double cutoffFrequency, double gainDb)
  {
    this->setNumStages(
      detail::highShelf(this->storage(), sampleRate, detail::toOrder(order, MaxOrder), cutoffFrequency, gainDb));
  }
};

template <int MaxOrder> class BandShelf : public Cascade<MaxOrder>
{
public:
  void setup(double sampleRate, double order, double centerFrequency, double widthHz, double gainDb)
  {
    this->setNumStages(detail::bandShelf(this->storage(), sampleRate, detail::toOrder(order, MaxOrder), centerFrequency,
                                         widthHz, gainDb));
  }
};

// The same designs driven by parameter sets, in index order.
namespace Design
{
template <int MaxOrder>
struct LowPass : ParamDesign<Butterworth::LowPass<MaxOrder>, kindLowPass, idSampleRate, idOrder, idFrequency>
{
};
template <int MaxOrder>
struct HighPass : ParamDesign<Butterworth::HighPass<MaxOrder>, kindHighPass, idSampleRate, idOrder, idFrequency>
{
};
template <int MaxOrder>
struct BandPass
    : ParamDesign<Butterworth::BandPass<MaxOrder>, kindBandPass, idSampleRate, idOrder, idFrequency, idBandwidthHz>
{
};
template <int MaxOrder>
struct LowShelf : ParamDesign<Butterworth::LowShelf<MaxOrder>, kindLowShelf, idSampleRate, idOrder, idFrequency, idGain>
{
};
template <int MaxOrder>
struct HighShelf
    : ParamDesign<Butterworth::HighShelf<MaxOrder>, kindHighShelf, idSampleRate, idOrder, idFrequency, idGain>
{
};
template <int MaxOrder>
struct BandShelf : ParamDesign<Butterworth::BandShelf<MaxOrder>, kindBandShelf, idSampleRate, idOrder, idFrequency,
                               idBandwidthHz, idGain>
{
};

} // namespace Design

} // namespace Dsp::Butterworth
