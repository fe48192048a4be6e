#include "DemoProgramme.h"

#include "CorrelationMeter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace VelmarHost
{

namespace
{

// A pair of tones around the centre of each of the analyser's bands.
constexpr auto kBandCentres = Velmar::CorrelationMeter::kDefaultBandFreqs;
// Every tone lies on a grid of 48000 / (512 x 16) Hz, which makes the programme periodic in 16
// blocks of the default size.
constexpr double kGridHz = 48000.0 / (512.0 * 16.0);
constexpr double kMidAmplitude = 0.05;
constexpr double kFadeInSeconds = 0.05;
constexpr double kSideStartSeconds = 0.5;
constexpr double kSideRampSeconds = 2.0;
constexpr double kFadeOutSeconds = 0.3;

double GridFrequency(double hz) { return std::round(hz / kGridHz) * kGridHz; }

} // namespace

DemoProgramme::DemoProgramme() : mTotalFrames(static_cast<int64_t>(kSeconds * kSampleRate))
{
  // L = mid + side, R = mid - side with uncorrelated mid and side of powers M and S gives a
  // correlation of (M - S) / (M + S); so S / M = (1 - c) / (1 + c).
  size_t t = 0;
  for (size_t band = 0; band < kBandCentres.size(); ++band)
  {
    const double c = kBandCorrelations[band];
    const double sideAmplitude = kMidAmplitude * std::sqrt((1.0 - c) / (1.0 + c));
    const double centre = kBandCentres[band];
    const double spread = centre / 32.0;
    const double freqs[4] = {GridFrequency(centre - spread), GridFrequency(centre + spread),
                             GridFrequency(centre - 0.5 * spread), GridFrequency(centre + 0.5 * spread)};
    for (int k = 0; k < 4; ++k)
    {
      const bool side = k >= 2;
      mTones[t++] = Tone{2.0 * std::numbers::pi * freqs[k] / kSampleRate,
                         (side ? sideAmplitude : kMidAmplitude) / std::sqrt(2.0), side};
    }
  }
}

double DemoProgramme::Envelope(int64_t frame, bool side) const
{
  const double t = static_cast<double>(frame) / kSampleRate;
  const double end = static_cast<double>(mTotalFrames) / kSampleRate;
  const double fade = std::clamp(std::min(t / kFadeInSeconds, (end - t) / kFadeOutSeconds), 0.0, 1.0);
  if (!side)
    return fade;
  const double ramp = std::clamp((t - kSideStartSeconds) / kSideRampSeconds, 0.0, 1.0);
  return fade * ramp;
}

int DemoProgramme::Read(double* const* channels, int maxFrames)
{
  const int frames = static_cast<int>(std::clamp<int64_t>(mTotalFrames - mPosition, 0, maxFrames));
  for (int i = 0; i < frames; ++i)
  {
    const int64_t frame = mPosition + i;
    const double midEnvelope = Envelope(frame, false);
    const double sideEnvelope = Envelope(frame, true);
    double mid = 0.0;
    double side = 0.0;
    for (const Tone& tone : mTones)
    {
      const double value = tone.amplitude * std::sin(tone.phaseStep * static_cast<double>(frame));
      (tone.side ? side : mid) += value;
    }
    mid *= midEnvelope;
    side *= sideEnvelope;
    channels[0][i] = mid + side;
    channels[1][i] = mid - side;
  }
  mPosition += frames;
  return frames;
}

} // namespace VelmarHost
