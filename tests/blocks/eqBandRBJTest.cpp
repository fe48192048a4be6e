#include "eqBandRBJ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "Signals.h"

namespace
{

constexpr double kRate = 44100.0;

using Channels = std::vector<std::vector<double>>;

void Filter(eqBandRBJ& band, Channels& channels)
{
  std::vector<double*> pointers;
  for (auto& channel : channels)
    pointers.push_back(channel.data());
  band.Process(pointers.data(), static_cast<int>(channels[0].size()));
}

Channels Stereo(const std::vector<double>& signal) { return {signal, signal}; }

std::vector<double> Noise(std::size_t frames)
{
  std::vector<double> out(frames);
  unsigned state = 12345u;
  for (double& v : out)
  {
    state = state * 1664525u + 1013904223u;
    v = static_cast<double>(state) / 4294967296.0 - 0.5;
  }
  return out;
}

// Steady-state gain of a band for a cosine at probe Hz (0 = DC, 22050 = Nyquist).
double SteadyGain(eqBandRBJ& band, double probe)
{
  const std::size_t frames = 44100;
  std::vector<double> x(frames);
  for (std::size_t i = 0; i < frames; ++i)
    x[i] = std::cos(2.0 * std::numbers::pi * probe * static_cast<double>(i) / kRate);
  Channels channels{x, x};
  Filter(band, channels);
  if (probe == 0.0 || probe == kRate / 2.0)
    return std::fabs(channels[0].back());
  return blocks_test::AmplitudeAt(channels[0], probe, kRate, 22100, frames);
}

struct ResponseCase
{
  const char* name;
  eqBandRBJ::EFilterType type;
  double q;
  double gainDB;
  double probe;
  double expected; // closed form of the cookbook design at the probe
};

class BandResponse : public testing::TestWithParam<ResponseCase>
{
};

TEST_P(BandResponse, MatchesCookbookClosedForm)
{
  const ResponseCase& c = GetParam();
  eqBandRBJ band;
  band.SetType(c.type);
  band.SetFreq(441);
  band.SetQ(c.q);
  band.SetGainDB(c.gainDB);
  band.Enable(true);
  EXPECT_NEAR(SteadyGain(band, c.probe), c.expected, 1e-6 * c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
  Designs, BandResponse,
  testing::Values(
    // Low-pass and high-pass: |H(w0)| = Q.
    ResponseCase{"lowpass", eqBandRBJ::kLowPass, 0.707, 0.0, 441.0, 0.707},
    ResponseCase{"highpass", eqBandRBJ::kHighPass, 2.0, 0.0, 441.0, 2.0},
    // Peaking: A^2 at the centre, A = 10^(gain/40).
    ResponseCase{"peaking", eqBandRBJ::kPeakingEQ, 0.707, 6.0, 441.0, std::pow(10.0, 6.0 / 20.0)},
    // Shelves: A^2 at DC (low) and at Nyquist (high).
    ResponseCase{"lowshelf", eqBandRBJ::kLowShelf, 0.707, 6.0, 0.0, std::pow(10.0, 6.0 / 20.0)},
    ResponseCase{"highshelf", eqBandRBJ::kHighShelf, 0.707, -6.0, 22050.0, std::pow(10.0, -6.0 / 20.0)},
    // Constant-skirt band-pass: the peak equals Q, so Q 0.5 peaks at -6 dB.
    ResponseCase{"bandpass", eqBandRBJ::kBandPass, 0.5, 0.0, 441.0, 0.5}),
  [](const testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

TEST(EqBandRBJ, FreshBandIsDisabledAndDefaultsPassAudioUnchanged)
{
  eqBandRBJ band;
  band.SetGainDB(12.0);
  const std::vector<double> input = Noise(2048);
  Channels channels = Stereo(input);
  Filter(band, channels);
  EXPECT_EQ(channels[0], input);

  eqBandRBJ flat;
  flat.Enable(true);
  Filter(flat, channels);
  for (std::size_t i = 0; i < input.size(); ++i)
    ASSERT_NEAR(channels[1][i], input[i], 1e-12);

  flat.SetMute(true);
  flat.SetGainDB(12.0);
  Filter(flat, channels);
  EXPECT_NEAR(channels[0][100], input[100], 1e-12) << "a muted band processes nothing";
}

TEST(EqBandRBJ, SettingStepsOfAThousandthOrLessAreIgnored)
{
  eqBandRBJ band;
  band.SetGainDB(0.001);
  EXPECT_EQ(band.GetGainDB(), 0.0);
  band.SetGainDB(0.0011);
  EXPECT_EQ(band.GetGainDB(), 0.0011);
  band.SetQ(0.7075);
  EXPECT_EQ(band.GetQ(), 0.707);
  band.SetQ(std::nan(""));
  EXPECT_EQ(band.GetQ(), 0.707);
  band.SetQ(0.7081);
  EXPECT_EQ(band.GetQ(), 0.7081);
}

TEST(EqBandRBJ, ChannelCountLimitsWhatIsFiltered)
{
  const std::vector<double> input = Noise(512);
  struct Case
  {
    int chans;
    bool left, right;
  } cases[] = {{5, true, true}, {2, true, true}, {1, true, false}, {0, false, false}, {-3, false, false}};
  for (const Case& c : cases)
  {
    eqBandRBJ band;
    band.SetGainDB(9.0);
    band.Enable(true);
    band.SetNumChans(c.chans);
    Channels channels = Stereo(input);
    Filter(band, channels);
    EXPECT_EQ(channels[0] != input, c.left) << c.chans;
    EXPECT_EQ(channels[1] != input, c.right) << c.chans;
  }
}

// Feeds the same noise through two bands that differ only in Q.
bool SameOutputForQ(eqBandRBJ::EFilterType type, double q1, double q2)
{
  const std::vector<double> input = Noise(1024);
  Channels a = Stereo(input), b = Stereo(input);
  for (auto [q, channels] : {std::pair{q1, &a}, std::pair{q2, &b}})
  {
    eqBandRBJ band;
    band.SetType(type);
    band.SetFreq(2000);
    band.SetGainDB(6.0);
    band.SetQ(q);
    band.Enable(true);
    Filter(band, *channels);
  }
  return a == b;
}

TEST(EqBandRBJ, OnlyShelvesLimitQToTheRangeTenthToTen)
{
  for (auto type : {eqBandRBJ::kLowShelf, eqBandRBJ::kHighShelf})
  {
    EXPECT_TRUE(SameOutputForQ(type, 0.05, 0.1));
    EXPECT_TRUE(SameOutputForQ(type, 20.0, 10.0));
    EXPECT_FALSE(SameOutputForQ(type, 0.5, 1.0));
  }
  for (auto type : {eqBandRBJ::kPeakingEQ, eqBandRBJ::kLowPass, eqBandRBJ::kHighPass, eqBandRBJ::kBandPass})
  {
    EXPECT_FALSE(SameOutputForQ(type, 0.05, 0.1));
    EXPECT_FALSE(SameOutputForQ(type, 20.0, 10.0));
  }
}

TEST(EqBandRBJ, UnknownTypeBypassesAndReturningKeepsTheFilterHistory)
{
  const std::vector<double> noise = Noise(1536);
  const std::vector<double> first(noise.begin(), noise.begin() + 512);
  const std::vector<double> middle(noise.begin() + 512, noise.begin() + 1024);
  const std::vector<double> last(noise.begin() + 1024, noise.end());

  auto makeBand = [] {
    auto band = std::make_unique<eqBandRBJ>();
    band->SetGainDB(6.0);
    band->SetFreq(3000);
    band->Enable(true);
    return band;
  };
  auto reference = makeBand();
  auto switched = makeBand();

  Channels a = Stereo(first), b = Stereo(first);
  Filter(*reference, a);
  Filter(*switched, b);

  switched->SetType(static_cast<eqBandRBJ::EFilterType>(3));
  EXPECT_EQ(switched->GetType(), 3);
  Channels untouched = Stereo(middle);
  Filter(*switched, untouched);
  EXPECT_EQ(untouched[0], middle);

  // Back on the peaking design, the band continues from the history the first block left.
  switched->SetType(eqBandRBJ::kPeakingEQ);
  a = Stereo(last);
  b = Stereo(last);
  Filter(*reference, a);
  Filter(*switched, b);
  EXPECT_EQ(a, b);
}

// A band of each design, built at the given settings and enabled.
constexpr eqBandRBJ::EFilterType kDesigns[] = {eqBandRBJ::kLowPass,  eqBandRBJ::kHighPass,  eqBandRBJ::kPeakingEQ,
                                               eqBandRBJ::kLowShelf, eqBandRBJ::kHighShelf, eqBandRBJ::kBandPass};

std::unique_ptr<eqBandRBJ> MakeBand(eqBandRBJ::EFilterType type, int rate = 44100, int freq = 1000, double q = 0.707,
                                    double gainDB = 6.0)
{
  auto band = std::make_unique<eqBandRBJ>();
  band->SetSampleRate(rate);
  band->SetType(type);
  band->SetFreq(freq);
  band->SetQ(q);
  band->SetGainDB(gainDB);
  band->Enable(true);
  return band;
}

// Filters a signal on both channels (both filtered alike) in blocks of 512 frames; returns channel 0.
std::vector<double> FilterAll(eqBandRBJ& band, const std::vector<double>& input)
{
  Channels channels = Stereo(input);
  for (std::size_t start = 0; start < input.size(); start += 512)
  {
    double* pointers[2] = {channels[0].data() + start, channels[1].data() + start};
    band.Process(pointers, static_cast<int>(std::min<std::size_t>(512, input.size() - start)));
  }
  return channels[0];
}

bool AllFiniteAndBelow(const std::vector<double>& x, double bound)
{
  return std::all_of(x.begin(), x.end(), [bound](double v) { return std::fabs(v) < bound; });
}

// A reset leaves the band as a fresh one: the next block is filtered from silence, also after a
// block that left the history non-finite.
TEST(EqBandRBJ, ResetStateStartsTheBandAfresh)
{
  const std::vector<double> first = Noise(1024);
  const std::vector<double> next(first.rbegin(), first.rend());
  for (auto type : kDesigns)
  {
    auto fresh = MakeBand(type);
    auto played = MakeBand(type);
    FilterAll(*played, first);
    played->ResetState();
    EXPECT_EQ(FilterAll(*played, next), FilterAll(*fresh, next)) << type;

    // A Q of 0 tried for one block, put back, reset.
    auto tried = MakeBand(type);
    tried->SetQ(0.0);
    FilterAll(*tried, first);
    tried->SetQ(0.707);
    tried->ResetState();
    auto again = MakeBand(type);
    EXPECT_EQ(FilterAll(*tried, next), FilterAll(*again, next)) << type;
  }
}

// One sample that is not a number or infinite, or one so far beyond any audio level that the history
// is still beyond it at the end of the block, poisons the block it is in, not the next one: that is
// filtered as a fresh band filters it, wherever the sample was.
TEST(EqBandRBJ, ABadSampleIsForgottenByTheNextBlock)
{
  const std::vector<double> noise = Noise(1024);
  const std::vector<double> first(noise.begin(), noise.begin() + 512);
  const std::vector<double> next(noise.begin() + 512, noise.end());
  for (auto type : kDesigns)
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, -1e300})
      for (std::size_t at : {0u, 200u, 511u})
      {
        auto band = MakeBand(type);
        std::vector<double> poisoned = first;
        poisoned[at] = bad;
        FilterAll(*band, poisoned);
        auto fresh = MakeBand(type);
        EXPECT_EQ(FilterAll(*band, next), FilterAll(*fresh, next)) << type << " " << bad << " at " << at;
      }
}

struct BadSetting
{
  const char* name;
  void (*apply)(eqBandRBJ&);
};

// Settings no filter can take are refused: the band stays as it was.
TEST(EqBandRBJ, SettingsNoFilterCanTakeAreRefused)
{
  const BadSetting settings[] = {
    {"Q 0", [](eqBandRBJ& b) { b.SetQ(0.0); }},
    {"Q -1", [](eqBandRBJ& b) { b.SetQ(-1.0); }},
    {"Q nan", [](eqBandRBJ& b) { b.SetQ(std::nan("")); }},
    {"Q inf", [](eqBandRBJ& b) { b.SetQ(HUGE_VAL); }},
    {"rate 0", [](eqBandRBJ& b) { b.SetSampleRate(0); }},
    {"rate -44100", [](eqBandRBJ& b) { b.SetSampleRate(-44100); }},
    {"frequency -1", [](eqBandRBJ& b) { b.SetFreq(-1); }},
    {"frequency INT_MIN", [](eqBandRBJ& b) { b.SetFreq(INT_MIN); }},
    {"gain nan", [](eqBandRBJ& b) { b.SetGainDB(std::nan("")); }},
    {"gain inf", [](eqBandRBJ& b) { b.SetGainDB(HUGE_VAL); }},
    {"gain -inf", [](eqBandRBJ& b) { b.SetGainDB(-HUGE_VAL); }},
  };
  const std::vector<double> input = Noise(4096);
  for (auto type : kDesigns)
    for (const BadSetting& setting : settings)
    {
      auto band = MakeBand(type);
      setting.apply(*band);
      EXPECT_EQ(band->GetQ(), 0.707) << setting.name;
      EXPECT_EQ(band->GetFreq(), 1000) << setting.name;
      EXPECT_EQ(band->GetGainDB(), 6.0) << setting.name;
      auto untouched = MakeBand(type);
      EXPECT_EQ(FilterAll(*band, input), FilterAll(*untouched, input)) << type << " " << setting.name;
    }
}

// Values any filter can take but none can be designed at in double precision (a Q or gain so
// large or small that the poles reach the unit circle, a frequency of 0 Hz or far past half the
// rate, a rate far above any audio rate) leave every design finite.
TEST(EqBandRBJ, ExtremeValuesKeepEveryDesignFinite)
{
  const BadSetting settings[] = {
    {"Q 1e-320", [](eqBandRBJ& b) { b.SetQ(1e-320); }},
    {"Q 1e300", [](eqBandRBJ& b) { b.SetQ(1e300); }},
    {"gain 1e300", [](eqBandRBJ& b) { b.SetGainDB(1e300); }},
    {"gain -1e300", [](eqBandRBJ& b) { b.SetGainDB(-1e300); }},
    {"frequency 0", [](eqBandRBJ& b) { b.SetFreq(0); }},
    {"frequency INT_MAX", [](eqBandRBJ& b) { b.SetFreq(INT_MAX); }},
    {"rate INT_MAX", [](eqBandRBJ& b) { b.SetSampleRate(INT_MAX); }},
    {"rate 1", [](eqBandRBJ& b) { b.SetSampleRate(1); }},
  };
  std::vector<double> input = Noise(44100);
  for (auto type : kDesigns)
    for (const BadSetting& setting : settings)
      for (double q : {0.1, 0.707, 10.0})
      {
        auto band = MakeBand(type, 44100, 1000, q);
        setting.apply(*band);
        EXPECT_TRUE(std::isfinite(band->GetQ()) && band->GetQ() > 0.0) << setting.name;
        EXPECT_TRUE(std::isfinite(band->GetGainDB())) << setting.name;
        const std::vector<double> out = FilterAll(*band, input);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); }))
          << type << " " << setting.name << " Q " << q;
      }
}

