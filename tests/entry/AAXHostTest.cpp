// A test host for the AAX deliverable: it loads the library, reads the identity the wrapper
// publishes and creates instances through the library's entry, also from two threads at once.
//
// To see which lock a creating thread takes, and in what order the threads allocate during
// construction, this program watches the library's lock and allocation calls, so it is a program of
// its own:
// - on Linux it stands in for the mutex lock function and for the global operator new, which the
//   library reaches through the dynamic linker; both hand on to the next definition, so it also runs
//   under ThreadSanitizer;
// - on Windows the library is linked statically and imports only the system's functions: the test
//   points the library's import entries for EnterCriticalSection, InitializeCriticalSection,
//   DeleteCriticalSection and malloc at watchers of its own, which call the system's functions.

#include "IPlugAAXEntry.h"
#include "IPlugAAXView.h"
#include "LearnedRecord.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <cstring>
#include <mutex>
#include <vector>

#include <windows.h>
#else
#include "AllocationSeam.h"

#include <dlfcn.h>
#include <pthread.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace iplug;

namespace
{

using DescribeFn = const AAXDescription* (*)();
using CreateFn = IPlugAAX* (*)();
using DestroyFn = void (*)(IPlugAAX*);

#ifdef _WIN32
using LibraryHandle = HMODULE;
bool InstallWatchers(HMODULE library);
#else
using LibraryHandle = void*;
#endif

struct AAXLibrary
{
  LibraryHandle handle = nullptr;
  DescribeFn describe = nullptr;
  CreateFn create = nullptr;
  DestroyFn destroy = nullptr;
  bool watched = false; // the lock and allocation watchers are in place
  std::string error;

  static AAXLibrary& Get()
  {
    static AAXLibrary lib;
    return lib;
  }

private:
#ifdef _WIN32
  // The library's path is relative to this program's folder: the same in the build tree under Wine
  // and on a Windows machine.
  AAXLibrary()
  {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    path.erase(path.find_last_of(L"\\/") + 1);
    const std::string relative = VELMAR_AAX_LIBRARY_FROM_TEST; // UTF-8
    std::wstring wide(relative.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, relative.data(), static_cast<int>(relative.size()),
                                                        wide.data(), static_cast<int>(wide.size()))));
    for (const wchar_t c : wide)
      path += c == L'/' ? L'\\' : c;
    handle = LoadLibraryW(path.c_str());
    if (!handle)
    {
      error = "LoadLibrary failed with error " + std::to_string(GetLastError());
      return;
    }
    // Before the first instance: the creation lock is made on the first creation.
    watched = InstallWatchers(handle);
    describe = Symbol<DescribeFn>("IPlugAAXDescribe");
    create = Symbol<CreateFn>("IPlugAAXCreateInstance");
    destroy = Symbol<DestroyFn>("IPlugAAXDestroyInstance");
  }
  template <typename Fn> Fn Symbol(const char* name) const
  {
    // Through void (*)(), the function type that converts to any other without a warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
  }
#else
  AAXLibrary()
  {
    handle = dlopen(VELMAR_AAX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
      error = dlerror();
      return;
    }
    watched = true; // this program's own definitions
    describe = reinterpret_cast<DescribeFn>(dlsym(handle, "IPlugAAXDescribe"));
    create = reinterpret_cast<CreateFn>(dlsym(handle, "IPlugAAXCreateInstance"));
    destroy = reinterpret_cast<DestroyFn>(dlsym(handle, "IPlugAAXDestroyInstance"));
  }
#endif
};

// ---- What a creating thread does, seen from outside ----

constexpr int kCreators = 2;
// Which creator the calling thread is (-1: none).
thread_local int tCreator = -1;
// The first lock each creator took (or waited for) while creating.
std::array<std::atomic<const void*>, kCreators> gFirstLock{};
// Creators' allocations in the order they happened.
constexpr int kMaxLogged = 1 << 16;
std::array<std::atomic<int8_t>, kMaxLogged> gAllocationLog{};
std::atomic<int> gAllocationCount{0};
std::array<std::atomic<int>, kCreators> gAllocationsOf{};
// Two creators run at once: the first to allocate waits for the other (see WatchCreator).
std::atomic<bool> gPaired{false};

