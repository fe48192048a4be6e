#pragma once

#include <array>
#include <vector>

// Multichannel compressor working in place. The gain computer runs in the natural-log amplitude
// domain with a soft knee; the detector follows the channel mean of the input (feed-forward),
// of the output (feedback, one buffer length late) or of an external side chain, as |x|, a
// peak-hold follower or a sliding-window RMS. Attack, release, threshold, knee and make-up gain
// can each be set by hand or derived from running statistics of the signal.
//
// A sample that is not finite poisons the block it is in, not the next one: what it left in the
// running state is cleared at the end of the block. Reset leaves the compressor as a new one with
// its settings (a new one starts in that state).
class Compressor
{
public:
  enum SidechainDetectionMode
  {
    kDetectAbsolute = 0,
    kDetectPeakHold = 1,
    kDetectRMS = 2
  };

  static constexpr int kMaxRMSWindow = 8192;

  Compressor(double minAttackMs, double maxTimeMs, double minReleaseMs, double unused);

  void Process(double** data, int frames);
  double ProcessSidechain(double x);
  double ProcessPeakDetection(double x);
  double ProcessRMSDetection(double x);
  void UpdateRMSWindow(double x);
  double CalculateRMSFromWindow();
  void Reset();

  void SetAttack(double ms) { mAttack = ms; }
  void SetRelease(double ms);
  void SetThreshold(double dB);
  void SetRatio(double ratio) { mRatio = ratio; }
  void SetGain(double dB);
  void SetKneeWidth(double dB);
  void SetAutoAttack(bool on) { mAutoAttack = on; }
  void SetAutoRelease(bool on) { mAutoRelease = on; }
  void SetAutoThreshold(bool on) { mAutoThreshold = on; }
  void SetAutoKnee(bool on) { mAutoKnee = on; }
  void SetAutoGain(bool on) { mAutoGain = on; }
  void SetSamplerate(double rate);
  void SetBlockSize(int frames);
  void SetNumChans(int chans) { mNumChans = chans; }
  void SetExternalSidechain(bool on) { mExternalSidechain = on; }
  void SetExternalSidechainBuffer(double** buffer) { mExternalBuffer = buffer; }
  void SetFeedback(bool on) { mFeedback = on; }
  void SetSidechainDetectionMode(SidechainDetectionMode mode);
  void SetRMSWindowSize(int size);
  void SetRMSWindowTimeMs(double ms);
  void SetPeakHoldTime(double ms);
  void SetDualReleaseEnabled(bool on);
  void SetDualReleaseRatio(double ratio);
  void SetDualReleaseTime2(double ms);

  double GetGainReduction() const;
  double GetSideChainLevel() const { return mSideChainLevel; }
  SidechainDetectionMode GetSidechainDetectionMode() const { return mMode; }
  int GetRMSWindowSize() const { return mRMSWindowSize; }
  double GetPeakHoldTime() const { return mHoldTime; }
  double GetCurrentPeakLevel() const { return mMode == kDetectPeakHold ? mPeakLevel : 0.0; }
  double GetCurrentRMSLevel() const { return mMode == kDetectRMS ? mRMSLevel : 0.0; }
  bool IsDualReleaseEnabled() const { return mDualRelease; }
  double GetDualReleaseRatio() const { return mDualReleaseRatio; }
  double GetDualReleaseTime2() const { return mRelease2; }
  double GetReleaseTimeMs() const { return mRelease; }
  bool IsExternalSidechainEnabled() const { return mExternalSidechain; }
  bool IsFeedbackEnabled() const { return mFeedback; }

private:
  bool ExternalInUse() const
  {
    return mExternalSidechain && mExternalBuffer != nullptr && mExternalBuffer[0] != nullptr;
  }
  void ScanStatistics(double** source, int frames);
  void UpdateTimes();
  void ClearRMSWindow();
  // Each running value that is no longer finite back to its value after Reset; the side-chain
  // buffer, which feedback reads in the next block, back to zeros. One check in the usual case.
  void ClearNonFiniteState();
  static double ChannelMean(double** channels, int chans, int frame);

  double mSampleRate = 44100.0;
  int mEnvelopeRate = 44100;
  double mAttack = 100.0;
  double mRelease = 100.0;
  double mThresholdLog = 0.0;
  double mRatio = 0.0;
  double mKnee = 0.0;
  double mMakeUp = 0.0;
  bool mAutoAttack = false;
  bool mAutoRelease = false;
  bool mAutoThreshold = false;
  bool mAutoKnee = false;
  bool mAutoGain = false;
  bool mExternalSidechain = false;
  double** mExternalBuffer = nullptr;
  bool mFeedback = false;
  int mNumChans = 0;
  SidechainDetectionMode mMode = kDetectAbsolute;

  double mPeakLevel = 0.0;
  double mHoldTime = 10.0;
  int mHoldLength = 441;
  int mHoldCounter = 0;

  // Sliding RMS window: a fixed ring of squared values, so detection never allocates.
  int mRMSWindowSize = 1024;
  std::array<double, kMaxRMSWindow + 1> mRMSRing{};
  int mRMSHead = 0;
  int mRMSCount = 0;
  double mRMSSum = 0.0;
  double mRMSLevel = 0.0;

  bool mDualRelease = false;
  double mDualReleaseRatio = 3.0;
  double mRelease2 = 300.0;

  std::vector<double> mSideChainBuffer;
  double mBlockMinGain = 1.0;
  double mSideChainLevel = 0.0;
  double mEnvelope = 0.0;
  double mEnvelope2 = 0.0;
  double mAttackCoeff = 0.0;
  double mReleaseCoeff = 0.0;
  double mAttackCoeff2 = 0.0;
  double mReleaseCoeff2 = 0.0;
  double mAutoGainState = 0.0;

  double mMeanSquare = 0.0;
  double mPeakSquare = 0.0;
  const double mStatsCoeff = 0.01;
  bool mSignal = false;

  double mMinAttack;
  double mMaxTime;
  double mAttackUpper = 0.0;
  double mAttackLower = 1000.0;
  double mMinRelease;
  double mReleaseUpper = 0.0;
  double mReleaseLower = 1000.0;
  double mLastAutoAttack = 1.0;
  double mThresholdMin = 1000.0;
};
