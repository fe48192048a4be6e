// The band across the whole range of sample rates a host may run: high bands at low rates, where
// the band frequency meets the Nyquist limit, and rates of a few hertz. Expected bandwidths are
// worked from the octave formula by hand.
#include "eqband_cookbook.h"
#include "eqband_probe.h"

#include "AllFinite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using Velmar::Numbers::AllFinite;

using Cookbook::OctavesFromQ;

// The widest band at a centre at or past the limit: its lower edge two octaves below the centre.
constexpr double kTwoOctavesDown = -1.0;

struct EdgeCase
{
  const char* what;
  int rate;
  int freq;
  double frequency; // what the design receives
  double bandwidth; // octaves
};

class eqBandEdge : public ::testing::TestWithParam<EdgeCase>
{
};

TEST_P(eqBandEdge, PeakingBandKeepsItsEdgesBelowTheLimit)
{
  const EdgeCase& c = GetParam();
  ProbeBand band;
  band.SetNumChans(1);
  band.SetSampleRate(c.rate);
  band.SetType(eqBand::kPeakingEQ);
  band.SetFreq(c.freq);
  band.SetQ(1.5);
  EXPECT_DOUBLE_EQ(ParamOf(band.Normal(), Dsp::idFrequency), c.frequency);
  const double w0 = 2.0 * std::numbers::pi * c.frequency / c.rate;
  double expected = c.bandwidth;
  if (c.bandwidth == kTwoOctavesDown)
  {
    expected = Cookbook::WidestWithEdgeAbove(w0, w0 / 4.0, OctavesFromQ(1.5));
    EXPECT_LT(expected, OctavesFromQ(1.5)) << "narrower than written";
    EXPECT_GT(expected, 0.001) << "a band, not its floor";
  }
  EXPECT_NEAR(ParamOf(band.Normal(), Dsp::idBandwidth), expected, 1e-9 * expected);
}

// Q 1.5 is 0.7601 octaves; the upper edge 10 kHz x 2^(0.7601 / 2) = 13014 Hz.
INSTANTIATE_TEST_SUITE_P(
  Cases, eqBandEdge,
  ::testing::Values(EdgeCase{"wide_enough_at_32k", 32000, 10000, 10000.0, OctavesFromQ(1.5)},
                    EdgeCase{"upper_edge_narrowed_at_22050", 22050, 10000, 10000.0, 2.0 * std::log2(11024.0 / 10000.0)},
                    // A centre at the 20 kHz limit of the ordinary rates keeps the width Q gives it.
                    EdgeCase{"centre_at_20k_at_44100", 44100, 20000, 20000.0, OctavesFromQ(1.5)},
                    EdgeCase{"centre_past_20k_at_44100", 44100, 25000, 20000.0, OctavesFromQ(1.5)},
                    EdgeCase{"centre_at_20k_at_48k", 48000, 20000, 20000.0, OctavesFromQ(1.5)},
                    EdgeCase{"centre_past_20k_at_96k", 96000, 22000, 20000.0, OctavesFromQ(1.5)},
                    // The centre capped 1 Hz below half the rate: the bandwidth term
                    // sin(w0) sinh(ln 2 / 2 x bw x w0 / sin(w0)) grows without bound there (its
                    // argument is about 0.13 x rate at Q 1.5): the written band would reach down to
                    // DC and act as a broadband gain, so it is narrowed to the widest band that
                    // reaches two octaves below its centre. So is every one whose half-gain edge lies
                    // further down.
                    EdgeCase{"centre_at_the_limit_at_20k", 20000, 10000, 9999.0, kTwoOctavesDown},
                    EdgeCase{"centre_at_the_limit_at_16k", 16000, 10000, 7999.0, kTwoOctavesDown},
                    EdgeCase{"centre_at_the_limit_at_8k", 8000, 5000, 3999.0, kTwoOctavesDown},
                    EdgeCase{"centre_at_the_limit_at_4k", 4000, 5000, 1999.0, kTwoOctavesDown},
                    EdgeCase{"centre_at_the_limit_at_2k", 2000, 10000, 999.0, kTwoOctavesDown},
                    EdgeCase{"centre_at_the_limit_at_25", 25, 10000, 11.5, kTwoOctavesDown},
                    EdgeCase{"centre_past_20k_at_42k", 42000, 20000, 20000.0, kTwoOctavesDown},
                    // Edges 1.5 and 0.4 octaves below the centre: the written band, as at 44.1 kHz.
                    EdgeCase{"centre_at_the_limit_at_20", 20, 10000, 9.0, OctavesFromQ(1.5)},
                    EdgeCase{"centre_at_a_quarter_of_2", 2, 10000, 0.5, OctavesFromQ(1.5)}),
  [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.what); });

