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
  StoreIfChanged(mSampleRate, rate, rate != mSampleRate.load(std::memory_order_relaxed));
}

void eqBandRBJ::SetFreq(int freq) { StoreIfChanged(mFreq, freq, freq != GetFreq()); }

// Steps of a thousandth or less are ignored (also NaN, whose difference compares false).
void eqBandRBJ::SetGainDB(double gainDB) { StoreIfChanged(mGainDB, gainDB, std::fabs(gainDB - GetGainDB()) > 0.001); }

void eqBandRBJ::SetQ(double q) { StoreIfChanged(mQ, q, std::fabs(q - GetQ()) > 0.001); }

void eqBandRBJ::SetNumChans(int chans) { mNumChans.store(std::min(chans, 2), std::memory_order_relaxed); }

void eqBandRBJ::updateFilter()
{
  if (!mDirty.load(std::memory_order_relaxed))
    return;
  std::lock_guard<std::mutex> lock(mLock);
  // Cleared before the settings are read: a change made meanwhile marks the band again and is
  // picked up by the next update instead of being lost.
  if (!mDirty.exchange(false))
    return;

  const EFilterType type = mType.load(std::memory_order_relaxed);
  if (!HasDesign(type))
    return;

  std::unique_ptr<RBJ::BiquadFilter>& left = mFilters[type];
  if (!left)
    left = MakeFilter(type);

  const double w0 = static_cast<double>(mFreq.load(std::memory_order_relaxed)) * 6.283185307179586 /
                    static_cast<double>(mSampleRate.load(std::memory_order_relaxed));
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
