// The band's configuration: what each setter hands to the designs, the limits, the rebuild, and
// the refusal of bad input. Expected values are worked from the formulas independently.
#include "eqband_probe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Dsp::idBandwidth;
using Dsp::idBandwidthHz;
using Dsp::idFrequency;
using Dsp::idGain;
using Dsp::idOrder;
using Dsp::idQ;
using Dsp::idSampleRate;
using Dsp::idSlope;

TEST(eqBandConfig, NewBandIsDisabledAndAMutedOrDisabledBandKeepsChangesPending)
{
  ProbeBand band;
  EXPECT_FALSE(band.IsEnabled());
  EXPECT_TRUE(band.AllPending());
  std::vector<double> l = TestNoise(64, 1), r = TestNoise(64, 2);
  // These copies show, to the bit, that a disabled band passes both channels through unchanged.
  const auto l0 = l, r0 = r;
  ProcessAll(band, l, r);
  EXPECT_EQ(l, l0);
  EXPECT_EQ(r, r0);
  // Processing a disabled band applies none of its pending changes; they still wait for the first
  // enabled block.
  EXPECT_TRUE(band.AllPending());
  EXPECT_EQ(band.GetMagAtFreq(1000.0), 1.0);

  band.Enable(true);
  // A band that is enabled but muted behaves like a disabled one: its samples, its magnitude and
  // its pending changes are all left alone.
  band.SetMute(true);
  ProcessAll(band, l, r);
  EXPECT_EQ(l, l0);
  EXPECT_EQ(band.GetMagAtFreq(1000.0), 1.0);
  EXPECT_TRUE(band.AllPending());
}

struct FreqCase
{
  int rate, hz;
  double expected;
};

TEST(eqBandConfig, FrequencyIsLimitedToTwentyHertzAndTheNyquistLimit)
{
  // Below 20 Hz the designs get 20, and above 20 kHz they get 20000. At 32000 Hz the limit is
  // Nyquist less one, 16000 − 1 = 15999. At 96 and 192 kHz the 20 kHz ceiling is the lower of the
  // two.
  const FreqCase cases[] = {{44100, 5, 20},    {44100, 30000, 20000}, {32000, 20000, 15999}, {48000, 1234, 1234},
                            {44100, -300, 20}, {96000, 22000, 20000}, {192000, 30000, 20000}};
  for (const FreqCase& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.hz);
    ProbeBand band;
    band.SetSampleRate(c.rate);
    band.SetFreq(c.hz);
    // GetFreq answers the value as set, unclamped; only the designs see the limited value.
    EXPECT_EQ(band.GetFreq(), c.hz);
    EXPECT_EQ(ParamOf(band.Normal(0), idFrequency), c.expected);
    EXPECT_EQ(ParamOf(band.Normal(1), idFrequency), c.expected);
    EXPECT_EQ(ParamOf(band.HearOnly(0), idFrequency), 8.0); // hear-only designs keep theirs
  }
}

TEST(eqBandConfig, FrequencyAndQApplyAtOnceGainAtTheNextBlockAndOnlyTheLastValue)
{
  ProbeBand band;
  band.SetNumChans(1);
  band.Enable(true);
  std::vector<double> x(16, 0.0);
  ProcessAll(band, x);
  EXPECT_FALSE(band.AnyPending());

  band.SetFreq(band.GetFreq()); // unchanged: nothing to do
  band.SetQ(band.GetQ());
  // A NaN Q or gain is dropped, as is a value equal to the current one. Nothing becomes pending,
  // and Q keeps its default of 0.707.
  band.SetQ(std::nan(""));
  band.SetGainDB(std::nan(""));
  EXPECT_FALSE(band.AnyPending());
  EXPECT_EQ(band.GetQ(), 0.707);

  band.SetFreq(2500);
  band.SetQ(1.5);
  EXPECT_FALSE(band.AnyPending());
  // Frequency and Q reach the design without waiting for a block. The width 0.7601 is the octave
  // width of Q 1.5: e = 0.5 / 2.25 = 0.2222, and log2(1 + 0.2222 + 0.4714) = log2(1.6936).
  EXPECT_EQ(ParamOf(band.Normal(), idFrequency), 2500.0);
  EXPECT_NEAR(ParamOf(band.Normal(), idBandwidth), 0.76011595534381904, 1e-12);

  band.SetGainDB(3.0);
  band.SetGainDB(-4.5);
  // Gain waits for the next Process call, and of the two values set, only the last (−4.5) is
  // applied.
  EXPECT_EQ(ParamOf(band.Normal(), idGain), 0.0);
  double* ch[1] = {x.data()};
  band.Process(ch, 0); // no samples, but the pending gain is applied
  EXPECT_EQ(ParamOf(band.Normal(), idGain), -4.5);
  EXPECT_EQ(band.GetGainDB(), -4.5);
}

