#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace RBJ
{

// One second-order section with normalised coefficients (already divided by a0) and
// Direct Form I history. The derived classes only name the design a filter carries.
class BiquadFilter
{
public:
  virtual ~BiquadFilter() = default;

  void setCoefficients(double nb0, double nb1, double nb2, double na1, double na2)
  {
    b0 = nb0;
    b1 = nb1;
    b2 = nb2;
    a1 = na1;
    a2 = na2;
  }

  // Filters in place; the history carries over from block to block. Coefficients and history
  // are held in locals over the block: as members, every sample would store them and load them
  // back (the samples might alias them), which puts a memory round trip into the recursion.
  void process(double* data, int frames)
  {
    const double c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    double u1 = x1, u2 = x2, v1 = y1, v2 = y2;
    for (int i = 0; i < frames; ++i)
    {
      const double x = data[i];
      const double y = (c0 * x + c1 * u1 + c2 * u2) - (d1 * v1 + d2 * v2);
      u2 = u1;
      u1 = x;
      v2 = v1;
      v1 = y;
      data[i] = y;
    }
    x1 = u1;
    x2 = u2;
    y1 = v1;
    y2 = v2;
    // A sample that is not a number or infinite would stay in the recursion for good, and one so
    // large that the history goes past kHistoryLimit would ring out for seconds at levels that
    // overflow the filters after this one: the history starts over (the comparison also fails for
    // NaN), and the next block is filtered as by a fresh filter.
    if (!(std::fabs(u1) + std::fabs(u2) + std::fabs(v1) + std::fabs(v2) < kHistoryLimit))
      clearHistory();
  }

  // 600 dB above full scale: no audio, and far enough from the largest double that any chain of
  // bands at their largest gain stays finite.
  static constexpr double kHistoryLimit = 1e30;

  void clearHistory() { x1 = x2 = y1 = y2 = 0.0; }

  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

class LowPass : public BiquadFilter
{
};
class HighPass : public BiquadFilter
{
};
class PeakingEQ : public BiquadFilter
{
};
class LowShelf : public BiquadFilter
{
};
class HighShelf : public BiquadFilter
{
};
class BandPass : public BiquadFilter
{
};

} // namespace RBJ

// A biquad equaliser band on the RBJ cookbook designs, for one or two channels.
//
// Settings no filter can take are refused (a rate or Q of 0 or less, a negative frequency, values
// that are not finite); Q is kept within 0.001 to 1000 and the gain within +-120 dB, where every
// design stays stable in double precision. A frequency at or past half the rate is kept as set and
// designed 1 Hz below half the rate (and one of 0 Hz at 1 Hz): the band is then the same band at
// the limit of the range, never a broadband gain or silence it was not meant to be.
//
// Setters store their value and recompute the coefficients at once; the per-band lock is
// held while coefficients are computed and while a block is filtered, so a setting changed
// on another thread lands between two blocks and both channels switch together. Settings
// are atomics because they are written without that lock.
class eqBandRBJ
{
public:
  // Channels a band filters; further channels pass unchanged.
  static constexpr int kMaxChannels = 2;

  enum EFilterType
  {
    kLowPass = 0,
    kHighPass = 2,
    kPeakingEQ = 4,
    kLowShelf = 6,
    kHighShelf = 8,
    kBandPass = 10
  };

  eqBandRBJ();
  ~eqBandRBJ();
  eqBandRBJ(const eqBandRBJ&) = delete;
  eqBandRBJ& operator=(const eqBandRBJ&) = delete;

  void SetType(EFilterType type);
  void SetSampleRate(int rate);
  void SetFreq(int freq);
  void SetGainDB(double gainDB);
  void SetQ(double q);
  void SetNumChans(int chans);

  void Enable(bool on) { mEnabled.store(on, std::memory_order_relaxed); }
  bool IsEnabled() const { return mEnabled.load(std::memory_order_relaxed); }
  void SetMute(bool on) { mMute.store(on, std::memory_order_relaxed); }
  bool IsMute() const { return mMute.load(std::memory_order_relaxed); }

  EFilterType GetType() const { return mType.load(std::memory_order_relaxed); }
  int GetFreq() const { return mFreq.load(std::memory_order_relaxed); }
  double GetGainDB() const { return mGainDB.load(std::memory_order_relaxed); }
  double GetQ() const { return mQ.load(std::memory_order_relaxed); }

  // Leaves the band as a fresh one with its settings: the next coefficient update (that of the next
  // Process, unless a setter's comes first) recomputes the coefficients and starts every filter's
  // history afresh, under the band's lock, so never inside a block.
  void ResetState();

  void updateFilter();
  void Process(double** data, int frames);

private:
  static constexpr int kNumSlots = 12;
  static bool HasDesign(EFilterType type);
  template <typename T> void StoreIfChanged(std::atomic<T>& setting, T value, bool changed);

  std::atomic<int> mSampleRate{44100};
  std::atomic<int> mNumChans{2};
  std::atomic<int> mFreq{1000};
  std::atomic<double> mGainDB{0.0};
  std::atomic<double> mQ{0.707};
  std::atomic<EFilterType> mType{kPeakingEQ};
  std::atomic<bool> mEnabled{false};
  std::atomic<bool> mMute{false};
  std::atomic<bool> mDirty{true};
  std::atomic<bool> mClearHistory{false};
  std::array<std::unique_ptr<RBJ::BiquadFilter>, kNumSlots> mFilters;
  std::mutex mLock;
};
