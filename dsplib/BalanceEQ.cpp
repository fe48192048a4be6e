/*
 * Learns a six-band tone correction and a high-pass from collected audio, then applies them. The
 * audio thread passes blocks to learn(), which stores their finite frames in per-channel chunked
 * storage and meters their loudness. Once the reading holds steady, or at once when inline, or
 * when storage fills, StartAnalysis runs learnWorker, either on a thread or inline. The worker
 * normalises the collection, finds its spectral peak, measures each band through a fresh
 * evaluation chain and writes gains to mBandGains, which RunChain reads on every block. mMutex
 * guards band parameters and levels, and the atomic flags order starting, cancelling and joining
 * the worker.
 */
#include "BalanceEQ.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <complex>
#include <iostream>
#include <numbers>

namespace
{

using Type = eqBandRBJ::EFilterType;

// The six tone bands take indices 0 to 5, so the high-pass sits at index kNumBands in the band
// array.
constexpr int kHighPass = BalanceEQ::kNumBands; // the seventh band
constexpr std::array<double, BalanceEQ::kNumBands> kBandFreqs{200, 400, 800, 1600, 3200, 6400};
constexpr std::array<double, BalanceEQ::kNumBands> kBandTargets{-27, -32, -33, -34, -34, -36};
// These weights scale mGainOffset per band in RunChain. For example, an offset of +0.5 adds 3.5 dB
// to band 5, and an offset of -1 adds -9 dB to it through kNegativeWeights.
constexpr std::array<double, BalanceEQ::kNumBands> kPositiveWeights{-6, -3, 0, 1, 2, 7};
constexpr std::array<double, BalanceEQ::kNumBands> kNegativeWeights{2, -2, -4, -4, -6, -9};
constexpr std::array<Type, BalanceEQ::kNumBands> kStandardTypes{eqBandRBJ::kLowShelf,  eqBandRBJ::kPeakingEQ,
                                                                eqBandRBJ::kPeakingEQ, eqBandRBJ::kPeakingEQ,
                                                                eqBandRBJ::kPeakingEQ, eqBandRBJ::kHighShelf};
constexpr std::array<double, BalanceEQ::kNumBands> kStandardQ{0.7, 0.5, 0.5, 0.5, 0.5, 0.7};
// While a band's loudness is measured it becomes a filter that isolates its region.
constexpr std::array<Type, BalanceEQ::kNumBands> kEvaluationTypes{eqBandRBJ::kLowPass,  eqBandRBJ::kBandPass,
                                                                  eqBandRBJ::kBandPass, eqBandRBJ::kBandPass,
                                                                  eqBandRBJ::kBandPass, eqBandRBJ::kHighPass};
constexpr std::array<double, BalanceEQ::kNumBands> kEvaluationQ{0.7, 0.5, 0.5, 0.5, 0.5, 0.7};

// This is the level that normalisationGain aims the whole collection at before the bands are
// measured.
constexpr double kTargetLUFS = -24.0;
constexpr double kMeterGate = -100.0;

void Say(std::ostream& stream, const char* text) { stream << text << std::endl; }

// Larger sizes at higher rates keep the bin width near 10 to 12 Hz. For example, 44100 / 4096 ≈
// 10.77 Hz and 96000 / 8192 ≈ 11.72 Hz.
int FFTSizeFor(int sampleRate)
{
  if (sampleRate <= 48000)
    return 4096;
  return sampleRate <= 96000 ? 8192 : 16384;
}

} // namespace

BalanceEQ::BalanceEQ(bool inlineLearning, bool /*unused*/) : mInlineLearning(inlineLearning)
{
  for (eqBandRBJ& band : mBands)
    band.SetNumChans(2);
  // This gives the six bands their standard types, frequencies and stored gains before the
  // high-pass is set up below.
  setSamplerate(mSampleRate.load(std::memory_order_relaxed));
  eqBandRBJ& highPass = mBands[kHighPass];
  highPass.SetQ(0.7);
  highPass.SetFreq(30);
  highPass.Enable(true);
  reset();
}

// Joining here keeps a running learnWorker from outliving the object whose members it uses.
BalanceEQ::~BalanceEQ() { StopLearningThread(); }

// The flag is cleared after the join so that a later StartAnalysis does not see a stale cancel and
// stop at once.
void BalanceEQ::StopLearningThread()
{
  mCancel.store(true);
  if (mLearningThread.joinable())
    mLearningThread.join();
  mCancel.store(false);
}