void ResetObservations()
{
  for (auto& l : gFirstLock)
    l.store(nullptr);
  for (auto& n : gAllocationsOf)
    n.store(0);
  gAllocationCount.store(0);
  gPaired.store(false);
}

// Notes the first lock a creating thread asks for.
void NoteLock(const void* lock)
{
  if (tCreator >= 0)
  {
    const void* none = nullptr;
    gFirstLock[static_cast<size_t>(tCreator)].compare_exchange_strong(none, lock);
  }
}

} // namespace

#ifdef _WIN32
namespace
{

// The system's functions, as the library imported them.
decltype(&EnterCriticalSection) gEnterCriticalSection = nullptr;
decltype(&InitializeCriticalSection) gInitializeCriticalSection = nullptr;
decltype(&DeleteCriticalSection) gDeleteCriticalSection = nullptr;
void* (*gMalloc)(size_t) = nullptr;

// Every critical section the library initialised or deleted, in order.
std::mutex gSectionsMutex;
std::vector<const void*> gInitialised;
std::vector<const void*> gDeleted;

// The calling thread's allocation watcher (see WatchAllocations).
thread_local void (*tWatcher)(void*) = nullptr;
thread_local bool tInWatcher = false;

void WINAPI WatchedEnterCriticalSection(LPCRITICAL_SECTION section)
{
  NoteLock(section);
  gEnterCriticalSection(section);
}

void WINAPI WatchedInitializeCriticalSection(LPCRITICAL_SECTION section)
{
  {
    const std::lock_guard<std::mutex> lock(gSectionsMutex);
    gInitialised.push_back(section);
  }
  gInitializeCriticalSection(section);
}

void WINAPI WatchedDeleteCriticalSection(LPCRITICAL_SECTION section)
{
  {
    const std::lock_guard<std::mutex> lock(gSectionsMutex);
    gDeleted.push_back(section);
  }
  gDeleteCriticalSection(section);
}

// Only the allocations after the creating thread's first lock are the construction's: before it, the
// library's static threading runtime sets up its data for the thread and for the one-time
// initialisation of the creation lock, on both threads at once the first time.
void* WatchedMalloc(size_t size)
{
  if (tWatcher && !tInWatcher && tCreator >= 0 && gFirstLock[static_cast<size_t>(tCreator)].load() != nullptr)
  {
    tInWatcher = true;
    tWatcher(nullptr);
    tInWatcher = false;
  }
  return gMalloc(size);
}

// Points the library's import entry for dll!name at replacement; original receives what it held.
template <typename Fn>
bool RedirectImport(HMODULE library, const char* dll, const char* name, Fn replacement, Fn& original)
{
  auto* base = reinterpret_cast<BYTE*>(library);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0)
    return false;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name; ++entry)
  {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0)
      continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
      base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots)
    {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
        continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0)
        continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection))
        return false;
      original = reinterpret_cast<Fn>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

bool InstallWatchers(HMODULE library)
{
  return RedirectImport(library, "kernel32.dll", "EnterCriticalSection", &WatchedEnterCriticalSection,
                        gEnterCriticalSection) &&
         RedirectImport(library, "kernel32.dll", "InitializeCriticalSection", &WatchedInitializeCriticalSection,
                        gInitializeCriticalSection) &&
         RedirectImport(library, "kernel32.dll", "DeleteCriticalSection", &WatchedDeleteCriticalSection,
                        gDeleteCriticalSection) &&
         RedirectImport(library, "msvcrt.dll", "malloc", &WatchedMalloc, gMalloc);
}

