// What the audio thread does besides audio: it must not touch the heap (except to grow its buffers
// for a block longer than any before) and the only lock it may take is the filter band's
// parameter-application mutex, while a change is being applied. Blocks run on a thread of their own;
// this program counts that thread's allocations (its own operator new) and records every lock, wait
// and sleep it makes (its own stand-ins for the POSIX functions), block by block, while learning runs
// to completion and the other thread changes parameters, resets learning and restores the host state.

#include "AllocationCounter.h"
#include "LockRecorder.h"
#include "PluginTestSupport.h"

#include "LearningClock.h"
#include "eqBand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{

using PluginTest::TestPlugin;

constexpr double kRate = 48000.0;

// The address of the filter band's parameter-application mutex.
struct BandMutex : eqBand
{
  static const void* Address() { return &mMutex; }
};

// What one block did on the audio thread.
struct BlockRecord
{
  int frames = 0;
  long allocations = 0;
  velmar_test::LockLog locks;
};

// Runs jobs on a thread of its own, one at a time, each to completion before the caller goes on.
class AudioThread
{
public:
  AudioThread() : mThread([this] { Loop(); }) {}
  ~AudioThread()
  {
    Run(nullptr);
    mThread.join();
  }

  // An empty job ends the thread.
  void Run(std::function<void()> job)
  {
    std::unique_lock<std::mutex> lock(mMutex);
    mJob = std::move(job);
    mHasJob = true;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return !mHasJob; });
  }

private:
  void Loop()
  {
    for (;;)
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mChanged.wait(lock, [this] { return mHasJob; });
      const bool stop = !mJob;
      if (mJob)
        mJob();
      mHasJob = false;
      mChanged.notify_all();
      if (stop)
        return;
    }
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::function<void()> mJob;
  bool mHasJob = false;
  std::thread mThread;
};

// A plug-in on a stereo host, fed with seven sines (one per band, each with its own left/right
// phase offset) so that every band learns a steady correlation; learning time follows the audio.
class RealTimeSafety : public ::testing::Test
{
protected:
  static constexpr int kMaxFrames = 2048;
  static constexpr double kFreqs[7] = {10000, 5000, 2500, 1250, 625, 312.5, 156.25};

  RealTimeSafety() : mUseClock(mClock), mL(kMaxFrames), mR(kMaxFrames), mOutL(kMaxFrames), mOutR(kMaxFrames)
  {
    mPlugin.Prepare(kRate, 512);
    mPlugin.SetTransportIsRunning(true);
  }

  // One block on the audio thread, recorded there. The signal is made on the audio thread too, but
  // outside the recording.
  BlockRecord Block(int n)
  {
    BlockRecord record;
    mAudio.Run([&] { record = ProcessRecorded(n); });
    return record;
  }

  BlockRecord ProcessRecorded(int n)
  {
    for (int i = 0; i < n; ++i, ++mFrame)
    {
      mL[i] = mR[i] = 0.0;
      for (int b = 0; b < 7; ++b)
      {
        mL[i] += 0.1 * PluginTest::Sine(kFreqs[b], kRate, mFrame);
        mR[i] += 0.1 * PluginTest::Sine(kFreqs[b], kRate, mFrame, 0.5 + 0.25 * b);
      }
    }
    double* ins[] = {mL.data(), mR.data()};
    double* outs[] = {mOutL.data(), mOutR.data()};
    BlockRecord record;
    record.frames = n;
    const long before = velmar_test::ThreadAllocationCount();
    velmar_test::StartLockRecording();
    mPlugin.ProcessAudio(ins, outs, n);
    record.locks = velmar_test::StopLockRecording();
    record.allocations = velmar_test::ThreadAllocationCount() - before;
    mClock.AdvanceFrames(n, static_cast<int>(kRate));
    return record;
  }

