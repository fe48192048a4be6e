#pragma once
// Base class of the Audio Unit deliverable.

#include "IPlugAUTypes.h"
#include "IPlugCore.h"

#include <atomic>
#include <string>
#include <vector>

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

public:
  // ---- Audio Unit host calls ----
  // What the factory's Lookup hands the host. `self` is the factory block that holds the instance.

  static AUStatus AUMethodInitialize(void* self);
  static AUStatus AUMethodUninitialize(void* self);
  static AUStatus AUMethodGetPropertyInfo(void* self, uint32_t propertyID, uint32_t scope, uint32_t element,
                                          uint32_t* outDataSize, bool* outWritable);
  static AUStatus AUMethodGetProperty(void* self, uint32_t propertyID, uint32_t scope, uint32_t element, void* outData,
                                      uint32_t* ioDataSize);
  static AUStatus AUMethodSetProperty(void* self, uint32_t propertyID, uint32_t scope, uint32_t element,
                                      const void* inData, uint32_t dataSize);
  static AUStatus AUMethodGetParameter(void* self, uint32_t paramID, uint32_t scope, uint32_t element,
                                       double* outValue);
  static AUStatus AUMethodSetParameter(void* self, uint32_t paramID, uint32_t scope, uint32_t element, double value,
                                       uint32_t bufferOffset);
  static AUStatus AUMethodReset(void* self, uint32_t scope, uint32_t element);
  static AUStatus AUMethodAddPropertyListener(void* self, uint32_t propertyID, AUPropertyListenerProc proc,
                                              void* userData);
  static AUStatus AUMethodRemovePropertyListener(void* self, uint32_t propertyID, AUPropertyListenerProc proc);
  static AUStatus AUMethodRender(void* self, uint32_t* ioActionFlags, const AUTimeStamp* timeStamp, uint32_t bus,
                                 uint32_t nFrames, AURenderBuffers* ioData);
  static AUStatus AUMethodAddRenderNotify(void* self, AURenderNotifyProc proc, void* refCon);
  static AUStatus AUMethodRemoveRenderNotify(void* self, AURenderNotifyProc proc, void* refCon);
  static AUStatus AUMethodScheduleParameters(void* self, const AUParameterEvent* events, uint32_t nEvents);
  static AUStatus AUMethodRemovePropertyListenerWithUserData(void* self, uint32_t propertyID,
                                                             AUPropertyListenerProc proc, void* userData);

  // The older component-call entry: opens (through MakePlug without memory) and closes instances,
  // and carries every other call to the instance `instance`.
  static AUStatus IPlugAUEntry(AUComponentParameters* params, void* instance);

  void SetComponentInstance(AUComponentInstance ci) { mAU.ci = ci; }
  AUComponentInstance GetComponentInstance() const { return mAU.ci; }

private:
  // The instance inside a factory block (nullptr for none).
  static IPlugAU* FromBlock(void* self);
  // The calls themselves, shared by both entries.
  AUStatus DoInitialize();
  AUStatus DoGetPropertyInfo(uint32_t propertyID, uint32_t scope, uint32_t element, uint32_t* outDataSize,
                             bool* outWritable);
  AUStatus DoGetProperty(uint32_t propertyID, uint32_t scope, uint32_t element, void* outData, uint32_t* ioDataSize);
  AUStatus DoSetProperty(uint32_t propertyID, uint32_t scope, uint32_t element, const void* inData, uint32_t dataSize);
  AUStatus DoGetParameter(uint32_t paramID, uint32_t scope, uint32_t element, double* outValue);
  AUStatus DoSetParameter(uint32_t paramID, uint32_t scope, uint32_t element, double value);
  AUStatus DoReset(uint32_t scope, uint32_t element);
  AUStatus DoAddPropertyListener(uint32_t propertyID, AUPropertyListenerProc proc, void* userData);
  AUStatus DoRemovePropertyListener(uint32_t propertyID, AUPropertyListenerProc proc, bool matchUserData,
                                    void* userData);
  AUStatus DoRender(uint32_t* ioActionFlags, const AUTimeStamp* timeStamp, uint32_t bus, uint32_t nFrames,
                    AURenderBuffers* ioData);
  AUStatus DoAddRenderNotify(AURenderNotifyProc proc, void* refCon);
  AUStatus DoRemoveRenderNotify(AURenderNotifyProc proc, void* refCon);
  AUStatus DoScheduleParameters(const AUParameterEvent* events, uint32_t nEvents);
  AUStatus Dispatch(AUComponentParameters& params);
  // Size in bytes of a property's value, or an error for a property or scope the wrapper lacks.
  AUStatus PropertySize(uint32_t propertyID, uint32_t scope, uint32_t element, uint32_t& size, bool& writable) const;
  void NotifyPropertyListeners(uint32_t propertyID, uint32_t scope, uint32_t element) const;

  struct PropertyListener
  {
    uint32_t propertyID;
    AUPropertyListenerProc proc;
    void* userData;
  };
  struct RenderNotify
  {
    AURenderNotifyProc proc;
    void* refCon;
  };
  // What the wrapper keeps for its host. Listeners and notifications change between renders, as
  // every configuration call does; the audio thread only reads them.
  struct AUWrapperState
  {
    AUComponentInstance ci = nullptr;
    std::atomic<bool> initialized{false};
    AUStreamFormat inFormat{44100.0, 2};
    AUStreamFormat outFormat{44100.0, 2};
    uint32_t maxFramesPerSlice = 1024;
    std::vector<PropertyListener> propertyListeners;
    std::vector<RenderNotify> renderNotifies;
  };
  AUWrapperState mAU;
};

// Made by the plug-in (its Audio Unit glue): one instance, constructed in `memory` when given (room
// for the plug-in class, suitably aligned), otherwise allocated. Exceptions of the constructor pass.
IPlugAU* MakePlug(void* memory);

} // namespace iplug
