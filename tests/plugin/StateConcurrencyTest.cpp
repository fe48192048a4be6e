// State restores and saves on a host thread while the audio thread processes blocks. Run under
// ThreadSanitizer, this shows that a restore shares nothing with a block in flight unguarded.

#include "PluginTestSupport.h"

#include "LearningClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

using PluginTest::TestPlugin;

iplug::IByteChunk LearnedState()
{
  TestPlugin source;
  source.Prepare(48000.0, 256);
  source.InjectLearning({0.9, 0.5, 0.6, 0.3, 0.7, 0.8, 1.0}, true, 0.4);
  PluginTest::StereoBlock block(256);
  block.Process(source);
  source.SetParam(kWidth, 150.0);
  iplug::IByteChunk chunk;
  source.SerializeState(chunk);
  return chunk;
}

TEST(StateConcurrency, RestoresAndSavesWhileBlocksRun)
{
  const iplug::IByteChunk learned = LearnedState();
  iplug::IByteChunk fresh;
  TestPlugin().SerializeState(fresh);

  TestPlugin plugin;
  plugin.Prepare(48000.0, 256);
  plugin.SetTransportIsRunning(true);
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);

  std::atomic<bool> audioDone{false};
  std::thread audio([&] {
    PluginTest::StereoBlock block(256);
    long frame = 0;
    for (int b = 0; b < 500; ++b)
    {
      for (int i = 0; i < 256; ++i, ++frame)
      {
        block.inL[i] = 0.3 * PluginTest::Sine(700, 48000, frame) + 0.2 * PluginTest::Sine(5000, 48000, frame);
        block.inR[i] = 0.3 * PluginTest::Sine(700, 48000, frame, 1.2) + 0.2 * PluginTest::Sine(5000, 48000, frame, 0.4);
      }
      block.Process(plugin);
      clock.AdvanceFrames(256 * 40, 48000); // learning moves on quickly
    }
    audioDone = true;
  });

  std::thread host([&] {
    long round = 0;
    while (!audioDone.load())
    {
      if (round % 5 == 0)
        plugin.ResetLearning();
      plugin.UnserializeState(round % 2 ? learned : fresh, 0);
      iplug::IByteChunk saved;
      plugin.SerializeState(saved);
      EXPECT_GT(saved.Size(), 4);
      ++round;
      std::this_thread::yield();
    }
  });

  audio.join();
  host.join();

  // Whatever the interleaving, a restore after a reset request wins at the next block.
  plugin.ResetLearning();
  plugin.UnserializeState(learned, 0);
  PluginTest::StereoBlock silent(256);
  silent.Process(plugin);
  EXPECT_TRUE(plugin.GetCorrelationMeter().IsLearningComplete());
  EXPECT_TRUE(plugin.IsLearningDone());
  EXPECT_DOUBLE_EQ(plugin.GetParam(kWidth)->Value(), 150.0);
}

// A restore of a learned state is one step for the audio thread: no block in between may run the
// first stage from the restored analysis and write its gains over the restored band parameters.
// Each round first restores a state with nothing learned (no hand-over since), then the learned one,
// whose band parameters differ from what a hand-over of its minima would write.
TEST(StateConcurrency, RestoreOfALearnedStateIsNeverOverwrittenByAHandOver)
{
  TestPlugin source;
  source.Prepare(48000.0, 64);
  source.InjectLearning({0.9, 0.5, 0.6, 0.3, 0.7, 0.8, 1.0}, true, 0.4);
  PluginTest::StereoBlock sourceBlock(64);
  sourceBlock.Process(source);
  const std::array<double, 7> values{-1.0, -2.0, -3.0, -4.0, -5.0, -6.0, 0.5};
  for (int b = 0; b < 7; ++b)
    source.SetParam(kEQBand0 + b, values[b]);
  iplug::IByteChunk learned, fresh;
  source.SerializeState(learned);
  TestPlugin().SerializeState(fresh);

  TestPlugin plugin;
  plugin.Prepare(48000.0, 64);
  std::atomic<bool> hostDone{false};
  std::thread audio([&] {
    PluginTest::StereoBlock block(64);
    while (!hostDone.load())
      block.Process(plugin);
  });
  int overwritten = 0;
  for (int round = 0; round < 1500; ++round)
  {
    plugin.UnserializeState(fresh, 0);
    plugin.UnserializeState(learned, 0);
    if (plugin.BandParamValues() != values)
      ++overwritten;
  }
  hostDone = true;
  audio.join();
  EXPECT_EQ(overwritten, 0);
  EXPECT_TRUE(plugin.mTargetsApplied.load());
}

} // namespace
