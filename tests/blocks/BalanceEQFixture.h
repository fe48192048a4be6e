#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "BalanceEQ.h"

// Material and a counting clock for the balance equaliser tests.
namespace blocks_test
{

using Channels = std::vector<std::vector<double>>;

// A sine on FFT bin `bin` of a 4096-point transform at 44100 Hz, the same on every channel.
inline Channels BinTones(std::initializer_list<std::pair<int, double>> binsAndAmplitudes, std::size_t frames,
                         int chans = 2)
{
  std::vector<double> mono(frames, 0.0);
  for (auto [bin, amplitude] : binsAndAmplitudes)
    for (std::size_t i = 0; i < frames; ++i)
      mono[i] += amplitude * std::sin(2.0 * std::numbers::pi * bin * static_cast<double>(i) / 4096.0);
  return Channels(static_cast<std::size_t>(chans), mono);
}

// Hands material to learn() in blocks, the way a host would.
inline void LearnInBlocks(BalanceEQ& eq, Channels& material, std::size_t block, std::size_t begin = 0,
                          std::size_t end = SIZE_MAX)
{
  end = std::min(end, material[0].size());
  std::vector<double*> pointers(material.size());
  for (std::size_t start = begin; start < end; start += block)
  {
    for (std::size_t j = 0; j < material.size(); ++j)
      pointers[j] = material[j].data() + start;
    eq.learn(pointers.data(), static_cast<int>(std::min(block, end - start)));
  }
}

// Counts its readings; from reading number `expireAfter + 1` on it reads 30 s later.
struct CountingClock
{
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  int expireAfter = 1 << 30;

  DspUtils::MonotonicClock Get() const
  {
    return [calls = calls, limit = expireAfter] {
      const int n = ++*calls;
      return std::chrono::steady_clock::time_point{} + std::chrono::seconds(n > limit ? 30 : 0);
    };
  }
  int Calls() const { return calls->load(); }
};

// Waits for a worker analysis to end (bounded, so a hang fails instead of stalling the run).
inline bool WaitUntilLearned(BalanceEQ& eq, std::chrono::seconds limit = std::chrono::seconds(120))
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (eq.isLearning())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

} // namespace blocks_test
