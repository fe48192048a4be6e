// velmar-measure: the material and the per-band analysis behind the README's measured tables
// (scripts/measure-learning and scripts/measure-test-mix run it together with velmar-host).

#include "BandAnalysis.h"
#include "Material.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace VelmarMeasure;

namespace
{

// Printed to stdout with exit status 0 for -h or --help, and to stderr with status 2 when no
// arguments are given.
constexpr const char* kUsage =
  R"(Usage: velmar-measure material KIND SECONDS FILE [--seed N] [--rate HZ]
       velmar-measure bands INPUT OUTPUT SUMMARY [--skip SECONDS]

material  writes SECONDS of generated stereo material to FILE (16-bit WAV, 44100 Hz by default):
          tones     440 Hz and 3 kHz, the right channel 0.9 and 2.1 rad behind the left
          noise     pink noise, 0.6 x a common source + 0.4 x a source of its own per channel
          widening  the same noise with the own sources at 0.08 of it, 0.08 more every 4 s up to
                    0.4 from 16 s on (the common source 1 - that)
          testmix   a mono bass line and octave-band noise, each octave with its own width and
                    polarity (nearly mono at the bottom, anti-phase at 1.25 kHz with a synth,
                    nearly uncorrelated at 10 kHz)
          The seed (default 1) picks the noise; a shorter take is the start of a longer one.
bands     prints a Markdown table of what a render did, band by band: the learned values from
          SUMMARY (the render's velmar-host --json output), and the correlation and mono-sum
          loss of INPUT and OUTPUT in octave bands around the analyser's centres (Butterworth,
          order 6, run forwards and backwards) and over the whole band, leaving out the first
          SECONDS (default 1)
)";

// Exits with status 2 when the message starts with "usage" (rfind at position 0 is a prefix test)
// and 1 for any other failure, so scripts can tell bad arguments from failed I/O.
[[noreturn]] void Fail(const std::string& message)
{
  std::fprintf(stderr, "velmar-measure: %s\n", message.c_str());
  std::exit(message.rfind("usage", 0) == 0 ? 2 : 1);
}

double NumberArg(const std::string& text, const char* what)
{
  try
  {
    size_t used = 0;
    // The whole text must be consumed, so "3s" is rejected (used is 1, not 2); text stod cannot
    // parse or that overflows throws and also ends in the usage failure below, as do negative
    // values and NaN.
    const double value = std::stod(text, &used);
    if (used == text.size() && value >= 0.0)
      return value;
  }
  catch (const std::exception&)
  {
  }
  Fail(std::string("usage: ") + what + " must be a number of at least 0, not '" + text + "'");
}

void WriteWav(const std::string& path, const Stereo& audio, int rate)
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  // 16-bit PCM, with clipping switched on below so a sample beyond [-1, 1] is clamped when
  // converted instead of wrapping round.
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file)
    Fail("cannot write " + path + ": " + sf_strerror(nullptr));
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Interleaved as L, R per frame; the frame count comes from the left channel, so the right one
  // must be at least as long.
  std::vector<double> frames(2 * audio.left.size());
  for (size_t i = 0; i < audio.left.size(); ++i)
  {
    frames[2 * i] = audio.left[i];
    frames[2 * i + 1] = audio.right[i];
  }
  const auto count = static_cast<sf_count_t>(audio.left.size());
  const bool written = sf_writef_double(file, frames.data(), count) == count;
  // The file is closed whether or not the write succeeded, and a short write or a failed close
  // both fail.
  if (sf_close(file) != 0 || !written)
    Fail("cannot write " + path);
}

Stereo ReadStereo(const std::string& path, int& rate)
{
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file)
    Fail("cannot read " + path + ": " + sf_strerror(nullptr));
  if (info.channels != 2)
    Fail(path + " is not stereo");
  // Sized from the header's frame count, but only the frames actually read are copied below.
  std::vector<double> frames(2 * static_cast<size_t>(info.frames));
  const sf_count_t read = sf_readf_double(file, frames.data(), info.frames);
  sf_close(file);
  Stereo audio;
  for (sf_count_t i = 0; i < read; ++i)
  {
    audio.left.push_back(frames[2 * static_cast<size_t>(i)]);
    audio.right.push_back(frames[2 * static_cast<size_t>(i) + 1]);
  }
  // The file's own rate is handed back for the caller's rate and length comparison.
  rate = info.samplerate;
  return audio;
}

int Material(const std::vector<std::string>& args)
{
  if (args.size() < 3)
    Fail("usage: material KIND SECONDS FILE [--seed N] [--rate HZ]");
  MaterialKind kind{};
  if (!ParseMaterialKind(args[0], kind))
    Fail("usage: unknown material '" + args[0] + "' (tones, noise, widening, testmix)");
  const double seconds = NumberArg(args[1], "SECONDS");
  uint64_t seed = 1;
  int rate = 44100;
  // Options follow the three positional arguments in name/value pairs.
  for (size_t i = 3; i < args.size(); i += 2)
  {
    if (i + 1 >= args.size())
      Fail("usage: " + args[i] + " needs a value");
    if (args[i] == "--seed")
      seed = static_cast<uint64_t>(NumberArg(args[i + 1], "--seed"));
    else if (args[i] == "--rate")
      rate = static_cast<int>(NumberArg(args[i + 1], "--rate"));
    else
      Fail("usage: unknown option " + args[i]);
  }
  // Checked after all options, so a rate of 0 or 500 passes NumberArg and is only refused here.
  if (rate < 1000)
    Fail("usage: --rate must be at least 1000");
  WriteWav(args[2], MakeMaterial(kind, seed, seconds, rate), rate);
  return 0;
}

int Bands(const std::vector<std::string>& args)
{
  // Exactly three positionals, or three plus "--skip" and its value; nothing else is accepted.
  if (args.size() != 3 && !(args.size() == 5 && args[3] == "--skip"))
    Fail("usage: bands INPUT OUTPUT SUMMARY [--skip SECONDS]");
  const double skip = args.size() == 5 ? NumberArg(args[4], "--skip") : 1.0;
  int inRate = 0, outRate = 0;
  const Stereo input = ReadStereo(args[0], inRate);
  const Stereo output = ReadStereo(args[1], outRate);
  if (inRate != outRate || input.left.size() != output.left.size())
    Fail(args[0] + " and " + args[1] + " differ in rate or length");
  // An unopened file reaches the parser as an empty stream, whose parse error is reported below.
  std::ifstream summaryFile(args[2]);
  nlohmann::json summary;
  // Parsing and the table share one try block, so a JSON error raised while building the table
  // gets the same summary message.
  try
  {
    summary = nlohmann::json::parse(summaryFile);
    // Skipped seconds become frames by truncation, e.g. 1.5 s at 44100 Hz is 66150 frames.
    std::fputs(BandTable(input, output, inRate, static_cast<size_t>(skip * inRate), summary).c_str(), stdout);
  }
  catch (const nlohmann::json::exception& e)
  {
    Fail(args[2] + " is not a velmar-host --json summary: " + e.what());
  }
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help")
  {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  // Drops the command name, so each subcommand sees its own arguments from index 0.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "material")
    return Material(rest);
  if (args[0] == "bands")
    return Bands(rest);
  // Fail never returns, so no return statement is needed after it.
  Fail("usage: unknown command '" + args[0] + "' (material, bands)");
}
