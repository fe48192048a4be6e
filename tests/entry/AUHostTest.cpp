// A test host for the Audio Unit deliverable: it loads the library as a host does, finds the two
// exports, makes instances through the factory block (or the older component-call entry) and
// drives them only through the methods that Lookup hands out.

#include "AllocationSeam.h"

#include "IPlugAUTypes.h"
#include "LearnedRecord.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace iplug;

namespace
{

using EntryFn = AUStatus (*)(AUComponentParameters*, void*);
using FactoryFn = void* (*)(const AUComponentDescription*);

using InitializeFn = AUStatus (*)(void*);
using GetPropertyInfoFn = AUStatus (*)(void*, uint32_t, uint32_t, uint32_t, uint32_t*, bool*);
using GetPropertyFn = AUStatus (*)(void*, uint32_t, uint32_t, uint32_t, void*, uint32_t*);
using SetPropertyFn = AUStatus (*)(void*, uint32_t, uint32_t, uint32_t, const void*, uint32_t);
using GetParameterFn = AUStatus (*)(void*, uint32_t, uint32_t, uint32_t, double*);
using SetParameterFn = AUStatus (*)(void*, uint32_t, uint32_t, uint32_t, double, uint32_t);
using ResetFn = AUStatus (*)(void*, uint32_t, uint32_t);
using AddPropertyListenerFn = AUStatus (*)(void*, uint32_t, AUPropertyListenerProc, void*);
using RemovePropertyListenerFn = AUStatus (*)(void*, uint32_t, AUPropertyListenerProc);
using RenderFn = AUStatus (*)(void*, uint32_t*, const AUTimeStamp*, uint32_t, uint32_t, AURenderBuffers*);
using RenderNotifyFn = AUStatus (*)(void*, AURenderNotifyProc, void*);
using ScheduleParametersFn = AUStatus (*)(void*, const AUParameterEvent*, uint32_t);
using RemovePropertyListenerWithUserDataFn = AUStatus (*)(void*, uint32_t, AUPropertyListenerProc, void*);

// Parameter indices and values as the plug-in defines them.
constexpr uint32_t kBypassParam = 0;
// Parameter index 1; the parameter cases show it defaults to 100 and is clamped to at most 200.
constexpr uint32_t kWidthParam = 1;
constexpr uint32_t kAutoEQParam = 2;
// Parameter index 6; the parameter cases show it is clamped to at least -6 and takes fractional
// steps such as 1.3.
constexpr uint32_t kEQBand3Param = 6;
// The parameter-list property must report exactly this many ids, 0 through 9 in order, so this
// constant also bounds the valid parameter ids used by the parameter cases.
constexpr uint32_t kNumParams = 10;

// Turns a small integer into a component handle that the test never dereferences; the listener
// test checks that the same value comes back as the instance argument of a property listener.
AUComponentInstance FakeComponent(uintptr_t n) { return reinterpret_cast<AUComponentInstance>(n); }

// The library, loaded once for the program as a host loads a bundle.
struct AULibrary
{
  // Stays null when the load fails; the fixture's SetUp then stops every test and prints dlerror.
  void* handle = nullptr;
  EntryFn entry = nullptr;
  FactoryFn factory = nullptr;

  // The function-local static is built on the first call, so the library loads at most once per
  // process and stays loaded, because nothing closes the handle.
  static AULibrary& Get()
  {
    static AULibrary lib;
    return lib;
  }

private:
  AULibrary()
  {
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here and not in
    // the middle of a test. RTLD_LOCAL keeps the library's symbols out of global lookup, as a host
    // loading a bundle would.
    handle = dlopen(VELMAR_AU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // If the load failed, both function pointers stay null.
    if (!handle)
      return;
    entry = reinterpret_cast<EntryFn>(dlsym(handle, "VelmarDuskfield_Entry"));
    factory = reinterpret_cast<FactoryFn>(dlsym(handle, "VelmarDuskfield_Factory"));
  }
};

// One instance made through the factory block, driven through the looked-up methods.
class AUInstance
{
public:
  // The component value is handed to open and later given back to listeners, which lets a test
  // tell two instances apart by it.
  explicit AUInstance(uintptr_t component = 1)
  {
    // The factory's block is the instance interface itself: open, close and lookup are read from
    // it directly. mDescription is passed by address and lives as long as this object.
    mInterface = static_cast<AUPlugInInterface*>(AULibrary::Get().factory(&mDescription));
    if (!mInterface)
      return;
    // If open refuses, the block is given back with std::free and the pointer cleared, so IsOpen
    // reports false and the destructor does not call close.
    if (mInterface->open(mInterface, FakeComponent(component)) != kAUNoErr)
    {
      std::free(mInterface);
      mInterface = nullptr;
    }
  }
  // Close runs only on an interface that opened successfully.
  ~AUInstance()
  {
    if (mInterface)
      mInterface->close(mInterface);
  }
  // Copying is deleted because two copies would close the same interface twice.
  AUInstance(const AUInstance&) = delete;
  AUInstance& operator=(const AUInstance&) = delete;

  bool IsOpen() const { return mInterface != nullptr; }

  // Casts whatever lookup returns for the selector to the caller's signature. That signature must
  // match the method the selector names, because nothing checks it. The lookup test calls this
  // with AUMethod only to compare pointers.
  template <class Fn> Fn Method(int16_t selector) const { return reinterpret_cast<Fn>(mInterface->lookup(selector)); }

  AUStatus Initialize() { return Method<InitializeFn>(kAUInitializeSelect)(mInterface); }
  AUStatus Uninitialize() { return Method<InitializeFn>(kAUUninitializeSelect)(mInterface); }
  // Resets the global scope, element 0.
  AUStatus Reset() { return Method<ResetFn>(kAUResetSelect)(mInterface, kAUScopeGlobal, 0); }

  AUStatus SetFormat(uint32_t scope, double rate, uint32_t channels)
  {
    // Only rate and channel count are set. The refusal tests show that 3 channels, a negative rate
    // and the global scope are all rejected.
    const AUStreamFormat format{rate, channels};
    return SetProperty(kAUPropertyStreamFormat, scope, &format, sizeof(format));
  }
  AUStatus SetMaxFrames(uint32_t frames)
  {
    // MaximumFramesPerSlice is a global-scope property. The refusal test shows that it cannot be
    // changed while the instance is initialised, and that 0 is refused.
    return SetProperty(kAUPropertyMaximumFramesPerSlice, kAUScopeGlobal, &frames, sizeof(frames));
  }
  // Stereo at 44.1 kHz, up to 512 frames per render, initialised.
  AUStatus Prepare(uint32_t channels = 2, double rate = 44100.0, uint32_t maxFrames = 512)
  {
    if (AUStatus s = SetFormat(kAUScopeInput, rate, channels); s != kAUNoErr)
      return s;
    if (AUStatus s = SetFormat(kAUScopeOutput, rate, channels); s != kAUNoErr)
      return s;
    if (AUStatus s = SetMaxFrames(maxFrames); s != kAUNoErr)
      return s;
    return Initialize();
  }

