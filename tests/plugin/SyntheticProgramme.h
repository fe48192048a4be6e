#pragma once
// A stereo programme whose band correlations are known: one tone per analyser band, on a 10 Hz grid
// so that every 0.1 s block holds whole periods of every tone; the right channel is the left one with
// a per-band phase offset. Over whole periods the correlation of a band is then
// sum(w_k cos phi_k) / sum(w_k), w_k being the analyser's band-pass power response at tone k; with its
// 0.24-octave bands the neighbours' weights stay below 0.016, so the band correlations are (worked
// out with the band-pass formula) 0.890, 0.492, -0.379, 0.103, 0.686, 0.312, 0.891: rounded to 0.1
// they are the phases' cosines below. The whole-band correlation is their mean, 3.0 / 7 = 0.43,
// rounded 0.4.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace SyntheticProgramme
{

constexpr std::array<double, 7> kToneHz{10000, 5000, 2500, 1250, 630, 310, 160};
constexpr std::array<double, 7> kCosines{0.9, 0.5, -0.4, 0.1, 0.7, 0.3, 0.9};
// (|minimum| - target) x 6 with targets {0.3, 0.2, 0.2, 0.2, 0.5, 0.5, 0.8}.
constexpr std::array<double, 7> kLearnedGains{3.6, 1.8, 1.2, -0.6, 1.2, -1.2, 0.6};

// The left and right samples at t seconds. The phase offsets open from mono, starting at rampStart
// and taking rampSeconds, so that no filter transient sets a minimum.
inline std::pair<double, double> Sample(double t, double rampStart, double rampSeconds)
{
  const double opened = std::clamp((t - rampStart) / rampSeconds, 0.0, 1.0);
  double l = 0.0, r = 0.0;
  for (size_t k = 0; k < kToneHz.size(); ++k)
  {
    const double phase = 2.0 * std::numbers::pi * kToneHz[k] * t;
    l += 0.1 * std::cos(phase);
    r += 0.1 * std::cos(phase + opened * std::acos(kCosines[k]));
  }
  return {l, r};
}

} // namespace SyntheticProgramme
