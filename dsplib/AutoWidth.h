#pragma once
// Width stage: scales the side signal by a gain that glides towards a target side gain.

#include <atomic>

#include <nlohmann/json_fwd.hpp>

namespace Velmar
{

/**
 * Side gain with a one-pole glide, applied block by block as a linear ramp whose end point is
 * where a per-sample smoother would be after the block, so the glide does not depend on how
 * the host cuts the audio into blocks.
 *
 * Threads: processing and the setters run on the audio thread; Reset() may arrive from the
 * thread that changes "Bypass" or from the user interface, GetSideGain() from the user
 * interface and the state record from the host. Every value is a single atomic, so none of
 * these race, and a Reset() that lands while a block is being processed is not undone by the
 * gain that block reaches.
 */
class AutoWidth
{
public:
  AutoWidth() = default;

  /** Acts only on a new rate: new smoothing coefficient, both gains back to 1. */
  void SetSampleRate(int rate);
  /** Current and target side gain back to 1; targets and coefficient stay. */
  void Reset();
  void SetEnabled(bool on);
  void SetSmoothingCoeff(double coefficient);
  void SetSideGain(double g);
  void SetCorrelationTarget(double t);
  void SetWidthTarget(double w);
  /** Side gain = (max(0, m) + 1 - correlation target) x width target, stored unclamped. */
  void SetMinCorrelationAndComputeSideGain(double m);
  /** The target side gain (not the gain reached so far). */
  double GetSideGain() const;

  /** Scales `side` in place, ramping from the current gain towards the target; `mid` is untouched. */
  void ProcessMS(double* mid, double* side, int n);

  /** {"enabled", "sideGain", "smoothingCoeff"} */
  nlohmann::json SerializeState() const;
  /** Reads the record key by key; throws the JSON library's type error on a wrong kind. */
  void UnserializeState(const nlohmann::json& value);

private:
  static constexpr double kMaxCoeff = 0.999999999;
  static constexpr double kMaxGain = 2.0;

  int mSampleRate = 44100; // audio thread only
  std::atomic<bool> mEnabled{true};
  std::atomic<double> mSmoothingCoeff{0.998866855645396}; // exp(-50 / 44100)
  std::atomic<double> mSideGain{1.0};
  std::atomic<double> mCorrelationTarget{0.3};
  std::atomic<double> mWidthTarget{1.0};
  std::atomic<double> mCurrentGain{1.0};
  // The last block's smoothing coefficient raised to its length (audio thread only): blocks of one
  // length at one rate need the power once.
  double mPowerBase = 0.0;
  int mPowerFrames = 0;
  double mPower = 1.0;
};

} // namespace Velmar
