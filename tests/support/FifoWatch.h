#pragma once
// Tests that a file operation does not wait on a FIFO: the operation runs on a thread of its own, and
// a reader still blocked in the FIFO after a grace period is released by a writer that opens and
// closes it, so such a test fails instead of hanging.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace velmar_test
{

// Runs the action; true when it finished without having to be released from the FIFO at fifoPath.
inline bool FinishesWithoutWaitingOn(const std::string& fifoPath, const std::function<void()>& action)
{
  using namespace std::chrono_literals;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    action();
    done = true;
  });
  bool released = false;
  const auto start = std::chrono::steady_clock::now();
  while (!done.load())
  {
    // Opening for writing without blocking succeeds only while a reader holds the FIFO open.
    if (std::chrono::steady_clock::now() - start > 2s)
    {
      const int fd = open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0)
      {
        released = true;
        close(fd);
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  worker.join();
  return !released;
}

} // namespace velmar_test
