// Both deliverables loaded as hosts load them (dlopen, the exported names only), instances made and
// destroyed many times: right after creation, after processing and state calls, and (AAX, whose
// instance is the plug-in object itself) after an editor whose page became ready and ran its tick.
// The libraries are also loaded and unloaded again, as a host's plug-in scan does.
//
// No cycle may leave memory behind: the blocks in use after a run of cycles are those in use before,
// and under the address sanitizer its leak check at exit covers every allocation.

#include "AllocationSeam.h"
#include "Battery.h"

#include "IPlugAAXEntry.h"
#include "IPlugAUTypes.h"
#include "IWebView.h"
#include "IWebViewBackends.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace iplug;

namespace
{

// Blocks allocated through operator new and not yet deleted: the libraries allocate through the
// program's operator new (AllocationSeam), so their allocations count too.
long HeapInUse() { return velmar_test::LiveAllocations(); }

// A run of cycles leaves the blocks in use as it found them, give or take the few that code taken
// for the first time keeps for the rest of the program (a leak in every cycle leaves one per cycle).
void ExpectNoGrowth(long before, long after, int cycles, const char* what)
{
  EXPECT_LT(after - before, cycles / 4) << what << ": " << (after - before) << " blocks more after " << cycles
                                        << " cycles";
}

// ---- Audio Unit ----

using EntryFn = AUStatus (*)(AUComponentParameters*, void*);
using FactoryFn = void* (*)(const AUComponentDescription*);
using InitializeFn = AUStatus (*)(void*);
using GetPropertyInfoFn = AUStatus (*)(void*, uint32_t, uint32_t, uint32_t, uint32_t*, bool*);
using GetPropertyFn = AUStatus (*)(void*, uint32_t, uint32_t, uint32_t, void*, uint32_t*);
using SetPropertyFn = AUStatus (*)(void*, uint32_t, uint32_t, uint32_t, const void*, uint32_t);
using SetParameterFn = AUStatus (*)(void*, uint32_t, uint32_t, uint32_t, double, uint32_t);
using RenderFn = AUStatus (*)(void*, uint32_t*, const AUTimeStamp*, uint32_t, uint32_t, AURenderBuffers*);

struct AULib
{
  void* handle = dlopen(VELMAR_AU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  EntryFn entry = handle ? reinterpret_cast<EntryFn>(dlsym(handle, "VelmarDuskfield_Entry")) : nullptr;
  FactoryFn factory = handle ? reinterpret_cast<FactoryFn>(dlsym(handle, "VelmarDuskfield_Factory")) : nullptr;
  ~AULib()
  {
    if (handle)
      dlclose(handle);
  }
};

// One instance through the factory block, driven as a host drives it: format, initialise, render,
// automate, save and restore the state.
void AUCycle(const AULib& lib, Battery::Rng& rng, bool process)
{
  const AUComponentDescription description{};
  auto* au = static_cast<AUPlugInInterface*>(lib.factory(&description));
  ASSERT_NE(au, nullptr);
  ASSERT_EQ(au->open(au, reinterpret_cast<AUComponentInstance>(uintptr_t{1})), kAUNoErr);
  if (process)
  {
    const auto method = [au](int16_t selector) { return au->lookup(selector); };
    const uint32_t channels = rng.Chance(0.5) ? 1 : 2;
    const AUStreamFormat format{rng.Pick(std::array<double, 4>{44100.0, 48000.0, 96000.0, 8000.0}), channels};
    const auto setProperty = reinterpret_cast<SetPropertyFn>(method(kAUSetPropertySelect));
    ASSERT_EQ(setProperty(au, kAUPropertyStreamFormat, kAUScopeInput, 0, &format, sizeof(format)), kAUNoErr);
    ASSERT_EQ(setProperty(au, kAUPropertyStreamFormat, kAUScopeOutput, 0, &format, sizeof(format)), kAUNoErr);
    const uint32_t maxFrames = 1024;
    ASSERT_EQ(setProperty(au, kAUPropertyMaximumFramesPerSlice, kAUScopeGlobal, 0, &maxFrames, sizeof(maxFrames)),
              kAUNoErr);
    ASSERT_EQ(reinterpret_cast<InitializeFn>(method(kAUInitializeSelect))(au), kAUNoErr);
    std::vector<std::vector<double>> buffers(channels, std::vector<double>(maxFrames));
    std::vector<sample*> ptrs;
    for (auto& b : buffers)
      ptrs.push_back(b.data());
    AURenderBuffers io{channels, ptrs.data()};
    const long blocks = rng.Int(1, 12);
    for (long b = 0; b < blocks; ++b)
    {
      const auto n = static_cast<uint32_t>(rng.Int(1, maxFrames));
      for (auto& c : buffers)
        for (uint32_t i = 0; i < n; ++i)
          c[i] = rng.Real(-1.5, 1.5);
      uint32_t flags = 0;
      const AUTimeStamp time{static_cast<double>(b) * maxFrames};
      ASSERT_EQ(reinterpret_cast<RenderFn>(method(kAURenderSelect))(au, &flags, &time, 0, n, &io), kAUNoErr);
      reinterpret_cast<SetParameterFn>(method(kAUSetParameterSelect))(au, static_cast<uint32_t>(rng.Int(0, 9)),
                                                                      kAUScopeGlobal, 0, rng.Real(-10.0, 210.0), 0);
    }
    uint32_t size = 0;
    bool writable = false;
    ASSERT_EQ(reinterpret_cast<GetPropertyInfoFn>(method(kAUGetPropertyInfoSelect))(
                au, kAUPropertyState, kAUScopeGlobal, 0, &size, &writable),
              kAUNoErr);
    std::vector<uint8_t> state(size);
    ASSERT_EQ(reinterpret_cast<GetPropertyFn>(method(kAUGetPropertySelect))(au, kAUPropertyState, kAUScopeGlobal, 0,
                                                                            state.data(), &size),
              kAUNoErr);
    EXPECT_EQ(setProperty(au, kAUPropertyState, kAUScopeGlobal, 0, state.data(), size), kAUNoErr);
    if (rng.Chance(0.5))
    {
      EXPECT_EQ(reinterpret_cast<InitializeFn>(method(kAUUninitializeSelect))(au), kAUNoErr);
    }
  }
  EXPECT_EQ(au->close(au), kAUNoErr);
}

// The older component-call entry: open, close.
void AUEntryCycle(const AULib& lib)
{
  void* instance = nullptr;
  AUComponentParameters open;
  open.what = kAUComponentOpenSelect;
  open.args[0] = static_cast<intptr_t>(2);
  open.args[1] = reinterpret_cast<intptr_t>(&instance);
  ASSERT_EQ(lib.entry(&open, nullptr), kAUNoErr);
  ASSERT_NE(instance, nullptr);
  AUComponentParameters close;
  close.what = kAUComponentCloseSelect;
  EXPECT_EQ(lib.entry(&close, instance), kAUNoErr);
}

TEST(LifecycleBattery, AudioUnitInstancesMadeAndClosedManyTimes)
{
  AULib lib;
  ASSERT_NE(lib.factory, nullptr) << dlerror();
  ASSERT_NE(lib.entry, nullptr);
  Battery::Rng warm = Battery::Rng::ForCase(0, "warm");
  AUCycle(lib, warm, true); // first-use allocations of the library and the C++ runtime
  AUEntryCycle(lib);
  const long before = HeapInUse();
  Battery::Budget budget(60);
  while (budget.Next())
  {
    SCOPED_TRACE(Battery::Repro(budget.Case()));
    Battery::Rng rng = Battery::Rng::ForCase(budget.Case());
    if (rng.Chance(0.15))
      AUEntryCycle(lib);
    else
      AUCycle(lib, rng, rng.Chance(0.6));
  }
  ExpectNoGrowth(before, HeapInUse(), static_cast<int>(budget.Count()), "Audio Unit");
}

// ---- AAX ----

using DescribeFn = const AAXDescription* (*)();
using CreateFn = IPlugAAX* (*)();
using DestroyFn = void (*)(IPlugAAX*);

struct AAXLib
{
  void* handle = dlopen(VELMAR_AAX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  DescribeFn describe = handle ? reinterpret_cast<DescribeFn>(dlsym(handle, "IPlugAAXDescribe")) : nullptr;
  CreateFn create = handle ? reinterpret_cast<CreateFn>(dlsym(handle, "IPlugAAXCreateInstance")) : nullptr;
  DestroyFn destroy = handle ? reinterpret_cast<DestroyFn>(dlsym(handle, "IPlugAAXDestroyInstance")) : nullptr;
  ~AAXLib()
  {
    if (handle)
      dlclose(handle);
  }
};

enum class AAXUse
{
  Nothing,
  Process,
  Editor,        // the page reports ready, the tick runs, the editor closes
  ProcessEditor, // both
};

void AAXCycle(const AAXLib& lib, Battery::Rng& rng, AAXUse use)
{
  IPlugAAX* plug = lib.create();
  ASSERT_NE(plug, nullptr);
  const bool process = use == AAXUse::Process || use == AAXUse::ProcessEditor;
  const bool editor = use == AAXUse::Editor || use == AAXUse::ProcessEditor;
  std::shared_ptr<WebViewRecording> page;
  IWebView* view = dynamic_cast<IWebView*>(plug);
  ASSERT_NE(view, nullptr) << "the plug-in is its own web-view editor";
  if (editor)
  {
    page = std::make_shared<WebViewRecording>();
    view->OpenWebView(std::make_unique<RecordingWebViewBackend>(page, true));
    EXPECT_EQ(view->ProcessWebViewMessages(), 1) << "the page reported ready";
  }
  if (process)
  {
    const int channels = rng.Chance(0.5) ? 1 : 2;
    ASSERT_TRUE(plug->SetChannelConnections(channels, channels));
    plug->SetSampleRate(rng.Pick(std::array<double, 3>{44100.0, 48000.0, 192000.0}));
    plug->SetBlockSize(512);
    plug->Reset();
    std::array<double, 512> l{}, r{};
    double* io[] = {l.data(), r.data()};
    const long blocks = rng.Int(1, 10);
    for (long b = 0; b < blocks; ++b)
    {
      for (size_t i = 0; i < l.size(); ++i)
      {
        l[i] = rng.Real(-1.2, 1.2);
        r[i] = rng.Real(-1.2, 1.2);
      }
      plug->ProcessAudio(io, io, static_cast<int>(rng.Int(1, 512)));
      plug->SetParameterFromHost(static_cast<int>(rng.Int(0, 9)), rng.Real(0.0, 1.0));
      if (editor)
        plug->OnTimer();
    }
    IByteChunk state;
    ASSERT_TRUE(plug->GetState(state));
    plug->SetState(state);
  }
  if (editor)
  {
    plug->OnTimer();
    view->OnMessageFromWebView(R"({"msg":"SPVFUI","paramIdx":1,"value":0.25})");
    plug->OnTimer();
    EXPECT_EQ(plug->GetParam(1)->Value(), 50.0) << "the page's change arrived";
    if (rng.Chance(0.5))
      view->CloseWebView(); // otherwise the instance goes with its editor open
  }
  lib.destroy(plug);
}

TEST(LifecycleBattery, AAXInstancesMadeAndDestroyedManyTimesWithAndWithoutEditor)
{
  AAXLib lib;
  ASSERT_NE(lib.create, nullptr) << dlerror();
  ASSERT_NE(lib.destroy, nullptr);
  ASSERT_NE(lib.describe, nullptr);
  Battery::Rng warm = Battery::Rng::ForCase(0, "warm");
  AAXCycle(lib, warm, AAXUse::ProcessEditor);
  const long before = HeapInUse();
  // The count sees the library's allocations: a live instance holds many blocks.
  IPlugAAX* live = lib.create();
  EXPECT_GT(HeapInUse(), before + 50);
  lib.destroy(live);
  Battery::Budget budget(60);
  while (budget.Next())
  {
    SCOPED_TRACE(Battery::Repro(budget.Case()));
    Battery::Rng rng = Battery::Rng::ForCase(budget.Case());
    AAXCycle(lib, rng, static_cast<AAXUse>(budget.Case() % 4));
  }
  lib.destroy(nullptr);
  ExpectNoGrowth(before, HeapInUse(), static_cast<int>(budget.Count()), "AAX");
}

// ---- Loading and unloading ----

TEST(LifecycleBattery, LibrariesLoadMakeAnInstanceAndUnloadRepeatedly)
{
  Battery::Budget budget(10);
  while (budget.Next())
  {
    SCOPED_TRACE(Battery::Repro(budget.Case()));
    Battery::Rng rng = Battery::Rng::ForCase(budget.Case());
    {
      AULib au;
      ASSERT_NE(au.factory, nullptr) << dlerror();
      AUCycle(au, rng, true);
    }
    {
      AAXLib aax;
      ASSERT_NE(aax.create, nullptr) << dlerror();
      ASSERT_NE(aax.describe(), nullptr);
      AAXCycle(aax, rng, AAXUse::ProcessEditor);
    }
  }
}

} // namespace
