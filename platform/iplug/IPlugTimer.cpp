#include "IPlugTimer.h"

namespace iplug
{

Timer::Timer(std::function<void()> callback, std::chrono::milliseconds interval)
    : mCallback(std::move(callback)), mInterval(interval), mThread([this] { Run(); })
{
}

Timer::~Timer() { Stop(); }

void Timer::Stop()
{
  {
    std::lock_guard lock(mMutex);
    mStopping = true;
  }
  mWake.notify_all();
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
    mThread.join();
}

void Timer::Run()
{
  // Fixed-rate schedule: a slow callback delays the next tick but does not shift the ones after it.
  auto next = std::chrono::steady_clock::now() + mInterval;
  std::unique_lock lock(mMutex);
  while (!mWake.wait_until(lock, next, [this] { return mStopping; }))
  {
    lock.unlock();
    mCallback();
    lock.lock();
    next += mInterval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now)
      next = now;
  }
}

} // namespace iplug
