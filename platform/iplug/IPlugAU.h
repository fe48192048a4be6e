#pragma once
// Base class of the Audio Unit deliverable.

#include "IPlugCore.h"

#include <string>

namespace iplug
{

struct AUInstanceInfo
{
  // Name of the editor's Cocoa view class, handed to the host when it asks for the editor view.
  std::string mCocoaViewFactoryClassName;
};

class IPlugAU : public IPlugCore
{
public:
  using InstanceInfo = AUInstanceInfo;

  IPlugAU(const InstanceInfo& info, const Config& config);

  const std::string& GetCocoaViewFactoryClassName() const { return mInfo.mCocoaViewFactoryClassName; }

  // The Audio Unit host's bypass: the wrapper resets the plug-in after every change and, while
  // bypassed, passes audio through without calling ProcessBlock.
  void SetHostBypass(bool bypassed) override;
  // A restore counts as done when the state reader reports a position (above 0); the editor then
  // receives every parameter's value.
  bool SetState(const IByteChunk& chunk) override;

protected:
  bool HostBypassPassesAudio() const override { return true; }

private:
  InstanceInfo mInfo;
};

} // namespace iplug
