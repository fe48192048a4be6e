#include "eqBandRBJ.h"

#include <algorithm>
#include <cmath>

namespace
{

std::unique_ptr<RBJ::BiquadFilter> MakeFilter(eqBandRBJ::EFilterType type)
{
  switch (type)
  {
  case eqBandRBJ::kLowPass:
    return std::make_unique<RBJ::LowPass>();
  case eqBandRBJ::kHighPass:
    return std::make_unique<RBJ::HighPass>();
  case eqBandRBJ::kPeakingEQ:
    return std::make_unique<RBJ::PeakingEQ>();
  case eqBandRBJ::kLowShelf:
    return std::make_unique<RBJ::LowShelf>();
  case eqBandRBJ::kHighShelf:
    return std::make_unique<RBJ::HighShelf>();
  case eqBandRBJ::kBandPass:
    return std::make_unique<RBJ::BandPass>();
  }
  return nullptr;
}

constexpr double kMinQ = 0.001;
constexpr double kMaxQ = 1000.0;
constexpr double kMaxGainDB = 120.0;

// How near a design comes to 0 Hz and to half the rate: 1 Hz; at rates above about 6 MHz a
// millionth of a radian, below which the cosine no longer tells the poles from the unit circle; at
// rates below 8 Hz an eighth of the rate.
double EdgeHz(int rate) { return std::min(std::max(1.0, rate * 1.5915494309189535e-7), rate / 8.0); }

// The frequency a design is computed for: the setting, kept within the edges of the range.
double DesignFreq(int freq, int rate)
{
  const double edge = EdgeHz(rate);
  return std::clamp(static_cast<double>(freq), edge, rate / 2.0 - edge);
}

struct Coefficients
{
  double b0, b1, b2, a0, a1, a2;
};

// Cookbook formulas; w0 and alpha as in the cookbook, the shelves in the form that takes a
// limited Q instead of a slope.
Coefficients Design(eqBandRBJ::EFilterType type, double sinW0, double cosW0, double q, double gainDB)
{
  const double alpha = sinW0 / (2.0 * q);
  const double A = std::pow(10.0, gainDB * 0.025);
  switch (type)
  {
  case eqBandRBJ::kLowPass:
    return {(1.0 - cosW0) / 2.0, 1.0 - cosW0, (1.0 - cosW0) / 2.0, 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha};
  case eqBandRBJ::kHighPass:
    return {(1.0 + cosW0) / 2.0, -(1.0 + cosW0), (1.0 + cosW0) / 2.0, 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha};
  case eqBandRBJ::kPeakingEQ:
    return {1.0 + alpha * A, -2.0 * cosW0, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cosW0, 1.0 - alpha / A};
  case eqBandRBJ::kLowShelf:
  case eqBandRBJ::kHighShelf:
  {
    const double qc = std::max(std::min(q, 10.0), 0.1);
    const double T = std::sqrt(A) * sinW0 / qc;
    const double s = (type == eqBandRBJ::kLowShelf) ? 1.0 : -1.0; // mirrors cos w0 for the high shelf
    const double c = s * cosW0;
    return {A * ((A + 1.0) - (A - 1.0) * c + T),    s * 2.0 * A * ((A - 1.0) - (A + 1.0) * c),
            A * ((A + 1.0) - (A - 1.0) * c - T),    (A + 1.0) + (A - 1.0) * c + T,
            -s * 2.0 * ((A - 1.0) + (A + 1.0) * c), (A + 1.0) + (A - 1.0) * c - T};
  }
  case eqBandRBJ::kBandPass:
    return {sinW0 / 2.0, 0.0, -sinW0 / 2.0, 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha};
  }
  return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
}

} // namespace

eqBandRBJ::eqBandRBJ() { updateFilter(); }

eqBandRBJ::~eqBandRBJ() = default;

bool eqBandRBJ::HasDesign(EFilterType type)
{
  switch (type)
  {
  case kLowPass:
  case kHighPass:
  case kPeakingEQ:
  case kLowShelf:
  case kHighShelf:
  case kBandPass:
    return true;
  }
  return false;
}

