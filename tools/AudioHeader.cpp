#include "AudioHeader.h"

#include <cmath>

namespace VelmarHost
{

// The marks that writers put in place of a length they cannot know (they write to a pipe and
// cannot go back to fill it in), as their output shows; tests/host/fixtures holds a file of each:
//   sox 14.4       WAV   data 0x7FFFF000 (RIFF that plus the header), when its input's length is unknown
//                  AIFF  COMM frames 0x7F000000 / frame size, SSND their bytes + 8, always on a pipe
//   ffmpeg 5.1     WAV   RIFF and data 0xFFFFFFFF
//                  RF64  the ds64 sizes 0 (data 0xFFFFFFFF, which in RF64 says "see ds64")
//                  AIFF  FORM, COMM frames and SSND 0
//                  W64   riff all ones, data 0x7FFFFFFFFFFFFFFF
//                  FLAC  STREAMINFO's total samples 0
//   libsndfile 1.2 FLAC  total samples 0; WAV, RF64 and W64 it does not write to a pipe, and of
//                        AIFF only a header (FORM 0xFFFFFFF8, COMM frames 0)
//   Python's wave  no mark: the header holds the length of the first writeframes() call, and the
//                  next call fails on a pipe
// A length of zero is taken as unknown as well: a writer that knows its length and has audio to
// write does not write zero.

namespace
{

constexpr uint64_t kSoxWavData = 0x7FFFF000;
constexpr uint64_t kSoxAiffBytes = 0x7F000000;
constexpr uint64_t kAllOnes32 = 0xFFFFFFFF;
constexpr uint64_t kAllOnes64 = ~uint64_t{0};
constexpr uint64_t kFfmpegW64Data = 0x7FFFFFFFFFFFFFFF;
constexpr size_t kW64ChunkHeader = 24;

uint64_t Byte(std::string_view b, size_t at) { return static_cast<unsigned char>(b[at]); }

uint64_t LittleEndian(std::string_view b, size_t at, int bytes)
{
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | Byte(b, at + static_cast<size_t>(i));
  return value;
}

uint64_t BigEndian(std::string_view b, size_t at, int bytes)
{
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value = value << 8 | Byte(b, at + static_cast<size_t>(i));
  return value;
}

// AIFF's 80-bit extended float: sign, 15-bit exponent, 64-bit mantissa with an explicit integer bit.
double Extended80(std::string_view b, size_t at)
{
  const int exponent = static_cast<int>(BigEndian(b, at, 2) & 0x7FFF);
  const double magnitude = std::ldexp(static_cast<double>(BigEndian(b, at + 2, 8)), exponent - 16383 - 63);
  return (Byte(b, at) & 0x80) ? -magnitude : magnitude;
}

bool Has(std::string_view b, size_t at, size_t count) { return at <= b.size() && count <= b.size() - at; }

AudioHeader InspectRiff(std::string_view b, AudioContainer container)
{
  AudioHeader header;
  header.container = container;
  const bool rf64 = container == AudioContainer::kRf64;
  std::optional<uint64_t> ds64Data;
  size_t ds64At = 0;
  uint64_t blockAlign = 0;
  for (size_t at = 12; Has(b, at, 8);)
  {
    const std::string_view id = b.substr(at, 4);
    const uint64_t size = LittleEndian(b, at + 4, 4);
    if (id == "ds64" && Has(b, at + 8, 16))
    {
      ds64Data = LittleEndian(b, at + 16, 8);
      ds64At = at;
    }
    else if (id == "fmt " && Has(b, at + 8, 14))
      blockAlign = LittleEndian(b, at + 20, 2);
    else if (id == "data")
    {
      header.complete = true;
      header.audioOffset = at + 8;
      if (rf64)
      {
        const uint64_t data = size == kAllOnes32 && ds64Data ? *ds64Data : size;
        header.lengthUnknown = data == 0 || data == kAllOnes64;
        if (header.lengthUnknown && ds64Data && size == kAllOnes32)
          header.unknownLengthRewrite = {
            {0, "RIFF"}, {4, std::string(4, '\xFF')}, {ds64At, "JUNK"}}; // the ds64 chunk is skipped as padding
        else if (!header.lengthUnknown && blockAlign > 0)
          header.promisedFrames = static_cast<int64_t>(data / blockAlign);
        return header;
      }
      header.lengthUnknown = size == 0 || size == kAllOnes32 || size == kSoxWavData;
      if (size == 0)
        header.unknownLengthRewrite = {{4, std::string(4, '\xFF')}, {at + 4, std::string(4, '\xFF')}};
      else if (!header.lengthUnknown && blockAlign > 0)
        header.promisedFrames = static_cast<int64_t>(size / blockAlign);
      return header;
    }
    at += 8 + size + (size & 1);
  }
  return header;
}

AudioHeader InspectAiff(std::string_view b, bool compressed)
{
  AudioHeader header;
  header.container = AudioContainer::kAiff;
  std::optional<uint64_t> frames;
  uint64_t bytesPerFrame = 0;
  for (size_t at = 12; Has(b, at, 8);)
  {
    const std::string_view id = b.substr(at, 4);
    const uint64_t size = BigEndian(b, at + 4, 4);
    if (id == "COMM" && Has(b, at + 8, 18))
    {
      const uint64_t channels = BigEndian(b, at + 8, 2);
      frames = BigEndian(b, at + 10, 4);
      const uint64_t sampleBits = BigEndian(b, at + 14, 2);
      header.aiffRate = Extended80(b, at + 16);
      const std::string_view coding = compressed && Has(b, at + 26, 4) ? b.substr(at + 26, 4) : "NONE";
      if (coding == "NONE" || coding == "sowt" || coding == "twos")
        bytesPerFrame = channels * ((sampleBits + 7) / 8);
      else if (coding == "fl32" || coding == "FL32")
        bytesPerFrame = channels * 4;
      else if (coding == "fl64" || coding == "FL64")
        bytesPerFrame = channels * 8;
    }
    else if (id == "SSND" && Has(b, at + 8, 8))
    {
      header.complete = true;
      header.audioOffset = at + 16 + static_cast<size_t>(BigEndian(b, at + 8, 4));
      const uint64_t soxFrames = bytesPerFrame > 0 ? kSoxAiffBytes / bytesPerFrame : 0;
      const bool framesMark = frames && (*frames == 0 || (soxFrames > 0 && *frames == soxFrames));
      const bool bytesMark = size == 0 || (soxFrames > 0 && size == soxFrames * bytesPerFrame + 8);
      header.lengthUnknown = framesMark || bytesMark;
      if (!header.lengthUnknown && frames)
        header.promisedFrames = static_cast<int64_t>(*frames);
      return header;
    }
    at += 8 + size + (size & 1);
  }
  return header;
}

AudioHeader InspectW64(std::string_view b)
{
  AudioHeader header;
  header.container = AudioContainer::kW64;
  uint64_t blockAlign = 0;
  for (size_t at = 40; Has(b, at, kW64ChunkHeader);)
  {
    const std::string_view id = b.substr(at, 4);
    const uint64_t size = LittleEndian(b, at + 16, 8);
    if (id == "fmt " && Has(b, at + kW64ChunkHeader, 14))
      blockAlign = LittleEndian(b, at + kW64ChunkHeader + 12, 2);
    else if (id == "data")
    {
      header.complete = true;
      header.audioOffset = at + kW64ChunkHeader;
      header.lengthUnknown = size <= kW64ChunkHeader || size == kFfmpegW64Data || size == kAllOnes64;
      if (!header.lengthUnknown && blockAlign > 0)
        header.promisedFrames = static_cast<int64_t>((size - kW64ChunkHeader) / blockAlign);
      return header;
    }
    // Chunks are aligned to 8 bytes; a size that leads nowhere ends the search.
    if (size < kW64ChunkHeader || size > b.size())
      break;
    at += static_cast<size_t>((size + 7) & ~uint64_t{7});
  }
  return header;
}

AudioHeader InspectFlac(std::string_view b)
{
  AudioHeader header;
  header.container = AudioContainer::kFlac;
  // The first metadata block is STREAMINFO; its total samples are 36 bits from its 14th byte on.
  constexpr size_t kStreamInfo = 8;
  if (!Has(b, kStreamInfo, 18) || (Byte(b, 4) & 0x7F) != 0)
    return header;
  header.complete = true;
  const uint64_t total = (Byte(b, kStreamInfo + 13) & 0x0F) << 32 | BigEndian(b, kStreamInfo + 14, 4);
  header.lengthUnknown = total == 0;
  if (!header.lengthUnknown)
    header.promisedFrames = static_cast<int64_t>(total);
  return header;
}

} // namespace

AudioHeader InspectAudioHeader(std::string_view b)
{
  static constexpr std::string_view kW64Riff("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
  if (Has(b, 0, 12) && b.substr(8, 4) == "WAVE" && (b.substr(0, 4) == "RIFF" || b.substr(0, 4) == "RF64"))
    return InspectRiff(b, b.substr(0, 4) == "RF64" ? AudioContainer::kRf64 : AudioContainer::kWav);
  if (Has(b, 0, 12) && b.substr(0, 4) == "FORM" && (b.substr(8, 4) == "AIFF" || b.substr(8, 4) == "AIFC"))
    return InspectAiff(b, b.substr(8, 4) == "AIFC");
  if (Has(b, 0, 40) && b.substr(0, 16) == kW64Riff)
    return InspectW64(b);
  if (Has(b, 0, 4) && b.substr(0, 4) == "fLaC")
    return InspectFlac(b);
  return {};
}

} // namespace VelmarHost
