/*
 * Formats what the host prints: progress while rendering, and a final summary either as indented,
 * wrapped text or as one JSON line. ProgressPrinter::Update picks one of three modes: unknown
 * length, a terminal bar, or plain lines. It keeps the last step, bar width and learned count in
 * members, so it writes only when one of them changes. Finish is called after the last Update to
 * close an open bar line. SummaryText and SummaryJson both read a RenderSummary and a
 * SummaryContext, and they round values with Rounded before printing them.
 */
#include "Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace VelmarHost
{

namespace
{

// A rate of zero or less gives 0 s instead of dividing by it; 96000 frames at 48000 Hz give 2.0 s.
double Seconds(int64_t frames, int rate) { return rate > 0 ? static_cast<double>(frames) / rate : 0.0; }

std::string Format(const char* format, auto... values)
{
  char buffer[512];
  // snprintf cuts the result at 511 characters and always ends the buffer with a terminator.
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
  // Clamped to 0..1 so that frames past the expected total never draw more than the full bar or
  // print more than 100 %.
  const double fraction =
    p.totalFrames > 0 ? std::clamp(static_cast<double>(p.framesDone) / p.totalFrames, 0.0, 1.0) : 0.0;
  if (p.totalFrames <= 0)
  {
    // A stream of unknown length: the time so far, every half second on a terminal, every 10 s
    // of audio in plain lines.
    const int step = static_cast<int>(done * (mTerminal ? 2.0 : 0.1));
    // A newly learned item forces a line even within the same step.
    if (step == mLastTenth && p.learnedItems == mLastLearned)
      return;
    mLastTenth = step;
    mLastLearned = p.learnedItems;
    if (mTerminal)
    {
      // Marks the open \r line so that Finish knows to end it.
      mBarDrawn = true;
      std::fprintf(mOut, "\r  %7.1f s   learned %d/%d ", done, p.learnedItems, kLearningItems);
    }
    else
      std::fprintf(mOut, "progress %6.1f s  learned %d/%d\n", done, p.learnedItems, kLearningItems);
    std::fflush(mOut);
    return;
  }
  if (mTerminal)
  {
    constexpr int kCells = 30;
    // Truncated, not rounded: a fraction of 0.55 fills 16 of the 30 cells and leaves 14 dashes.
    const int cells = static_cast<int>(fraction * kCells);
    // Redraw only when something visible changed.
    if (cells == mLastBarCells && p.learnedItems == mLastLearned && mBarDrawn)
      return;
    mLastBarCells = cells;
    mLastLearned = p.learnedItems;
    mBarDrawn = true;
    // The leading \r returns to the start of the line, so each draw overwrites the last one in
    // place.
    std::fprintf(mOut, "\r  [%s%s] %5.1f / %.1f s   learned %d/%d ", std::string(cells, '#').c_str(),
                 std::string(kCells - cells, '-').c_str(), done, total, p.learnedItems, kLearningItems);
    std::fflush(mOut);
    return;
  }
  // One plain line per tenth: 0.55 gives tenth 5 and prints "progress  55%".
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
  // Plain lines already end in a newline, so only a bar left open by \r needs one.
  if (mTerminal && mBarDrawn)
  {
    std::fputc('\n', mOut);
    std::fflush(mOut);
  }
}

namespace
{

// x rounded to a number of decimals, without a negative zero.
double Rounded(double x, int decimals)
{
  const double scale = std::pow(10.0, decimals);
  // A hand-edited state can bring values near the largest double, which scaling would overflow.
  if (!std::isfinite(x * scale))
    return x;
  // Adding 0.0 turns a negative zero into +0.0, so -0.04 rounded to one decimal prints as 0.0
  // rather than -0.0.
  return std::round(x * scale) / scale + 0.0;
}

// x with that many decimals; a value too large to read that way (from a hand-edited state) in
// scientific notation instead of hundreds of digits.
std::string Fixed(double x, int decimals, bool sign = false)
{
  const double rounded = Rounded(x, decimals);
  // Below 1e9 the value is printed with fixed decimals; 2e12 would instead print as "2e+12"
  // through %.3g.
  if (std::abs(rounded) < 1e9)
    return Format(sign ? "%+.*f" : "%.*f", decimals, rounded);
  return Format(sign ? "%+.3g" : "%.3g", rounded);
}

std::string SignedDB(double dB) { return Fixed(dB, 1, true) + " dB"; }

} // namespace

std::string ParamText(const ParamSummary& p)
{
  // A switch parameter reads as on from 0.5 upwards.
  if (p.onOff)
    return p.value >= 0.5 ? "on" : "off";
  // %g drops trailing zeros, so 150.0 prints as "150" and -1.5 as "-1.5"; a unit, when present,
  // follows after one space.
  return Format("%g", Rounded(p.value, 1)) + (p.unit.empty() ? "" : " " + p.unit);
}

namespace
{

// Keeps a phrase together when it is wrapped.
constexpr char kHardSpace = '\x01';

std::string Unbroken(std::string phrase)
{
  // Wrapped breaks only at real spaces, so a phrase made of hard spaces moves to the next line as
  // a whole; Wrapped turns them back into spaces at the end.
  std::replace(phrase.begin(), phrase.end(), ' ', kHardSpace);
  return phrase;
}

// Text broken at spaces into lines of at most 100 characters, each starting with indent.
std::string Wrapped(const std::string& text, const std::string& indent)
{
  constexpr size_t kWidth = 100;
  std::string out, line;
  size_t start = 0;
  while (start < text.size())
  {
    size_t end = text.find(' ', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string word = text.substr(start, end - start);
    // A word goes to a new line once indent, line, a space and the word together exceed 100
    // characters. A word longer than that still sits alone on its own line, because the break
    // needs a line that is not empty.
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > kWidth)
    {
      out += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  if (!line.empty())
    out += indent + line + "\n";
  // Hard spaces become ordinary spaces only after all breaks have been chosen.
  std::replace(out.begin(), out.end(), kHardSpace, ' ');
  return out;
}

// Wrapped text whose first line begins with a label (shorter than the indent) instead of the indent.
std::string LabelledWrapped(const std::string& label, const std::string& text, const std::string& indent)
{
  // The label overwrites the first label.size() characters of the indent: "  warning:" is 10
  // characters, so its text still starts in column 16.
  return label + Wrapped(text, indent).substr(label.size());
}

// The items not learned yet, in the analyser's order.
std::string NotLearnedItems(const RenderSummary& s)
{
  std::string items;
  // Items are joined with ", " and each is kept unbroken, so "312.5 Hz" or "whole band after the
  // equaliser" never splits across lines.
  auto add = [&](const std::string& item) { items += (items.empty() ? "" : ", ") + Unbroken(item); };
  if (!s.widebandLearned)
    add("whole band");
  for (const BandSummary& band : s.bands)
    if (!band.learned)
      add(FrequencyText(band.frequencyHz));
  if (!s.postEqWidebandLearned)
    add("whole band after the equaliser");
  return items;
}

// "2.000 (+6.0 dB), limited from the learned 3.000".
std::string SideGainText(const RenderSummary& s)
{
  std::string text = Format("%.3f", Rounded(s.sideGain, 3));
  // The decibel value is 20·log10(gain), so a gain of 2.0 shows as +6.0 dB; a gain of zero or
  // below has no logarithm and is reported as muted.
  text += s.sideGain > 0.0 ? Format(" (%+.1f dB)", Rounded(20.0 * std::log10(s.sideGain), 1)) : " (the side is muted)";
  // 0.0005 is half of the last printed decimal, so the learned target is shown only when it
  // differs visibly at three decimals.
  if (std::abs(s.sideGainTarget - s.sideGain) >= 0.0005)
    text += ", limited from the learned " + Fixed(s.sideGainTarget, 3);
  return text;
}

} // namespace

std::string SummaryText(const RenderSummary& s, const SummaryContext& context)
{
  // Sixteen spaces, the width of the label column in "  input:        ", so wrapped lines line up
  // under the values.
  constexpr const char* kIndent = "                ";
  std::string text;
  text += "VelmarDuskfield\n";
  text += "  input:        " +
          (context.input.empty()  ? std::string("built-in demonstration programme")
           : context.input == "-" ? std::string("standard input")
                                  : context.input) +
          "\n";
  text += Format("  audio:        %.2f s, %d Hz, %s, blocks of %d frames\n", Seconds(s.frames, s.sampleRate),
                 s.sampleRate, s.channels == 1 ? "mono" : "stereo", s.blockSize);
  if (s.channels == 1 && !s.bypassed)
    text += LabelledWrapped(
      "  mono:",
      std::string("one channel has no side, so there is nothing to widen in it: the output is the "
                  "input") +
        (s.peakScalingEvents > 0 ? " (apart from the blocks the safety stage turned down or muted)" : "") +
        ", and the analysis sees fully correlated audio, from which nothing is learned" +
        // One channel never learns anything: what shows as learned came with a restored state.
        (s.learnedItems > 0 ? "; what shows as learned below is the restored state's, and its band gains and side "
                              "gain have no side to act on here"
                            : ""),
      kIndent);
  for (const std::string& warning : s.warnings)
    text += LabelledWrapped("  warning:", warning, kIndent);
  for (const std::string& note : s.notes)
    text += LabelledWrapped("  note:", note, kIndent);

  std::string params;
  for (const ParamSummary& p : s.parameters)
    if (p.name.rfind("EQ Band", 0) != 0)
      params += (params.empty() ? "" : ", ") + p.name + " " + ParamText(p);
  text += "  parameters:   " + params + "\n";

  if (s.bypassed)
  {
    text += "  bypassed:     the output is the input, unchanged; nothing was analysed or learned\n";
  }
  else
  {
    text += Format("  learning:     %s, %d/%d items learned\n", s.learningComplete ? "complete" : "not complete",
                   s.learnedItems, kLearningItems);
    if (!s.learningComplete)
    {
      text += Wrapped("not learned: " + NotLearnedItems(s), kIndent);
      // The minimum quoted is twice stableSeconds (one hold for the bands, one for the whole band
      // after the equaliser): with 5 s that is 10 s.
      text += Wrapped(Format("an item is learned once its lowest correlation has held for %g s of audio; the whole "
                             "band after the equaliser is measured only once the seven bands are learned, and "
                             "then needs its own %g s: at least %g s of perfectly steady material, 12.5 to 25.4 s "
                             "of steady pink noise, longer when the material changes. Fully correlated material "
                             "(mono, equal channels, one channel a positive multiple of the other) never learns: "
                             "every correlation stays 1.0 (see the README)",
                             s.stableSeconds, s.stableSeconds, 2.0 * s.stableSeconds),
                      kIndent);
    }
    text += Format("  whole band:   lowest correlation %s%s, ", Fixed(s.widebandMinCorrelation, 1).c_str(),
                   s.widebandLearned ? " (learned)" : "");
    // The whole band after the equaliser is measured only once the bands are learned, so before
    // that no value is printed.
    text += s.bandsLearned ? Format("after the equaliser %s%s\n", Fixed(s.postEqWidebandMinCorrelation, 1).c_str(),
                                    s.postEqWidebandLearned ? " (learned)" : "")
                           : std::string("after the equaliser not measured yet\n");
    text += "  bands:        lowest correlation   learned gain   applied gain\n";
    for (const BandSummary& band : s.bands)
      text += Format("    %-12s %5s  %-9s %13s  %13s\n", FrequencyText(band.frequencyHz).c_str(),
                     Fixed(band.minCorrelation, 1).c_str(), band.learned ? "learned" : "",
                     s.bandsLearned ? SignedDB(band.learnedGainDB).c_str() : "-", SignedDB(band.appliedGainDB).c_str());
    text += Format("                (applied = band gain x AutoEQ %g %%)\n", Rounded(s.autoEQAmount * 100.0, 1));
    if (s.bandsLearned)
    {
      // A hand-over time is printed only when the gains were applied and a time was recorded;
      // otherwise the text explains how to carry them over.
      if (s.learnedGainsApplied && s.handOverSeconds)
        text += Format("  hand-over:    the learned gains are in use from %.2f s\n", *s.handOverSeconds);
      else
        text += "  hand-over:    the learned gains did not reach the side equaliser in this render; an editor\n" +
                std::string(kIndent) + "hands them over, and so does a saved state: --state-out, then --state-in\n";
    }
  }
  text +=
    "  side gain:    " + SideGainText(s) + (s.channels == 1 && !s.bypassed ? ", with no side to act on" : "") + "\n";
  // "block" takes an s for every count except exactly 1, including 0.
  text += Format("  peak scaling: %llu block%s\n", static_cast<unsigned long long>(s.peakScalingEvents),
                 s.peakScalingEvents == 1 ? "" : "s");
  const std::string output = context.output.empty()  ? std::string("none written")
                             : context.output == "-" ? std::string("standard output")
                                                     : context.output;
  // The output line is wrapped only when it carries an explanation of a coding change; the path is
  // kept unbroken.
  if (context.outputEncodingChange.empty())
    text += "  output:       " + output + "\n";
  else
    text += LabelledWrapped("  output:",
                            Unbroken(output) + " (" + context.outputContainer + ", " + context.outputEncoding + ": " +
                              context.outputEncodingChange + ")",
                            kIndent);
  return text;
}

std::string SummaryJson(const RenderSummary& s, const SummaryContext& context)
{
  using nlohmann::json;
  json out;
  out["version"] = kSummaryJsonVersion;
  // Empty context strings leave their keys out instead of writing empty values.
  if (!context.input.empty())
    out["input"] = context.input;
  if (!context.output.empty())
    out["output"] = context.output;
  if (!context.outputContainer.empty())
    out["outputContainer"] = context.outputContainer;
  if (!context.outputEncoding.empty())
    out["outputEncoding"] = context.outputEncoding;
  if (!context.outputEncodingChange.empty())
    out["outputEncodingChange"] = context.outputEncodingChange;
  out["sampleRate"] = s.sampleRate;
  out["channels"] = s.channels;
  out["blockSize"] = s.blockSize;
  out["frames"] = s.frames;
  out["seconds"] = Rounded(Seconds(s.frames, s.sampleRate), 3);
  out["truncated"] = s.truncated;
  // promisedSeconds appears only for a truncated input that fell short of the frames it announced.
  if (s.truncated && s.promisedFrames > s.frames)
    out["promisedSeconds"] = Rounded(Seconds(s.promisedFrames, s.sampleRate), 3);
  out["warnings"] = s.warnings;
  out["notes"] = s.notes;
  out["bypassed"] = s.bypassed;

  json params = json::object();
  for (const ParamSummary& p : s.parameters)
    params[p.name] = p.onOff ? json(p.value >= 0.5) : json(Rounded(p.value, 1));
  out["parameters"] = params;

  json learning;
  learning["complete"] = s.learningComplete;
  learning["learnedItems"] = s.learnedItems;
  learning["items"] = kLearningItems;
  learning["holdSeconds"] = Rounded(s.stableSeconds, 3);
  // Correlations are rounded to two decimals here, where the text summary shows one.
  learning["wideband"] = {{"learned", s.widebandLearned}, {"minCorrelation", Rounded(s.widebandMinCorrelation, 2)}};
  learning["postEqWideband"] = {{"learned", s.postEqWidebandLearned},
                                {"minCorrelation", Rounded(s.postEqWidebandMinCorrelation, 2)}};
  out["learning"] = learning;

  json bands = json::array();
  for (const BandSummary& band : s.bands)
  {
    json b;
    b["frequencyHz"] = band.frequencyHz;
    b["learned"] = band.learned;
    b["minCorrelation"] = Rounded(band.minCorrelation, 2);
    // learnedGainDB is left out of every band until the bands are learned, matching the "-" in the
    // text table.
    if (s.bandsLearned)
      b["learnedGainDB"] = Rounded(band.learnedGainDB, 1);
    b["appliedGainDB"] = Rounded(band.appliedGainDB, 1);
    bands.push_back(b);
  }
  out["bands"] = bands;
  out["learnedGainsApplied"] = s.learnedGainsApplied;
  if (s.learnedGainsApplied && s.handOverSeconds)
    out["handOverSeconds"] = Rounded(*s.handOverSeconds, 3);
  out["sideGain"] = Rounded(s.sideGain, 3);
  // sideGainDB is omitted when the gain is zero or negative, since it has no logarithm.
  if (s.sideGain > 0.0)
    out["sideGainDB"] = Rounded(20.0 * std::log10(s.sideGain), 1);
  out["peakScalingBlocks"] = s.peakScalingEvents;
  // An indent of -1 gives one compact line. The replace handler writes invalid UTF-8, for example
  // in a file path, as U+FFFD instead of throwing.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace VelmarHost
