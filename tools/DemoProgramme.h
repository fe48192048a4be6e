#pragma once
// The built-in demonstration programme: about 20 seconds of stereo tones, a pair of tones per
// analyser band in the middle and another pair in the side, so that every band has a correlation
// of its own. The content repeats exactly every 16 blocks of 512 frames at 48 kHz, so that with the
// default block size every block correlation the programme can produce has appeared a few seconds
// after the side signal has faded in, and learning settles well within the programme.

#include "Render.h"

#include <array>
#include <cstdint>

namespace VelmarHost
{

class DemoProgramme final : public BlockSource
{
public:
  static constexpr int kSampleRate = 48000;
  static constexpr double kSeconds = 20.0;
  // Nominal correlation of each band, 10 kHz band first.
  static constexpr std::array<double, 7> kBandCorrelations{0.8, 0.55, 0.3, -0.25, 0.7, 0.4, 0.9};

  DemoProgramme();

  int SampleRate() const override { return kSampleRate; }
  int Channels() const override { return 2; }
  int64_t TotalFrames() const override { return mTotalFrames; }
  int Read(double* const* channels, int maxFrames) override;

private:
  struct Tone
  {
    double phaseStep; // radians per frame
    double amplitude;
    bool side;
  };

  double Envelope(int64_t frame, bool side) const;

  std::array<Tone, 28> mTones{};
  int64_t mTotalFrames;
  int64_t mPosition = 0;
};

} // namespace VelmarHost
