#include "StateFile.h"

#include "AudioFile.h"
#include "HostError.h"
#include "Interrupt.h"

#include "IPlugLocale.h"
#include "IPlugPaths.h"
#include "VelmarDuskfield.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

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
  const auto record = iplug::ParseJSONText(std::string_view(text, static_cast<size_t>(length)));
  return record.is_object();
}

// A plug-in of its own on which a record is checked as the plug-in checks one it restores, so that
// the answer is the plug-in's.
class RecordProbe final : public VelmarDuskfield
{
public:
  RecordProbe() : VelmarDuskfield(InstanceInfo{"VelmarDuskfield_View"}) {}

  std::string Problem(nlohmann::json record) const
  {
    try
    {
      CheckRecord(record);
      return {};
    }
    catch (const nlohmann::json::exception& error)
    {
      // The library's text without its "[json.exception.type_error.302] " tag.
      const std::string_view what = error.what();
      const size_t tagEnd = what.find("] ");
      return std::string(tagEnd == std::string_view::npos ? what : what.substr(tagEnd + 2));
    }
  }
};

} // namespace

std::string StateRecordProblem(const iplug::IByteChunk& chunk)
{
  if (!HoldsOneRecord(chunk))
    return "it holds no state record";
  const auto* text = reinterpret_cast<const char*>(chunk.GetData()) + 4;
  RecordProbe probe;
  return probe.Problem(iplug::ParseJSONText(std::string_view(text, static_cast<size_t>(chunk.Size() - 4))));
}

iplug::IByteChunk ReadStateFile(const std::string& path)
{
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw HostError("state file '" + path + "': no such file");
  if (std::filesystem::is_directory(path, ec))
    throw HostError("state file '" + path + "': it is a directory");
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > static_cast<std::uintmax_t>(kMaxStateFileBytes))
    throw HostError("state file '" + path + "' is too large (" + std::to_string(size) + " bytes; a state is at most " +
                    std::to_string(kMaxStateFileBytes / (1024 * 1024)) + " MB)");
  iplug::IByteChunk chunk;
  if (!iplug::ReadFileToChunk(path, kMaxStateFileBytes, chunk))
    throw HostError("cannot read state file '" + path + "'");
  if (!HoldsOneRecord(chunk))
    throw HostError("'" + path + "' is not a VelmarDuskfield state (write one with --state-out)");
  return chunk;
}

void CheckStateFileWritable(const std::string& path)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw HostError("cannot write state file '" + path + "': it is a directory");
  const fs::path parent = fs::path(path).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  if (!fs::exists(folder, ec))
    throw HostError("cannot write state file '" + path + "': the folder '" + folder + "' does not exist");
  if (!fs::is_directory(folder, ec))
    throw HostError("cannot write state file '" + path + "': '" + folder + "' is not a folder");
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    throw HostError("cannot write state file '" + path + "': the folder '" + folder + "' is not writable (" +
                    std::strerror(errno) + ")");
}

PendingStateFile::PendingStateFile(const std::string& path, const iplug::IByteChunk& chunk) : mPath(path)
{
  // Through a symbolic link to its target, keeping the permissions of a file it replaces.
  const Destination destination = ResolveDestination(path);
  mTargetPath = destination.path;
  const TemporaryBeside temporary = CreateTemporaryBeside(mTargetPath, ".tmp-XXXXXX");
  if (temporary.nameTooLong)
    throw HostError("cannot write state file '" + path + "': the file name is too long");
  if (temporary.fd < 0)
    throw HostError("cannot write state file '" + path + "': " + std::strerror(temporary.error));
  const int fd = temporary.fd;
  mTempPath = temporary.path;
  mTempSlot = temporary.slot;
  int failure = temporary.modeError;
  if (failure == 0 && destination.mode && fchmod(fd, *destination.mode) != 0)
    failure = errno;
  if (failure == 0 && !WriteAll(fd, reinterpret_cast<const char*>(chunk.GetData()), static_cast<size_t>(chunk.Size())))
    failure = errno;
  if (failure == 0 && fsync(fd) != 0)
    failure = errno;
  if (close(fd) != 0 && failure == 0)
    failure = errno;
  if (failure != 0)
  {
    std::remove(mTempPath.c_str());
    UnregisterTemporaryFile(mTempSlot);
    mTempPath.clear();
    throw HostError("cannot write state file '" + path + "': " + std::strerror(failure));
  }
}

PendingStateFile::~PendingStateFile()
{
  if (mTempPath.empty())
    return;
  std::remove(mTempPath.c_str());
  UnregisterTemporaryFile(mTempSlot);
}

void PendingStateFile::Commit()
{
  if (std::rename(mTempPath.c_str(), mTargetPath.c_str()) != 0)
    throw HostError("cannot write state file '" + mPath + "': " + std::strerror(errno));
  UnregisterTemporaryFile(mTempSlot);
  mTempPath.clear();
}

} // namespace VelmarHost
