// The three engines driven as the plug-in drives them: an audio thread processes blocks while a
// user-interface thread reads what the editor shows and asks for learning resets, and a host
// thread changes the "AutoEQ" amount, toggles "Bypass" (a width-stage reset) and restores state
// records. Run under ThreadSanitizer (label concurrency), this shows that nothing races.
//
// Learning resets are handed over the way the plug-in does it: the user-interface thread raises
// a flag, and the audio thread performs the resets first thing in its next block, so a reset
// never overlaps a block on the same filters. Everything else is called directly from its own
// thread.

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"
#include "EngineTestSupport.h"
#include "LearningClock.h"

namespace
{

using engine_test::Noise;
using Velmar::AutoSideEQ;
using Velmar::AutoWidth;
using Velmar::CorrelationMeter;

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kBlocks = 1200;
constexpr AutoSideEQ::Bands kBandTargets{0.3, 0.2, 0.2, 0.2, 0.5, 0.5, 0.8};

struct Engines
{
  std::shared_ptr<CorrelationMeter> meter = std::make_shared<CorrelationMeter>();
  std::shared_ptr<AutoSideEQ> sideEQ = std::make_shared<AutoSideEQ>();
  std::shared_ptr<AutoWidth> width = std::make_shared<AutoWidth>();
  std::atomic<bool> resetRequested{false};
  std::atomic<int> resetsDone{0};
  bool targetsApplied = false;  // audio thread only here
  int completeBlocks = 0;       // audio thread only here

