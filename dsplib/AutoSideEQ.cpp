#include "AutoSideEQ.h"

#include <algorithm>
#include <cmath>

#include "AllFinite.h"
#include "CorrelationMeter.h"
#include "Dsp/SideBySide.h"
#include "EngineRecords.h"
#include "eqBand.h"

namespace Velmar
{

using detail::kNumBands;
using detail::LoadRelaxed;
using detail::StoreRelaxed;
using Numbers::AllFinite;
// A gain or amount that is not a number stays so, and the callers then leave the band alone.
using Numbers::ClampKeepNaN;

AutoSideEQ::AutoSideEQ()
{
  detail::FillRelaxed(mBaseBandGains, 0.0);
  detail::FillRelaxed(mBandGains, 0.0);
  detail::FillRelaxed(mFilterGains, 0.0);
  for (int i = 0; i < kNumBands; ++i)
    StoreRelaxed(mBandFreqs[i], CorrelationMeter::kDefaultBandFreqs[i]);
  detail::FillRelaxed(mBandQ, 1.5);
  detail::FillRelaxed(mCorrelationTargets, 0.0);
  InitializeFilters();
}

AutoSideEQ::~AutoSideEQ() = default;

void AutoSideEQ::InitializeFilters()
{
  for (int i = 0; i < kNumBands; ++i)
  {
    auto band = std::make_unique<eqBand>();
    band->SetNumChans(1);
    band->Enable(true);
    band->SetType(eqBand::kPeakingEQ);
    band->SetFreq(Numbers::TruncSaturateNaNToZero(LoadRelaxed(mBandFreqs[i])));
    band->SetQ(LoadRelaxed(mBandQ[i]));
    band->SetGainDB(0.0);
    // A band is built for 44100 Hz; after a rate change, new bands must run at the stored rate,
    // which SetSampleRate would not give them again.
    if (mSampleRate != 44100)
      band->SetSampleRate(mSampleRate);
    mBands[i] = std::move(band);
  }
  // New bands start at 0 dB; they take the stored filter gains with the next block.
  MarkFilterSettingsChanged();
}

void AutoSideEQ::SetSampleRate(int rate)
{
  if (rate == mSampleRate)
    return;
  mSampleRate = rate;
  for (auto& band : mBands)
  {
    band->SetSampleRate(rate);
    band->ResetState();
  }
  // A rate change before any block since a restore is the host preparing the instance for the
  // restored project: the rebuilt filters start from silence either way, and the restored gains
  // stay, as they do when the host prepares first and restores after.
  if (mRestorePending.load())
    return;
  Reset();
}

void AutoSideEQ::Reset()
{
  mRestorePending.store(false);
  for (int i = 0; i < kNumBands; ++i)
  {
    StoreRelaxed(mBandGains[i], 0.0);
    StoreRelaxed(mFilterGains[i], 0.0);
    mBands[i]->ResetState();
  }
  MarkFilterSettingsChanged();
  CountChange();
}

void AutoSideEQ::ResetFilterState()
{
  for (auto& band : mBands)
    band->ResetState();
}

void AutoSideEQ::SetEnabled(bool on) { StoreRelaxed(mEnabled, on); }

void AutoSideEQ::SetAmount(double amount)
{
  const double a = ClampKeepNaN(amount, 0.0, 2.0);
  if (!(std::abs(a - LoadRelaxed(mAmount)) >= 1e-12))
    return;
  StoreRelaxed(mAmount, a);
  mAmountChanged.store(true, std::memory_order_release);
  MarkFilterSettingsChanged();
  CountChange();
}

void AutoSideEQ::SetMaxGainDB(double dB)
{
  if (!std::isnan(dB))
    StoreRelaxed(mMaxGainDB, std::min(std::abs(dB), kMaxLimitDB));
}

void AutoSideEQ::SetGainMultiplier(double multiplier)
{
  if (!std::isnan(multiplier))
    StoreRelaxed(mGainMultiplier, std::min(std::abs(multiplier), kMaxLimitDB));
}

void AutoSideEQ::SetCorrelationTargets(Bands targets)
{
  for (int i = 0; i < kNumBands; ++i)
    if (!std::isnan(targets[i]))
      StoreRelaxed(mCorrelationTargets[i], std::clamp(targets[i], -1.0, 1.0));
}

// The limit as the clamps use it. A restored record may hold any number: a negative limit acts as its
// magnitude (as SetMaxGainDB takes it), anything above kMaxLimitDB as that, and one that is not a
// number as a range of 0 dB, so the bands stay flat rather than following an unknown limit.
double AutoSideEQ::GainLimit() const
{
  const double limit = LoadRelaxed(mMaxGainDB);
  return std::isnan(limit) ? 0.0 : std::min(std::abs(limit), kMaxLimitDB);
}

void AutoSideEQ::SetBandGains(Bands gains)
{
  const double limit = GainLimit();
  for (double& g : gains)
    g = ClampKeepNaN(g, -limit, limit);
  if (ApplyMovedGains(gains))
    CountChange();
}

void AutoSideEQ::SetMinCorrelationsAndComputeGains(const Bands& minima)
{
  const double limit = GainLimit();
  const double multiplier = LoadRelaxed(mGainMultiplier);
  Bands gains{};
  for (int i = 0; i < kNumBands; ++i)
  {
    // The magnitude: an anti-phase band is as far from mono trouble as a correlated one.
    gains[i] = ClampKeepNaN((std::abs(minima[i]) - LoadRelaxed(mCorrelationTargets[i])) * multiplier, -limit, limit);
    if (!std::isnan(gains[i]))
      StoreRelaxed(mBaseBandGains[i], gains[i]);
  }
  if (ApplyMovedGains(gains))
    CountChange();
}

double AutoSideEQ::GetBandGainDB(int i) const { return i >= 0 && i < kNumBands ? LoadRelaxed(mBandGains[i]) : 0.0; }

AutoSideEQ::Bands AutoSideEQ::GetBandGainsDB() const { return detail::LoadAllRelaxed(mBandGains); }

void AutoSideEQ::ProcessSide(double* side, int n)
{
  if (side == nullptr || n < 1 || !LoadRelaxed(mEnabled))
    return;

  if (mRestorePending.load(std::memory_order_relaxed))
    mRestorePending.store(false);
  HandFilterSettingsOver();

  // Settled bands, each one fixed section, run as a staggered pipeline (see Dsp::runCascade): the
  // same arithmetic in the same order as running them in series, without each band's recursion
  // waiting for the band before it. Otherwise (a band gliding) the bands run in series as they are.
  std::array<Dsp::SteadySection, kNumBands> sections;
  bool steady = true;
  for (int i = 0; i < kNumBands && steady; ++i)
    steady = mBands[i]->PrepareSteadyBlock(&sections[i]) == 1;
  if (steady)
    Dsp::runCascade(sections, side, n);
  else
    for (auto& band : mBands)
      band->Process(&side, n);

  // A sample that is not finite would stay in the filters' recursion and silence the side
  // signal with NaN for good; this block is lost either way, the next one starts clean.
  if (!AllFinite(side, n))
    for (auto& band : mBands)
      band->ResetState();
}

nlohmann::json AutoSideEQ::SerializeState() const
{
  return nlohmann::json{
    {"enabled", LoadRelaxed(mEnabled)},
    {"amount", LoadRelaxed(mAmount)},
    {"maxGainDB", LoadRelaxed(mMaxGainDB)},
    {"bandGains", detail::ToJsonArray(mBandGains)},
    {"baseBandGains", detail::ToJsonArray(mBaseBandGains)},
    {"bandFreqs", detail::ToJsonArray(mBandFreqs)},
    {"bandQ", detail::ToJsonArray(mBandQ)},
  };
}

void AutoSideEQ::UnserializeState(const nlohmann::json& value)
{
  using detail::ReadKey;
  if (!value.is_object())
    return;
  // Raised first, so that a rate change from here on keeps what is read.
  mRestorePending.store(true);

  // Key by key, stored as read (no clamping); a wrong kind throws and leaves the rest alone.
  // Whatever reaches the filters is marked at once, so a throw later on cannot strand it. The
  // amount reaches a filter only with its band's restored gain.
  const auto store = [this](std::atomic<double>& member, double v) {
    StoreRelaxed(member, v);
    MarkFilterSettingsChanged();
  };
  ReadKey<bool>(value, "enabled", [this](bool v) { StoreRelaxed(mEnabled, v); });
  ReadKey<double>(value, "amount", [this](double v) { StoreRelaxed(mAmount, v); });
  ReadKey<double>(value, "maxGainDB", [this](double v) { StoreRelaxed(mMaxGainDB, v); });

  for (std::size_t i = 0; i < static_cast<std::size_t>(kNumBands); ++i)
  {
    if (const auto* v = detail::ArrayElement(value, "bandGains", i))
    {
      const double g = v->get<double>();
      StoreRelaxed(mBandGains[i], g);
      store(mFilterGains[i], g * LoadRelaxed(mAmount));
    }
    if (const auto* v = detail::ArrayElement(value, "baseBandGains", i))
      StoreRelaxed(mBaseBandGains[i], v->get<double>());
    if (const auto* v = detail::ArrayElement(value, "bandFreqs", i))
      store(mBandFreqs[i], v->get<double>());
    if (const auto* v = detail::ArrayElement(value, "bandQ", i))
      store(mBandQ[i], v->get<double>());
  }
}

// ---- Helpers

void AutoSideEQ::ApplyGain(int i, double g)
{
  StoreRelaxed(mBandGains[i], g);
  StoreRelaxed(mFilterGains[i], g * LoadRelaxed(mAmount));
  MarkFilterSettingsChanged();
}

void AutoSideEQ::RegainFilters()
{
  const double amount = LoadRelaxed(mAmount);
  for (int i = 0; i < kNumBands; ++i)
    StoreRelaxed(mFilterGains[i], LoadRelaxed(mBandGains[i]) * amount);
}

bool AutoSideEQ::ApplyMovedGains(const Bands& gains)
{
  bool changed = false;
  for (int i = 0; i < kNumBands; ++i)
  {
    // A gain that is not a number never compares as moved, so it leaves the band alone.
    if (std::abs(LoadRelaxed(mBandGains[i]) - gains[i]) > kChangeThresholdDB)
    {
      ApplyGain(i, gains[i]);
      changed = true;
    }
  }
  return changed;
}

void AutoSideEQ::MarkFilterSettingsChanged() { mFilterSettingsChanged.store(true, std::memory_order_release); }

void AutoSideEQ::HandFilterSettingsOver()
{
  if (!mFilterSettingsChanged.load(std::memory_order_relaxed) ||
      !mFilterSettingsChanged.exchange(false, std::memory_order_acquire))
    return;
  if (mAmountChanged.exchange(false, std::memory_order_acquire))
    RegainFilters();
  for (int i = 0; i < kNumBands; ++i)
  {
    eqBand& band = *mBands[i];
    band.SetGainDB(LoadRelaxed(mFilterGains[i]));
    band.SetFreq(Numbers::TruncSaturateNaNToZero(LoadRelaxed(mBandFreqs[i])));
    band.SetQ(LoadRelaxed(mBandQ[i]));
  }
}

void AutoSideEQ::CountChange() { mChangeCounter.fetch_add(1, std::memory_order_seq_cst); }

} // namespace Velmar