void BalanceEQ::setSamplerate(int rate)
{
  mSampleRate.store(rate, std::memory_order_relaxed);
  for (int b = 0; b < kNumBands; ++b)
  {
    eqBandRBJ& band = mBands[b];
    band.SetSampleRate(rate);
    band.SetFreq(static_cast<int>(kBandFreqs[b]));
    band.SetGainDB(mBandGains[b].load(std::memory_order_relaxed));
    band.SetType(kStandardTypes[b]);
    band.SetQ(kStandardQ[b]);
    band.Enable(true);
  }
  // The high-pass keeps the frequency and Q set elsewhere; only its type and rate are refreshed
  // here.
  mBands[kHighPass].SetType(eqBandRBJ::kHighPass);
  mBands[kHighPass].SetSampleRate(rate);
}

void BalanceEQ::setNumChan(int chans)
{
  mNumChans.store(chans, std::memory_order_relaxed);
  for (eqBandRBJ& band : mBands)
    band.SetNumChans(chans);
}

void BalanceEQ::reset()
{
  // mWorker is set before the thread starts, so a running or finished thread is always cancelled
  // and joined before the collection it reads is replaced below.
  if (mWorker.load())
  {
    mCancel.store(true);
    if (mLearningThread.joinable())
      mLearningThread.join();
    mCancel.store(false);
  }
  mWorker.store(false);
  mLearning.store(false);
  mLearningEnabled.store(true);
  mStatus.store(kIdle, std::memory_order_relaxed);
  // The wait for steady loudness starts over with the collection, as in a new object.
  mStabilityCountdown = 2 * mSampleRate.load(std::memory_order_relaxed);
  if (mLearning.load())
    return; // an analysis started on another thread in the meantime

  const int chans = MeasuredChannels();
  // Emptying the collection also reserves chunk slots for the learn limit, so the audio thread
  // seldom has to grow the slot array.
  mAudioLearned.Assign(static_cast<std::size_t>(chans), mLearnLimit);
  mBufferFullReported = false;
  // The loudness of the audio thrown away goes with it: the next collection is measured by a
  // new meter, made here rather than by the first block on the audio thread, and the loudness
  // last read starts from its initial value.
  MakeAnalyzer(chans);
  mLastLoudness = 0.0;

  // Band state changes under the lock so that accessors and a worker never see a half-reset set of
  // bands.
  std::lock_guard<std::mutex> lock(mMutex);
  for (int b = 0; b < kNumBands; ++b)
  {
    mBandGains[b].store(0.0, std::memory_order_relaxed);
    mBands[b].SetGainDB(0.0);
    mBands[b].ResetState();
    mBandLevels[b].store(-48.0, std::memory_order_relaxed);
  }
  mBands[kHighPass].ResetState();
  mReferenceLevel = -100.0;
  mLearningEnabled.store(true);
  mStatus.store(kIdle, std::memory_order_relaxed);
}

void BalanceEQ::process(double** data, int frames) { processEQ(data, frames); }

void BalanceEQ::processEQ(double** data, int frames) { RunChain(mBands, data, frames, true); }

// The high-pass runs first, then bands 0 to 5 in order. The gains are read afresh from mBandGains
// on each call, so learned or set gains take effect on the next block. Only the live chain
// publishes the gains it used, for getBandScaledGainDB.
void BalanceEQ::RunChain(Bands& bands, double** data, int frames, bool live)
{
  if (data == nullptr || frames <= 0)
    return;
  bands[kHighPass].Process(data, frames);

  const double offset = mGainOffset.load(std::memory_order_relaxed);
  const double amount = mEqAmount.load(std::memory_order_relaxed);
  const double maxGain = mMaxGain.load(std::memory_order_relaxed);
  for (int b = 0; b < kNumBands; ++b)
  {
    double gain = mBandGains[b].load(std::memory_order_relaxed);
    if (offset < 0.0)
      gain += -offset * kNegativeWeights[b];
    else if (offset > 0.0)
      gain += offset * kPositiveWeights[b];
    // Amounts of 1 or more leave the gain unscaled. For example, an amount of 0.5 halves a 6 dB
    // gain to 3 dB before the ±maxGain clamp.
    if (amount < 1.0)
      gain *= amount;
    gain = std::max(std::min(gain, maxGain), -maxGain);
    if (live)
      mAppliedGains[b].store(gain, std::memory_order_relaxed);
    bands[b].SetGainDB(gain);
    bands[b].Process(data, frames);
  }
}

void BalanceEQ::processEQ(Audio audio)
{
  if (audio.empty())
    return;
  // The shortest channel sets the frame count, so no band reads past the end of any channel.
  std::size_t frames = audio[0].size();
  for (const std::vector<double>& channel : audio)
    frames = std::min(frames, channel.size());
  // Null entries up to the stereo pair the bands may read.
  std::vector<double*> pointers(std::max<std::size_t>(audio.size(), 2), nullptr);
  for (std::size_t j = 0; j < audio.size(); ++j)
    pointers[j] = audio[j].data();
  processEQ(pointers.data(), static_cast<int>(frames));
}

