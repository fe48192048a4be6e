// A band run side by side (its settled sections handed out and run by the caller) against the same
// band run through Process, through every kind of change a band goes through: to the bit.
#include "eqband_probe.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>

namespace
{

// One named change, applied to both bands in the same way; its name appears in the failure
// message.
struct Change
{
  std::string what;
  std::function<void(eqBand&)> apply;
};

// Runs a block through a band the way an owner that runs bands side by side does: the sections
// handed out, each run over its channel with the plain recursion and flushed, else Process.
bool SideBySideBlock(eqBand& band, std::vector<std::vector<double>>& x, int from, int n)
{
  // PrepareSteadyBlock fills one slot per channel and returns how many it handed out. Only a full
  // set, one section per channel, is run by hand. Any other count, zero included, sends the block
  // through Process instead.
  Dsp::SteadySection sections[eqBand::kMaxChans];
  const int channels = static_cast<int>(x.size());
  if (band.PrepareSteadyBlock(sections) == channels)
  {
    for (int ch = 0; ch < channels; ++ch)
    {
      // Each channel's state runs the n samples that start at from. It is flushed once the block
      // is done, not after each sample.
      sections[ch].state->process(x[static_cast<std::size_t>(ch)].data() + from, n, *sections[ch].section);
      sections[ch].state->flushTiny();
    }
    return true;
  }
  // Slots past the last channel stay null.
  double* ptrs[eqBand::kMaxChans] = {};
  for (int ch = 0; ch < channels; ++ch)
    ptrs[ch] = x[static_cast<std::size_t>(ch)].data() + from;
  band.Process(ptrs, n);
  return false;
}

// The reference path: every block goes through Process.
void ProcessBlock(eqBand& band, std::vector<std::vector<double>>& x, int from, int n)
{
  double* ptrs[eqBand::kMaxChans] = {};
  for (std::size_t ch = 0; ch < x.size(); ++ch)
    ptrs[ch] = x[ch].data() + from;
  band.Process(ptrs, n);
}

// The parameter is the channel count.
class eqBandSideBySide : public testing::TestWithParam<int>
{
};

TEST_P(eqBandSideBySide, MatchesProcessThroughEveryKindOfChange)
{
  const int channels = GetParam();
  // The changes run in this order, and each one builds on those before it. "unmute" lifts the
  // earlier mute, "enable" undoes "disable", and "same rate again" sets 48000 when the rate is
  // already 48000.
  const std::vector<Change> changes = {
    {"nothing", [](eqBand&) {}},
    {"gain", [](eqBand& b) { b.SetGainDB(4.5); }},
    {"frequency", [](eqBand& b) { b.SetFreq(3100); }},
    {"Q", [](eqBand& b) { b.SetQ(2.2); }},
    {"state reset", [](eqBand& b) { b.ResetState(); }},
    {"rate", [](eqBand& b) { b.SetSampleRate(48000); }},
    {"low-pass", [](eqBand& b) { b.SetType(eqBand::kLowPass); }},
    {"Butterworth low-pass", [](eqBand& b) { b.SetType(eqBand::kButterworthLowPass); }},
    {"order", [](eqBand& b) { b.SetOrder(1); }},
    {"band-pass", [](eqBand& b) { b.SetType(eqBand::kBandPass); }},
    {"hear-only on", [](eqBand& b) { b.SetHearOnlyFilter(true); }},
    {"hear-only off", [](eqBand& b) { b.SetHearOnlyFilter(false); }},
    {"mute", [](eqBand& b) { b.SetMute(true); }},
    {"unmute", [](eqBand& b) { b.SetMute(false); }},
    {"mid source", [](eqBand& b) { b.SetSource(eqBand::kMid); }},
    {"stereo source", [](eqBand& b) { b.SetSource(eqBand::kStereo); }},
    {"saturation on", [](eqBand& b) { b.EnableSaturation(true); }},
    {"saturation off", [](eqBand& b) { b.EnableSaturation(false); }},
    {"tilt", [](eqBand& b) { b.SetType(eqBand::kTilt); }},
    {"peaking", [](eqBand& b) { b.SetType(eqBand::kPeakingEQ); }},
    {"gain twice",
     [](eqBand& b) {
       b.SetGainDB(-2.0);
       b.SetGainDB(-5.0);
     }},
    {"disable", [](eqBand& b) { b.Enable(false); }},
    {"enable", [](eqBand& b) { b.Enable(true); }},
    {"same rate again", [](eqBand& b) { b.SetSampleRate(48000); }},
  };
  // Block sizes that end glides inside a block and after one, 1 and odd sizes among them.
  const int sizes[] = {1, 700, 3, 4096, 129, 1, 2000, 511, 6000};

  // Both bands get identical settings, so any difference between them comes from the path a block
  // takes.
  eqBand plain, sideBySide;
  for (eqBand* b : {&plain, &sideBySide})
  {
    b->SetNumChans(channels);
    b->SetSampleRate(44100);
    b->Enable(true);
    b->SetType(eqBand::kPeakingEQ);
    b->SetFreq(1200);
    b->SetQ(1.1);
  }
  int steadyBlocks = 0, blocks = 0;
  // The seed advances for each channel of each block, so every block gets fresh noise. a and b
  // start as copies of the same input.
  unsigned seed = 11;
  for (const Change& change : changes)
  {
    change.apply(plain);
    change.apply(sideBySide);
    for (int n : sizes)
    {
      std::vector<std::vector<double>> a;
      for (int ch = 0; ch < channels; ++ch)
        a.push_back(TestNoise(n, seed++));
      auto b = a;
      ProcessBlock(plain, a, 0, n);
      // Blocks taken the steady way are counted, to show that both paths were exercised.
      steadyBlocks += SideBySideBlock(sideBySide, b, 0, n) ? 1 : 0;
      ++blocks;
      for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
        {
          const double expected = a[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)];
          const double got = b[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)];
          // Comparing bit patterns is stricter than ==: 0.0 and -0.0 count as different here.
          ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
            << "after the change '" << change.what << "', block of " << n << ", channel " << ch << ", sample " << i;
        }
    }
  }
  // Both ways were taken, many times each.
  EXPECT_GT(steadyBlocks, blocks / 4);
  // There are 24 changes times 9 sizes, so 216 blocks. The steady count must be above 54 and below
  // 162.
  EXPECT_LT(steadyBlocks, blocks - blocks / 4);
}