void WatchAllocations(void (*watcher)(void*)) { tWatcher = watcher; }

} // namespace
#else
// Notes the first lock a creating thread asks for, then hands the call on.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
  static std::atomic<int (*)(pthread_mutex_t*)> next{nullptr};
  auto fn = next.load(std::memory_order_relaxed);
  if (!fn)
  {
    fn = reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    next.store(fn, std::memory_order_relaxed);
  }
  NoteLock(mutex);
  return fn(mutex);
}

namespace
{

void WatchAllocations(void (*watcher)(void*)) { velmar_test::WatchThreadAllocations(watcher, nullptr); }

} // namespace
#endif

namespace
{

// Watches a creator's allocations. The first creator to allocate holds whatever serialises the
// constructions; it waits until the other creator is either waiting for a lock or allocating
// itself, so that without a shared lock the two constructions would overlap here.
void WatchCreator(void*)
{
  const int me = tCreator;
  const int other = 1 - me;
  const int at = gAllocationCount.fetch_add(1);
  if (at < kMaxLogged)
    gAllocationLog[static_cast<size_t>(at)].store(static_cast<int8_t>(me));
  if (gAllocationsOf[static_cast<size_t>(me)].fetch_add(1) == 0 && at == 0 && gPaired.load())
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gFirstLock[static_cast<size_t>(other)].load() == nullptr &&
           gAllocationsOf[static_cast<size_t>(other)].load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
}

IPlugAAX* CreateAs(int creator)
{
  tCreator = creator;
  WatchAllocations(WatchCreator);
  IPlugAAX* plug = AAXLibrary::Get().create();
  WatchAllocations(nullptr);
  tCreator = -1;
  return plug;
}

class AAXHost : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_NE(AAXLibrary::Get().handle, nullptr) << AAXLibrary::Get().error;
    ASSERT_TRUE(AAXLibrary::Get().watched) << "the library's lock and allocation calls cannot be watched";
    ASSERT_NE(AAXLibrary::Get().describe, nullptr);
    ASSERT_NE(AAXLibrary::Get().create, nullptr);
    ASSERT_NE(AAXLibrary::Get().destroy, nullptr);
    ResetObservations();
  }
};

IPlugAAXView_Interface* ViewOf(IPlugAAX* plug)
{
  return static_cast<IPlugAAXView_Interface*>(plug->GetAAXViewInterface());
}

TEST_F(AAXHost, PublishesTheIdentity)
{
  const AAXDescription* d = AAXLibrary::Get().describe();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, AAXLibrary::Get().describe()) << "one record for the library's life";
  ASSERT_EQ(d->effectNames.size(), 1u);
  EXPECT_EQ(d->effectNames[0], "VelmarDuskfield");
  EXPECT_EQ(d->manufacturerName, "Velmar");
  // Four-character codes, first character in the high byte: 'V' 'l' 'M' 'r' and 'R' '6' 'P' 'W'.
  EXPECT_EQ(d->manufacturerID, 0x566C4D72);
  EXPECT_EQ(d->productID, 0x52365057);
  ASSERT_EQ(d->stems.size(), 2u);
  // 'I' 'E' 'F' '1' / 'I' 'E' 'A' '1' for mono, ... '2' for stereo.
  EXPECT_EQ(d->stems[0].nIn, 1);
  EXPECT_EQ(d->stems[0].nOut, 1);
  EXPECT_EQ(d->stems[0].nativeTypeID, 0x49454631);
  EXPECT_EQ(d->stems[0].audioSuiteTypeID, 0x49454131);
  EXPECT_EQ(d->stems[1].nIn, 2);
  EXPECT_EQ(d->stems[1].nOut, 2);
  EXPECT_EQ(d->stems[1].nativeTypeID, 0x49454632);
  EXPECT_EQ(d->stems[1].audioSuiteTypeID, 0x49454132);
  EXPECT_EQ(d->category, 0u);
  EXPECT_EQ(d->packageVersion, 0x00010000u);
  const std::string suffix = ".aax.VelmarDuskfield";
  ASSERT_GT(d->effectID.size(), suffix.size());
  EXPECT_EQ(d->effectID.substr(d->effectID.size() - suffix.size()), suffix);
}