void BalanceEQ::prepareStandardEQ() { PrepareBands(mBands, false); }

// This restores standard types and Q on every band, which undoes the low-pass and band-pass types
// set while a band is measured. The parameter decides whether the high-pass's enable flag
// survives. The method takes no lock, so callers may hold mMutex while calling it.
void BalanceEQ::PrepareBands(Bands& bands, bool keepHighPassEnable)
{
  const int rate = mSampleRate.load(std::memory_order_relaxed);
  eqBandRBJ& highPass = bands[kHighPass];
  highPass.SetType(eqBandRBJ::kHighPass);
  highPass.SetSampleRate(rate);
  if (!keepHighPassEnable)
    highPass.Enable(true);
  for (int b = 0; b < kNumBands; ++b)
  {
    eqBandRBJ& band = bands[b];
    band.SetType(kStandardTypes[b]);
    band.SetQ(kStandardQ[b]);
    band.SetGainDB(mBandGains[b].load(std::memory_order_relaxed));
    band.SetSampleRate(rate);
    band.SetFreq(static_cast<int>(kBandFreqs[b]));
    band.Enable(true);
  }
}

// This stays true from a reset until an analysis ends or a manual setter turns learning off.
bool BalanceEQ::isLearning() const { return mLearningEnabled.load() || mLearning.load(); }

double BalanceEQ::getBandLUFS(int band)
{
  std::lock_guard<std::mutex> lock(mMutex);
  return IsBand(band) ? mBandLevels[band].load(std::memory_order_relaxed) : 0.0;
}

double BalanceEQ::getBandGainDB(int band)
{
  std::lock_guard<std::mutex> lock(mMutex);
  return IsBand(band) ? mBandGains[band].load(std::memory_order_relaxed) : 0.0;
}

// No lock is taken here: the values are atomics written by the audio thread in RunChain.
double BalanceEQ::getBandScaledGainDB(int band) const
{
  return IsBand(band) ? mAppliedGains[band].load(std::memory_order_relaxed) : 0.0;
}

void BalanceEQ::setBandGainDB(int band, double gainDB)
{
  if (!IsBand(band))
    return;
  std::lock_guard<std::mutex> lock(mMutex);
  mBandGains[band].store(gainDB, std::memory_order_relaxed);
  // The bands are rebuilt at once so the new gain is applied. Learning then stops, so a later
  // analysis cannot overwrite the manual value.
  prepareStandardEQ();
  mLearningEnabled.store(false);
  mStatus.store(kDone, std::memory_order_relaxed);
}

void BalanceEQ::setBandLUFS(int band, double lufs)
{
  if (!IsBand(band))
    return;
  std::lock_guard<std::mutex> lock(mMutex);
  mBandLevels[band].store(lufs, std::memory_order_relaxed);
  mLearningEnabled.store(false);
  mStatus.store(kDone, std::memory_order_relaxed);
}

double BalanceEQ::getHPFreq()
{
  std::lock_guard<std::mutex> lock(mMutex);
  const eqBandRBJ& highPass = mBands[kHighPass];
  // A disabled high-pass reads as -1, which is the same value setHPFreq treats as off.
  return highPass.IsEnabled() ? static_cast<double>(highPass.GetFreq()) : -1.0;
}

void BalanceEQ::setHPFreq(double freq)
{
  std::lock_guard<std::mutex> lock(mMutex);
  eqBandRBJ& highPass = mBands[kHighPass];
  if (freq >= 0.0)
  {
    highPass.Enable(true);
    // The value is capped before conversion because turning a double beyond INT_MAX into int is
    // undefined.
    highPass.SetFreq(static_cast<int>(std::min(freq, static_cast<double>(INT_MAX))));
  }
  else
  {
    highPass.Enable(false);
  }
  prepareStandardEQ(); // enables the high-pass again
  mLearningEnabled.store(false);
}

double BalanceEQ::getBandFreq(int band)
{
  std::lock_guard<std::mutex> lock(mMutex);
  return IsBand(band) ? static_cast<double>(mBands[band].GetFreq()) : 0.0;
}

double BalanceEQ::getBandQ(int band)
{
  std::lock_guard<std::mutex> lock(mMutex);
  return IsBand(band) ? mBands[band].GetQ() : 0.0;
}

eqBandRBJ::EFilterType BalanceEQ::getBandFilterType(int band)
{
  std::lock_guard<std::mutex> lock(mMutex);
  return IsBand(band) ? mBands[band].GetType() : eqBandRBJ::kPeakingEQ;
}