// Amplitudes of DC and of two tones in y[from, end): least squares on 1, cos and sin of each tone.
std::array<double, 3> Components(const std::vector<double>& y, size_t from, double w1, double w2)
{
  constexpr int k = 5;
  std::array<std::array<double, k + 1>, k> m{};
  for (size_t i = from; i < y.size(); ++i)
  {
    const double t = static_cast<double>(i);
    const std::array<double, k> b{1.0, std::cos(w1 * t), std::sin(w1 * t), std::cos(w2 * t), std::sin(w2 * t)};
    for (int r = 0; r < k; ++r)
    {
      for (int c = 0; c < k; ++c)
        m[r][c] += b[r] * b[c];
      m[r][k] += b[r] * y[i];
    }
  }
  for (int p = 0; p < k; ++p) // Gauss-Jordan; the matrix is symmetric and positive definite
    for (int r = 0; r < k; ++r)
      if (r != p)
      {
        const double f = m[r][p] / m[p][p];
        for (int c = p; c <= k; ++c)
          m[r][c] -= f * m[p][c];
      }
  std::array<double, k> x{};
  for (int r = 0; r < k; ++r)
    x[r] = m[r][k] / m[r][r];
  return {x[0], std::hypot(x[1], x[2]), std::hypot(x[3], x[4])};
}

// Every rate from 1 Hz to 24 kHz (2 % steps, and the rates a fault was reported at): each band of
// the side equaliser that lies at or past the limit there, at +6 dB, through Process. DC passes
// unchanged, as a peaking band's does by its formula. A tone an octave and one two octaves below the
// centre get what the written design gives them where that design stays within two octaves below its
// centre (half its dB gain no lower than that), else what the widest band that does gives them: half
// the gain two octaves down, and nothing further below. The design's own sine and cosine are used,
// which near the limit widen the band a little beyond the cookbook's (by up to 0.35 dB at the edge).
TEST(eqBandAtTheLimit, LeavesDCAndTheLowerSpectrumAloneAtEveryRate)
{
  std::vector<int> rates{2000, 4000, 5395};
  for (double r = 1.0; r <= 24000.0; r *= 1.02)
    if (rates.back() != static_cast<int>(r))
      rates.push_back(static_cast<int>(r));
  const double written = OctavesFromQ(1.5);
  int narrowed = 0, kept = 0;
  for (int rate : rates)
    for (int freq : {10000, 5000, 2500, 1250, 625, 312, 156})
    {
      // The highest centre a design is given: 1 Hz below half the rate, or a quarter of rates below 4 Hz.
      const double limit = std::max(rate / 2.0 - 1.0, rate / 4.0);
      if (freq < limit)
        continue;
      const double w0 = 2.0 * std::numbers::pi * limit / rate;
      const double w1 = w0 / 2.0, w2 = w0 / 4.0;
      const double bw = Cookbook::WidestWithEdgeAbove(w0, w2, written);
      const bool keeps = bw == written;
      (keeps ? kept : narrowed) += 1;

      ProbeBand band;
      band.SetNumChans(1);
      band.SetSampleRate(rate);
      band.SetType(eqBand::kPeakingEQ);
      band.Enable(true);
      band.SetFreq(freq);
      band.SetQ(1.5);
      band.SetGainDB(6.0);
      // Silence through the glide from the build's start set, then DC and the two tones.
      const size_t settle = static_cast<size_t>(rate / 10 + 16);
      std::vector<double> x(settle + 1024, 0.0);
      for (size_t i = settle; i < x.size(); ++i)
      {
        const double t = static_cast<double>(i);
        x[i] = 0.25 + 0.25 * std::cos(w1 * t + 0.3) + 0.25 * std::cos(w2 * t + 1.1);
      }
      ProcessAll(band, x);
      ASSERT_TRUE(AllFinite(x)) << "rate " << rate << ", " << freq << " Hz";
      const std::array<double, 3> c = Components(x, settle + 256, w1, w2);
      const double expected1 = Cookbook::DesignPeakingGain(w1, w0, bw, 6.0);
      const double expected2 = Cookbook::DesignPeakingGain(w2, w0, bw, 6.0);
      const char* which = keeps ? " (written band)" : " (narrowed band)";
      EXPECT_NEAR(20.0 * std::log10(c[0] / 0.25), 0.0, 0.01) << "DC, rate " << rate << ", " << freq << " Hz";
      EXPECT_NEAR(20.0 * std::log10(c[1] / 0.25), 20.0 * std::log10(expected1), 0.05)
        << "an octave below, rate " << rate << ", " << freq << " Hz" << which;
      EXPECT_NEAR(20.0 * std::log10(c[2] / 0.25), 20.0 * std::log10(expected2), 0.05)
        << "two octaves below, rate " << rate << ", " << freq << " Hz" << which;
      if (!keeps)
      {
        EXPECT_NEAR(20.0 * std::log10(c[2] / 0.25), 3.0, 0.4) << "half the gain two octaves below, rate " << rate;
      }
    }
  // The scan reaches both kinds: the written band at the lowest rates, the narrowed one above.
  EXPECT_GT(kept, 0);
  EXPECT_GT(narrowed, 0);
}

