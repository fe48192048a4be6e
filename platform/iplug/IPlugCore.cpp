/*
 * Joins the API base and the audio processor into one object that a host drives. Audio blocks go
 * to the processor, or pass straight through when the deliverable handles the host's bypass. Host
 * parameter changes are constrained, handed to the plug-in's hook, and then forwarded as the
 * stored value.
 */
#include "IPlugCore.h"

#include <cmath>
#include <cstring>

namespace iplug
{

IPlugCore::IPlugCore(const Config& config) : IPlugAPIBase(config), IPlugProcessor(config) {}

// The timer is released here, in the derived destructor, before the members of either base are
// destroyed.
IPlugCore::~IPlugCore() { StopTimer(); }

void IPlugCore::ProcessAudio(sample* const* inputs, sample* const* outputs, int nFrames)
{
  if (HostBypassPassesAudio() && GetBypassed())
    PassThroughBuffers(inputs, outputs, nFrames);
  else
    ProcessBuffers(inputs, outputs, nFrames);
}

bool IPlugCore::SetParameterFromHost(int paramIdx, double normalizedValue)
{
  IParam* param = GetParam(paramIdx);
  if (!param || std::isnan(normalizedValue))
    return false;
  // The normalised value is clamped to 0..1 and mapped into the range, then constrained again by
  // Set.
  return SetParameterValueFromHost(paramIdx, param->FromNormalized(normalizedValue));
}

bool IPlugCore::SetParameterValueFromHost(int paramIdx, double value)
{
  IParam* param = GetParam(paramIdx);
  if (!param || std::isnan(value))
    return false;
  param->Set(value);
  OnParamChange(paramIdx, kHost, -1);
  // Forwards the stored, constrained value rather than the one the host sent.
  SendParameterValueFromAPI(paramIdx, param->Value(), false);
  return true;
}

int IPlugCore::FindParamIdx(const char* name) const
{
  if (!name)
    return -1;
  for (int i = 0; i < NParams(); ++i)
  {
    // The comparison is exact and case-sensitive, and the lowest matching index wins.
    if (std::strcmp(GetParam(i)->GetName(), name) == 0)
      return i;
  }
  return -1;
}

bool IPlugCore::GetState(IByteChunk& chunk) const
{
  return DoesStateChunks() ? SerializeState(chunk) : SerializeParams(chunk);
}

double IPlugCore::GetTailSeconds() const
{
  const double rate = GetSampleRate();
  // A tail of 48000 samples at 48000 Hz gives 1 s; before any rate is set, the result is 0.
  return rate > 0.0 ? GetTailSize() / rate : 0.0;
}

void IPlugCore::StartTimer()
{
  // A second call keeps the running timer instead of starting another.
  if (!mTimer)
    mTimer = std::make_unique<Timer>([this] { OnTimer(); }, std::chrono::milliseconds(kTimerIntervalMs));
}

void IPlugCore::StopTimer() { mTimer.reset(); }

void IPlugCore::SetLatency(int samples)
{
  IPlugProcessor::SetLatency(samples);
  if (IHostCallbacks* host = HostCallbacks())
    host->InformLatency(samples);
}

} // namespace iplug
