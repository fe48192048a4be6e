#include "Compressor.h"

#include "AllFinite.h"
#include "NumberPolicy.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

namespace
{

// Whole part of a time or length computation, saturated to the int range (0 for NaN).
int WholePart(double v) { return Velmar::Numbers::TruncSaturateNaNToZero(v); }

double DBToLog(double dB) { return std::log(std::pow(10.0, dB * 0.05)); }

// 1000 * log2(1000): the second envelope falls by 60 dB over its time.
constexpr double kSixtyDBTimeConstant = 9965.784284662088;

// Where the running ranges of the automatic times, the threshold's running minimum and the last
// automatic attack start (the ranges empty: the first candidate is all of them).
constexpr double kRangeUpperStart = 0.0;
constexpr double kRangeLowerStart = 1000.0;
constexpr double kThresholdMinStart = 1000.0;
constexpr double kLastAutoAttackStart = 1.0;

} // namespace

// A new compressor starts in the state Reset leaves, so that a reset compressor is a new one.
Compressor::Compressor(double minAttackMs, double maxTimeMs, double minReleaseMs, double /*unused*/)
    : mSideChainBuffer(512, 0.0), mMinAttack(minAttackMs), mMaxTime(maxTimeMs), mMinRelease(minReleaseMs)
{
  Reset();
}

// --- settings ------------------------------------------------------------------------------

void Compressor::SetRelease(double ms)
{
  mRelease = ms;
  if (mDualRelease)
    mRelease2 = mRelease * mDualReleaseRatio;
}

void Compressor::SetThreshold(double dB) { mThresholdLog = DBToLog(dB); }
void Compressor::SetGain(double dB) { mMakeUp = DBToLog(dB); }
void Compressor::SetKneeWidth(double dB) { mKnee = DBToLog(dB); }

void Compressor::SetSamplerate(double rate)
{
  mSampleRate = rate;
  mEnvelopeRate = WholePart(rate);
  mHoldLength = WholePart(rate * 0.001 * mHoldTime);
  if (mMode == kDetectRMS)
    ClearRMSWindow();
}

void Compressor::SetBlockSize(int frames)
{
  // At least one slot: longer blocks are processed in pieces of the buffer's length.
  mSideChainBuffer.assign(static_cast<std::size_t>(std::max(frames, 1)), 0.0);
}

void Compressor::SetSidechainDetectionMode(SidechainDetectionMode mode)
{
  mMode = mode;
  if (mode == kDetectRMS)
    ClearRMSWindow();
  else if (mode == kDetectPeakHold)
  {
    mPeakLevel = 0.0;
    mHoldCounter = 0;
  }
}

void Compressor::SetRMSWindowSize(int size)
{
  if (size < 1 || size > kMaxRMSWindow)
    return;
  mRMSWindowSize = size;
  ClearRMSWindow();
}

void Compressor::SetRMSWindowTimeMs(double ms)
{
  if (ms > 0.0)
    SetRMSWindowSize(WholePart(ms * 0.001 * mSampleRate));
}

void Compressor::SetPeakHoldTime(double ms)
{
  if (!(ms >= 0.0))
    return;
  mHoldTime = ms;
  mHoldLength = WholePart(ms * 0.001 * mSampleRate);
  mHoldCounter = 0;
}

void Compressor::SetDualReleaseEnabled(bool on)
{
  mDualRelease = on;
  if (on && mRelease2 == 0.0)
    mRelease2 = mDualReleaseRatio * mRelease;
}

void Compressor::SetDualReleaseRatio(double ratio)
{
  if (!(ratio > 0.1 && ratio <= 20.0))
    return;
  mDualReleaseRatio = ratio;
  mRelease2 = ratio * mRelease;
}

void Compressor::SetDualReleaseTime2(double ms)
{
  if (!(ms > 0.0 && ms <= 10000.0))
    return;
  mRelease2 = ms;
  if (mRelease > 0.0)
    mDualReleaseRatio = ms / mRelease;
}

double Compressor::GetGainReduction() const
{
  const double gain = std::clamp(mBlockMinGain, 1e-6, 1.0);
  return gain == 1.0 ? 0.0 : -20.0 * std::log10(gain);
}

// --- state ---------------------------------------------------------------------------------

void Compressor::ClearRMSWindow()
{
  mRMSHead = 0;
  mRMSCount = 0;
  mRMSSum = 0.0;
  mRMSLevel = 0.0;
}

void Compressor::Reset()
{
  mAutoGainState = 0.0;
  mBlockMinGain = 1.0;
  mSideChainLevel = 0.0;
  mPeakLevel = 0.0;
  mHoldCounter = 0;
  ClearRMSWindow();
  mEnvelope = 0.0;
  mEnvelope2 = 0.0;
  mSignal = false;
  mMeanSquare = 0.0;
  mPeakSquare = 0.0;
  mThresholdMin = kThresholdMinStart;
  mAttackUpper = kRangeUpperStart;
  mAttackLower = kRangeLowerStart;
  mReleaseUpper = kRangeUpperStart;
  mReleaseLower = kRangeLowerStart;
  mLastAutoAttack = kLastAutoAttackStart;
  std::fill(mSideChainBuffer.begin(), mSideChainBuffer.end(), 0.0);
}

