#pragma once
// The plug-in instance that the fuzz targets restore into. It is made once (construction costs far
// more than a restore) and brought back to its constructed state before every input through its
// factory preset, which holds that state.

#include "VelmarDuskfield.h"

#include <array>

namespace VelmarFuzz
{

inline VelmarDuskfield& Plugin()
{
  static VelmarDuskfield* plugin = [] {
    auto* p = new VelmarDuskfield(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
    p->SetChannelConnections(2, 2);
    p->SetSampleRate(48000.0);
    p->SetBlockSize(64);
    p->Reset();
    return p;
  }();
  plugin->RestorePreset(0);
  return *plugin;
}

// One block after the restore, so that restored values also pass through the audio path.
inline void ProcessOneBlock(VelmarDuskfield& plugin)
{
  std::array<double, 64> left{}, right{};
  for (size_t i = 0; i < left.size(); ++i)
  {
    left[i] = 0.5 * static_cast<double>(i % 16) / 16.0 - 0.2;
    right[i] = 0.4 * static_cast<double>(i % 7) / 7.0 - 0.2;
  }
  double* channels[] = {left.data(), right.data()};
  plugin.ProcessAudio(channels, channels, static_cast<int>(left.size()));
}

} // namespace VelmarFuzz
