#pragma once

#include <chrono>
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

// Forward complex FFT of n single-precision values in place, unscaled, in natural bin order.
// The reorder buffer it goes through belongs to the calling thread, so transforms on different
// threads may run at the same time.
void PerformFFT(std::complex<float>* data, int n);

} // namespace DspUtils