  // Checks one block: no allocation unless it is longer than every block before; no lock but the
  // band mutex, and that one only when a change was made since the block before (mayApply); no
  // wait and no sleep.
  void Expect(const BlockRecord& r, bool mayApply, const char* when)
  {
    const bool longest = r.frames > mLongest;
    mLongest = std::max(mLongest, r.frames);
    if (!longest)
    {
      EXPECT_EQ(r.allocations, 0) << when;
    }
    EXPECT_EQ(r.locks.LocksOtherThan(BandMutex::Address()), 0) << when;
    EXPECT_EQ(r.locks.waits, 0) << when;
    if (!mayApply)
    {
      EXPECT_EQ(r.locks.locks, 0) << when << ": no change was waiting to be applied";
    }
    mBandMutexLocks += r.locks.locks;
  }

  // A control action, then the block that applies it and blocks that must run without any lock
  // (glides still in progress included).
  template <class Action> void AfterAction(const char* what, Action&& action, int quietBlocks = 12)
  {
    action();
    Expect(Block(512), true, what);
    for (int b = 0; b < quietBlocks; ++b)
      Steady(512, what);
  }

  // A block with nothing new for it to apply, except what the audio thread decides itself: the
  // hand-over when the bands become learned.
  void Steady(int n, const char* when)
  {
    const bool bandsLearnedBefore = mPlugin.GetCorrelationMeter().AreBandsLearned();
    const BlockRecord r = Block(n);
    const bool handOver = !bandsLearnedBefore && mPlugin.GetCorrelationMeter().AreBandsLearned();
    Expect(r, handOver, when);
  }

  void LearnToCompletion(const char* when)
  {
    for (int b = 0; b < 4000 && !mPlugin.GetCorrelationMeter().IsLearningComplete(); ++b)
      Steady(512, when);
    ASSERT_TRUE(mPlugin.GetCorrelationMeter().IsLearningComplete())
      << when << ": " << mPlugin.GetCorrelationMeter().GetLearnedCount() << " items learned, bands "
      << mPlugin.GetCorrelationMeter().AreBandsLearned() << ", post-EQ "
      << mPlugin.GetCorrelationMeter().mPostEqWidebandLearned << " wide "
      << mPlugin.GetCorrelationMeter().mWidebandLearned;
  }

  // The learned gains reach the equaliser as the editor's announcement of the result brings them.
  void Announce()
  {
    for (int k = 0; k < kNumParams; ++k)
      mPlugin.OnParamChange(k, iplug::kHost, -1);
  }

  TestPlugin mPlugin;
  Velmar::AudioTimeClock mClock;
  Velmar::ScopedLearningClock mUseClock;
  AudioThread mAudio;
  std::vector<double> mL, mR, mOutL, mOutR;
  long mFrame = 0;
  int mLongest = 0;
  int mBandMutexLocks = 0;
};

TEST_F(RealTimeSafety, LearningResetsParameterChangesStateRestoresAndLongerBlocks)
{
  // The first block applies the bands' initial settings and sizes the buffers.
  Expect(Block(512), true, "first block");
  LearnToCompletion("learning");
  AfterAction("announcement of the learned gains", [&] { Announce(); });
  EXPECT_GT(mBandMutexLocks, 0) << "the recorder saw the band mutex while the learned gains were applied";
  iplug::IByteChunk learned;
  ASSERT_TRUE(mPlugin.GetState(learned));

  AfterAction("a band gain", [&] { mPlugin.SetParam(kEQBand0 + 3, 2.5); });
  AfterAction("all seven band gains", [&] {
    for (int b = 0; b < 7; ++b)
      mPlugin.SetParam(kEQBand0 + b, -1.0 - 0.5 * b);
  });
  AfterAction("AutoEQ", [&] { mPlugin.SetParam(kAutoEQ, 150); });
  AfterAction("Width", [&] { mPlugin.SetParam(kWidth, 60); });
  AfterAction(
    "bypass on", [&] { mPlugin.SetParam(kBypass, 1); }, 2);
  AfterAction("bypass off", [&] { mPlugin.SetParam(kBypass, 0); });
  AfterAction("learning reset", [&] {
    mPlugin.ResetLearning();
    mPlugin.ResetRuntimeState();
  });
  iplug::IByteChunk learning;
  ASSERT_TRUE(mPlugin.GetState(learning));
  ASSERT_FALSE(mPlugin.GetCorrelationMeter().IsLearningComplete());

  // The host restores a project saved with learning complete, then one saved while learning ran.
  AfterAction("restore of a learned state", [&] { EXPECT_TRUE(mPlugin.SetState(learned)); });
  EXPECT_TRUE(mPlugin.GetCorrelationMeter().IsLearningComplete());
  AfterAction("restore of a state still learning", [&] { EXPECT_TRUE(mPlugin.SetState(learning)); });
  LearnToCompletion("learning again");

  // A longer block may grow the buffers once; after it, long and short blocks alike run clean.
  Expect(Block(2048), false, "the first longer block");
  for (int n : {2048, 64, 1000, 512, 2048})
    Steady(n, "blocks after the longer one");

  // A new host rate rebuilds every filter in the next block, without allocating: the designs are
  // restarted in place. Besides the band mutex, the rebuild takes each band's own build mutex once
  // (21 bands; no other thread ever takes those), and nothing else.
  mPlugin.SetSampleRate(44100.0);
  const BlockRecord rebuild = Block(512);
  EXPECT_EQ(rebuild.allocations, 0);
  EXPECT_EQ(rebuild.locks.waits, 0);
  EXPECT_EQ(rebuild.locks.LocksOtherThan(BandMutex::Address()), 21);
  for (int b = 0; b < 12; ++b)
    Steady(512, "blocks after a rebuild");
}

