// The host state chunk reader on arbitrary bytes: at position 0, and behind a prefix as a record
// appended to other data. Nothing may be read outside the chunk, and no input may crash or reach
// undefined behaviour, in the reader or in the block processed after it; whatever the plug-in made of
// the input, the record it saves is one it takes.

#include "FuzzPlugin.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

// Checked on an instance of its own, so that the check changes nothing of the run.
void ExpectTheSavedRecordTaken(const VelmarDuskfield& plugin)
{
  static VelmarDuskfield* reader = new VelmarDuskfield(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
  iplug::IByteChunk saved;
  plugin.SerializeState(saved);
  if (reader->UnserializeState(saved, 0) == -1)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > static_cast<size_t>(1 << 20))
    return 0;
  VelmarDuskfield& plugin = VelmarFuzz::Plugin();
  iplug::IByteChunk chunk;
  chunk.PutBytes(data, static_cast<int>(size));
  plugin.UnserializeState(chunk, 0);
  VelmarFuzz::ProcessOneBlock(plugin);
  ExpectTheSavedRecordTaken(plugin);
  // The same bytes read from a start position inside the chunk, chosen by the first byte.
  if (size > 0)
    plugin.UnserializeState(chunk, data[0] % 16);

  // Whatever was restored can be saved and read back.
  iplug::IByteChunk saved;
  plugin.SerializeState(saved);
  plugin.UnserializeState(saved, 0);
  VelmarFuzz::ProcessOneBlock(plugin);
  ExpectTheSavedRecordTaken(plugin);
  return 0;
}