// A band set at or past half the rate is the same band 1 Hz below it: bit for bit the band set
// there directly, stable, finite.
TEST(EqBandRBJ, BandPastTheLimitIsTheBandAtTheLimit)
{
  for (int rate : {8000, 12000, 44100})
  {
    const std::vector<double> input = Noise(static_cast<std::size_t>(rate));
    for (auto type : kDesigns)
    {
      auto atLimit = MakeBand(type, rate, rate / 2 - 1);
      const std::vector<double> expected = FilterAll(*atLimit, input);
      EXPECT_TRUE(AllFiniteAndBelow(expected, 100.0)) << type << " at " << rate;
      for (int freq : {rate / 2, rate / 2 + 1, 6400, 30000, INT_MAX})
      {
        if (freq < rate / 2)
          continue;
        auto past = MakeBand(type, rate, freq);
        EXPECT_EQ(FilterAll(*past, input), expected) << type << " " << freq << " Hz at " << rate;
        EXPECT_EQ(past->GetFreq(), freq) << "the setting is kept";
      }
    }
  }
}

// --- responses across the band -------------------------------------------------------------

// The cookbook designs are the bilinear transforms of analogue prototypes, warped so that the
// corner lands on f0: the digital response at f equals the prototype's at
// s = j tan(pi f / rate) / tan(pi f0 / rate).
std::complex<double> Prototype(eqBandRBJ::EFilterType type, std::complex<double> s, double q, double gainDB)
{
  const double A = std::pow(10.0, gainDB / 40.0);
  const double rootA = std::sqrt(A);
  switch (type)
  {
  case eqBandRBJ::kLowPass:
    return 1.0 / (s * s + s / q + 1.0);
  case eqBandRBJ::kHighPass:
    return s * s / (s * s + s / q + 1.0);
  case eqBandRBJ::kBandPass:
    return s / (s * s + s / q + 1.0);
  case eqBandRBJ::kPeakingEQ:
    return (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0);
  case eqBandRBJ::kLowShelf:
    return A * (s * s + (rootA / q) * s + A) / (A * s * s + (rootA / q) * s + 1.0);
  case eqBandRBJ::kHighShelf:
    return A * (A * s * s + (rootA / q) * s + 1.0) / (s * s + (rootA / q) * s + A);
  }
  return 1.0;
}

