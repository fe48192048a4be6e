// The building blocks of the in-house library (built where the blocks are built).
//
// Blocks: one block of 512 stereo frames of partly correlated noise through the RBJ band, the
// balance equaliser's chain, its collecting for learning, the loudness meter and the compressor in
// each detection mode, as the audio thread runs them.
//
// The balance equaliser's analysis of a full collection: 600 s of stereo audio at 44.1 kHz (the
// collection limit), handed to an inline-learning object in one call, so that the analysis runs on
// this thread right after the collection.
//
// Time: the analysis alone, from the moment it starts (its first reading of the learning clock) to
// its end, set as the iteration's manual time; the collection and the collection's loudness meter
// before it are not included. The learning clock stands still, so the 30 s limit never cuts the
// band loop short and every run evaluates all six bands.
//
// Memory: a thread samples the heap that this program's operator new counts (AllocationHook) once a
// millisecond while the analysis runs and keeps the largest figure. `analysis_peak_MiB` is that peak
// over the heap held when the analysis started (the collection and its meter): the extra memory the
// analysis needs. A buffer that lives for less than one sampling interval can be missed; the
// analysis' buffers live for a whole band's evaluation (a second or more here). libebur128's own
// malloc calls (a few hundred kB per meter) are not counted. `collection_MiB` is the heap the
// collection took before the analysis; `longest_step_s` the longest stretch between two readings
// of the learning clock (the peak search, or one band); `bands` the bands whose level was measured.

#include "AllocationHook.h"
#include "BenchSupport.h"

#include "AutoGain.h"
#include "BalanceEQ.h"
#include "Compressor.h"
#include "eqBandRBJ.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

constexpr int kRate = 44100;
constexpr std::size_t kFullFrames = 26'460'000; // the collection limit: 600 s at 44.1 kHz
constexpr double kMebibyte = 1024.0 * 1024.0;

// Partly correlated stereo noise, 600 s, made once for the whole program.
const std::vector<std::vector<double>>& FullMaterial()
{
  static const std::vector<std::vector<double>> material = [] {
    std::vector<std::vector<double>> channels(2, std::vector<double>(kFullFrames));
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto next = [&seed] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(seed >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    };
    for (std::size_t i = 0; i < kFullFrames; ++i)
    {
      const double common = next();
      const double diff = next();
      channels[0][i] = 0.3 * (common + 0.6 * diff);
      channels[1][i] = 0.3 * (common - 0.6 * diff);
    }
    return channels;
  }();
  return material;
}

