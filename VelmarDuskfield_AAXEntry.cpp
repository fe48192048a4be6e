// Entry glue of the AAX deliverable: every instance is built under one lock shared by the whole
// process, and the identity the framework's wrapper publishes.

#include "VelmarDuskfield.h"

#include "IPlugAAXEntry.h"

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace
{

// Serialises the construction of instances, whatever threads the host creates them on. It is made
// on the first creation and deleted at process exit.
class CreationLock
{
public:
#if defined(_WIN32)
  CreationLock() { InitializeCriticalSection(&mSection); }
  ~CreationLock() { DeleteCriticalSection(&mSection); }
  void lock() { EnterCriticalSection(&mSection); }
  void unlock() { LeaveCriticalSection(&mSection); }
#else
  CreationLock() = default;
  void lock() { mMutex.lock(); }
  void unlock() { mMutex.unlock(); }
#endif
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;

private:
#if defined(_WIN32)
  CRITICAL_SECTION mSection;
#else
  std::mutex mMutex;
#endif
};

} // namespace

namespace iplug
{

IPlugAAX* MakePlug(const AAXInstanceInfo& info)
{
  // A function-local static: initialised once, thread-safely, on the first call; its destructor is
  // registered with the exit handlers right after.
  static CreationLock creationLock;
  const std::lock_guard<CreationLock> hold(creationLock);
  return new VelmarDuskfield(info);
}

AAXDescription MakeAAXDescription()
{
  Config config;
  config.channelIOStr = PlugConfig::kChannelIO;
  config.pluginName = PlugConfig::kPluginName;
  config.mfrName = PlugConfig::kMfrName;
  config.vendorVersion = PlugConfig::kVendorVersion;
  config.uniqueID = FourCharCode(PlugConfig::kUniqueID);
  config.mfrID = FourCharCode(PlugConfig::kMfrID);

  AAXSettings settings;
  settings.nativeTypeIDs = {FourCharCode(PlugConfig::kAAXTypeIDMono), FourCharCode(PlugConfig::kAAXTypeIDStereo)};
  settings.audioSuiteTypeIDs = {FourCharCode(PlugConfig::kAAXAudioSuiteTypeIDMono),
                                FourCharCode(PlugConfig::kAAXAudioSuiteTypeIDStereo)};
  settings.category = PlugConfig::kAAXCategory;
  settings.effectID = PlugConfig::kAAXEffectID;
  return DescribeAAX(config, settings);
}

} // namespace iplug

void* VelmarDuskfield::GetAAXViewInterface() { return &mAAXViewInterface; }
