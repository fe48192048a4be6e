// What each building block's processing path does besides arithmetic: allocations (counted by
// this program's own operator new, with the largest size asked for), locks and waits (recorded
// by the lock recorder). A block path that may run on an audio thread allocates nothing and
// waits for nothing once it has been prepared.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <numbers>
#include <set>
#include <thread>
#include <vector>

#include <ebur128.h>

#include "AutoGain.h"
#include "BalanceEQ.h"
#include "BalanceEQFixture.h"
#include "Compressor.h"
#include "CompressorFixture.h"
#include "HarmonicFinder.h"
#include "LockRecorder.h"
#include "eqBandRBJ.h"

namespace
{
thread_local long tAllocations = 0;
thread_local std::size_t tLargest = 0;
} // namespace

// GCC cannot see that every pointer freed below came from the malloc in operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
  ++tAllocations;
  tLargest = std::max(tLargest, size);
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace
{

using namespace std::chrono_literals;
using blocks_test::Channels;

// What one stretch of calls on this thread did.
struct Record
{
  long allocations = 0;
  std::size_t largest = 0;
  velmar_test::LockLog locks;
};

template <typename Fn> Record Observe(Fn&& fn)
{
  const long before = tAllocations;
  tLargest = 0;
  velmar_test::StartLockRecording();
  fn();
  Record r;
  r.locks = velmar_test::StopLockRecording();
  r.allocations = tAllocations - before;
  r.largest = tLargest;
  return r;
}

std::set<const void*> LocksTaken(const velmar_test::LockLog& log)
{
  return std::set<const void*>(log.taken, log.taken + std::min(log.locks, velmar_test::LockLog::kMaxKept));
}

// Bytes the C heap has handed out and not taken back (libebur128 allocates with malloc).
std::size_t HeapInUse() { return mallinfo2().uordblks; }

struct Stereo
{
  std::vector<double> left, right;
  double* pointers[2];
  explicit Stereo(std::size_t frames) : left(frames), right(frames), pointers{left.data(), right.data()} {}
  // A 997 Hz sine from `frame` on, at the given amplitude.
  void Fill(std::size_t frame, double amplitude)
  {
    for (std::size_t i = 0; i < left.size(); ++i)
      left[i] = right[i] =
        amplitude * std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(frame + i) / 44100.0);
  }
  double** data() { return pointers; }
  int frames() const { return static_cast<int>(left.size()); }
};

TEST(BlocksRealTime, BiquadBandTakesOnlyItsOwnLockPerBlock)
{
  eqBandRBJ band;
  band.SetType(eqBandRBJ::kPeakingEQ);
  band.SetGainDB(6.0);
  band.Enable(true);
  Stereo block(512);
  block.Fill(0, 0.5);
  band.Process(block.data(), block.frames());
  for (int i = 0; i < 100; ++i)
  {
    const Record r = Observe([&] { band.Process(block.data(), block.frames()); });
    ASSERT_EQ(r.allocations, 0);
    ASSERT_EQ(r.locks.locks, 1);
    ASSERT_EQ(r.locks.waits, 0);
  }
  // A setting changed between blocks recomputes under the same lock, without allocating.
  band.SetGainDB(-3.0);
  const Record r = Observe([&] { band.Process(block.data(), block.frames()); });
  EXPECT_EQ(r.allocations, 0);
  EXPECT_EQ(LocksTaken(r.locks).size(), 1u);

  // A block that is not finite, the history started afresh, a reset carried out by the next block:
  // the same.
  for (const bool reset : {false, true})
  {
    block.Fill(0, 0.5);
    block.left[100] = std::nan("");
    if (reset)
      band.ResetState();
    const Record bad = Observe([&] { band.Process(block.data(), block.frames()); });
    EXPECT_EQ(bad.allocations, 0);
    EXPECT_EQ(LocksTaken(bad.locks).size(), 1u);
    EXPECT_EQ(bad.locks.waits, 0);
  }
}

