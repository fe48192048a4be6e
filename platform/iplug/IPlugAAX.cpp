/*
 * Restores an AAX instance's saved state, then reports every parameter's restored normalised value
 * to the host.
 */
#include "IPlugAAX.h"

namespace iplug
{

IPlugAAX::IPlugAAX(const InstanceInfo& /*info*/, const Config& config) : IPlugCore(config) {}

bool IPlugAAX::SetState(const IByteChunk& chunk)
{
  if (!RestoreStateChunk(chunk, 0))
    return false;
  for (int i = 0; i < NParams(); ++i)
    InformHostOfParamChange(i, GetParam(i)->GetNormalized());
  return true;
}

} // namespace iplug
