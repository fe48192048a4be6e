// The audio frame: the block, the reset and the parameter hook.

#include "VelmarDuskfield.h"

#include "AllFinite.h"
#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"
#include "NumberPolicy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using iplug::sample;

namespace
{

// The frame prepares for at least two channels: a mono input is processed as a stereo pair.
int FrameChannelCount(int connectedInputs) { return std::max(2, connectedInputs); }

// (a + b) / 2 as the split has always formed it; only where the sum of two finite samples overflows
// (both near the largest double) are the halves added instead, so the split never makes an infinity
// out of finite input. Halving is exact, so both forms agree wherever the sum is finite.
inline double HalfSum(double a, double b)
{
  const double half = (a + b) * 0.5;
  return std::isinf(half) ? a * 0.5 + b * 0.5 : half;
}

void CopyChannel(const sample* from, sample* to, int nFrames)
{
  if (from != to)
    std::memmove(to, from, sizeof(sample) * static_cast<size_t>(nFrames));
}

} // namespace

void VelmarDuskfield::ProcessBlock(sample** inputs, sample** outputs, int nFrames)
{
  if (mFrameResetPending.load(std::memory_order_relaxed) && mFrameResetPending.exchange(false))
    OnReset();
  const bool learning = TryEnterLearning();
  if (learning)
    ApplyPendingResets();
  ProcessFrame(inputs, outputs, nFrames, learning);
  if (learning)
    LeaveLearning();
}

// The block's steps; the learning steps run only with the learning gate held.
void VelmarDuskfield::ProcessFrame(sample** hostInputs, sample** outputs, int nFrames, bool learning)
{
  const int connected = NInChansConnected();
  const int nChans = FrameChannelCount(connected);
  // One channel is the mid of a pair with no side: the frame takes it as a pair of equal channels.
  // The side is then zero whatever the side equaliser and the width stage do, so the channel comes
  // out as it went in (the safety stage aside), and the analyser sees fully correlated audio. Taken
  // as a pair with a silent right channel instead, the one channel would come out as
  // input x (1 + side gain) / 2 and change level with every side setting.
  sample* pair[2] = {hostInputs[0], connected < 2 ? hostInputs[0] : hostInputs[1]};
  sample** inputs = pair;
  if (nFrames < 1 || mBlockSize.load(std::memory_order_relaxed) == 0 || mSampleRate.load(std::memory_order_relaxed) < 1)
    return;

  if (GetBypassed() || GetParam(kBypass)->Value() >= 0.5)
  {
    CopyInputToOutput(inputs, outputs, nFrames);
    return;
  }

  if (nChans != mNumChans.load(std::memory_order_relaxed))
  {
    mNumChans.store(nChans, std::memory_order_relaxed);
    OnReset();
  }
  // A side that was ringing in the side equaliser's filters when the host went over to one channel
  // would be heard in it: the filters start that channel from silence.
  const bool monoInput = connected < 2;
  if (monoInput && !mMonoInput)
    mAutoSideEQ->ResetFilterState();
  mMonoInput = monoInput;
  if (GetBlockSize() != mBlockSize.load(std::memory_order_relaxed) ||
      GetSampleRate() != static_cast<double>(mSampleRate.load(std::memory_order_relaxed)))
  {
    OnReset();
    SetLatency(0);
  }

  if (GetTransportIsRunning())
    mWasPlaying = true;
  else if (mWasPlaying)
  {
    mWasPlaying = false;
    mEditorDirty.exchange(true);
  }

  CopyInputToOutput(inputs, outputs, nFrames);
  sample* out0 = outputs[0];
  sample* out1 = outputs[1];
  const auto n = static_cast<size_t>(nFrames);

  // Grows only for a block longer than any before; never shrinks here.
  if (mMidBuffer.size() < n)
  {
    mMidBuffer.resize(n, 0.0);
    mSideBuffer.resize(n, 0.0);
  }

  if (learning)
    AnalyseInput(inputs[0], inputs[1], nFrames);

  double* mid = mMidBuffer.data();
  double* side = mSideBuffer.data();
  for (size_t i = 0; i < n; ++i)
  {
    mid[i] = HalfSum(out0[i], out1[i]);
    side[i] = HalfSum(out0[i], -out1[i]);
  }

  EqualiseSide(nFrames, learning);

  if (learning)
    UpdateWidthFromLearning();
  mAutoWidth->ProcessMS(mid, side, nFrames);

  for (size_t i = 0; i < n; ++i)
  {
    out0[i] = mid[i] + side[i];
    out1[i] = mid[i] - side[i];
  }

  MuteNonFiniteBlock(out0, out1, nFrames);

  if (learning)
    AnalyseOutput(out0, out1, nFrames);

  ScaleDownPeaks(out0, out1, nFrames);
}

