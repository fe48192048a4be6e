#include "Report.h"

#include "CorrelationMeter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace VelmarHost
{

namespace
{

// The analyser's bands, "EQ Band 0" (10 kHz) first.
constexpr auto kBandFrequencies = Velmar::CorrelationMeter::kDefaultBandFreqs;

double Seconds(int64_t frames, int rate) { return rate > 0 ? static_cast<double>(frames) / rate : 0.0; }

std::string Format(const char* format, auto... values)
{
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

// "10 kHz", "312.5 Hz".
std::string FrequencyText(double hz) { return hz >= 1000.0 ? Format("%g kHz", hz / 1000.0) : Format("%g Hz", hz); }

} // namespace

void ProgressPrinter::Update(const RenderProgress& p)
{
  const double done = Seconds(p.framesDone, p.sampleRate);
  const double total = Seconds(p.totalFrames, p.sampleRate);
  const double fraction = p.totalFrames > 0 ? std::clamp(static_cast<double>(p.framesDone) / p.totalFrames, 0.0, 1.0)
                                            : 0.0;
  if (mTerminal)
  {
    constexpr int kCells = 30;
    const int cells = static_cast<int>(fraction * kCells);
    // Redraw only when something visible changed.
    if (cells == mLastBarCells && p.learnedItems == mLastLearned && mBarDrawn)
      return;
    mLastBarCells = cells;
    mLastLearned = p.learnedItems;
    mBarDrawn = true;
    std::fprintf(mOut, "\r  [%s%s] %5.1f / %.1f s   learned %d/%d ", std::string(cells, '#').c_str(),
                 std::string(kCells - cells, '-').c_str(), done, total, p.learnedItems, kLearningItems);
    std::fflush(mOut);
    return;
  }
  const int tenth = static_cast<int>(fraction * 10.0);
  if (tenth == mLastTenth && p.learnedItems == mLastLearned)
    return;
  mLastTenth = tenth;
  mLastLearned = p.learnedItems;
  std::fprintf(mOut, "progress %3d%%  %6.1f s  learned %d/%d\n", static_cast<int>(fraction * 100.0), done,
               p.learnedItems, kLearningItems);
  std::fflush(mOut);
}

void ProgressPrinter::Finish()
{
  if (mTerminal && mBarDrawn)
  {
    std::fputc('\n', mOut);
    std::fflush(mOut);
  }
}

std::string SummaryText(const RenderSummary& s, const SummaryContext& context)
{
  std::string text;
  text += "VelmarDuskfield\n";
  text += "  input:        " + (context.input.empty() ? std::string("built-in demonstration programme") : context.input) +
          "\n";
  text += Format("  audio:        %.2f s, %d Hz, %s, blocks of %d frames\n", Seconds(s.frames, s.sampleRate),
                 s.sampleRate, s.channels == 1 ? "mono" : "stereo", s.blockSize);
  text += Format("  learning:     %s, %d/%d items learned\n", s.learningComplete ? "complete" : "not complete",
                 s.learnedItems, kLearningItems);
  for (size_t band = 0; band < s.bandGainsDB.size() && band < kBandFrequencies.size(); ++band)
    text += Format("  %-14s%9s  %+.1f dB\n", band == 0 ? "band gains:" : "", FrequencyText(kBandFrequencies[band]).c_str(),
                   s.bandGainsDB[band]);
  text += Format("  side gain:    %.3f\n", s.sideGain);
  text += Format("  peak scaling: %llu block%s\n", static_cast<unsigned long long>(s.peakScalingEvents),
                 s.peakScalingEvents == 1 ? "" : "s");
  text += "  output:       " + (context.output.empty() ? std::string("none written") : context.output) + "\n";
  return text;
}

std::string SummaryJson(const RenderSummary& s, const SummaryContext& context)
{
  nlohmann::json json;
  json["input"] = context.input.empty() ? nlohmann::json(nullptr) : nlohmann::json(context.input);
  json["output"] = context.output.empty() ? nlohmann::json(nullptr) : nlohmann::json(context.output);
  json["sampleRate"] = s.sampleRate;
  json["channels"] = s.channels;
  json["blockSize"] = s.blockSize;
  json["frames"] = s.frames;
  json["seconds"] = Seconds(s.frames, s.sampleRate);
  json["learnedItems"] = s.learnedItems;
  json["learningItems"] = kLearningItems;
  json["learningComplete"] = s.learningComplete;
  json["bandFrequenciesHz"] = kBandFrequencies;
  json["bandGainsDB"] = s.bandGainsDB;
  json["sideGain"] = s.sideGain;
  json["peakScalingEvents"] = s.peakScalingEvents;
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace VelmarHost