// Both threads at full speed: whatever the interleaving, the audio thread neither allocates nor
// takes any lock but the band mutex.
TEST_F(RealTimeSafety, ChangesFromAnotherThreadWhileBlocksRun)
{
  Expect(Block(512), true, "first block");
  iplug::IByteChunk fresh;
  ASSERT_TRUE(mPlugin.GetState(fresh));
  LearnToCompletion("learning");
  iplug::IByteChunk learned;
  ASSERT_TRUE(mPlugin.GetState(learned));
  constexpr int kBlocks = 3000;
  std::vector<BlockRecord> records(kBlocks);
  std::atomic<bool> done{false};
  std::atomic<long> rounds{0};
  std::atomic<bool> firstBlockDone{false};
  std::thread control([&] {
    for (long round = 0; !done.load(); ++round, rounds.store(round))
    {
      // The second round waits for the first block, so that the first block has the first round's
      // changes to apply (AutoEQ never 0 there, which would leave every band's gain at 0 dB), however
      // the two threads are scheduled.
      while (round == 1 && !firstBlockDone.load() && !done.load())
        std::this_thread::yield();
      mPlugin.SetParam(kEQBand0 + static_cast<int>(round % 7), static_cast<double>(round % 13) - 6.0);
      mPlugin.SetParam(kAutoEQ, static_cast<double>(((round + 1) * 7) % 201));
      mPlugin.SetParam(kWidth, static_cast<double>(round % 201));
      if (round % 100 == 50)
        mPlugin.SetParam(kBypass, 1);
      if (round % 100 == 51)
        mPlugin.SetParam(kBypass, 0);
      if (round % 200 == 120)
      {
        mPlugin.ResetLearning();
        mPlugin.ResetRuntimeState();
      }
      if (round % 10 == 0)
        Announce();
      if (round % 150 == 70)
        mPlugin.SetState(round % 300 == 70 ? learned : fresh);
      std::this_thread::yield();
    }
  });
  mAudio.Run([&] {
    // The first block starts once the other thread has made its first round of changes, so that at
    // least that block has changes to apply, whatever the timing.
    while (rounds.load() == 0)
      std::this_thread::yield();
    for (auto& r : records)
    {
      r = ProcessRecorded(512);
      firstBlockDone.store(true);
    }
  });
  done = true;
  control.join();

  for (const auto& r : records)
    Expect(r, true, "block while the other thread changes things");
  EXPECT_GT(records.front().locks.locks, 0) << "the first round of changes was applied under the band mutex";

  // Once the other thread has stopped, the next block applies what it left and every block after it
  // (glides still in progress included) runs without any lock.
  Expect(Block(512), true, "the block after the changes stopped");
  for (int b = 0; b < 12; ++b)
    Steady(512, "blocks after the changes stopped");
}

} // namespace
