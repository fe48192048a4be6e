#pragma once
// The AAX wrapper's entry: what the host looks up in the library to read the plug-in's identity
// and to create and destroy instances. These are our own minimal stand-ins for the host interface,
// written for this project; nothing here is taken from any SDK.

#include "IPlugAAX.h"
#include "IPlugAAXDescribe.h"
#include "IPlugExport.h"

namespace iplug
{

// Made by the plug-in (its AAX glue): one new instance, each time the host creates one.
IPlugAAX* MakePlug(const AAXInstanceInfo& info);
// Made by the plug-in (its AAX glue): the identity the wrapper publishes, from its configuration
// and AAX settings (DescribeAAX).
AAXDescription MakeAAXDescription();

} // namespace iplug

extern "C"
{
  // The plug-in's identity; the same record for the life of the library.
  IPLUG_EXPORT const iplug::AAXDescription* IPlugAAXDescribe();
  // A new instance; exceptions of the plug-in's constructor pass to the host.
  IPLUG_EXPORT iplug::IPlugAAX* IPlugAAXCreateInstance();
  // Destroys an instance made by IPlugAAXCreateInstance; nullptr is ignored.
  IPLUG_EXPORT void IPlugAAXDestroyInstance(iplug::IPlugAAX* instance);
}
