/*
 * Runs one stereo block of fixed arithmetic in plain loops. The constructor turns RBJ band-pass
 * and band-shelf designs into plain coefficient sets. Process then measures the input (peak gate,
 * whole-band and per-band correlation) and rebuilds the output from mid and side, with the side
 * equalised and gain-ramped. It then measures the output bands and scales down any peak above 1.
 * Filter states and the side gain carry across calls, so blocks must arrive in stream order and
 * hold at most maxFrames frames.
 */
#include "ReferenceKernel.h"

#include "Dsp/RBJ.h"
#include "ReferenceCorrelation.h"

#include <algorithm>
#include <cmath>

namespace VelmarBench
{

namespace
{
constexpr double kFreqs[ReferenceKernel::kBands] = {10000, 5000, 2500, 1250, 625, 312, 156};

// Octave bandwidth whose band edges have this Q.
double Octaves(double q)
{
  // Worked for Octaves(4.5): e = 0.5 / 20.25 ≈ 0.0247, so the result is log2(1 + 0.0247 + 0.157) ≈
  // 0.241.
  const double e = 0.5 / (q * q);
  return std::log2(1.0 + e + std::sqrt(e));
}
} // namespace

ReferenceKernel::ReferenceKernel(int sampleRate, int maxFrames, const std::array<double, kBands>& sideGainsDB,
                                 double sideGain)
    : mScratchL(static_cast<size_t>(maxFrames)), mScratchR(static_cast<size_t>(maxFrames)),
      mMid(static_cast<size_t>(maxFrames)), mSide(static_cast<size_t>(maxFrames)),
      mSmoothing(std::exp(-50.0 / sampleRate)), mTargetGain(std::clamp(sideGain, 0.0, 2.0))
{
  const auto take = [](const Dsp::BiquadBase& s) {
    return Coefficients{s.getB0(), s.getB1(), s.getB2(), s.getA1(), s.getA2()};
  };
  for (int b = 0; b < kBands; ++b)
  {
    Dsp::RBJ::BandPass2 bandPass;
    bandPass.setup(sampleRate, kFreqs[b], Octaves(4.5));
    mBandPass[b] = take(bandPass);
    Dsp::RBJ::BandShelf peaking;
    peaking.setup(sampleRate, kFreqs[b], sideGainsDB[b], Octaves(1.5));
    mPeaking[b] = take(peaking);
  }
}

// A biquad section in direct form II: w carries the recursion, and the output mixes w with the two
// previous w values. Those two values are kept in s, so consecutive calls continue one stream
// without a seam.
void ReferenceKernel::Biquad(double* x, int n, const Coefficients& c, State& s)
{
  double v1 = s.v1, v2 = s.v2;
  for (int i = 0; i < n; ++i)
  {
    const double w = x[i] - c.a1 * v1 - c.a2 * v2;
    x[i] = c.b0 * w + c.b1 * v1 + c.b2 * v2;
    v2 = v1;
    v1 = w;
  }
  s = {v1, v2};
}

void ReferenceKernel::AnalyseBands(const double* l, const double* r, int n, BandStates& states,
                                   std::array<double, kBands>& correlations)
{
  double* sl = mScratchL.data();
  double* sr = mScratchR.data();
  for (int b = 0; b < kBands; ++b)
  {
    // Filtering copies leaves the pair itself untouched; n must not exceed maxFrames, the size of
    // the scratch buffers.
    std::copy_n(l, n, sl);
    std::copy_n(r, n, sr);
    Biquad(sl, n, mBandPass[b], states[b][0]);
    Biquad(sr, n, mBandPass[b], states[b][1]);
    correlations[b] = velmar_test::ReferenceCorrelation(sl, sr, n);
  }
}

void ReferenceKernel::Process(const double* inL, const double* inR, double* outL, double* outR, int n)
{

  // Input: level gate, whole band, seven bands on copies.
  double peak = 0.0;
  for (int i = 0; i < n; ++i)
    peak = std::max({peak, std::abs(inL[i]), std::abs(inR[i])});
  // The 1e-9 floor keeps the log finite on silence; a peak of 0.001 gives exactly -60 and passes.
  mLevelPassed = 8.685889638065037 * std::log(std::max(peak, 1e-9)) >= -60.0;
  mWideband = velmar_test::ReferenceCorrelation(inL, inR, n);
  AnalyseBands(inL, inR, n, mInputState, mInputCorrelation);

  // Mid/side, side equaliser, side gain ramp, recombination.
  double* mid = mMid.data();
  double* side = mSide.data();
  for (int i = 0; i < n; ++i)
  {
    mid[i] = (inL[i] + inR[i]) * 0.5;
    side[i] = (inL[i] - inR[i]) * 0.5;
  }
  for (int b = 0; b < kBands; ++b)
    Biquad(side, n, mPeaking[b], mSideState[b]);
  const double g0 = mGain;
  // The gain moves as far as n steps of the one-pole would take it. At 48000 Hz and n = 480,
  // mSmoothing^480 = exp(-0.5) ≈ 0.61, so g1 lies 39% of the way from g0 to the target.
  const double g1 = std::clamp((1.0 - std::pow(mSmoothing, n)) * (mTargetGain - g0) + g0, 0.0, 2.0);
  const double step = (g1 - g0) / n;
  // Sample 0 gets g0 and the next block starts at g1, so the gain has no step between blocks.
  for (int i = 0; i < n; ++i)
    side[i] *= g0 + i * step;
  mGain = g1;
  for (int i = 0; i < n; ++i)
  {
    outL[i] = mid[i] + side[i];
    outR[i] = mid[i] - side[i];
  }

  // Output: seven bands on copies, then the peak scan and safety scaling.
  AnalyseBands(outL, outR, n, mOutputState, mOutputCorrelation);
  peak = 0.0;
  for (int i = 0; i < n; ++i)
    peak = std::max({peak, std::abs(outL[i]), std::abs(outR[i])});
  if (peak > 1.0)
  {
    // This puts the loudest sample at 0.999.
    const double scale = 0.999 / peak;
    for (int i = 0; i < n; ++i)
    {
      outL[i] *= scale;
      outR[i] *= scale;
    }
  }
}

} // namespace VelmarBench