  AUStatus GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t* size, bool* writable)
  {
    return Method<GetPropertyInfoFn>(kAUGetPropertyInfoSelect)(mInterface, id, scope, 0, size, writable);
  }
  AUStatus GetProperty(uint32_t id, uint32_t scope, void* data, uint32_t* size)
  {
    return Method<GetPropertyFn>(kAUGetPropertySelect)(mInterface, id, scope, 0, data, size);
  }
  AUStatus SetProperty(uint32_t id, uint32_t scope, const void* data, uint32_t size)
  {
    return Method<SetPropertyFn>(kAUSetPropertySelect)(mInterface, id, scope, 0, data, size);
  }
  // The property's bytes, asked for in the two steps a host takes: size, then contents.
  std::vector<uint8_t> PropertyBytes(uint32_t id)
  {
    // First asks for the size and then fills a buffer of that size. The vector is shrunk to
    // whatever size GetProperty writes back. Either failure yields an empty vector, which callers
    // can tell apart from real contents only by its size.
    uint32_t size = 0;
    bool writable = false;
    if (GetPropertyInfo(id, kAUScopeGlobal, &size, &writable) != kAUNoErr)
      return {};
    std::vector<uint8_t> bytes(size);
    if (GetProperty(id, kAUScopeGlobal, bytes.data(), &size) != kAUNoErr)
      return {};
    bytes.resize(size);
    return bytes;
  }

  AUStatus GetParameter(uint32_t id, double* value, uint32_t scope = kAUScopeGlobal)
  {
    return Method<GetParameterFn>(kAUGetParameterSelect)(mInterface, id, scope, 0, value);
  }
  // The status is ignored. A read that fails leaves NAN, and NAN compares unequal to every
  // expected value, so a failed read still fails any test that checks the result.
  double Parameter(uint32_t id)
  {
    double value = NAN;
    GetParameter(id, &value);
    return value;
  }
  AUStatus SetParameter(uint32_t id, double value, uint32_t scope = kAUScopeGlobal)
  {
    // The final argument is always 0.
    return Method<SetParameterFn>(kAUSetParameterSelect)(mInterface, id, scope, 0, value, 0);
  }
  AUStatus Schedule(const std::vector<AUParameterEvent>& events)
  {
    // An empty vector may pass a null data pointer with a count of 0; the scheduling test expects
    // that to succeed.
    return Method<ScheduleParametersFn>(kAUScheduleParametersSelect)(mInterface, events.data(),
                                                                     static_cast<uint32_t>(events.size()));
  }

  // Renders in place. Each channel vector must hold at least nFrames samples, and the channel
  // count sent to the plug-in is the number of vectors, not the configured format. That is how the
  // refusal test passes one channel to a stereo instance.
  AUStatus Render(std::vector<std::vector<double>>& channels, uint32_t nFrames, uint32_t bus = 0)
  {
    std::vector<sample*> ptrs;
    for (auto& c : channels)
      ptrs.push_back(c.data());
    AURenderBuffers buffers{static_cast<uint32_t>(ptrs.size()), ptrs.data()};
    uint32_t flags = 0;
    // The timestamp is the running total of frames rendered by this object, starting at 0.
    const AUTimeStamp time{mSampleTime};
    const AUStatus status = Method<RenderFn>(kAURenderSelect)(mInterface, &flags, &time, bus, nFrames, &buffers);
    // The total advances even when the render is refused. The tests that check a refusal compare
    // only the status, not the timestamps.
    mSampleTime += nFrames;
    return status;
  }

  // The raw interface pointer, which every looked-up method takes as its first argument.
  void* Self() const { return mInterface; }

private:
  // Value-initialised, so the factory always sees the same description.
  AUComponentDescription mDescription{};
  AUPlugInInterface* mInterface = nullptr;
  // Sample position used for the next render's timestamp.
  double mSampleTime = 0.0;
};

class AUHost : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // An ASSERT in SetUp stops the test before its body runs, so no test calls through a null
    // factory.
    ASSERT_NE(AULibrary::Get().handle, nullptr) << dlerror();
    ASSERT_NE(AULibrary::Get().factory, nullptr);
  }
};

// Both channels carry the same signal (no side signal), peaking at `peak` on frame 100.
std::vector<std::vector<double>> MonoCompatibleBlock(uint32_t channels, uint32_t nFrames, double peak)
{
  std::vector<double> signal(nFrames);
  for (uint32_t i = 0; i < nFrames; ++i)
    signal[i] = i == 100 ? peak : 0.25 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0);
  return std::vector<std::vector<double>>(channels, signal);
}

TEST_F(AUHost, FindsBothExports)
{
  // Each symbol was resolved once, in AULibrary's constructor.
  EXPECT_NE(AULibrary::Get().entry, nullptr);
  EXPECT_NE(AULibrary::Get().factory, nullptr);
  // Looking up this symbol must fail: the export list holds only the two entry points.
  EXPECT_EQ(dlsym(AULibrary::Get().handle, "_ZN5iplug8MakePlugEPv"), nullptr) << "MakePlug stays inside";
}

TEST_F(AUHost, FactoryBlockHoldsItsFunctionsInOrderAndTheSpareFieldsEmpty)
{
  const AUComponentDescription description{};
  // Two calls with the same description must give two separate blocks.
  void* a = AULibrary::Get().factory(&description);
  void* b = AULibrary::Get().factory(&description);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b) << "one block per instance";
  // open, close, lookup, reserved, construct, destruct, two spare pointers.
  void* fields[2][8];
  // Reads the first eight pointer-sized fields of each block as raw pointers, without going
  // through the interface struct.
  std::memcpy(fields[0], a, sizeof(fields[0]));
  std::memcpy(fields[1], b, sizeof(fields[1]));
  // The function fields must be filled and identical in both blocks: instances share one set of
  // functions.
  for (int f : {0, 1, 2, 4, 5})
  {
    EXPECT_NE(fields[0][f], nullptr) << f;
    EXPECT_EQ(fields[0][f], fields[1][f]) << f;
  }
  // Five distinct pointers means no function fills two of the slots.
  std::set<void*> distinct{fields[0][0], fields[0][1], fields[0][2], fields[0][4], fields[0][5]};
  EXPECT_EQ(distinct.size(), 5u);
  // The reserved field and the two spare pointers must be null in a block that was never opened.
  for (int f : {3, 6, 7})
    EXPECT_EQ(fields[0][f], nullptr) << f;
  // Never opened: the host gives the blocks back as they came.
  std::free(a);
  std::free(b);
}