void VelmarDuskfield::CopyInputToOutput(sample** inputs, sample** outputs, int nFrames) const
{
  CopyChannel(inputs[0], outputs[0], nFrames);
  CopyChannel(inputs[1], outputs[1], nFrames);
}

// A sample that is not a number or infinite (from such an input, or from a filter that overflowed)
// never reaches the host: the whole block is muted, the side equaliser's filters start again from
// silence, and the event is counted with the peak scalings. The next block is processed as usual.
void VelmarDuskfield::MuteNonFiniteBlock(sample* out0, sample* out1, int nFrames)
{
  if (Velmar::Numbers::AllFinite(out0, nFrames) && Velmar::Numbers::AllFinite(out1, nFrames))
    return;
  std::fill_n(out0, nFrames, 0.0);
  std::fill_n(out1, nFrames, 0.0);
  mAutoSideEQ->ResetFilterState();
  mPeakScalingCount.fetch_add(1);
}

void VelmarDuskfield::ScaleDownPeaks(sample* out0, sample* out1, int nFrames)
{
  double peak = 0.0;
  for (int i = 0; i < nFrames; ++i)
    peak = std::max({peak, std::abs(out0[i]), std::abs(out1[i])});
  if (!(peak > 1.0))
    return;
  const double scale = 0.999 / peak;
  for (int i = 0; i < nFrames; ++i)
  {
    out0[i] *= scale;
    out1[i] *= scale;
  }
  mPeakScalingCount.fetch_add(1);
}

void VelmarDuskfield::OnReset()
{
  const int nChans = FrameChannelCount(NInChansConnected());
  const double rate = GetSampleRate();
  const int blockSize = GetBlockSize();
  if (rate == static_cast<double>(mSampleRate.load(std::memory_order_relaxed)) &&
      blockSize == mBlockSize.load(std::memory_order_relaxed) && nChans == mNumChans.load(std::memory_order_relaxed))
    return;

  // In whole Hz (fraction cut off); 0 for a rate that is no usable number, so blocks are skipped.
  const int wholeHz = Velmar::Numbers::TruncNonNegativeOrZero(rate);
  mSampleRate.store(wholeHz, std::memory_order_relaxed);
  mBlockSize.store(blockSize, std::memory_order_relaxed);
  mNumChans.store(nChans, std::memory_order_relaxed);

  // assign() keeps the capacity, so a reset never gives back memory that a later block would have
  // to allocate again.
  const auto workSize = static_cast<size_t>(std::max(1, blockSize));
  mMidBuffer.assign(workSize, 0.0);
  mSideBuffer.assign(workSize, 0.0);

  mCorrelationMeter->SetSampleRate(wholeHz);
  mAutoWidth->SetSampleRate(wholeHz);
  mAutoSideEQ->SetSampleRate(wholeHz);

  if (GetHost() == iplug::kHostLogic)
    SetTailSize(0xFFFFFF);
}

#if !defined(IPLUG_API_AAX)
// The Audio Unit wrapper prepares the frame again after every bypass change; done here, on the host's
// thread, that would resize the work arrays under a block in flight. While the host bypasses the
// plug-in no block runs, so the preparation happens before the first block after it.
void VelmarDuskfield::SetHostBypass(bool bypassed)
{
  iplug::IPlugCore::SetHostBypass(bypassed);
  mFrameResetPending.store(true);
}
#endif

void VelmarDuskfield::OnParamChange(int paramIdx, iplug::EParamSource source, int /*sampleOffset*/)
{
  mEditorDirty.exchange(true);
  const iplug::IParam* param = GetParam(paramIdx);
  if (!param)
    return;
  const double value = param->Value();
  switch (paramIdx)
  {
  case kBypass:
  {
    // The width stage restarts when the bypass state changes and with every state restore or preset
    // recall, not when the same value is announced again: the editor re-announces every parameter
    // with each learning result (with blocks longer than its tick, after every block), and restarting
    // the side gain from 1.0 each time would be heard as a pumping of the width.
    const bool bypassed = value >= 0.5;
    SetBypassed(bypassed);
    if (mBypassParamState.exchange(bypassed) != bypassed || source == iplug::kPresetRecall)
      mAutoWidth->Reset();
    break;
  }
  case kWidth:
    mWidthTarget.store(value * 0.01, std::memory_order_relaxed);
    break;
  default:
    OnLearningParamChange(paramIdx, value);
    break;
  }
}