// One filter type with the frequency and Q set on it. For both the normal and the hear-only
// design, it gives the parameter id to read and the value that parameter should hold.
struct QCase
{
  const char* name;
  eqBand::EFilterType type;
  int freq;
  double q;
  int normalId;
  double normalValue;
  int hearOnlyId;
  double hearOnlyValue;
};

// Lets Google Test name a failing case by its name field rather than dumping the struct's bytes.
void PrintTo(const QCase& c, std::ostream* os) { *os << c.name; }

class eqBandQ : public testing::TestWithParam<QCase>
{
};

// Among the cases, an order taken from Q rounds half up (2.5 gives 3, 3.4 gives 3). A Q of 0.1 at
// 10 kHz, normally 5.86 octaves, is cut to 2.0, which puts the edges at 5 and 20 kHz.
TEST_P(eqBandQ, ReachesTheDesignsParameter)
{
  const QCase& c = GetParam();
  ProbeBand band;
  band.SetType(c.type);
  band.SetFreq(c.freq);
  band.SetQ(c.q);
  band.GetMagAtFreq(100.0); // applies what the type change left pending
  for (int ch = 0; ch < 2; ++ch)
  {
    EXPECT_NEAR(ParamOf(band.Normal(ch), c.normalId), c.normalValue, 1e-12);
    EXPECT_NEAR(ParamOf(band.HearOnly(ch), c.hearOnlyId), c.hearOnlyValue, 1e-12);
  }
}

// Octave bandwidths log2(1 + e + sqrt(e)) with e = 0.5 / x^2: x = 1.5 -> 0.760..., x = 4.5 -> 0.241...,
// x = 0.1 -> 5.8597..., x = 0.3 -> 3.1558...
INSTANTIATE_TEST_SUITE_P(
  Types, eqBandQ,
  testing::Values(
    QCase{"LowPassQLimitedToEight", eqBand::kLowPass, 1000, 20.0, idQ, 8.0, idQ, 8.0},
    QCase{"AllPassQLimitedToATenth", eqBand::kAllPass, 1000, 0.01, idQ, 0.1, idQ, 0.1},
    QCase{"ButterworthOrderFromQRoundsHalfUp", eqBand::kButterworthLowPass, 1000, 2.5, idOrder, 3.0, idOrder, 3.0},
    QCase{"ButterworthOrderAtLeastOne", eqBand::kButterworthHighPass, 1000, 0.3, idOrder, 1.0, idOrder, 1.0},
    QCase{"PeakingFromQHearOnlyFromThreeQ", eqBand::kPeakingEQ, 1000, 1.5, idBandwidth, 0.76011595534381904,
          idBandwidth, 0.24101788551211442},
    QCase{"BandPassFromThreeQHearOnlyFromQ", eqBand::kBandPass, 1000, 1.5, idBandwidth, 0.24101788551211442,
          idBandwidth, 0.76011595534381904},
    QCase{"BandStopFromQ", eqBand::kBandStop, 1000, 1.5, idBandwidth, 0.76011595534381904, idBandwidth,
          0.24101788551211442},
    QCase{"ShelfSlopeHearOnlyQ", eqBand::kLowShelf, 1000, 0.3, idSlope, 0.3, idQ, 0.3},
    QCase{"ButterworthPeakingWidthIsTheFrequency", eqBand::kButterworthPeakingEQ, 1500, 3.0, idBandwidthHz, 1500.0,
          idBandwidthHz, 1500.0},
    QCase{"ButterworthBandPassOrder", eqBand::kButterworthBandPass, 1500, 3.4, idOrder, 3.0, idOrder, 3.0},
    QCase{"PeakingAt10kHzWideQKeepsItsUpperEdgeAt20kHz", eqBand::kPeakingEQ, 10000, 0.1, idBandwidth, 2.0, idBandwidth,
          2.0},
    QCase{"PeakingAt20HzWideQKeepsItsWidth", eqBand::kPeakingEQ, 20, 0.1, idBandwidth, 5.8597476574748777, idBandwidth,
          3.1558428234324385},
    QCase{"PeakingAt5HzKeepsItsLowerEdgeAbove1Hz", eqBand::kPeakingEQ, 5, 0.1, idBandwidth, 4.6438561897747244,
          idBandwidth, 3.1558428234324385},
    QCase{"TiltSlopeIsFixed", eqBand::kTilt, 3000, 3.0, idSlope, 0.7, idSlope, 0.7}),
  [](const auto& info) { return std::string(info.param.name); });