// A 20 kHz air band at the ordinary rates, Q swept from wide to narrow: where the written band
// would reach more than two octaves below its centre (Q at or below about 1.3 at 44.1 kHz, 0.87 at
// 48 kHz) it is the widest band that does not, so the response follows Q without a step, and it
// stays a +6 dB band at its centre.
TEST(eqBandAtTheLimit, AirBandFollowsQWithoutAStep)
{
  for (int rate : {44100, 48000})
  {
    const double w0 = 2.0 * std::numbers::pi * 20000.0 / rate;
    double previousOctave = 0.0;
    int narrowed = 0;
    for (int step = 0; step <= 54; ++step)
    {
      const double q = 0.3 + 0.05 * step;
      const double written = OctavesFromQ(q);
      const double bw = Cookbook::WidestWithEdgeAbove(w0, w0 / 4.0, written);
      narrowed += bw < written ? 1 : 0;
      ProbeBand band;
      band.SetNumChans(1);
      band.SetSampleRate(rate);
      band.SetType(eqBand::kPeakingEQ);
      band.Enable(true);
      band.SetFreq(20000);
      band.SetQ(q);
      band.SetGainDB(6.0);
      const double centre = Cookbook::MeasuredDB(band, rate, 20000.0);
      const double octave = Cookbook::MeasuredDB(band, rate, 10000.0);
      EXPECT_NEAR(centre, 6.0, 0.05) << rate << " Hz, Q " << q;
      EXPECT_NEAR(octave, 20.0 * std::log10(Cookbook::DesignPeakingGain(w0 / 2.0, w0, bw, 6.0)), 0.05)
        << rate << " Hz, Q " << q;
      if (step > 0)
      {
        EXPECT_LT(std::abs(octave - previousOctave), 0.25) << "a step between Q " << q - 0.05 << " and " << q;
      }
      previousOctave = octave;
    }
    EXPECT_GT(narrowed, 5) << rate;
    EXPECT_LT(narrowed, 50) << rate;
  }
}

struct NotchCase
{
  const char* what;
  int rate;
  int freq;
  eqBand::EFilterType type;
  bool hearOnly;
};

void PrintTo(const NotchCase& c, std::ostream* os) { *os << c.what; }