// Ties keep the lower band. For example, 1000 Hz is 800, 600 and 200 Hz from the first three
// bands, so it maps to band 2 (800 Hz).
int BalanceEQ::nearestBand(double freq)
{
  int nearest = 0;
  double nearestDistance = std::min(std::fabs(freq - kBandFreqs[0]), 1e8);
  for (int b = 1; b < kNumBands; ++b)
  {
    const double distance = std::fabs(freq - kBandFreqs[b]);
    if (distance < nearestDistance)
    {
      nearest = b;
      nearestDistance = distance;
    }
  }
  return nearest;
}

// A band more than 10 dB below the reference band gets no correction. For example, with reference
// -35, target -33 and max gain 12: a level of -40 gives clamp(7) = 7 dB, while a level of -50 is
// at or below -45 and gives 0.
double BalanceEQ::learnedBandGain(double level, double referenceLevel, double target, double maxGain)
{
  if (referenceLevel - 10.0 >= level)
    return 0.0;
  return std::max(std::min(target - level, maxGain), -maxGain);
}

double BalanceEQ::normalisationGain(double loudness)
{
  // The correction is capped at +30 dB, so a near-silent reading cannot produce an unbounded gain.
  return std::exp(std::min(kTargetLUFS - loudness, 30.0) * 0.1151292546497);
}

// --- collected audio ------------------------------------------------------------------------

void BalanceEQ::LearnedAudio::Assign(std::size_t chans, std::size_t limit)
{
  // Clearing first means that no chunk from an earlier collection survives a change in channel
  // count.
  mChannels.clear();
  mChannels.resize(chans);
  // The limit may be passed by up to one block; a few spare entries cover ordinary blocks.
  const std::size_t chunks = limit / kChunkFrames + 4;
  for (Channel& channel : mChannels)
    channel.chunks.reserve(chunks);
}

void BalanceEQ::LearnedAudio::Append(std::size_t ch, const double* data, std::size_t frames)
{
  Channel& channel = mChannels[ch];
  while (frames > 0)
  {
    const std::size_t offset = channel.frames % kChunkFrames;
    // A new chunk is allocated only when the write position sits at a chunk boundary and every
    // existing chunk is full. Writes that end mid-chunk continue in that chunk on the next call.
    if (offset == 0 && channel.frames / kChunkFrames == channel.chunks.size())
      channel.chunks.push_back(std::make_unique_for_overwrite<double[]>(kChunkFrames));
    const std::size_t piece = std::min(frames, kChunkFrames - offset);
    std::copy(data, data + piece, channel.chunks[channel.frames / kChunkFrames].get() + offset);
    channel.frames += piece;
    data += piece;
    frames -= piece;
  }
}

void BalanceEQ::LearnedAudio::CopyTo(std::size_t ch, std::size_t start, std::size_t frames, double* out) const
{
  const Channel& channel = mChannels[ch];
  // The copy is clamped to what was stored. A start at or past the end copies nothing and leaves
  // `out` untouched.
  frames = start < channel.frames ? std::min(frames, channel.frames - start) : 0;
  while (frames > 0)
  {
    const std::size_t offset = start % kChunkFrames;
    const std::size_t piece = std::min(frames, kChunkFrames - offset);
    const double* chunk = channel.chunks[start / kChunkFrames].get() + offset;
    std::copy(chunk, chunk + piece, out);
    out += piece;
    start += piece;
    frames -= piece;
  }
}

void BalanceEQ::LearnedAudio::Scale(std::size_t ch, std::size_t frames, double gain)
{
  Channel& channel = mChannels[ch];
  frames = std::min(frames, channel.frames);
  // Scaling always begins at frame 0 and walks chunk by chunk until the requested count is used
  // up.
  for (std::size_t c = 0; frames > 0; ++c)
  {
    const std::size_t piece = std::min(frames, kChunkFrames);
    double* chunk = channel.chunks[c].get();
    for (std::size_t i = 0; i < piece; ++i)
      chunk[i] *= gain;
    frames -= piece;
  }
}

// --- learning -----------------------------------------------------------------------------

void BalanceEQ::EnsureAnalyzer(int chans)
{
  // A meter left from a collection with another channel count or rate would measure the wrong
  // thing: measure afresh instead.
  if (mLUFSAnalyzer && mAnalyzerChans == chans && mAnalyzerRate == mSampleRate.load(std::memory_order_relaxed))
    return;
  MakeAnalyzer(chans);
}

