#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AutoGain.h"
#include "DspUtils.h"
#include "eqBandRBJ.h"

// Tonal-balance equaliser: a high-pass and six bands (low shelf, four peaking bands, high
// shelf) from 200 Hz to 6400 Hz whose gains it learns from a stretch of audio, so that each
// band's loudness comes near a fixed target.
//
// Threads: process and learn run on one (audio) thread; the analysis runs on a learning
// thread of its own unless inline learning is chosen. The object's mutex guards the band
// gains, band levels and reference level; every band has its own lock, so the analysis and
// the live audio share the seven bands (and their filter history) between blocks.
class BalanceEQ
{
public:
  static constexpr int kNumBands = 6;
  static constexpr int kMaxChannels = 12;

  BalanceEQ(bool inlineLearning, bool unused);
  ~BalanceEQ();
  BalanceEQ(const BalanceEQ&) = delete;
  BalanceEQ& operator=(const BalanceEQ&) = delete;

  void setSamplerate(int rate);
  void setNumChan(int chans);
  void reset();

  void process(double** data, int frames);
  void processEQ(double** data, int frames);
  void processEQ(std::vector<std::vector<double>> audio);
  void prepareStandardEQ();

  void learn(double** audioData, int frames);
  void findPeakFrequency();

  void setEqAmount(double amount) { mEqAmount.store(amount, std::memory_order_relaxed); }
  void setGainOffset(double offset) { mGainOffset.store(offset, std::memory_order_relaxed); }
  void setMaxGain(double maxGain) { mMaxGain.store(maxGain, std::memory_order_relaxed); }
  double getMaxGain() const { return mMaxGain.load(std::memory_order_relaxed); }

  bool isLearning() const;
  int getStatus() const { return mStatus.load(std::memory_order_relaxed); }

  // Band accessors take band indices 0-5; other indices read 0 and change nothing.
  double getBandLUFS(int band);
  double getBandGainDB(int band);
  double getBandScaledGainDB(int band) const;
  void setBandGainDB(int band, double gainDB);
  void setBandLUFS(int band, double lufs);
  double getHPFreq();
  void setHPFreq(double freq);
  double getBandFreq(int band);
  double getBandQ(int band);
  eqBandRBJ::EFilterType getBandFilterType(int band);

  // The clock of the 30-second analysis limit; set it before learning starts.
  void setClock(DspUtils::MonotonicClock clock) { mClock = std::move(clock); }

  // The band (0-5) whose frequency lies nearest to the given one; ties go to the lower band.
  static int nearestBand(double freq);
  // Learned gain of a band from its level, the start band's level and its target: 0 when the
  // band lies at least 10 dB below the start band, else the distance to the target, limited.
  static double learnedBandGain(double level, double referenceLevel, double target, double maxGain);

protected:
  using Audio = std::vector<std::vector<double>>;

  void learnWorker();
  double evaluateBandLevel(int band, Audio audio);
  void assignDataToPtr(Audio* data);

private:
  static bool IsBand(int band) { return band >= 0 && band < kNumBands; }
  bool HasValidChannels(int chans, std::size_t frames) const;
  void EnsureAnalyzer(int chans);
  void StopLearningThread();
  void FinishStoppedAnalysis();
  bool TimeIsUp() const;

  std::thread mLearningThread;
  std::atomic<bool> mLearning{false};
  std::atomic<bool> mWorker{false};
  std::atomic<bool> mCancel{false};
  bool mInlineLearning;
  const bool mTimeLimitOn = true;
  const int mTimeLimitSeconds = 30;
  std::chrono::steady_clock::time_point mLearningStart{};
  std::mutex mMutex;
  std::atomic<int> mSampleRate{44100};
  std::atomic<int> mNumChans{2};
  int mStabilityCountdown = 0;
  // Band gains and levels are written under the mutex and read lock-free by the chain.
  std::array<std::atomic<double>, kNumBands> mBandGains{};
  std::array<std::atomic<double>, kNumBands> mAppliedGains{};
  std::array<std::atomic<double>, kNumBands> mBandLevels{};
  double mLastLoudness = 0.0;
  double mPeakFreq = 0.0;
  double mReferenceLevel = -100.0;
  std::atomic<double> mGainOffset{0.0};
  std::atomic<double> mEqAmount{1.0};
  std::atomic<double> mMaxGain{12.0};
  std::array<double*, kMaxChannels> mChannelPtrs{};
  std::atomic<bool> mLearningEnabled{true};
  Audio mAudioLearned;
  std::array<eqBandRBJ, kNumBands + 1> mBands;
  std::unique_ptr<AutoGainLUFSIntegrated> mLUFSAnalyzer;
  int mAnalyzerChans = 0; // channel count mLUFSAnalyzer measures
  std::atomic<int> mStatus{0};
  DspUtils::MonotonicClock mClock = DspUtils::SteadyClock();
};