TEST_F(AAXHost, ViewInterfaceIsTheInstancesOwnAndNeverNull)
{
  IPlugAAX* a = AAXLibrary::Get().create();
  IPlugAAX* b = AAXLibrary::Get().create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  IPlugAAXView_Interface* viewA = ViewOf(a);
  IPlugAAXView_Interface* viewB = ViewOf(b);
  ASSERT_NE(viewA, nullptr);
  ASSERT_NE(viewB, nullptr);
  EXPECT_NE(viewA, viewB);
  EXPECT_EQ(ViewOf(a), viewA) << "the same member every time";
  EXPECT_EQ(viewA->GetViewContainer(), nullptr) << "no container before the wrapper stores one";
  int hostView = 0;
  viewA->SetViewContainer(reinterpret_cast<AAXViewContainer*>(&hostView));
  EXPECT_EQ(ViewOf(a)->GetViewContainer(), reinterpret_cast<AAXViewContainer*>(&hostView));
  EXPECT_EQ(viewB->GetViewContainer(), nullptr);
  AAXLibrary::Get().destroy(a);
  AAXLibrary::Get().destroy(b);
  AAXLibrary::Get().destroy(nullptr);
}

TEST_F(AAXHost, TwoThreadsCreatingAtOnceAreConstructedOneAfterTheOther)
{
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::array<IPlugAAX*, kCreators> made{};
  std::array<std::thread, kCreators> threads;
  gPaired.store(true);
  for (int t = 0; t < kCreators; ++t)
    threads[static_cast<size_t>(t)] = std::thread([&, t] {
      ready.fetch_add(1);
      while (!go.load())
        std::this_thread::yield();
      made[static_cast<size_t>(t)] = CreateAs(t);
    });
  while (ready.load() < kCreators)
    std::this_thread::yield();
  go.store(true);
  for (auto& th : threads)
    th.join();

  ASSERT_NE(made[0], nullptr);
  ASSERT_NE(made[1], nullptr);
  EXPECT_NE(made[0], made[1]);

  // Both asked for the same lock first.
  ASSERT_NE(gFirstLock[0].load(), nullptr);
  EXPECT_EQ(gFirstLock[0].load(), gFirstLock[1].load());

  // The allocations of the two constructions do not interleave: one run, then the other.
  const int count = std::min(gAllocationCount.load(), kMaxLogged);
  ASSERT_GT(gAllocationsOf[0].load(), 0);
  ASSERT_GT(gAllocationsOf[1].load(), 0);
  int switches = 0;
  for (int i = 1; i < count; ++i)
    switches += gAllocationLog[static_cast<size_t>(i)].load() != gAllocationLog[static_cast<size_t>(i - 1)].load();
  EXPECT_EQ(switches, 1);

  // Both complete and independent: each has its parameters, its view and processes on its own.
  ASSERT_EQ(made[0]->NParams(), 10);
  ASSERT_EQ(made[1]->NParams(), 10);
  ASSERT_TRUE(made[0]->SetParameterFromHost(1, 0.75)); // "Width" 0..200 %: 150 %
  EXPECT_DOUBLE_EQ(made[0]->GetParam(1)->Value(), 150.0);
  EXPECT_DOUBLE_EQ(made[1]->GetParam(1)->Value(), 100.0);
  EXPECT_NE(ViewOf(made[0]), ViewOf(made[1]));

  std::array<double, 64> l{}, r{};
  l[10] = r[10] = 3.0;
  double* io[] = {l.data(), r.data()};
  made[1]->ProcessAudio(io, io, 64);
  EXPECT_NEAR(l[10], 0.999, 1e-12) << "the safety scaling of the plug-in itself";

  for (IPlugAAX* plug : made)
    AAXLibrary::Get().destroy(plug);
}