// The meter is rebuilt with the current rate and recorded with its channel count, so
// EnsureAnalyzer can tell when it no longer matches.
void BalanceEQ::MakeAnalyzer(int chans)
{
  const int rate = mSampleRate.load(std::memory_order_relaxed);
  mLUFSAnalyzer = std::make_unique<AutoGainLUFSIntegrated>(chans, rate);
  mAnalyzerChans = chans;
  mAnalyzerRate = rate;
  mLUFSAnalyzer->SetGateLevel(kMeterGate);
  mLUFSAnalyzer->SetTargetLevel(kTargetLUFS);
}

void BalanceEQ::learn(double** audioData, int frames)
{
  if (!mLearningEnabled.load())
    return;
  if (audioData == nullptr)
  {
    Say(std::cerr, "ERROR: audioData is null in learn()");
    return;
  }
  // Each channel counts only over the frames the finite-run helper reports, so a frame with a
  // non-finite sample in any channel is skipped for every channel.
  const int chans = MeasuredChannels();

  // Frames holding a sample that is not finite are left out: they are neither stored nor measured
  // (the meter leaves them out itself).
  int usable = 0;
  double peak = 0.0;
  DspUtils::ForEachFiniteRun(audioData, chans, frames, [&](int start, int count) {
    usable += count;
    for (int j = 0; j < chans; ++j)
      if (audioData[j] != nullptr)
        for (int i = start; i < start + count; ++i)
          peak = std::max(peak, std::fabs(audioData[j][i]));
  });
  // An empty block has a usable count of 0 but is not reported as non-finite. Its peak of 0 is
  // floored to 1e-9 and falls to the silence gate below.
  if (usable == 0 && frames > 0 && chans > 0)
  {
    mStatus.store(kNothingFinite, std::memory_order_relaxed);
    return;
  }
  // Gate: blocks below -90 dBFS are neither stored nor measured.
  if (std::log(std::max(peak, 1e-9)) * 8.685889638065037 < -90.0)
  {
    mStatus.store(kIdle, std::memory_order_relaxed);
    return;
  }

  const std::size_t arrays = static_cast<std::size_t>(chans);
  // A change in channel count drops what was collected and starts again.
  if (mAudioLearned.Channels() != arrays)
    mAudioLearned.Assign(arrays, mLearnLimit);
  // The check uses channel 0 only, and it fires on the first call after that channel has passed
  // the limit.
  if (arrays > 0 && mAudioLearned.Frames(0) > mLearnLimit)
  {
    // Full: what has been collected is analysed, once.
    if (!mBufferFullReported)
      Say(std::cout, "WARNING: Learning buffer full, processing with current data");
    mBufferFullReported = true;
    // The analysis runs only if a meter has measured something. StartAnalysis turns learning off,
    // so later calls return at the top.
    if (mLUFSAnalyzer)
      StartAnalysis();
    return;
  }
  const auto append = [&](int start, int count) {
    for (std::size_t j = 0; j < arrays; ++j)
      if (audioData[j] != nullptr)
        mAudioLearned.Append(j, audioData[j] + start, static_cast<std::size_t>(count));
  };
  if (usable == frames)
    append(0, frames); // finite throughout: no second look
  else
    DspUtils::ForEachFiniteRun(audioData, chans, frames, append);
  mStatus.store(kCollecting, std::memory_order_relaxed);

  EnsureAnalyzer(chans);
  // The inline path starts the analysis on the first block that passes the gates, using only the
  // audio stored up to that point.
  if (mInlineLearning)
  {
    // Inline: the analysis runs at once on this block, on this thread.
    Say(std::cout, "   Measuring audio LUFS...");
    mLUFSAnalyzer->Process(audioData, frames);
    Say(std::cout, " Done!");
    StartAnalysis();
    return;
  }

  // Threaded: start once the rounded loudness has held still for two seconds of audio.
  mLUFSAnalyzer->Process(audioData, frames);
  // The reading is rounded to 0.1 LU, so small changes below that size do not restart the wait.
  const double loudness = std::round(10.0 * mLUFSAnalyzer->GetMaxInputLevel()) * 0.1;
  if (loudness != mLastLoudness)
  {
    // The block that changes the reading does not count towards the wait. For example, at 48000
    // Hz, 96000 usable frames must follow at one rounded reading, which is about 188 blocks of 512
    // frames.
    mStabilityCountdown = 2 * mSampleRate.load(std::memory_order_relaxed);
    mLastLoudness = loudness;
    return;
  }
  mStatus.store(kWaiting, std::memory_order_relaxed);
  mStabilityCountdown -= usable;
  if (mStabilityCountdown > 0)
    return;
  StartAnalysis();
}

