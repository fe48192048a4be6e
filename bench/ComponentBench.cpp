// The parts of the block one by one: the filter band steady and gliding, the analyser's input pass,
// the side equaliser, and the RBJ designs' setup that a glide calls for every sample.

#include "BenchSupport.h"

#include "AutoSideEQ.h"
#include "CorrelationMeter.h"
#include "eqBand.h"

#include "Dsp/RBJ.h"

#include <memory>

namespace
{

using VelmarBench::RealTimeFactor;
using VelmarBench::StereoMaterial;

constexpr double kRate = 44100.0;

// A band as the analyser (two-channel band-pass) or the side equaliser (one-channel peaking) uses it,
// settled at its settings.
std::unique_ptr<eqBand> MakeBand(eqBand::EFilterType type, int channels)
{
  auto band = std::make_unique<eqBand>();
  band->SetNumChans(channels);
  band->SetSampleRate(static_cast<int>(kRate));
  band->Enable(true);
  band->SetType(type);
  band->SetFreq(2500);
  band->SetQ(1.5);
  band->SetGainDB(type == eqBand::kPeakingEQ ? 3.0 : 0.0);
  return band;
}

// Processes blocks of material through a band; `change` runs before every block and is timed with it
// (a change and the redesign it causes are work of the audio thread).
template <class Change> void RunBand(benchmark::State& state, eqBand& band, Change&& change)
{
  const int n = static_cast<int>(state.range(0));
  // Settle the glide of the build first.
  std::vector<double> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
  double* silence[2] = {l.data(), r.data()};
  for (int k = 0; k < static_cast<int>(kRate) / n + 1; ++k)
    band.Process(silence, n);
  VelmarBench::RunBlocks(state, kRate, [&](double** ch, int frames, long block) {
    change(block);
    band.Process(ch, frames);
  });
}

void BM_eqBand_BandPass_Steady(benchmark::State& state)
{
  auto band = MakeBand(eqBand::kBandPass, 2);
  RunBand(state, *band, [](long) {});
}

// A new Q every block: the bandwidth glides for the whole block, one redesign per sample and channel.
void BM_eqBand_BandPass_Gliding(benchmark::State& state)
{
  auto band = MakeBand(eqBand::kBandPass, 2);
  RunBand(state, *band, [&](long k) { band->SetQ(k % 2 ? 1.5 : 1.6); });
}

void BM_eqBand_Peaking_Steady(benchmark::State& state)
{
  auto band = MakeBand(eqBand::kPeakingEQ, 1);
  RunBand(state, *band, [](long) {});
}

// A new gain every block: the gain glides for the whole block.
void BM_eqBand_Peaking_Gliding(benchmark::State& state)
{
  auto band = MakeBand(eqBand::kPeakingEQ, 1);
  RunBand(state, *band, [&](long k) { band->SetGainDB(k % 2 ? 3.0 : -3.0); });
}

void BM_CorrelationMeter_ProcessInput(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  auto meter = std::make_unique<Velmar::CorrelationMeter>();
  StereoMaterial material;
  std::vector<double> silence(static_cast<size_t>(n));
  for (int k = 0; k < static_cast<int>(kRate) / n + 1; ++k)
    meter->ProcessInput(silence.data(), silence.data(), n); // the filters' glides run out
  for (auto _ : state)
  {
    const double *l, *r;
    material.Next(n, l, r);
    meter->ProcessInput(l, r, n);
  }
  state.counters["rtf"] = RealTimeFactor(n, kRate, state.iterations());
}

void BM_AutoSideEQ_ProcessSide(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  auto sideEQ = std::make_unique<Velmar::AutoSideEQ>();
  sideEQ->SetBandGains({3.0, -2.0, 1.0, 4.0, -1.0, 2.0, -3.0});
  StereoMaterial material;
  std::vector<double> side(static_cast<size_t>(n));
  for (int k = 0; k < static_cast<int>(kRate) / n + 1; ++k)
    sideEQ->ProcessSide(side.data(), n);
  for (auto _ : state)
  {
    const double *l, *r;
    material.Next(n, l, r);
    std::copy_n(l, n, side.data());
    sideEQ->ProcessSide(side.data(), n);
    benchmark::DoNotOptimize(side.data());
  }
  state.counters["rtf"] = RealTimeFactor(n, kRate, state.iterations());
}

// One setup call per iteration, with the gliding parameter moving as in a transition.
template <class Design, class Call> void RunSetup(benchmark::State& state, Call&& call)
{
  Design d;
  double x = 0.0;
  for (auto _ : state)
  {
    call(d, x);
    x += 1e-6;
    benchmark::DoNotOptimize(d.getB0());
  }
}

void BM_RBJ_LowPass(benchmark::State& s)
{
  RunSetup<Dsp::RBJ::LowPass>(s, [](auto& d, double x) { d.setup(kRate, 1000.0, 0.7 + x); });
}
void BM_RBJ_HighPass(benchmark::State& s)
{
  RunSetup<Dsp::RBJ::HighPass>(s, [](auto& d, double x) { d.setup(kRate, 1000.0, 0.7 + x); });
}
void BM_RBJ_BandPass2(benchmark::State& s)
{
  RunSetup<Dsp::RBJ::BandPass2>(s, [](auto& d, double x) { d.setup(kRate, 2500.0, 0.24 + x); });
}
void BM_RBJ_BandStop(benchmark::State& s)
{
  RunSetup<Dsp::RBJ::BandStop>(s, [](auto& d, double x) { d.setup(kRate, 2500.0, 0.24 + x); });
}
void BM_RBJ_AllPass(benchmark::State& s)
{
  RunSetup<Dsp::RBJ::AllPass>(s, [](auto& d, double x) { d.setup(kRate, 1000.0, 0.7 + x); });
}
void BM_RBJ_LowShelf(benchmark::State& s)
{
  RunSetup<Dsp::RBJ::LowShelf>(s, [](auto& d, double x) { d.setup(kRate, 300.0, 3.0 + x, 0.8); });
}
void BM_RBJ_HighShelf(benchmark::State& s)
{
  RunSetup<Dsp::RBJ::HighShelf>(s, [](auto& d, double x) { d.setup(kRate, 5000.0, 3.0 + x, 0.8); });
}
void BM_RBJ_BandShelf(benchmark::State& s)
{
  RunSetup<Dsp::RBJ::BandShelf>(s, [](auto& d, double x) { d.setup(kRate, 2500.0, 3.0 + x, 0.76 + x); });
}

BENCHMARK(BM_eqBand_BandPass_Steady)->Arg(512);
BENCHMARK(BM_eqBand_BandPass_Gliding)->Arg(512);
BENCHMARK(BM_eqBand_Peaking_Steady)->Arg(512);
BENCHMARK(BM_eqBand_Peaking_Gliding)->Arg(512);
BENCHMARK(BM_CorrelationMeter_ProcessInput)->Arg(8)->Arg(64)->Arg(512);
BENCHMARK(BM_AutoSideEQ_ProcessSide)->Arg(8)->Arg(64)->Arg(512);
BENCHMARK(BM_RBJ_LowPass);
BENCHMARK(BM_RBJ_HighPass);
BENCHMARK(BM_RBJ_BandPass2);
BENCHMARK(BM_RBJ_BandStop);
BENCHMARK(BM_RBJ_AllPass);
BENCHMARK(BM_RBJ_LowShelf);
BENCHMARK(BM_RBJ_HighShelf);
BENCHMARK(BM_RBJ_BandShelf);

} // namespace
