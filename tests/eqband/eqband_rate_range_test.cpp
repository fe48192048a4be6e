// The band across the whole range of sample rates a host may run: high bands at low rates, where
// the band frequency meets the Nyquist limit, and rates of a few hertz. Expected bandwidths are
// worked from the octave formula by hand.
#include "eqband_probe.h"

#include "AllFinite.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using Velmar::Numbers::AllFinite;

// Octaves whose edges have the given Q: log2(1 + e + sqrt(e)), e = 1 / (2 q^2).
double OctavesFromQ(double q)
{
  const double e = 0.5 / (q * q);
  return std::log2(1.0 + e + std::sqrt(e));
}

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
  EXPECT_NEAR(ParamOf(band.Normal(), Dsp::idBandwidth), c.bandwidth, 1e-12);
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
                    // sin(w0) sinh(ln 2 / 2 x bw x w0 / sin(w0)) overflows there (its argument is
                    // about 0.13 x rate at Q 1.5), so the band is at its floor.
                    EdgeCase{"centre_at_the_limit_at_20k", 20000, 10000, 9999.0, 0.000001},
                    EdgeCase{"centre_at_the_limit_at_16k", 16000, 10000, 7999.0, 0.000001},
                    EdgeCase{"centre_at_the_limit_at_8k", 8000, 5000, 3999.0, 0.000001},
                    // At 4 kHz the argument is 527 and the term finite: the width stays.
                    EdgeCase{"centre_at_the_limit_at_4k", 4000, 5000, 1999.0, OctavesFromQ(1.5)}),
  [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.what); });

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