void BalanceEQ::StartAnalysis()
{
  // Guarding on both flags means that a second call, such as one from each learn() after the
  // buffer fills, starts no second analysis.
  if (mLearning.load() || mWorker.load())
    return;
  // Learning is turned off before work begins, so learn() stops adding to the collection the
  // worker is about to read.
  mLearningEnabled.store(false);
  mLearning.store(true);
  if (mInlineLearning)
  {
    mLearningStart = mClock();
    learnWorker();
    return;
  }
  mWorker.store(true);
  mCancel.store(false);
  mLearningStart = mClock();
  // An earlier worker has already cleared its flags by this point, so this join waits only for
  // that thread to exit.
  if (mLearningThread.joinable())
    mLearningThread.join(); // an earlier analysis has ended
  mLearningThread = std::thread(&BalanceEQ::learnWorker, this);
}

// An empty channel produces a warning but fails the check only if it lies among the first `chans`
// channels. Every measured channel must hold at least `frames` frames.
bool BalanceEQ::CollectedChannelsValid(int chans, std::size_t frames) const
{
  const std::size_t count = std::min(mAudioLearned.Channels(), static_cast<std::size_t>(kMaxChannels));
  for (std::size_t j = 0; j < count; ++j)
    if (mAudioLearned.Frames(j) == 0)
      std::cerr << "WARNING: Channel " << j << " is empty or out of bounds" << std::endl;
  if (chans < 1 || chans > kMaxChannels || static_cast<std::size_t>(chans) > mAudioLearned.Channels())
    return false;
  for (int j = 0; j < chans; ++j)
    if (mAudioLearned.Frames(static_cast<std::size_t>(j)) < frames)
      return false;
  return true;
}

// With the limit switched off, the analysis never times out.
bool BalanceEQ::TimeIsUp() const
{
  return mTimeLimitOn && DspUtils::TimeLimitReached(mClock, mLearningStart, mTimeLimitSeconds);
}

void BalanceEQ::FinishStoppedAnalysis(EStatus status)
{
  Say(std::cout, "Learning cancelled or timed out");
  mStatus.store(status, std::memory_order_relaxed);
  // mLearningEnabled stays false, as StartAnalysis left it, so collection resumes only after a
  // reset.
  mLearning.store(false);
  mWorker.store(false);
}

void BalanceEQ::learnWorker()
{
  // A cancel that arrives before any work leaves the collection and the gains as they were.
  if (mCancel.load())
  {
    mStatus.store(kIdle, std::memory_order_relaxed);
    mLearning.store(false);
    mWorker.store(false);
    return;
  }
  if (!mLUFSAnalyzer)
  {
    Say(std::cerr, "ERROR: mLUFSAnalyzer is null in learnWorker");
    return;
  }
  // The gain that brings the integrated loudness of everything collected to -24 LUFS. (The
  // meter's smoothed gain would depend on how the audio arrived: it is driven towards +30 dB
  // while the meter still reads its floor.)
  const double normalisation = normalisationGain(mLUFSAnalyzer->GetMaxInputLevel());
  // Releasing the meter means the next collection gets a fresh one through EnsureAnalyzer.
  mLUFSAnalyzer.reset();

  if (mAudioLearned.Channels() == 0 || mAudioLearned.Frames(0) == 0)
  {
    Say(std::cerr, "ERROR: mAudioLearned is empty in learnWorker");
    return;
  }
  const int chans = MeasuredChannels();
  const std::size_t frames = mAudioLearned.Frames(0);
  if (!CollectedChannelsValid(chans, frames))
  {
    Say(std::cerr, "ERROR: Invalid channel pointers after assignDataToPtr");
    return;
  }

  // The collection is normalised in place, so every band level below is measured at the common
  // loudness.
  for (int j = 0; j < chans; ++j)
    mAudioLearned.Scale(static_cast<std::size_t>(j), frames, normalisation);

  mStatus.store(kAnalysingSpectrum, std::memory_order_relaxed);
  findPeakFrequency();
  const int startBand = nearestBand(mPeakFreq);
  mStatus.store(kEvaluatingBands, std::memory_order_relaxed);

  // Bands are measured starting from the one nearest the peak, wrapping around. For example, a
  // start band of 2 gives the order 2, 3, 4, 5, 0, 1, so the reference level is always set before
  // any other band is compared with it.
  for (int step = 0; step < kNumBands; ++step)
  {
    // A cancelled analysis is followed by a reset; one that ran out of time says that the bands
    // from here on were not learned.
    if (mCancel.load())
    {
      FinishStoppedAnalysis(kDone);
      return;
    }
    if (TimeIsUp())
    {
      FinishStoppedAnalysis(kTimedOut);
      return;
    }
    const int band = (startBand + step) % kNumBands;

    Say(std::cout, "Prepare EQ");
    // Each band gets a new chain, so filter state and the changed type of one measurement never
    // reach the next.
    const std::unique_ptr<Bands> chain = MakeEvaluationChain();
    Say(std::cout, "done");
    Say(std::cout, "Evaluate band level");
    const double level = MeasureCollection(*chain, band, chans, frames);
    Say(std::cout, "done");

    // The lock covers only the stores for this band. It is released at the end of each iteration,
    // so accessors are not held off for the whole analysis.
    std::lock_guard<std::mutex> lock(mMutex);
    mBandLevels[band].store(level, std::memory_order_relaxed);
    if (band == startBand)
      mReferenceLevel = level;
    mBandGains[band].store(learnedBandGain(level, mReferenceLevel, kBandTargets[band], getMaxGain()),
                           std::memory_order_relaxed);
  }

  std::lock_guard<std::mutex> lock(mMutex);
  PrepareBands(mBands, true); // a high-pass the peak search disabled stays disabled
  mStatus.store(kDone, std::memory_order_relaxed);
  mLearning.store(false);
  mLearningEnabled.store(false);
  mWorker.store(false);
}

