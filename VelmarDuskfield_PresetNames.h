#pragma once
// Which preset names from the editor page may become a file name in the settings folder: the name
// followed by ".fxp".

#include "IPlugUTF8.h"

#include <array>
#include <string_view>

namespace VelmarPresetNames
{

#ifdef _WIN32
// The names Windows takes as a device wherever they stand, with any extension: a preset file of
// that name would be written to the device.
inline bool IsDeviceName(std::string_view name)
{
  // The part before the first dot, without trailing spaces.
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ')
    name.remove_suffix(1);
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  const auto equals = [&](std::string_view a, std::string_view b) {
    if (a.size() != b.size())
      return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (upper(a[i]) != b[i])
        return false;
    return true;
  };
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (equals(name, device))
      return true;
  // COM and LPT with a digit, or with a superscript one, two or three.
  constexpr std::array<std::string_view, 13> kDigits{"0", "1", "2", "3",        "4",        "5",       "6",
                                                     "7", "8", "9", "\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
  for (const std::string_view port : {"COM", "LPT"})
  {
    if (name.size() < 4 || !equals(name.substr(0, 3), port))
      continue;
    for (const std::string_view digit : kDigits)
      if (name.substr(3) == digit)
        return true;
  }
  return false;
}
#endif

// Refused: names that are empty, would leave the folder or name a hidden file ("/", "\", NUL, ".",
// "..", a leading "."), and names that are not valid UTF-8. On Windows also names that are no file
// name of the folder there: with one of the characters < > : " | ? * or a control character (":"
// would name a stream of another file) or a device name (CON, NUL, COM1, ...).
inline bool IsUsablePresetName(std::string_view name)
{
  if (name.empty() || name.front() == '.' ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos || !iplug::IsValidUTF8(name))
    return false;
#ifdef _WIN32
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
      return false;
  if (IsDeviceName(name))
    return false;
#endif
  return true;
}

} // namespace VelmarPresetNames
