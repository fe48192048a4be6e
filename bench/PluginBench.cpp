// The plug-in's block, steady and worst case, against the reference kernel in the same run.

#include "BenchSupport.h"

#include <ctime>

namespace
{

using VelmarBench::KernelRig;
using VelmarBench::PluginRig;
using VelmarBench::RealTimeFactor;
using VelmarBench::SecondsOf;

constexpr double kRate = 44100.0;

// CPU time of the calling thread, in seconds: immune to time the thread spends descheduled.
double ThreadSeconds()
{
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Steady state, learned or not. While learning, the learning clock stands still, so no item is ever
// learned; learned, the equaliser runs at the learned gains.
void RunSteady(benchmark::State& state, bool learned)
{
  PluginRig rig(kRate, static_cast<int>(state.range(0)));
  if (learned)
    rig.LearnToCompletion();
  else
    rig.Settle();
  for (auto _ : state)
    rig.Process();
  state.counters["rtf"] = RealTimeFactor(rig.BlockSize(), kRate, state.iterations());
}

void BM_ProcessBlock_Learning(benchmark::State& state) { RunSteady(state, false); }

void BM_ProcessBlock_Learned(benchmark::State& state) { RunSteady(state, true); }

void BM_ReferenceKernel(benchmark::State& state)
{
  PluginRig rig(kRate, static_cast<int>(state.range(0)));
  rig.LearnToCompletion();
  KernelRig kernel(rig);
  const int n = rig.BlockSize();
  for (auto _ : state)
    kernel.Process();
  state.counters["rtf"] = RealTimeFactor(n, kRate, state.iterations());
}

// The headline: learned plug-in and reference kernel on the same blocks, taking turns, each timed
// on the thread's CPU clock; the ratio is the plug-in's time over the kernel's.
void BM_LearnedVsReference(benchmark::State& state)
{
  PluginRig rig(kRate, static_cast<int>(state.range(0)));
  rig.LearnToCompletion();
  KernelRig kernel(rig);
  const int n = rig.BlockSize();
  // Turns of about 8192 frames each, so that neither side runs on the other's cache leftovers only.
  const int blocksPerTurn = std::max(1, 8192 / n);
  double pluginSeconds = 0.0, kernelSeconds = 0.0;
  long blocks = 0;
  for (auto _ : state)
  {
    const double t0 = ThreadSeconds();
    for (int b = 0; b < blocksPerTurn; ++b)
      rig.Process();
    const double t1 = ThreadSeconds();
    for (int b = 0; b < blocksPerTurn; ++b)
      kernel.Process();
    const double t2 = ThreadSeconds();
    pluginSeconds += t1 - t0;
    kernelSeconds += t2 - t1;
    blocks += blocksPerTurn;
  }
  const double audioSeconds = static_cast<double>(blocks) * n / kRate;
  state.counters["ratio"] = pluginSeconds / kernelSeconds;
  state.counters["plugin_rtf"] = audioSeconds / pluginSeconds;
  state.counters["kernel_rtf"] = audioSeconds / kernelSeconds;
}

// Per-frame cost of small blocks against 512-frame blocks: two learned plug-ins, one at each block
// size, taking turns of 8192 frames on the same thread, each turn timed on the thread's CPU clock.
// `ratio` is the per-frame time at N frames over the per-frame time at 512, measured in one run.
void BM_BlockSizeVs512(benchmark::State& state)
{
  // Each rig learns while its own learning clock is the one installed (the latest rig's).
  PluginRig small(kRate, static_cast<int>(state.range(0)));
  small.LearnToCompletion();
  PluginRig large(kRate, 512);
  large.LearnToCompletion();
  constexpr int kTurnFrames = 8192;
  double smallSeconds = 0.0, largeSeconds = 0.0;
  for (auto _ : state)
  {
    const double t0 = ThreadSeconds();
    for (int b = 0; b < kTurnFrames / small.BlockSize(); ++b)
      small.Process();
    const double t1 = ThreadSeconds();
    for (int b = 0; b < kTurnFrames / large.BlockSize(); ++b)
      large.Process();
    const double t2 = ThreadSeconds();
    smallSeconds += t1 - t0;
    largeSeconds += t2 - t1;
  }
  state.counters["ratio"] = smallSeconds / largeSeconds;
}

// Worst blocks: each iteration times one block (wall clock) and reports it as a fraction of the
// block's real-time length.
template <class Prepare> void TimeWorstBlock(benchmark::State& state, PluginRig& rig, Prepare&& prepare)
{
  double fractions = 0.0;
  for (auto _ : state)
  {
    prepare();
    const double seconds = SecondsOf([&] { rig.Process(); });
    state.SetIterationTime(seconds);
    fractions += seconds / rig.BlockSeconds();
  }
  state.counters["block_fraction"] = benchmark::Counter(fractions, benchmark::Counter::kAvgIterations);
}

// The host changes the sample rate and the plug-in notices it in the block: the block rebuilds every
// filter of the analyser and the side equaliser, whose designs then glide from their start sets and
// are recomputed for every sample.
void BM_WorstBlock_RateChange(benchmark::State& state)
{
  PluginRig rig(kRate, static_cast<int>(state.range(0)));
  rig.LearnToCompletion();
  TimeWorstBlock(state, rig, [&] { rig.SetRate(rig.Rate() == 44100.0 ? 48000.0 : 44100.0); });
}

// The host resets the plug-in for a new rate before processing: the rebuild happens outside the
// block, which carries the glides alone.
void BM_WorstBlock_AfterHostReset(benchmark::State& state)
{
  PluginRig rig(kRate, static_cast<int>(state.range(0)));
  rig.LearnToCompletion();
  TimeWorstBlock(state, rig, [&] {
    rig.SetRate(rig.Rate() == 44100.0 ? 48000.0 : 44100.0);
    rig.Plugin().Reset();
  });
}

// All seven band gains change before the block (automation of every band): every side band glides.
void BM_WorstBlock_SevenGainChanges(benchmark::State& state)
{
  PluginRig rig(kRate, static_cast<int>(state.range(0)));
  rig.LearnToCompletion();
  double sign = 1.0;
  TimeWorstBlock(state, rig, [&] {
    sign = -sign;
    for (int k = kEQBand0; k < kEQBand0 + VelmarDuskfield::kNumBands; ++k)
      rig.Plugin().SetParameterFromHost(k, 0.5 + sign * 0.05 * (k - kEQBand0 + 1));
  });
}

BENCHMARK(BM_ProcessBlock_Learning)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_ProcessBlock_Learned)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_ReferenceKernel)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_LearnedVsReference)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_BlockSizeVs512)->Arg(64)->Arg(128);
BENCHMARK(BM_WorstBlock_RateChange)->Arg(64)->Arg(512)->Arg(4096)->UseManualTime();
BENCHMARK(BM_WorstBlock_AfterHostReset)->Arg(64)->Arg(512)->Arg(4096)->UseManualTime();
BENCHMARK(BM_WorstBlock_SevenGainChanges)->Arg(64)->Arg(512)->Arg(4096)->UseManualTime();

} // namespace
