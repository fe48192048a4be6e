#pragma once
// The command line of velmar-host.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class VelmarDuskfield;

namespace VelmarHost
{

// A command line that cannot be run: the message says what is wrong.
class UsageError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// A picture of the editor at a moment of the audio (--screenshot FILE --at SECONDS).
struct ScreenshotRequest
{
  std::string path;
  double seconds = 0.0;
};

struct HostOptions
{
  std::string input;  // empty: the built-in demonstration programme;
                      // "-": standard input
  std::string output; // empty: see DefaultOutputPath; "-": standard output
  int blockSize = 512;
  std::vector<std::pair<std::string, std::string>> params; // name, value text, in command-line order
  std::string stateIn;                                     // empty: start from a fresh plug-in
  std::string stateOut;                                    // empty: the state is not saved
  bool json = false;
  std::string editor = "open";                // an editor mode (EditorHost.h)
  std::vector<ScreenshotRequest> screenshots; // in command-line order (editor "chromium" only)
  bool help = false;
  bool version = false;
  bool quiet = false;    // no progress on standard error
  bool verbose = false;  // the editor framework's debugging lines on standard error
  bool noOutput = false; // analyse only: no audio is written
};

constexpr int kMaxBlockSize = 65536;

// Throws UsageError for an unknown option, a missing or malformed option value, or too many files.
HostOptions ParseOptions(const std::vector<std::string>& args);

// Where the processed audio goes when no output was named: next to the input, "-velmar" before the
// extension. No file for the demonstration programme or standard input unless asked for.
std::string DefaultOutputPath(const std::string& input);

std::string UsageText();
std::string VersionText();

// "Width" = "150 %" -> (index, 150.0). Names match whole, ignoring case and surrounding spaces.
// Values are numbers in the parameter's unit, optionally followed by that unit ("150%", "-1.5 dB");
// an on/off parameter takes on/off, true/false, yes/no or 1/0. Throws UsageError for an unknown
// name, a value that is not a number (or not one of the on/off words), a wrong unit, or a number
// outside the parameter's range.
std::pair<int, double> ResolveParamAssignment(const VelmarDuskfield& plugin, const std::string& name,
                                              const std::string& valueText);

} // namespace VelmarHost
