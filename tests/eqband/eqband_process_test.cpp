// Processing and queries of the band: mid/side coding, hear-only, the tilt, saturation, reset,
// the response query and the glide after a build.
#include "eqband_probe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int kGlide = 4410; // floor(44100 x 0.1)

// A band set up and enabled, run past the glide from its start set.
void Settle(eqBand& band, int channels)
{
  band.Enable(true);
  std::vector<double> l(kGlide + 10, 0.0), r(kGlide + 10, 0.0);
  if (channels == 2)
    ProcessAll(band, l, r);
  else
    ProcessAll(band, l);
}

TEST(eqBandProcess, MidSourceChangesOnlyTheMid)
{
  eqBand band;
  band.SetSource(eqBand::kMid);
  band.SetFreq(1000);
  band.SetQ(1.5);
  Settle(band, 2);

  // flat at 0 dB: the input comes back
  std::vector<double> l = TestNoise(2000, 1), r = TestNoise(2000, 2);
  std::vector<double> l0 = l, r0 = r;
  ProcessAll(band, l, r);
  for (std::size_t i = 0; i < l.size(); ++i)
  {
    ASSERT_NEAR(l[i], l0[i], 1e-12) << i;
    ASSERT_NEAR(r[i], r0[i], 1e-12) << i;
  }

  band.SetGainDB(9.0);
  Settle(band, 2);
  l = l0;
  r = r0;
  ProcessAll(band, l, r);
  double midChange = 0.0;
  for (std::size_t i = 0; i < l.size(); ++i)
  {
    ASSERT_NEAR(l[i] - r[i], l0[i] - r0[i], 1e-12) << i;
    midChange = std::max(midChange, std::abs((l[i] + r[i]) - (l0[i] + r0[i])));
  }
  EXPECT_GT(midChange, 0.1);
}

