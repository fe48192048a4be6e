// Tagged messages (OnMessage) on arbitrary bytes: the first byte chooses the tag among those the
// plug-in handles (or, past them, takes the next four bytes as any tag at all), the second the
// control tag, and the rest is the payload, passed with its exact size (and sometimes as no data).
// Preset names, preference and resize records and learning commands all come from the payload.

#include "FuzzPlugin.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static constexpr std::array<int, 10> kTags{100, 101, 102, 999, -901, -900, -99, -1, 97, 200};
  if (size < 2 || size > static_cast<size_t>(1 << 16))
    return 0;
  VelmarDuskfield& plugin = VelmarFuzz::Plugin();
  size_t at = 0;
  const uint8_t selector = data[at++];
  int tag = 0;
  if (selector < kTags.size())
    tag = kTags[selector];
  else if (size - at >= 4)
  {
    std::memcpy(&tag, data + at, 4);
    at += 4;
  }
  if (at >= size)
    return 0;
  const int ctrlTag = static_cast<int8_t>(data[at++]);
  const auto payloadSize = static_cast<int>(size - at);
  const bool noData = selector == 0xFF;
  plugin.OnMessage(tag, ctrlTag, noData ? 0 : payloadSize, noData ? nullptr : data + at);
  plugin.OnTimer();
  VelmarFuzz::ProcessOneBlock(plugin);
  return 0;
}
