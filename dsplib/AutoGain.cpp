/*
 * Turns a measured input level into a smoothed gain. Process first has the subclass feed its
 * meters, then UpdateLevel reads the level through GetMaxInputLevel and may move the target gain.
 * A per-sample one-pole then glides mSmoother towards that target, and samples are scaled only
 * when mApplyToSamples is set. AutoGainLUFS feeds libebur128 meters under mMutex, which ImplReset
 * also takes while destroying and rebuilding them.
 */
#include "AutoGain.h"

#include "DspUtils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{
// One-pole coefficient of a 0.6 s time constant.
double SmoothingCoefficient(int sampleRate) { return std::exp(-1.6666666666666667 / sampleRate); }
} // namespace

AutoGainBase::AutoGainBase(int numChans, int sampleRate)
    : mNumChans(numChans), mSampleRate(sampleRate), mRiseCoeff(SmoothingCoefficient(sampleRate)),
      mFallCoeff(SmoothingCoefficient(sampleRate))
{
}

void AutoGainBase::ResetGain()
{
  mMaxInputLevel = -120.0;
  mTargetGain = 1.0;
  mReferenceLevel = -100.0;
  mSmoother = 0.0;
  mWindowArmed = false;
  mCurrentGain = 1.0;
}

void AutoGainBase::SetTargetLevel(double levelDB)
{
  mTargetLevel = levelDB;
  UpdateLevel();
}

// In hold-window mode, a level within 20% of the reference (ratio between 0.8 and 1.2) swallows
// one block the first time. Once armed, the window stays armed until ResetGain.
bool AutoGainBase::UpdateLevel()
{
  const double level = GetMaxInputLevel();
  mMaxInputLevel = level;
  const double ratio = level / mReferenceLevel;
  if (mHoldWindowMode && ratio > 0.8 && ratio < 1.2)
  {
    if (!mWindowArmed)
    {
      mWindowArmed = true;
      return false;
    }
  }
  else if (!mHoldWindowMode && level <= mReferenceLevel)
  {
    return true; // the target gain follows rising levels only
  }

  if (level >= mGateLevel)
  {
    mReferenceLevel = level;
    // The dB difference, capped at +30, becomes a linear factor: target -14 and level -20 give
    // exp(6 × 0.11513) ≈ 2.0. A level above the target gives a factor below 1, with no cap.
    const double gain = std::exp(std::min(mTargetLevel - level, 30.0) * 0.1151292546497);
    if (gain != mTargetGain)
      mTargetGain = gain;
  }
  return true;
}

void AutoGainBase::Process(double** data, int frames)
{
  ComputeInputLevel(data, frames);
  // A swallowed or empty block leaves the smoother and mCurrentGain as they were.
  if (!UpdateLevel() || frames <= 0)
    return;

  const bool apply = mApplyToSamples && mNumChans > 0 && data != nullptr;
  const double target = std::fabs(mTargetGain);
  for (int i = 0; i < frames; ++i)
  {
    // Both coefficients come from the same 0.6 s constant, so rising and falling glide alike.
    // After ResetGain, mSmoother starts at 0, so an applied gain fades in from silence.
    const double k = target > mSmoother ? mRiseCoeff : mFallCoeff;
    mSmoother = (mSmoother - target) * k + target;
    if (apply)
    {
      mCurrentGain = mSmoother;
      for (int ch = 0; ch < mNumChans; ++ch)
        if (data[ch] != nullptr)
          data[ch][i] *= mCurrentGain;
    }
  }
  mCurrentGain = mSmoother;
}

AutoGainLUFS::AutoGainLUFS(int numChans, int sampleRate)
    : AutoGainBase(numChans, sampleRate), mMeterMode(EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM),
      mInterleaved(static_cast<std::size_t>(std::max(numChans, 0)) * kInterleaveFrames, 0.0)
{
  ImplSetSampleRate(sampleRate);
  ImplReset(); // the meters afresh, and the gain as ImplReset leaves it
}

AutoGainLUFS::~AutoGainLUFS()
{
  for (ebur128_state*& meter : mMeters)
    if (meter != nullptr)
      ebur128_destroy(&meter);
}

int AutoGainLUFS::MeterCount() const { return mPerChannel ? std::clamp(mNumChans, 0, kMaxMeters) : 1; }