void BalanceEQ::findPeakFrequency()
{
  const int rate = mSampleRate.load(std::memory_order_relaxed);
  const int size = FFTSizeFor(rate);
  const double binWidth = static_cast<double>(rate) / static_cast<double>(size);
  const auto n = static_cast<std::size_t>(size);
  std::vector<double> window(n, 0.0);
  std::vector<std::complex<float>> spectrum(n);
  std::vector<double> magnitudes(n, 0.0);

  // Only channels that were both collected and measured are summed into the mono signal.
  const std::size_t chans = std::min(static_cast<std::size_t>(MeasuredChannels()), mAudioLearned.Channels());
  const std::size_t frames = chans > 0 ? mAudioLearned.Frames(0) : 0;
  const double step = 2.0 * std::numbers::pi / static_cast<double>(size - 1);

  double peakMagnitude = 0.0;
  int peakBin = 0;
  std::size_t filled = 0;
  // The signal is cut into back-to-back chunks of n frames, and a trailing partial chunk is never
  // transformed. With fewer than n frames the peak stays at bin 0, which gives 0 Hz and disables
  // the high-pass.
  for (std::size_t i = 0; i < frames; ++i)
  {
    double mono = 0.0;
    for (std::size_t j = 0; j < chans; ++j)
      if (i < mAudioLearned.Frames(j))
        mono += mAudioLearned.At(j, i);
    window[filled++] = mono;
    if (filled < n)
      continue;
    filled = 0;

    // Symmetric Hann window, then an unscaled transform of the chunk.
    for (std::size_t j = 0; j < n; ++j)
    {
      const auto theta = static_cast<float>(static_cast<double>(j) * step);
      window[j] *= 0.5 - 0.5 * std::cos(theta);
      spectrum[j] = {static_cast<float>(window[j]), 0.0f};
    }
    DspUtils::PerformFFT(spectrum.data(), size);
    // Only bins below n / 2 are searched. The peak is the largest magnitude over all chunks, and
    // its bin is kept.
    for (std::size_t k = 0; k < n / 2; ++k)
    {
      const float re = spectrum[k].real();
      const float im = spectrum[k].imag();
      const float power = re * re + im * im;
      const float magnitude = power < FLT_MIN ? 0.0f : std::sqrt(power);
      magnitudes[k] = static_cast<double>(magnitude) * 2.0 / static_cast<double>(size);
      if (magnitudes[k] > peakMagnitude)
      {
        peakMagnitude = magnitudes[k];
        peakBin = static_cast<int>(k);
      }
    }
  }
  // The real bin width: a whole number of Hz would put every peak up to 7 % low.
  mPeakFreq = peakBin * binWidth;

  std::lock_guard<std::mutex> lock(mMutex);
  eqBandRBJ& highPass = mBands[kHighPass];
  // For example, at 44100 Hz and size 4096, bins 0 to 9 (below about 107.7 Hz) count as a low peak
  // and turn the high-pass off.
  if (mPeakFreq <= 100.0)
  {
    highPass.Enable(false);
    return;
  }
  // The high-pass goes to the lowest bin within 15 dB of the peak (in the last chunk).
  const double threshold =
    std::exp(std::log(std::max(magnitudes[peakBin], 1e-9)) * 0.9999999999999802 - 1.7269388197455);
  // The search starts at bin 1, so the DC bin never sets the high-pass frequency.
  for (std::size_t k = 1; k < n / 2; ++k)
  {
    if (magnitudes[k] >= threshold)
    {
      highPass.Enable(true);
      // The frequency is truncated to whole Hz. For example, bin 3 at 44100 Hz gives 32.3 Hz,
      // which becomes 32.
      highPass.SetFreq(static_cast<int>(binWidth * static_cast<double>(k)));
      return;
    }
  }
}

