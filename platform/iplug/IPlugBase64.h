#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks), with the
// framework's stop rules.

namespace iplug
{

// Buffer size that wdl_base64encode needs for len bytes: the text and its terminating zero.
constexpr int Base64EncodedBufferSize(int len) { return ((len + 2) / 3) * 4 + 1; }

// Writes the base64 text of len bytes at in, zero-terminated, into out, which holds at least
// Base64EncodedBufferSize(len) characters.
void wdl_base64encode(const unsigned char* in, char* out, int len);

// The six-bit value of a character of the base64 alphabet, or -1 for any other character.
int Base64Sextet(char c);

// Decodes src into dest. Stops at the first character outside the alphabet ("=" padding, the
// terminating zero, anything else) or when destSize bytes have been written. Returns the number of
// bytes written; the rest of dest is left as it was.
int wdl_base64decode(const char* src, unsigned char* dest, int destSize);

} // namespace iplug
