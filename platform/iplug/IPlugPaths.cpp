#include "IPlugPaths.h"

// Windows: IPlugPaths_win.cpp.
#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace iplug
{

namespace
{

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

std::string HomeFolder()
{
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home))
    return home;
  // No usable HOME (a service account, a stripped environment): the account's own entry.
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<size_t>(bufferSize > 0 ? bufferSize : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && IsAbsolute(found->pw_dir))
    return found->pw_dir;
  return {};
}

std::string WithoutTrailingSlashes(std::string path)
{
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

bool IsFolder(const std::string& path)
{
  struct stat info
  {
  };
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0)
  {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0)
    {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::string FolderOf(const std::string& path)
{
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The start of the file name in a path.
std::size_t NameStart(const std::string& path)
{
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

void INIPath(std::string& path, const char* pluginName)
{
  path.clear();
  std::string base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // The convention says to ignore a relative value.
  if (IsAbsolute(dataHome))
    base = dataHome;
  else
  {
    const std::string home = HomeFolder();
    if (home.empty())
      return;
    base = WithoutTrailingSlashes(home) + "/.local/share";
  }
  base = WithoutTrailingSlashes(base);
  if (base == "/")
    base.clear();
  path = base + "/" + (pluginName ? pluginName : "");
}

bool CreateFolderForOwner(const std::string& path)
{
  if (path.empty())
    return false;
  // Each prefix ending before a '/', then the whole path: parents first.
  for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1))
  {
    const std::string prefix = pos == std::string::npos ? path : path.substr(0, pos);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST && !IsFolder(prefix))
      return false;
    if (pos == std::string::npos)
      break;
  }
  return IsFolder(path);
}

std::string TemporaryPathBase(const std::string& path, std::size_t suffixLength)
{
  const long limit = pathconf(FolderOf(path).c_str(), _PC_NAME_MAX);
  const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  const std::size_t nameStart = NameStart(path);
  const std::size_t nameLength = path.size() - nameStart;
  if (nameLength > nameMax || suffixLength >= nameMax)
    return {};
  std::size_t keep = std::min(nameLength, nameMax - suffixLength);
  // Not inside a UTF-8 sequence: the shortened name stays text.
  while (keep > 0 && keep < nameLength && (static_cast<unsigned char>(path[nameStart + keep]) & 0xC0) == 0x80)
    --keep;
  return path.substr(0, nameStart + keep);
}

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size)
{
  if (path.empty() || (size > 0 && !data))
    return false;
  constexpr std::string_view kSuffix = ".tmp-XXXXXX";
  std::string temporary = TemporaryPathBase(path, kSuffix.size());
  if (temporary.empty())
    return false;
  temporary += kSuffix;
  const int fd = mkstemp(temporary.data());
  if (fd < 0)
    return false;
  bool ok = WriteAll(fd, data, size) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok)
  {
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder's entry.
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0)
  {
    fsync(folder);
    close(folder);
  }
  return true;
}

bool ReadFileToChunk(const std::string& path, int maxBytes, IByteChunk& chunk)
{
  chunk.Clear();
  // Non-blocking, so that opening a FIFO (or a device) does not wait for a writer; only a regular file
  // is read after the check below, and reading one never blocks either way.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat info
  {
  };
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 && info.st_size <= maxBytes;
  if (ok)
  {
    chunk.Resize(static_cast<int>(info.st_size));
    int done = 0;
    while (ok && done < chunk.Size())
    {
      const ssize_t got = read(fd, chunk.GetData() + done, static_cast<std::size_t>(chunk.Size() - done));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        ok = false; // an error, or the file shrank while it was read
      else
        done += static_cast<int>(got);
    }
    // A file that grew while it was read is not the one that was measured.
    char extra = 0;
    ok = ok && read(fd, &extra, 1) == 0;
  }
  close(fd);
  if (!ok)
    chunk.Clear();
  return ok;
}

} // namespace iplug

#endif // _WIN32
