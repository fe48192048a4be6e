#pragma once

#include <array>
#include <chrono>
#include <vector>

#include "DspUtils.h"

// Proposes narrow filters from a magnitude spectrum held over time: the strongest bin is the
// fundamental, and the peaks that stand out clearly and lie strictly between two neighbouring
// harmonics become filters whose width keeps them clear of their neighbours and the harmonics.
// Everything is in FFT bins. An analysis stops by itself 30 seconds after its first process().
class HarmonicFinder
{
public:
  struct sFiltData
  {
    int centerBin;
    int width;
    double magnitude;
  };

  static constexpr int kMaxHarmonics = 256;

  explicit HarmonicFinder(int numBins);

  // Counts above the harmonic table's 256 entries are clamped to 256.
  void setNrHarmonics(int count);
  void setMaxQ(double q) { mMaxQ = q; }
  void setNrMaxFilters(int count) { mMaxFilters = count; }
  int getNrMaxFilters() const { return mMaxFilters; }

  void setFFTDataMagnitude(const double* magnitudes);
  void process();
  void resetAnalysis();

  // Keeps only strict local maxima, in place; the first and last values become 0.
  static void peakFinder(double* values, int len);

  double getDynThreshold() const { return mDynThreshold; }
  void setDynThreshold(double threshold) { mDynThreshold = threshold; }

  // The filters of the last process(), strongest first.
  const std::vector<sFiltData>& getResults() const { return mResults; }
  int getNrResults() const { return mNrResults; }

  // The clock of the 30-second analysis limit.
  void setClock(DspUtils::MonotonicClock clock) { mClock = std::move(clock); }

private:
  bool TimeIsUp() const;
  using HarmonicTable = std::array<double, kMaxHarmonics>;
  void FindCandidates(const HarmonicTable& harmonics);
  void MergeCandidates();

  int mNumBins;
  int mNrHarmonics = 5;
  int mMaxFilters = 50;
  double mMaxQ = 48.0;
  const bool mTimeLimitOn = true;
  const int mTimeLimitSeconds = 30;
  bool mStarted = false;
  std::chrono::steady_clock::time_point mStartTime{};
  std::vector<double> mPeakHold;
  std::vector<double> mWork;
  double mDynThreshold = 0.0;
  std::vector<sFiltData> mCandidates;
  std::vector<sFiltData> mResults;
  int mNrResults = 0;
  struct Interval
  {
    int start;
    int end;
    int index;
  };
  std::vector<Interval> mIntervals; // working list of process()
  DspUtils::MonotonicClock mClock = DspUtils::SteadyClock();
};