TEST_F(AUHost, LookupGivesAMethodForSelectorsOneToEighteenExceptEightTwelveAndThirteen)
{
  AUInstance plug;
  ASSERT_TRUE(plug.IsOpen());
  // Selectors that must resolve to a method. The list leaves out 8, 12 and 13, and the entry test
  // shows selector 8 refused as a bad selector.
  const std::set<int> tabled{1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 17, 18};
  std::set<AUMethod> methods;
  // Out-of-range probes, including both int16 limits and values just past 18. Every value fits in
  // int16_t, so the cast below keeps it unchanged.
  std::vector<int> selectors{INT16_MIN, -2, -1, 0, 19, 20, 100, INT16_MAX};
  for (int s = 1; s <= 18; ++s)
    selectors.push_back(s);
  for (int s : selectors)
  {
    const AUMethod method = plug.Method<AUMethod>(static_cast<int16_t>(s));
    EXPECT_EQ(method != nullptr, tabled.count(s) == 1) << "selector " << s;
    if (method)
      methods.insert(method);
  }
  // Equal sizes prove that the 15 tabled selectors map to 15 different functions.
  EXPECT_EQ(methods.size(), tabled.size()) << "each selector its own method";
}

TEST_F(AUHost, TwoInstancesRenderThroughThePluginIndependently)
{
  // Different component values give the two instances distinct identities.
  AUInstance a(1), b(2);
  ASSERT_TRUE(a.IsOpen());
  ASSERT_TRUE(b.IsOpen());
  ASSERT_EQ(a.Prepare(), kAUNoErr);
  ASSERT_EQ(b.Prepare(), kAUNoErr);
  // Only a is bypassed. The last check confirms that b's bypass stayed at 0, so parameters belong
  // to one instance.
  ASSERT_EQ(a.SetParameter(kBypassParam, 1.0), kAUNoErr);

  constexpr uint32_t kFrames = 256;
  // The peak of 2.0 is above full scale. Scaling it to 0.999 means multiplying by 0.4995, so a
  // tone sample of 0.25 comes out as 0.124875.
  const auto input = MonoCompatibleBlock(2, kFrames, 2.0);
  auto outA = input;
  auto outB = input;
  ASSERT_EQ(a.Render(outA, kFrames), kAUNoErr);
  ASSERT_EQ(b.Render(outB, kFrames), kAUNoErr);

  // Bypassed, a passes the block as it is; b scales a block whose peak exceeds full scale to 0.999.
  EXPECT_EQ(outA, input);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < kFrames; ++i)
      ASSERT_NEAR(outB[c][i], input[c][i] * (0.999 / 2.0), 1e-12) << c << " " << i;
  EXPECT_EQ(b.Parameter(kBypassParam), 0.0);
}

// One channel has no side to shape: it comes out exactly as it went in, from the first sample, with
// the side equaliser boosting the 1.25 kHz band of the tone and AutoEQ doubling it.
TEST_F(AUHost, MonoConfigurationPassesTheOneChannelWhateverTheSideSettings)
{
  AUInstance plug;
  // One channel in and one out.
  ASSERT_EQ(plug.Prepare(1), kAUNoErr);
  ASSERT_EQ(plug.SetParameter(kEQBand3Param, 6.0), kAUNoErr);
  ASSERT_EQ(plug.SetParameter(kAutoEQParam, 200.0), kAUNoErr);
  ASSERT_EQ(plug.SetParameter(kWidthParam, 200.0), kAUNoErr);
  // Ten 512-frame blocks. The phase runs on across blocks through b * 512 + i, so the tone is
  // continuous for 5120 frames.
  for (uint32_t b = 0; b < 10; ++b)
  {
    std::vector<std::vector<double>> block(1, std::vector<double>(512));
    for (uint32_t i = 0; i < 512; ++i)
      block[0][i] = 0.5 * std::sin(2.0 * M_PI * 1250.0 * (b * 512 + i) / 44100.0);
    const auto input = block;
    ASSERT_EQ(plug.Render(block, 512), kAUNoErr);
    // Exact equality on every block, including the first, so no smoothing or latency is allowed
    // either.
    ASSERT_EQ(block, input) << "block " << b;
  }
}

TEST_F(AUHost, StateTravelsBetweenInstancesThroughTheStateProperty)
{
  // Two fresh instances; only a's parameters are changed before the state is read.
  AUInstance a(1), b(2);
  ASSERT_EQ(a.SetParameter(kWidthParam, 150.0), kAUNoErr);
  ASSERT_EQ(a.SetParameter(kEQBand3Param, -2.5), kAUNoErr);

  const std::vector<uint8_t> state = a.PropertyBytes(kAUPropertyState);
  ASSERT_GT(state.size(), 4u);
  // A 32-bit length, then the JSON record it counts.
  int32_t length = 0;
  // The length prefix is read in host byte order and must count every byte after the first 4.
  std::memcpy(&length, state.data(), sizeof(length));
  EXPECT_EQ(static_cast<size_t>(length), state.size() - 4);
  EXPECT_EQ(state[4], '{');
  EXPECT_NE(std::string(state.begin() + 4, state.end()).find("\"Width\""), std::string::npos);

  // b still holds the default width of 100 before the restore.
  EXPECT_EQ(b.Parameter(kWidthParam), 100.0);
  ASSERT_EQ(b.SetProperty(kAUPropertyState, kAUScopeGlobal, state.data(), static_cast<uint32_t>(state.size())),
            kAUNoErr);
  EXPECT_DOUBLE_EQ(b.Parameter(kWidthParam), 150.0);
  EXPECT_DOUBLE_EQ(b.Parameter(kEQBand3Param), -2.5);
  // Reading b's state back gives a's bytes exactly, so a restore followed by a save is
  // byte-identical.
  EXPECT_EQ(b.PropertyBytes(kAUPropertyState), state);
}

