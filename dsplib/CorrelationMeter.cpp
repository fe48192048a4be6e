#include "CorrelationMeter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "EngineRecords.h"
#include "eqBand.h"

namespace Velmar
{

using detail::kNumBands;
using detail::LoadRelaxed;
using detail::StoreRelaxed;

namespace
{

// The five running sums of a Pearson correlation, gathered in one pass.
struct Moments
{
  double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;

  // A non-finite sample makes the squares infinite or not a number.
  bool IsFinite() const { return std::isfinite(sxx + syy); }
};

Moments Accumulate(const double* x, const double* y, int n)
{
  Moments m;
  for (int i = 0; i < n; ++i)
  {
    m.sx += x[i];
    m.sy += y[i];
    m.sxx += x[i] * x[i];
    m.syy += y[i] * y[i];
    m.sxy += x[i] * y[i];
  }
  return m;
}

// Degenerate input (too short, silent, constant, one channel only) counts as fully correlated.
// The tests are written so that sums that are not numbers land on 1.0 as well.
double CorrelationFrom(const Moments& m, int n)
{
  if (n < 1)
    return 1.0;
  const double s = 1.0 / n;
  const double meanX = s * m.sx;
  const double meanY = s * m.sy;
  const double varX = std::max(0.0, s * m.sxx - meanX * meanX);
  const double varY = std::max(0.0, s * m.syy - meanY * meanY);
  if (!(varX > CorrelationMeter::kVarianceFloor) || !(varY > CorrelationMeter::kVarianceFloor))
    return 1.0;
  const double p = varX * varY;
  if (!(p > 0.0))
    return 1.0;
  const double r = (s * m.sxy - meanX * meanY) / std::sqrt(p);
  if (!(r <= 1.0))
    return 1.0;
  return std::max(r, -1.0);
}

double Pearson(const double* x, const double* y, int n)
{
  return CorrelationFrom(Accumulate(x, y, n), n);
}

std::unique_ptr<eqBand> MakeBandFilter(double freq)
{
  auto band = std::make_unique<eqBand>();
  band->SetNumChans(2);
  band->Enable(true);
  band->SetType(eqBand::kBandPass);
  band->SetFreq(Numbers::TruncSaturateNaNToZero(freq));
  band->SetQ(1.5);
  band->SetGainDB(0.0);
  return band;
}

}  // namespace

CorrelationMeter::CorrelationMeter()
{
  detail::FillRelaxed(mInputCorrelation, 1.0);
  detail::FillRelaxed(mOutputCorrelation, 1.0);
  detail::FillRelaxed(mMinCorrelation, 1.0);
  detail::FillRelaxed(mBandLearned, false);
  mMinCorrelationTime.fill(kUnsetTime);
  for (int i = 0; i < kNumBands; ++i)
  {
    mInputFilters[i] = MakeBandFilter(mBandFreqs[i]);
    mOutputFilters[i] = MakeBandFilter(mBandFreqs[i]);
  }
}

CorrelationMeter::~CorrelationMeter() = default;

// ---- Configuration and reset

void CorrelationMeter::SetSampleRate(int rate)
{
  if (rate == mSampleRate)
    return;
  mSampleRate = rate;
  for (int i = 0; i < BandsInUse(); ++i)
  {
    mInputFilters[i]->SetSampleRate(rate);
    mOutputFilters[i]->SetSampleRate(rate);
  }
  Reset();
}

void CorrelationMeter::Reset()
{
  for (int i = 0; i < kNumBands; ++i)
  {
    StoreRelaxed(mInputCorrelation[i], 1.0);
    StoreRelaxed(mOutputCorrelation[i], 1.0);
    StoreRelaxed(mMinCorrelation[i], 1.0);
    StoreRelaxed(mBandLearned[i], false);
    mMinCorrelationTime[i] = kUnsetTime;
    mInputFilters[i]->ResetState();
    mOutputFilters[i]->ResetState();
  }
  StoreRelaxed(mWidebandCorrelation, 1.0);
  StoreRelaxed(mWidebandMinCorrelation, 1.0);
  StoreRelaxed(mWidebandLearned, false);
  mWidebandMinTime = kUnsetTime;
  StoreRelaxed(mPostEqWidebandCorrelation, 1.0);
  StoreRelaxed(mPostEqWidebandMinCorrelation, 1.0);
  StoreRelaxed(mPostEqWidebandLearned, false);
  mPostEqWidebandMinTime = kUnsetTime;
  CountChange();
}

void CorrelationMeter::SetStableSeconds(double seconds)
{
  StoreRelaxed(mStableSeconds, Numbers::ClampNaNToHigh(seconds, 0.1, 30.0));
}

void CorrelationMeter::SetBandFreqs(const double* freqs, int count)
{
  const int n = std::min(count, kNumBands);
  if (n > 0 && freqs == nullptr)
    return;
  for (int i = 0; i < n; ++i)
  {
    mBandFreqs[i] = freqs[i];
    mInputFilters[i]->SetFreq(Numbers::TruncSaturateNaNToZero(freqs[i]));
    mOutputFilters[i]->SetFreq(Numbers::TruncSaturateNaNToZero(freqs[i]));
  }
  StoreRelaxed(mBandCount, n);
}

void CorrelationMeter::SetEnabled(bool on)
{
  StoreRelaxed(mEnabled, on);
}

// ---- Processing

void CorrelationMeter::ProcessInput(const double* left, const double* right, int n)
{
  if (n < 1 || n > kMaxBlockFrames || left == nullptr || right == nullptr || !LoadRelaxed(mEnabled))
    return;

  const int bands = BandsInUse();
  if (!PassesLevelGate(left, right, n))
  {
    StoreRelaxed(mWidebandCorrelation, 1.0);
    for (int i = 0; i < bands; ++i)
      StoreRelaxed(mInputCorrelation[i], 1.0);
    return;
  }

  StoreRelaxed(mWidebandCorrelation, Pearson(left, right, n));
  for (int i = 0; i < bands; ++i)
    StoreRelaxed(mInputCorrelation[i], AnalyseBand(*mInputFilters[i], left, right, n));
  UpdateLearningState();
}

void CorrelationMeter::ProcessOutput(const double* left, const double* right, int n)
{
  if (n < 1 || n > kMaxBlockFrames || left == nullptr || right == nullptr || !LoadRelaxed(mEnabled))
    return;

  for (int i = 0; i < BandsInUse(); ++i)
    StoreRelaxed(mOutputCorrelation[i], AnalyseBand(*mOutputFilters[i], left, right, n));
  CountChange();
}

void CorrelationMeter::UpdatePostEqWideband(const double* left, const double* right, int n)
{
  // No upper bound on n: the whole-band value needs no scratch buffer.
  if (n < 1 || left == nullptr || right == nullptr || !LoadRelaxed(mEnabled))
    return;
  if (!PassesLevelGate(left, right, n))
    return;
  StoreRelaxed(mPostEqWidebandCorrelation, Pearson(left, right, n));
}

void CorrelationMeter::UpdateLearningState()
{
  const LearningTimePoint now = LearningNow();
  UpdateItem(mWidebandCorrelation, mWidebandMinCorrelation, mWidebandLearned, mWidebandMinTime, now);
  for (int i = 0; i < BandsInUse(); ++i)
    UpdateItem(mInputCorrelation[i], mMinCorrelation[i], mBandLearned[i], mMinCorrelationTime[i], now);
  UpdateItem(mPostEqWidebandCorrelation, mPostEqWidebandMinCorrelation, mPostEqWidebandLearned,
             mPostEqWidebandMinTime, now);
}

double CorrelationMeter::ComputeCorrelation(const double* x, const double* y, int n) const
{
  if (x == nullptr || y == nullptr)
    return 1.0;
  return Pearson(x, y, n);
}

void CorrelationMeter::UpdateItem(const std::atomic<double>& correlation, std::atomic<double>& minimum,
                                  std::atomic<bool>& learned, LearningTimePoint& minTime, LearningTimePoint now)
{
  if (LoadRelaxed(learned))
    return;

  // Steps of 0.1, halves away from zero. Scaling by 10 (not dividing by the step) keeps
  // 0.95 at 9.5, so it rounds up to 1.0 as intended.
  const double q = std::round(LoadRelaxed(correlation) * 10.0) * kRoundingStep;
  if (q < LoadRelaxed(minimum))
  {
    StoreRelaxed(minimum, q);
    minTime = now;
  }

  if (minTime == kUnsetTime)
    return;
  const double held = std::chrono::duration<double>(now - minTime).count();
  if (held >= LoadRelaxed(mStableSeconds))
  {
    StoreRelaxed(learned, true);
    CountChange();
  }
}

// ---- Helpers

int CorrelationMeter::BandsInUse() const
{
  return std::min(LoadRelaxed(mBandCount), kNumBands);
}

bool CorrelationMeter::InRange(int i) const
{
  return i >= 0 && i < BandsInUse();
}

bool CorrelationMeter::PassesLevelGate(const double* left, const double* right, int n) const
{
  double peak = 0.0;
  for (int i = 0; i < n; ++i)
    peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
  const double level = kLevelFactor * std::log(std::max(peak, kPeakFloor));
  return level >= kLevelGateDB;
}

double CorrelationMeter::AnalyseBand(eqBand& filter, const double* left, const double* right, int n)
{
  std::copy_n(left, n, mScratchLeft.data());
  std::copy_n(right, n, mScratchRight.data());
  double* channels[2] = {mScratchLeft.data(), mScratchRight.data()};
  filter.Process(channels, n);

  const Moments m = Accumulate(mScratchLeft.data(), mScratchRight.data(), n);
  // A sample that is not finite would circulate in the filter's recursion for good and pin the
  // band at 1.0 until the next reset; clearing the state lets the band recover with the next block.
  if (!m.IsFinite())
    filter.ResetState();
  return CorrelationFrom(m, n);
}

void CorrelationMeter::CountChange()
{
  mChangeCounter.fetch_add(1, std::memory_order_seq_cst);
}

// ---- Queries

double CorrelationMeter::GetInputCorrelation(int i) const
{
  return InRange(i) ? LoadRelaxed(mInputCorrelation[i]) : 1.0;
}

double CorrelationMeter::GetOutputCorrelation(int i) const
{
  return InRange(i) ? LoadRelaxed(mOutputCorrelation[i]) : 1.0;
}

double CorrelationMeter::GetMinCorrelation(int i) const
{
  return InRange(i) ? LoadRelaxed(mMinCorrelation[i]) : 1.0;
}

bool CorrelationMeter::IsBandLearned(int i) const
{
  return InRange(i) && LoadRelaxed(mBandLearned[i]);
}

CorrelationMeter::Bands CorrelationMeter::GetInputCorrelations() const
{
  return detail::LoadAllRelaxed(mInputCorrelation);
}

CorrelationMeter::Bands CorrelationMeter::GetOutputCorrelations() const
{
  return detail::LoadAllRelaxed(mOutputCorrelation);
}

CorrelationMeter::Bands CorrelationMeter::GetMinCorrelations() const
{
  return detail::LoadAllRelaxed(mMinCorrelation);
}

bool CorrelationMeter::AreBandsLearned() const
{
  for (int i = 0; i < BandsInUse(); ++i)
    if (!LoadRelaxed(mBandLearned[i]))
      return false;
  return true;
}

bool CorrelationMeter::IsLearningComplete() const
{
  return LoadRelaxed(mWidebandLearned) && LoadRelaxed(mPostEqWidebandLearned) && AreBandsLearned();
}

int CorrelationMeter::GetLearnedCount() const
{
  int count = (LoadRelaxed(mWidebandLearned) ? 1 : 0) + (LoadRelaxed(mPostEqWidebandLearned) ? 1 : 0);
  for (int i = 0; i < BandsInUse(); ++i)
    count += LoadRelaxed(mBandLearned[i]) ? 1 : 0;
  return count;
}

const std::atomic<double>* CorrelationMeter::GetMinCorrelationAtomic(int i) const
{
  return i >= 0 && i < kNumBands ? &mMinCorrelation[i] : nullptr;
}

const std::atomic<bool>* CorrelationMeter::GetBandLearnedAtomic(int i) const
{
  return i >= 0 && i < kNumBands ? &mBandLearned[i] : nullptr;
}

// ---- State record

nlohmann::json CorrelationMeter::SerializeState() const
{
  return nlohmann::json{
    {"enabled", LoadRelaxed(mEnabled)},
    {"stableSeconds", LoadRelaxed(mStableSeconds)},
    {"widebandCorrelation", LoadRelaxed(mWidebandCorrelation)},
    {"widebandMinCorrelation", LoadRelaxed(mWidebandMinCorrelation)},
    {"widebandLearned", LoadRelaxed(mWidebandLearned)},
    {"postEqWidebandCorrelation", LoadRelaxed(mPostEqWidebandCorrelation)},
    {"postEqWidebandMinCorrelation", LoadRelaxed(mPostEqWidebandMinCorrelation)},
    {"postEqWidebandLearned", LoadRelaxed(mPostEqWidebandLearned)},
    {"inputCorrelation", detail::ToJsonArray(mInputCorrelation)},
    {"outputCorrelation", detail::ToJsonArray(mOutputCorrelation)},
    {"minCorrelation", detail::ToJsonArray(mMinCorrelation)},
    {"bandLearned", detail::ToJsonArray(mBandLearned)},
  };
}

void CorrelationMeter::UnserializeState(const nlohmann::json& value)
{
  using detail::ReadKey;
  if (!value.is_object())
  {
    CountChange();
    return;
  }

  // Key by key, stored as read (no clamping); a wrong kind throws and leaves the rest alone.
  const auto storeTo = [](auto& member) { return [&member](auto v) { StoreRelaxed(member, v); }; };
  ReadKey<bool>(value, "enabled", storeTo(mEnabled));
  ReadKey<double>(value, "stableSeconds", storeTo(mStableSeconds));
  ReadKey<double>(value, "widebandCorrelation", storeTo(mWidebandCorrelation));
  ReadKey<double>(value, "widebandMinCorrelation", storeTo(mWidebandMinCorrelation));
  ReadKey<bool>(value, "widebandLearned", storeTo(mWidebandLearned));
  ReadKey<double>(value, "postEqWidebandCorrelation", storeTo(mPostEqWidebandCorrelation));
  ReadKey<double>(value, "postEqWidebandMinCorrelation", storeTo(mPostEqWidebandMinCorrelation));
  ReadKey<bool>(value, "postEqWidebandLearned", storeTo(mPostEqWidebandLearned));

  for (std::size_t i = 0; i < static_cast<std::size_t>(kNumBands); ++i)
  {
    if (const auto* v = detail::ArrayElement(value, "inputCorrelation", i))
      StoreRelaxed(mInputCorrelation[i], v->get<double>());
    if (const auto* v = detail::ArrayElement(value, "outputCorrelation", i))
      StoreRelaxed(mOutputCorrelation[i], v->get<double>());
    if (const auto* v = detail::ArrayElement(value, "minCorrelation", i))
      StoreRelaxed(mMinCorrelation[i], v->get<double>());
    if (const auto* v = detail::ArrayElement(value, "bandLearned", i))
      StoreRelaxed(mBandLearned[i], v->get<bool>());
  }
  CountChange();
}

}  // namespace Velmar
