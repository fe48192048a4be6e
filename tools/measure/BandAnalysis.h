#pragma once
// What a render did to each band of a stereo file: correlation and mono-sum loss of input and
// output, per octave band around the analyser's centres and over the whole band.

#include "Material.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace VelmarMeasure
{

struct PairStats
{
  double correlation = 1.0; // sum(L R) / sqrt(sum(L^2) sum(R^2))
  double monoLossDB = 0.0;  // energy of (L + R) / 2 relative to the mean energy of L and R
};

// Over the frames from `from` on.
PairStats Stats(const Stereo& audio, size_t from);

// The audio band-passed around a centre: a Butterworth band-pass of order 6 (a third-order
// prototype) one octave wide, run forwards and then backwards, so no band is shifted in time
// against another.
Stereo OctaveBandOf(const Stereo& audio, double centreHz, int rate);

// A Markdown table of the input and output of one render, band by band, and the changes to the
// mono sum and the side, over the frames from `from` on (the bands are filtered over the whole
// file). `summary` is the render's JSON summary (velmar-host --json): the learned lowest
// correlations, gains and side gain come from it.
std::string BandTable(const Stereo& input, const Stereo& output, int rate, size_t from, const nlohmann::json& summary);

} // namespace VelmarMeasure
