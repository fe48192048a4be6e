#pragma once

#include <chrono>
#include <cmath>
#include <complex>
#include <functional>

namespace DspUtils
{

// The monotonic clock that the analysis time limits read. Defaults to the steady clock; tests
// hand in their own so that a 30-second limit never has to be waited for.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
inline MonotonicClock SteadyClock()
{
  return [] { return std::chrono::steady_clock::now(); };
}

// True once the whole seconds since start (truncated) reach the limit.
inline bool TimeLimitReached(const MonotonicClock& clock, std::chrono::steady_clock::time_point start, int seconds)
{
  return std::chrono::duration_cast<std::chrono::seconds>(clock() - start).count() >= seconds;
}

// True when the first `frames` samples of every channel that is present are finite: one pass per
// channel without a branch per sample, cheap enough for every block.
bool ChannelsFinite(double* const* channels, int chans, int frames);

// Calls fn(start, count) for each run of frames whose samples are finite in every channel that is
// present, in order: frames that hold a sample that is not a number or infinite are left out. A
// block that is finite throughout (the usual case, found by ChannelsFinite) is one run; only a
// block that is not is looked at frame by frame.
template <typename Fn> void ForEachFiniteRun(double* const* channels, int chans, int frames, Fn&& fn)
{
  if (frames <= 0)
    return;
  if (ChannelsFinite(channels, chans, frames))
  {
    fn(0, frames);
    return;
  }
  int start = 0;
  for (int i = 0; i < frames; ++i)
  {
    bool finite = true;
    for (int j = 0; j < chans; ++j)
      if (channels[j] != nullptr && !std::isfinite(channels[j][i]))
        finite = false;
    if (finite)
      continue;
    if (i > start)
      fn(start, i - start);
    start = i + 1;
  }
  if (frames > start)
    fn(start, frames - start);
}

// Forward complex FFT of n single-precision values in place, unscaled, in natural bin order.
// The reorder buffer it goes through belongs to the calling thread, so transforms on different
// threads may run at the same time.
void PerformFFT(std::complex<float>* data, int n);

} // namespace DspUtils