class eqBandNotchAtTheLimit : public ::testing::TestWithParam<NotchCase>
{
};

// The band-stop design near and at the top of the range at low rates (the band-stop type, and the
// band-pass type listened to through its hear-only band-stop): it is the cookbook notch, narrowed
// where it reaches past the limit to the widest notch whose lower edge lies two octaves below the
// centre. The lower spectrum passes as that notch passes it; it is never silenced.
TEST_P(eqBandNotchAtTheLimit, PassesTheLowerSpectrum)
{
  const NotchCase& c = GetParam();
  for (double q : {0.7, 1.5, 4.0})
  {
    ProbeBand band;
    band.SetNumChans(1);
    band.SetSampleRate(c.rate);
    band.SetType(c.type);
    band.Enable(true);
    band.SetHearOnlyFilter(c.hearOnly);
    band.SetFreq(c.freq);
    band.SetQ(q);
    const double nyquist = std::min(c.rate / 2.0 - 1.0, 20000.0);
    const double centre = std::min(static_cast<double>(c.freq), nyquist);
    const double w0 = 2.0 * std::numbers::pi * centre / c.rate;
    const double written = OctavesFromQ(q);
    const bool pastTheLimit = centre * std::exp2(written / 2.0) > nyquist;
    const double bw = pastTheLimit ? Cookbook::WidestWithEdgeAbove(w0, w0 / 4.0, written) : written;
    for (double hz : {20.0, c.rate / 40.0, c.rate / 16.0, centre / 4.0})
    {
      const double w = 2.0 * std::numbers::pi * hz / c.rate;
      const double expected = 20.0 * std::log10(Cookbook::NotchGain(w, w0, Cookbook::Alpha(w0, bw)));
      const double measured = Cookbook::MeasuredDB(band, c.rate, hz);
      EXPECT_NEAR(measured, expected, 0.05) << c.what << ", Q " << q << ", at " << hz << " Hz";
      EXPECT_GT(measured, -3.02) << c.what << ", Q " << q << ", at " << hz << " Hz";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
  Cases, eqBandNotchAtTheLimit,
  ::testing::Values(NotchCase{"at_the_limit_at_8000", 8000, 20000, eqBand::kBandStop, false},
                    NotchCase{"below_the_limit_at_8000", 8000, 3899, eqBand::kBandStop, false},
                    NotchCase{"at_the_limit_at_11025", 11025, 20000, eqBand::kBandStop, false},
                    NotchCase{"below_the_limit_at_11025", 11025, 5411, eqBand::kBandStop, false},
                    NotchCase{"at_the_limit_at_22050", 22050, 20000, eqBand::kBandStop, false},
                    NotchCase{"below_the_limit_at_22050", 22050, 10924, eqBand::kBandStop, false},
                    NotchCase{"at_20k_at_44100", 44100, 20000, eqBand::kBandStop, false},
                    NotchCase{"band_pass_heard_at_the_limit_at_8000", 8000, 20000, eqBand::kBandPass, true},
                    NotchCase{"band_pass_heard_at_the_limit_at_22050", 22050, 20000, eqBand::kBandPass, true}),
  [](const auto& info) { return std::string(info.param.what); });

// Every type at the top of the range at low rates, built there and moved there from 1 kHz: what it
// does at 20 Hz and at a fortieth of the rate is what the type means there. A low-pass passes, a
// high-pass blocks, a low shelf and the tilt apply their gain (the tilt the opposite), and every
// other type passes: a peaking, shelving or band-stop band, an all-pass and (as they always have) the
// band-pass types, which at the limit pass what lies below them.
TEST(eqBandAtTheLimit, EveryTypeDoesWhatItMeansThere)
{
  constexpr double kBlocks = -100.0;
  for (int rate : {8000, 11025, 22050})
    for (double gain : {6.0, 0.0})
    {
      const std::array<double, eqBand::kNumFilterTypes> expected{0.0, 0.0, kBlocks, kBlocks, 0.0, 0.0, gain, gain,
                                                                 0.0, 0.0, 0.0,     0.0,     0.0, 0.0, -gain};
      for (int t = 0; t < eqBand::kNumFilterTypes; ++t)
        for (bool moved : {false, true})
        {
          ProbeBand band;
          band.SetNumChans(1);
          band.SetSampleRate(rate);
          band.SetType(static_cast<eqBand::EFilterType>(t));
          band.Enable(true);
          band.SetFreq(moved ? 1000 : 20000);
          band.SetQ(1.5);
          band.SetGainDB(gain);
          if (moved)
          {
            std::vector<double> x(512, 0.0);
            ProcessAll(band, x);
            band.SetFreq(20000);
          }
          const double e = expected[static_cast<size_t>(t)];
          // The tilt's shelf lies at 700 Hz wherever the band is; at a fortieth of the rate a band at
          // the limit leaves a skirt of a few tenths of a dB at most.
          for (double hz : t == eqBand::kTilt ? std::vector<double>{20.0} : std::vector<double>{20.0, rate / 40.0})
          {
            const double measured = Cookbook::MeasuredDB(band, rate, hz);
            const double tolerance = hz > 20.0 ? 0.4 : 0.1;
            if (e == kBlocks)
              EXPECT_LT(measured, -40.0) << "type " << t << " at " << rate << " Hz, at " << hz << " Hz";
            else
              EXPECT_NEAR(measured, e, tolerance) << "type " << t << (moved ? " moved" : " built") << " there at "
                                                  << rate << " Hz, gain " << gain << ", at " << hz << " Hz";
          }
        }
    }
}

class eqBandRateRange : public ::testing::TestWithParam<int>
{
};

// Every type, normal and hear-only, at the frequencies and Q extremes the engines and a user can set,
// through the whole glide from the build's start set to the settings: no design may produce a value
// that is not finite, which would stay in the filter's recursion for good.
TEST_P(eqBandRateRange, NoDesignProducesNonFiniteValues)
{
  const int rate = GetParam();
  const int glide = static_cast<int>(std::floor(rate * 0.1)) + 64;
  const std::vector<double> noise = TestNoise(glide, 3);
  for (int type = 0; type < eqBand::kNumFilterTypes; ++type)
    for (bool hearOnly : {false, true})
      for (int freq : {10000, 156, 20, 30000})
        for (double q : {0.1, 1.5, 8.0})
        {
          ProbeBand band;
          band.SetNumChans(1);
          band.SetSampleRate(rate);
          band.SetType(static_cast<eqBand::EFilterType>(type));
          band.Enable(true);
          band.SetHearOnlyFilter(hearOnly);
          band.SetFreq(freq);
          band.SetQ(q);
          band.SetGainDB(6.0);
          std::vector<double> x = noise;
          ProcessAll(band, x, 4096);
          ASSERT_TRUE(AllFinite(x)) << "rate " << rate << ", type " << type << (hearOnly ? " hear-only" : "") << ", "
                                    << freq << " Hz, Q " << q;
          ASSERT_TRUE(std::isfinite(band.GetMagAtFreq(freq))) << "rate " << rate << ", type " << type;
        }
}

INSTANTIATE_TEST_SUITE_P(Rates, eqBandRateRange,
                         ::testing::Values(1, 2, 3, 4, 7, 40, 41, 42, 43, 100, 1000, 8000, 11025, 16000, 20000, 22050,
                                           32000, 40000, 40002, 44100, 48000, 96000, 192000, 384000, 768000));

// Between the rates above, every rate on a grid of 2 % steps from 1 Hz to 768 kHz: the settings each
// type can reach give finite responses, and the start of each glide (its steepest part) filters to
// finite values.
TEST(eqBandRateSweep, EveryRateFrom1HzTo768kHzGivesFiniteDesigns)
{
  std::vector<int> rates;
  for (double r = 1.0; r <= 768000.0; r *= 1.02)
    if (rates.empty() || static_cast<int>(r) != rates.back())
      rates.push_back(static_cast<int>(r));
  rates.push_back(768000);
  const std::vector<double> noise = TestNoise(64, 5);
  for (int type = 0; type < eqBand::kNumFilterTypes; ++type)
    for (bool hearOnly : {false, true})
    {
      ProbeBand band;
      band.SetNumChans(1);
      band.SetType(static_cast<eqBand::EFilterType>(type));
      band.Enable(true);
      band.SetHearOnlyFilter(hearOnly);
      band.SetGainDB(-6.0);
      for (int rate : rates)
        for (int freq : {10000, 1250, 20})
          for (double q : {0.1, 8.0})
          {
            band.SetSampleRate(rate);
            band.SetFreq(freq);
            band.SetQ(q);
            std::vector<double> x = noise;
            ProcessAll(band, x);
            ASSERT_TRUE(AllFinite(x)) << "rate " << rate << ", type " << type << ", " << freq << " Hz, Q " << q;
            for (double at : {20.0, 1000.0, 0.45 * rate})
              ASSERT_TRUE(std::isfinite(band.GetMagAtFreq(at)))
                << "rate " << rate << ", type " << type << ", " << freq << " Hz, Q " << q << " at " << at << " Hz";
          }
    }
}

// A rebuild draws its detune values from the band's own generator: the standard library's shared one
// (whose draws take a process-wide lock) is left alone, and every rebuild still draws afresh.
TEST(eqBandDetune, RebuildsDrawFromTheBandsOwnGenerator)
{
  ProbeBand band;
  std::srand(7);
  const int expected = std::rand();
  std::srand(7);
  const double d0 = band.Detune(0), d1 = band.Detune(1);
  band.SetSampleRate(22050);
  EXPECT_EQ(std::rand(), expected) << "the shared generator was drawn from";
  EXPECT_TRUE(band.Detune(0) != d0 || band.Detune(1) != d1);

  ProbeBand other;
  EXPECT_TRUE(other.Detune(0) != band.Detune(0) || other.Detune(1) != band.Detune(1)) << "two bands detune alike";
}

struct PeakResponseCase
{
  int rate;
  int freq;
  // dB at 20, 16, 12 and 8 kHz of the cookbook's peaking design (+6 dB, 0.7601 octaves, centre
  // 20 kHz), worked with exact sine and cosine.
  std::array<double, 4> dB;
};

class eqBandPeakAtTheLimit : public ::testing::TestWithParam<PeakResponseCase>
{
};

// A restored band centre of 20 kHz or more at an ordinary rate: the band peaks at +6 dB at 20 kHz
// with the width its Q gives, as the summary of its settings says; it does not go flat. The kit's
// designs use approximated sine and cosine, which moves the response by less than 0.02 dB here.
TEST_P(eqBandPeakAtTheLimit, RespondsAsTheWrittenDesign)
{
  const PeakResponseCase& c = GetParam();
  ProbeBand band;
  band.SetNumChans(1);
  band.SetSampleRate(c.rate);
  band.SetType(eqBand::kPeakingEQ);
  band.Enable(true);
  band.SetFreq(c.freq);
  band.SetQ(1.5);
  band.SetGainDB(6.0);
  std::vector<double> settle(static_cast<size_t>(c.rate / 10 + 512), 0.0);
  ProcessAll(band, settle);
  const std::array<double, 4> at{20000.0, 16000.0, 12000.0, 8000.0};
  for (size_t i = 0; i < at.size(); ++i)
    EXPECT_NEAR(20.0 * std::log10(band.GetMagAtFreq(at[i])), c.dB[i], 0.03)
      << "rate " << c.rate << ", centre " << c.freq << ", at " << at[i] << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, eqBandPeakAtTheLimit,
                         ::testing::Values(PeakResponseCase{44100, 20000, {6.0, 5.7333, 5.0358, 3.7050}},
                                           PeakResponseCase{44100, 24000, {6.0, 5.7333, 5.0358, 3.7050}},
                                           PeakResponseCase{48000, 20000, {6.0, 4.9294, 3.2058, 1.5909}},
                                           PeakResponseCase{96000, 20000, {6.0, 3.6669, 1.4593, 0.4945}}));

} // namespace
