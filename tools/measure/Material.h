#pragma once
// Generated stereo material for the measurements the README shows: how long learning takes on
// steady tones, steady and widening pink noise, and a 25-second test mix whose bands each have a
// width and polarity of their own. Every kind is a pure function of its seed, so a measurement can
// be repeated take by take.

#include <cstdint>
#include <string>
#include <vector>

namespace VelmarMeasure
{

struct Stereo
{
  std::vector<double> left, right;
};

enum class MaterialKind
{
  Tones,    // 440 Hz and 3 kHz, the right channel 0.9 and 2.1 rad behind (no randomness)
  Noise,    // pink noise: 0.6 x a common source + 0.4 x a source of its own per channel
  Widening, // the same noise, its own sources' share rising every 4 s for 16 s, then steady
  TestMix,  // a mono bass line and band-limited sources, each octave with its own width and polarity
};

// "tones", "noise", "widening", "testmix"; false for any other name.
bool ParseMaterialKind(const std::string& name, MaterialKind& kind);

// The first `seconds` of the material of this kind and seed at `rate`: a shorter take is the start
// of a longer one.
Stereo MakeMaterial(MaterialKind kind, uint64_t seed, double seconds, int rate);

} // namespace VelmarMeasure
