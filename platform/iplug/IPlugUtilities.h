#pragma once
// Text conversions between the framework's UTF-8 strings and the UTF-16 of the Windows API.

#ifdef _WIN32

#include <string>
#include <string_view>

namespace iplug
{

// UTF-8 to UTF-16 (the system's MultiByteToWideChar). Returns false, with wide empty, for text that
// is not valid UTF-8.
bool UTF8ToUTF16(std::string_view utf8, std::wstring& wide);

// UTF-16 to UTF-8 (the system's WideCharToMultiByte). Returns false, with utf8 empty, for text that
// is not valid UTF-16 (an unpaired surrogate, which a Windows file name may hold).
bool UTF16ToUTF8(std::wstring_view wide, std::string& utf8);

// The UTF-8 name of a file found by FindFirstFileW/FindNextFileW: its name when that converts,
// else its short (8.3) alternate name when that one converts, else "?".
std::string FoundFileNameUTF8(std::wstring_view name, std::wstring_view alternateName);

} // namespace iplug

#endif
