/*
 * Storage of IByteChunk in a byte vector: writes append at the end, and reads copy out after a
 * bounds check.
 */
#include "IPlugStructs.h"

namespace iplug
{

int IByteChunk::Resize(int newSize)
{
  mBytes.resize(newSize > 0 ? static_cast<size_t>(newSize) : 0u);
  return Size();
}

int IByteChunk::PutBytes(const void* data, int size)
{
  if (data && size > 0)
  {
    const auto* bytes = static_cast<const uint8_t*>(data);
    mBytes.insert(mBytes.end(), bytes, bytes + size);
  }
  return Size();
}

int IByteChunk::GetBytes(void* data, int size, int startPos) const
{
  // The sum is taken in 64 bits and cannot overflow, so a startPos near INT_MAX is refused rather
  // than wrapping.
  if (startPos < 0 || size < 0 || static_cast<int64_t>(startPos) + size > Size())
    return -1;
  if (size > 0)
    std::memcpy(data, mBytes.data() + startPos, static_cast<size_t>(size));
  return startPos + size;
}

} // namespace iplug
