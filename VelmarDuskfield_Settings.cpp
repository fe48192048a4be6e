// The settings folder: the preferences file and the listing of the user presets.

#include "VelmarDuskfield.h"
#include "VelmarDuskfield_PresetNames.h"

#include "IPlugLocale.h"
#include "IPlugPaths.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include "IPlugUtilities.h"

#include <filesystem>

#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace
{

constexpr const char* kPreferencesFile = "/preferences.json";
constexpr std::string_view kPresetExtension = ".fxp";
// The preferences file holds one small record; a larger file is not one of ours.
constexpr int kMaxPreferencesBytes = 64 * 1024;

// "dark" as an int the way the JSON library converts it (integers as they are, reals truncated
// toward zero, booleans as 0 and 1), except that a real outside the range of int counts as a value
// of the wrong kind: converting it would be undefined.
int ReadDark(const nlohmann::json& value)
{
  if (value.is_number_float())
  {
    const double d = value.get<double>();
    if (!(d > static_cast<double>(INT32_MIN) - 1.0 && d < static_cast<double>(INT32_MAX) + 1.0))
      return 0;
  }
  return value.get<int>();
}

// Adds the preset name of a ".fxp" file to the list when the editor can load a preset of that name:
// the same rules as for the names the editor sends (a hidden file such as ".x.fxp" or the bare
// ".fxp" is refused there, and so is a name that is not valid UTF-8, which could not reach the
// editor's JSON list either).
void ListIfLoadable(std::string_view fileName, std::vector<std::string>& names)
{
  if (!fileName.ends_with(kPresetExtension))
    return;
  const std::string_view name = fileName.substr(0, fileName.size() - kPresetExtension.size());
  if (VelmarPresetNames::IsUsablePresetName(name))
    names.emplace_back(name);
}

#ifdef _WIN32
// The settings folder and its files are UTF-8 text; the runtime's narrow file functions would read
// them in the process's code page, so every one goes through its wide form.
bool FolderStatusFails(const std::string& folder)
{
  std::wstring wide;
  struct _stat64 info
  {
  };
  return !iplug::UTF8ToUTF16(folder, wide) || _wstat64(wide.c_str(), &info) != 0;
}

// The search pattern for the folder's entries: the folder, a backslash unless it already ends in a
// separator or a drive colon, then "*". False when it does not convert or is longer than the
// system's path limit.
bool ListingPattern(const std::string& folder, std::wstring& pattern)
{
  if (!iplug::UTF8ToUTF16(folder, pattern) || pattern.empty())
    return false;
  const wchar_t last = pattern.back();
  if (last != L'\\' && last != L'/' && last != L':')
    pattern += L'\\';
  pattern += L'*';
  return pattern.size() < MAX_PATH;
}
#else
bool FolderStatusFails(const std::string& folder)
{
  struct stat info
  {
  };
  return stat(folder.c_str(), &info) != 0;
}
#endif

} // namespace

std::string VelmarDuskfield::SettingsFolder()
{
  std::string path;
  iplug::INIPath(path, PlugConfig::kPluginName);
  return path;
}

// A missing folder is created for the owner alone, parents included (a fresh account may not have
// the data folder yet). The process's file-creation mask is left as it is.
void VelmarDuskfield::EnsureSettingsFolder()
{
  const std::string folder = SettingsFolder();
  if (!folder.empty() && FolderStatusFails(folder))
    iplug::CreateFolderForOwner(folder);
}

SPlugPref VelmarDuskfield::LoadPreferences()
{
  EnsureSettingsFolder();
  SPlugPref result;
  const std::string folder = SettingsFolder();
  if (folder.empty())
    return result;

  // Only a regular file of a sane size is read (a FIFO would block the constructor); anything else,
  // like a missing or unreadable file, is no text, which does not parse. The numbers are read with a
  // decimal point whatever locale the host has set.
  iplug::IByteChunk bytes;
  iplug::ReadFileToChunk(folder + kPreferencesFile, kMaxPreferencesBytes, bytes);
  nlohmann::json file = iplug::ParseJSONText(
    std::string_view(reinterpret_cast<const char*>(bytes.GetData()), static_cast<size_t>(bytes.Size())));
  if (file.is_discarded())
  {
    result.dark = 0;
    return result;
  }

  try
  {
    // Inserting access: a null file reads as an object without "dark"; an array or a scalar is a
    // type error.
    result.dark = ReadDark(file["dark"]);
  }
  catch (const nlohmann::json::exception&)
  {
    result.dark = 0;
  }
  return result;
}

void VelmarDuskfield::SavePreferences(SPlugPref pref)
{
  const std::lock_guard<std::mutex> lock(mFileMutex);
  const std::string folder = SettingsFolder();
  if (folder.empty())
    return;
  nlohmann::json record;
  record["dark"] = pref.dark;
  const std::string text = record.dump();
  // A crash while writing leaves the previous file, never a truncated one.
  iplug::WriteFileAtomically(folder + kPreferencesFile, text.data(), text.size());
}

void VelmarDuskfield::LoadPresets()
{
  EnsureSettingsFolder();
  mUserPresetNames.clear();
  const std::string folder = SettingsFolder();
  if (folder.empty())
    return;
#ifdef _WIN32
  std::wstring pattern;
  if (!ListingPattern(folder, pattern))
    return;
  // The standard level: it carries the short (8.3) names that stand in for a name that does not
  // convert.
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE)
    return;
  // In the order the system lists them; every entry counts, folders included.
  do
  {
    ListIfLoadable(iplug::FoundFileNameUTF8(found.cFileName, found.cAlternateFileName), mUserPresetNames);
  } while (FindNextFileW(find, &found));
  FindClose(find);
#else
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return;
  // In the order the system lists them; every entry counts, folders included.
  while (const dirent* entry = readdir(dir))
  {
    ListIfLoadable(entry->d_name, mUserPresetNames);
  }
  closedir(dir);
#endif
}
