#pragma once
// Correlation analyser: left/right correlation over the whole band and in seven bands, and the
// learning rule that keeps each item's lowest correlation until it has held long enough.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "EngineDetail.h"
#include "LearningClock.h"

class eqBand;

namespace Velmar
{

/**
 * Measures the Pearson correlation of left and right on the plug-in's input (whole band and
 * seven band-pass bands) and output (seven bands), and learns, per item, the lowest input
 * correlation in steps of 0.1. An item is learned once its minimum has held for
 * mStableSeconds of learning time (LearningClock.h).
 *
 * Threads: ProcessInput, ProcessOutput, UpdatePostEqWideband and SetSampleRate run on the audio
 * thread. The queries, the public atomics and SerializeState may be used from any thread at
 * any time; UnserializeState, SetStableSeconds and SetEnabled too (they only store atomics).
 * Reset, SetBandFreqs and the minimum times they touch belong to the audio thread: call them
 * there, or while no block is being processed (an owner hands a user's reset over to the audio
 * thread, e.g. through a flag that the next block acts on first). A block that finds its band
 * filters with new settings (after construction, a rate change or SetBandFreqs) applies them under
 * the filter bands' shared mutex (eqBand.h); other blocks take no lock.
 *
 * The bands run side by side in one pass over the block; only a band whose filter glides (after a
 * rebuild) runs on its own, over a copy of the block in a scratch buffer that grows with the
 * longest block seen (two doubles per frame, up to kMaxBlockFrames frames).
 */
class CorrelationMeter
{
public:
  using Bands = detail::BandArray<double>;

  static constexpr Bands kDefaultBandFreqs{10000.0, 5000.0, 2500.0, 1250.0, 625.0, 312.5, 156.25};
  static constexpr int kMaxBlockFrames = 131072;
  static constexpr double kLevelGateDB = -60.0;
  static constexpr double kLevelFactor = 8.685889638065037; // 20 / ln 10
  static constexpr double kPeakFloor = 1e-9;
  static constexpr double kVarianceFloor = 1e-12;
  static constexpr double kRoundingStep = 0.1;

  CorrelationMeter();
  ~CorrelationMeter();
  CorrelationMeter(const CorrelationMeter&) = delete;
  CorrelationMeter& operator=(const CorrelationMeter&) = delete;

  // Configuration and reset
  /** Acts only on a new rate: rebuilds the band filters for it and restarts learning, unless the
   * analysis was restored and no block has been analysed since (see mRestorePending). */
  void SetSampleRate(int rate);
  /** Every item back to searching (minimum 1.0, not learned), filters cleared. Audio thread. */
  void Reset();
  void SetStableSeconds(double seconds);
  /** Sets the first min(count, 7) band frequencies and analyses that many bands. Audio thread. */
  void SetBandFreqs(const double* freqs, int count);
  void SetEnabled(bool on);

  // Processing (audio thread)
  void ProcessInput(const double* left, const double* right, int n);
  void ProcessOutput(const double* left, const double* right, int n);
  void UpdatePostEqWideband(const double* left, const double* right, int n);
  void UpdateLearningState();
  /** Pearson correlation; 1.0 for degenerate input (n < 1, silence, constant, one channel only). */
  double ComputeCorrelation(const double* x, const double* y, int n) const;

  // Queries; out-of-range indices give 1.0 / false
  double GetInputCorrelation(int i) const;
  double GetOutputCorrelation(int i) const;
  double GetMinCorrelation(int i) const;
  bool IsBandLearned(int i) const;
  Bands GetInputCorrelations() const;
  Bands GetOutputCorrelations() const;
  Bands GetMinCorrelations() const;
  bool AreBandsLearned() const;
  bool IsLearningComplete() const;
  int GetLearnedCount() const;
  /** The stored value itself, to be read in place; i must be 0 to 6. */
  const std::atomic<double>* GetMinCorrelationAtomic(int i) const;
  const std::atomic<bool>* GetBandLearnedAtomic(int i) const;

  // State record
  nlohmann::json SerializeState() const;
  /** Reads the record key by key; throws the JSON library's type error on a wrong kind. */
  void UnserializeState(const nlohmann::json& value);

  // Read directly by the owner.
  std::atomic<int> mBandCount{detail::kNumBands};
  std::atomic<std::uint64_t> mChangeCounter{0};
  std::atomic<double> mWidebandCorrelation{1.0};
  std::atomic<bool> mWidebandLearned{false};
  std::atomic<bool> mPostEqWidebandLearned{false};
  std::atomic<double> mPostEqWidebandMinCorrelation{1.0};

private:
  using AtomicBands = detail::AtomicBandArray<double>;
  using AtomicFlags = detail::AtomicBandArray<bool>;

  // Marks a minimum time that was never set: earlier than any time a clock reports.
  static constexpr LearningTimePoint kUnsetTime = LearningTimePoint::min();

  int BandsInUse() const;
  bool InRange(int i) const;
  bool PassesLevelGate(const double* left, const double* right, int n) const;
  using BandFilters = detail::BandArray<std::unique_ptr<eqBand>>;
  /** Runs the pair through the analysed bands' filters and stores each band's correlation; with
   * wideband, returns the pair's own correlation, gathered in the same pass (else 1.0). */
  double AnalyseBands(BandFilters& filters, AtomicBands& correlations, const double* left, const double* right, int n,
                      bool wideband);
  void GrowScratch(int n);
  void UpdateItem(const std::atomic<double>& correlation, std::atomic<double>& minimum, std::atomic<bool>& learned,
                  LearningTimePoint& minTime, LearningTimePoint now);
  void RestartHolds(LearningTimePoint now);
  void CountChange();

  int mSampleRate = 44100;
  std::atomic<bool> mEnabled{true};
  std::atomic<double> mStableSeconds{5.0};
  AtomicBands mInputCorrelation;
  AtomicBands mOutputCorrelation;
  AtomicBands mMinCorrelation;
  AtomicFlags mBandLearned;
  detail::BandArray<LearningTimePoint> mMinCorrelationTime;
  BandFilters mInputFilters;
  BandFilters mOutputFilters;
  // Left copy in the first mScratchFrames doubles, right copy in the next; grows, never shrinks.
  std::unique_ptr<double[]> mScratch;
  int mScratchFrames = 0;
  Bands mBandFreqs = kDefaultBandFreqs;
  LearningTimePoint mWidebandMinTime = kUnsetTime;
  std::atomic<double> mWidebandMinCorrelation{1.0};
  std::atomic<double> mPostEqWidebandCorrelation{1.0};
  LearningTimePoint mPostEqWidebandMinTime = kUnsetTime;
  // Raised by a restore, lowered by the next analysed input block (or a reset). While it is raised
  // the analysis is the restored record's: a new rate rebuilds the filters but keeps it (hosts
  // restore a project before they prepare the instance for its rate), and the first block restarts
  // the holds, whose times the record does not carry.
  std::atomic<bool> mRestorePending{false};
};

} // namespace Velmar
