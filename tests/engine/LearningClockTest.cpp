/*
 * Tests the audio-time clock and the learning time read through it. Frame advances must sum to an
 * exact duration over many blocks. Negative advances and a zero rate are ignored. A scoped guard
 * makes LearningNow read an installed clock, and once the guard ends LearningNow follows
 * steady_clock again.
 */
#include "LearningClock.h"

#include <chrono>

#include <gtest/gtest.h>

namespace
{

using namespace std::chrono_literals;
using Velmar::AudioTimeClock;
using Velmar::LearningNow;
using Velmar::LearningTimePoint;

LearningTimePoint At(std::chrono::nanoseconds d) { return LearningTimePoint(d); }

TEST(AudioTimeClock, FrameAdvancesAreExactOverManyBlocks)
{
  struct Case
  {
    long long blocks, frames;
    int rate;
    std::chrono::nanoseconds expected;
  };
  const Case cases[] = {
    {1000, 441, 44100, 10s}, // 441000 frames
    {3, 1, 3, 1s},           // 333333333.3 ns each: the remainder carries
    {44100, 1, 44100, 1s},   // one frame at a time
    {1, 96000 * 3600LL, 96000, 3600s},
  };
  for (const auto& c : cases)
  {
    AudioTimeClock clock;
    for (long long b = 0; b < c.blocks; ++b)
      clock.AdvanceFrames(c.frames, c.rate);
    EXPECT_EQ(clock.Now(), At(c.expected)) << c.blocks << " x " << c.frames << " @ " << c.rate;
  }
}

TEST(AudioTimeClock, IgnoresMeaninglessAdvances)
{
  AudioTimeClock clock;
  clock.Advance(2s);
  // A negative duration, negative frames and a zero rate each leave the clock at 2 s.
  clock.Advance(-1s);
  clock.AdvanceFrames(-5, 44100);
  clock.AdvanceFrames(100, 0);
  EXPECT_EQ(clock.Now(), At(2s));
}

TEST(LearningClock, InstalledClockIsReadUntilTheGuardEnds)
{
  AudioTimeClock clock;
  clock.Advance(7s);
  {
    Velmar::ScopedLearningClock use(clock);
    EXPECT_EQ(LearningNow(), At(7s));
    clock.Advance(1s);
    EXPECT_EQ(LearningNow(), At(8s));
  }
  // With the guard gone, LearningNow must fall between two steady_clock readings taken around it.
  const auto before = std::chrono::steady_clock::now();
  const auto now = LearningNow();
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::chrono::steady_clock::now());
}

} // namespace