// Samples the counted heap until stopped and keeps the largest figure.
class HeapPeakSampler
{
public:
  HeapPeakSampler()
      : mPeak(VelmarBench::HeapNow().bytesHeld), mThread([this] {
          while (!mStop.load())
          {
            Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        })
  {
  }
  ~HeapPeakSampler() { Stop(); }

  std::int64_t Stop()
  {
    mStop.store(true);
    if (mThread.joinable())
      mThread.join();
    Sample();
    return mPeak.load();
  }

private:
  void Sample()
  {
    const std::int64_t now = VelmarBench::HeapNow().bytesHeld;
    std::int64_t peak = mPeak.load();
    while (now > peak && !mPeak.compare_exchange_weak(peak, now))
    {
    }
  }

  std::atomic<bool> mStop{false};
  std::atomic<std::int64_t> mPeak;
  std::thread mThread;
};

// Real times of the learning clock's readings (the first one stamps the analysis start, then one
// per band), the heap held at the first one; the clock itself always reads the same time.
struct ClockLog
{
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> readings;
  std::int64_t heapAtStart = 0;
};

DspUtils::MonotonicClock StandingClock(const std::shared_ptr<ClockLog>& log)
{
  return [log] {
    std::lock_guard<std::mutex> lock(log->mutex);
    if (log->readings.empty())
      log->heapAtStart = VelmarBench::HeapNow().bytesHeld;
    log->readings.push_back(std::chrono::steady_clock::now());
    return std::chrono::steady_clock::time_point{};
  };
}

void BM_BalanceEQ_FullCollectionAnalysis(benchmark::State& state)
{
  const std::vector<std::vector<double>>& material = FullMaterial();
  std::vector<double*> pointers{const_cast<double*>(material[0].data()), const_cast<double*>(material[1].data())};

  double seconds = 0.0, longestBand = 0.0, peakMiB = 0.0, collectedMiB = 0.0;
  int bandsMeasured = 0;
  for (auto _ : state)
  {
    auto log = std::make_shared<ClockLog>();
    log->readings.reserve(16);
    auto eq = std::make_unique<BalanceEQ>(true, false);
    eq->setClock(StandingClock(log));

    // The analysis reports its progress on standard output; keep the benchmark's table clean.
    std::ostringstream discard;
    std::streambuf* const out = std::cout.rdbuf(discard.rdbuf());
    const std::int64_t heapBefore = VelmarBench::HeapNow().bytesHeld;
    HeapPeakSampler sampler;
    eq->learn(pointers.data(), static_cast<int>(kFullFrames));
    const auto end = std::chrono::steady_clock::now();
    const std::int64_t peak = sampler.Stop();
    std::cout.rdbuf(out);

    if (log->readings.empty() || eq->getStatus() != BalanceEQ::kDone)
    {
      state.SkipWithError("the analysis did not run to its end");
      return;
    }
    seconds = std::chrono::duration<double>(end - log->readings.front()).count();
    longestBand = 0.0;
    for (std::size_t k = 1; k < log->readings.size(); ++k)
      longestBand =
        std::max(longestBand, std::chrono::duration<double>(log->readings[k] - log->readings[k - 1]).count());
    longestBand = std::max(longestBand, std::chrono::duration<double>(end - log->readings.back()).count());
    peakMiB = static_cast<double>(peak - log->heapAtStart) / kMebibyte;
    collectedMiB = static_cast<double>(log->heapAtStart - heapBefore) / kMebibyte;
    bandsMeasured = 0;
    for (int b = 0; b < BalanceEQ::kNumBands; ++b)
      bandsMeasured += eq->getBandLUFS(b) != -48.0 ? 1 : 0;
    state.SetIterationTime(seconds);
  }
  state.counters["analysis_s"] = seconds;
  state.counters["longest_step_s"] = longestBand;
  state.counters["analysis_peak_MiB"] = peakMiB;
  state.counters["collection_MiB"] = collectedMiB;
  state.counters["bands"] = bandsMeasured;
}

BENCHMARK(BM_BalanceEQ_FullCollectionAnalysis)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// --- blocks --------------------------------------------------------------------------------------

template <class Process> void RunBlocks(benchmark::State& state, Process&& process)
{
  VelmarBench::RunBlocks(state, kRate, process);
}

void BM_eqBandRBJ_Peaking(benchmark::State& state)
{
  eqBandRBJ band;
  band.SetFreq(2500);
  band.SetQ(1.5);
  band.SetGainDB(3.0);
  band.Enable(true);
  RunBlocks(state, [&](double** ch, int n, long) { band.Process(ch, n); });
}

void BM_BalanceEQ_Process(benchmark::State& state)
{
  BalanceEQ eq(true, false);
  const double gains[BalanceEQ::kNumBands] = {2.0, -1.5, 3.0, -2.0, 1.0, 4.0};
  for (int b = 0; b < BalanceEQ::kNumBands; ++b)
    eq.setBandGainDB(b, gains[b]);
  RunBlocks(state, [&](double** ch, int n, long) { eq.process(ch, n); });
}

// Threaded learning collecting blocks; a reset every second of audio (not timed) keeps the
// analysis from starting and the collection small.
void BM_BalanceEQ_Learn(benchmark::State& state)
{
  BalanceEQ eq(false, false);
  const long resetEvery = kRate / state.range(0);
  RunBlocks(state, [&](double** ch, int n, long k) {
    if (k % resetEvery == resetEvery - 1)
    {
      state.PauseTiming();
      eq.reset();
      state.ResumeTiming();
    }
    eq.learn(ch, n);
  });
}

void BM_AutoGain_Process(benchmark::State& state)
{
  AutoGainLUFSIntegrated meter(2, kRate);
  meter.SetGateLevel(-100.0);
  meter.SetTargetLevel(-24.0);
  RunBlocks(state, [&](double** ch, int n, long) { meter.Process(ch, n); });
}

// Detection mode in the second argument (0 absolute, 1 peak hold, 2 RMS).
void BM_Compressor_Process(benchmark::State& state)
{
  Compressor c(1.0, 500.0, 10.0, 0.0);
  c.SetSamplerate(kRate);
  c.SetNumChans(2);
  c.SetBlockSize(static_cast<int>(state.range(0)));
  c.SetRatio(4.0);
  c.SetThreshold(-20.0);
  c.SetKneeWidth(6.0);
  c.SetSidechainDetectionMode(static_cast<Compressor::SidechainDetectionMode>(state.range(1)));
  RunBlocks(state, [&](double** ch, int n, long) { c.Process(ch, n); });
}

BENCHMARK(BM_eqBandRBJ_Peaking)->Arg(512);
BENCHMARK(BM_BalanceEQ_Process)->Arg(512);
BENCHMARK(BM_BalanceEQ_Learn)->Arg(512);
BENCHMARK(BM_AutoGain_Process)->Arg(512);
BENCHMARK(BM_Compressor_Process)->Args({512, 0})->Args({512, 1})->Args({512, 2});

} // namespace
