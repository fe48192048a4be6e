// Runs a number of blocks of one scenario through a function of their own, for an instruction count
// that a loaded machine cannot disturb:
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='*Measured*'
//       build/release/bench/velmar_block_instructions <scenario> <frames> <blocks>
//
// (one command line).
//
// "Collected" is then the instructions of those blocks alone (set-up and learning excluded).
// Scenarios: learning, learned, kernel (the reference kernel), rebuild (each block at a new rate).

#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

using VelmarBench::KernelRig;
using VelmarBench::PluginRig;

[[gnu::noinline]] void MeasuredPluginBlock(PluginRig& rig) { rig.Process(); }

[[gnu::noinline]] void MeasuredKernelBlock(KernelRig& kernel) { kernel.Process(); }

} // namespace

int main(int argc, char** argv)
{
  if (argc != 4)
  {
    std::fprintf(stderr, "usage: %s learning|learned|kernel|rebuild <frames> <blocks>\n", argv[0]);
    return 2;
  }
  const char* scenario = argv[1];
  const int frames = std::atoi(argv[2]);
  const int blocks = std::atoi(argv[3]);
  if (frames < 1 || frames > VelmarBench::StereoMaterial::kFrames || blocks < 1)
  {
    std::fprintf(stderr, "frames must be 1 to %d and blocks at least 1\n", VelmarBench::StereoMaterial::kFrames);
    return 2;
  }

  PluginRig rig(44100.0, frames);
  if (std::strcmp(scenario, "learning") == 0)
  {
    rig.Settle();
    for (int b = 0; b < blocks; ++b)
      MeasuredPluginBlock(rig);
  }
  else if (std::strcmp(scenario, "learned") == 0)
  {
    rig.LearnToCompletion();
    for (int b = 0; b < blocks; ++b)
      MeasuredPluginBlock(rig);
  }
  else if (std::strcmp(scenario, "kernel") == 0)
  {
    rig.LearnToCompletion();
    KernelRig kernel(rig);
    for (int b = 0; b < blocks; ++b)
      MeasuredKernelBlock(kernel);
  }
  else if (std::strcmp(scenario, "rebuild") == 0)
  {
    rig.LearnToCompletion();
    for (int b = 0; b < blocks; ++b)
    {
      rig.SetRate(rig.Rate() == 44100.0 ? 48000.0 : 44100.0);
      MeasuredPluginBlock(rig);
    }
  }
  else
  {
    std::fprintf(stderr, "unknown scenario %s\n", scenario);
    return 2;
  }
  std::printf("%s: %d blocks of %d frames\n", scenario, blocks, frames);
  return 0;
}