  // One block of the plug-in's audio callback, reduced to the engine calls.
  void ProcessBlock(std::vector<double>& left, std::vector<double>& right, std::vector<double>& mid,
                    std::vector<double>& side)
  {
    const int n = static_cast<int>(left.size());
    if (resetRequested.exchange(false))
    {
      targetsApplied = false;
      meter->Reset();
      width->Reset();
      sideEQ->Reset();
      width->Reset();
      resetsDone.fetch_add(1);
    }
    meter->ProcessInput(left.data(), right.data(), n);
    for (int i = 0; i < n; ++i)
    {
      mid[i] = (left[i] + right[i]) * 0.5;
      side[i] = (left[i] - right[i]) * 0.5;
    }
    if (meter->AreBandsLearned() && !targetsApplied)
    {
      targetsApplied = true;
      sideEQ->SetCorrelationTargets(kBandTargets);
      sideEQ->SetGainMultiplier(6.0);
      sideEQ->SetMinCorrelationsAndComputeGains(meter->GetMinCorrelations());
    }
    AutoSideEQ::Bands gains{};
    for (int i = 0; i < 7; ++i)
      gains[i] = sideEQ->mBaseBandGains[i].load(std::memory_order_relaxed);
    sideEQ->SetBandGains(gains);
    sideEQ->ProcessSide(side.data(), n);
    if (meter->IsLearningComplete())
    {
      ++completeBlocks;
      width->SetCorrelationTarget(0.0);
      width->SetWidthTarget(1.5);
      width->SetMinCorrelationAndComputeSideGain(meter->mPostEqWidebandMinCorrelation.load());
    }
    width->ProcessMS(mid.data(), side.data(), n);
    for (int i = 0; i < n; ++i)
    {
      left[i] = mid[i] + side[i];
      right[i] = mid[i] - side[i];
    }
    meter->ProcessOutput(left.data(), right.data(), n);
    if (targetsApplied && !meter->IsLearningComplete())
      meter->UpdatePostEqWideband(left.data(), right.data(), n);
  }
};

TEST(EngineConcurrency, AudioThreadRunsWhileOtherThreadsReadResetAndRestore)
{
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock use(clock);
  Engines engines;
  engines.meter->SetStableSeconds(0.1);  // learn, and learn again after resets, within the run
  std::atomic<bool> audioDone{false};
  std::atomic<int> blocksDone{0};

  std::thread audio([&] {
    Noise a(1), b(2);
    std::vector<double> left(kBlock), right(kBlock), mid(kBlock), side(kBlock);
    for (int k = 0; k < kBlocks; ++k)
    {
      for (int i = 0; i < kBlock; ++i)
      {
        const double x = 0.3 * a();
        left[i] = x;
        right[i] = 0.5 * x + 0.3 * b();
      }
      engines.ProcessBlock(left, right, mid, side);
      clock.AdvanceFrames(kBlock, kRate);
      blocksDone.fetch_add(1);
    }
    audioDone.store(true);
  });

  // The editor tick: counters only ever grow, values stay in range.
  std::thread ui([&] {
    std::uint64_t lastMeter = 0, lastEQ = 0;
    int lastResetAt = 0;
    while (!audioDone.load())
    {
      const std::uint64_t meterCount = engines.meter->mChangeCounter.load();
      const std::uint64_t eqCount = engines.sideEQ->mChangeCounter.load();
      EXPECT_GE(meterCount, lastMeter);
      EXPECT_GE(eqCount, lastEQ);
      lastMeter = meterCount;
      lastEQ = eqCount;
      for (double c : engines.meter->GetInputCorrelations())
        EXPECT_TRUE(c >= -1.0 && c <= 1.0) << c;
      for (double c : engines.meter->GetOutputCorrelations())
        EXPECT_TRUE(c >= -1.0 && c <= 1.0) << c;
      EXPECT_LE(engines.meter->GetLearnedCount(), 9);
      for (int i = 0; i < 7; ++i)
      {
        (void)engines.meter->IsBandLearned(i);
        EXPECT_LE(engines.meter->GetMinCorrelationAtomic(i)->load(std::memory_order_relaxed), 1.0);
        (void)engines.meter->GetBandLearnedAtomic(i)->load(std::memory_order_relaxed);
      }
      (void)engines.meter->mWidebandCorrelation.load();
      (void)engines.meter->mWidebandLearned.load();
      (void)engines.meter->mPostEqWidebandLearned.load();
      (void)engines.meter->mBandCount.load();
      EXPECT_GE(engines.width->GetSideGain(), 0.0);
      (void)engines.sideEQ->GetBandGainsDB();
      // A learning reset every 300 blocks, so that learning completes and restarts a few times.
      if (const int blocks = blocksDone.load(); blocks - lastResetAt >= 300)
      {
        lastResetAt = blocks;
        engines.resetRequested.store(true);
      }
      std::this_thread::yield();
    }
  });

  // Host and parameter threads: amount changes, bypass toggles, state saves and restores.
  std::thread host([&] {
    int iteration = 0;
    while (!audioDone.load())
    {
      engines.sideEQ->SetAmount(0.5 + (iteration % 3) * 0.25);
      if (iteration % 7 == 0)
        engines.width->Reset();
      const auto eqRecord = engines.sideEQ->SerializeState();
      const auto widthRecord = engines.width->SerializeState();
      const auto meterRecord = engines.meter->SerializeState();
      if (iteration % 11 == 0)
      {
        engines.sideEQ->UnserializeState(eqRecord);
        engines.width->UnserializeState(widthRecord);
        engines.meter->UnserializeState(meterRecord);
        engines.sideEQ->SetCorrelationTargets(kBandTargets);
        engines.sideEQ->SetGainMultiplier(6.0);
      }
      ++iteration;
      std::this_thread::yield();
    }
  });

  audio.join();
  ui.join();
  host.join();
  EXPECT_EQ(blocksDone.load(), kBlocks);
  EXPECT_GT(engines.resetsDone.load(), 1);
  EXPECT_GT(engines.completeBlocks, 0);  // the run went through every stage of learning

  // A reset handed over now is in force for the next block: identical channels keep every item
  // searching at 1.0.
  engines.resetRequested.store(true);
  Noise noise(3);
  std::vector<double> left(kBlock), right(kBlock), mid(kBlock), side(kBlock);
  for (int i = 0; i < kBlock; ++i)
    left[i] = right[i] = 0.3 * noise();
  engines.ProcessBlock(left, right, mid, side);
  EXPECT_EQ(engines.meter->GetLearnedCount(), 0);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(engines.meter->GetMinCorrelation(i), 1.0) << i;
  EXPECT_EQ(engines.meter->mPostEqWidebandMinCorrelation.load(), 1.0);
}

}  // namespace