void Compressor::ClearNonFiniteState()
{
  const double running[] = {mEnvelope,    mEnvelope2,    mRMSSum,       mPeakLevel,      mAutoGainState,
                            mMeanSquare,  mPeakSquare,   mThresholdMin, mLastAutoAttack, mAttackUpper,
                            mAttackLower, mReleaseUpper, mReleaseLower};
  if (Velmar::Numbers::AllFinite(running, static_cast<int>(std::size(running))) &&
      Velmar::Numbers::AllFinite(mSideChainBuffer))
    return;
  const auto clear = [](double& value, double fresh) {
    if (!std::isfinite(value))
      value = fresh;
  };
  clear(mEnvelope, 0.0);
  clear(mEnvelope2, 0.0);
  clear(mAutoGainState, 0.0);
  clear(mThresholdMin, kThresholdMinStart);
  clear(mLastAutoAttack, kLastAutoAttackStart);
  clear(mAttackUpper, kRangeUpperStart);
  clear(mAttackLower, kRangeLowerStart);
  clear(mReleaseUpper, kRangeUpperStart);
  clear(mReleaseLower, kRangeLowerStart);
  if (!std::isfinite(mRMSSum))
    ClearRMSWindow();
  if (!std::isfinite(mPeakLevel))
  {
    mPeakLevel = 0.0;
    mHoldCounter = 0;
  }
  if (!std::isfinite(mMeanSquare) || !std::isfinite(mPeakSquare))
    mMeanSquare = mPeakSquare = 0.0;
  if (!Velmar::Numbers::AllFinite(mSideChainBuffer))
    std::fill(mSideChainBuffer.begin(), mSideChainBuffer.end(), 0.0);
}

// --- processing ----------------------------------------------------------------------------

double Compressor::ChannelMean(double** channels, int chans, int frame)
{
  double sum = 0.0;
  for (int c = 0; c < chans; ++c)
    if (channels[c] != nullptr)
      sum += channels[c][frame];
  return sum / chans;
}

void Compressor::ScanStatistics(double** source, int frames)
{
  for (int c = 0; c < mNumChans; ++c)
  {
    const double* channel = source[c];
    if (channel == nullptr)
      continue;
    for (int i = 0; i < frames; ++i)
    {
      const double s = std::max(channel[i] * channel[i], 1e-6);
      if (s < 0.001)
        return; // a quiet sample ends the scan; the signal flag stays as it was
      mMeanSquare += (s - mMeanSquare) * mStatsCoeff;
      mPeakSquare = std::max(mPeakSquare + (s - mPeakSquare) * mStatsCoeff, s);
    }
  }
  if (mMeanSquare > 0.001 || mPeakSquare > 0.001)
    mSignal = true;
}

void Compressor::UpdateTimes()
{
  const double rate = mEnvelopeRate;
  // The statistics ratio is undefined until a sample has entered them; the ranges keep their ends.
  const bool statsDefined = mPeakSquare > 0.0;
  const double statsRatio = statsDefined ? mMeanSquare / mPeakSquare : 0.0;

  double attack = mAttack;
  if (mAutoAttack)
  {
    if (mSignal)
    {
      if (statsDefined)
      {
        const double candidate = mMinAttack + (mMaxTime - mMinAttack) * statsRatio;
        mLastAutoAttack = candidate;
        mAttackUpper = std::max(mAttackUpper, candidate);
        mAttackLower = std::min(mAttackLower, candidate);
      }
      attack = (mAttackUpper + mAttackLower) / 2.0;
    }
    else
    {
      attack = mMinRelease;
    }
  }
  mAttackCoeff = std::exp(-1.0 / (attack * rate * 0.001));

  double release = mRelease;
  if (mAutoRelease)
  {
    if (mSignal)
    {
      const double candidate =
        statsDefined ? std::max(mMinRelease + (mMaxTime - mMinRelease) * statsRatio - mLastAutoAttack, mMinRelease)
                     : mMinRelease;
      mReleaseUpper = std::max(mReleaseUpper, candidate);
      mReleaseLower = std::min(mReleaseLower, candidate);
      release = (mReleaseUpper + mReleaseLower) / 2.0;
    }
    else
    {
      release = mMinRelease;
    }
  }
  mReleaseCoeff = std::exp(-1.0 / (rate * 0.001 * release));

  if (mDualRelease)
  {
    mAttackCoeff2 = std::pow(2.0, -kSixtyDBTimeConstant / (mAttack * rate));
    mReleaseCoeff2 = std::pow(2.0, -kSixtyDBTimeConstant / (rate * mRelease2));
  }
}

