// The Audio Unit wrapper's host calls: format and initialisation, properties, parameters, reset,
// render with its notifications, and property listeners.

#include "IPlugAU.h"
#include "IPlugAUFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace iplug
{

namespace
{

// Most properties, and every parameter, exist only on element 0 of the global scope; any other
// pair gets kAUErrInvalidScope.
bool IsGlobalElement0(uint32_t scope, uint32_t element) { return scope == kAUScopeGlobal && element == 0; }

} // namespace

// The host passes the factory block, whose interface sits at its start. The instance lies
// kAUInstanceOffset bytes further on, where the factory's Open built it and checked that the
// IPlugAU base begins there. A null self stays null, so each entry below returns
// kAUErrBadArgument.
IPlugAU* IPlugAU::FromBlock(void* self)
{
  return self ? reinterpret_cast<IPlugAU*>(static_cast<unsigned char*>(self) + kAUInstanceOffset) : nullptr;
}

// ---- Entries from the factory's Lookup ----

AUStatus IPlugAU::AUMethodInitialize(void* self)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoInitialize() : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodUninitialize(void* self)
{
  IPlugAU* plug = FromBlock(self);
  if (!plug)
    return kAUErrBadArgument;
  plug->mAU.initialized.store(false);
  return kAUNoErr;
}

AUStatus IPlugAU::AUMethodGetPropertyInfo(void* self, uint32_t propertyID, uint32_t scope, uint32_t element,
                                          uint32_t* outDataSize, bool* outWritable)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoGetPropertyInfo(propertyID, scope, element, outDataSize, outWritable) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodGetProperty(void* self, uint32_t propertyID, uint32_t scope, uint32_t element, void* outData,
                                      uint32_t* ioDataSize)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoGetProperty(propertyID, scope, element, outData, ioDataSize) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodSetProperty(void* self, uint32_t propertyID, uint32_t scope, uint32_t element,
                                      const void* inData, uint32_t dataSize)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoSetProperty(propertyID, scope, element, inData, dataSize) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodGetParameter(void* self, uint32_t paramID, uint32_t scope, uint32_t element, double* outValue)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoGetParameter(paramID, scope, element, outValue) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodSetParameter(void* self, uint32_t paramID, uint32_t scope, uint32_t element, double value,
                                       uint32_t /*bufferOffset*/)
{
  // bufferOffset is not read; the value is applied at once.
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoSetParameter(paramID, scope, element, value) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodReset(void* self, uint32_t scope, uint32_t element)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoReset(scope, element) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodAddPropertyListener(void* self, uint32_t propertyID, AUPropertyListenerProc proc,
                                              void* userData)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoAddPropertyListener(propertyID, proc, userData) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodRemovePropertyListener(void* self, uint32_t propertyID, AUPropertyListenerProc proc)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoRemovePropertyListener(propertyID, proc, false, nullptr) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodRender(void* self, uint32_t* ioActionFlags, const AUTimeStamp* timeStamp, uint32_t bus,
                                 uint32_t nFrames, AURenderBuffers* ioData)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoRender(ioActionFlags, timeStamp, bus, nFrames, ioData) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodAddRenderNotify(void* self, AURenderNotifyProc proc, void* refCon)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoAddRenderNotify(proc, refCon) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodRemoveRenderNotify(void* self, AURenderNotifyProc proc, void* refCon)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoRemoveRenderNotify(proc, refCon) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodScheduleParameters(void* self, const AUParameterEvent* events, uint32_t nEvents)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoScheduleParameters(events, nEvents) : kAUErrBadArgument;
}

AUStatus IPlugAU::AUMethodRemovePropertyListenerWithUserData(void* self, uint32_t propertyID,
                                                             AUPropertyListenerProc proc, void* userData)
{
  IPlugAU* plug = FromBlock(self);
  return plug ? plug->DoRemovePropertyListener(propertyID, proc, true, userData) : kAUErrBadArgument;
}

// ---- The calls ----

AUStatus IPlugAU::DoInitialize()
{
  // The formats stored by SetProperty are checked only here. Both sides must share a sample rate,
  // and the plug-in must offer the in/out channel pair. For example, 44100 in and 48000 out
  // returns kAUErrFormatNotSupported and leaves the instance uninitialised.
  const AUStreamFormat& in = mAU.inFormat;
  const AUStreamFormat& out = mAU.outFormat;
  if (in.sampleRate != out.sampleRate ||
      !IsIOConfigSupported(static_cast<int>(in.channels), static_cast<int>(out.channels)))
    return kAUErrFormatNotSupported;
  // Channels, rate and block size are applied before Reset, so the reset sees the new
  // configuration. initialized is raised last; only after that does DoRender accept calls.
  SetChannelConnections(static_cast<int>(in.channels), static_cast<int>(out.channels));
  SetSampleRate(out.sampleRate);
  SetBlockSize(static_cast<int>(mAU.maxFramesPerSlice));
  Reset();
  mAU.initialized.store(true);
  return kAUNoErr;
}

AUStatus IPlugAU::PropertySize(uint32_t propertyID, uint32_t scope, uint32_t element, uint32_t& size,
                               bool& writable) const
{
  // Each property call goes through here first. It validates scope and element and yields the size
  // and writability. GetPropertyInfo reports them, GetProperty compares the size with the caller's
  // buffer, and SetProperty refuses read-only properties.
  switch (propertyID)
  {
  case kAUPropertyState:
  {
    if (!IsGlobalElement0(scope, element))
      return kAUErrInvalidScope;
    // The state's size is only known by serialising it, so each size query builds a full chunk. A
    // failing GetState becomes kAUErrInvalidPropertyValue.
    IByteChunk chunk;
    if (!GetState(chunk))
      return kAUErrInvalidPropertyValue;
    size = static_cast<uint32_t>(chunk.Size());
    writable = true;
    return kAUNoErr;
  }
  case kAUPropertyParameterList:
    if (!IsGlobalElement0(scope, element))
      return kAUErrInvalidScope;
    // One uint32_t per parameter: 5 parameters need 20 bytes.
    size = static_cast<uint32_t>(NParams()) * sizeof(uint32_t);
    writable = false;
    return kAUNoErr;
  case kAUPropertyStreamFormat:
    if ((scope != kAUScopeInput && scope != kAUScopeOutput) || element != 0)
      return kAUErrInvalidScope;
    size = sizeof(AUStreamFormat);
    writable = true;
    return kAUNoErr;
  case kAUPropertyMaximumFramesPerSlice:
    if (!IsGlobalElement0(scope, element))
      return kAUErrInvalidScope;
    size = sizeof(uint32_t);
    writable = true;
    return kAUNoErr;
  case kAUPropertyCocoaUI:
    if (!IsGlobalElement0(scope, element))
      return kAUErrInvalidScope;
    // Counts the terminating NUL: a 6-character class name needs 7 bytes.
    size = static_cast<uint32_t>(GetCocoaViewFactoryClassName().size() + 1);
    writable = false;
    return kAUNoErr;
  default:
    return kAUErrInvalidProperty;
  }
}

// Either out pointer may be null; then only the other one is written.
AUStatus IPlugAU::DoGetPropertyInfo(uint32_t propertyID, uint32_t scope, uint32_t element, uint32_t* outDataSize,
                                    bool* outWritable)
{
  uint32_t size = 0;
  bool writable = false;
  const AUStatus status = PropertySize(propertyID, scope, element, size, writable);
  if (status != kAUNoErr)
    return status;
  if (outDataSize)
    *outDataSize = size;
  if (outWritable)
    *outWritable = writable;
  return kAUNoErr;
}

AUStatus IPlugAU::DoGetProperty(uint32_t propertyID, uint32_t scope, uint32_t element, void* outData,
                                uint32_t* ioDataSize)
{
  if (!ioDataSize)
    return kAUErrBadArgument;
  uint32_t size = 0;
  bool writable = false;
  AUStatus status = PropertySize(propertyID, scope, element, size, writable);
  if (status != kAUNoErr)
    return status;
  // Without a buffer the call only reports the size.
  if (!outData || *ioDataSize < size)
  {
    *ioDataSize = size;
    // With no buffer the call is a size query and succeeds. A buffer smaller than the size gets
    // the needed size back with kAUErrBufferTooSmall, and nothing is copied.
    return outData ? kAUErrBufferTooSmall : kAUNoErr;
  }

  switch (propertyID)
  {
  case kAUPropertyState:
  {
    IByteChunk chunk;
    GetState(chunk);
    // The state is written afresh; it may have grown since the size was asked for.
    if (static_cast<uint32_t>(chunk.Size()) > *ioDataSize)
    {
      *ioDataSize = static_cast<uint32_t>(chunk.Size());
      return kAUErrBufferTooSmall;
    }
    size = static_cast<uint32_t>(chunk.Size());
    if (size > 0)
      std::memcpy(outData, chunk.GetData(), size);
    break;
  }
  case kAUPropertyParameterList:
    // Parameter ids are the indices 0 to NParams() - 1. memcpy writes each one into the byte
    // buffer without assuming uint32_t alignment.
    for (int i = 0; i < NParams(); ++i)
    {
      const uint32_t id = static_cast<uint32_t>(i);
      std::memcpy(static_cast<unsigned char*>(outData) + i * sizeof(uint32_t), &id, sizeof(id));
    }
    break;
  case kAUPropertyStreamFormat:
    // PropertySize admitted only the input and output scopes, so any scope that is not input is
    // output.
    std::memcpy(outData, scope == kAUScopeInput ? &mAU.inFormat : &mAU.outFormat, sizeof(AUStreamFormat));
    break;
  case kAUPropertyMaximumFramesPerSlice:
    std::memcpy(outData, &mAU.maxFramesPerSlice, sizeof(uint32_t));
    break;
  case kAUPropertyCocoaUI:
    // size includes the NUL, so the copy carries the terminator.
    std::memcpy(outData, GetCocoaViewFactoryClassName().c_str(), size);
    break;
  default:
    return kAUErrInvalidProperty;
  }
  *ioDataSize = size;
  return kAUNoErr;
}

AUStatus IPlugAU::DoSetProperty(uint32_t propertyID, uint32_t scope, uint32_t element, const void* inData,
                                uint32_t dataSize)
{
  uint32_t size = 0;
  bool writable = false;
  // Unknown properties and wrong scopes fail here. The writability flag then turns away the
  // parameter list and the view class name before inData is examined.
  AUStatus status = PropertySize(propertyID, scope, element, size, writable);
  if (status != kAUNoErr)
    return status;
  if (!writable)
    return kAUErrPropertyNotWritable;
  if (!inData)
    return kAUErrBadArgument;

  switch (propertyID)
  {
  case kAUPropertyState:
  {
    if (dataSize == 0)
      return kAUErrInvalidPropertyValue;
    IByteChunk chunk;
    // PutBytes takes an int, so the length is capped at INT32_MAX.
    chunk.PutBytes(inData, static_cast<int>(std::min<uint32_t>(dataSize, INT32_MAX)));
    // SetState's own result decides the outcome; on failure no listener is notified.
    if (!SetState(chunk))
      return kAUErrInvalidPropertyValue;
    break;
  }
  case kAUPropertyStreamFormat:
  {
    if (dataSize != sizeof(AUStreamFormat))
      return kAUErrInvalidPropertyValue;
    // Formats and frame counts are fixed while initialised. The host must Uninitialize, change
    // them and Initialize again, and DoInitialize then re-checks the pair.
    if (mAU.initialized.load())
      return kAUErrInitialized;
    AUStreamFormat format;
    std::memcpy(&format, inData, sizeof(format));
    // Zero, negative, NaN and infinite rates are refused. Each side is stored on its own, so a
    // rate mismatch only shows up at Initialize.
    if (!std::isfinite(format.sampleRate) || format.sampleRate <= 0.0)
      return kAUErrInvalidPropertyValue;
    // Accepts 1 to MaxNChannels() channels; a 0-channel format gets kAUErrFormatNotSupported.
    if (format.channels == 0 || format.channels > static_cast<uint32_t>(MaxNChannels()))
      return kAUErrFormatNotSupported;
    (scope == kAUScopeInput ? mAU.inFormat : mAU.outFormat) = format;
    break;
  }
  case kAUPropertyMaximumFramesPerSlice:
  {
    if (dataSize != sizeof(uint32_t))
      return kAUErrInvalidPropertyValue;
    if (mAU.initialized.load())
      return kAUErrInitialized;
    uint32_t frames = 0;
    std::memcpy(&frames, inData, sizeof(frames));
    // Capped at INT32_MAX because DoInitialize hands the value to SetBlockSize as an int.
    if (frames == 0 || frames > static_cast<uint32_t>(INT32_MAX))
      return kAUErrInvalidPropertyValue;
    mAU.maxFramesPerSlice = frames;
    break;
  }
  default:
    return kAUErrInvalidProperty;
  }
  // Only successful changes reach listeners, with the scope and element of the call.
  NotifyPropertyListeners(propertyID, scope, element);
  return kAUNoErr;
}

AUStatus IPlugAU::DoGetParameter(uint32_t paramID, uint32_t scope, uint32_t element, double* outValue)
{
  if (!IsGlobalElement0(scope, element))
    return kAUErrInvalidScope;
  // Ids above INT32_MAX would turn negative as an int, so they map to no parameter instead of
  // reaching GetParam. Checks run scope, then parameter, then pointer, so a null outValue with an
  // unknown id reports kAUErrInvalidParameter.
  const IParam* param = paramID <= static_cast<uint32_t>(INT32_MAX) ? GetParam(static_cast<int>(paramID)) : nullptr;
  if (!param)
    return kAUErrInvalidParameter;
  if (!outValue)
    return kAUErrBadArgument;
  *outValue = param->Value();
  return kAUNoErr;
}

AUStatus IPlugAU::DoSetParameter(uint32_t paramID, uint32_t scope, uint32_t element, double value)
{
  if (!IsGlobalElement0(scope, element))
    return kAUErrInvalidScope;
  const IParam* param = paramID <= static_cast<uint32_t>(INT32_MAX) ? GetParam(static_cast<int>(paramID)) : nullptr;
  if (!param)
    return kAUErrInvalidParameter;
  // NaN and infinities are refused before they reach the plug-in.
  if (!std::isfinite(value))
    return kAUErrInvalidPropertyValue;
  // Hosts speak in the parameter's real values.
  SetParameterValueFromHost(static_cast<int>(paramID), value);
  return kAUNoErr;
}

AUStatus IPlugAU::DoReset(uint32_t scope, uint32_t element)
{
  if (!IsGlobalElement0(scope, element))
    return kAUErrInvalidScope;
  Reset();
  return kAUNoErr;
}

AUStatus IPlugAU::DoAddPropertyListener(uint32_t propertyID, AUPropertyListenerProc proc, void* userData)
{
  if (!proc)
    return kAUErrBadArgument;
  // Duplicates are kept: a proc added twice for a property is called twice per change.
  mAU.propertyListeners.push_back({propertyID, proc, userData});
  return kAUNoErr;
}

AUStatus IPlugAU::DoRemovePropertyListener(uint32_t propertyID, AUPropertyListenerProc proc, bool matchUserData,
                                           void* userData)
{
  auto& listeners = mAU.propertyListeners;
  // Removes every matching entry, duplicates included, and succeeds even when nothing matched.
  // Without matchUserData the user data is ignored, so one call can drop registrations made with
  // different userData.
  std::erase_if(listeners, [&](const PropertyListener& l) {
    return l.propertyID == propertyID && l.proc == proc && (!matchUserData || l.userData == userData);
  });
  return kAUNoErr;
}

void IPlugAU::NotifyPropertyListeners(uint32_t propertyID, uint32_t scope, uint32_t element) const
{
  // A listener may remove itself: call a copy.
  const std::vector<PropertyListener> listeners = mAU.propertyListeners;
  for (const PropertyListener& l : listeners)
  {
    // Each listener for the property gets the host's instance handle stored at open.
    if (l.propertyID == propertyID)
      l.proc(l.userData, mAU.ci, propertyID, scope, element);
  }
}

AUStatus IPlugAU::DoAddRenderNotify(AURenderNotifyProc proc, void* refCon)
{
  if (!proc)
    return kAUErrBadArgument;
  // Duplicates are kept; each registration is called once per render phase.
  mAU.renderNotifies.push_back({proc, refCon});
  return kAUNoErr;
}

AUStatus IPlugAU::DoRemoveRenderNotify(AURenderNotifyProc proc, void* refCon)
{
  // Both proc and refCon must match, and every matching registration is removed.
  std::erase_if(mAU.renderNotifies, [&](const RenderNotify& n) { return n.proc == proc && n.refCon == refCon; });
  return kAUNoErr;
}

AUStatus IPlugAU::DoRender(uint32_t* ioActionFlags, const AUTimeStamp* timeStamp, uint32_t bus, uint32_t nFrames,
                           AURenderBuffers* ioData)
{
  // Checks run in a fixed order before any notification is called: pointers, the initialised flag,
  // bus 0, frame count, a channel count equal to the output connections set at Initialize, then
  // each channel pointer. A failure leaves buffers and flags untouched.
  if (!ioData || !timeStamp)
    return kAUErrBadArgument;
  if (!mAU.initialized.load(std::memory_order_relaxed))
    return kAUErrUninitialized;
  if (bus != 0)
    return kAUErrInvalidScope;
  // With maxFramesPerSlice 1024, a 1025-frame render returns kAUErrTooManyFrames; a 0-frame render
  // passes.
  if (nFrames > mAU.maxFramesPerSlice)
    return kAUErrTooManyFrames;
  if (ioData->numChannels != static_cast<uint32_t>(NOutChansConnected()) || !ioData->channels)
    return kAUErrFormatNotSupported;
  for (uint32_t c = 0; c < ioData->numChannels; ++c)
  {
    if (!ioData->channels[c])
      return kAUErrBadArgument;
  }

  // A null ioActionFlags counts as no flags.
  uint32_t flags = ioActionFlags ? *ioActionFlags : 0u;
  for (const RenderNotify& n : mAU.renderNotifies)
  {
    // Each notification gets its own copy with the pre-render bit added. Changes it makes to that
    // copy are not kept, and the caller's flags are written back as they came in.
    uint32_t pre = flags | kAURenderPreRender;
    n.proc(n.refCon, &pre, timeStamp, bus, nFrames, ioData);
  }
  // The buffers carry the input in and the output out.
  ProcessAudio(ioData->channels, ioData->channels, static_cast<int>(nFrames));
  for (const RenderNotify& n : mAU.renderNotifies)
  {
    uint32_t post = flags | kAURenderPostRender;
    n.proc(n.refCon, &post, timeStamp, bus, nFrames, ioData);
  }
  if (ioActionFlags)
    *ioActionFlags = flags;
  return kAUNoErr;
}

AUStatus IPlugAU::DoScheduleParameters(const AUParameterEvent* events, uint32_t nEvents)
{
  // An empty batch succeeds, with or without an array.
  if (nEvents > 0 && !events)
    return kAUErrBadArgument;
  // All or nothing: every event is checked before the first is applied.
  for (uint32_t i = 0; i < nEvents; ++i)
  {
    const AUParameterEvent& e = events[i];
    if (!IsGlobalElement0(e.scope, e.element))
      return kAUErrInvalidScope;
    if (e.parameter > static_cast<uint32_t>(INT32_MAX) || !GetParam(static_cast<int>(e.parameter)))
      return kAUErrInvalidParameter;
    // A single ramped event fails the whole batch.
    if (e.eventType != kAUParameterEventImmediate || !std::isfinite(e.value))
      return kAUErrInvalidPropertyValue;
  }
  // Events are applied in array order through DoSetParameter, so a later event for the same
  // parameter wins. For example, 0.5 then 0.8 for parameter 2 leaves 0.8. bufferOffset is not
  // read.
  for (uint32_t i = 0; i < nEvents; ++i)
    DoSetParameter(events[i].parameter, events[i].scope, events[i].element, events[i].value);
  return kAUNoErr;
}

} // namespace iplug