TEST_F(AAXHost, AnInstanceCreatedAfterAnotherWasDestroyedTakesTheSameLock)
{
  IPlugAAX* first = CreateAs(0);
  ASSERT_NE(first, nullptr);
  AAXLibrary::Get().destroy(first);
  const void* firstLock = gFirstLock[0].exchange(nullptr);

  IPlugAAX* second = CreateAs(0);
  ASSERT_NE(second, nullptr);
  const void* secondLock = gFirstLock[0].load();
  AAXLibrary::Get().destroy(second);

  ASSERT_NE(firstLock, nullptr);
  EXPECT_EQ(secondLock, firstLock);
  // The lock lives in the library's own storage, not in an instance or on the heap.
#ifdef _WIN32
  HMODULE owner = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCWSTR>(firstLock), &owner));
  EXPECT_EQ(owner, AAXLibrary::Get().handle);
  // A critical section: made once, on the first creation in the process, and not deleted while the
  // process runs, whatever instances were destroyed.
  const std::lock_guard<std::mutex> lock(gSectionsMutex);
  EXPECT_EQ(std::count(gInitialised.begin(), gInitialised.end(), firstLock), 1);
  EXPECT_EQ(std::count(gDeleted.begin(), gDeleted.end(), firstLock), 0);
#else
  Dl_info info{};
  ASSERT_NE(dladdr(firstLock, &info), 0);
  void* owner = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(owner, AAXLibrary::Get().handle);
  if (owner)
    dlclose(owner); // the reference RTLD_NOLOAD took
#endif
}

// ---- A project reopened as AAX hosts reopen it

// Prepares an instance as the wrapper does when the host sets up the stream.
void PrepareAAX(IPlugAAX* plug, int channels, double rate, int blockSize)
{
  plug->SetChannelConnections(channels, channels);
  plug->SetSampleRate(rate);
  plug->SetBlockSize(blockSize);
  plug->Reset();
}

nlohmann::json RecordOf(const IByteChunk& chunk)
{
  const auto* text = reinterpret_cast<const char*>(chunk.GetData());
  return nlohmann::json::parse(text + 4, text + chunk.Size());
}

// A project saved at 48 kHz with eight of the nine analysis items learned (every band and the whole
// band before the equaliser) and the learned band gains handed over to the band parameters.
IByteChunk LearnedProject()
{
  IPlugAAX* saving = AAXLibrary::Get().create();
  PrepareAAX(saving, 2, 48000.0, 256);
  IByteChunk saved;
  saving->GetState(saved);
  AAXLibrary::Get().destroy(saving);

  nlohmann::json record = RecordOf(saved);
  VelmarTest::MakeEightOfNineLearned(record);
  const std::string text = record.dump();
  IByteChunk project;
  const auto length = static_cast<int32_t>(text.size());
  project.Put(&length);
  project.PutBytes(text.data(), static_cast<int>(text.size()));
  return project;
}

// A chunk whose record parses but holds a member of the wrong kind: the chunk restore answers
// failure and the instance keeps the state it had (its text is never read as parameter values).
TEST_F(AAXHost, ADamagedChunkIsRefusedAndChangesNothing)
{
  IPlugAAX* plug = AAXLibrary::Get().create();
  ASSERT_NE(plug, nullptr);
  PrepareAAX(plug, 2, 48000.0, 256);
  IByteChunk before;
  plug->GetState(before);
  nlohmann::json record = RecordOf(before);
  record["correlationMeter"]["enabled"] = 1;
  record["params"][1]["value"] = 150.0;
  const std::string text = record.dump();
  IByteChunk damaged;
  const auto length = static_cast<int32_t>(text.size());
  damaged.Put(&length);
  damaged.PutBytes(text.data(), static_cast<int>(text.size()));

  EXPECT_FALSE(plug->SetState(damaged));
  IByteChunk after;
  plug->GetState(after);
  EXPECT_EQ(RecordOf(after), RecordOf(before));
  AAXLibrary::Get().destroy(plug);
}

