// The analyser and the side equaliser run their bands side by side; here they are compared with
// the straightforward computation, written out in this file: each band's filter over a copy of the
// block, one band after the other, then the five sums of the filtered pair in a second pass (the
// analyser; the correlation is the one the benchmarks' reference kernel takes too,
// ReferenceCorrelation.h), and the seven bands run one after the other over the block (the side
// equaliser).
// Every correlation and every sample must agree to the bit, over many blocks and block sizes, in
// steady state and through the glides after a rate change.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ios>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "AutoSideEQ.h"
#include "CorrelationMeter.h"
#include "Dsp/SideBySide.h"
#include "EngineTestSupport.h"
#include "LearningClock.h"
#include "ReferenceCorrelation.h"
#include "eqBand.h"

namespace
{

using engine_test::Noise;
using Velmar::CorrelationMeter;
using velmar_test::ReferenceCorrelation;

constexpr int kBands = 7;
constexpr double kFreqs[kBands] = {10000, 5000, 2500, 1250, 625, 312.5, 156.25};

std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// ---- The square root both computations rest on

// The analyser's side-by-side pass takes two bands' square roots in one instruction and the
// straightforward computation takes std::sqrt; they agree only if std::sqrt is correctly rounded in
// this build too. Each input's square root lies so close to halfway between two doubles that
// rounding it first to 64 bits (the x87 unit's precision) and then to 53 gives the neighbour: the
// first is the correlation's product of variances that once came out one ulp off under Windows.
// The expected values are the exact roots rounded once, worked out with integer arithmetic.
TEST(SideBySideEquivalence, SquareRootsAreCorrectlyRoundedInBothForms)
{
  struct Case
  {
    double in, root;
  };
  const Case cases[] = {
    {0x1.d27a24cbc49b5p-16, 0x1.5991bde4f4455p-8}, // twice rounded: ...454
    {0x1.4dd19f49f85cap+1, 0x1.9d6b4197e0af1p+0},  // twice rounded: ...af2
    {0x1.d071ab2c4404ap+0, 0x1.58d0bede57f6bp+0},  // twice rounded: ...f6a
    {0x1.5045c6b3cbd34p+1, 0x1.9eef837fa0b5fp+0},  // twice rounded: ...b60
    {0x1.17c217ceea28cp+1, 0x1.7a772f735ce01p+0},  // twice rounded: ...e00
  };
  for (const Case& c : cases)
  {
    // Read at run time: a constant argument would be folded by the compiler, correctly rounded.
    volatile double in = c.in;
    const double x = in;
    EXPECT_EQ(Bits(std::sqrt(x)), Bits(c.root)) << std::hexfloat << "std::sqrt(" << c.in << ")";
    const Dsp::Lanes2 both = Dsp::sqrtLanes(Dsp::Lanes2{x, x});
    EXPECT_EQ(Bits(both[0]), Bits(c.root)) << std::hexfloat << "lane 0 of sqrtLanes(" << c.in << ")";
    EXPECT_EQ(Bits(both[1]), Bits(c.root)) << std::hexfloat << "lane 1 of sqrtLanes(" << c.in << ")";
  }
}

// ---- The straightforward analyser

std::unique_ptr<eqBand> AnalyserBand(double freq)
{
  auto band = std::make_unique<eqBand>();
  band->SetNumChans(2);
  band->Enable(true);
  band->SetType(eqBand::kBandPass);
  band->SetFreq(static_cast<int>(freq));
  band->SetQ(1.5);
  band->SetGainDB(0.0);
  return band;
}

struct ReferenceAnalyser
{
  std::array<std::unique_ptr<eqBand>, kBands> in, out;
  std::array<double, kBands> inCorrelation, outCorrelation;
  double wideband = 1.0;
  int bands = kBands;

  ReferenceAnalyser()
  {
    inCorrelation.fill(1.0);
    outCorrelation.fill(1.0);
    for (int b = 0; b < kBands; ++b)
    {
      in[b] = AnalyserBand(kFreqs[b]);
      out[b] = AnalyserBand(kFreqs[b]);
    }
  }

  void SetSampleRate(int rate)
  {
    for (int b = 0; b < bands; ++b)
    {
      in[b]->SetSampleRate(rate);
      out[b]->SetSampleRate(rate);
    }
    // The restart of learning that follows.
    for (int b = 0; b < kBands; ++b)
    {
      in[b]->ResetState();
      out[b]->ResetState();
    }
    inCorrelation.fill(1.0);
    outCorrelation.fill(1.0);
    wideband = 1.0;
  }