std::unique_ptr<BalanceEQ::Bands> BalanceEQ::MakeEvaluationChain()
{
  auto chain = std::make_unique<Bands>();
  const int chans = mNumChans.load(std::memory_order_relaxed);
  for (eqBandRBJ& band : *chain)
    band.SetNumChans(chans);
  const eqBandRBJ& liveHighPass = mBands[kHighPass];
  eqBandRBJ& highPass = (*chain)[kHighPass];
  // The chain copies the live high-pass settings, including one the peak search set or disabled,
  // so each band is measured after the same low cut that will be applied.
  highPass.SetQ(liveHighPass.GetQ());
  highPass.SetFreq(liveHighPass.GetFreq());
  highPass.Enable(liveHighPass.IsEnabled());
  PrepareBands(*chain, true);
  return chain;
}

double BalanceEQ::evaluateBandLevel(int band, Audio audio)
{
  return MeasureBand(*MakeEvaluationChain(), band, std::move(audio));
}

double BalanceEQ::MeasureBand(Bands& chain, int band, Audio audio)
{
  chain[band].SetType(kEvaluationTypes[band]);
  chain[band].SetQ(kEvaluationQ[band]);
  // The filters run on the pointers that assignDataToPtr builds from `audio`, so they work in
  // place on this copy of the audio.
  assignDataToPtr(&audio);
  if (!audio.empty())
    RunChain(chain, mChannelPtrs.data(), static_cast<int>(audio[0].size()), false);

  const int chans = MeasuredChannels();
  AutoGainLUFSIntegrated meter(chans, mSampleRate.load(std::memory_order_relaxed));
  meter.SetGateLevel(kMeterGate);
  if (!audio.empty() && !audio[0].empty())
  {
    // The pointer table has at least as many entries as the meter has channels, and any channel
    // that is missing or empty stays null.
    std::vector<double*> pointers(std::max(static_cast<std::size_t>(std::max(chans, 0)), audio.size()), nullptr);
    for (std::size_t j = 0; j < audio.size(); ++j)
      pointers[j] = audio[j].empty() ? nullptr : audio[j].data();
    meter.Process(pointers.data(), static_cast<int>(audio[0].size()));
  }
  return meter.GetMaxInputLevel();
}

double BalanceEQ::MeasureCollection(Bands& chain, int band, int chans, std::size_t frames)
{
  chain[band].SetType(kEvaluationTypes[band]);
  chain[band].SetQ(kEvaluationQ[band]);
  AutoGainLUFSIntegrated meter(chans, mSampleRate.load(std::memory_order_relaxed));
  meter.SetGateLevel(kMeterGate);

  // Every filter and the meter carry their state from block to block, so measuring block by
  // block gives what one pass over a copy of the whole collection gives, without the copy.
  constexpr std::size_t kBlockFrames = 8192;
  const auto count = static_cast<std::size_t>(chans);
  std::vector<double> work(count * kBlockFrames);
  // The worker has already limited chans to kMaxChannels through CollectedChannelsValid, so this
  // fixed table is large enough.
  std::array<double*, kMaxChannels> pointers{};
  for (std::size_t start = 0; start < frames; start += kBlockFrames)
  {
    const std::size_t piece = std::min(kBlockFrames, frames - start);
    for (std::size_t j = 0; j < count; ++j)
    {
      pointers[j] = work.data() + j * kBlockFrames;
      mAudioLearned.CopyTo(j, start, piece, pointers[j]);
    }
    RunChain(chain, pointers.data(), static_cast<int>(piece), false);
    meter.Process(pointers.data(), static_cast<int>(piece));
  }
  return meter.GetMaxInputLevel();
}

void BalanceEQ::assignDataToPtr(Audio* data)
{
  if (data == nullptr || data->empty())
  {
    Say(std::cerr, "ERROR: assignDataToPtr called with null or empty data");
    return;
  }
  // At most kMaxChannels entries are written. Any entries past the given channels keep their
  // earlier values.
  const std::size_t count = std::min(data->size(), static_cast<std::size_t>(kMaxChannels));
  for (std::size_t j = 0; j < count; ++j)
  {
    std::vector<double>& channel = (*data)[j];
    if (channel.empty())
    {
      std::cerr << "WARNING: Channel " << j << " is empty or out of bounds" << std::endl;
      mChannelPtrs[j] = nullptr;
    }
    else
    {
      mChannelPtrs[j] = channel.data();
    }
  }
}
