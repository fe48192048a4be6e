// The three engines driven by the real plug-in: an audio thread processes blocks through the
// plug-in's audio callback while a user-interface thread reads what the editor shows and asks for
// learning resets, and a host thread changes the "AutoEQ" amount, toggles "Bypass" (a width-stage
// reset) and saves and restores the state. Run under ThreadSanitizer (label concurrency), this shows
// that nothing the engines share with the plug-in's threads races.

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "LearningClock.h"
#include "PluginTestSupport.h"

namespace
{

using engine_test::Noise;
using PluginTest::StereoBlock;
using PluginTest::TestPlugin;

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kBlocks = 1200;

TEST(EngineConcurrency, AudioThreadRunsWhileOtherThreadsReadResetAndRestore)
{
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock use(clock);
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  plugin.mCorrelationMeter->SetStableSeconds(0.1); // learn, and learn again after resets, within the run
  plugin.SetParam(kWidth, 150.0);
  std::atomic<bool> audioDone{false};
  std::atomic<int> blocksDone{0};
  std::atomic<int> resetsIssued{0};
  std::mutex resetWindow;   // a learning reset up to the block that carries it out, or a restore
  int completeBlocks = 0;   // audio thread only
  int learningRestarts = 0; // audio thread only

  std::thread audio([&] {
    Noise a(1), b(2);
    StereoBlock block(kBlock);
    bool wasDone = false;
    for (int k = 0; k < kBlocks; ++k)
    {
      for (int i = 0; i < kBlock; ++i)
      {
        const double x = 0.3 * a();
        block.inL[i] = x;
        block.inR[i] = 0.5 * x + 0.3 * b();
      }
      block.Process(plugin);
      clock.AdvanceFrames(kBlock, kRate);
      const bool done = plugin.IsLearningDone();
      completeBlocks += done ? 1 : 0;
      learningRestarts += wasDone && !done ? 1 : 0;
      wasDone = done;
      blocksDone.fetch_add(1);
      // Every 300 blocks the audio waits for the user-interface thread's learning reset, so that a
      // loaded machine cannot run the whole programme before that thread is scheduled once.
      if ((k + 1) % 300 == 0 && k + 1 < kBlocks)
      {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (resetsIssued.load() < (k + 1) / 300 && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::yield();
      }
    }
    audioDone.store(true);
  });

  // The editor tick: counters only ever grow, values stay in range.
  std::thread ui([&] {
    const Velmar::CorrelationMeter& meter = plugin.GetCorrelationMeter();
    const Velmar::AutoSideEQ& sideEQ = plugin.GetAutoSideEQ();
    std::uint64_t lastMeter = 0, lastEQ = 0;
    int lastResetAt = 0;
    while (!audioDone.load())
    {
      const std::uint64_t meterCount = meter.mChangeCounter.load();
      const std::uint64_t eqCount = sideEQ.mChangeCounter.load();
      EXPECT_GE(meterCount, lastMeter);
      EXPECT_GE(eqCount, lastEQ);
      lastMeter = meterCount;
      lastEQ = eqCount;
      for (double c : meter.GetInputCorrelations())
        EXPECT_TRUE(c >= -1.0 && c <= 1.0) << c;
      for (double c : meter.GetOutputCorrelations())
        EXPECT_TRUE(c >= -1.0 && c <= 1.0) << c;
      EXPECT_LE(meter.GetLearnedCount(), 9);
      for (int i = 0; i < 7; ++i)
      {
        (void)meter.IsBandLearned(i);
        EXPECT_LE(meter.GetMinCorrelationAtomic(i)->load(std::memory_order_relaxed), 1.0);
        (void)meter.GetBandLearnedAtomic(i)->load(std::memory_order_relaxed);
      }
      (void)meter.mWidebandCorrelation.load();
      (void)meter.mWidebandLearned.load();
      (void)meter.mPostEqWidebandLearned.load();
      (void)meter.mBandCount.load();
      EXPECT_GE(plugin.GetAutoWidth().GetSideGain(), 0.0);
      (void)sideEQ.GetBandGainsDB();
      (void)plugin.IsLearningDone();
      // A learning reset every 300 blocks, so that learning completes and restarts a few times.
      if (const int blocks = blocksDone.load(); blocks - lastResetAt >= 300)
      {
        // A restore replaces a reset still waiting for its block: none comes in between, so that the
        // audio thread sees every reset carried out.
        std::lock_guard<std::mutex> window(resetWindow);
        lastResetAt = blocks;
        plugin.ResetLearning();
        plugin.ResetRuntimeState();
        resetsIssued.fetch_add(1);
        while (blocksDone.load() <= blocks && !audioDone.load())
          std::this_thread::yield();
      }
      plugin.mEditorDirty.exchange(false);
      std::this_thread::yield();
    }
  });

  // Host and parameter threads: amount changes, bypass toggles, state saves and restores.
  std::thread host([&] {
    int iteration = 0;
    int lastRestoreAt = 0;
    while (!audioDone.load())
    {
      plugin.SetParam(kAutoEQ, 50.0 + (iteration % 3) * 25.0);
      if (iteration % 7 == 0)
      {
        plugin.SetParam(kBypass, 1.0);
        plugin.SetParam(kBypass, 0.0);
      }
      iplug::IByteChunk saved;
      plugin.SerializeState(saved);
      // A restore starts the holds of the items it leaves unlearned afresh: restores come every 50
      // blocks (0.29 s), so that the 0.1 s holds can end between them.
      if (const int blocks = blocksDone.load(); blocks - lastRestoreAt >= 50)
      {
        // The state of now, not of a moment a busy machine may have held this thread over.
        std::lock_guard<std::mutex> window(resetWindow);
        lastRestoreAt = blocks;
        saved.Clear();
        plugin.SerializeState(saved);
        plugin.UnserializeState(saved, 0);
      }
      ++iteration;
      std::this_thread::yield();
    }
  });

  audio.join();
  ui.join();
  host.join();
  EXPECT_EQ(blocksDone.load(), kBlocks);
  EXPECT_GT(completeBlocks, 0) << "the run went through every stage of learning";
  EXPECT_GT(learningRestarts, 0) << "and learning started again after a reset";

  // A reset handed over now is in force for the next block: identical channels keep every item
  // searching at 1.0.
  plugin.ResetLearning();
  Noise noise(3);
  StereoBlock block(kBlock);
  for (int i = 0; i < kBlock; ++i)
    block.inL[i] = block.inR[i] = 0.3 * noise();
  block.Process(plugin);
  const Velmar::CorrelationMeter& meter = plugin.GetCorrelationMeter();
  EXPECT_EQ(meter.GetLearnedCount(), 0);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(meter.GetMinCorrelation(i), 1.0) << i;
  EXPECT_EQ(meter.mPostEqWidebandMinCorrelation.load(), 1.0);
}

} // namespace
