/*
 * Carries parameter changes between the plug-in, its host and its editor. The host's changes wait
 * in one lock-free slot per parameter until OnTimer hands them to the editor. Editor changes are
 * applied at once and reported to the host and the hooks.
 */
#include "IPlugAPIBase.h"

namespace iplug
{

IPlugAPIBase::IPlugAPIBase(const Config& config)
    : IPluginBase(config), mHeldValues(std::make_unique<HeldValue[]>(static_cast<size_t>(NParams())))
{
}

IPlugAPIBase::~IPlugAPIBase() = default;

void IPlugAPIBase::InformHostOfParamChange(int paramIdx, double normalizedValue)
{
  // Indices that name no parameter are ignored, as in the two gesture calls below.
  if (!GetParam(paramIdx))
    return;
  if (IHostCallbacks* host = HostCallbacks())
    host->InformParamChange(paramIdx, normalizedValue);
}

void IPlugAPIBase::BeginInformHostOfParamChange(int paramIdx)
{
  if (!GetParam(paramIdx))
    return;
  if (IHostCallbacks* host = HostCallbacks())
    host->ParamGesture(paramIdx, true);
}

void IPlugAPIBase::EndInformHostOfParamChange(int paramIdx)
{
  if (!GetParam(paramIdx))
    return;
  if (IHostCallbacks* host = HostCallbacks())
    host->ParamGesture(paramIdx, false);
}

void IPlugAPIBase::SendParameterValueFromAPI(int paramIdx, double value, bool normalized)
{
  const IParam* param = GetParam(paramIdx);
  if (!param)
    return;
  HeldValue& held = mHeldValues[static_cast<size_t>(paramIdx)];
  // Stores the real value, which the editor later receives with normalized false. A second change
  // before the next tick overwrites the first.
  held.value.store(normalized ? param->FromNormalized(value) : value, std::memory_order_relaxed);
  // The release pairs with the acquire in OnTimer, so the value stored above is visible once
  // pending is seen.
  held.pending.store(true, std::memory_order_release);
}

void IPlugAPIBase::OnTimer()
{
  for (int i = 0; i < NParams(); ++i)
  {
    HeldValue& held = mHeldValues[static_cast<size_t>(i)];
    // exchange clears the flag, so each held change reaches the editor once.
    if (held.pending.exchange(false, std::memory_order_acquire))
      SendParameterValueFromDelegate(i, held.value.load(std::memory_order_relaxed), false);
  }
  OnIdle();
}

void IPlugAPIBase::SendParameterValueFromUI(int paramIdx, double normalizedValue)
{
  IParam* param = GetParam(paramIdx);
  if (!param)
    return;
  param->SetNormalized(normalizedValue);
  // Reports the value the parameter now holds, rather than the argument.
  InformHostOfParamChange(paramIdx, param->GetNormalized());
  OnParamChange(paramIdx, kUI, -1);
  OnParamChangeUI(paramIdx, kUI);
}

void IPlugAPIBase::GetTrackName(std::string& name) const
{
  name.clear();
  if (IHostCallbacks* host = HostCallbacks())
    host->GetTrackName(name);
}

void IPlugAPIBase::OnRestoreState()
{
  for (int i = 0; i < NParams(); ++i)
    SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
}

void IPlugAPIBase::OnParamReset(EParamSource source)
{
  for (int i = 0; i < NParams(); ++i)
  {
    // Offset -1 marks the change as not tied to a sample position in a block.
    OnParamChange(i, source, -1);
    OnParamChangeUI(i, source);
  }
}

} // namespace iplug
