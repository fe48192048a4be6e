#include "Material.h"

#include "Dsp/Biquad.h"
#include "Dsp/Butterworth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace VelmarMeasure
{

namespace
{

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Uniform white noise in [-1, 1) from a generator whose sequence the standard fixes for a seed, so a
// take sounds the same with every compiler and library.
class WhiteNoise
{
public:
  WhiteNoise(uint64_t seed, uint64_t source)
  {
    std::seed_seq sequence{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                           static_cast<uint32_t>(source)};
    mRng.seed(sequence);
  }
  double Next() { return static_cast<double>(mRng() >> 11) * 0x1.0p-52 - 1.0; }

private:
  std::mt19937_64 mRng;
};

// Pink noise of unit RMS: Paul Kellet's refined filter (within 0.05 dB of -3 dB per octave above
// 9 Hz at 44.1 kHz) on uniform white noise, whose RMS through it is about 1.74.
class PinkNoise
{
public:
  PinkNoise(uint64_t seed, uint64_t source) : mWhite(seed, source) {}
  double Next()
  {
    const double w = mWhite.Next();
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
    return pink / 1.74;
  }

private:
  WhiteNoise mWhite;
  std::array<double, 7> b{};
};

// A Butterworth band-pass (fourth order) one octave wide around a centre, run sample by sample.
class OctaveBand
{
public:
  OctaveBand(double centreHz, int rate)
  {
    mDesign.setup(rate, 2, centreHz, centreHz * (std::numbers::sqrt2 - 1.0 / std::numbers::sqrt2));
  }
  double Process(double x)
  {
    const auto stages = mDesign.stages();
    for (size_t s = 0; s < stages.size(); ++s)
      x = mState[s].process1(x, stages[s]);
    return x;
  }

private:
  Dsp::Butterworth::BandPass<2> mDesign;
  std::array<Dsp::DirectFormII, 2> mState{};
};

constexpr double kNoiseLevel = 0.1; // RMS of each channel of the noise material

// Common and own sources mixed as the README's recipe says: own share o, common share 1 - o.
void NoiseWithOwnShare(uint64_t seed, double seconds, int rate, double (*ownShare)(double), Stereo& out)
{
  PinkNoise common(seed, 0), ownLeft(seed, 1), ownRight(seed, 2);
  const auto frames = static_cast<size_t>(seconds * rate);
  out.left.resize(frames);
  out.right.resize(frames);
  for (size_t i = 0; i < frames; ++i)
  {
    const double o = ownShare(static_cast<double>(i) / rate);
    const double c = (1.0 - o) * common.Next();
    out.left[i] = kNoiseLevel * (c + o * ownLeft.Next());
    out.right[i] = kNoiseLevel * (c + o * ownRight.Next());
  }
}

double SteadyShare(double) { return 0.4; }

// 0.08 for the first 4 s, then 0.08 more every 4 s up to 0.4 from 16 s on.
double WideningShare(double t) { return 0.08 * (1.0 + std::min(4.0, std::floor(t / 4.0))); }

void Tones(double seconds, int rate, Stereo& out)
{
  const auto frames = static_cast<size_t>(seconds * rate);
  out.left.resize(frames);
  out.right.resize(frames);
  for (size_t i = 0; i < frames; ++i)
  {
    const double t = static_cast<double>(i) / rate;
    out.left[i] = 0.3 * std::sin(kTwoPi * 440.0 * t) + 0.2 * std::sin(kTwoPi * 3000.0 * t);
    out.right[i] = 0.3 * std::sin(kTwoPi * 440.0 * t + 0.9) + 0.2 * std::sin(kTwoPi * 3000.0 * t + 2.1);
  }
}

// One octave of the test mix: band-limited noise, a common source plus sources of its own per
// channel with the weight `width`, the right channel's polarity `polarity`.
struct MixBand
{
  double centreHz;
  double level;    // RMS of the band in each channel, roughly
  double width;    // own sources relative to the common one: correlation 1 / (1 + width^2)
  double polarity; // +1, or -1 for a band in anti-phase
};

// Nearly mono at the bottom, widening towards the top, nearly uncorrelated air at 10 kHz, and an
// anti-phase band at 1.25 kHz (where a synth plays in anti-phase too).
constexpr std::array<MixBand, 7> kMixBands{{{10000.0, 0.012, 5.0, 1.0},
                                            {5000.0, 0.018, 1.0, 1.0},
                                            {2500.0, 0.022, 0.5, 1.0},
                                            {1250.0, 0.020, 0.5, -1.0},
                                            {625.0, 0.030, 1.5, 1.0},
                                            {312.5, 0.035, 0.7, 1.0},
                                            {156.25, 0.040, 0.2, 1.0}}};

void TestMix(uint64_t seed, double seconds, int rate, Stereo& out)
{
  struct BandSources
  {
    WhiteNoise common, ownLeft, ownRight;
    OctaveBand filterCommon, filterLeft, filterRight;
  };
  std::vector<BandSources> bands;
  bands.reserve(kMixBands.size());
  for (size_t b = 0; b < kMixBands.size(); ++b)
  {
    const double f = kMixBands[b].centreHz;
    bands.push_back({WhiteNoise(seed, 3 * b), WhiteNoise(seed, 3 * b + 1), WhiteNoise(seed, 3 * b + 2),
                     OctaveBand(f, rate), OctaveBand(f, rate), OctaveBand(f, rate)});
  }
  // Brings a band of white noise to an RMS of about 1: uniform noise has an RMS of 1 / sqrt(3), and
  // an octave band keeps the share bandwidth / Nyquist of its power.
  const auto bandGain = [rate](double centre) {
    const double bandwidth = centre * (std::numbers::sqrt2 - 1.0 / std::numbers::sqrt2);
    return 1.0 / (std::sqrt(bandwidth / (0.5 * rate)) / std::sqrt(3.0));
  };

  // The bass line: a mono note every half second (A1, A1, D2, C2), fundamental and two harmonics.
  constexpr std::array<double, 4> kBassHz{55.0, 55.0, 73.42, 65.41};
  constexpr double kNoteSeconds = 0.5;

  const auto frames = static_cast<size_t>(seconds * rate);
  out.left.resize(frames);
  out.right.resize(frames);
  for (size_t i = 0; i < frames; ++i)
  {
    const double t = static_cast<double>(i) / rate;
    const auto note = static_cast<size_t>(t / kNoteSeconds);
    const double inNote = t - static_cast<double>(note) * kNoteSeconds;
    const double f = kBassHz[note % kBassHz.size()];
    const double envelope = std::min(1.0, inNote / 0.01) * std::exp(-3.0 * inNote);
    const double bass = 0.25 * envelope *
                        (std::sin(kTwoPi * f * inNote) + 0.4 * std::sin(kTwoPi * 2.0 * f * inNote) +
                         0.2 * std::sin(kTwoPi * 3.0 * f * inNote));
    double left = bass, right = bass;

    for (size_t b = 0; b < kMixBands.size(); ++b)
    {
      const MixBand& band = kMixBands[b];
      BandSources& s = bands[b];
      const double g = band.level * bandGain(band.centreHz) / std::sqrt(1.0 + band.width * band.width);
      const double c = s.filterCommon.Process(s.common.Next());
      left += g * (c + band.width * s.filterLeft.Process(s.ownLeft.Next()));
      right += band.polarity * g * (c + band.width * s.filterRight.Process(s.ownRight.Next()));
    }

    // The synth around 1.25 kHz: three partials with a slow tremolo, the right channel inverted.
    const double tremolo = 0.75 + 0.25 * std::sin(kTwoPi * 0.3 * t);
    const double synth = 0.03 * tremolo *
                         (std::sin(kTwoPi * 1180.0 * t) + 0.7 * std::sin(kTwoPi * 1250.0 * t + 1.0) +
                          0.5 * std::sin(kTwoPi * 1330.0 * t + 2.0));
    out.left[i] = left + synth;
    out.right[i] = right - 0.9 * synth;
  }
}

} // namespace

bool ParseMaterialKind(const std::string& name, MaterialKind& kind)
{
  if (name == "tones")
    kind = MaterialKind::Tones;
  else if (name == "noise")
    kind = MaterialKind::Noise;
  else if (name == "widening")
    kind = MaterialKind::Widening;
  else if (name == "testmix")
    kind = MaterialKind::TestMix;
  else
    return false;
  return true;
}

Stereo MakeMaterial(MaterialKind kind, uint64_t seed, double seconds, int rate)
{
  Stereo out;
  switch (kind)
  {
  case MaterialKind::Tones:
    Tones(seconds, rate, out);
    break;
  case MaterialKind::Noise:
    NoiseWithOwnShare(seed, seconds, rate, SteadyShare, out);
    break;
  case MaterialKind::Widening:
    NoiseWithOwnShare(seed, seconds, rate, WideningShare, out);
    break;
  case MaterialKind::TestMix:
    TestMix(seed, seconds, rate, out);
    break;
  }
  return out;
}

} // namespace VelmarMeasure
