// A test host for the AAX deliverable: it loads the library, reads the identity the wrapper
// publishes and creates instances through the library's entry, also from two threads at once.
//
// This program stands in for the mutex lock function (to see which lock a creating thread takes)
// and for the global operator new (to see, in order, which thread allocates during construction),
// so it is a program of its own. Both hand on to the next definition, so it also runs under
// ThreadSanitizer.

#include "AllocationSeam.h"

#include "IPlugAAXEntry.h"
#include "IPlugAAXView.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

using namespace iplug;

namespace
{

using DescribeFn = const AAXDescription* (*)();
using CreateFn = IPlugAAX* (*)();
using DestroyFn = void (*)(IPlugAAX*);

struct AAXLibrary
{
  void* handle = nullptr;
  DescribeFn describe = nullptr;
  CreateFn create = nullptr;
  DestroyFn destroy = nullptr;

  static AAXLibrary& Get()
  {
    static AAXLibrary lib;
    return lib;
  }

private:
  AAXLibrary()
  {
    handle = dlopen(VELMAR_AAX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    describe = reinterpret_cast<DescribeFn>(dlsym(handle, "IPlugAAXDescribe"));
    create = reinterpret_cast<CreateFn>(dlsym(handle, "IPlugAAXCreateInstance"));
    destroy = reinterpret_cast<DestroyFn>(dlsym(handle, "IPlugAAXDestroyInstance"));
  }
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

} // namespace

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
  if (tCreator >= 0)
  {
    const void* none = nullptr;
    gFirstLock[static_cast<size_t>(tCreator)].compare_exchange_strong(none, mutex);
  }
  return fn(mutex);
}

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
  if (at < kMaxLogged) gAllocationLog[static_cast<size_t>(at)].store(static_cast<int8_t>(me));
  if (gAllocationsOf[static_cast<size_t>(me)].fetch_add(1) == 0 && at == 0 && gPaired.load())
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gFirstLock[static_cast<size_t>(other)].load() == nullptr &&
           gAllocationsOf[static_cast<size_t>(other)].load() == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
}

IPlugAAX* CreateAs(int creator)
{
  tCreator = creator;
  velmar_test::WatchThreadAllocations(WatchCreator, nullptr);
  IPlugAAX* plug = AAXLibrary::Get().create();
  velmar_test::WatchThreadAllocations(nullptr, nullptr);
  tCreator = -1;
  return plug;
}

class AAXHost : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_NE(AAXLibrary::Get().handle, nullptr) << dlerror();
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
    threads[static_cast<size_t>(t)] = std::thread(
        [&, t]
        {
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
    switches +=
        gAllocationLog[static_cast<size_t>(i)].load() != gAllocationLog[static_cast<size_t>(i - 1)].load();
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
  Dl_info info{};
  ASSERT_NE(dladdr(firstLock, &info), 0);
  void* owner = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(owner, AAXLibrary::Get().handle);
  if (owner) dlclose(owner); // the reference RTLD_NOLOAD took
}

} // namespace
