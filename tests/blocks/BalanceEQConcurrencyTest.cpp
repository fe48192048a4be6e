/*
 * Checks that a BalanceEQ keeps filtering and answering queries while its learning worker runs. It
 * also checks that reset and destruction wait for a running worker and leave none behind, and that
 * PerformFFT on two threads at once gives each its own result. The clocks given to setClock show
 * when the worker reads the time: any reading at all means the analysis has begun, and
 * HoldingClock pins the worker at its second reading until another thread releases it. Threads
 * share only atomics and the equaliser under test.
 */
#include "BalanceEQ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "AllFinite.h"
#include "BalanceEQFixture.h"

namespace
{

using namespace std::chrono_literals;
using Velmar::Numbers::AllFinite;

// A clock that holds the learning worker at its second reading (its first band check) until
// released, so a test can act while the analysis is certainly running.
struct HoldingClock
{
  struct State
  {
    std::atomic<int> calls{0};
    std::atomic<bool> released{false};
  };
  // Held through a shared_ptr, so the state lives as long as any clock handed out by Get or any
  // releasing thread still uses it, even after the HoldingClock is gone.
  std::shared_ptr<State> state = std::make_shared<State>();

  DspUtils::MonotonicClock Get() const
  {
    return [s = state] {
      // Only the second reading blocks; the first and every later one return at once. Each reading
      // returns the same epoch time point, so no time limit ever runs out.
      if (++s->calls == 2)
        while (!s->released.load())
          std::this_thread::sleep_for(1ms);
      return std::chrono::steady_clock::time_point{};
    };
  }
  void WaitForWorker() const
  {
    // Also returns if the worker has already passed the hold, since calls only grows.
    while (state->calls.load() < 2)
      std::this_thread::sleep_for(1ms);
  }
  // Releases the worker after a pause, from another thread.
  std::thread ReleaseLater() const
  {
    return std::thread([s = state] {
      std::this_thread::sleep_for(100ms);
      s->released.store(true);
    });
  }
};

// The audio thread's view: stereo blocks of a steady two-tone signal, learned and processed.
class AudioSource
{
public:
  void Next(std::vector<double>& left, std::vector<double>& right)
  {
    for (std::size_t i = 0; i < left.size(); ++i, ++mFrame)
    {
      const double t = static_cast<double>(mFrame);
      left[i] = right[i] = 0.25 * std::sin(2.0 * std::numbers::pi * 149.0 * t / 4096.0) +
                           0.05 * std::sin(2.0 * std::numbers::pi * 37.0 * t / 4096.0);
    }
  }

private:
  std::size_t mFrame = 0;
};

TEST(BalanceEQConcurrency, ProcessingContinuesWhileTheWorkerLearns)
{
  BalanceEQ eq(false, false);
  blocks_test::CountingClock clock;
  eq.setClock(clock.Get());
  std::atomic<bool> done{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> finite{true};
  std::atomic<int> blocksDuringAnalysis{0};

  std::thread audio([&] {
    AudioSource source;
    std::vector<double> left(512), right(512);
    double* channels[2] = {left.data(), right.data()};
    // The deadline turns a worker that never finishes into a failed check on done instead of a
    // stalled run.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
    {
      source.Next(left, right);
      eq.learn(channels, 512);
      eq.process(channels, 512);
      finite = finite && AllFinite(left) && AllFinite(right);
      // Any clock reading means the worker's analysis has begun, so this block was learned and
      // processed while the worker ran.
      if (clock.Calls() > 0)
      {
        ++blocksDuringAnalysis;
        // The loop ends on the first block after the worker has finished, so at least one counted
        // block overlaps the analysis.
        if (!eq.isLearning())
          done.store(true);
      }
      std::this_thread::sleep_for(100us); // leave the worker some room, as a real-time host would
    }
    ended.store(true);
  });

  // The user-interface thread reads what the analysis writes.
  while (!ended.load())
  {
    // Six bands, indices 0 to 5, the range the getters accept.
    for (int b = 0; b < 6; ++b)
    {
      (void)eq.getBandGainDB(b);
      (void)eq.getBandLUFS(b);
      (void)eq.getBandScaledGainDB(b);
    }
    (void)eq.getStatus();
    (void)eq.getHPFreq();
    std::this_thread::sleep_for(1ms);
  }
  audio.join();

  EXPECT_TRUE(done.load()) << "the analysis ended";
  EXPECT_TRUE(finite.load());
  EXPECT_GT(blocksDuringAnalysis.load(), 0);
  EXPECT_EQ(eq.getStatus(), 5);
  EXPECT_EQ(eq.getHPFreq(), 398.0) << "bin 37 (398.4 Hz) lies within 15 dB of the peak";
}

TEST(BalanceEQConcurrency, ResetDuringAnalysisWaitsForTheWorkerAndForgetsEverything)
{
  BalanceEQ eq(false, false);
  HoldingClock clock;
  eq.setClock(clock.Get());
  std::thread releaser;
  std::atomic<bool> releasedBeforeResetReturned{false};

  std::thread audio([&] {
    AudioSource source;
    std::vector<double> left(512), right(512);
    double* channels[2] = {left.data(), right.data()};
    // The audio thread keeps feeding blocks until the worker sits in the hold, so reset below
    // meets a running analysis.
    while (clock.state->calls.load() < 2)
    {
      source.Next(left, right);
      eq.learn(channels, 512);
      eq.process(channels, 512);
    }
    eq.reset();
    // True only if reset returned after the release, which comes about 100 ms later; reset must
    // therefore have waited for the worker.
    releasedBeforeResetReturned = clock.state->released.load();
  });

  clock.WaitForWorker();
  releaser = clock.ReleaseLater();
  // Captured before joining, so the worker's message printed after its release is caught.
  testing::internal::CaptureStdout();
  audio.join();
  releaser.join();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(releasedBeforeResetReturned.load());
  EXPECT_NE(out.find("Learning cancelled or timed out"), std::string::npos);
  EXPECT_EQ(eq.getStatus(), 0);
  EXPECT_TRUE(eq.isLearning());
  for (int b = 0; b < 6; ++b)
  {
    EXPECT_EQ(eq.getBandGainDB(b), 0.0);
    EXPECT_EQ(eq.getBandLUFS(b), -48.0);
  }
  const int calls = clock.state->calls.load();
  std::this_thread::sleep_for(20ms);
  // A worker still alive would keep reading the clock and raise the count during the pause.
  EXPECT_EQ(clock.state->calls.load(), calls) << "no worker is left running";
}

TEST(BalanceEQConcurrency, DestructionStopsAndJoinsARunningWorker)
{
  HoldingClock clock;
  std::thread releaser;
  {
    BalanceEQ eq(false, false);
    eq.setClock(clock.Get());
    blocks_test::Channels material = blocks_test::BinTones({{149, 0.25}}, 4 * 44100);
    std::vector<double*> pointers(2);
    // Feeding stops at the worker's first clock reading; four seconds of material leaves room for
    // the two-second wait for steady loudness.
    for (std::size_t start = 0; start < material[0].size() && clock.state->calls.load() == 0; start += 512)
    {
      pointers = {material[0].data() + start, material[1].data() + start};
      eq.learn(pointers.data(), 512);
    }
    clock.WaitForWorker();
    releaser = clock.ReleaseLater();
  } // destroyed while the worker is held inside its analysis
  // The release must happen for the destructor to return, so this join follows the end of the
  // scope.
  releaser.join();
  const int calls = clock.state->calls.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clock.state->calls.load(), calls) << "no worker outlives the object";
}

} // namespace

