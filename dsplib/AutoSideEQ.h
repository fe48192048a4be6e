#pragma once
// Side equaliser: seven peaking bands on the side signal, with gains derived from the learned
// band correlations.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "EngineDetail.h"

class eqBand;

namespace Velmar
{

/**
 * Seven one-channel peaking bands, 10 kHz down to 156.25 Hz, run in series over the side
 * signal (the filters take whole hertz: the two lowest run at 312 and 156 Hz). Band i's filter
 * runs at mBandGains[i] x mAmount dB.
 *
 * Threads: ProcessSide, SetSampleRate, Reset and InitializeFilters belong to the audio thread
 * (or to a time when no block is being processed: an owner hands a user's reset over to the
 * audio thread). Everything else may be called from any thread: SetAmount from the parameter
 * thread, the state record from the host, the targets after a restore. Those calls only store
 * atomics and mark the filter settings as changed; the audio thread hands the settings to the
 * filters at the start of its next ProcessSide, so no filter is ever touched from two threads.
 * A filter takes a new gain at its next processing call in any case, so the hand-over changes
 * nothing audible. Handing settings over takes the filter bands' shared mutex (eqBand.h), so a
 * ProcessSide after a change locks it briefly; one with nothing new takes no lock.
 *
 * A filter's gain is its band gain times the amount in force when either was last set; a restored
 * amount alone therefore reaches only the bands whose gains are restored with it.
 */
class AutoSideEQ
{
public:
  using Bands = detail::BandArray<double>;

  AutoSideEQ();
  ~AutoSideEQ();
  AutoSideEQ(const AutoSideEQ&) = delete;
  AutoSideEQ& operator=(const AutoSideEQ&) = delete;

  /** Creates the seven band filters anew. Audio thread. */
  void InitializeFilters();
  /** Acts only on a new rate: rebuilds and clears the filters, then Reset(), unless a state was
   *  restored and no block has been processed since (see mRestorePending). Audio thread. */
  void SetSampleRate(int rate);
  /** Band gains to 0 dB and filter state cleared; base gains, amount and targets stay. Audio thread. */
  void Reset();
  /** Clears the filters' state only; every setting stays. Audio thread. */
  void ResetFilterState();
  void SetEnabled(bool on);
  /** Amount clamped to [0, 2]; a change of at least 1e-12 re-gains every band. */
  void SetAmount(double amount);
  void SetMaxGainDB(double dB);
  void SetGainMultiplier(double multiplier);
  void SetCorrelationTargets(Bands targets);
  /** Applies the gains (clamped to +-|mMaxGainDB|, at most 24 dB; a NaN limit clamps to 0 dB) that
   *  moved by more than 0.001 dB. */
  void SetBandGains(Bands gains);
  /** Base gain per band from |minimum| - target, times the multiplier; applied like SetBandGains. */
  void SetMinCorrelationsAndComputeGains(const Bands& minima);
  /** mBandGains[i] for 0 <= i <= 6, else 0.0. */
  double GetBandGainDB(int i) const;
  Bands GetBandGainsDB() const;

  /** Filters the side signal in place through the seven bands in series. Audio thread. */
  void ProcessSide(double* side, int n);

  nlohmann::json SerializeState() const;
  /** Reads the record key by key; throws the JSON library's type error on a wrong kind. */
  void UnserializeState(const nlohmann::json& value);

  // Read directly by the owner.
  detail::AtomicBandArray<double> mBaseBandGains;
  std::atomic<std::uint64_t> mChangeCounter{0};

private:
  static constexpr double kMaxLimitDB = 24.0;
  static constexpr double kChangeThresholdDB = 0.001;

  double GainLimit() const;
  void ApplyGain(int i, double g);
  bool ApplyMovedGains(const Bands& gains);
  void RegainFilters();
  void MarkFilterSettingsChanged();
  void HandFilterSettingsOver();
  void CountChange();

  int mSampleRate = 44100; // audio thread only
  std::atomic<bool> mEnabled{true};
  std::atomic<double> mAmount{1.0};
  std::atomic<double> mMaxGainDB{6.0};
  detail::BandArray<std::unique_ptr<eqBand>> mBands;
  detail::AtomicBandArray<double> mBandGains;
  detail::AtomicBandArray<double> mBandFreqs;
  detail::AtomicBandArray<double> mBandQ;
  detail::AtomicBandArray<double> mCorrelationTargets;
  std::atomic<double> mGainMultiplier{6.0};
  // The gain (dB) each band's filter is to run at, handed over with the next block.
  detail::AtomicBandArray<double> mFilterGains;
  // Raised whenever a gain, the amount, a frequency or a Q changed; the audio thread takes it.
  std::atomic<bool> mFilterSettingsChanged{false};
  // Raised by SetAmount, which may run on another thread than the gain changes: the audio thread
  // works every filter gain out afresh from the new amount, so no band keeps a stale product.
  std::atomic<bool> mAmountChanged{false};
  // Raised by a restore, lowered by the next processed block (or a reset). While it is raised the
  // band gains are the restored record's: a new rate rebuilds the filters but keeps them (hosts
  // restore a project before they prepare the instance for its rate), so that a project opened and
  // saved again before any block gives back what it held.
  std::atomic<bool> mRestorePending{false};
};

} // namespace Velmar
