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
  // A reader that found nothing it could read, or refused what it found, has restored nothing.
  if (!RestoreStateChunk(chunk, 0))
    return false;
  OnRestoreState();
  return true;
}

} // namespace iplug
