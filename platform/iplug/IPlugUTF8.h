#pragma once
// Whether bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF), the form the JSON writer insists on.

#include <string_view>

namespace iplug
{

inline bool IsValidUTF8(std::string_view text)
{
  size_t i = 0;
  while (i < text.size())
  {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (c < 0x80)
    {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF)
      extra = 1;
    else if (c >= 0xE0 && c <= 0xEF)
    {
      extra = 2;
      if (c == 0xE0)
        lo = 0xA0;
      else if (c == 0xED)
        hi = 0x9F;
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
      extra = 3;
      if (c == 0xF0)
        lo = 0x90;
      else if (c == 0xF4)
        hi = 0x8F;
    }
    else
      return false;
    if (text.size() - i <= static_cast<size_t>(extra))
      return false; // the sequence runs past the end
    for (int k = 1; k <= extra; ++k)
    {
      const auto b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      const unsigned char low = k == 1 ? lo : 0x80;
      const unsigned char high = k == 1 ? hi : 0xBF;
      if (b < low || b > high)
        return false;
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

} // namespace iplug