  static double Band(eqBand& filter, const std::vector<double>& l, const std::vector<double>& r, int n)
  {
    std::vector<double> cl(l.begin(), l.begin() + n), cr(r.begin(), r.begin() + n);
    double* channels[2] = {cl.data(), cr.data()};
    filter.Process(channels, n);
    const double c = ReferenceCorrelation(cl.data(), cr.data(), n);
    double probe = 0.0;
    for (int i = 0; i < n; ++i)
      probe += cl[static_cast<std::size_t>(i)] * cl[static_cast<std::size_t>(i)] +
               cr[static_cast<std::size_t>(i)] * cr[static_cast<std::size_t>(i)];
    if (!std::isfinite(probe))
      filter.ResetState();
    return c;
  }

  void Input(const std::vector<double>& l, const std::vector<double>& r, int n)
  {
    if (n < 1 || n > CorrelationMeter::kMaxBlockFrames)
      return;
    double peak = 0.0;
    for (int i = 0; i < n; ++i)
      peak = std::max({peak, std::abs(l[static_cast<std::size_t>(i)]), std::abs(r[static_cast<std::size_t>(i)])});
    if (8.685889638065037 * std::log(std::max(peak, 1e-9)) < -60.0)
    {
      wideband = 1.0;
      for (int b = 0; b < bands; ++b)
        inCorrelation[b] = 1.0;
      return;
    }
    wideband = ReferenceCorrelation(l.data(), r.data(), n);
    for (int b = 0; b < bands; ++b)
      inCorrelation[b] = Band(*in[b], l, r, n);
  }

