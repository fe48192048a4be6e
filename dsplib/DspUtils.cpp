#include "DspUtils.h"

#include "AllFinite.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include <kiss_fft.h>

static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>) &&
                alignof(kiss_fft_cpx) == alignof(std::complex<float>),
              "std::complex<float> must share the layout of kiss_fft_cpx");

namespace DspUtils
{

namespace
{
// One reorder buffer per thread: the peak searches of two equalisers learning at the same time
// each run on their own learning thread and must not write into one another's transform.
std::vector<kiss_fft_cpx>& ReorderBuffer()
{
  thread_local std::vector<kiss_fft_cpx> buffer;
  return buffer;
}
} // namespace

bool ChannelsFinite(double* const* channels, int chans, int frames)
{
  for (int j = 0; j < chans; ++j)
    if (channels[j] != nullptr && !Velmar::Numbers::AllFinite(channels[j], frames))
      return false;
  return true;
}

void PerformFFT(std::complex<float>* data, int n)
{
  if (data == nullptr || n <= 0)
    return;
  kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
  if (cfg == nullptr)
    return;
  std::vector<kiss_fft_cpx>& reorder = ReorderBuffer();
  reorder.resize(static_cast<std::size_t>(n));
  // KissFFT writes out of place, already in natural bin order.
  kiss_fft(cfg, reinterpret_cast<const kiss_fft_cpx*>(data), reorder.data());
  std::copy(reorder.begin(), reorder.end(), reinterpret_cast<kiss_fft_cpx*>(data));
  kiss_fft_free(cfg);
}

} // namespace DspUtils
