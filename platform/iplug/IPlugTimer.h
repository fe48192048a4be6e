#pragma once
// A periodic timer on a thread of its own, for hosts without a main loop to pump the framework's
// idle tick. The callback never overlaps itself; destruction stops the thread and waits for it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace iplug
{

class Timer
{
public:
  Timer(std::function<void()> callback, std::chrono::milliseconds interval);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Stop();

private:
  void Run();

  std::function<void()> mCallback;
  std::chrono::milliseconds mInterval;
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mStopping = false;
  std::thread mThread;
};

} // namespace iplug
