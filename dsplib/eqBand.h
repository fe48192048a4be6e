#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>

namespace Dsp
{
class Filter;
class BiquadBase;
class DirectFormII;
struct SteadySection;
} // namespace Dsp

// One equaliser band: a single filter of one of fifteen types, run in place over one or two
// channels of 64-bit samples.
//
// Every type has a normal and a hear-only design per channel, all built up front, so switching the
// type, frequency, Q or gain never allocates. Frequency and Q apply at once; a gain, a type change
// and a rebuild wait for the next Process (or GetMagAtFreq), so several gain changes between two
// blocks cost one redesign. Every design glides to a change over a tenth of a second.
//
// Locks: applying a frequency, Q or gain to the designs holds mMutex, one mutex shared by every band
// of the process. The setters for frequency and Q apply at once, and Process applies whatever is
// waiting (and, with the analog emulation on, applies all three in every block), so a block that
// follows a change takes that mutex; a block with nothing to apply takes no lock. Nothing guards
// the filtering itself: an owner that configures the band from another thread than the one
// processing must keep the two apart itself.
class eqBand
{
public:
  enum EFilterType : int32_t
  {
    kLowPass = 0,
    kButterworthLowPass = 1,
    kHighPass = 2,
    kButterworthHighPass = 3,
    kPeakingEQ = 4,
    kButterworthPeakingEQ = 5,
    kLowShelf = 6,
    kButterworthLowShelf = 7,
    kHighShelf = 8,
    kButterworthHighShelf = 9,
    kBandPass = 10,
    kButterworthBandPass = 11,
    kBandStop = 12,
    kAllPass = 13,
    kTilt = 14,
    kNumFilterTypes = 15
  };

  // Meaningful with two channels only; any other value processes the channels as they arrive.
  enum ESource : int32_t
  {
    kStereo = 0,
    kMid = 1,
    kSide = 2
  };

  static constexpr int kMaxChans = 2;

  eqBand();
  // Virtual although owners hold the concrete type: the band has virtual operations, and a
  // derived band deleted through this type must not leak.
  virtual ~eqBand();

  eqBand(const eqBand&) = delete;
  eqBand& operator=(const eqBand&) = delete;

  // Rebuilds every design for the rate (0 or less means 44100), even when it is unchanged.
  void SetSampleRate(int rate);
  // Takes effect at the next SetSampleRate; counts outside 1..2 are clamped into it.
  void SetNumChans(int n);

  // Types outside kLowPass..kTilt are refused: the band keeps its current type.
  virtual void SetType(EFilterType t);
  void SetFreq(int hz);
  void SetQ(double q);
  void SetGainDB(double db);
  void SetOrder(int n);
  void SetHearOnlyFilter(bool on);
  void Enable(bool on);
  void SetMute(bool on);
  void EnableSaturation(bool on);
  void EnableAnalogEmulation(bool on);
  void SetSource(ESource source);
  void SetSaturationAmount(double amount);

  // Filters n frames in place; one pointer per channel of the current channel count.
  void Process(double* const* channels, int n);
  // Clears the filter state of the current type's normal designs.
  void ResetState();
  // Magnitude of the band's response at hz (of the target settings, not of a glide in progress).
  double GetMagAtFreq(double hz);

  // Side-by-side processing, for owners that run several bands in one loop. Does what Process does
  // before it filters (pending changes applied); when the block would then only run each channel
  // through one fixed section, hands out one section per channel and answers the channel count.
  // Running those sections over the block with Direct Form II's arithmetic and then flushing their
  // states (Dsp::DirectFormII::flushTiny) is then the same, to the bit, as Process. Answers 0 when
  // the block must go through Process (muted, disabled, gliding, or with any stage besides the filter).
  int PrepareSteadyBlock(Dsp::SteadySection* sections);

  int GetFreq() const { return mFreq; }
  double GetGainDB() const;
  double GetQ() const;
  EFilterType GetType() const { return mType; }
  ESource GetSource() const { return mSource; }
  bool IsEnabled() const { return mEnabled; }
  bool IsMute() const { return mMute; }
  bool IsHearOnlyFilter() const { return mHearOnly; }
  bool IsSaturationEnabled() const { return mSaturation; }
  bool IsAnalogEmulationEnabled() const { return mAnalogEmulation; }

protected:
  // Apply the stored frequency, Q and gain to the current type's designs (with the analog
  // emulation's modulation); each clears its own pending flag.
  virtual void DoSetFreq();
  virtual void DoSetQ();
  virtual void DoSetGain();

  void InitFilters();

  struct EnvelopeFollower
  {
    double value = 0.0;
    int32_t rate = 0;
    double rise = 0.0;
    double fall = 0.0;
  };

  using Design = std::unique_ptr<Dsp::Filter>;

  int32_t mSampleRate = 44100;
  int32_t mNumChans = 2;
  bool mFreqPending = false;
  bool mQPending = false;
  bool mGainPending = false;
  int32_t mFreq = 1000;
  int32_t mOrder = 2;
  double mGainDB = 0.0;
  double mQ = 0.707;
  ESource mSource = kStereo;
  EFilterType mType = kPeakingEQ;
  bool mEnabled = false;
  bool mSaturation = false;
  bool mAnalogEmulation = false;
  bool mMute = false;
  bool mHearOnly = false;
  double mSaturationAmount = 1.0;
  double mDetune[kMaxChans] = {};
  // The detune draws of every build come from the band's own generator, seeded once when the band is
  // made: a rebuild on the audio thread never takes the standard library's process-wide lock.
  std::minstd_rand mDetuneGenerator;
  double mPeak[kMaxChans] = {};
  EnvelopeFollower mEnvelope[kMaxChans];
  Design mFilters[kNumFilterTypes][kMaxChans];
  Design mHearOnlyFilters[kNumFilterTypes][kMaxChans];
  Design mTiltHighPass[kMaxChans];
  Design mTiltLowPass[kMaxChans];
  std::mutex mInstanceMutex;

  // Serialises the parameter application of every band in the process.
  static std::mutex mMutex;

private:
  // What the last PrepareSteadyBlock handed out for a channel, with the design it came from and that
  // design's change count then: unchanged, the next block hands out the same without asking.
  struct SteadyRun
  {
    const Dsp::Filter* design = nullptr;
    std::uint64_t changes = 0;
    const Dsp::BiquadBase* section = nullptr;
    Dsp::DirectFormII* state = nullptr;
  };
  SteadyRun mSteadyRun[kMaxChans];

  void ApplyPending();
  void FilterChannel(double* samples, int n, int ch);
  void FilterBothChannels(double* const* channels, int n);
  double TiltShelfGain() const;
  Dsp::Filter& TiltHearOnlyDesign(int ch) const;
  void SetOrderOnNormalDesigns(int order);
  bool KeepsTheLowerSpectrum(const Dsp::Filter& design) const;
};