TEST_F(AUHost, StateReadsRefuseWhatTheyCannotDo)
{
  AUInstance plug;
  ASSERT_EQ(plug.SetParameter(kWidthParam, 120.0), kAUNoErr);
  uint32_t size = 0;
  bool writable = false;
  ASSERT_EQ(plug.GetPropertyInfo(kAUPropertyState, kAUScopeGlobal, &size, &writable), kAUNoErr);
  EXPECT_TRUE(writable);

  // One byte too small; the size property reported must be at least 1.
  std::vector<uint8_t> small(size - 1);
  uint32_t smallSize = size - 1;
  // The refused read must write the full size it needs back into the size argument.
  EXPECT_EQ(plug.GetProperty(kAUPropertyState, kAUScopeGlobal, small.data(), &smallSize), kAUErrBufferTooSmall);
  EXPECT_EQ(smallSize, size) << "the size it needs";

  // Three bytes are not even a length: refused, nothing changed.
  const uint8_t truncated[3] = {1, 2, 3};
  // Both too-short lengths, 3 and 0, are refused as invalid values.
  EXPECT_EQ(plug.SetProperty(kAUPropertyState, kAUScopeGlobal, truncated, 3), kAUErrInvalidPropertyValue);
  EXPECT_EQ(plug.SetProperty(kAUPropertyState, kAUScopeGlobal, truncated, 0), kAUErrInvalidPropertyValue);
  // A wrong scope is reported as a scope error, even though the data is also too short.
  EXPECT_EQ(plug.SetProperty(kAUPropertyState, kAUScopeInput, truncated, 3), kAUErrInvalidScope);
  // None of the refused writes may touch parameters.
  EXPECT_DOUBLE_EQ(plug.Parameter(kWidthParam), 120.0);
}

// A state whose record parses but holds a member of the wrong kind (here "enabled": 1 in the
// analyser's record) is refused by the state property, and the instance keeps the state it had: its
// text is never read as parameter values.
TEST_F(AUHost, ADamagedStateIsRefusedAndChangesNothing)
{
  AUInstance plug;
  ASSERT_EQ(plug.SetParameter(kWidthParam, 120.0), kAUNoErr);
  const std::vector<uint8_t> before = plug.PropertyBytes(kAUPropertyState);
  // Parses the JSON that follows the 4-byte length prefix.
  nlohmann::json record = nlohmann::json::parse(before.begin() + 4, before.end());
  // Two changes are made: an integer where the analyser's flag should be, and a new value of 150
  // for the second entry of params. If any part of the record were applied, the width check below
  // would see 150.
  record["correlationMeter"]["enabled"] = 1;
  record["params"][1]["value"] = 150.0;
  const std::string text = record.dump();
  // Rebuilds the state layout: a host-order 32-bit length followed by the JSON text.
  std::vector<uint8_t> damaged(4 + text.size());
  const auto length = static_cast<int32_t>(text.size());
  std::memcpy(damaged.data(), &length, 4);
  std::memcpy(damaged.data() + 4, text.data(), text.size());

  EXPECT_EQ(plug.SetProperty(kAUPropertyState, kAUScopeGlobal, damaged.data(), static_cast<uint32_t>(damaged.size())),
            kAUErrInvalidPropertyValue);
  EXPECT_DOUBLE_EQ(plug.Parameter(kWidthParam), 120.0);
  // The whole saved state must be unchanged, not just the width.
  EXPECT_EQ(plug.PropertyBytes(kAUPropertyState), before);
}

TEST_F(AUHost, ParameterListAndEditorViewClass)
{
  AUInstance plug;
  const std::vector<uint8_t> list = plug.PropertyBytes(kAUPropertyParameterList);
  // One 32-bit id per parameter, 40 bytes in all.
  ASSERT_EQ(list.size(), kNumParams * sizeof(uint32_t));
  for (uint32_t i = 0; i < kNumParams; ++i)
  {
    uint32_t id = 0;
    std::memcpy(&id, list.data() + i * sizeof(uint32_t), sizeof(id));
    EXPECT_EQ(id, i);
  }
  const std::vector<uint8_t> view = plug.PropertyBytes(kAUPropertyCocoaUI);
  // The explicit length of 21 includes the terminating NUL of the literal, so the property's bytes
  // must end in a zero byte.
  EXPECT_EQ(std::string(view.begin(), view.end()), std::string("VelmarDuskfield_View", 21));

  uint32_t size = 0;
  // Starts as true so that the check below proves GetPropertyInfo actually cleared the flag.
  bool writable = true;
  ASSERT_EQ(plug.GetPropertyInfo(kAUPropertyParameterList, kAUScopeGlobal, &size, &writable), kAUNoErr);
  EXPECT_FALSE(writable);
  // 40 bytes is the list's own size, so the refusal is about writability and not about the length.
  EXPECT_EQ(plug.SetProperty(kAUPropertyParameterList, kAUScopeGlobal, list.data(), 40), kAUErrPropertyNotWritable);
  // An id the plug-in does not know is refused by GetPropertyInfo itself.
  EXPECT_EQ(plug.GetPropertyInfo(9999, kAUScopeGlobal, &size, &writable), kAUErrInvalidProperty);
}

// One row of the parameterised table; name also becomes the test's name and must be unique.
struct ParamCase
{
  const char* name;
  uint32_t id;
  // Scope passed to SetParameter; only the global scope is accepted.
  uint32_t scope;
  double value;
  // Status expected from SetParameter.
  AUStatus status;
  double after; // the parameter's value afterwards (for a valid id)
};

class AUParameters : public AUHost, public ::testing::WithParamInterface<ParamCase>
{
};

TEST_P(AUParameters, TakeRealValuesWithinTheirRange)
{
  // Each case runs on a fresh instance, so after is measured from the parameter's default.
  const ParamCase& c = GetParam();
  AUInstance plug;
  EXPECT_EQ(plug.SetParameter(c.id, c.value, c.scope), c.status);
  // Ids past the list cannot be read back, so their after value is never used.
  if (c.id < kNumParams)
  {
    EXPECT_DOUBLE_EQ(plug.Parameter(c.id), c.after);
  }
}