// Steady-state gain for a cosine at probe Hz, measured over the second half of one second.
double SteadyGainAt(eqBandRBJ& band, double probe, int rate)
{
  const auto frames = static_cast<std::size_t>(rate);
  std::vector<double> x(frames);
  for (std::size_t i = 0; i < frames; ++i)
    x[i] = std::cos(2.0 * std::numbers::pi * probe * static_cast<double>(i) / rate);
  Channels channels{x, x};
  Filter(band, channels);
  return blocks_test::AmplitudeAt(channels[0], probe, rate, frames / 2, frames);
}

struct SweepCase
{
  const char* name;
  eqBandRBJ::EFilterType type;
  double gainDB;
};

class BandSweep : public testing::TestWithParam<std::tuple<SweepCase, int>>
{
};

// Two octaves either side of a 1 kHz corner, at three Q values and three rates: the shelves'
// midpoint (half the gain at f0) and their slope, steeper with Q, the passes' skirts, the
// peaking band's flanks.
TEST_P(BandSweep, FollowsTheWarpedPrototype)
{
  const auto& [c, rate] = GetParam();
  constexpr double kF0 = 1000.0;
  for (double q : {0.3, 0.707, 2.0})
  {
    for (double probe : {250.0, 500.0, 1000.0, 2000.0, 4000.0})
    {
      const double omega = std::tan(std::numbers::pi * probe / rate) / std::tan(std::numbers::pi * kF0 / rate);
      const double expected = std::abs(Prototype(c.type, {0.0, omega}, q, c.gainDB));
      eqBandRBJ fresh; // each probe from silence
      fresh.SetSampleRate(rate);
      fresh.SetType(c.type);
      fresh.SetFreq(static_cast<int>(kF0));
      fresh.SetQ(q);
      fresh.SetGainDB(c.gainDB);
      fresh.Enable(true);
      EXPECT_NEAR(SteadyGainAt(fresh, probe, rate), expected, 1e-6 + 1e-5 * expected)
        << c.name << " Q " << q << " at " << probe << " Hz, rate " << rate;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Designs, BandSweep,
                         testing::Combine(testing::Values(SweepCase{"lowpass", eqBandRBJ::kLowPass, 0.0},
                                                          SweepCase{"highpass", eqBandRBJ::kHighPass, 0.0},
                                                          SweepCase{"bandpass", eqBandRBJ::kBandPass, 0.0},
                                                          SweepCase{"peaking", eqBandRBJ::kPeakingEQ, 9.0},
                                                          SweepCase{"lowshelf", eqBandRBJ::kLowShelf, 12.0},
                                                          SweepCase{"highshelf", eqBandRBJ::kHighShelf, -12.0}),
                                          testing::Values(44100, 48000, 96000)),
                         [](const testing::TestParamInfo<std::tuple<SweepCase, int>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The shelves' midpoint: at f0 a shelf has half its gain in dB, whatever Q; Q sets how fast it
// gets there (at f0 / 2 a low shelf of Q 2 is further along than one of Q 0.3).
TEST(EqBandRBJ, ShelfMidpointIsHalfTheGainAndQSetsTheSlope)
{
  const auto gainAt = [](eqBandRBJ::EFilterType type, double q, double probe) {
    eqBandRBJ band;
    band.SetType(type);
    band.SetFreq(1000);
    band.SetQ(q);
    band.SetGainDB(12.0);
    band.Enable(true);
    return 20.0 * std::log10(SteadyGainAt(band, probe, 44100));
  };
  for (auto type : {eqBandRBJ::kLowShelf, eqBandRBJ::kHighShelf})
    for (double q : {0.3, 0.707, 2.0})
      EXPECT_NEAR(gainAt(type, q, 1000.0), 6.0, 1e-4) << type << " Q " << q;
  EXPECT_GT(gainAt(eqBandRBJ::kLowShelf, 2.0, 500.0), gainAt(eqBandRBJ::kLowShelf, 0.3, 500.0) + 2.0);
  EXPECT_GT(gainAt(eqBandRBJ::kHighShelf, 2.0, 2000.0), gainAt(eqBandRBJ::kHighShelf, 0.3, 2000.0) + 2.0);
}

// At low rates a band aimed past half the rate responds as the warped prototype of the band at the
// limit, rate / 2 - 1 Hz (measured over the second of two seconds, whole periods of each probe):
// a peaking band, a high shelf and a low-pass leave the spectrum below them as it is, with no
// broadband gain and no silence.
TEST(EqBandRBJ, BandAimedPastTheLimitRespondsAsTheBandAtTheLimit)
{
  for (int rate : {8000, 11025, 12000})
  {
    const double f0 = rate / 2.0 - 1.0;
    for (auto type : kDesigns)
      for (double probe : {200.0, 1000.0, 2000.0})
      {
        const auto frames = static_cast<std::size_t>(2 * rate);
        std::vector<double> x(frames);
        for (std::size_t i = 0; i < frames; ++i)
          x[i] = std::cos(2.0 * std::numbers::pi * probe * static_cast<double>(i) / rate);
        auto band = MakeBand(type, rate, 6400, 0.707, 12.0);
        const double gain = blocks_test::AmplitudeAt(FilterAll(*band, x), probe, rate, frames / 2, frames);
        const double omega = std::tan(std::numbers::pi * probe / rate) / std::tan(std::numbers::pi * f0 / rate);
        const double expected = std::abs(Prototype(type, {0.0, omega}, 0.707, 12.0));
        EXPECT_NEAR(gain, expected, 1e-6 + 1e-5 * expected) << type << " at " << probe << " Hz, rate " << rate;
        const bool leavesTheLowSpectrum =
          type == eqBandRBJ::kPeakingEQ || type == eqBandRBJ::kHighShelf || type == eqBandRBJ::kLowPass;
        if (probe == 200.0 && leavesTheLowSpectrum)
        {
          EXPECT_NEAR(20.0 * std::log10(gain), 0.0, 0.01) << type << " at " << rate;
        }
      }
  }
}

} // namespace
