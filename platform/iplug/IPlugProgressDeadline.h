#pragma once
// A wait for a browser that a busy machine may slow down without stopping it.

#include <algorithm>
#include <chrono>

namespace iplug
{

// The end of a wait for the browser that goes on while the browser makes progress (see
// ChromiumWebViewBackend::LastProgress in ChromiumWebView.h): the timeout after the start of the
// wait, moved on to the timeout after the last progress seen, up to ten times the timeout after the
// start in all.
class ProgressDeadline
{
public:
  using Clock = std::chrono::steady_clock;

  ProgressDeadline(Clock::time_point begun, std::chrono::milliseconds timeout)
      : mTimeout(timeout), mFirst(begun + timeout), mLast(begun + timeout * 10), mDeadline(mFirst)
  {
  }
  void Progressed(Clock::time_point lastProgress)
  {
    mDeadline = std::min(std::max(mDeadline, lastProgress + mTimeout), mLast);
  }
  Clock::time_point Deadline() const { return mDeadline; }
  // Moved on by progress at all; moved to the end of the patience (progress all along).
  bool Extended() const { return mDeadline > mFirst; }
  bool KeptRunning() const { return mDeadline >= mLast; }

private:
  std::chrono::milliseconds mTimeout;
  Clock::time_point mFirst, mLast, mDeadline;
};

} // namespace iplug