template <typename T> void eqBandRBJ::StoreIfChanged(std::atomic<T>& setting, T value, bool changed)
{
  if (!changed)
    return;
  setting.store(value, std::memory_order_relaxed);
  mDirty.store(true, std::memory_order_relaxed);
  updateFilter();
}

void eqBandRBJ::SetType(EFilterType type) { StoreIfChanged(mType, type, type != GetType()); }

void eqBandRBJ::SetSampleRate(int rate)
{
  if (rate > 0)
    StoreIfChanged(mSampleRate, rate, rate != mSampleRate.load(std::memory_order_relaxed));
}

void eqBandRBJ::SetFreq(int freq)
{
  if (freq >= 0)
    StoreIfChanged(mFreq, freq, freq != GetFreq());
}

// Steps of a thousandth or less are ignored.
void eqBandRBJ::SetGainDB(double gainDB)
{
  if (!std::isfinite(gainDB))
    return;
  gainDB = std::clamp(gainDB, -kMaxGainDB, kMaxGainDB);
  StoreIfChanged(mGainDB, gainDB, std::fabs(gainDB - GetGainDB()) > 0.001);
}

void eqBandRBJ::SetQ(double q)
{
  if (!(q > 0.0) || !std::isfinite(q))
    return;
  q = std::clamp(q, kMinQ, kMaxQ);
  StoreIfChanged(mQ, q, std::fabs(q - GetQ()) > 0.001);
}

void eqBandRBJ::ResetState()
{
  mClearHistory.store(true);
  mDirty.store(true);
}

void eqBandRBJ::SetNumChans(int chans) { mNumChans.store(std::min(chans, kMaxChannels), std::memory_order_relaxed); }

void eqBandRBJ::updateFilter()
{
  if (!mDirty.load(std::memory_order_relaxed))
    return;
  std::lock_guard<std::mutex> lock(mLock);
  // Cleared before the settings are read: a change made meanwhile marks the band again and is
  // picked up by the next update instead of being lost.
  if (!mDirty.exchange(false))
    return;
  if (mClearHistory.exchange(false))
    for (std::unique_ptr<RBJ::BiquadFilter>& filter : mFilters)
      if (filter)
        filter->clearHistory();

  const EFilterType type = mType.load(std::memory_order_relaxed);
  if (!HasDesign(type))
    return;

  std::unique_ptr<RBJ::BiquadFilter>& left = mFilters[type];
  if (!left)
    left = MakeFilter(type);

  const int rate = mSampleRate.load(std::memory_order_relaxed);
  const double w0 =
    DesignFreq(mFreq.load(std::memory_order_relaxed), rate) * 6.283185307179586 / static_cast<double>(rate);
  const Coefficients c = Design(type, std::sin(w0), std::cos(w0), mQ.load(std::memory_order_relaxed),
                                mGainDB.load(std::memory_order_relaxed));
  left->setCoefficients(c.b0 / c.a0, c.b1 / c.a0, c.b2 / c.a0, c.a1 / c.a0, c.a2 / c.a0);

  std::unique_ptr<RBJ::BiquadFilter>& right = mFilters[type + 1];
  if (!right)
    right = MakeFilter(type);
  right->setCoefficients(left->b0, left->b1, left->b2, left->a1, left->a2);
}

void eqBandRBJ::Process(double** data, int frames)
{
  if (!mEnabled.load(std::memory_order_relaxed) || mMute.load(std::memory_order_relaxed))
    return;
  updateFilter();

  std::lock_guard<std::mutex> lock(mLock);
  const EFilterType type = mType.load(std::memory_order_relaxed);
  const int chans = mNumChans.load(std::memory_order_relaxed);
  if (data == nullptr || chans <= 0 || frames <= 0 || !HasDesign(type))
    return;
  for (int ch = 0; ch < chans; ++ch)
  {
    RBJ::BiquadFilter* filter = mFilters[type + ch].get();
    if (filter != nullptr && data[ch] != nullptr)
      filter->process(data[ch], frames);
  }
}
