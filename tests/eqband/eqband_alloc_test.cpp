// Once built, the band never allocates: not in its setters, not when processing, not when it is
// rebuilt for another sample rate.
#include "AllocationCounter.h"
#include "eqband_probe.h"

#include <gtest/gtest.h>

namespace
{

TEST(eqBandAllocation, NothingAfterConstructionAllocates)
{
  eqBand band;
  std::vector<double> l = Noise(256, 1), r = Noise(256, 2);
  double* ch[2] = {l.data(), r.data()};

  const long before = velmar_test::AllocationCount();
  for (int t = 0; t < eqBand::kNumFilterTypes; ++t)
  {
    band.SetType(static_cast<eqBand::EFilterType>(t));
    band.SetNumChans(t % 2 + 1);
    band.SetSampleRate(t % 3 == 0 ? 48000 : 96000);
    band.SetFreq(300 + 100 * t);
    band.SetQ(0.5 + 0.3 * t);
    band.SetGainDB(-6.0 + t);
    band.SetOrder(t % 8 + 1);
    band.SetSource(static_cast<eqBand::ESource>(t % 3));
    band.SetHearOnlyFilter(t % 4 == 1);
    band.EnableAnalogEmulation(t % 2 == 0);
    band.EnableSaturation(t % 3 == 1);
    band.SetSaturationAmount(1.5);
    band.SetMute(false);
    band.Enable(true);
    band.Process(ch, 256);
    band.GetMagAtFreq(1000.0);
    band.ResetState();
    (void)band.GetQ();
    (void)band.GetGainDB();
  }
  EXPECT_EQ(velmar_test::AllocationCount() - before, 0);
}

} // namespace
