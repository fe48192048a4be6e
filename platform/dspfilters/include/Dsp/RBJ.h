#pragma once

#include "Dsp/Biquad.h"
#include "Dsp/Params.h"

#include <array>

// Second-order designs after the Audio EQ Cookbook (Robert Bristow-Johnson). The low-pass,
// high-pass, band-pass, band-stop and all-pass designs are the published ones. The low shelf, high
// shelf and band shelf are redesigned for every sample while a parameter glides, so they trade the
// sine, the cosine and the square roots for a few multiplications (see Approx).
namespace Dsp::RBJ
{

namespace Approx
{
// Brings an angle into [-pi, pi] by one turn at most.
double wrap(double w);
// Parabola through sin's zeros and extremes on [-pi, pi]; off by at most 0.056.
double parabolicSine(double x);
// Argument whose parabolic sine is the cosine of the wrapped angle w.
double cosineArgument(double w);
// Second pass over a parabolic sine; brings the error down to about 0.0011.
double refine(double y);
// Square root of |v| from halving the exponent bits: exact at powers of four, within about 6 %.
double magnitudeSqrt(double v);
} // namespace Approx

class LowPass : public Biquad
{
public:
  void setup(double sampleRate, double cutoffFrequency, double q);
};

class HighPass : public Biquad
{
public:
  void setup(double sampleRate, double cutoffFrequency, double q);
};

// Band-pass with a peak gain of 0 dB.
class BandPass2 : public Biquad
{
public:
  void setup(double sampleRate, double centerFrequency, double bandWidth);
};

class BandStop : public Biquad
{
public:
  void setup(double sampleRate, double centerFrequency, double bandWidth);
};

class AllPass : public Biquad
{
public:
  void setup(double sampleRate, double phaseFrequency, double q);
};

class LowShelf : public Biquad
{
public:
  void setup(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope);
};

class HighShelf : public Biquad
{
public:
  void setup(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope);
};

// Peaking equaliser.
class BandShelf : public Biquad
{
public:
  void setup(double sampleRate, double centerFrequency, double gainDb, double bandWidth);
};

// The same designs driven by parameter sets, in index order.
namespace Design
{
struct LowPass : ParamDesign<RBJ::LowPass, kindLowPass, idSampleRate, idFrequency, idQ>
{
};
struct HighPass : ParamDesign<RBJ::HighPass, kindHighPass, idSampleRate, idFrequency, idQ>
{
};
struct BandPass2 : ParamDesign<RBJ::BandPass2, kindBandPass, idSampleRate, idFrequency, idBandwidth>
{
};
struct BandStop : ParamDesign<RBJ::BandStop, kindBandStop, idSampleRate, idFrequency, idBandwidth>
{
};
struct AllPass : ParamDesign<RBJ::AllPass, kindOther, idSampleRate, idFrequency, idQ>
{
};
struct LowShelf : ParamDesign<RBJ::LowShelf, kindLowShelf, idSampleRate, idFrequency, idGain, idSlope>
{
};
struct HighShelf : ParamDesign<RBJ::HighShelf, kindHighShelf, idSampleRate, idFrequency, idGain, idSlope>
{
};
struct BandShelf : ParamDesign<RBJ::BandShelf, kindBandShelf, idSampleRate, idFrequency, idGain, idBandwidth>
{
};

} // namespace Design

} // namespace Dsp::RBJ