struct CompressorSetup
{
  const char* name;
  void (*apply)(Compressor&, double** external);
};

TEST(BlocksRealTime, CompressorNeitherAllocatesNorLocksInAnyMode)
{
  const CompressorSetup setups[] = {
    {"manual", [](Compressor&, double**) {}},
    {"peak hold", [](Compressor& c, double**) { c.SetSidechainDetectionMode(Compressor::kDetectPeakHold); }},
    {"rms",
     [](Compressor& c, double**) {
       c.SetSidechainDetectionMode(Compressor::kDetectRMS);
       c.SetRMSWindowSize(8192);
     }},
    {"feedback", [](Compressor& c, double**) { c.SetFeedback(true); }},
    {"external",
     [](Compressor& c, double** external) {
       c.SetExternalSidechain(true);
       c.SetExternalSidechainBuffer(external);
     }},
    {"automatic", [](Compressor& c, double**) { blocks_test::AllAutomatic(c); }},
  };
  for (const CompressorSetup& setup : setups)
  {
    Compressor c = blocks_test::StereoCompressor();
    Stereo external(512);
    external.Fill(0, 0.8);
    setup.apply(c, external.data());
    Stereo block(512);
    for (int i = 0; i < 200; ++i)
    {
      block.Fill(static_cast<std::size_t>(i) * 512, i % 2 ? 0.9 : 0.05);
      if (i % 10 == 3) // what a sample that is not finite leaves is cleared
        block.right[200] = i % 20 == 3 ? std::nan("") : HUGE_VAL;
      const Record r = Observe([&] { c.Process(block.data(), block.frames()); });
      ASSERT_EQ(r.allocations, 0) << setup.name;
      ASSERT_EQ(r.locks.locks, 0) << setup.name;
      ASSERT_EQ(r.locks.waits, 0) << setup.name;
    }
  }
}

// The loudness meter's memory and the cost of its query stay the same however long it runs:
// two minutes of audio leave the C heap where it was after the first block. The same audio
// through libebur128's plain integrated mode, beside it, keeps a record per 100 ms block.
TEST(BlocksRealTime, LoudnessMeterMemoryStaysTheSameOverMinutes)
{
  AutoGainLUFSIntegrated meter(2, 44100);
  meter.SetGateLevel(-100.0);
  meter.SetTargetLevel(-24.0);
  Stereo block(4096); // longer than the meter feeds at once
  block.Fill(0, 0.3);
  meter.Process(block.data(), block.frames());

  const std::size_t heapBefore = HeapInUse();
  long allocations = 0;
  int locks = 0, waits = 0;
  for (int i = 1; i < 1292; ++i) // 120 s
  {
    block.Fill(static_cast<std::size_t>(i) * 4096, 0.1 + 0.2 * (i % 7) / 7.0);
    if (i % 50 == 7) // frames that are not finite are left out
      block.left[i % 4096] = std::nan("");
    const Record r = Observe([&] {
      meter.Process(block.data(), block.frames());
      (void)meter.GetMaxInputLevel();
    });
    allocations += r.allocations;
    locks = std::max(locks, r.locks.locks);
    waits += r.locks.waits;
  }
  EXPECT_EQ(HeapInUse(), heapBefore);
  EXPECT_EQ(allocations, 0);
  EXPECT_LE(locks, 1) << "only the meter's own mutex, once per block";
  EXPECT_EQ(waits, 0);

  // The control: a list of blocks grows with the running time.
  ebur128_state* plain = ebur128_init(2, 44100, EBUR128_MODE_I);
  std::vector<double> interleaved(2 * 4096);
  const std::size_t plainBefore = HeapInUse();
  for (int i = 0; i < 1292; ++i)
  {
    block.Fill(static_cast<std::size_t>(i) * 4096, 0.3);
    for (std::size_t f = 0; f < 4096; ++f)
      interleaved[2 * f] = interleaved[2 * f + 1] = block.left[f];
    ebur128_add_frames_double(plain, interleaved.data(), 4096);
  }
  EXPECT_GT(HeapInUse(), plainBefore + 1000 * 16) << "one record per 100 ms block";
  ebur128_destroy(&plain);
}

