// A band ends where its values say, whatever the order its setters ran in: moved there from other
// settings after it processed audio, with or without blocks between the setters, it filters exactly
// as a fresh band given the same values once both have glided there.
#include "eqband_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{

enum class Setter
{
  Rate,
  Type,
  Freq,
  Q,
  Gain,
  Order
};

struct Values
{
  int rate;
  eqBand::EFilterType type;
  int freq;
  double q;
  double gain;
  int order;
};

void Apply(eqBand& band, Setter s, const Values& v)
{
  switch (s)
  {
  case Setter::Rate:
    band.SetSampleRate(v.rate);
    break;
  case Setter::Type:
    band.SetType(v.type);
    break;
  case Setter::Freq:
    band.SetFreq(v.freq);
    break;
  case Setter::Q:
    band.SetQ(v.q);
    break;
  case Setter::Gain:
    band.SetGainDB(v.gain);
    break;
  case Setter::Order:
    band.SetOrder(v.order);
    break;
  }
}

void Through(eqBand& band, const std::vector<double>& input, std::vector<double>& output)
{
  output = input;
  ProcessAll(band, output, 256);
}

// Each setter first and each last at least once; the side equaliser hands a band its gain, then its
// frequency, then its Q; "Q, then the frequency" is what a restore that moves a band does.
const std::vector<std::vector<Setter>> kOrders = {
  {Setter::Rate, Setter::Type, Setter::Gain, Setter::Freq, Setter::Q, Setter::Order},
  {Setter::Rate, Setter::Type, Setter::Q, Setter::Gain, Setter::Order, Setter::Freq},
  {Setter::Freq, Setter::Q, Setter::Gain, Setter::Type, Setter::Order, Setter::Rate},
  {Setter::Type, Setter::Freq, Setter::Rate, Setter::Q, Setter::Order, Setter::Gain},
  {Setter::Order, Setter::Gain, Setter::Q, Setter::Freq, Setter::Rate, Setter::Type},
  {Setter::Q, Setter::Rate, Setter::Order, Setter::Type, Setter::Gain, Setter::Freq},
};

const char* kSetterNames[] = {"rate", "type", "freq", "Q", "gain", "order"};

std::string Describe(const std::vector<Setter>& order, bool blocksBetween)
{
  std::string text;
  for (Setter s : order)
    text += std::string(text.empty() ? "" : ", ") + kSetterNames[static_cast<int>(s)];
  return text + (blocksBetween ? " (a block after each)" : "");
}

struct Final
{
  int rate;
  int freq;
};

void PrintTo(const Final& f, std::ostream* os) { *os << f.freq << " Hz at " << f.rate << " Hz"; }

class eqBandSetterOrder : public ::testing::TestWithParam<Final>
{
};

// Every type, every order: at the top of the range (where the width depends on the frequency for
// the band types) and at an ordinary centre, at a low, a middle and an ordinary rate.
TEST_P(eqBandSetterOrder, EndsAsAFreshBandGivenTheSameValues)
{
  const Final& f = GetParam();
  const std::vector<double> noise = TestNoise(512, 11);
  const std::vector<double> glide(static_cast<size_t>(f.rate / 10 + 256), 0.0);
  int compared = 0;
  for (int t = 0; t < eqBand::kNumFilterTypes; ++t)
  {
    const auto type = static_cast<eqBand::EFilterType>(t);
    const Values target{f.rate, type, f.freq, 1.5, 6.0, 4};
    // Where the band comes from: another type, frequency, Q, gain and order, at 44.1 kHz.
    const Values start{44100, static_cast<eqBand::EFilterType>((t + 7) % eqBand::kNumFilterTypes), 1000, 0.6, -3.0, 3};

    ProbeBand fresh;
    fresh.SetNumChans(1);
    fresh.SetSampleRate(target.rate);
    fresh.Enable(true);
    for (Setter s : {Setter::Type, Setter::Freq, Setter::Q, Setter::Gain, Setter::Order})
      Apply(fresh, s, target);
    std::vector<double> expected, out;
    Through(fresh, glide, out);
    fresh.ResetState();
    Through(fresh, noise, expected);

    for (const auto& order : kOrders)
      for (bool blocksBetween : {false, true})
      {
        ProbeBand band;
        band.SetNumChans(1);
        band.Enable(true);
        for (Setter s : {Setter::Rate, Setter::Type, Setter::Freq, Setter::Q, Setter::Gain, Setter::Order})
          Apply(band, s, start);
        Through(band, noise, out);
        for (Setter s : order)
        {
          Apply(band, s, target);
          if (blocksBetween)
            Through(band, noise, out);
        }
        Through(band, glide, out);
        band.ResetState();
        Through(band, noise, out);
        ASSERT_EQ(out, expected) << "type " << t << ", " << f.freq << " Hz at " << f.rate << " Hz, set in the order "
                                 << Describe(order, blocksBetween);
        ++compared;
      }
  }
  EXPECT_EQ(compared, eqBand::kNumFilterTypes * static_cast<int>(kOrders.size()) * 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, eqBandSetterOrder,
                         ::testing::Values(Final{8000, 20000}, Final{22050, 20000}, Final{48000, 20000},
                                           Final{8000, 3000}, Final{22050, 3000}, Final{48000, 3000}),
                         [](const auto& info) {
                           return std::to_string(info.param.freq) + "Hz_at_" + std::to_string(info.param.rate);
                         });

} // namespace
