/*
 * Turns velmar-host's command-line arguments into HostOptions and resolves each --param text
 * against the plug-in's parameters, throwing UsageError for anything malformed or conflicting.
 * ParseOptions reads the arguments once, collecting positional file names and the --screenshot and
 * --at values in lists of their own. Only after the last argument does it check how they combine
 * and pair the screenshots with their times. ResolveParamAssignment runs later, once a plug-in
 * exists: it finds the parameter by its name, ignoring case, and reads the value as on/off words
 * for a boolean parameter or as a number with an optional unit for any other.
 */
#include "HostOptions.h"

#include "EditorHost.h"
#include "VelmarDuskfield.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace VelmarHost
{

namespace
{

int ParseBlockSize(const std::string& text)
{
  // from_chars takes no leading space or '+', and the end check rejects trailing text, so "512",
  // and nothing like " 512", "+512" or "512k", passes. A number too large for int sets ec and is
  // refused as well.
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxBlockSize)
    throw UsageError("block size must be a whole number from 1 to " + std::to_string(kMaxBlockSize) + ", not '" + text +
                     "'");
  return value;
}

std::pair<std::string, std::string> ParseParamAssignment(const std::string& text)
{
  // Splits at the first '=', so the value may hold further '=' ("a=b=c" gives "a" and "b=c"),
  // while the name cannot. An empty name or value ("=5", "Width=") is refused; spaces are kept
  // here and trimmed only when resolving.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw UsageError("--param takes NAME=VALUE, not '" + text + "'");
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// A moment of the audio in seconds: a finite number, 0 or more.
double ParseSeconds(const std::string& text)
{
  char* end = nullptr;
  // errno is cleared first so that an ERANGE left by an earlier call is not read as this one's.
  // strtod skips leading space and reads forms like "inf" or hex. The end check rejects trailing
  // text, and isfinite rejects "inf" and "nan". ERANGE also rejects a value too small to
  // represent, such as "1e-400".
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) || value < 0.0)
    throw UsageError("--at takes a time in seconds, 0 or more, not '" + text + "'");
  return value;
}

} // namespace

