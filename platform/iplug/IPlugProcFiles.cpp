/*
 * Reads kernel-provided files and folders that can disappear mid-read, keeping whatever was
 * obtained. Both functions return an empty result when the open fails and never report an error
 * otherwise.
 */
#include "IPlugProcFiles.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace iplug
{

std::string ReadWhatThereIs(const std::string& path, std::size_t limit, std::uint64_t from)
{
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return text;
  char buffer[4096];
  while (text.size() < limit)
  {
    // Positioned reads start at from plus the bytes already kept, each asking for at most the
    // buffer or what the limit leaves; EINTR retries, while end of file or any other error stops.
    const ssize_t n =
      ::pread(fd, buffer, std::min(sizeof buffer, limit - text.size()), static_cast<off_t>(from + text.size()));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::vector<pid_t> NumberedEntries(const std::string& folder)
{
  std::vector<pid_t> ids;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return ids;
  while (const dirent* entry = ::readdir(dir))
  {
    const std::string_view name = entry->d_name;
    if (!name.empty() && name.size() <= 9 && name.find_first_not_of("0123456789") == std::string_view::npos)
      ids.push_back(static_cast<pid_t>(std::stol(std::string(name))));
  }
  ::closedir(dir);
  return ids;
}

} // namespace iplug