  void Output(const std::vector<double>& l, const std::vector<double>& r, int n)
  {
    if (n < 1 || n > CorrelationMeter::kMaxBlockFrames)
      return;
    for (int b = 0; b < bands; ++b)
      outCorrelation[b] = Band(*out[b], l, r, n);
  }
};

// Partly correlated stereo noise, scaled; a scale of 1e-4 stays below the level gate.
void StereoNoise(Noise& noise, int n, double scale, std::vector<double>& l, std::vector<double>& r)
{
  l.resize(static_cast<std::size_t>(n));
  r.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
  {
    const double common = noise(), diff = noise();
    l[static_cast<std::size_t>(i)] = scale * (common + 0.6 * diff);
    r[static_cast<std::size_t>(i)] = scale * (common - 0.6 * diff);
  }
}

// What happens before a block.
enum class Before
{
  Nothing,
  Rate48000, // a rebuild: every band glides from its start set
  Rate44100,
  FiveBands, // fewer bands analysed: an odd number side by side
  SevenBands,
  Quiet,       // a block below the level gate
  RightSilent, // no variance on one channel: every band reads 1.0
  OneNaN,      // a sample that is not a number: the bands' states are cleared
};

struct Block
{
  int frames;
  Before before;
};

TEST(SideBySideEquivalence, AnalyserMatchesBandAfterBandToTheBit)
{
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock use(clock);
  auto meter = std::make_unique<CorrelationMeter>();
  ReferenceAnalyser reference;

  const Block blocks[] = {
    {512, Before::Nothing},     {1, Before::Nothing},        {3, Before::Nothing},      {4410, Before::Nothing},
    {127, Before::Nothing},     {64, Before::Nothing},       {700, Before::Rate48000},  {1, Before::Nothing},
    {2049, Before::Nothing},    {2500, Before::Nothing},     {513, Before::Nothing},    {131072, Before::Nothing},
    {131073, Before::Nothing},  {77, Before::Quiet},         {64, Before::FiveBands},   {4096, Before::Nothing},
    {5, Before::Nothing},       {333, Before::Rate44100},    {4800, Before::Nothing},   {1024, Before::SevenBands},
    {2, Before::Nothing},       {131073, Before::Rate48000}, {131072, Before::Nothing}, {511, Before::Nothing},
    {300, Before::RightSilent}, {512, Before::OneNaN},       {9, Before::Nothing},      {4096, Before::Nothing},
  };
  Noise noise(5);
  std::vector<double> l, r;
  int index = 0;
  for (const Block& block : blocks)
  {
    switch (block.before)
    {
    case Before::Rate48000:
    case Before::Rate44100:
    {
      const int rate = block.before == Before::Rate48000 ? 48000 : 44100;
      meter->SetSampleRate(rate);
      reference.SetSampleRate(rate);
      break;
    }
    case Before::FiveBands:
    case Before::SevenBands:
      reference.bands = block.before == Before::FiveBands ? 5 : 7;
      meter->SetBandFreqs(kFreqs, reference.bands);
      break;
    default:
      break;
    }
    StereoNoise(noise, block.frames, block.before == Before::Quiet ? 1e-4 : 0.3, l, r);
    if (block.before == Before::RightSilent)
      std::fill(r.begin(), r.end(), 0.0);
    if (block.before == Before::OneNaN)
      l[100] = std::numeric_limits<double>::quiet_NaN();
    const int n = block.frames;
    meter->ProcessInput(l.data(), r.data(), n);
    reference.Input(l, r, n);
    // The output pair: the input with its sides swapped and scaled, so that it differs.
    std::vector<double> ol(r), orr(l);
    for (auto& x : ol)
      x *= 0.8;
    meter->ProcessOutput(ol.data(), orr.data(), n);
    reference.Output(ol, orr, n);

    ASSERT_EQ(Bits(meter->mWidebandCorrelation.load()), Bits(reference.wideband)) << "block " << index;
    const auto in = meter->GetInputCorrelations();
    const auto out = meter->GetOutputCorrelations();
    for (int b = 0; b < kBands; ++b)
    {
      ASSERT_EQ(Bits(in[b]), Bits(reference.inCorrelation[b]))
        << "block " << index << " of " << n << " frames, input band " << b << ": " << in[b] << " against "
        << reference.inCorrelation[b];
      ASSERT_EQ(Bits(out[b]), Bits(reference.outCorrelation[b]))
        << "block " << index << " of " << n << " frames, output band " << b;
    }
    ++index;
  }
  // The noise is partly correlated in every band: the values compared were real correlations (the
  // last block is long enough for every band to show it).
  for (int b = 0; b < kBands; ++b)
    EXPECT_LT(reference.inCorrelation[b], 0.9) << b;
}

// ---- The straightforward side equaliser

std::unique_ptr<eqBand> PeakingBand(double freq)
{
  auto band = std::make_unique<eqBand>();
  band->SetNumChans(1);
  band->Enable(true);
  band->SetType(eqBand::kPeakingEQ);
  band->SetFreq(static_cast<int>(freq));
  band->SetQ(1.5);
  band->SetGainDB(0.0);
  return band;
}

TEST(SideBySideEquivalence, SideEqualiserMatchesBandAfterBandToTheBit)
{
  auto sideEQ = std::make_unique<Velmar::AutoSideEQ>();
  std::array<std::unique_ptr<eqBand>, kBands> reference;
  for (int b = 0; b < kBands; ++b)
    reference[b] = PeakingBand(kFreqs[b]);

  struct SideBlock
  {
    int frames;
    Before before;
    std::array<double, kBands> gains; // set before the block when they differ from the last
  };
  const std::array<double, kBands> flat{}, learned{3.6, -2.4, 1.2, 5.0, -6.0, 0.5, -1.5},
    other{-1.0, 2.0, -3.0, 4.0, -5.0, 6.0, 0.25};
  const SideBlock blocks[] = {
    {5000, Before::Nothing, flat},      {512, Before::Nothing, flat},     {1, Before::Nothing, learned},
    {6, Before::Nothing, learned},      {7, Before::Nothing, learned},    {8, Before::Nothing, learned},
    {4410, Before::Nothing, learned},   {64, Before::Nothing, learned},   {127, Before::Nothing, learned},
    {1, Before::Nothing, learned},      {2, Before::Nothing, learned},    {513, Before::Nothing, other},
    {4096, Before::Nothing, other},     {131072, Before::Nothing, other}, {131073, Before::Nothing, learned},
    {3000, Before::Rate48000, learned}, {2000, Before::Nothing, learned}, {4801, Before::Nothing, learned},
    {5, Before::Nothing, learned},      {700, Before::Nothing, learned},
  };
  Noise noise(9);
  std::array<double, kBands> current = flat;
  int index = 0;
  for (const SideBlock& block : blocks)
  {
    if (block.before == Before::Rate48000)
    {
      sideEQ->SetSampleRate(48000);
      for (auto& band : reference)
      {
        band->SetSampleRate(48000);
        band->ResetState();
        band->SetGainDB(0.0);
      }
      current = flat;
    }
    if (block.gains != current)
    {
      sideEQ->SetBandGains(block.gains);
      for (int b = 0; b < kBands; ++b)
        reference[b]->SetGainDB(block.gains[b]);
      current = block.gains;
    }
    const int n = block.frames;
    std::vector<double> side(static_cast<std::size_t>(n));
    for (auto& x : side)
      x = 0.4 * noise();
    std::vector<double> expected = side;
    double* channel[1] = {expected.data()};
    for (auto& band : reference)
      band->Process(channel, n);
    sideEQ->ProcessSide(side.data(), n);
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(Bits(side[static_cast<std::size_t>(i)]), Bits(expected[static_cast<std::size_t>(i)]))
        << "block " << index << " of " << n << " frames, sample " << i << ": " << side[static_cast<std::size_t>(i)]
        << " against " << expected[static_cast<std::size_t>(i)];
    ++index;
  }
}

} // namespace
