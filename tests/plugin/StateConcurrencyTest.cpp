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

} // namespace