TEST(eqBandConfig, TiltIgnoresFrequencyAndQAndDoublesTheGain)
{
  ProbeBand band;
  band.SetType(eqBand::kTilt);
  band.SetFreq(3000);
  band.SetQ(3.0);
  band.SetGainDB(3.0);
  band.Enable(true);
  EXPECT_EQ(ParamOf(band.Normal(), idGain), -6.0); // the start set, until the next block
  std::vector<double> l(8, 0.0), r(8, 0.0);
  ProcessAll(band, l, r);
  // After a block, the tilt's corner is fixed at 700 Hz with slope 0.7 whatever frequency and Q
  // were set. The design also gets twice the set gain, so 3 dB becomes 6.
  EXPECT_EQ(ParamOf(band.Normal(), idFrequency), 700.0);
  EXPECT_EQ(ParamOf(band.Normal(), idSlope), 0.7);
  EXPECT_EQ(ParamOf(band.Normal(), idGain), 6.0);
  EXPECT_EQ(band.GetGainDB(), 3.0);
  EXPECT_EQ(band.GetQ(), 3.0);
}

TEST(eqBandConfig, GettersAnswerMinus999WhereTheDesignLacksTheParameter)
{
  // A plain band: Q and gain are set once, before any type, and must survive each type change
  // below.
  eqBand band;
  band.SetQ(2.0);
  band.SetGainDB(4.0);
  const struct
  {
    eqBand::EFilterType type;
    double q, gain;
  } cases[] = {{eqBand::kButterworthLowPass, -999.0, -999.0},
               {eqBand::kButterworthLowShelf, -999.0, 4.0},
               {eqBand::kButterworthBandPass, 2.0, -999.0},
               {eqBand::kLowPass, 2.0, -999.0},
               {eqBand::kPeakingEQ, 2.0, 4.0},
               {eqBand::kButterworthPeakingEQ, 2.0, 4.0}};
  // Butterworth low-pass has neither Q nor gain, and the Butterworth shelf has only gain.
  // Band-pass and low-pass have only Q, while both peaking types have both.
  for (const auto& c : cases)
  {
    band.SetType(c.type);
    EXPECT_EQ(band.GetType(), c.type);
    EXPECT_EQ(band.GetQ(), c.q) << c.type;
    EXPECT_EQ(band.GetGainDB(), c.gain) << c.type;
  }
}

