/*
 * Converts bytes to standard base64 text and back. The encoder turns each group of three input
 * bytes into four characters, with '=' in the places of absent bytes. The decoder sends each
 * character through Base64Sextet into a bit accumulator and writes out a byte whenever eight bits
 * are waiting.
 */
#include "IPlugBase64.h"

namespace iplug
{

namespace
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

int Base64Sextet(char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

void wdl_base64encode(const unsigned char* in, char* out, int len)
{
  int o = 0;
  for (int i = 0; i < len; i += 3)
  {
    const int remaining = len - i;
    const unsigned b0 = in[i];
    const unsigned b1 = remaining > 1 ? in[i + 1] : 0u;
    const unsigned b2 = remaining > 2 ? in[i + 2] : 0u;
    // A lone 'M' (77) gives the sextets 19 and 16, so its group is "TQ==".
    const unsigned triple = (b0 << 16) | (b1 << 8) | b2;
    out[o++] = kAlphabet[(triple >> 18) & 0x3F];
    out[o++] = kAlphabet[(triple >> 12) & 0x3F];
    out[o++] = remaining > 1 ? kAlphabet[(triple >> 6) & 0x3F] : '=';
    out[o++] = remaining > 2 ? kAlphabet[triple & 0x3F] : '=';
  }
  // For len 0 the loop never runs and out becomes an empty string.
  out[o] = '\0';
}

int wdl_base64decode(const char* src, unsigned char* dest, int destSize)
{
  if (!src || !dest || destSize <= 0)
    return 0;
  int written = 0;
  unsigned bits = 0;
  int bitCount = 0;
  for (const char* p = src; written < destSize; ++p)
  {
    const int sextet = Base64Sextet(*p);
    if (sextet < 0)
      break;
    bits = (bits << 6) | static_cast<unsigned>(sextet);
    bitCount += 6;
    if (bitCount >= 8)
    {
      // bitCount is always below 8 after this step, so the mask drops the older bits that the
      // accumulator keeps (unsigned wrap is well defined). For example, "QQ" gives 1040 >> 4 = 65.
      bitCount -= 8;
      dest[written++] = static_cast<unsigned char>((bits >> bitCount) & 0xFFu);
    }
  }
  return written;
}

} // namespace iplug
