// The learning hand-over: the analyser and the side equaliser inside the block, the hand-over of
// learned results to the parameters and the width stage, and the learning reset.

#include "VelmarDuskfield.h"

#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"

#include <algorithm>

using iplug::sample;

// The learning reset is requested from the user-interface thread while the audio thread may be
// inside a block that uses the same filters and flags. The request only raises bits; the audio
// thread carries out the whole reset, in its fixed order, before anything else in its next block.
// The flags are cleared there too: clearing them at once on the other thread would let the block in
// flight run the first stage again, or raise the learning-done flag again, from the analysis that is
// about to be discarded. The learning state and its events are tabled beside the flags in the header.
void VelmarDuskfield::ResetLearning() { mPendingResets.fetch_or(kResetLearning); }

void VelmarDuskfield::ResetRuntimeState() { mPendingResets.fetch_or(kResetRuntime); }

// The audio thread never waits for the gate: a restore in progress (or about to start) costs the
// block its learning steps, nothing else.
bool VelmarDuskfield::TryEnterLearning()
{
  if (mRestoresWaiting.load() != 0)
    return false;
  return !mLearningGate.exchange(true, std::memory_order_acquire);
}

void VelmarDuskfield::LeaveLearning() { mLearningGate.store(false, std::memory_order_release); }

// Runs with the learning gate held, so no restore is replacing the state it resets.
void VelmarDuskfield::ApplyPendingResets()
{
  if (mPendingResets.load(std::memory_order_relaxed) == 0)
    return;
  const unsigned pending = mPendingResets.exchange(0);
  if (pending & kResetLearning)
  {
    mLearningDone.exchange(false);
    mTargetsApplied.store(false, std::memory_order_relaxed);
    mCorrelationMeter->Reset();
    mAutoWidth->Reset();
    mAutoSideEQ->Reset();
  }
  if (pending & kResetRuntime)
  {
    mAutoWidth->Reset();
    mEditorDirty.exchange(true);
  }
}

void VelmarDuskfield::AnalyseInput(const sample* in0, const sample* in1, int nFrames)
{
  mCorrelationMeter->ProcessInput(in0, in1, nFrames);
}

void VelmarDuskfield::EqualiseSide(int nFrames, bool learning)
{
  if (learning && mCorrelationMeter->AreBandsLearned() && !mTargetsApplied.load(std::memory_order_relaxed))
    HandOverLearnedBands();

  // The equaliser follows the band gain parameters in every block; SetBandGains moves only the
  // bands that changed by more than its threshold.
  std::array<double, kNumBands> gains{};
  for (int band = 0; band < kNumBands; ++band)
    gains[band] = mBandGainsDB[band].load(std::memory_order_relaxed);
  mAutoSideEQ->SetBandGains(gains);

  mAutoSideEQ->ProcessSide(mSideBuffer.data(), nFrames);
}

// First stage: all seven bands are learned. The equaliser computes its base gains from the learned
// minima, and those become the band gain parameters' values and defaults. The parameter-change hook
// is not run here: the band filters take the new gains when the editor announces the result.
void VelmarDuskfield::HandOverLearnedBands()
{
  mTargetsApplied.store(true, std::memory_order_relaxed);
  ApplyLearnedAnalysis();

  std::array<double, kNumBands> minima{};
  for (int band = 0; band < kNumBands; ++band)
    minima[band] = mCorrelationMeter->GetMinCorrelation(band);
  mAutoSideEQ->SetMinCorrelationsAndComputeGains(minima);

  if (mLearningDone.load(std::memory_order_relaxed))
    return;
  for (int band = 0; band < kNumBands; ++band)
  {
    iplug::IParam* param = GetParam(kEQBand0 + band);
    const double gain = mAutoSideEQ->mBaseBandGains[band].load(std::memory_order_relaxed);
    param->SetDefault(gain);
    // The host hears the gain as computed, not snapped to the parameter's step.
    const double clamped = std::clamp(gain, param->GetMin(), param->GetMax());
    const double normalized = iplug::IParam::ShapeLinear().ValueToNormalized(clamped, *param);
    InformHostOfParamChange(kEQBand0 + band, std::clamp(normalized, 0.0, 1.0));
  }
}

// What a learned analysis gives the engines: the side equaliser's band targets and gain multiplier
// and, once the whole analysis is learned, the width stage's correlation target, the width target
// and the side gain from the post-equaliser minimum. The first stage, every complete block and a
// restore of an analysis whose bands are learned all apply it through here.
void VelmarDuskfield::ApplyLearnedAnalysis()
{
  mAutoSideEQ->SetCorrelationTargets(kBandTargets);
  mAutoSideEQ->SetGainMultiplier(kGainMultiplier);
  if (!mCorrelationMeter->IsLearningComplete())
    return;
  const double minimum = mCorrelationMeter->mPostEqWidebandMinCorrelation.load(std::memory_order_relaxed);
  mAutoWidth->SetCorrelationTarget(0.0);
  mAutoWidth->SetWidthTarget(mWidthTarget.load(std::memory_order_relaxed));
  mAutoWidth->SetMinCorrelationAndComputeSideGain(minimum);
}

// Second stage: while the whole analysis is learned, the width stage's side gain follows the
// post-equaliser minimum and the "Width" parameter in every block.
void VelmarDuskfield::UpdateWidthFromLearning()
{
  if (!mCorrelationMeter->IsLearningComplete())
    return;
  ApplyLearnedAnalysis();
  mLearningDone.exchange(true);
}

// A restore, with the learning gate held, after the engine records are in: the learning state
// follows the restored analysis (see the table beside the flags). A record whose seven bands are
// learned was saved after their hand-over, and the band values restored with it are what the user
// made of the handed-over gains: handing the same analysis over again would overwrite them with the
// learned gains while the side equaliser runs at the restored ones. So the hand-over counts as done;
// the engines get what it gives them (the restored side-equaliser record already holds its gains),
// and the whole band after the equaliser goes on learning. A learning reset hands over anew.
void VelmarDuskfield::RestoreLearningState(bool analysisRestored)
{
  if (!analysisRestored)
    return;
  mLearningDone.exchange(false);
  const bool handedOver = mCorrelationMeter->AreBandsLearned();
  mTargetsApplied.store(handedOver, std::memory_order_relaxed);
  if (handedOver)
    ApplyLearnedAnalysis();
}

void VelmarDuskfield::AnalyseOutput(const sample* out0, const sample* out1, int nFrames)
{
  mCorrelationMeter->ProcessOutput(out0, out1, nFrames);
  if (mTargetsApplied.load(std::memory_order_relaxed) && !mCorrelationMeter->IsLearningComplete())
    mCorrelationMeter->UpdatePostEqWideband(out0, out1, nFrames);
}

void VelmarDuskfield::OnLearningParamChange(int paramIdx, double value)
{
  if (paramIdx == kAutoEQ)
    mAutoSideEQ->SetAmount(value * 0.01);
  else if (paramIdx >= kEQBand0 && paramIdx < kEQBand0 + kNumBands)
    mBandGainsDB[paramIdx - kEQBand0].store(value, std::memory_order_relaxed);
}
