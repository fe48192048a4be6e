#pragma once
// Plain data records of the framework: the byte chunk that carries state.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace iplug
{

// A growable run of bytes with typed reads and writes in the machine's byte order. Reads take a start
// position and return the position after what they read, or -1 when it would run past the end.
class IByteChunk
{
public:
  int Size() const { return static_cast<int>(mBytes.size()); }
  const uint8_t* GetData() const { return mBytes.data(); }
  uint8_t* GetData() { return mBytes.data(); }
  void Clear() { mBytes.clear(); }
  // Grows (new bytes zero) or cuts the chunk; returns the new size.
  int Resize(int newSize);

  // Appends size bytes; returns the new size of the chunk.
  int PutBytes(const void* data, int size);
  // Copies size bytes from startPos; returns startPos + size, or -1 when they are not all there.
  int GetBytes(void* data, int size, int startPos) const;

  template <class T> int Put(const T* value)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    return PutBytes(value, static_cast<int>(sizeof(T)));
  }

  template <class T> int Get(T* value, int startPos) const
  {
    static_assert(std::is_trivially_copyable_v<T>);
    return GetBytes(value, static_cast<int>(sizeof(T)), startPos);
  }

  bool IsEqual(const IByteChunk& other) const { return mBytes == other.mBytes; }

private:
  std::vector<uint8_t> mBytes;
};

} // namespace iplug
