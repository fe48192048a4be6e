#include "HarmonicFinder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

namespace
{

// ceil(v) as a bin count; saturates instead of overflowing when the maximum Q is tiny or 0.
int CeilToBins(double v)
{
  if (std::isnan(v))
    return 0;
  constexpr double kLimit = INT_MAX / 4;
  return static_cast<int>(std::clamp(std::ceil(v), -kLimit, kLimit));
}

} // namespace

HarmonicFinder::HarmonicFinder(int numBins)
    : mNumBins(numBins), mPeakHold(static_cast<std::size_t>(std::max(numBins, 0)), 0.0),
      mWork(static_cast<std::size_t>(std::max(numBins, 0)), 0.0)
{
}

void HarmonicFinder::setNrHarmonics(int count) { mNrHarmonics = std::min(count, kMaxHarmonics); }

void HarmonicFinder::setFFTDataMagnitude(const double* magnitudes)
{
  if (magnitudes == nullptr || mNumBins <= 0)
    return;
  double sum = 0.0;
  for (int i = 0; i < mNumBins; ++i)
  {
    mPeakHold[i] = std::max(mPeakHold[i], magnitudes[i]);
    sum += mPeakHold[i];
  }
  mDynThreshold = std::max(mDynThreshold, 0.3 * sum / mNumBins);
}

void HarmonicFinder::peakFinder(double* values, int len)
{
  if (values == nullptr || len <= 0)
    return;
  // In place, one pass: the original left neighbour is kept aside before it is overwritten.
  double left = values[0];
  for (int i = 0; i < len; ++i)
  {
    const double value = values[i];
    const bool peak = i >= 1 && i <= len - 2 && left < value && value > values[i + 1];
    left = value;
    if (!peak)
      values[i] = 0.0;
  }
}

void HarmonicFinder::resetAnalysis()
{
  mCandidates.clear();
  mResults.clear();
  mStarted = false;
  std::fill(mPeakHold.begin(), mPeakHold.end(), 0.0);
  std::fill(mWork.begin(), mWork.end(), 0.0);
  mDynThreshold = 0.0;
  mNrResults = 0;
}

bool HarmonicFinder::TimeIsUp() const
{
  return mTimeLimitOn && DspUtils::TimeLimitReached(mClock, mStartTime, mTimeLimitSeconds);
}

void HarmonicFinder::process()
{
  if (!mStarted)
  {
    mStartTime = mClock();
    mStarted = true;
  }
  if (TimeIsUp())
    return;
  if (mDynThreshold == 0.0 || std::isnan(mDynThreshold))
    return;

  const int n = mNumBins;
  if (n > 0)
  {
    // Threshold the held spectrum; the fundamental is the lowest bin of the largest value.
    int fundamental = 0;
    double fundamentalLevel = 0.0;
    for (int i = 0; i < n; ++i)
    {
      mWork[i] = mPeakHold[i] < mDynThreshold ? 0.0 : mPeakHold[i];
      if (mWork[i] > fundamentalLevel)
      {
        fundamentalLevel = mWork[i];
        fundamental = i;
      }
    }
    HarmonicTable harmonics{};
    if (fundamentalLevel > 0.0)
      for (int k = 0; k < mNrHarmonics; ++k)
        harmonics[k] = static_cast<double>(k + 1) * fundamental;

    // Only values at least three standard deviations above the mean stand out.
    double mean = 0.0;
    for (int i = 0; i < n; ++i)
      mean += mWork[i];
    mean /= n;
    double variance = 0.0;
    for (int i = 0; i < n; ++i)
      variance += (mWork[i] - mean) * (mWork[i] - mean);
    const double threshold = mean + 3.0 * std::sqrt(variance / n);
    for (double& value : mWork)
      if (value < threshold)
        value = 0.0;

    peakFinder(mWork.data(), n);
    if (fundamentalLevel > 0.0 && mNrHarmonics >= 2)
      FindCandidates(harmonics);
  }
  else
  {
    peakFinder(mWork.data(), n);
  }

  mResults.clear();
  if (!mCandidates.empty())
    MergeCandidates();
  // In place (a stable sort would take a buffer); equal magnitudes keep the order of their bins.
  std::sort(mResults.begin(), mResults.end(), [](const sFiltData& a, const sFiltData& b) {
    return a.magnitude != b.magnitude ? a.magnitude > b.magnitude : a.centerBin < b.centerBin;
  });
  mNrResults = static_cast<int>(mResults.size());
}

void HarmonicFinder::FindCandidates(const HarmonicTable& harmonics)
{
  const int n = mNumBins;
  for (int p = 0; p < n; ++p)
  {
    if (mWork[p] == 0.0)
      continue;
    for (int g = 0; g + 1 < mNrHarmonics; ++g)
    {
      const double lo = harmonics[g];
      const double hi = harmonics[g + 1];
      if (!(lo < p && p < hi))
        continue;

      // Reach out to the next peak or harmonic on either side.
      int left = p;
      while (left > lo && mWork[left - 1] <= 0.0)
        --left;
      if (left > lo)
        --left;
      int right = p;
      while (right < hi && right + 1 < n && mWork[right + 1] <= 0.0)
        ++right;
      if (right < hi)
        ++right;
      const int width = 2 * std::min(right - p, p - left);

      bool known = false;
      for (sFiltData& candidate : mCandidates)
      {
        if (candidate.centerBin == p)
        {
          candidate.width = std::min(candidate.width, width);
          known = true;
        }
      }
      if (!known)
        mCandidates.push_back({p, width, mWork[p]});
    }
  }
}

void HarmonicFinder::MergeCandidates()
{
  // A filter's Q (centre over width) never exceeds the maximum Q.
  for (sFiltData& candidate : mCandidates)
    candidate.width = std::max(candidate.width, CeilToBins(candidate.centerBin * (1.0 / mMaxQ)));

  std::vector<Interval>& intervals = mIntervals; // kept, so that a steady analysis allocates nothing
  intervals.clear();
  for (std::size_t i = 0; i < mCandidates.size(); ++i)
  {
    const sFiltData& c = mCandidates[i];
    const int half = c.width / 2;
    intervals.push_back({c.centerBin - half, c.centerBin + half, static_cast<int>(i)});
  }
  // Equal intervals keep the candidates' order.
  std::sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) {
    if (a.start != b.start)
      return a.start < b.start;
    return a.end != b.end ? a.end > b.end : a.index < b.index;
  });

  // Sweep: too-close overlapping filters collapse into the strongest; overlapping ones that are
  // far enough apart extend the group, and a gap closes it.
  auto tooClose = [this](const sFiltData& a, const sFiltData& b) {
    return std::abs(a.centerBin - b.centerBin) < CeilToBins(a.centerBin / mMaxQ) + CeilToBins(b.centerBin / mMaxQ);
  };
  int representative = intervals[0].index;
  int groupEnd = intervals[0].end;
  for (std::size_t i = 1; i < intervals.size(); ++i)
  {
    const Interval& next = intervals[i];
    const sFiltData& r = mCandidates[representative];
    const sFiltData& d = mCandidates[next.index];
    if (tooClose(r, d) && next.start <= groupEnd)
    {
      if (d.magnitude > r.magnitude)
        representative = next.index;
      groupEnd = std::max(groupEnd, next.end);
    }
    else if (next.start > groupEnd)
    {
      mResults.push_back(r);
      representative = next.index;
      groupEnd = next.end;
    }
    else if (next.end > groupEnd)
    {
      if (d.magnitude > r.magnitude)
        representative = next.index;
      groupEnd = next.end;
    }
  }
  mResults.push_back(mCandidates[representative]);
}
