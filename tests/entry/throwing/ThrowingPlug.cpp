/*
 * Builds a plug-in class whose constructor always throws, after the IPlugAU base (ten parameters,
 * one preset) and the 4096-entry work array are already built.
 */
#include "VelmarDuskfield.h"

#include <stdexcept>
#include <string>

namespace
{

iplug::Config MakeConfig()
{
  iplug::Config config;
  config.nParams = 10;
  config.nPresets = 1;
  config.channelIOStr = PlugConfig::kChannelIO;
  config.pluginName = PlugConfig::kPluginName;
  return config;
}

} // namespace

VelmarDuskfield::VelmarDuskfield(const InstanceInfo& info) : iplug::IPlugAU(info, MakeConfig()), mWorkArray(4096, 0.0)
{
  throw std::runtime_error("construction of " + GetCocoaViewFactoryClassName() + " failed");
}
