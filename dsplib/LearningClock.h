#pragma once
// The time base of the learning rule.
//
// Learning holds a minimum for a number of seconds of wall-clock time. In a plug-in that is
// the steady clock; an offline renderer or a test runs faster (or slower) than real time and
// installs a clock that advances with the audio it processes, so that rendering a file learns
// exactly as playing it would. The seam only forwards: it keeps no time of its own.
//
// Installing a clock:
//   Velmar::AudioTimeClock clock;                      // starts at 0 s
//   Velmar::ScopedLearningClock use(clock);            // every analyser now reads `clock`
//   for (each block) { process(block); clock.AdvanceFrames(n, sampleRate); }
// Install before processing starts and remove (end of scope) after it stopped: a reader that is
// inside Now() while its clock is destroyed would use a dead object, and minimum times taken
// from one clock mean nothing to another.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Velmar
{

using LearningTimePoint = std::chrono::steady_clock::time_point;
using LearningDuration = std::chrono::steady_clock::duration;

// A source of learning time: monotonic, never earlier than the clock's epoch.
class LearningClockSource
{
public:
  virtual LearningTimePoint Now() const noexcept = 0;

protected:
  ~LearningClockSource() = default;
};

namespace detail
{
inline std::atomic<const LearningClockSource*> gLearningClock{nullptr};
}

/** The learning rule's "now": the installed source, else the steady clock. */
inline LearningTimePoint LearningNow() noexcept
{
  const LearningClockSource* source = detail::gLearningClock.load(std::memory_order_acquire);
  return source ? source->Now() : std::chrono::steady_clock::now();
}

/** Makes `source` the process-wide learning clock (nullptr: the steady clock); returns the previous one. */
inline const LearningClockSource* InstallLearningClock(const LearningClockSource* source) noexcept
{
  return detail::gLearningClock.exchange(source, std::memory_order_acq_rel);
}

/** Installs a clock for the lifetime of the guard and puts the previous one back afterwards. */
class ScopedLearningClock
{
public:
  explicit ScopedLearningClock(const LearningClockSource& source) noexcept : mPrevious(InstallLearningClock(&source)) {}
  ~ScopedLearningClock() { InstallLearningClock(mPrevious); }
  ScopedLearningClock(const ScopedLearningClock&) = delete;
  ScopedLearningClock& operator=(const ScopedLearningClock&) = delete;

private:
  const LearningClockSource* mPrevious;
};

/**
 * A clock that advances with processed audio. One thread advances it (the one that renders);
 * any thread may read it. Frame advances are exact: the nanoseconds that a block leaves over
 * carry into the next, so a thousand blocks of 512 frames are as long as one of 512000.
 */
class AudioTimeClock final : public LearningClockSource
{
public:
  LearningTimePoint Now() const noexcept override
  {
    return LearningTimePoint(LearningDuration(mNanos.load(std::memory_order_relaxed)));
  }

  /** Moves the clock on by a duration (negative durations are ignored: the clock is monotonic). */
  void Advance(LearningDuration d) noexcept
  {
    if (d.count() > 0)
      mNanos.fetch_add(static_cast<std::int64_t>(d.count()), std::memory_order_relaxed);
  }

  /** Moves the clock on by `frames` samples at a whole-Hz rate (nothing for a rate below 1). */
  void AdvanceFrames(std::int64_t frames, int sampleRate) noexcept
  {
    if (frames <= 0 || sampleRate < 1)
      return;
    if (sampleRate != mCarryRate)
    {
      mCarry = 0;
      mCarryRate = sampleRate;
    }
    constexpr std::int64_t kNanosPerSecond = 1000000000;
    // Whole seconds first, so that the product below stays far from overflow for any block.
    const std::int64_t seconds = frames / sampleRate;
    const std::int64_t scaled = (frames % sampleRate) * kNanosPerSecond + mCarry;
    mCarry = scaled % sampleRate;
    Advance(LearningDuration(seconds * kNanosPerSecond + scaled / sampleRate));
  }

private:
  std::atomic<std::int64_t> mNanos{0};
  std::int64_t mCarry = 0; // nanosecond fraction × rate left over from earlier advances
  int mCarryRate = 0;
};

} // namespace Velmar
