#pragma once
// Base64 decoding for tests that check the embedded editor page without the product's decoder.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmar_test
{

// A strict RFC 4648 decoder of the tests' own: whole quartets only, "=" only as the final
// padding, nothing outside the alphabet. Returns nothing for any text that breaks those rules.
inline std::optional<std::string> DecodeStrictBase64(std::string_view text)
{
  constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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
    const auto value = kAlphabet.find(text[i]);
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
