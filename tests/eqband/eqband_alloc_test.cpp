// Once built, the band never allocates: not in its setters, not when processing, not when it is
// rebuilt for another sample rate.
#include "eqband_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<long> gAllocations{0};
}

// GCC cannot see that every pointer freed below came from the malloc in operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
  gAllocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

namespace
{

TEST(eqBandAllocation, NothingAfterConstructionAllocates)
{
  eqBand band;
  std::vector<double> l = Noise(256, 1), r = Noise(256, 2);
  double* ch[2] = {l.data(), r.data()};

  const long before = gAllocations.load();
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
  EXPECT_EQ(gAllocations.load() - before, 0);
}

} // namespace
