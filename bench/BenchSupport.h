#pragma once
// The plug-in driven the way a host drives it, over a loop of stereo material.

#include "ReferenceKernel.h"
#include "VelmarDuskfield.h"

#include "AutoSideEQ.h"
#include "AutoWidth.h"

#include "CorrelationMeter.h"
#include "LearningClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace VelmarBench
{

// Partly correlated stereo noise (about 0.47 in every band), peaks well below full scale.
class StereoMaterial
{
public:
  static constexpr int kFrames = 1 << 16;

  StereoMaterial() : mL(kFrames), mR(kFrames)
  {
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto next = [&seed] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(seed >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    };
    for (int i = 0; i < kFrames; ++i)
    {
      const double common = next();
      const double diff = next();
      mL[i] = 0.3 * (common + 0.6 * diff);
      mR[i] = 0.3 * (common - 0.6 * diff);
    }
  }

  // The next n frames (n at most kFrames), wrapping round; the pointers stay valid until the next call.
  void Next(int n, const double*& l, const double*& r)
  {
    if (mPos + n > kFrames)
      mPos = 0;
    l = mL.data() + mPos;
    r = mR.data() + mPos;
    mPos += n;
  }

private:
  std::vector<double> mL, mR;
  int mPos = 0;
};

// One plug-in instance on a stereo host at a fixed block size. Learning time advances with the
// processed audio only when asked to (a clock that stands still keeps the plug-in learning).
class PluginRig
{
public:
  PluginRig(double rate, int blockSize)
      : mPlugin(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"}), mUseClock(mClock), mBlockSize(blockSize),
        mOutL(static_cast<size_t>(blockSize)), mOutR(static_cast<size_t>(blockSize))
  {
    mPlugin.SetChannelConnections(2, 2);
    SetRate(rate);
    mPlugin.SetBlockSize(blockSize);
    mPlugin.SetTransportIsRunning(true);
    mPlugin.Reset();
  }

  VelmarDuskfield& Plugin() { return mPlugin; }
  int BlockSize() const { return mBlockSize; }
  double Rate() const { return mRate; }
  // Real-time length of one block in seconds.
  double BlockSeconds() const { return mBlockSize / mRate; }

  // The host's rate; the plug-in notices the change in its next block (or at a host Reset()).
  void SetRate(double rate)
  {
    mRate = rate;
    mPlugin.SetSampleRate(rate);
  }

  // The next block of material through the host entry point (the plug-in only reads its inputs).
  void Process()
  {
    const double *l, *r;
    mMaterial.Next(mBlockSize, l, r);
    double* ins[] = {const_cast<double*>(l), const_cast<double*>(r)};
    double* outs[] = {mOutL.data(), mOutR.data()};
    mPlugin.ProcessAudio(ins, outs, mBlockSize);
    if (mAdvanceClock)
      mClock.AdvanceFrames(mBlockSize, static_cast<int>(mRate));
  }

  // Runs until the whole analysis is learned, then lets the equaliser take the learned gains (as the
  // editor's announcement of the result does) and plays on until every glide has settled.
  void LearnToCompletion()
  {
    mAdvanceClock = true;
    const auto& meter = mPlugin.GetCorrelationMeter();
    const long limit = static_cast<long>(600 * mRate / mBlockSize);
    long blocks = 0;
    for (; !meter.IsLearningComplete() && blocks < limit; ++blocks)
      Process();
    if (!meter.IsLearningComplete())
      throw std::runtime_error("learning did not complete");
    for (int k = kEQBand0; k < kEQBand0 + VelmarDuskfield::kNumBands; ++k)
      mPlugin.OnParamChange(k, iplug::kHost, -1);
    Settle();
  }

  // Plays a second of audio, long enough for every glide to end.
  void Settle()
  {
    for (long b = 0; b < static_cast<long>(mRate / mBlockSize) + 1; ++b)
      Process();
  }

private:
  VelmarDuskfield mPlugin;
  Velmar::AudioTimeClock mClock;
  Velmar::ScopedLearningClock mUseClock;
  StereoMaterial mMaterial;
  int mBlockSize;
  double mRate = 44100.0;
  bool mAdvanceClock = false;
  std::vector<double> mOutL, mOutR;
};

// The reference kernel set to what a rig's plug-in has learned, over the same material.
class KernelRig
{
public:
  explicit KernelRig(PluginRig& like)
      : mKernel(static_cast<int>(like.Rate()), like.BlockSize(), like.Plugin().GetAutoSideEQ().GetBandGainsDB(),
                like.Plugin().GetAutoWidth().GetSideGain()),
        mBlockSize(like.BlockSize()), mOutL(static_cast<size_t>(mBlockSize)), mOutR(static_cast<size_t>(mBlockSize))
  {
  }

  void Process()
  {
    const double *l, *r;
    mMaterial.Next(mBlockSize, l, r);
    mKernel.Process(l, r, mOutL.data(), mOutR.data(), mBlockSize);
    benchmark::DoNotOptimize(mOutL.data());
    benchmark::DoNotOptimize(mOutR.data());
  }

private:
  ReferenceKernel mKernel;
  StereoMaterial mMaterial;
  int mBlockSize;
  std::vector<double> mOutL, mOutR;
};

// Wall-clock seconds of a piece of work.
template <class Work> double SecondsOf(Work&& work)
{
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "Seconds of audio per second of CPU" for a benchmark that processed `frames` per iteration.
inline benchmark::Counter RealTimeFactor(double framesPerIteration, double rate, benchmark::IterationCount iterations)
{
  return benchmark::Counter(framesPerIteration / rate * static_cast<double>(iterations), benchmark::Counter::kIsRate);
}

// Runs `process(channels, n, block)` over blocks of n stereo frames of material copied into a work
// pair (the processors work in place), and reports the real-time factor at `rate`.
template <class Process> void RunBlocks(benchmark::State& state, double rate, Process&& process)
{
  const int n = static_cast<int>(state.range(0));
  StereoMaterial material;
  std::vector<double> l(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
  double* ch[2] = {l.data(), r.data()};
  long blocks = 0;
  for (auto _ : state)
  {
    const double *ml, *mr;
    material.Next(n, ml, mr);
    std::copy_n(ml, n, l.data());
    std::copy_n(mr, n, r.data());
    process(ch, n, blocks++);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["rtf"] = RealTimeFactor(n, rate, state.iterations());
}

} // namespace VelmarBench
