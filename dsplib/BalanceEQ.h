#pragma once

#include <algorithm>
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
// Learning measures what processing changes: the channels the bands filter (the first two), so the
// same material learns the same gains whatever the channel count. Frames holding a sample that is
// not finite are left out of the learning; a block with none left says so in the status.
//
// Threads: process and learn run on one (audio) thread; the analysis runs on a learning
// thread of its own unless inline learning is chosen. The object's mutex guards the band
// gains, band levels and reference level. The analysis measures with filters of its own, so
// the live chain never waits for a measurement and never hears an evaluation design; the
// live bands' own locks are only ever held for one block or one coefficient update.
class BalanceEQ
{
public:
  static constexpr int kNumBands = 6;
  static constexpr int kMaxChannels = 12;

  // Progress of the learning, as getStatus reports it.
  enum EStatus
  {
    kIdle = 0,              // after construction or reset, a gated block, or a cancelled start
    kCollecting = 1,        // learn stored a block
    kWaiting = 2,           // the loudness held still; the stability countdown runs
    kAnalysingSpectrum = 3, // the peak search
    kEvaluatingBands = 4,   // the band loop
    kDone = 5,              // finished or cancelled, or a value was set by hand
    kTimedOut = 6,          // the time limit ended the band loop: not every band was learned
    kNothingFinite = 7      // learn dropped a block: no frame of it held only finite samples
  };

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
  EStatus getStatus() const { return mStatus.load(std::memory_order_relaxed); }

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
  // The gain that brings audio of the given integrated loudness to -24 LUFS (at most +30 dB).
  static double normalisationGain(double loudness);

  // Audio collected for learning, one array per channel. It grows in chunks of a fixed size,
  // so appending never copies what is already there, and the table of chunks is reserved
  // ahead for the whole collection limit.
  class LearnedAudio
  {
  public:
    static constexpr std::size_t kChunkFrames = std::size_t{1} << 16;

    // Discards everything and makes `chans` empty arrays, with room for `limit` frames each in
    // the chunk tables.
    void Assign(std::size_t chans, std::size_t limit);
    std::size_t Channels() const { return mChannels.size(); }
    std::size_t Frames(std::size_t ch) const { return mChannels[ch].frames; }
    void Append(std::size_t ch, const double* data, std::size_t frames);
    double At(std::size_t ch, std::size_t i) const { return mChannels[ch].chunks[i / kChunkFrames][i % kChunkFrames]; }
    // `frames` samples of a channel from sample `start` on into `out`.
    void CopyTo(std::size_t ch, std::size_t start, std::size_t frames, double* out) const;
    void Scale(std::size_t ch, std::size_t frames, double gain);

  private:
    struct Channel
    {
      std::vector<std::unique_ptr<double[]>> chunks;
      std::size_t frames = 0;
    };
    std::vector<Channel> mChannels;
  };

protected:
  using Audio = std::vector<std::vector<double>>;

  void learnWorker();
  double evaluateBandLevel(int band, Audio audio);
  void assignDataToPtr(Audio* data);

  // Samples per channel after which the collection counts as full (600 s at 44100 Hz).
  std::size_t mLearnLimit = 26'460'000;
  // Loudness meter of the collection; made afresh by reset with the collection, handed over to
  // the analysis.
  std::unique_ptr<AutoGainLUFSIntegrated> mLUFSAnalyzer;

private:
  using Bands = std::array<eqBandRBJ, kNumBands + 1>;

  static bool IsBand(int band) { return band >= 0 && band < kNumBands; }
  // The channels learning measures: those the bands filter (processing changes no others).
  int MeasuredChannels() const
  {
    return std::clamp(mNumChans.load(std::memory_order_relaxed), 0, eqBandRBJ::kMaxChannels);
  }
  bool CollectedChannelsValid(int chans, std::size_t frames) const;
  void MakeAnalyzer(int chans);
  void EnsureAnalyzer(int chans);
  void StartAnalysis();
  void StopLearningThread();
  void FinishStoppedAnalysis(EStatus status);
  bool TimeIsUp() const;
  // Bands 0-5 into their standard designs with the current gains; the high-pass takes the
  // standard design and is enabled unless `keepHighPassEnable` leaves its enable as it is.
  void PrepareBands(Bands& bands, bool keepHighPassEnable);
  // The equaliser chain over one block; `live` stores the applied gains.
  void RunChain(Bands& bands, double** data, int frames, bool live);
  // A chain of its own for the analysis: the live settings, fresh filter history.
  std::unique_ptr<Bands> MakeEvaluationChain();
  double MeasureBand(Bands& chain, int band, Audio audio);
  // The loudness of the first `frames` collected samples of each channel through the chain with
  // `band` in its evaluation design. The collection is filtered block by block in a small work
  // buffer and stays as it is.
  double MeasureCollection(Bands& chain, int band, int chans, std::size_t frames);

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
  LearnedAudio mAudioLearned;
  Bands mBands;
  int mAnalyzerChans = 0; // channel count and rate mLUFSAnalyzer measures
  int mAnalyzerRate = 0;
  std::atomic<EStatus> mStatus{kIdle};
  bool mBufferFullReported = false;
  DspUtils::MonotonicClock mClock = DspUtils::SteadyClock();
};
