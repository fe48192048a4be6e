#pragma once

#include <array>
#include <mutex>
#include <vector>

#include <ebur128.h>

// Gain logic of the loudness-driven automatic gain: follows rising input levels with a target
// gain (at most +30 dB) and smooths it with a 0.6 s one-pole. Measuring is left to subclasses.
// Owners delete objects through their concrete type; the base has no virtual destructor.
class AutoGainBase
{
public:
  void Process(double** data, int frames);
  void SetGateLevel(double levelDB) { mGateLevel = levelDB; }
  void SetTargetLevel(double levelDB);
  double GetCurrentGain() const { return mCurrentGain; }

  virtual double GetMaxInputLevel() { return mMaxInputLevel; }
  virtual void ComputeInputLevel(double** data, int frames) = 0;
  virtual void ImplSetSampleRate(int rate) = 0;
  virtual void ImplReset() = 0;

protected:
  AutoGainBase(int numChans, int sampleRate);
  ~AutoGainBase() = default;
  AutoGainBase(const AutoGainBase&) = delete;
  AutoGainBase& operator=(const AutoGainBase&) = delete;

  // Reads the level and moves the target gain; false when the hold window swallows the block.
  bool UpdateLevel();
  // The gain's running state as after construction (the settings stay).
  void ResetGain();

  double mTargetLevel = 0.0; // the owner sets it before reading the gain
  double mMaxInputLevel = -120.0;
  double mTargetGain = 1.0;
  double mReferenceLevel = -100.0;
  double mGateLevel = -120.0;
  int mNumChans;
  int mSampleRate;
  std::mutex mMutex;
  double mSmoother = 0.0;
  double mRiseCoeff;
  double mFallCoeff;
  bool mHoldWindowMode = false;
  bool mWindowArmed = false;
  bool mApplyToSamples = false;
  double mCurrentGain = 1.0;
};

// Measures with libebur128 meters in integrated mode, kept as a histogram of block loudness (0.1 LU
// bins) instead of a list of every 400 ms block: memory and the cost of a query stay the same
// however long the meter runs, and the reading differs from the exact integrated loudness by at most
// half a bin. One multichannel meter, or one mono meter per channel in per-channel mode. Frames
// holding a sample that is not finite are left out of the measurement (they would stop the meter for
// good); ImplReset starts the measurement and the gain afresh, as in a new object.
class AutoGainLUFS : public AutoGainBase
{
public:
  AutoGainLUFS(int numChans, int sampleRate);
  ~AutoGainLUFS();

  void ComputeInputLevel(double** data, int frames) override;
  void ImplSetSampleRate(int rate) override;
  void ImplReset() override;

protected:
  static constexpr int kMaxMeters = 7;
  // Frames interleaved per call into the meter: longer blocks go in pieces, so the interleave
  // buffer has its size from construction on and feeding never allocates.
  static constexpr int kInterleaveFrames = 1024;
  int MeterCount() const;
  // Frames [start, start + frames) of every channel, interleaved into the single meter.
  void AddInterleaved(double** data, int start, int frames);

  int mMeterMode;
  std::array<ebur128_state*, kMaxMeters> mMeters{};
  bool mPerChannel = false;
  std::array<double, kMaxMeters> mChannelLoudness{};
  std::vector<double> mInterleaved;
};

// Reports the integrated (gated) loudness of everything fed since the last reset, at least -70.
class AutoGainLUFSIntegrated final : public AutoGainLUFS
{
public:
  using AutoGainLUFS::AutoGainLUFS;
  double GetMaxInputLevel() override;
};