int LearnedItems(const nlohmann::json& record)
{
  const nlohmann::json& meter = record["correlationMeter"];
  int learned = meter["widebandLearned"].get<bool>() + meter["postEqWidebandLearned"].get<bool>();
  for (const auto& band : meter["bandLearned"])
    learned += band.get<bool>();
  return learned;
}

// A new instance starts at 44.1 kHz; the host reopens a 48 kHz project by restoring its chunk before
// or after it prepares the instance for the rate. Both end in the same state, with the restored
// analysis, and process the same audio.
TEST_F(AAXHost, ChunkRestoredBeforeOrAfterThePreparationEndsInTheSameState)
{
  const IByteChunk project = LearnedProject();
  for (const int channels : {2, 1})
  {
    std::vector<nlohmann::json> records;
    std::vector<std::vector<double>> processed;
    for (const bool restoreFirst : {true, false})
    {
      IPlugAAX* plug = AAXLibrary::Get().create();
      ASSERT_NE(plug, nullptr);
      if (restoreFirst)
        plug->SetState(project);
      PrepareAAX(plug, channels, 48000.0, 256);
      if (!restoreFirst)
        plug->SetState(project);
      std::vector<double> out;
      std::vector<std::vector<double>> in(2, std::vector<double>(256)), result(2, std::vector<double>(256));
      for (int b = 0; b < 6; ++b)
      {
        for (int i = 0; i < 256; ++i)
        {
          const double t = (b * 256 + i) / 48000.0;
          in[0][i] =
            0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * t) + 0.2 * std::sin(2.0 * std::numbers::pi * 7000.0 * t);
          in[1][i] = 0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * t + 1.0) +
                     0.2 * std::sin(2.0 * std::numbers::pi * 7000.0 * t + 2.0);
        }
        sample* ins[] = {in[0].data(), in[1].data()};
        sample* outs[] = {result[0].data(), result[1].data()};
        plug->ProcessAudio(ins, outs, 256);
        for (int c = 0; c < channels; ++c)
          out.insert(out.end(), result[static_cast<size_t>(c)].begin(), result[static_cast<size_t>(c)].end());
      }
      IByteChunk state;
      plug->GetState(state);
      records.push_back(RecordOf(state));
      processed.push_back(out);
      AAXLibrary::Get().destroy(plug);
    }
    EXPECT_EQ(LearnedItems(records[0]), 8) << channels << " channels: restored, then prepared";
    EXPECT_EQ(LearnedItems(records[1]), 8) << channels << " channels: prepared, then restored";
    EXPECT_EQ(records[0], records[1]) << channels << " channels";
    EXPECT_EQ(processed[0], processed[1]) << channels << " channels";
  }
}

// The mono configuration: one channel has no side to shape, so it comes out exactly as it went in,
// from the first sample, with the side equaliser boosting the tone's 1.25 kHz band.
TEST_F(AAXHost, MonoConfigurationPassesTheOneChannelWhateverTheSideSettings)
{
  IPlugAAX* plug = AAXLibrary::Get().create();
  ASSERT_NE(plug, nullptr);
  PrepareAAX(plug, 1, 48000.0, 256);
  ASSERT_TRUE(plug->SetParameterFromHost(6, 1.0)); // "EQ Band 3" +6 dB
  ASSERT_TRUE(plug->SetParameterFromHost(2, 1.0)); // "AutoEQ" 200 %
  std::vector<double> in(256), out(256);
  for (int b = 0; b < 10; ++b)
  {
    for (int i = 0; i < 256; ++i)
      in[static_cast<size_t>(i)] = 0.5 * std::sin(2.0 * std::numbers::pi * 1250.0 * (b * 256 + i) / 48000.0);
    sample* ins[] = {in.data()};
    sample* outs[] = {out.data()};
    plug->ProcessAudio(ins, outs, 256);
    ASSERT_EQ(out, in) << "block " << b;
  }
  AAXLibrary::Get().destroy(plug);
}

} // namespace
