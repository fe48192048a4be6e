// Blocks on one thread while another changes parameters, requests learning resets and reads what
// the editor reads. Run under ThreadSanitizer, this shows that nothing the two share races.

#include "PluginTestSupport.h"

#include "LearningClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

using PluginTest::TestPlugin;

TEST(Concurrency, BlocksRunWhileParametersChangeAndLearningResets)
{
  TestPlugin plugin;
  plugin.Prepare(48000.0, 256);
  plugin.SetTransportIsRunning(true);
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);
  // Learning must reach both hand-over stages while the other thread works.
  plugin.InjectLearning({0.9, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, false);

  std::atomic<bool> audioDone{false};
  std::atomic<bool> controlStarted{false};
  std::atomic<long> controlRounds{0};

  std::thread audio([&] {
    // The blocks must overlap the control thread's work: a slow thread start (a loaded machine,
    // Wine) would otherwise let all of them run before it.
    while (!controlStarted.load())
      std::this_thread::yield();
    std::vector<double> l(256), r(256), outL(256), outR(256);
    double* ins[] = {l.data(), r.data()};
    double* outs[] = {outL.data(), outR.data()};
    long frame = 0;
    for (int b = 0; b < 600; ++b)
    {
      for (int i = 0; i < 256; ++i, ++frame)
      {
        l[i] = 0.3 * PluginTest::Sine(700, 48000, frame) + 0.2 * PluginTest::Sine(5000, 48000, frame);
        r[i] = 0.3 * PluginTest::Sine(700, 48000, frame, 1.2) + 0.2 * PluginTest::Sine(5000, 48000, frame, 0.4);
      }
      plugin.ProcessAudio(ins, outs, 256);
      clock.AdvanceFrames(256 * 40, 48000); // learning moves on quickly
    }
    audioDone = true;
  });

  std::thread control([&] {
    long round = 0;
    double sink = 0.0;
    controlStarted = true;
    do
    {
      plugin.SetParam(kWidth, static_cast<double>(round % 201));
      plugin.SetParam(kAutoEQ, static_cast<double>((round * 7) % 201));
      plugin.SetParam(kEQBand0 + static_cast<int>(round % 7), static_cast<double>(round % 13) - 6.0);
      if (round % 50 == 25)
        plugin.SetParam(kBypass, 1);
      if (round % 50 == 30)
        plugin.SetParam(kBypass, 0);
      if (round % 40 == 0)
      {
        plugin.ResetLearning();
        plugin.ResetRuntimeState();
      }
      // What the editor reads while blocks run.
      sink += plugin.GetAutoWidth().GetSideGain() + plugin.GetCorrelationMeter().GetLearnedCount() +
              plugin.GetAutoSideEQ().GetBandGainDB(3) + (plugin.IsLearningDone() ? 1.0 : 0.0) +
              plugin.GetParam(kEQBand0)->Value() + plugin.GetCorrelationMeter().GetInputCorrelations()[2];
      plugin.mEditorDirty.exchange(false);
      ++round;
      std::this_thread::yield();
    } while (!audioDone.load());
    controlRounds = round;
    EXPECT_TRUE(std::isfinite(sink));
  });

  audio.join();
  control.join();
  EXPECT_GT(controlRounds.load(), 0);

  // Whatever the interleaving, a final reset request is carried out by the next processed block.
  // The control thread may have stopped with bypass on, and a bypassed block never reaches the
  // plug-in's processing, so the check runs with bypass off.
  plugin.SetParam(kBypass, 0);
  plugin.ResetLearning();
  plugin.ResetRuntimeState();
  PluginTest::StereoBlock empty(0);
  empty.Process(plugin);
  EXPECT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 0);
  EXPECT_FALSE(plugin.IsLearningDone());
  EXPECT_FALSE(plugin.mTargetsApplied.load());
  EXPECT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.0);
}

// The Audio Unit host's bypass toggled from its own thread while blocks run at a fractional rate,
// where every frame preparation re-prepares the work arrays: the preparation stays on the audio thread.
TEST(Concurrency, HostBypassChangesWhileBlocksRunAtAFractionalRate)
{
  TestPlugin plugin;
  plugin.Prepare(44100.5, 256);
  std::atomic<bool> audioDone{false};
  std::thread audio([&] {
    PluginTest::StereoBlock block(256);
    for (int b = 0; b < 400; ++b)
    {
      for (int i = 0; i < 256; ++i)
        block.inL[i] = block.inR[i] = 0.25 * PluginTest::Sine(440, 44100.5, b * 256 + i);
      block.Process(plugin);
      for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(std::isfinite(block.outL[i]));
    }
    audioDone = true;
  });
  long round = 0;
  while (!audioDone.load())
  {
    plugin.SetHostBypass(round % 2 == 0);
    ++round;
    std::this_thread::yield();
  }
  audio.join();
  EXPECT_GT(round, 0);
}

} // namespace
