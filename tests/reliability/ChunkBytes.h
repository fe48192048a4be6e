#pragma once
// State chunks as plain bytes and back, for comparing and cutting them in tests.

#include "IPlugStructs.h"

#include <cstdint>
#include <vector>

namespace Battery
{

inline std::vector<uint8_t> Bytes(const iplug::IByteChunk& chunk)
{
  const auto* data = static_cast<const uint8_t*>(chunk.GetData());
  return std::vector<uint8_t>(data, data + chunk.Size());
}

inline iplug::IByteChunk Chunk(const std::vector<uint8_t>& bytes)
{
  iplug::IByteChunk chunk;
  if (!bytes.empty())
    chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
  return chunk;
}

} // namespace Battery