namespace
{

// Transforms on two threads at once each get their own spectrum: a single impulse at position k
// transforms to exp(-2*pi*i*j*k/n) in bin j, whatever the other thread is doing.
TEST(PerformFFTConcurrency, TransformsOnTwoThreadsDoNotMix)
{
  constexpr int kN = 4096;
  constexpr int kRounds = 200;
  std::atomic<int> wrongBins{0};
  auto run = [&](int impulseAt) {
    std::vector<std::complex<float>> data(kN);
    for (int round = 0; round < kRounds; ++round)
    {
      std::fill(data.begin(), data.end(), std::complex<float>{});
      data[static_cast<std::size_t>(impulseAt)] = 1.0f;
      DspUtils::PerformFFT(data.data(), kN);
      // A stride of 97 checks 43 of the 4096 bins in each round: j = 0, 97, …, 4074.
      for (int j = 0; j < kN; j += 97)
      {
        const double phase = -2.0 * std::numbers::pi * j * impulseAt / kN;
        const std::complex<double> expected(std::cos(phase), std::sin(phase));
        // The tolerance allows for float rounding in the transform.
        if (std::abs(std::complex<double>(data[static_cast<std::size_t>(j)]) - expected) > 1e-3)
          ++wrongBins;
      }
    }
  };
  // Impulses at different positions give different spectra, so a result mixed between the two
  // threads would fail the comparison in at least one of them.
  std::thread a(run, 1);
  std::thread b(run, 7);
  a.join();
  b.join();
  EXPECT_EQ(wrongBins.load(), 0);
}

} // namespace
