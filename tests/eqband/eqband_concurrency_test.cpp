// Bands of different plug-in instances run on different threads at once (hosts process instances
// in parallel); they share the process-wide parameter mutex and must share nothing else.
#include "eqband_probe.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

TEST(eqBandConcurrency, BandsOnSeparateThreadsDoNotInterfere)
{
  // Each thread runs the same sequence, its frequency and Q changes taking the process-wide mutex;
  // with nothing else shared the two outputs are the same to the bit.
  auto work = [](std::vector<double>& out) {
    eqBand band;
    band.SetNumChans(1);
    band.SetSampleRate(48000);
    band.SetType(eqBand::kButterworthPeakingEQ);
    band.Enable(true);
    std::vector<double> x = TestNoise(64, 3);
    for (int block = 0; block < 400; ++block)
    {
      band.SetFreq(500 + block % 50 * 20);
      band.SetQ(1.0 + block % 7);
      band.SetGainDB(block % 13 - 6.0);
      double* ch[1] = {x.data()};
      band.Process(ch, 64);
      out.insert(out.end(), x.begin(), x.end());
    }
  };
  std::vector<double> a, b;
  std::thread ta(work, std::ref(a)), tb(work, std::ref(b));
  ta.join();
  tb.join();
  ASSERT_EQ(a.size(), 400u * 64u);
  EXPECT_EQ(a, b);
}

} // namespace
