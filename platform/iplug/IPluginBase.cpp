#include "IPluginBase.h"

#include <cstring>

namespace iplug
{

IPluginBase::IPluginBase(const Config& config) : mConfig(config)
{
  const int nParams = config.nParams > 0 ? config.nParams : 0;
  mParams.reserve(static_cast<size_t>(nParams));
  for (int i = 0; i < nParams; ++i)
    mParams.push_back(std::make_unique<IParam>());
  mPresets.resize(config.nPresets > 0 ? static_cast<size_t>(config.nPresets) : 0u);
}

IPluginBase::~IPluginBase() = default;

bool IPluginBase::SerializeParams(IByteChunk& chunk) const
{
  for (const auto& param : mParams)
  {
    const double value = param->Value();
    chunk.Put(&value);
  }
  return true;
}

int IPluginBase::UnserializeParams(const IByteChunk& chunk, int startPos)
{
  int pos = startPos;
  for (const auto& param : mParams)
  {
    double value = 0.0;
    const int next = chunk.Get(&value, pos);
    if (next < 0)
      break;
    param->Set(value);
    pos = next;
  }
  OnParamReset(kPresetRecall);
  return pos;
}

const char* IPluginBase::GetPresetName(int idx) const
{
  return idx >= 0 && idx < NPresets() ? mPresets[idx].name.c_str() : "";
}

void IPluginBase::MakeDefaultPreset(const char* name, int nPresets)
{
  for (int made = 0; made < nPresets; ++made)
  {
    Preset* slot = nullptr;
    for (auto& preset : mPresets)
    {
      if (!preset.initialized)
      {
        slot = &preset;
        break;
      }
    }
    if (!slot)
      return;
    slot->initialized = true;
    slot->name = name ? name : "Empty";
    slot->chunk.Clear();
    if (DoesStateChunks())
      SerializeState(slot->chunk);
    else
      SerializeParams(slot->chunk);
  }
}

bool IPluginBase::RestorePreset(int idx)
{
  if (idx < 0 || idx >= NPresets() || !mPresets[idx].initialized)
    return false;
  const IByteChunk& chunk = mPresets[idx].chunk;
  const int result = DoesStateChunks() ? UnserializeState(chunk, 0) : UnserializeParams(chunk, 0);
  return result >= 1;
}

bool IPluginBase::RestorePreset(const char* name)
{
  if (!name)
    return false;
  for (int i = 0; i < NPresets(); ++i)
  {
    if (mPresets[i].initialized && mPresets[i].name == name)
      return RestorePreset(i);
  }
  return false;
}

void IPluginBase::PruneUninitializedPresets()
{
  std::erase_if(mPresets, [](const Preset& preset) { return !preset.initialized; });
}

void IPluginBase::DefaultParamValues()
{
  for (auto& param : mParams)
    param->SetToDefault();
}

} // namespace iplug
