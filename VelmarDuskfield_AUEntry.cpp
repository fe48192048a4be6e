// Entry points of the Audio Unit deliverable: the two functions the host looks up in the bundle,
// and MakePlug, through which the framework builds each instance.

#include "VelmarDuskfield.h"

#include "IPlugAUFactory.h"
#include "IPlugExport.h"

#include <new>
#include <string>

namespace iplug
{

IPlugAU* MakePlug(void* memory)
{
  // The editor's Cocoa view class, which the framework names to the host.
  const VelmarDuskfield::InstanceInfo info{std::string(PlugConfig::kPluginName) + "_View"};
  if (memory)
    return new (memory) VelmarDuskfield(info);
  return new VelmarDuskfield(info);
}

} // namespace iplug

extern "C"
{

  // The older component-call entry.
  IPLUG_EXPORT iplug::AUStatus VelmarDuskfield_Entry(iplug::AUComponentParameters* params, void* instance)
  {
    return iplug::IPlugAU::IPlugAUEntry(params, instance);
  }

  // The factory named in the bundle's component description: one block per instance.
  IPLUG_EXPORT void* VelmarDuskfield_Factory(const iplug::AUComponentDescription* description)
  {
    return iplug::IPlugAUFactory<VelmarDuskfield>::Factory(description);
  }
}