HostOptions ParseOptions(const std::vector<std::string>& args)
{
  HostOptions options;
  std::vector<std::string> files;
  std::vector<std::string> screenshotPaths;
  std::vector<double> screenshotTimes;
  // Set by "--"; from then on every argument is a file name, even "-x" or "--help".
  bool onlyFiles = false;
  for (size_t i = 0; i < args.size(); ++i)
  {
    const std::string& arg = args[i];
    // A lone "-" (standard input or output) and an empty argument are positional, not options.
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-")
    {
      files.push_back(arg);
      continue;
    }
    if (arg == "--")
    {
      onlyFiles = true;
      continue;
    }

    // "--name=value" and "--name value" are both accepted for options that take a value, and so
    // are "-xvalue" and "-x value" for the short ones.
    std::string name = arg;
    std::string inlineValue;
    bool hasInlineValue = false;
    // Only long options split at '='. "--output=a.wav" gives name "--output" and value "a.wav".
    // "--quiet=1" also gets an inline value, which noValue then refuses.
    if (arg.rfind("--", 0) == 0)
    {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos)
      {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
        hasInlineValue = true;
      }
    }
    else if (arg.size() > 2 && std::string_view("bop").find(arg[1]) != std::string_view::npos)
    {
      name = arg.substr(0, 2);
      inlineValue = arg.substr(2);
      hasInlineValue = true;
    }
    // Without an inline value, this takes the next argument whatever it looks like, advancing the
    // loop past it. So "-o -" names standard output, and "-o --help" names a file called "--help".
    auto value = [&]() -> std::string {
      if (hasInlineValue)
        return inlineValue;
      if (i + 1 >= args.size())
        throw UsageError("option " + name + " needs a value");
      return args[++i];
    };
    auto noValue = [&] {
      if (hasInlineValue)
        throw UsageError("option " + name + " takes no value");
    };

    // Flags may repeat harmlessly. For value options a later occurrence overwrites an earlier one
    // (the last -o or -b wins), except --param, --screenshot and --at, which accumulate.
    if (name == "-h" || name == "--help")
    {
      noValue();
      options.help = true;
    }
    else if (name == "--version")
    {
      noValue();
      options.version = true;
    }
    else if (name == "-q" || name == "--quiet")
    {
      noValue();
      options.quiet = true;
    }
    else if (name == "-v" || name == "--verbose")
    {
      noValue();
      options.verbose = true;
    }
    else if (name == "--json")
    {
      noValue();
      options.json = true;
    }
    else if (name == "--no-output")
    {
      noValue();
      options.noOutput = true;
    }
    else if (name == "-o" || name == "--output")
    {
      options.output = value();
      // Covers "--output=" and "-o ''": an empty name would otherwise be indistinguishable from no
      // output given.
      if (options.output.empty())
        throw UsageError("the output file name is empty");
    }
    else if (name == "-b" || name == "--block-size")
      options.blockSize = ParseBlockSize(value());
    else if (name == "-p" || name == "--param")
      options.params.push_back(ParseParamAssignment(value()));
    else if (name == "--editor")
    {
      options.editor = value();
      // Checked against the mode table at parse time, so a misspelt mode fails before any audio is
      // read; the message lists every known mode, comma-separated.
      if (!FindEditorMode(options.editor))
      {
        std::string known;
        for (const EditorMode& mode : EditorModes())
          known += std::string(known.empty() ? "" : ", ") + mode.name;
        throw UsageError("unknown editor mode '" + options.editor + "' (modes: " + known + ")");
      }
    }
    else if (name == "--screenshot")
    {
      screenshotPaths.push_back(value());
      if (screenshotPaths.back().empty())
        throw UsageError("the file name of --screenshot is empty");
    }
    else if (name == "--at")
      screenshotTimes.push_back(ParseSeconds(value()));
    else if (name == "--state-in" || name == "--state-out")
    {
      // A reference to whichever field this option fills, so both state options share the empty
      // and "-" checks below.
      std::string& file = name == "--state-in" ? options.stateIn : options.stateOut;
      file = value();
      if (file.empty())
        throw UsageError("the file name of " + name + " is empty");
      // A state is a file of its own; standard input and output carry the audio.
      if (file == "-")
        throw UsageError(name + " takes a file name, not '-' (a state is not read from or written to " +
                         (name == "--state-in" ? "standard input" : "standard output") +
                         "; ./- names a file called '-')");
    }
    else
      throw UsageError("unknown option '" + arg + "'");
  }

  // Positionals are read in order: the first is the input, the second the output. Zero positionals
  // leave the input empty (the demonstration programme in the usage text).
  if (files.size() > 2)
    throw UsageError("too many files: give an input and at most one output");
  if (!files.empty())
    options.input = files[0];
  if (files.size() == 2)
  {
    // The output may come from -o or from the second positional, but not both, even when the two
    // names are equal.
    if (!options.output.empty())
      throw UsageError("the output is named twice");
    options.output = files[1];
  }
  if (options.noOutput && !options.output.empty())
    throw UsageError("--no-output and an output name together: give one of them");

  // Screenshots: the n-th --screenshot is taken at the n-th --at.
  if (screenshotPaths.size() != screenshotTimes.size())
    throw UsageError("--screenshot FILE and --at SECONDS go in pairs (" + std::to_string(screenshotPaths.size()) +
                     " --screenshot, " + std::to_string(screenshotTimes.size()) + " --at)");
  // Compared with the literal mode name, so any other mode (or the default) makes screenshots a
  // usage error, even when the pairs match.
  if (!screenshotPaths.empty() && options.editor != "chromium")
    throw UsageError("--screenshot needs --editor chromium: only that editor shows the page");
  // Pairs by position: the third --screenshot goes with the third --at, whatever order they were
  // typed in. The duplicate check compares each path with every earlier one (quadratic, fine for a
  // handful). It compares the texts only, so "a.png" and "./a.png" are not caught.
  for (size_t i = 0; i < screenshotPaths.size(); ++i)
  {
    for (size_t j = 0; j < i; ++j)
      if (screenshotPaths[j] == screenshotPaths[i])
        throw UsageError("the screenshot '" + screenshotPaths[i] + "' is named twice");
    options.screenshots.push_back({screenshotPaths[i], screenshotTimes[i]});
  }
  return options;
}

