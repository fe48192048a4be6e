// The Audio Unit wrapper's older component-call entry. It makes instances through the plug-in's
// MakePlug, so it lives apart from the host calls: only a deliverable that exports it links it.

#include "IPlugAU.h"

#include <cstring>
#include <type_traits>

namespace iplug
{

namespace
{

// Reads argument slot i as T. Pointers are reinterpreted from the integer slot. A double is
// bit-copied out of the slot, so the caller must have stored the double's bytes there rather than
// a converted value. Any other type is converted, so a uint32_t keeps the slot's value modulo
// 2^32.
template <class T> T Arg(const AUComponentParameters& params, int i)
{
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(params.args[i]);
  else if constexpr (std::is_same_v<T, double>)
  {
    static_assert(sizeof(double) == sizeof(intptr_t), "a double travels in one argument slot");
    double value = 0.0;
    std::memcpy(&value, &params.args[i], sizeof(value));
    return value;
  }
  else
    return static_cast<T>(params.args[i]);
}

} // namespace

// A null params block is refused before its selector is read. Open and close need no existing
// instance; every other selector needs one.
AUStatus IPlugAU::IPlugAUEntry(AUComponentParameters* params, void* instance)
{
  if (!params)
    return kAUErrBadArgument;
  switch (params->what)
  {
  case kAUComponentOpenSelect:
  {
    // Slot 1 is where the new instance is stored. It is checked before MakePlug, so a missing slot
    // creates nothing.
    auto** out = Arg<void**>(*params, 1);
    if (!out)
      return kAUErrBadArgument;
    // MakePlug allocates here, and an exception from the plug-in's constructor leaves this
    // function. The two steps after it are the same ones the factory's Open takes.
    IPlugAU* plug = MakePlug(nullptr);
    plug->SetComponentInstance(Arg<AUComponentInstance>(*params, 0));
    plug->PruneUninitializedPresets();
    *out = plug;
    return kAUNoErr;
  }
  case kAUComponentCloseSelect:
    // Close deletes what open allocated. For a null instance delete does nothing, and the call
    // still reports success.
    delete static_cast<IPlugAU*>(instance);
    return kAUNoErr;
  default:
    if (!instance)
      return kAUErrBadArgument;
    return static_cast<IPlugAU*>(instance)->Dispatch(*params);
  }
}

// Unpacks each selector's slots in the order of the matching AUMethod entry, minus self, and runs
// the same Do call, so both entries behave alike. The bufferOffset slot of SetParameter is not
// read. Selectors 8, 12 and 13, and unknown ones, get kAUErrBadSelector.
AUStatus IPlugAU::Dispatch(AUComponentParameters& p)
{
  switch (p.what)
  {
  case kAUInitializeSelect:
    return DoInitialize();
  case kAUUninitializeSelect:
    // Uninitialize only clears the flag. Formats, maximum frames and listeners stay, and renders
    // fail with kAUErrUninitialized until the next Initialize.
    mAU.initialized.store(false);
    return kAUNoErr;
  case kAUGetPropertyInfoSelect:
    return DoGetPropertyInfo(Arg<uint32_t>(p, 0), Arg<uint32_t>(p, 1), Arg<uint32_t>(p, 2), Arg<uint32_t*>(p, 3),
                             Arg<bool*>(p, 4));
  case kAUGetPropertySelect:
    return DoGetProperty(Arg<uint32_t>(p, 0), Arg<uint32_t>(p, 1), Arg<uint32_t>(p, 2), Arg<void*>(p, 3),
                         Arg<uint32_t*>(p, 4));
  case kAUSetPropertySelect:
    return DoSetProperty(Arg<uint32_t>(p, 0), Arg<uint32_t>(p, 1), Arg<uint32_t>(p, 2), Arg<const void*>(p, 3),
                         Arg<uint32_t>(p, 4));
  case kAUGetParameterSelect:
    return DoGetParameter(Arg<uint32_t>(p, 0), Arg<uint32_t>(p, 1), Arg<uint32_t>(p, 2), Arg<double*>(p, 3));
  case kAUSetParameterSelect:
    return DoSetParameter(Arg<uint32_t>(p, 0), Arg<uint32_t>(p, 1), Arg<uint32_t>(p, 2), Arg<double>(p, 3));
  case kAUResetSelect:
    return DoReset(Arg<uint32_t>(p, 0), Arg<uint32_t>(p, 1));
  case kAUAddPropertyListenerSelect:
    return DoAddPropertyListener(Arg<uint32_t>(p, 0), Arg<AUPropertyListenerProc>(p, 1), Arg<void*>(p, 2));
  case kAURemovePropertyListenerSelect:
    // The plain removal ignores user data. The WithUserData form below also requires userData to
    // match.
    return DoRemovePropertyListener(Arg<uint32_t>(p, 0), Arg<AUPropertyListenerProc>(p, 1), false, nullptr);
  case kAURenderSelect:
    return DoRender(Arg<uint32_t*>(p, 0), Arg<const AUTimeStamp*>(p, 1), Arg<uint32_t>(p, 2), Arg<uint32_t>(p, 3),
                    Arg<AURenderBuffers*>(p, 4));
  case kAUAddRenderNotifySelect:
    return DoAddRenderNotify(Arg<AURenderNotifyProc>(p, 0), Arg<void*>(p, 1));
  case kAURemoveRenderNotifySelect:
    return DoRemoveRenderNotify(Arg<AURenderNotifyProc>(p, 0), Arg<void*>(p, 1));
  case kAUScheduleParametersSelect:
    return DoScheduleParameters(Arg<const AUParameterEvent*>(p, 0), Arg<uint32_t>(p, 1));
  case kAURemovePropertyListenerWithUserDataSelect:
    return DoRemovePropertyListener(Arg<uint32_t>(p, 0), Arg<AUPropertyListenerProc>(p, 1), true, Arg<void*>(p, 2));
  default:
    return kAUErrBadSelector;
  }
}

} // namespace iplug
