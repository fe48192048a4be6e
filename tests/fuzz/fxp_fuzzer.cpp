// The preset-file reader on arbitrary bytes: every field and size of the container is checked before
// the state reader sees the chunk inside.

#include "FuzzPlugin.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > static_cast<size_t>(iplug::IPluginBase::kMaxFXPBytes) + 1)
    return 0;
  VelmarDuskfield& plugin = VelmarFuzz::Plugin();
  iplug::IByteChunk file;
  file.PutBytes(data, static_cast<int>(size));
  if (plugin.LoadPresetFromFXPChunk(file))
    VelmarFuzz::ProcessOneBlock(plugin);
  return 0;
}
