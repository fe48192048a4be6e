#include "AutoWidth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "EngineDetail.h"
#include "EngineRecords.h"

namespace Velmar
{

using detail::LoadRelaxed;
using detail::StoreRelaxed;
using Numbers::ClampNaNToHigh;

void AutoWidth::SetSampleRate(int rate)
{
  if (rate == mSampleRate)
    return;
  mSampleRate = rate;
  // A rate of 0 gives exp(-inf) = 0, an instant glide; spelled out to avoid dividing by zero.
  StoreRelaxed(mSmoothingCoeff, rate == 0 ? 0.0 : std::exp(-50.0 / rate));
  StoreRelaxed(mCurrentGain, 1.0);
  StoreRelaxed(mSideGain, 1.0);
}

void AutoWidth::Reset()
{
  StoreRelaxed(mCurrentGain, 1.0);
  StoreRelaxed(mSideGain, 1.0);
}

void AutoWidth::SetEnabled(bool on) { StoreRelaxed(mEnabled, on); }

void AutoWidth::SetSmoothingCoeff(double coefficient)
{
  StoreRelaxed(mSmoothingCoeff, ClampNaNToHigh(coefficient, 0.0, kMaxCoeff));
}

void AutoWidth::SetSideGain(double g) { StoreRelaxed(mSideGain, ClampNaNToHigh(g, 0.0, kMaxGain)); }

void AutoWidth::SetCorrelationTarget(double t) { StoreRelaxed(mCorrelationTarget, ClampNaNToHigh(t, 0.0, 1.0)); }

void AutoWidth::SetWidthTarget(double w) { StoreRelaxed(mWidthTarget, ClampNaNToHigh(w, 0.0, kMaxGain)); }

void AutoWidth::SetMinCorrelationAndComputeSideGain(double m)
{
  // An anti-correlated minimum counts as uncorrelated; the result is clamped only where it is used.
  const double sideGain = (std::max(0.0, m) + 1.0 - LoadRelaxed(mCorrelationTarget)) * LoadRelaxed(mWidthTarget);
  StoreRelaxed(mSideGain, sideGain);
}

double AutoWidth::GetSideGain() const { return LoadRelaxed(mSideGain); }

void AutoWidth::ProcessMS(double* mid, double* side, int n)
{
  if (side == nullptr || mid == nullptr || n < 1 || !LoadRelaxed(mEnabled))
    return;

  const double base = ClampNaNToHigh(LoadRelaxed(mSmoothingCoeff), 0.0, kMaxCoeff);
  if (n != mPowerFrames || std::bit_cast<std::uint64_t>(base) != std::bit_cast<std::uint64_t>(mPowerBase))
  {
    mPowerBase = base;
    mPowerFrames = n;
    mPower = std::pow(base, n);
  }
  const double k = mPower;
  double start = LoadRelaxed(mCurrentGain);
  const double g0 = ClampNaNToHigh(start, 0.0, kMaxGain);
  const double target = ClampNaNToHigh(LoadRelaxed(mSideGain), 0.0, kMaxGain);
  const double g1 = ClampNaNToHigh((1.0 - k) * (target - g0) + g0, 0.0, kMaxGain);
  // A Reset() from another thread while this block runs wins: the block's end point is stored
  // only if the current gain is still the one the block started from.
  mCurrentGain.compare_exchange_strong(start, g1, std::memory_order_relaxed);

  const double step = (g1 - g0) / n;
  for (int i = 0; i < n; ++i)
    side[i] *= g0 + i * step;
}

nlohmann::json AutoWidth::SerializeState() const
{
  // The side gain is stored as computed: from an extreme minimum it overflows to infinity, for which
  // the largest double stands in, and acts the same, as the gain is used clamped to [0, 2].
  return nlohmann::json{
    {"enabled", LoadRelaxed(mEnabled)},
    {"smoothingCoeff", LoadRelaxed(mSmoothingCoeff)},
    {"sideGain", detail::Storable(LoadRelaxed(mSideGain))},
  };
}

void AutoWidth::UnserializeState(const nlohmann::json& value)
{
  if (!value.is_object())
    return;
  detail::ReadKey<bool>(value, "enabled", [this](bool v) { StoreRelaxed(mEnabled, v); });
  detail::ReadKey<double>(value, "smoothingCoeff", [this](double v) { StoreRelaxed(mSmoothingCoeff, v); });
  detail::ReadKey<double>(value, "sideGain", [this](double v) { StoreRelaxed(mSideGain, v); });
}

} // namespace Velmar
