#pragma once
// Base class of the AAX deliverable.

#include "IPlugCore.h"

namespace iplug
{

// The AAX wrapper's per-instance record; it carries nothing that the plug-in reads.
struct AAXInstanceInfo
{
};

class IPlugAAX : public IPlugCore
{
public:
  using InstanceInfo = AAXInstanceInfo;

  IPlugAAX(const InstanceInfo& info, const Config& config);

  // Answers false when the state reader restored nothing (a chunk it refused); otherwise hands every
  // parameter's value to the host.
  bool SetState(const IByteChunk& chunk) override;
};

} // namespace iplug
