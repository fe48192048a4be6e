/*
 * Measures how a stereo render changed, band by band, and builds a Markdown table from the
 * measurements. OctaveBandOf splits each channel into one octave around a centre with a
 * Butterworth band-pass, run forward and then backward. Stats measures correlation and mono-sum
 * loss from sample `from` onward. BandTable applies both to input and output at each of the seven
 * centres, adds the learned values read from the JSON summary, and ends with a whole-band row and
 * a line on the mono sum and side energy.
 */
#include "BandAnalysis.h"

#include "Dsp/Biquad.h"
#include "Dsp/Butterworth.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace VelmarMeasure
{

namespace
{

// Each centre is half the one before. BandTable pairs centre b with summary["bands"][b], so the
// summary must hold at least seven bands in this order.
constexpr std::array<double, 7> kCentres{10000.0, 5000.0, 2500.0, 1250.0, 625.0, 312.5, 156.25};

std::string Format(const char* format, auto... values)
{
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

// A number as the README writes it: a minus sign (U+2212) rather than a hyphen, no negative zero.
std::string Number(double x, int decimals, bool plus = false)
{
  const double scale = std::pow(10.0, decimals);
  // Adding 0.0 turns a negative zero into positive zero. For example, −0.004 at two decimals
  // rounds to −0.0, which then fails the `< 0` test and prints without a minus sign.
  const double rounded = std::round(x * scale) / scale + 0.0;
  std::string text = Format("%.*f", decimals, std::abs(rounded));
  if (rounded < 0.0)
    return "\u2212" + text;
  return plus ? "+" + text : text;
}

std::string BandName(double hz) { return hz >= 1000.0 ? Format("%g kHz", hz / 1000.0) : Format("%g Hz", hz); }

// Each stage filters the output of the stage before, starting from a fresh state.
void FilterInPlace(std::vector<double>& x, const Dsp::Butterworth::BandPass<3>& design, bool backwards)
{
  for (const Dsp::BiquadBase& stage : design.stages())
  {
    Dsp::DirectFormII state;
    if (backwards)
      for (auto it = x.rbegin(); it != x.rend(); ++it)
        *it = state.process1(*it, stage);
    else
      for (double& v : x)
        v = state.process1(v, stage);
  }
}

double Energy(const std::vector<double>& x)
{
  double sum = 0.0;
  for (double v : x)
    sum += v * v;
  return sum;
}

} // namespace

// Correlation is left at its default when either channel is silent. Mono loss compares the energy
// of (L+R)/2 with the mean channel energy: identical channels give 0 dB, and uncorrelated channels
// of equal energy give about −3 dB.
PairStats Stats(const Stereo& audio, size_t from)
{
  double ll = 0.0, rr = 0.0, lr = 0.0, mid = 0.0;
  for (size_t i = from; i < audio.left.size(); ++i)
  {
    const double l = audio.left[i], r = audio.right[i];
    ll += l * l;
    rr += r * r;
    lr += l * r;
    mid += 0.25 * (l + r) * (l + r);
  }
  PairStats stats;
  if (ll > 0.0 && rr > 0.0)
    stats.correlation = lr / std::sqrt(ll * rr);
  if (ll + rr > 0.0)
    stats.monoLossDB = 10.0 * std::log10(std::max(mid, 1e-300) / (0.5 * (ll + rr)));
  return stats;
}

Stereo OctaveBandOf(const Stereo& audio, double centreHz, int rate)
{
  Dsp::Butterworth::BandPass<3> design;
  // The bandwidth centre·(√2 − 1/√2) spans centre/√2 to centre·√2, one octave. For 1250 Hz, that
  // is about 884 to 1768 Hz.
  design.setup(rate, 3, centreHz, centreHz * (std::numbers::sqrt2 - 1.0 / std::numbers::sqrt2));
  Stereo band = audio;
  for (std::vector<double>* channel : {&band.left, &band.right})
  {
    FilterInPlace(*channel, design, false);
    // The backward pass cancels the forward pass's phase shift, so the band stays time-aligned
    // with the unfiltered audio.
    FilterInPlace(*channel, design, true);
  }
  return band;
}

std::string BandTable(const Stereo& input, const Stereo& output, int rate, size_t from, const nlohmann::json& summary)
{
  const auto row = [](const std::string& name, const std::string& learned, const std::string& gain, const PairStats& in,
                      const PairStats& out) {
    return "| " + name + " | " + learned + " | " + gain + " | " + Number(in.correlation, 2) + " \u2192 " +
           Number(out.correlation, 2) + " | " + Number(in.monoLossDB, 1) + " \u2192 " + Number(out.monoLossDB, 1) +
           " dB |\n";
  };
  std::string table = "| band | learned lowest correlation | learned gain | correlation in \u2192 out | mono-sum "
                      "loss in \u2192 out |\n|---|---|---|---|---|\n";
  for (size_t b = 0; b < kCentres.size(); ++b)
  {
    const nlohmann::json& band = summary.at("bands").at(b);
    const std::string gain =
      band.contains("learnedGainDB") ? Number(band.at("learnedGainDB").get<double>(), 1, true) + " dB" : "-";
    table +=
      row(BandName(kCentres[b]), Number(band.at("minCorrelation").get<double>(), 1), gain,
          Stats(OctaveBandOf(input, kCentres[b], rate), from), Stats(OctaveBandOf(output, kCentres[b], rate), from));
  }
  const nlohmann::json& learning = summary.at("learning");
  const double sideGain = summary.at("sideGain").get<double>();
  table += row("whole band",
               Number(learning.at("wideband").at("minCorrelation").get<double>(), 1) + " (after the equaliser " +
                 Number(learning.at("postEqWideband").at("minCorrelation").get<double>(), 1) + ")",
               "side gain " + Number(sideGain, 2) +
                 (sideGain > 0.0 ? " (" + Number(20.0 * std::log10(sideGain), 1, true) + " dB)" : ""),
               Stats(input, from), Stats(output, from));

  // The mono sum, (L + R) / 2, sample by sample, in steps of a 16-bit file; the side's energy.
  double largestStep = 0.0;
  std::vector<double> sideIn, sideOut;
  // Only samples present in both signals are compared.
  for (size_t i = from; i < input.left.size() && i < output.left.size(); ++i)
  {
    const double midIn = 0.5 * (input.left[i] + input.right[i]);
    const double midOut = 0.5 * (output.left[i] + output.right[i]);
    // Scaling by 32768 expresses the mono difference in 16-bit steps.
    largestStep = std::max(largestStep, std::abs(midOut - midIn) * 32768.0);
    sideIn.push_back(0.5 * (input.left[i] - input.right[i]));
    sideOut.push_back(0.5 * (output.left[i] - output.right[i]));
  }
  table += "\nmono sum (L + R) / 2: output \u2212 input at most " + Format("%g", largestStep) +
           " steps of a 16-bit file; side (L \u2212 R) / 2: " +
           Number(10.0 * std::log10(Energy(sideOut) / std::max(Energy(sideIn), 1e-300)), 1, true) + " dB\n";
  return table;
}

} // namespace VelmarMeasure