void AutoGainLUFS::AddInterleaved(double** data, int start, int frames)
{
  const auto chans = static_cast<std::size_t>(mNumChans);
  // Frames go in pieces of at most 1024, so 2500 frames go in as 1024, 1024 and 452. A null
  // channel is fed as zeros.
  for (int done = 0; done < frames; done += kInterleaveFrames)
  {
    const auto piece = static_cast<std::size_t>(std::min(kInterleaveFrames, frames - done));
    const auto from = static_cast<std::size_t>(start + done);
    for (std::size_t i = 0; i < piece; ++i)
      for (std::size_t j = 0; j < chans; ++j)
        mInterleaved[i * chans + j] = data[j] != nullptr ? data[j][from + i] : 0.0;
    ebur128_add_frames_double(mMeters[0], mInterleaved.data(), piece);
  }
}

void AutoGainLUFS::ComputeInputLevel(double** data, int frames)
{
  // Holding the lock keeps ImplReset from destroying a meter while it is being fed.
  std::lock_guard<std::mutex> lock(mMutex);
  if (data == nullptr || frames <= 0 || mNumChans <= 0)
    return;
  if (!mPerChannel)
  {
    if (mMeters[0] != nullptr)
      DspUtils::ForEachFiniteRun(data, mNumChans, frames,
                                 [this, data](int start, int count) { AddInterleaved(data, start, count); });
    return;
  }
  for (int k = 0; k < MeterCount(); ++k)
  {
    if (mMeters[k] == nullptr || data[k] == nullptr)
      continue;
    ebur128_state* meter = mMeters[k];
    const double* channel = data[k];
    // Each channel is handed over alone as a one-channel array, so its finite runs depend on that
    // channel only.
    DspUtils::ForEachFiniteRun(&data[k], 1, frames, [meter, channel](int start, int count) {
      ebur128_add_frames_double(meter, channel + start, static_cast<std::size_t>(count));
    });
  }
}

void AutoGainLUFS::ImplSetSampleRate(int rate)
{
  if (mNumChans <= 0 || rate <= 0)
    return; // no meter: the level reads as silence
  const auto mode = static_cast<unsigned>(mMeterMode);
  if (mPerChannel)
  {
    for (int k = 0; k < MeterCount(); ++k)
    {
      mMeters[k] = ebur128_init(1, static_cast<unsigned long>(rate), mode);
      if (mMeters[k] != nullptr)
        ebur128_set_channel(mMeters[k], 0, EBUR128_CENTER);
    }
    return;
  }

  mMeters[0] = ebur128_init(static_cast<unsigned>(mNumChans), static_cast<unsigned long>(rate), mode);
  if (mMeters[0] == nullptr)
    return;
  // Channel roles by layout; layouts not listed keep libebur128's default roles.
  static const std::vector<int> kRoles[] = {
    {},
    {EBUR128_CENTER},
    {EBUR128_LEFT, EBUR128_RIGHT},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER},
    {},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
  };
  // The index is the channel count. Six channels take left, right, centre, an unused fourth
  // channel and two surrounds; four, or seven and more, keep the defaults.
  if (mNumChans < static_cast<int>(std::size(kRoles)))
  {
    const std::vector<int>& roles = kRoles[mNumChans];
    for (std::size_t j = 0; j < roles.size(); ++j)
      ebur128_set_channel(mMeters[0], static_cast<unsigned>(j), roles[j]);
  }
}

void AutoGainLUFS::ImplReset()
{
  std::lock_guard<std::mutex> lock(mMutex);
  // The meters must go first: ImplSetSampleRate overwrites the pointers without freeing them.
  for (ebur128_state*& meter : mMeters)
    if (meter != nullptr)
      ebur128_destroy(&meter);
  ImplSetSampleRate(mSampleRate);
  ResetGain();
}

double AutoGainLUFSIntegrated::GetMaxInputLevel()
{
  if (!mPerChannel)
  {
    double loudness = -100.0;
    if (mMeters[0] != nullptr)
      ebur128_loudness_global(mMeters[0], &loudness);
    // -100 remains when there is no meter; either way the floor lifts the reading to -70.
    return std::max(loudness, -70.0);
  }
  double result = -100.0;
  for (int k = 0; k < MeterCount(); ++k)
  {
    double loudness = -100.0;
    if (mMeters[k] != nullptr)
      ebur128_loudness_global(mMeters[k], &loudness);
    // Each per-channel reading is lifted by 3, so its floor is -67, and the loudest channel gives
    // the result.
    mChannelLoudness[k] = std::max(loudness, -70.0) + 3.0;
    result = std::max(result, mChannelLoudness[k]);
  }
  return result;
}