std::string DefaultOutputPath(const std::string& input)
{
  // An empty string means "no default output": nothing is derived for the demonstration programme
  // or for standard input.
  if (input.empty() || input == "-")
    return {};
  const std::filesystem::path path(input);
  std::filesystem::path out = path;
  // Keeps the folder and puts "-velmar" between stem and extension: "dir/song.flac" gives
  // "dir/song-velmar.flac", and "take" gives "take-velmar". For ".wav" std::filesystem counts the
  // whole name as the stem, giving ".wav-velmar".
  out.replace_filename(path.stem().string() + "-velmar" + path.extension().string());
  return out.string();
}

std::string UsageText()
{
  return R"(Usage: velmar-host [options] [--] [INPUT [OUTPUT]]

Runs the VelmarDuskfield plug-in over an audio file, the way a host would play it in real time:
the plug-in learns the correlation of the material as it goes and reports what it learned and
what it applied.

With no INPUT it renders a built-in demonstration programme of about 20 seconds, whose bands
have different correlations, so that learning completes and band gains appear.

  INPUT                    mono or stereo audio file that libsndfile reads (WAV, AIFF, FLAC, ...);
                           - reads standard input, in any format a file may have, of unknown
                           length too (as sox and ffmpeg write to a pipe): WAV (also RF64, W64)
                           and AIFF with plain samples as they come, other formats (FLAC, Ogg,
                           coded WAV, ...) from a copy in TMPDIR made first. A mono file has no
                           side, so there is nothing to widen in it: it comes out as it went in,
                           and nothing is learned
  OUTPUT, -o, --output F   where the processed audio goes; the container follows the extension
                           (.wav .aif .aiff .flac .caf .w64 .ogg). The samples keep the input's
                           format where the container holds it, else they are 24-bit: FLAC holds
                           at most 24-bit integers, so a 32-bit integer or float input comes out
                           as 24-bit FLAC; .ogg is always Ogg Vorbis (lossy); the demonstration
                           programme is written as 24-bit.
                           - writes WAV to standard output (the summary then goes to standard
                           error); /dev/null writes nothing. Default for a file INPUT: INPUT's
                           name with "-velmar" before the extension (an INPUT whose extension
                           the host cannot write needs -o); none for the demonstration programme
                           and for standard input. No output may be the input, nor the file
                           behind standard input.
      --no-output          analyse only: write no audio
  -b, --block-size N       frames per processing block, 1 to 65536 (default 512). Correlation is
                           measured per block, so what is learned depends on the block size.
  -p, --param NAME=VALUE   set a parameter before processing, in its own unit, e.g.
                           --param Width=150%  --param "EQ Band 0=-1.5 dB"  --param Bypass=on
                           Parameters: Bypass (on/off, true/false, 1/0), Width (0-200 %),
                           AutoEQ (0-200 %), "EQ Band 0" (10 kHz) ... "EQ Band 6" (156.25 Hz)
                           (-6 to 6 dB). Learning replaces the band gains once the seven bands
                           are learned; a warning names a given value it replaced and says from
                           when the audio had the learned value, or that it never did. Width
                           acts only once all nine items are learned (see Learning): until then
                           the side gain stays as it was (1 in a fresh render), so Width below
                           100 % narrows nothing, and a warning says so.
      --state-in FILE      start from a plug-in state saved by --state-out (parameters and
                           learned analysis), as a host does when it reopens a project; --param
                           values given as well take precedence. A file whose record the plug-in
                           does not take (a damaged one) is refused before rendering
      --state-out FILE     save the plug-in state after the render (the host state chunk as
                           is), together with the audio: a run that fails leaves an earlier
                           state file as it was. FILE is a file name for both options; - is not
                           taken. --state-out may name the --state-in file: it is replaced, once
                           the audio is written, by the state after this render
      --editor MODE        the plug-in's editor during the render: "open" (default) as on a
                           page that shows nothing, its 20 ms timer following the audio, so
                           learned band gains are handed to the side equaliser as in a session
                           with the editor open; "closed" as if it was never opened: learned
                           gains replace the band parameters (and what --state-out saves) but
                           never reach the filters in this render; "chromium" the real page
                           in Chromium (/usr/bin/chromium) while the audio plays in real time,
                           as in a host, the timer on the main thread; in a window when the X
                           server at DISPLAY lets it in (with the cookie from XAUTHORITY),
                           else headless
      --screenshot FILE    with --editor chromium: save a PNG of what the editor shows when the
      --at SECONDS         audio reaches SECONDS (repeatable; the n-th --screenshot is taken at
                           the n-th --at). A time beyond the end is taken when the audio ends.
                           A FILE that cannot be written (a folder, a file or folder that is not
                           writable, a folder that does not exist) is refused before the render;
                           a picture that cannot be saved during the render is a warning, and
                           the render goes on.
      --json               print the summary as JSON (schema: docs/host-summary.md)
  -q, --quiet              no progress on standard error (warnings and errors still appear)
  -v, --verbose            also show the editor framework's debugging lines on standard error
  -h, --help               show this help
      --version            show the version
  --                       ends the options: what follows are file names, even if they begin
                           with -

Learning: each of the nine items (the whole band, seven bands, the whole band after the side
equaliser) is learned once its lowest correlation has held for 5 s of audio. The whole band
after the equaliser is measured only once the seven bands are learned and then needs its own
5 s, so a file needs at least 10 s of perfectly steady material; noise and music keep finding
new lows for a while (steady pink noise took 12.5 to 25.4 s in 24 takes), and every change to a
lower correlation starts the hold again. Fully correlated material never learns: in a mono
file, a pair of equal channels or one whose right channel is a positive multiple of the left,
every correlation stays 1.0, so no item is learned and Width has no effect. A second pass with
--state-in goes on from what the first learned: each item still missing is learned after 5 s of
audio that does not go below its saved lowest correlation. To process a whole file with what
was learned from it, render it once with --state-out and again with --state-in.

Sample rates: 1 to 2147483646 Hz; a file at another rate is refused.

Progress goes to standard error (a bar on a terminal, plain lines otherwise); the summary to
standard output. On any error nothing is written and the exit status is non-zero
(2 for a bad command line, 1 for everything else). A signal stops the render, removes what was
begun and ends the program with 128 + the signal's number: 129 after SIGHUP, 130 after Ctrl-C,
141 after SIGPIPE (a closed pipe), 143 after SIGTERM. Audio already going to standard output
cannot be taken back: the message then says how many bytes went out.
)";
}

