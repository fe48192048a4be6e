#pragma once
// The command line of velmar-host.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace VelmarHost
{

// A command line that cannot be run: the message says what is wrong.
class UsageError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct HostOptions
{
  std::string input;                                       // empty: the built-in demonstration programme
  std::string output;                                      // empty: see DefaultOutputPath
  int blockSize = 512;
  std::vector<std::pair<std::string, std::string>> params; // name, value text, in command-line order
  std::string stateIn;                                     // empty: start from a fresh plug-in
  std::string stateOut;                                    // empty: the state is not saved
  bool json = false;
  std::string editor = "open";                             // an editor mode (EditorHost.h)
  bool help = false;
};

constexpr int kMaxBlockSize = 65536;

// Throws UsageError for an unknown option, a missing or malformed option value, or too many files.
HostOptions ParseOptions(const std::vector<std::string>& args);

// Where the processed audio goes when no output was named: next to the input, "-velmar" before the
// extension. No file for the demonstration programme unless asked for.
std::string DefaultOutputPath(const std::string& input);

std::string UsageText();

} // namespace VelmarHost
