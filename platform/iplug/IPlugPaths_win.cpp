// The Windows side of IPlugPaths.h. Paths are UTF-8 text throughout; they become UTF-16 at every
// call of the system, because the narrow functions would read them in the process's code page and
// miss every folder or file whose name has a character outside it.

#ifdef _WIN32

#include "IPlugPaths.h"
#include "IPlugUtilities.h"

#include <cstdint>
#include <cwchar>
#include <random>
#include <string_view>

#include <direct.h>
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace iplug
{

namespace
{

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A drive path ("C:\...") or a network path ("\\server\share..."): a relative value is no folder.
bool IsAbsolute(std::wstring_view path)
{
  if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]) &&
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')))
    return true;
  return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
}

// The current user's local application data folder: LOCALAPPDATA, which Windows sets for every
// session to that folder (and which a test or a launcher may point elsewhere), else the known folder.
std::wstring LocalAppDataFolder()
{
  if (const wchar_t* value = _wgetenv(L"LOCALAPPDATA"); value && IsAbsolute(value))
    return value;
  std::wstring folder;
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known)) && known)
    folder = known;
  CoTaskMemFree(known);
  return folder;
}

bool IsFolder(const std::wstring& path)
{
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAll(HANDLE file, const void* data, std::size_t size)
{
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0)
  {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0)
      return false;
    bytes += written;
    size -= written;
  }
  return true;
}

// The volume's limit on the length of a file name, in UTF-16 units; 255 where it does not say.
std::size_t NameLimit(const std::wstring& path)
{
  wchar_t root[MAX_PATH + 1] = {};
  DWORD limit = 0;
  if (GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) &&
      GetVolumeInformationW(root, nullptr, 0, nullptr, &limit, nullptr, nullptr, 0) && limit > 0)
    return limit;
  return 255;
}

// Bytes of the UTF-8 form of UTF-16 text.
std::size_t UTF8Length(std::wstring_view text)
{
  std::size_t bytes = 0;
  for (const wchar_t unit : text)
    bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : IS_LOW_SURROGATE(unit) ? 1 : 3; // a pair counts 3 + 1
  return bytes;
}

// The path with its file name shortened by whole characters until the name and suffixLength more
// units fit the volume's limit, both in UTF-16 units and in UTF-8 bytes (a volume that keeps its
// names as UTF-8, as one of another system seen through a compatibility layer, counts those).
// Empty when the name alone is over the limit.
std::wstring TemporaryBase(const std::wstring& path, std::size_t suffixLength)
{
  const std::size_t separator = path.find_last_of(L"\\/:");
  const std::size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
  const std::size_t limit = NameLimit(path);
  std::wstring name = path.substr(nameStart);
  if (name.size() > limit || suffixLength >= limit)
    return {};
  while (!name.empty() && (name.size() + suffixLength > limit || UTF8Length(name) + suffixLength > limit))
  {
    const wchar_t last = name.back();
    name.pop_back();
    if (IS_LOW_SURROGATE(last) && !name.empty() && IS_HIGH_SURROGATE(name.back()))
      name.pop_back();
  }
  return path.substr(0, nameStart) + name;
}

// A name beside the target that no other file has yet: the target's name (shortened as far as the
// volume needs) with ".tmp-" and six random letters.
HANDLE CreateTemporaryBeside(const std::wstring& path, std::wstring& temporary)
{
  static constexpr std::wstring_view kSuffix = L".tmp-";
  const std::wstring base = TemporaryBase(path, kSuffix.size() + 6);
  if (base.empty())
    return INVALID_HANDLE_VALUE;
  // One generator per thread: two plug-in instances may save at the same time.
  thread_local std::mt19937 random(std::random_device{}() ^ GetCurrentProcessId() ^
                                   static_cast<unsigned>(GetCurrentThreadId() << 12));
  static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    temporary = base;
    temporary += kSuffix;
    for (int i = 0; i < 6; ++i)
      temporary += letters[random() % (std::size(letters) - 1)];
    const HANDLE file =
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
      return file;
  }
  return INVALID_HANDLE_VALUE;
}

} // namespace

void INIPath(std::string& path, const char* pluginName)
{
  path.clear();
  std::wstring base = LocalAppDataFolder();
  // "C:\" keeps its separator: the name follows it directly.
  while (base.size() > 3 && IsSeparator(base.back()))
    base.pop_back();
  if (base.empty() || !UTF16ToUTF8(base, path))
  {
    path.clear();
    return;
  }
  if (!IsSeparator(base.back()))
    path += '\\';
  path += pluginName ? pluginName : "";
}

bool CreateFolderForOwner(const std::string& path)
{
  std::wstring wide;
  if (path.empty() || !UTF8ToUTF16(path, wide))
    return false;
  // Each prefix ending before a separator, then the whole path: parents first. A prefix that can't
  // be made (the drive, the server of a network path) is fine as long as the whole path is a
  // folder at the end. The user's profile folders carry the owner's access rights, which a new
  // folder inherits.
  for (std::size_t pos = wide.find_first_of(L"\\/", 1);; pos = wide.find_first_of(L"\\/", pos + 1))
  {
    const std::wstring prefix = pos == std::wstring::npos ? wide : wide.substr(0, pos);
    if (!prefix.empty() && !IsSeparator(prefix.back()) && !IsFolder(prefix))
      _wmkdir(prefix.c_str());
    if (pos == std::wstring::npos)
      break;
  }
  return IsFolder(wide);
}

std::string TemporaryPathBase(const std::string& path, std::size_t suffixLength)
{
  std::wstring wide;
  std::string base;
  if (!UTF8ToUTF16(path, wide) || !UTF16ToUTF8(TemporaryBase(wide, suffixLength), base))
    return {};
  return base;
}

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size)
{
  std::wstring wide;
  if (path.empty() || (size > 0 && !data) || !UTF8ToUTF16(path, wide))
    return false;
  std::wstring temporary;
  const HANDLE file = CreateTemporaryBeside(wide, temporary);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  bool ok = WriteAll(file, data, size) && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  // Replaces the old file in one step; a folder of that name is not replaced.
  ok = ok && MoveFileExW(temporary.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok)
  {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadFileToChunk(const std::string& path, int maxBytes, IByteChunk& chunk)
{
  chunk.Clear();
  std::wstring wide;
  if (!UTF8ToUTF16(path, wide) || wide.empty())
    return false;
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  // Only a file on a disk: a pipe or a device ("NUL", "CON", a serial port) is no preset or
  // preferences file, and reading one may never end.
  LARGE_INTEGER size{};
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
            size.QuadPart <= maxBytes;
  if (ok)
  {
    chunk.Resize(static_cast<int>(size.QuadPart));
    int done = 0;
    while (ok && done < chunk.Size())
    {
      DWORD got = 0;
      if (!ReadFile(file, chunk.GetData() + done, static_cast<DWORD>(chunk.Size() - done), &got, nullptr) || got == 0)
        ok = false; // an error, or the file shrank while it was read
      else
        done += static_cast<int>(got);
    }
    // A file that grew while it was read is not the one that was measured.
    char extra = 0;
    DWORD got = 0;
    ok = ok && ReadFile(file, &extra, 1, &got, nullptr) && got == 0;
  }
  CloseHandle(file);
  if (!ok)
    chunk.Clear();
  return ok;
}

} // namespace iplug

#endif