TEST(eqBandConfig, SetSampleRateRebuildsEveryTimeKeepingTypeAndResettingTheOrder)
{
  ProbeBand band;
  band.SetType(eqBand::kButterworthLowPass);
  band.SetOrder(5);
  EXPECT_EQ(ParamOf(band.Normal(), idOrder), 5.0);

  // A rate of 0 has no meaning, so the band is built for 44100. The rebuild keeps the type, puts
  // the order back to 2 and leaves every change pending.
  band.SetSampleRate(0);
  EXPECT_EQ(ParamOf(band.Normal(), idSampleRate), 44100.0);
  EXPECT_EQ(band.GetType(), eqBand::kButterworthLowPass);
  EXPECT_EQ(band.Order(), 2);
  EXPECT_EQ(ParamOf(band.Normal(), idOrder), 2.0);
  EXPECT_TRUE(band.AllPending());

  // Each rebuild draws new detune values, each between 0 and 5; the test needs only one of the two
  // channels to differ.
  const double d0 = band.Detune(0), d1 = band.Detune(1);
  band.SetSampleRate(44100);
  EXPECT_TRUE(band.Detune(0) != d0 || band.Detune(1) != d1); // new draws
  for (int ch = 0; ch < 2; ++ch)
  {
    EXPECT_GE(band.Detune(ch), 0.0);
    EXPECT_LE(band.Detune(ch), 5.0);
  }

  band.SetSampleRate(-96000); // no meaningful rate: built for 44100 like 0
  EXPECT_EQ(ParamOf(band.Normal(), idSampleRate), 44100.0);
  band.SetSampleRate(96000);
  EXPECT_EQ(ParamOf(band.Normal(), idSampleRate), 96000.0);
  // The new rate also reaches the hear-only and tilt low-pass designs, not only the normal one.
  EXPECT_EQ(ParamOf(band.HearOnly(1), idSampleRate), 96000.0);
  EXPECT_EQ(ParamOf(band.TiltLowPass(1), idSampleRate), 96000.0);
}

TEST(eqBandConfig, TypeAndChannelCountOutsideTheTablesAreRefusedOrClamped)
{
  ProbeBand band;
  band.Enable(true);
  std::vector<double> l(32, 0.0), r(32, 0.0);
  ProcessAll(band, l, r);
  // Type numbers past either end of the table are refused outright: the type stays at its default,
  // peaking EQ, and nothing becomes pending.
  band.SetType(static_cast<eqBand::EFilterType>(15));
  band.SetType(static_cast<eqBand::EFilterType>(-1));
  EXPECT_EQ(band.GetType(), eqBand::kPeakingEQ);
  EXPECT_FALSE(band.AnyPending());

  // Channel counts are clamped into 1 to 2 rather than refused: 0 gives 1 and 7 gives 2.
  band.SetNumChans(0);
  EXPECT_EQ(band.NumChans(), 1);
  band.SetNumChans(7);
  EXPECT_EQ(band.NumChans(), 2);
  // After a negative count and a rebuild for a new rate, processing one channel must still give
  // finite samples.
  band.SetNumChans(-3);
  band.SetSampleRate(48000);
  std::vector<double> mono = TestNoise(100, 3);
  ProcessAll(band, mono);
  for (double v : mono)
    EXPECT_TRUE(std::isfinite(v));
}

// With the emulation the level of the block (seen before any mid/side coding) and the detune
// modulate frequency, Q and gain: v + (0.03 peak + 0.01 detune) v, the frequency offset taken from
// the band's frequency.
TEST(eqBandConfig, AnalogEmulationModulatesFromTheBlockPeakAndDetune)
{
  // Worked example: with a detune of 2, m = 0.015 + 0.02 = 0.035. The design then gets 1035 Hz,
  // 6.21 dB and a Q of 1.5525.
  ProbeBand band;
  band.SetSampleRate(44100);
  band.SetFreq(1000);
  band.SetQ(1.5);
  band.SetGainDB(6.0);
  band.SetSource(eqBand::kSide);
  band.EnableAnalogEmulation(true);
  band.Enable(true);
  std::vector<double> l(64, 0.5), r(64, 0.5); // no side at all, but a level of 0.5
  ProcessAll(band, l, r);
  for (int ch = 0; ch < 2; ++ch)
  {
    SCOPED_TRACE(ch);
    const double m = 0.03 * 0.5 + 0.01 * band.Detune(ch);
    EXPECT_NEAR(ParamOf(band.Normal(ch), idFrequency), 1000.0 + m * 1000.0, 1e-6);
    EXPECT_NEAR(ParamOf(band.Normal(ch), idGain), 6.0 + m * 6.0, 1e-9);
    const double q = 1.5 + m * 1.5, e = 0.5 / (q * q);
    EXPECT_NEAR(ParamOf(band.Normal(ch), idBandwidth), std::log2(1.0 + e + std::sqrt(e)), 1e-9);
    EXPECT_EQ(band.Peak(ch), 0.0);
    EXPECT_NEAR(band.Envelope(ch), 0.5, 1e-9);
  }
}

} // namespace
