#pragma once
// The bytes the host's tests feed it: the writers' fixtures, and WAV headers and frames built
// field by field; and the frames another reader, libsndfile, finds in what the host wrote.

#include "TempFolders.h"

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmar_test
{

// A file of tests/host/fixtures, by its name there ("sox-pipe.wav", "coded/sox-ima-48k.wav").
inline std::string Fixture(const std::string& name) { return ReadFile(std::string(VELMAR_HOST_FIXTURES) + "/" + name); }

// value in its lowest bytes, little-endian, at the end of b.
inline void PutLittle(std::string& b, uint64_t value, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    b.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// The little-endian number of that many bytes at at of b.
inline uint64_t Little(const std::string& b, size_t at, int bytes)
{
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(b.at(at + static_cast<size_t>(i)));
  return value;
}

// value in its lowest bytes, little-endian, over the bytes at at of b.
inline void PutLittle(std::string& b, size_t at, uint64_t value, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    b.at(at + static_cast<size_t>(i)) = static_cast<char>(value >> (8 * i) & 0xFF);
}

// The header of a 16-bit stereo PCM WAV: the RIFF and data sizes given, chunks before the data
// when given.
inline std::string StereoWavHeader(uint32_t rate, uint32_t riffSize, uint32_t dataSize, const std::string& before = "")
{
  std::string b = "RIFF";
  PutLittle(b, riffSize, 4);
  b += "WAVEfmt ";
  PutLittle(b, 16, 4);
  PutLittle(b, 1, 2);
  PutLittle(b, 2, 2);
  PutLittle(b, rate, 4);
  PutLittle(b, uint64_t{rate} * 4 & 0xFFFFFFFF, 4);
  PutLittle(b, 4, 2);
  PutLittle(b, 16, 2);
  b += before + "data";
  PutLittle(b, dataSize, 4);
  return b;
}

// frames of 16-bit stereo audio (a tone, so that nothing is silent).
inline std::string StereoFrames(size_t frames)
{
  std::string b;
  for (size_t i = 0; i < frames; ++i)
  {
    const auto v = static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>((i * 997) % 20000) - 10000));
    PutLittle(b, v, 2);
    PutLittle(b, v, 2);
  }
  return b;
}

// The frames libsndfile reads in the file at path, or -1 where it cannot open it.
inline int64_t SndfileFrames(const std::string& path)
{
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file)
    return -1;
  sf_close(file);
  return info.frames;
}

} // namespace velmar_test
