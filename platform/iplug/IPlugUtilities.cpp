/*
 * Converts text between UTF-8 and UTF-16 through the system functions, with the flags that make
 * them fail on invalid input, and picks a UTF-8 name for a found file. Each conversion measures
 * the length first and then fills a buffer of exactly that size.
 */
#include "IPlugUtilities.h"

#ifdef _WIN32

#include <climits>

#include <windows.h>

namespace iplug
{

bool UTF8ToUTF16(std::string_view utf8, std::wstring& wide)
{
  wide.clear();
  // Empty input converts to empty; the size query would return 0 for it, which reads as failure
  // below.
  if (utf8.empty())
    return true;
  // The system functions take an int length.
  if (utf8.size() > static_cast<std::size_t>(INT_MAX))
    return false;
  const int inLength = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, nullptr, 0);
  if (length <= 0)
    return false;
  wide.resize(static_cast<std::size_t>(length));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, wide.data(), length) != length)
  {
    wide.clear();
    return false;
  }
  return true;
}

bool UTF16ToUTF8(std::wstring_view wide, std::string& utf8)
{
  utf8.clear();
  if (wide.empty())
    return true;
  if (wide.size() > static_cast<std::size_t>(INT_MAX))
    return false;
  const int inLength = static_cast<int>(wide.size());
  const int length =
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0)
    return false;
  utf8.resize(static_cast<std::size_t>(length));
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), inLength, utf8.data(), length, nullptr,
                          nullptr) != length)
  {
    utf8.clear();
    return false;
  }
  return true;
}

std::string FoundFileNameUTF8(std::wstring_view name, std::wstring_view alternateName)
{
  std::string utf8;
  if (UTF16ToUTF8(name, utf8))
    return utf8;
  // An unpaired surrogate in the long name falls back to the 8.3 name.
  if (!alternateName.empty() && UTF16ToUTF8(alternateName, utf8))
    return utf8;
  return "?";
}

} // namespace iplug

#endif
