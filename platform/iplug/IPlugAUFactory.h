#pragma once
// The Audio Unit factory: the block a host receives for each instance it wants, and the five
// functions of that block. The plug-in's factory export hands out IPlugAUFactory<Plug>::Factory.

#include "IPlugAU.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace iplug
{

// The instance storage of every factory block starts at the same offset, aligned for any class
// that the ordinary allocation could hold; the wrapper's host calls find the instance there.
inline constexpr std::size_t kAUInstanceAlign = alignof(std::max_align_t);

struct AUFactoryBlockHeader
{
  AUPlugInInterface mInterface;
  IPlugAU* (*mConstruct)(void* memory, AUComponentInstance ci);
  void (*mDestruct)(void* memory);
  void* mSpare[2];
};

inline constexpr std::size_t kAUInstanceOffset =
  (sizeof(AUFactoryBlockHeader) + kAUInstanceAlign - 1) / kAUInstanceAlign * kAUInstanceAlign;

// One block per instance, allocated with malloc and released with free. The host calls only the
// first four fields.
template <class Plug> struct AUFactoryBlock
{
  AUPlugInInterface mInterface;
  IPlugAU* (*mConstruct)(void* memory, AUComponentInstance ci);
  void (*mDestruct)(void* memory);
  void* mSpare[2];
  alignas(kAUInstanceAlign) unsigned char mInstanceStorage[sizeof(Plug)];
};

template <class Plug> class IPlugAUFactory
{
  using Block = AUFactoryBlock<Plug>;
  static_assert(alignof(Plug) <= kAUInstanceAlign, "the instance storage is not aligned for the plug-in class");
  static_assert(offsetof(Block, mInstanceStorage) == kAUInstanceOffset);

public:
  // A new block with its functions filled in and the instance storage left empty; nullptr when
  // there is no memory for it (the host then reports the failure).
  static AUPlugInInterface* Factory(const AUComponentDescription* /*description*/)
  {
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    if (!block)
      return nullptr;
    block->mInterface.open = Open;
    block->mInterface.close = Close;
    block->mInterface.lookup = Lookup;
    block->mInterface.reserved = nullptr;
    block->mConstruct = Construct;
    block->mDestruct = Destruct;
    block->mSpare[0] = nullptr;
    block->mSpare[1] = nullptr;
    return &block->mInterface;
  }

  // Constructs the plug-in in the block. An exception of the constructor passes to the host, which
  // still owns the (empty) block and releases it with free.
  static AUStatus Open(void* self, AUComponentInstance ci)
  {
    auto* block = static_cast<Block*>(self);
    IPlugAU* plug = block->mConstruct(block->mInstanceStorage, ci);
    // The host calls reach the instance at the start of the storage; a class whose wrapper base
    // lies elsewhere cannot be driven through them.
    if (static_cast<void*>(plug) != static_cast<void*>(block->mInstanceStorage))
    {
      block->mDestruct(block->mInstanceStorage);
      return kAUErrInternal;
    }
    plug->SetComponentInstance(ci);
    plug->PruneUninitializedPresets();
    return kAUNoErr;
  }

  static AUStatus Close(void* self)
  {
    auto* block = static_cast<Block*>(self);
    block->mDestruct(block->mInstanceStorage);
    std::free(block);
    return kAUNoErr;
  }

  static AUMethod Lookup(int16_t selector)
  {
    switch (selector)
    {
    case kAUInitializeSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodInitialize);
    case kAUUninitializeSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodUninitialize);
    case kAUGetPropertyInfoSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodGetPropertyInfo);
    case kAUGetPropertySelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodGetProperty);
    case kAUSetPropertySelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodSetProperty);
    case kAUGetParameterSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodGetParameter);
    case kAUSetParameterSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodSetParameter);
    case kAUResetSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodReset);
    case kAUAddPropertyListenerSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodAddPropertyListener);
    case kAURemovePropertyListenerSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodRemovePropertyListener);
    case kAURenderSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodRender);
    case kAUAddRenderNotifySelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodAddRenderNotify);
    case kAURemoveRenderNotifySelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodRemoveRenderNotify);
    case kAUScheduleParametersSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodScheduleParameters);
    case kAURemovePropertyListenerWithUserDataSelect:
      return reinterpret_cast<AUMethod>(IPlugAU::AUMethodRemovePropertyListenerWithUserData);
    default:
      return nullptr; // 8, 12, 13 and every selector outside 1 to 18
    }
  }

  static IPlugAU* Construct(void* memory, AUComponentInstance /*ci*/) { return MakePlug(memory); }

  // Runs the destructor in place; the block's memory stays.
  static void Destruct(void* memory) { std::launder(reinterpret_cast<Plug*>(memory))->~Plug(); }
};

} // namespace iplug