TEST(BlocksRealTime, HarmonicFinderAllocatesNothingOnceItsCandidatesAreKnown)
{
  HarmonicFinder finder(4096);
  std::vector<double> spectrum(4096, 0.0);
  for (auto [bin, magnitude] : {std::pair{100, 10.0}, {150, 4.0}, {250, 3.0}, {330, 2.0}, {420, 2.5}})
    spectrum[static_cast<std::size_t>(bin)] = magnitude;
  finder.setFFTDataMagnitude(spectrum.data());
  finder.process();
  ASSERT_GT(finder.getNrResults(), 0);
  for (int i = 0; i < 20; ++i)
  {
    const Record r = Observe([&] {
      finder.setFFTDataMagnitude(spectrum.data());
      finder.process();
    });
    ASSERT_EQ(r.allocations, 0);
    ASSERT_EQ(r.locks.locks, 0);
  }
}

// A clock for the balance equaliser's analysis that records the locks the learning thread
// takes from its first band check to its sixth (five band evaluations), and can hold the thread
// at its third check.
struct RecordingClock
{
  struct State
  {
    std::atomic<int> calls{0};
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::atomic<bool> recorded{false};
    velmar_test::LockLog workerLocks;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  DspUtils::MonotonicClock Get() const
  {
    return [s = state] {
      const int call = ++s->calls; // 1: the start stamp in learn; 2-7: the band checks
      if (call == 2)
        velmar_test::StartLockRecording();
      if (call == 4)
      {
        s->held.store(true);
        while (!s->release.load())
          std::this_thread::sleep_for(1ms);
      }
      if (call == 7)
      {
        s->workerLocks = velmar_test::StopLockRecording();
        s->recorded.store(true);
      }
      return std::chrono::steady_clock::time_point{};
    };
  }
};

// The audio thread's blocks take the seven band locks and nothing else, and allocate nothing,
// also while the learning thread is inside its analysis; the analysis measures through filters
// of its own and never takes a lock that the audio thread takes.
TEST(BlocksRealTime, BalanceEQBlocksNeverShareALockWithTheAnalysis)
{
  BalanceEQ eq(false, false);
  RecordingClock clock;
  eq.setClock(clock.Get());
  Stereo block(512);
  block.Fill(0, 0.25);
  eq.process(block.data(), block.frames());
  const Record first = Observe([&] { eq.process(block.data(), block.frames()); });
  const std::set<const void*> bandLocks = LocksTaken(first.locks);
  ASSERT_EQ(first.locks.locks, 7);
  ASSERT_EQ(bandLocks.size(), 7u);

  testing::internal::CaptureStdout();
  std::size_t frame = 0;
  for (; clock.state->calls.load() == 0 && frame < 10 * 44100; frame += 512)
  {
    block.Fill(frame, 0.25);
    eq.learn(block.data(), block.frames());
    eq.process(block.data(), block.frames());
  }
  while (!clock.state->held.load())
    std::this_thread::sleep_for(1ms);

  // The analysis is held between two band evaluations: blocks go on as before.
  for (int i = 0; i < 50; ++i)
  {
    block.Fill(frame, 0.25);
    frame += 512;
    const Record r = Observe([&] {
      eq.learn(block.data(), block.frames()); // learning is off during the analysis
      eq.process(block.data(), block.frames());
    });
    EXPECT_EQ(r.allocations, 0);
    EXPECT_EQ(r.locks.waits, 0);
    for (const void* lock : LocksTaken(r.locks))
      EXPECT_TRUE(bandLocks.count(lock)) << "a lock other than the bands'";
  }
  clock.state->release.store(true);
  const bool learned = blocks_test::WaitUntilLearned(eq);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(learned);
  ASSERT_TRUE(clock.state->recorded.load());

  const velmar_test::LockLog& worker = clock.state->workerLocks;
  EXPECT_GT(worker.locks, 0) << "the evaluations were recorded";
  for (const void* lock : LocksTaken(worker))
    EXPECT_FALSE(bandLocks.count(lock)) << "the analysis took a lock of the live chain";
}

// The chain's blocks take the seven band locks and nothing else, and allocate nothing, also when a
// block is not finite and when a reset is carried out.
TEST(BlocksRealTime, BalanceEQBlocksWithBadSamplesNeitherAllocateNorWait)
{
  BalanceEQ eq(true, false);
  eq.setBandGainDB(2, 6.0);
  Stereo block(512);
  block.Fill(0, 0.25);
  eq.process(block.data(), block.frames());
  for (int i = 1; i < 50; ++i)
  {
    block.Fill(static_cast<std::size_t>(i) * 512, 0.25);
    if (i % 5 == 2)
      block.left[17] = i % 10 == 2 ? std::nan("") : 1e300;
    if (i == 30)
      eq.reset();
    const Record r = Observe([&] { eq.process(block.data(), block.frames()); });
    ASSERT_EQ(r.allocations, 0) << i;
    ASSERT_EQ(LocksTaken(r.locks).size(), 7u) << i;
    ASSERT_EQ(r.locks.waits, 0) << i;
  }
}

// Collecting grows by whole chunks: no block allocates more than one chunk per channel, and
// nothing that was collected is copied to a larger array. (The loudness meter of the collection
// is made by reset, before the first block.)
TEST(BlocksRealTime, CollectingGrowsInChunksWithoutCopying)
{
  BalanceEQ eq(false, false);
  Stereo block(512);

  // A level that keeps rising never holds still, so all 20 s are collected.
  long allocations = 0;
  std::size_t largest = 0;
  int locks = 0, waits = 0;
  double amplitude = 0.001;
  const int blocks = 20 * 44100 / 512;
  for (int i = 0; i < blocks; ++i)
  {
    amplitude *= 1.003;
    block.Fill(static_cast<std::size_t>(i) * 512, amplitude);
    if (i % 40 == 5) // frames that are not finite are left out of the collection
      block.right[static_cast<std::size_t>(i) % 512] = HUGE_VAL;
    const Record r = Observe([&] { eq.learn(block.data(), block.frames()); });
    allocations += r.allocations;
    largest = std::max(largest, r.largest);
    locks = std::max(locks, r.locks.locks);
    waits += r.locks.waits;
  }
  ASSERT_TRUE(eq.isLearning());
  EXPECT_LT(eq.getStatus(), BalanceEQ::kAnalysingSpectrum) << "never steady long enough: still collecting";
  const std::size_t chunk = BalanceEQ::LearnedAudio::kChunkFrames;
  const long chunksPerChannel = static_cast<long>((static_cast<std::size_t>(blocks) * 512 + chunk - 1) / chunk);
  EXPECT_LE(allocations, 2 * chunksPerChannel);
  EXPECT_LE(largest, chunk * sizeof(double)) << "no array of everything collected";
  EXPECT_LE(locks, 1) << "only the meter's own mutex";
  EXPECT_EQ(waits, 0);
}

// The analysis measures each band from the collected chunks through a small work buffer: an
// inline analysis of several chunks' worth of audio allocates nothing larger than one chunk (the
// collection's own), where a copy of the collection per band would ask for all of it at once.
TEST(BlocksRealTime, BalanceEQAnalysisMakesNoCopyOfTheCollection)
{
  BalanceEQ eq(true, false);
  const std::size_t chunk = BalanceEQ::LearnedAudio::kChunkFrames;
  Stereo block(4 * chunk + 1000);
  block.Fill(0, 0.25);
  testing::internal::CaptureStdout();
  const Record r = Observe([&] { eq.learn(block.data(), block.frames()); });
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(eq.getStatus(), BalanceEQ::kDone);
  EXPECT_LE(r.largest, chunk * sizeof(double));
}

} // namespace