// Ends with a newline, so it can be written out as is; the version string comes from PlugConfig.
std::string VersionText() { return std::string("velmar-host (VelmarDuskfield ") + PlugConfig::kVersionString + ")\n"; }

// ---- Parameter assignments

namespace
{

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
  // Lengths are compared first so std::equal never reads past b. Each char goes through unsigned
  // char before tolower, as negative values are not valid arguments to it. The comparison is byte
  // by byte and locale-based, so it only folds single-byte letters.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Returns a view into the caller's text, which must outlive it. Both callers trim strings that
// live through the whole resolution.
std::string_view Trimmed(std::string_view text)
{
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && isSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string RangeText(const iplug::IParam& param)
{
  char range[128];
  // The space before the label appears only when there is a label. A range 0 to 200 with label "%"
  // reads "0 to 200 %"; one with no label reads "0 to 200". snprintf cuts the text off at the
  // buffer's size.
  std::snprintf(range, sizeof range, "%g to %g%s%s", param.GetMin(), param.GetMax(), *param.GetLabel() ? " " : "",
                param.GetLabel());
  return range;
}

double ResolveOnOff(const iplug::IParam& param, std::string_view value)
{
  // The words match ignoring case ("ON", "True") and map to the ends of the parameter's range, not
  // to fixed 1 and 0. Anything else, including "2", is refused.
  for (const char* word : {"on", "true", "yes", "1"})
    if (SameIgnoringCase(value, word))
      return param.GetMax();
  for (const char* word : {"off", "false", "no", "0"})
    if (SameIgnoringCase(value, word))
      return param.GetMin();
  throw UsageError("value '" + std::string(value) + "' for " + param.GetName() +
                   " is not one of on, off, true, false, yes, no, 1, 0");
}

double ResolveNumber(const iplug::IParam& param, std::string_view value)
{
  const std::string text(value);
  char* end = nullptr;
  errno = 0;
  const double number = std::strtod(text.c_str(), &end);
  // Only an overflow to infinity counts here. An underflow also sets ERANGE but yields a value
  // near zero, which is then judged by the range like any other number.
  const bool overflow = errno == ERANGE && std::isinf(number);
  // end equal to the start means strtod read no number at all ("abc", or only spaces). A "nan"
  // text is refused here; "inf" passes this check and is refused by the range check below.
  if (text.empty() || end == text.c_str() || std::isnan(number))
    throw UsageError("value '" + text + "' for " + param.GetName() + " is not a number");

  // What follows the number may only be the parameter's unit ("150%", "-1.5 dB").
  const std::string_view unit = Trimmed(std::string_view(text).substr(static_cast<size_t>(end - text.c_str())));
  if (!unit.empty() && !SameIgnoringCase(unit, param.GetLabel()))
  {
    if (*param.GetLabel())
      throw UsageError("value '" + text + "' for " + param.GetName() + ": its unit is " + param.GetLabel() + ", not '" +
                       std::string(unit) + "'");
    throw UsageError("value '" + text + "' for " + param.GetName() + " is not a number");
  }
  // Both ends are inclusive: for Width, 0 to 200, "200" passes and "200.5" is refused.
  if (overflow || std::isinf(number) || number < param.GetMin() || number > param.GetMax())
    throw UsageError("value " + text + " for " + param.GetName() + " is outside the range " + RangeText(param));
  return number;
}

} // namespace

std::pair<int, double> ResolveParamAssignment(const VelmarDuskfield& plugin, const std::string& nameText,
                                              const std::string& valueText)
{
  // Only the name is trimmed, so " width " matches "Width". The loop keeps the last match, so if
  // two names differ only in case, the higher index wins.
  const std::string_view name = Trimmed(nameText);
  int index = -1;
  for (int i = 0; i < plugin.NParams(); ++i)
  {
    if (SameIgnoringCase(name, plugin.GetParam(i)->GetName()))
      index = i;
  }
  if (index < 0)
  {
    std::string known;
    for (int i = 0; i < plugin.NParams(); ++i)
      known += std::string(i ? ", " : "") + "\"" + plugin.GetParam(i)->GetName() + "\"";
    throw UsageError("unknown parameter '" + std::string(name) + "' (parameters: " + known + ")");
  }
  const iplug::IParam& param = *plugin.GetParam(index);
  const std::string_view value = Trimmed(valueText);
  // Boolean parameters take only the on/off words, so "Bypass=1" works through the word list, not
  // as a number. Every other type, whatever its display, takes a number in its own unit, and the
  // value is returned in that unit, unnormalised.
  if (param.Type() == iplug::IParam::kTypeBool)
    return {index, ResolveOnOff(param, value)};
  return {index, ResolveNumber(param, value)};
}

} // namespace VelmarHost
