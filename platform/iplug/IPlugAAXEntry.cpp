// Compiled into the AAX deliverable itself (not the framework library): these are the names its
// host looks up.

#include "IPlugAAXEntry.h"

extern "C"
{

  const iplug::AAXDescription* IPlugAAXDescribe()
  {
    static const iplug::AAXDescription description = iplug::MakeAAXDescription();
    return &description;
  }

  iplug::IPlugAAX* IPlugAAXCreateInstance() { return iplug::MakePlug(iplug::AAXInstanceInfo{}); }

  void IPlugAAXDestroyInstance(iplug::IPlugAAX* instance) { delete instance; }
}