INSTANTIATE_TEST_SUITE_P(Channels, eqBandSideBySide, testing::Values(1, 2));

TEST(eqBandSideBySide, NothingIsHandedOutWhereProcessDoesMoreThanFilter)
{
  // Each change is applied on its own, to a fresh band.
  const std::vector<Change> refusing = {
    {"muted", [](eqBand& b) { b.SetMute(true); }},
    {"disabled", [](eqBand& b) { b.Enable(false); }},
    {"analog emulation", [](eqBand& b) { b.EnableAnalogEmulation(true); }},
    {"saturation", [](eqBand& b) { b.EnableSaturation(true); }},
    {"hear-only", [](eqBand& b) { b.SetHearOnlyFilter(true); }},
    {"tilt", [](eqBand& b) { b.SetType(eqBand::kTilt); }},
    {"side source", [](eqBand& b) { b.SetSource(eqBand::kSide); }},
    {"Butterworth of order 4 (four sections)",
     [](eqBand& b) {
       b.SetType(eqBand::kButterworthBandPass);
       b.SetQ(4.0);
     }},
  };
  for (const Change& change : refusing)
  {
    eqBand band;
    // The channel count is left at the band's own; the assertion below expects two sections from
    // it.
    band.Enable(true);
    band.SetType(eqBand::kPeakingEQ);
    std::vector<double> l(5000, 0.0), r(5000, 0.0);
    // 5000 silent samples per side let the band settle before it is asked for sections.
    ProcessAll(band, l, r); // past the glide of the build
    Dsp::SteadySection sections[2];
    // This check is a precondition: the band hands out sections before the change, so a zero
    // afterwards comes from the change alone.
    ASSERT_EQ(band.PrepareSteadyBlock(sections), 2) << "settled, before: " << change.what;
    change.apply(band);
    // The band processes again, so any glide the change starts has run before sections are asked
    // for.
    ProcessAll(band, l, r);
    EXPECT_EQ(band.PrepareSteadyBlock(sections), 0) << change.what;
  }
}

} // namespace