// Out-of-range values are clamped rather than refused: 250 becomes 200 and -9 becomes -6. NaN and
// input scope are refused, and width keeps its default of 100.
INSTANTIATE_TEST_SUITE_P(
  Cases, AUParameters,
  ::testing::Values(ParamCase{"width", kWidthParam, kAUScopeGlobal, 150.0, kAUNoErr, 150.0},
                    ParamCase{"width_above_range", kWidthParam, kAUScopeGlobal, 250.0, kAUNoErr, 200.0},
                    ParamCase{"autoeq_zero", kAutoEQParam, kAUScopeGlobal, 0.0, kAUNoErr, 0.0},
                    ParamCase{"band_below_range", kEQBand3Param, kAUScopeGlobal, -9.0, kAUNoErr, -6.0},
                    ParamCase{"band_step", kEQBand3Param, kAUScopeGlobal, 1.3, kAUNoErr, 1.3},
                    ParamCase{"bypass_on", kBypassParam, kAUScopeGlobal, 1.0, kAUNoErr, 1.0},
                    ParamCase{"not_a_number", kWidthParam, kAUScopeGlobal, NAN, kAUErrInvalidPropertyValue, 100.0},
                    ParamCase{"input_scope", kWidthParam, kAUScopeInput, 50.0, kAUErrInvalidScope, 100.0},
                    ParamCase{"past_the_list", kNumParams, kAUScopeGlobal, 1.0, kAUErrInvalidParameter, 0.0},
                    ParamCase{"huge_id", UINT32_MAX, kAUScopeGlobal, 1.0, kAUErrInvalidParameter, 0.0}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(AUHost, ScheduledParametersAreTakenAllOrNothing)
{
  AUInstance plug;
  // band and the events below start as copies of width, so they differ only in the fields set
  // here.
  AUParameterEvent width;
  width.parameter = kWidthParam;
  width.value = 50.0;
  AUParameterEvent band = width;
  band.parameter = kEQBand3Param;
  band.value = 4.0;
  ASSERT_EQ(plug.Schedule({width, band}), kAUNoErr);
  EXPECT_DOUBLE_EQ(plug.Parameter(kWidthParam), 50.0);
  EXPECT_DOUBLE_EQ(plug.Parameter(kEQBand3Param), 4.0);

  AUParameterEvent bad = width;
  // An id past the parameter list.
  bad.parameter = 99;
  AUParameterEvent ramp = width;
  // The same event as width, but ramped; a ramped event is refused as an invalid value.
  ramp.eventType = kAUParameterEventRamped;
  // 180 is a valid width. It must not be applied, because every batch it is in also holds a bad
  // event.
  width.value = 180.0;
  EXPECT_EQ(plug.Schedule({width, bad}), kAUErrInvalidParameter);
  EXPECT_EQ(plug.Schedule({width, ramp}), kAUErrInvalidPropertyValue);
  // Width stays at 50 after both refused batches, so a batch is checked as a whole before any
  // event in it is applied.
  EXPECT_DOUBLE_EQ(plug.Parameter(kWidthParam), 50.0) << "the valid event before a bad one is not taken";
  // An empty batch succeeds and changes nothing.
  EXPECT_EQ(plug.Schedule({}), kAUNoErr);
}

// What one listener callback received.
struct ListenerCall
{
  void* userData;
  AUComponentInstance ci;
  uint32_t id;
};
// Global because the listener is a plain function. Tests must clear it before relying on its
// contents, since it outlives each test.
std::vector<ListenerCall> gListenerCalls;

// Ignores the scope and element arguments.
void RecordListener(void* userData, AUComponentInstance ci, uint32_t id, uint32_t, uint32_t)
{
  gListenerCalls.push_back({userData, ci, id});
}
// Registered with the same user data as a RecordListener entry. Because it records nothing, any
// call that reaches it cannot show up in gListenerCalls.
void OtherListener(void*, AUComponentInstance, uint32_t, uint32_t, uint32_t) {}

TEST_F(AUHost, PropertyListenersHearChangesUntilRemoved)
{
  gListenerCalls.clear();
  AUInstance plug(7);
  int first = 0;
  int second = 0;
  auto add = plug.Method<AddPropertyListenerFn>(kAUAddPropertyListenerSelect);
  auto remove = plug.Method<RemovePropertyListenerFn>(kAURemovePropertyListenerSelect);
  auto removeWithData = plug.Method<RemovePropertyListenerWithUserDataFn>(kAURemovePropertyListenerWithUserDataSelect);
  // Four registrations: two of RecordListener with different user data, OtherListener, and
  // RecordListener on the state property.
  ASSERT_EQ(add(plug.Self(), kAUPropertyMaximumFramesPerSlice, RecordListener, &first), kAUNoErr);
  ASSERT_EQ(add(plug.Self(), kAUPropertyMaximumFramesPerSlice, RecordListener, &second), kAUNoErr);
  ASSERT_EQ(add(plug.Self(), kAUPropertyMaximumFramesPerSlice, OtherListener, &first), kAUNoErr);
  ASSERT_EQ(add(plug.Self(), kAUPropertyState, RecordListener, &first), kAUNoErr);

  // MaximumFramesPerSlice may be set before initialising. It notifies only its own property's
  // listeners, and they are called in the order they were added.
  ASSERT_EQ(plug.SetMaxFrames(256), kAUNoErr);
  ASSERT_EQ(gListenerCalls.size(), 2u) << "only the listeners of that property";
  EXPECT_EQ(gListenerCalls[0].userData, &first);
  EXPECT_EQ(gListenerCalls[1].userData, &second);
  EXPECT_EQ(gListenerCalls[0].ci, FakeComponent(7));
  EXPECT_EQ(gListenerCalls[0].id, kAUPropertyMaximumFramesPerSlice);

  // Removes only the RecordListener entry whose user data is &first; the one with &second stays.
  ASSERT_EQ(removeWithData(plug.Self(), kAUPropertyMaximumFramesPerSlice, RecordListener, &first), kAUNoErr);
  gListenerCalls.clear();
  ASSERT_EQ(plug.SetMaxFrames(128), kAUNoErr);
  ASSERT_EQ(gListenerCalls.size(), 1u);
  EXPECT_EQ(gListenerCalls[0].userData, &second);

  // Without user data, this removes the remaining RecordListener entry for the property.
  // OtherListener is still registered but records nothing.
  ASSERT_EQ(remove(plug.Self(), kAUPropertyMaximumFramesPerSlice, RecordListener), kAUNoErr);
  gListenerCalls.clear();
  ASSERT_EQ(plug.SetMaxFrames(64), kAUNoErr);
  EXPECT_TRUE(gListenerCalls.empty());
  // A refused change is no change.
  EXPECT_EQ(plug.SetMaxFrames(0), kAUErrInvalidPropertyValue);
  const std::vector<uint8_t> state = plug.PropertyBytes(kAUPropertyState);
  // Writing the state back unchanged still notifies the state property's listener.
  ASSERT_EQ(plug.SetProperty(kAUPropertyState, kAUScopeGlobal, state.data(), static_cast<uint32_t>(state.size())),
            kAUNoErr);
  ASSERT_EQ(gListenerCalls.size(), 1u);
  EXPECT_EQ(gListenerCalls[0].id, kAUPropertyState);
  // A null listener proc is refused.
  EXPECT_EQ(add(plug.Self(), kAUPropertyState, nullptr, nullptr), kAUErrBadArgument);
}

struct NotifyCall
{
  uint32_t flags;
  uint32_t nFrames;
  double firstSample;
};

// Reads frame 100 of the first channel, so every render it observes needs at least 101 frames.
AUStatus RecordNotify(void* refCon, uint32_t* flags, const AUTimeStamp*, uint32_t, uint32_t nFrames,
                      AURenderBuffers* data)
{
  static_cast<std::vector<NotifyCall>*>(refCon)->push_back({*flags, nFrames, data->channels[0][100]});
  return kAUNoErr;
}

TEST_F(AUHost, RenderNotificationsBracketEachRenderUntilRemoved)
{
  AUInstance plug;
  ASSERT_EQ(plug.Prepare(), kAUNoErr);
  std::vector<NotifyCall> calls;
  ASSERT_EQ(plug.Method<RenderNotifyFn>(kAUAddRenderNotifySelect)(plug.Self(), RecordNotify, &calls), kAUNoErr);
  // 200 frames, so frame 100 holds the peak of 2.0.
  auto block = MonoCompatibleBlock(2, 200, 2.0);
  ASSERT_EQ(plug.Render(block, 200), kAUNoErr);
  // One call before processing and one after: the pre-render call sees the input peak, the
  // post-render call sees it scaled to 0.999.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].flags, kAURenderPreRender);
  EXPECT_EQ(calls[1].flags, kAURenderPostRender);
  EXPECT_EQ(calls[0].nFrames, 200u);
  EXPECT_DOUBLE_EQ(calls[0].firstSample, 2.0) << "before: the input";
  EXPECT_NEAR(calls[1].firstSample, 0.999, 1e-12) << "after: the output";

  // Removed by the same proc and refCon pair that was added.
  ASSERT_EQ(plug.Method<RenderNotifyFn>(kAURemoveRenderNotifySelect)(plug.Self(), RecordNotify, &calls), kAUNoErr);
  // This block was already processed in place by the first render; only the number of calls is
  // checked here.
  ASSERT_EQ(plug.Render(block, 200), kAUNoErr);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(AUHost, RenderAndFormatRefusals)
{
  AUInstance plug;
  // 64 frames, so this block has no peak; it peaks at 0.25.
  auto block = MonoCompatibleBlock(2, 64, 0.5);
  // Rendering before Initialize is refused.
  EXPECT_EQ(plug.Render(block, 64), kAUErrUninitialized);

  EXPECT_EQ(plug.SetFormat(kAUScopeInput, 44100.0, 3), kAUErrFormatNotSupported);
  EXPECT_EQ(plug.SetFormat(kAUScopeInput, -1.0, 2), kAUErrInvalidPropertyValue);
  EXPECT_EQ(plug.SetFormat(kAUScopeGlobal, 44100.0, 2), kAUErrInvalidScope);
  // Each format is accepted on its own; the mismatch is caught only when the instance initialises.
  ASSERT_EQ(plug.SetFormat(kAUScopeInput, 44100.0, 1), kAUNoErr);
  ASSERT_EQ(plug.SetFormat(kAUScopeOutput, 44100.0, 2), kAUNoErr);
  EXPECT_EQ(plug.Initialize(), kAUErrFormatNotSupported) << "one in, two out is not offered";
  ASSERT_EQ(plug.SetFormat(kAUScopeInput, 48000.0, 2), kAUNoErr);
  EXPECT_EQ(plug.Initialize(), kAUErrFormatNotSupported) << "input and output rates differ";

  // Resets both scopes to 44.1 kHz stereo with a 512-frame limit and initialises.
  ASSERT_EQ(plug.Prepare(), kAUNoErr);
  EXPECT_EQ(plug.SetFormat(kAUScopeInput, 48000.0, 2), kAUErrInitialized);
  EXPECT_EQ(plug.SetMaxFrames(64), kAUErrInitialized);
  auto longBlock = MonoCompatibleBlock(2, 513, 0.5);
  // One frame past the maximum of 512.
  EXPECT_EQ(plug.Render(longBlock, 513), kAUErrTooManyFrames);
  auto oneChannel = MonoCompatibleBlock(1, 64, 0.5);
  // One buffer against a stereo format is refused.
  EXPECT_EQ(plug.Render(oneChannel, 64), kAUErrFormatNotSupported);
  // Bus 1 does not exist.
  EXPECT_EQ(plug.Render(block, 64, 1), kAUErrInvalidScope);
  EXPECT_EQ(plug.Render(block, 64), kAUNoErr);
  EXPECT_EQ(plug.Reset(), kAUNoErr);

  ASSERT_EQ(plug.Uninitialize(), kAUNoErr);
  EXPECT_EQ(plug.Render(block, 64), kAUErrUninitialized);
  // After Uninitialize the frame limit may be changed again.
  EXPECT_EQ(plug.SetMaxFrames(64), kAUNoErr);
}

// The state bytes of a project saved (by `saving`) with eight of the nine analysis items learned (every band and the
// whole band before the equaliser) and the learned band gains handed over to the band parameters.
std::vector<uint8_t> LearnedProject(AUInstance& saving)
{
  // Reads the saving instance's current state, then hands the parsed record to the learned-state
  // helper before re-serialising it.
  const std::vector<uint8_t> bytes = saving.PropertyBytes(kAUPropertyState);
  nlohmann::json record = nlohmann::json::parse(bytes.begin() + 4, bytes.end());
  VelmarTest::MakeEightOfNineLearned(record);
  const std::string text = record.dump();
  // Same layout as the state property: a host-order 32-bit length, then the text.
  std::vector<uint8_t> project(4 + text.size());
  const auto length = static_cast<int32_t>(text.size());
  std::memcpy(project.data(), &length, 4);
  std::memcpy(project.data() + 4, text.data(), text.size());
  return project;
}

int LearnedItems(const std::vector<uint8_t>& state)
{
  // Counts the flags that are true; each bool adds 1. The wideband flag, the post-equaliser flag
  // and every entry of bandLearned are counted, so the helper's eight learned items give 8.
  const nlohmann::json meter = nlohmann::json::parse(state.begin() + 4, state.end())["correlationMeter"];
  int learned = meter["widebandLearned"].get<bool>() + meter["postEqWidebandLearned"].get<bool>();
  for (const auto& band : meter["bandLearned"])
    learned += band.get<bool>();
  return learned;
}

// A new instance starts at 44.1 kHz; the host reopens a 48 kHz project either by restoring its state
// and then setting the stream format and initialising, or the other way round. Both end in the same
// state, with the restored analysis, and render the same audio.
TEST_F(AUHost, StateRestoredBeforeOrAfterInitialisingEndsInTheSameState)
{
  // Runs the whole comparison for stereo, then for mono.
  for (const uint32_t channels : {2u, 1u})
  {
    std::vector<uint8_t> project;
    {
      // Destroyed at the end of this block, before the two instances that restore the project are
      // made.
      AUInstance saving(9); // the project was saved at its rate
      ASSERT_EQ(saving.Prepare(2, 48000.0, 256), kAUNoErr);
      project = LearnedProject(saving);
    }
    std::vector<std::vector<uint8_t>> states;
    std::vector<std::vector<std::vector<double>>> rendered;
    // Each order uses a fresh instance, which starts at the default 44.1 kHz.
    for (const bool restoreFirst : {true, false})
    {
      AUInstance plug;
      const auto restore = [&] {
        return plug.SetProperty(kAUPropertyState, kAUScopeGlobal, project.data(),
                                static_cast<uint32_t>(project.size()));
      };
      // The braces around ASSERT_EQ avoid a dangling else, because the gtest macros expand to if
      // statements.
      if (restoreFirst)
      {
        ASSERT_EQ(restore(), kAUNoErr);
      }
      ASSERT_EQ(plug.Prepare(channels, 48000.0, 256), kAUNoErr);
      if (!restoreFirst)
      {
        ASSERT_EQ(restore(), kAUNoErr);
      }
      std::vector<std::vector<double>> out;
      for (uint32_t b = 0; b < 6; ++b)
      {
        std::vector<std::vector<double>> block(channels, std::vector<double>(256));
        for (uint32_t i = 0; i < 256; ++i)
        {
          const double t = (b * 256 + i) / 48000.0;
          // Right-channel phases differ by 1 and 2 radians, so the stereo signal has a side
          // component for the side processing to work on.
          block[0][i] = 0.3 * std::sin(2.0 * M_PI * 440.0 * t) + 0.2 * std::sin(2.0 * M_PI * 7000.0 * t);
          if (channels == 2)
            block[1][i] = 0.3 * std::sin(2.0 * M_PI * 440.0 * t + 1.0) + 0.2 * std::sin(2.0 * M_PI * 7000.0 * t + 2.0);
        }
        ASSERT_EQ(plug.Render(block, 256), kAUNoErr);
        // Appends every channel of the block: for stereo, six blocks give twelve 256-sample
        // vectors.
        out.insert(out.end(), block.begin(), block.end());
      }
      states.push_back(plug.PropertyBytes(kAUPropertyState));
      rendered.push_back(out);
    }
    EXPECT_EQ(LearnedItems(states[0]), 8) << channels << " channels: restored, then initialised";
    EXPECT_EQ(LearnedItems(states[1]), 8) << channels << " channels: initialised, then restored";
    // Both orders must give byte-identical states and bit-identical audio.
    EXPECT_EQ(states[0], states[1]) << channels << " channels";
    EXPECT_EQ(rendered[0], rendered[1]) << channels << " channels";
  }
}

// The older entry: one function, the selector and arguments packed in a record.
AUStatus CallEntry(int16_t what, void* instance, std::initializer_list<intptr_t> args)
{
  AUComponentParameters params;
  params.what = what;
  int i = 0;
  for (intptr_t a : args)
    params.args[i++] = a;
  return AULibrary::Get().entry(&params, instance);
}

// Casts a pointer to one argument slot of the record.
template <class T> intptr_t P(T* p) { return reinterpret_cast<intptr_t>(p); }

TEST_F(AUHost, ComponentEntryOpensDrivesAndClosesAnInstance)
{
  ASSERT_NE(AULibrary::Get().entry, nullptr);
  void* instance = nullptr;
  // Open takes the component and a place to write the new instance into; the first instance
  // argument is null because none exists yet.
  ASSERT_EQ(CallEntry(kAUComponentOpenSelect, nullptr, {P(FakeComponent(3)), P(&instance)}), kAUNoErr);
  ASSERT_NE(instance, nullptr);

  char view[64] = {};
  uint32_t size = sizeof(view);
  // Arguments in order: property id, scope, element, data and size pointer.
  ASSERT_EQ(CallEntry(kAUGetPropertySelect, instance, {kAUPropertyCocoaUI, kAUScopeGlobal, 0, P(view), P(&size)}),
            kAUNoErr);
  EXPECT_STREQ(view, "VelmarDuskfield_View");
  // 21 counts the terminating NUL.
  EXPECT_EQ(size, 21u);

  double width = 175.0;
  intptr_t widthBits = 0;
  // The value travels as the double's bits in one integer slot, copied with memcpy rather than
  // converted, so 175.0 is not passed as the integer 175.
  std::memcpy(&widthBits, &width, sizeof(width));
  ASSERT_EQ(CallEntry(kAUSetParameterSelect, instance, {kWidthParam, kAUScopeGlobal, 0, widthBits, 0}), kAUNoErr);
  double read = 0.0;
  ASSERT_EQ(CallEntry(kAUGetParameterSelect, instance, {kWidthParam, kAUScopeGlobal, 0, P(&read)}), kAUNoErr);
  EXPECT_DOUBLE_EQ(read, 175.0);

  ASSERT_EQ(CallEntry(kAUInitializeSelect, instance, {}), kAUNoErr);
  auto block = MonoCompatibleBlock(2, 128, 4.0);
  std::vector<sample*> ptrs{block[0].data(), block[1].data()};
  AURenderBuffers buffers{2, ptrs.data()};
  uint32_t flags = 0;
  const AUTimeStamp time{};
  // Frame 100 holds the peak of 4.0, which is above full scale and scaled to 0.999.
  ASSERT_EQ(CallEntry(kAURenderSelect, instance, {P(&flags), P(&time), 0, 128, P(&buffers)}), kAUNoErr);
  EXPECT_NEAR(block[0][100], 0.999, 1e-12);

  // 8 is one of the selectors that lookup leaves unfilled; the entry refuses it too.
  EXPECT_EQ(CallEntry(8, instance, {}), kAUErrBadSelector);
  EXPECT_EQ(CallEntry(kAUInitializeSelect, nullptr, {}), kAUErrBadArgument);
  // A null place for the instance is refused.
  EXPECT_EQ(CallEntry(kAUComponentOpenSelect, nullptr, {P(FakeComponent(3)), 0}), kAUErrBadArgument);
  ASSERT_EQ(CallEntry(kAUComponentCloseSelect, instance, {}), kAUNoErr);
}

// ---- An exception in construction ----

enum class Path
{
  // Arms the failure only after the factory has made the block, so the counted failures fall
  // inside open.
  Factory,        // MakePlug with the block's memory
  ComponentEntry, // MakePlug without memory
};

// Creates and closes one instance; true when it was made, false when construction threw bad_alloc.
// failAt > 0 makes that allocation of this thread fail.
bool CreateAndClose(Path path, long failAt, long* allocations = nullptr)
{
  const long before = velmar_test::ThreadAllocations();
  if (path == Path::Factory)
  {
    const AUComponentDescription description{};
    auto* block = static_cast<AUPlugInInterface*>(AULibrary::Get().factory(&description));
    velmar_test::FailThreadAllocation(failAt);
    try
    {
      block->open(block, FakeComponent(9));
    }
    catch (const std::bad_alloc&)
    {
      velmar_test::FailThreadAllocation(0);
      std::free(block); // the block is still the host's, empty
      return false;
    }
    velmar_test::FailThreadAllocation(0);
    // Measured before close, so the count covers the factory block and the construction.
    if (allocations)
      *allocations = velmar_test::ThreadAllocations() - before;
    block->close(block);
    return true;
  }
  void* instance = nullptr;
  AUComponentParameters open;
  open.what = kAUComponentOpenSelect;
  open.args[0] = P(FakeComponent(9));
  open.args[1] = P(&instance);
  velmar_test::FailThreadAllocation(failAt);
  try
  {
    // With no instance yet, the record's second argument tells the entry where to write the new
    // one.
    AULibrary::Get().entry(&open, nullptr);
  }
  catch (const std::bad_alloc&)
  {
    velmar_test::FailThreadAllocation(0);
    return false;
  }
  velmar_test::FailThreadAllocation(0);
  if (allocations)
    *allocations = velmar_test::ThreadAllocations() - before;
  AUComponentParameters close;
  close.what = kAUComponentCloseSelect;
  AULibrary::Get().entry(&close, instance);
  return true;
}

class AUConstructionFailure : public AUHost, public ::testing::WithParamInterface<Path>
{
};

// The first allocations of a construction fail in turn: the instance information, then the
// framework base's own members. Each failure reaches the host, and nothing that construction had
// made stays allocated (counted here; the address sanitizer checks the same).
TEST_P(AUConstructionFailure, AnAllocationFailureReachesTheHostAndLeavesNothing)
{
  // The normal run must make more than 20 allocations, so every n from 1 to 20 lands inside
  // construction.
  constexpr long kFirstAllocations = 20;
  long allocations = 0;
  ASSERT_TRUE(CreateAndClose(GetParam(), 0, &allocations));
  ASSERT_GT(allocations, kFirstAllocations);
  for (long n = 1; n <= kFirstAllocations; ++n)
  {
    // Live allocations counted before the attempt must match the count after it.
    const long live = velmar_test::LiveAllocations();
    EXPECT_FALSE(CreateAndClose(GetParam(), n)) << "allocation " << n;
    EXPECT_EQ(velmar_test::LiveAllocations(), live) << "allocation " << n;
  }
  // A normal construction must still succeed after the run of failures.
  EXPECT_TRUE(CreateAndClose(GetParam(), 0)) << "the library is still sound";
}

// The entry glue built over a plug-in class whose constructor builds its framework base and a
// member, then throws an exception that names the instance information it was given.
struct ThrowingLibrary
{
  // Members are initialised in declaration order, so handle is set before entry and factory test
  // it.
  void* handle = dlopen(VELMAR_THROWING_AU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  EntryFn entry = handle ? reinterpret_cast<EntryFn>(dlsym(handle, "VelmarDuskfield_Entry")) : nullptr;
  FactoryFn factory = handle ? reinterpret_cast<FactoryFn>(dlsym(handle, "VelmarDuskfield_Factory")) : nullptr;
};

TEST_P(AUConstructionFailure, AConstructorExceptionPassesToTheHostAndLeavesNothing)
{
  // Loaded once and shared by both paths; it is never closed.
  static const ThrowingLibrary lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  ASSERT_NE(lib.entry, nullptr);
  ASSERT_NE(lib.factory, nullptr);
  // Two rounds show that a second throwing construction also leaves nothing behind.
  for (int round = 0; round < 2; ++round)
  {
    std::string message;
    message.reserve(64); // before the count: taking the text allocates nothing
    void* instance = nullptr;
    // Counted after the reserve, so assigning the message below cannot add a live allocation.
    const long live = velmar_test::LiveAllocations();
    try
    {
      if (GetParam() == Path::Factory)
      {
        const AUComponentDescription description{};
        auto* block = static_cast<AUPlugInInterface*>(lib.factory(&description));
        ASSERT_NE(block, nullptr);
        // Frees the block and rethrows, so the outer handler still sees the exception and the
        // block does not stay allocated.
        try
        {
          block->open(block, FakeComponent(5));
        }
        catch (...)
        {
          std::free(block); // still the host's, empty
          throw;
        }
        // Reached only if open returned instead of throwing.
        ADD_FAILURE() << "open returned";
        block->close(block);
      }
      else
      {
        AUComponentParameters open;
        open.what = kAUComponentOpenSelect;
        open.args[0] = P(FakeComponent(5));
        open.args[1] = P(&instance);
        lib.entry(&open, nullptr);
        ADD_FAILURE() << "open returned";
      }
    }
    catch (const std::runtime_error& e)
    {
      message = e.what();
    }
    // The exact text shows that the exception reaching the host is the constructor's own,
    // unchanged.
    EXPECT_EQ(message, "construction of VelmarDuskfield_View failed");
    // The entry must not write an instance when construction throws.
    EXPECT_EQ(instance, nullptr) << "no instance handed out";
    EXPECT_EQ(velmar_test::LiveAllocations(), live) << "round " << round;
  }
}

// Each path gets a readable name in the test list.
INSTANTIATE_TEST_SUITE_P(Paths, AUConstructionFailure, ::testing::Values(Path::Factory, Path::ComponentEntry),
                         [](const auto& info) {
                           return std::string(info.param == Path::Factory ? "Factory" : "ComponentEntry");
                         });

} // namespace
