#include "StateFile.h"

#include "AudioFile.h"

#include "IPlugPaths.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace VelmarHost
{

namespace
{

bool HoldsOneRecord(const iplug::IByteChunk& chunk)
{
  int32_t length = 0;
  if (chunk.Get(&length, 0) < 0 || length < 1 || static_cast<int64_t>(length) + 4 != chunk.Size())
    return false;
  const auto* text = reinterpret_cast<const char*>(chunk.GetData()) + 4;
  const auto record = nlohmann::json::parse(text, text + length, nullptr, false);
  return record.is_object();
}

} // namespace

iplug::IByteChunk ReadStateFile(const std::string& path)
{
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw HostError("state file '" + path + "': no such file");
  iplug::IByteChunk chunk;
  if (!iplug::ReadFileToChunk(path, kMaxStateFileBytes, chunk))
    throw HostError("cannot read state file '" + path + "'");
  if (!HoldsOneRecord(chunk))
    throw HostError("'" + path + "' is not a VelmarDuskfield state (write one with --state-out)");
  return chunk;
}

void WriteStateFile(const std::string& path, const iplug::IByteChunk& chunk)
{
  if (!iplug::WriteFileAtomically(path, chunk.GetData(), static_cast<size_t>(chunk.Size())))
    throw HostError("cannot write state file '" + path + "'");
}

} // namespace VelmarHost
