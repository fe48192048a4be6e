#pragma once
// The tests' own base64, independent of the product's: a strict decoder for the embedded editor page
// and the page's messages, and the encoder that writes what the page would send.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmar_test
{

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RFC 4648 with "=" padding, as a browser's btoa writes it.
inline std::string EncodeBase64(std::string_view bytes)
{
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3)
  {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned int v = 0;
    for (std::size_t k = 0; k < 3; ++k)
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kBase64Alphabet[(v >> (18 - 6 * k)) & 0x3Fu] : '=';
  }
  return out;
}

// A strict RFC 4648 decoder of the tests' own: whole quartets only, "=" only as the final
// padding, nothing outside the alphabet. Returns nothing for any text that breaks those rules.
inline std::optional<std::string> DecodeStrictBase64(std::string_view text)
{
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
    ++padding;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned int bits = 0;
  int bitCount = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i)
  {
    const auto value = kBase64Alphabet.find(text[i]);
    if (value == std::string_view::npos)
      return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned int>(value);
    bitCount += 6;
    if (bitCount >= 8)
    {
      bitCount -= 8;
      out.push_back(static_cast<char>((bits >> bitCount) & 0xFFu));
    }
  }
  // Leftover bits of a padded quartet must be zero, as an encoder writes them.
  if ((bits & ((1u << bitCount) - 1u)) != 0)
    return std::nullopt;
  return out;
}

} // namespace velmar_test