TEST(eqBandProcess, SideHearOnlyPutsTheFilteredSideOnBothChannels)
{
  auto configure = [](eqBand& b) {
    b.SetFreq(3000);
    b.SetQ(0.8);
    b.SetGainDB(4.0);
    b.SetHearOnlyFilter(true);
    b.Enable(true);
  };
  eqBand stereo;
  stereo.SetSource(eqBand::kSide);
  configure(stereo);
  eqBand reference; // the same filter on the side alone
  reference.SetNumChans(1);
  configure(reference);

  const int n = 1237;
  std::vector<double> l = TestNoise(n, 4), r = TestNoise(n, 5), side(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    side[static_cast<std::size_t>(i)] = (l[static_cast<std::size_t>(i)] - r[static_cast<std::size_t>(i)]) * 0.5;
  ProcessAll(stereo, l, r, 301);
  ProcessAll(reference, side, 301);
  for (std::size_t i = 0; i < l.size(); ++i)
  {
    ASSERT_EQ(l[i], r[i]) << i;
    ASSERT_NEAR(l[i], side[i], 1e-15) << i;
  }
}

// The tilt: a high shelf of twice the gain at 700 Hz, slope 0.7, with the output scaled by
// exp(g x -0.05756462732485) = 0.70794578 for g = 6, so it swings from -3 dB to +3 dB around 700 Hz.
TEST(eqBandProcess, TiltSwingsAroundZeroDecibels)
{
  eqBand band;
  band.SetNumChans(1);
  band.SetType(eqBand::kTilt);
  band.SetGainDB(3.0);
  band.Enable(true);
  EXPECT_NEAR(band.GetMagAtFreq(20.0), 0.70888911442542912, 1e-12);
  EXPECT_NEAR(band.GetMagAtFreq(700.0), 1.0253693624825113, 1e-12);
  EXPECT_NEAR(band.GetMagAtFreq(20000.0), 1.4124555057363479, 1e-12);

  // The shelf passes DC unchanged, so a long constant input comes out at the output factor.
  std::vector<double> dc(3 * kGlide, 1.0);
  ProcessAll(band, dc);
  EXPECT_NEAR(dc.back(), 0.7079457843841428, 1e-9);
}

TEST(eqBandProcess, HearOnlyTiltUsesTheSevenHundredHertzPairAtTheBandsRate)
{
  for (int rate : {44100, 96000})
  {
    SCOPED_TRACE(rate);
    eqBand band;
    band.SetNumChans(1);
    band.SetSampleRate(rate);
    band.SetType(eqBand::kTilt);
    band.SetHearOnlyFilter(true);
    band.Enable(true);
    // RBJ low-/high-pass with Q 0.7 answer exactly Q at their frequency
    EXPECT_NEAR(band.GetMagAtFreq(700.0), 0.7, 1e-12);
    if (rate == 44100)
    {
      EXPECT_NEAR(band.GetMagAtFreq(100.0), 0.99937719450289231, 1e-12); // gain 0: low-pass
      EXPECT_NEAR(band.GetMagAtFreq(5000.0), 0.017983990900595583, 1e-12);
    }
    std::vector<double> dc(2 * rate / 10, 1.0);
    ProcessAll(band, dc);
    EXPECT_NEAR(dc.back(), 1.0, 1e-9); // the low-pass passes DC, without the output factor

    band.SetGainDB(3.0);
    if (rate == 44100)
    {
      EXPECT_NEAR(band.GetMagAtFreq(100.0), 0.020362339048770328, 1e-12); // gain above 0: high-pass
      EXPECT_NEAR(band.GetMagAtFreq(5000.0), 0.99947132209850209, 1e-12);
    }
    ProcessAll(band, dc);
    EXPECT_NEAR(dc.back(), 0.0, 1e-6);
  }
}

TEST(eqBandProcess, SaturationAfterTheFilter)
{
  eqBand band;
  band.SetNumChans(1);
  Settle(band, 1); // peaking at 0 dB: transparent
  band.EnableSaturation(true);
  std::vector<double> x = {1.0, 0.01, -1.0, 0.0};
  ProcessAll(band, x);
  EXPECT_NEAR(x[0], 0.99475026300592295, 1e-12); // tanh(0.125893) x 7.94325339772664
  EXPECT_NEAR(x[1], 0.0099999947169875335, 1e-12);
  EXPECT_NEAR(x[2], -0.99475026300592295, 1e-12);

  // An amount of 0 is the limit of the curve as the amount goes to 0: the samples pass.
  band.ResetState();
  band.SetSaturationAmount(0.0);
  x = {1.0, 0.5, -2.0};
  ProcessAll(band, x);
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_NEAR(x[1], 0.5, 1e-12);
  EXPECT_NEAR(x[2], -2.0, 1e-12);
}

TEST(eqBandProcess, MagnitudeQueryLimitsItsFrequencyAndAppliesPendingChanges)
{
  eqBand band;
  band.SetFreq(1000);
  band.SetQ(1.5);
  band.SetGainDB(6.0);
  band.Enable(true);
  // the peaking design with the approximate sine and cosine, 0.760 octaves, 6 dB
  EXPECT_NEAR(band.GetMagAtFreq(1000.0), 1.9950138187391424, 1e-12);
  EXPECT_EQ(band.GetMagAtFreq(0.5), band.GetMagAtFreq(1.0));
  EXPECT_NEAR(band.GetMagAtFreq(1.0), 1.0000002159996437, 1e-12);
  EXPECT_EQ(band.GetMagAtFreq(30000.0), band.GetMagAtFreq(20000.0));
  EXPECT_NEAR(band.GetMagAtFreq(20000.0), 1.0000235513223721, 1e-12);
}

TEST(eqBandProcess, ResetStateClearsTheFilterMemory)
{
  eqBand band;
  band.SetType(eqBand::kBandPass);
  band.SetFreq(200);
  band.SetQ(4.0);
  Settle(band, 2);
  std::vector<double> l = TestNoise(500, 6), r = TestNoise(500, 7);
  ProcessAll(band, l, r);
  std::vector<double> zl(100, 0.0), zr(100, 0.0);
  ProcessAll(band, zl, zr);
  EXPECT_NE(zl[50], 0.0); // a narrow band rings on

  ProcessAll(band, l, r);
  band.ResetState();
  std::fill(zl.begin(), zl.end(), 0.0);
  std::fill(zr.begin(), zr.end(), 0.0);
  ProcessAll(band, zl, zr);
  for (std::size_t i = 0; i < zl.size(); ++i)
  {
    EXPECT_EQ(zl[i], 0.0);
    EXPECT_EQ(zr[i], 0.0);
  }
}

// After a build the designs glide over a tenth of a second from the start set (gain -6 dB,
// 1 octave) to the band's settings, except the frequency, which is there from the first sample.
TEST(eqBandProcess, GlidesFromTheStartSetAfterABuild)
{
  eqBand band;
  band.SetNumChans(1);
  band.SetSampleRate(44100);
  band.SetFreq(1000);
  band.SetQ(1.5);
  band.SetGainDB(6.0);
  band.Enable(true);

  Dsp::SmoothedFilterDesign<Dsp::RBJ::Design::BandShelf> reference(kGlide);
  Dsp::Params p;
  p[0] = 44100;
  p[1] = 8;
  p[2] = -6;
  p[3] = 1;
  reference.setParams(p);
  p[1] = 1000;
  p[2] = 6;
  p[3] = 0.76011595534381904;
  reference.setParams(p);

  std::vector<double> x = TestNoise(2 * kGlide, 8), expected = x;
  ProcessAll(band, x, 480);
  for (int at = 0; at < 2 * kGlide; at += 1000)
  {
    double* ch[1] = {expected.data() + at};
    reference.process(std::min(1000, 2 * kGlide - at), ch);
  }
  for (std::size_t i = 0; i < x.size(); ++i)
    ASSERT_NEAR(x[i], expected[i], 1e-12) << i;
}

// The two channels of a stereo band glide in step and share their per-sample designs; each must still
// come out exactly as a one-channel band with the same settings gives it, through a rebuild, a change
// of Q and a change of gain, for the analyser's band-pass, hear-only and a Butterworth type.
TEST(eqBandProcess, StereoChannelsComeOutAsTwoMonoBandsToTheBit)
{
  for (auto [type, hearOnly] : {std::pair{eqBand::kBandPass, false}, std::pair{eqBand::kPeakingEQ, true},
                                std::pair{eqBand::kButterworthBandPass, false}})
  {
    eqBand stereo, left, right;
    for (eqBand* band : {&stereo, &left, &right})
    {
      band->SetNumChans(band == &stereo ? 2 : 1);
      band->SetSampleRate(48000);
      band->Enable(true);
      band->SetType(type);
      band->SetHearOnlyFilter(hearOnly);
      band->SetFreq(2500);
      band->SetQ(1.5);
    }
    std::vector<double> l = TestNoise(6000, 11), r = TestNoise(6000, 12), l1 = l, r1 = r;
    for (int at = 0, k = 0; at < 6000; at += 700, ++k)
    {
      const int n = std::min(700, 6000 - at);
      for (eqBand* band : {&stereo, &left, &right})
      {
        if (k == 2)
          band->SetQ(3.0);
        if (k == 4)
          band->SetGainDB(4.0);
      }
      double* ch[2] = {l.data() + at, r.data() + at};
      stereo.Process(ch, n);
      double* chL[1] = {l1.data() + at};
      double* chR[1] = {r1.data() + at};
      left.Process(chL, n);
      right.Process(chR, n);
    }
    for (std::size_t i = 0; i < l.size(); ++i)
    {
      ASSERT_EQ(l[i], l1[i]) << "type " << type << ", frame " << i;
      ASSERT_EQ(r[i], r1[i]) << "type " << type << ", frame " << i;
    }
  }
}

TEST(eqBandProcess, EveryTypeRunsFiniteInEveryMode)
{
  for (int t = 0; t < eqBand::kNumFilterTypes; ++t)
    for (eqBand::ESource source : {eqBand::kStereo, eqBand::kMid, eqBand::kSide, static_cast<eqBand::ESource>(9)})
      for (bool hearOnly : {false, true})
      {
        SCOPED_TRACE(testing::Message() << "type " << t << " source " << source << " hear-only " << hearOnly);
        eqBand band;
        band.SetType(static_cast<eqBand::EFilterType>(t));
        band.SetSource(source);
        band.SetFreq(19000);
        band.SetQ(7.0);
        band.SetGainDB(12.0);
        band.SetHearOnlyFilter(hearOnly);
        band.EnableAnalogEmulation(true);
        band.Enable(true);
        std::vector<double> l = TestNoise(700, 10), r = TestNoise(700, 11);
        ProcessAll(band, l, r, 128);
        for (std::size_t i = 0; i < l.size(); ++i)
        {
          ASSERT_TRUE(std::isfinite(l[i]) && std::abs(l[i]) < 100.0) << i;
          ASSERT_TRUE(std::isfinite(r[i]) && std::abs(r[i]) < 100.0) << i;
        }
        EXPECT_TRUE(std::isfinite(band.GetMagAtFreq(5000.0)));
      }
}

} // namespace
