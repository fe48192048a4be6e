#pragma once
// The arithmetic of one processed block, learning complete, as plain loops over plain arrays: the
// yardstick that the plug-in's cost is measured against.

#include <array>
#include <vector>

namespace VelmarBench
{

class ReferenceKernel
{
public:
  static constexpr int kBands = 7;

  // Filters as the plug-in's settle to them at this rate: the analyser's band-passes at Q 1.5, the
  // side equaliser's peaking bands with these gains; the side gain glides towards sideGain.
  ReferenceKernel(int sampleRate, int maxFrames, const std::array<double, kBands>& sideGainsDB, double sideGain);

  // One block: input analysis (level, whole band, seven bands), mid/side split, seven peaking bands
  // on the side, side gain ramp, recombination, output analysis (seven bands), peak scan and scaling.
  void Process(const double* inL, const double* inR, double* outL, double* outR, int n);

  double InputCorrelation(int band) const { return mInputCorrelation[band]; }
  double OutputCorrelation(int band) const { return mOutputCorrelation[band]; }
  double WidebandCorrelation() const { return mWideband; }

private:
  struct Coefficients
  {
    double b0, b1, b2, a1, a2;
  };
  struct State
  {
    double v1 = 0.0, v2 = 0.0;
  };

  using BandStates = std::array<std::array<State, 2>, kBands>;

  static void Biquad(double* x, int n, const Coefficients& c, State& s);
  // Seven band-passes over copies of a pair, and the correlation of each.
  void AnalyseBands(const double* l, const double* r, int n, BandStates& states,
                    std::array<double, kBands>& correlations);

  std::array<Coefficients, kBands> mBandPass{};
  std::array<Coefficients, kBands> mPeaking{};
  BandStates mInputState{};
  BandStates mOutputState{};
  std::array<State, kBands> mSideState{};
  std::vector<double> mScratchL, mScratchR, mMid, mSide;
  double mSmoothing;
  double mGain = 1.0;
  double mTargetGain;
  bool mLevelPassed = false;
  double mWideband = 1.0;
  std::array<double, kBands> mInputCorrelation{};
  std::array<double, kBands> mOutputCorrelation{};
};

} // namespace VelmarBench
