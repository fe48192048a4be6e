#pragma once
// The records an Audio Unit (version 2) host and the framework's Audio Unit wrapper exchange.
// These types are our own minimal stand-ins, written for this project; nothing here is taken from
// any SDK, and only the shapes a host needs to drive the wrapper through its factory are modelled.

#include "IPlugConstants.h"

#include <cstdint>

namespace iplug
{

// The host's handle of one component instance; the wrapper only stores it.
struct AUComponentInstanceRecord;
using AUComponentInstance = AUComponentInstanceRecord*;

// Result of every host call: 0 for success, one of the negative codes below otherwise.
using AUStatus = int32_t;
enum EAUStatus : AUStatus
{
  kAUNoErr = 0,
  kAUErrInvalidProperty = -1,      // a property the wrapper does not have
  kAUErrInvalidScope = -2,         // a scope or element the property or parameter does not have
  kAUErrInvalidParameter = -3,     // a parameter index outside the list
  kAUErrInvalidPropertyValue = -4, // a value that is refused (wrong size, not a number, unreadable state)
  kAUErrPropertyNotWritable = -5,
  kAUErrUninitialized = -6,      // render before Initialize
  kAUErrInitialized = -7,        // a format change while initialised
  kAUErrFormatNotSupported = -8, // a channel configuration the plug-in does not offer
  kAUErrTooManyFrames = -9,      // a render longer than the maximum frames per slice
  kAUErrBadArgument = -10,       // a null pointer where the call needs one
  kAUErrBufferTooSmall = -11,    // the caller's buffer cannot hold the property
  kAUErrInternal = -12,          // the wrapper cannot reach the instance it made
  kAUErrBadSelector = -13,       // a selector the component-call entry does not carry
};

enum EAUScope : uint32_t
{
  kAUScopeGlobal = 0,
  kAUScopeInput = 1,
  kAUScopeOutput = 2,
};

// Properties the wrapper answers. Values are plain bytes; each property's layout is noted.
enum EAUPropertyID : uint32_t
{
  kAUPropertyState = 0,                  // global: the plug-in's state chunk, as the host stores it
  kAUPropertyParameterList = 3,          // global: one uint32_t parameter id per parameter, in index order
  kAUPropertyStreamFormat = 8,           // input or output, element 0: AUStreamFormat
  kAUPropertyMaximumFramesPerSlice = 14, // global: uint32_t
  kAUPropertyCocoaUI = 31,               // global, read only: the editor view's class name, NUL-terminated
};

struct AUStreamFormat
{
  double sampleRate = 0.0;
  uint32_t channels = 0;
};

// Non-interleaved 64-bit buffers: one pointer per channel, each nFrames long.
struct AURenderBuffers
{
  uint32_t numChannels = 0;
  sample* const* channels = nullptr;
};

struct AUTimeStamp
{
  double sampleTime = 0.0;
};

// Flags handed to render notifications.
enum EAURenderFlags : uint32_t
{
  kAURenderPreRender = 1u << 2,
  kAURenderPostRender = 1u << 3,
};

using AUPropertyListenerProc = void (*)(void* userData, AUComponentInstance ci, uint32_t propertyID, uint32_t scope,
                                        uint32_t element);
using AURenderNotifyProc = AUStatus (*)(void* refCon, uint32_t* ioActionFlags, const AUTimeStamp* timeStamp,
                                        uint32_t bus, uint32_t nFrames, AURenderBuffers* ioData);

enum EAUParameterEventType : uint32_t
{
  kAUParameterEventImmediate = 1,
  kAUParameterEventRamped = 2,
};

// A parameter change the host schedules for the next render; only immediate changes are taken.
struct AUParameterEvent
{
  uint32_t scope = kAUScopeGlobal;
  uint32_t element = 0;
  uint32_t parameter = 0;
  uint32_t eventType = kAUParameterEventImmediate;
  uint32_t bufferOffset = 0;
  double value = 0.0;
};

// What the host found the component by; the factory does not read it.
struct AUComponentDescription
{
  uint32_t componentType = 0;
  uint32_t componentSubType = 0;
  uint32_t componentManufacturer = 0;
  uint32_t componentFlags = 0;
  uint32_t componentFlagsMask = 0;
};

// What the host's factory function returns: the first four fields of the factory block.
using AUMethod = void (*)();
struct AUPlugInInterface
{
  AUStatus (*open)(void* self, AUComponentInstance ci);
  AUStatus (*close)(void* self);
  AUMethod (*lookup)(int16_t selector);
  void* reserved;
};

// Selectors of the host calls, as the factory's Lookup receives them.
enum EAUSelector : int16_t
{
  kAUInitializeSelect = 1,
  kAUUninitializeSelect = 2,
  kAUGetPropertyInfoSelect = 3,
  kAUGetPropertySelect = 4,
  kAUSetPropertySelect = 5,
  kAUGetParameterSelect = 6,
  kAUSetParameterSelect = 7,
  kAUReserved8Select = 8,
  kAUResetSelect = 9,
  kAUAddPropertyListenerSelect = 10,
  kAURemovePropertyListenerSelect = 11,
  kAUReserved12Select = 12,
  kAUReserved13Select = 13,
  kAURenderSelect = 14,
  kAUAddRenderNotifySelect = 15,
  kAURemoveRenderNotifySelect = 16,
  kAUScheduleParametersSelect = 17,
  kAURemovePropertyListenerWithUserDataSelect = 18,
  // The older component-call entry also opens and closes instances.
  kAUComponentOpenSelect = -1,
  kAUComponentCloseSelect = -2,
};

// The older component-call entry: one function for every call, the call's arguments packed in
// order. Open takes (AUComponentInstance, void** where the new instance is stored) and close the
// instance itself; every other selector takes the arguments of its method after `self`.
struct AUComponentParameters
{
  static constexpr int kMaxArgs = 6;
  int16_t what = 0;
  intptr_t args[kMaxArgs] = {};
};

} // namespace iplug
