// The host's command line on arbitrary bytes: the input, split at zero bytes into at most 32
// arguments, is parsed as velmar-host's arguments; every parameter assignment it holds is resolved
// against the plug-in, and the default output path is formed. A command line that cannot be run
// must end in the parser's usage error, never in a crash, another exception or undefined behaviour.

#include "FuzzPlugin.h"
#include "HostOptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 4096)
    return 0;
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i)
  {
    if (data[i] == 0)
    {
      if (args.size() == 32)
        break;
      args.emplace_back();
    }
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  VelmarHost::HostOptions options;
  try
  {
    options = VelmarHost::ParseOptions(args);
  }
  catch (const VelmarHost::UsageError&)
  {
    return 0;
  }
  for (const auto& [name, value] : options.params)
  {
    try
    {
      VelmarHost::ResolveParamAssignment(VelmarFuzz::Plugin(), name, value);
    }
    catch (const VelmarHost::UsageError&)
    {
    }
  }
  (void)VelmarHost::DefaultOutputPath(options.input);
  return 0;
}