void Compressor::Process(double** data, int frames)
{
  if (data == nullptr || frames <= 0 || mNumChans <= 0)
    return;
  const bool external = ExternalInUse();
  ScanStatistics(external ? mExternalBuffer : data, frames);
  mBlockMinGain = 1.0;
  UpdateTimes();
  mSideChainLevel = 0.0;

  // A block longer than the side-chain buffer runs through it in pieces of its length, so in
  // feedback mode the detector then lags by one buffer length rather than one block.
  const auto bufferSize = static_cast<int>(mSideChainBuffer.size());
  for (int j = 0, slot = 0; j < frames; ++j, slot = (slot + 1 == bufferSize) ? 0 : slot + 1)
  {
    double detector;
    if (external)
      detector = mSideChainBuffer[slot] = ChannelMean(mExternalBuffer, mNumChans, j);
    else if (!mFeedback)
      detector = mSideChainBuffer[slot] = ChannelMean(data, mNumChans, j);
    else
      detector = mSideChainBuffer[slot];

    const double gain = ProcessSidechain(std::fabs(detector));
    mBlockMinGain = std::min(mBlockMinGain, gain);
    for (int c = 0; c < mNumChans; ++c)
      if (data[c] != nullptr)
        data[c][j] *= gain;

    if (mFeedback && !external)
      mSideChainBuffer[slot] = ChannelMean(data, mNumChans, j);
  }
  ClearNonFiniteState();
}

double Compressor::ProcessSidechain(double x)
{
  x = std::fabs(x);
  if (mMode == kDetectPeakHold)
    x = ProcessPeakDetection(x);
  else if (mMode == kDetectRMS)
    x = ProcessRMSDetection(x);
  mSideChainLevel = std::max(mSideChainLevel, x);

  double threshold = mThresholdLog;
  if (mAutoThreshold)
  {
    if (mPeakSquare > 0.0)
      mThresholdMin = std::min(mThresholdMin, 0.1 * mMeanSquare / mPeakSquare);
    threshold = std::log(mThresholdMin);
  }

  // The knee is centred on the threshold: the overshoot is followed down to the knee's lower
  // edge (-K/2), so that levels below the knee are left alone and the knee itself gets the
  // quadratic curve. With a hard knee that edge is 0.
  const double knee = mAutoKnee ? std::max(0.0, -0.5 * threshold - mAutoGainState) : mKnee;
  const double halfKnee = knee / 2.0;
  const double level = std::log(std::max(x, 1e-6));
  const double overshoot = std::max(level - threshold, -halfKnee);
  mEnvelope = overshoot + (mEnvelope - overshoot) * (overshoot > mEnvelope ? mAttackCoeff : mReleaseCoeff);
  double envelope = mEnvelope;
  if (mDualRelease)
  {
    mEnvelope2 = overshoot + (mEnvelope2 - overshoot) * (overshoot > mEnvelope2 ? mAttackCoeff2 : mReleaseCoeff2);
    envelope = (mEnvelope + mEnvelope2) / 2.0;
  }

  double reduction = 0.0;
  if (envelope > -halfKnee)
  {
    const double y = envelope >= halfKnee ? envelope : (halfKnee + envelope) * (halfKnee + envelope) * 0.5 / knee;
    // A ratio that was never set (0) or is not positive compresses nothing.
    const double ratio = mRatio > 0.0 ? mRatio : 1.0;
    reduction = y > 0.0 ? y - y / ratio : y;
  }

  if (mAutoGain)
  {
    mAutoGainState = 0.99 * mAutoGainState + 0.01 * reduction;
    return std::exp(mAutoGainState - reduction);
  }
  return std::exp(mMakeUp - reduction);
}

double Compressor::ProcessPeakDetection(double x)
{
  const double a = std::fabs(x);
  if (a > mPeakLevel)
  {
    mPeakLevel = a;
    mHoldCounter = mHoldLength;
  }
  else if (mHoldCounter > 0)
  {
    --mHoldCounter;
  }
  else
  {
    mPeakLevel *= 0.9999;
    if (a > mPeakLevel)
      mPeakLevel = a;
  }
  return mPeakLevel;
}

void Compressor::UpdateRMSWindow(double x)
{
  constexpr int kCapacity = kMaxRMSWindow + 1;
  const double square = x * x;
  mRMSRing[(mRMSHead + mRMSCount) % kCapacity] = square;
  ++mRMSCount;
  mRMSSum += square;
  if (mRMSCount > mRMSWindowSize)
  {
    mRMSSum -= mRMSRing[mRMSHead];
    mRMSHead = (mRMSHead + 1) % kCapacity;
    --mRMSCount;
  }
}

double Compressor::CalculateRMSFromWindow()
{
  if (mRMSCount == 0)
    return 0.0;
  if (mRMSSum < 0.0)
    mRMSSum = 0.0; // running sums can drift below zero by rounding
  return std::sqrt(std::max(mRMSSum / mRMSCount, 0.0));
}

double Compressor::ProcessRMSDetection(double x)
{
  UpdateRMSWindow(x);
  mRMSLevel = CalculateRMSFromWindow();
  return mRMSLevel;
}
