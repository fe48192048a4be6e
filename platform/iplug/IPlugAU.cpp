#include "IPlugAU.h"

namespace iplug
{

IPlugAU::IPlugAU(const InstanceInfo& info, const Config& config) : IPlugCore(config), mInfo(info) {}

void IPlugAU::SetHostBypass(bool bypassed)
{
  IPlugCore::SetHostBypass(bypassed);
  OnReset();
}

bool IPlugAU::SetState(const IByteChunk& chunk)
{
  const int result = DoesStateChunks() ? UnserializeState(chunk, 0) : UnserializeParams(chunk, 0);
  // A reader that found nothing it could read (-1) has not restored anything either.
  if (result <= 0)
    return false;
  OnRestoreState();
  return true;
}

} // namespace iplug
