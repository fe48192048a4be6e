#include "HostOptions.h"

#include "EditorHost.h"

#include <charconv>
#include <filesystem>
#include <string_view>

namespace VelmarHost
{

namespace
{

int ParseBlockSize(const std::string& text)
{
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxBlockSize)
    throw UsageError("block size must be a whole number from 1 to " + std::to_string(kMaxBlockSize) + ", not '" +
                     text + "'");
  return value;
}

std::pair<std::string, std::string> ParseParamAssignment(const std::string& text)
{
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw UsageError("--param takes NAME=VALUE, not '" + text + "'");
  return {text.substr(0, eq), text.substr(eq + 1)};
}

} // namespace

HostOptions ParseOptions(const std::vector<std::string>& args)
{
  HostOptions options;
  std::vector<std::string> files;
  bool onlyFiles = false;
  for (size_t i = 0; i < args.size(); ++i)
  {
    const std::string& arg = args[i];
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

    if (name == "-h" || name == "--help")
    {
      noValue();
      options.help = true;
    }
    else if (name == "--json")
    {
      noValue();
      options.json = true;
    }
    else if (name == "-o" || name == "--output")
    {
      options.output = value();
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
      if (!FindEditorMode(options.editor))
      {
        std::string known;
        for (const EditorMode& mode : EditorModes())
          known += std::string(known.empty() ? "" : ", ") + mode.name;
        throw UsageError("unknown editor mode '" + options.editor + "' (modes: " + known + ")");
      }
    }
    else if (name == "--state-in" || name == "--state-out")
    {
      std::string& file = name == "--state-in" ? options.stateIn : options.stateOut;
      file = value();
      if (file.empty())
        throw UsageError("the file name of " + name + " is empty");
    }
    else
      throw UsageError("unknown option '" + arg + "'");
  }

  if (files.size() > 2)
    throw UsageError("too many files: give an input and at most one output");
  if (!files.empty())
    options.input = files[0];
  if (files.size() == 2)
  {
    if (!options.output.empty())
      throw UsageError("the output is named twice");
    options.output = files[1];
  }
  return options;
}

std::string DefaultOutputPath(const std::string& input)
{
  if (input.empty())
    return {};
  const std::filesystem::path path(input);
  std::filesystem::path out = path;
  out.replace_filename(path.stem().string() + "-velmar" + path.extension().string());
  return out.string();
}

std::string UsageText()
{
  return R"(Usage: velmar-host [options] [INPUT [OUTPUT]]

Runs the VelmarDuskfield plug-in over an audio file, the way a host would play it in real time:
the plug-in learns the correlation of the material as it goes and reports what it learned.

With no INPUT it renders a built-in demonstration programme of about 20 seconds, whose bands
have different correlations, so that learning completes and band gains appear.

  INPUT                    mono or stereo audio file that libsndfile reads (WAV, AIFF, FLAC, ...)
  OUTPUT, -o, --output F   where the processed audio goes; the container follows the extension
                           (.wav .aif .aiff .flac .caf .w64 .ogg). Default for INPUT:
                           INPUT's name with "-velmar" before the extension; none for the
                           demonstration programme.
  -b, --block-size N       frames per processing block, 1 to 65536 (default 512)
  -p, --param NAME=VALUE   set a parameter before processing, in its own unit, e.g.
                           --param Width=150  --param "EQ Band 0=-1.5"  --param Bypass=on
                           Parameters: Bypass (off/on), Width (0-200 %), AutoEQ (0-200 %),
                           "EQ Band 0" (10 kHz) ... "EQ Band 6" (156.25 Hz) (-6 to 6 dB)
      --state-in FILE      start from a plug-in state saved by --state-out (parameters and
                           learned analysis), as a host does when it reopens a project; --param
                           values given as well take precedence
      --state-out FILE     save the plug-in state after the render (the host state chunk as is)
      --editor MODE        the plug-in's editor during the render: "open" (default) as on a
                           page that shows nothing, its 20 ms timer following the audio, so
                           learned band gains are handed to the side equaliser as in a session
                           with the editor open; "closed" as if it was never opened
      --json               print the summary as JSON on standard output
  -h, --help               show this help

Progress goes to standard error (a bar on a terminal, plain lines otherwise); the summary to
standard output. On any error nothing is written and the exit status is non-zero (2 for a bad
command line, 1 for everything else).
)";
}

} // namespace VelmarHost
