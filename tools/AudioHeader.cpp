#include "AudioHeader.h"

#include <cmath>

namespace VelmarHost
{

// The marks that writers put in place of a length they cannot know (they write to a pipe and
// cannot go back to fill it in), as their output shows; tests/host/fixtures holds a file of each:
//   sox 14.4       WAV   data 0x7FFFF000 rounded down to whole frames (0x7FFFEFFC for 24-bit
//                        stereo, 0x7FFFEFFF for 24-bit mono), RIFF that plus the header, when its
//                        input's length is unknown (also while it records)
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
// write does not write zero, and a recorder that stopped before it could fill the length in (or a
// writer killed half-way) leaves zero there. Where only whole chunks follow it up to the end of the
// input (a LIST or id3 chunk), the zero is true: a writer that had no audio to write.

namespace
{

constexpr uint64_t kSoxWavData = 0x7FFFF000;
constexpr uint64_t kSoxAiffBytes = 0x7F000000;
constexpr uint64_t kAllOnes32 = 0xFFFFFFFF;
constexpr uint64_t kAllOnes64 = ~uint64_t{0};
constexpr uint64_t kFfmpegW64Data = 0x7FFFFFFFFFFFFFFF;
constexpr uint64_t kW64ChunkHeader = 24;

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

// The bytes a header is read from, within the budget of kMaxHeaderBytes read: a request past the
// budget, or past the largest offset a file can have, is answered with nothing.
class Reader
{
public:
  explicit Reader(HeaderSource& source) : mSource(source) {}
  // count bytes at offset, or nothing when there are fewer.
  std::optional<std::string_view> At(uint64_t offset, size_t count)
  {
    if (offset > kMaxOffset - count)
      return std::nullopt;
    mRead += count;
    if (mRead > kMaxHeaderBytes)
    {
      mOverBudget = true;
      return std::nullopt;
    }
    const std::string_view got = mSource.Bytes(offset, count);
    if (got.size() < count)
      return std::nullopt;
    return got;
  }
  void Pass(uint64_t chunkStart, uint64_t end) { mSource.Pass(chunkStart, end); }
  // A request was refused because the budget was spent.
  bool OverBudget() const { return mOverBudget; }

private:
  static constexpr uint64_t kMaxOffset = INT64_MAX;
  HeaderSource& mSource;
  uint64_t mRead = 0;
  bool mOverBudget = false;
};

std::string ChunkName(std::string_view id)
{
  std::string name;
  for (const char c : id)
    name += (c >= 0x20 && c < 0x7F) ? c : '?';
  return name;
}

// How the chunks of a container are laid out.
struct ChunkShape
{
  size_t headerBytes; // the id, then the size
  int sizeBytes;
  bool bigEndian;
  bool sizeCountsHeader;
  uint64_t alignment;

  uint64_t Size(std::string_view head) const
  {
    return bigEndian ? BigEndian(head, headerBytes - static_cast<size_t>(sizeBytes), sizeBytes)
                     : LittleEndian(head, headerBytes - static_cast<size_t>(sizeBytes), sizeBytes);
  }
  // Where the chunk at at ends, its padding not counted; nothing for a size that cannot be one.
  std::optional<uint64_t> End(uint64_t at, uint64_t size) const
  {
    // A size smaller than a chunk's own header (W64) steps over the header.
    const uint64_t body = sizeCountsHeader ? size - std::min<uint64_t>(size, headerBytes) : size;
    if (body > INT64_MAX - at - headerBytes)
      return std::nullopt;
    return at + headerBytes + body;
  }
  uint64_t Padded(uint64_t end) const { return end + (alignment - end % alignment) % alignment; }
};

constexpr ChunkShape kRiffChunk{8, 4, false, false, 2};
constexpr ChunkShape kIffChunk{8, 4, true, false, 2};
// W64's ids are GUIDs whose first four bytes are the RIFF id.
constexpr ChunkShape kW64Chunk{kW64ChunkHeader, 8, false, true, 8};

// Whole chunks follow from at on up to the input's end, which lies within kMaxHeaderBytes of at (a
// chunk's padding at the very end may be missing). Their ids are printable, as every writer's are.
bool OnlyChunksFollow(Reader& r, uint64_t at, const ChunkShape& shape)
{
  const uint64_t limit = at + kMaxHeaderBytes;
  for (;;)
  {
    const auto head = r.At(at, shape.headerBytes);
    if (!head)
      return false;
    for (size_t i = 0; i < 4; ++i)
    {
      if (Byte(*head, i) < 0x20 || Byte(*head, i) > 0x7E)
        return false;
    }
    const uint64_t size = shape.Size(*head);
    const auto end = shape.End(at, size);
    if ((shape.sizeCountsHeader && size < shape.headerBytes) || !end || *end > limit || !r.At(*end - 1, 1))
      return false;
    const uint64_t padded = shape.Padded(*end);
    if (!r.At(*end, 1) || (padded != *end && !r.At(padded, 1)))
      return !r.OverBudget();
    at = padded;
  }
}

// Integer samples of that many bytes; 8-bit ones are unsigned in WAV, signed in AIFF.
SampleEncoding IntegerEncoding(uint64_t bytesPerSample, SampleEncoding eightBit)
{
  switch (bytesPerSample)
  {
  case 1:
    return eightBit;
  case 2:
    return SampleEncoding::kInt16;
  case 3:
    return SampleEncoding::kInt24;
  case 4:
    return SampleEncoding::kInt32;
  default:
    return SampleEncoding::kCoded;
  }
}

// The sample storage a WAV format tag and sample size stand for.
SampleEncoding WavEncoding(uint64_t tag, uint64_t bytesPerSample)
{
  switch (tag)
  {
  case 1: // PCM
    return IntegerEncoding(bytesPerSample, SampleEncoding::kUnsigned8);
  case 3: // IEEE float
    return bytesPerSample == 4   ? SampleEncoding::kFloat32
           : bytesPerSample == 8 ? SampleEncoding::kFloat64
                                 : SampleEncoding::kCoded;
  case 6:
    return bytesPerSample == 1 ? SampleEncoding::kALaw : SampleEncoding::kCoded;
  case 7:
    return bytesPerSample == 1 ? SampleEncoding::kULaw : SampleEncoding::kCoded;
  default:
    return SampleEncoding::kCoded;
  }
}

int BytesPerSample(SampleEncoding encoding)
{
  switch (encoding)
  {
  case SampleEncoding::kUnsigned8:
  case SampleEncoding::kSigned8:
  case SampleEncoding::kULaw:
  case SampleEncoding::kALaw:
    return 1;
  case SampleEncoding::kInt16:
    return 2;
  case SampleEncoding::kInt24:
    return 3;
  case SampleEncoding::kInt32:
  case SampleEncoding::kFloat32:
    return 4;
  case SampleEncoding::kFloat64:
    return 8;
  case SampleEncoding::kCoded:
    break;
  }
  return 0;
}

// WAVEFORMATEX, at the start of a WAV or W64 fmt chunk's body.
void ReadWaveFormat(std::string_view body, AudioHeader& header)
{
  uint64_t tag = LittleEndian(body, 0, 2);
  header.channels = static_cast<int>(LittleEndian(body, 2, 2));
  header.sampleRate = static_cast<double>(LittleEndian(body, 4, 4));
  const uint64_t bitsPerSample = LittleEndian(body, 14, 2);
  // WAVE_FORMAT_EXTENSIBLE: the format's tag is the start of the sub-format's GUID.
  if (tag == 0xFFFE && body.size() >= 26)
    tag = LittleEndian(body, 24, 2);
  // A sample takes its bits rounded up to whole bytes, as sox, ffmpeg and libsndfile read it; the
  // block align is not looked at, since writers get it wrong (2 for 16-bit stereo). Without a
  // sample size the audio library decides.
  header.encoding = bitsPerSample > 0 ? WavEncoding(tag, (bitsPerSample + 7) / 8) : SampleEncoding::kCoded;
  header.bytesPerFrame = header.channels * BytesPerSample(header.encoding);
  if (header.bytesPerFrame == 0)
    header.encoding = SampleEncoding::kCoded;
}

// The length of the audio: a true length, or a writer's mark for "to the end". Zero means "to the
// end" as well, unless whole chunks follow the header up to the input's end: then the audio is
// empty (a writer with nothing to write, a LIST chunk after it).
void SetLength(Reader& r, AudioHeader& header, uint64_t bytes, bool mark, const ChunkShape& shape)
{
  const bool empty = bytes == 0 && !mark && OnlyChunksFollow(r, header.audioOffset, shape);
  header.lengthUnknown = !empty && (mark || bytes == 0);
  if (header.lengthUnknown)
    return;
  header.audioBytes = bytes;
  if (header.bytesPerFrame > 0)
    header.promisedFrames = static_cast<int64_t>(bytes / static_cast<uint64_t>(header.bytesPerFrame));
}

// Walks the chunks of a header from first on, handing each to visit(id, at, size) until it answers
// true (the header is read) or the bytes end. A chunk it passes may be of any size that a file can
// hold: what is not read of it is passed over.
template <class Visit>
void WalkChunks(Reader& r, AudioHeader& header, uint64_t first, const ChunkShape& shape, Visit&& visit)
{
  for (uint64_t at = first;;)
  {
    const auto chunk = r.At(at, shape.headerBytes);
    if (!chunk)
      return;
    const std::string id(chunk->substr(0, 4)); // a copy: the next request may move the bytes
    const uint64_t size = shape.Size(*chunk);
    if (visit(id, at, size))
      return;
    const auto end = shape.End(at, size);
    if (!end)
    {
      header.damage = "its header is damaged: a chunk '" + ChunkName(id) + "' of " + std::to_string(size) +
                      " bytes at byte " + std::to_string(at) + " comes before the audio, more than a file holds";
      return;
    }
    const uint64_t next = shape.Padded(*end);
    r.Pass(at, next);
    if (next > at + shape.headerBytes && !r.At(next - 1, 1))
    {
      header.cutInside =
        "a chunk '" + ChunkName(id) + "' of " + std::to_string(size) + " bytes at byte " + std::to_string(at);
      return;
    }
    at = next;
  }
}

AudioHeader InspectRiff(Reader& r, AudioContainer container)
{
  AudioHeader header;
  header.container = container;
  const bool rf64 = container == AudioContainer::kRf64;
  std::optional<uint64_t> ds64Data;
  WalkChunks(r, header, 12, kRiffChunk, [&](const std::string& id, uint64_t at, uint64_t size) {
    if (id == "data")
    {
      header.complete = true;
      header.audioOffset = at + 8;
      if (rf64)
      {
        const uint64_t data = size == kAllOnes32 ? ds64Data.value_or(0) : size;
        SetLength(r, header, data, data == kAllOnes64, kRiffChunk);
      }
      else
      {
        const bool soxMark =
          header.bytesPerFrame > 0 && size == SoxWavMark(static_cast<uint64_t>(header.bytesPerFrame));
        SetLength(r, header, size, size == kAllOnes32 || size == kSoxWavData || soxMark, kRiffChunk);
      }
      return true;
    }
    if (id == "ds64")
    {
      const auto body = r.At(at + 8, 16);
      if (!body)
        return true;
      ds64Data = LittleEndian(*body, 8, 8);
    }
    else if (id == "fmt ")
    {
      if (size < 16)
      {
        header.damage =
          "its header is damaged: its fmt chunk has " + std::to_string(size) + " bytes, fewer than a format";
        return true;
      }
      const auto body = r.At(at + 8, static_cast<size_t>(std::min<uint64_t>(size, 26)));
      if (!body)
        return true;
      ReadWaveFormat(*body, header);
    }
    return false;
  });
  return header;
}

// AIFF's compression types of plain samples, with their byte order.
SampleEncoding AiffEncoding(std::string_view coding, uint64_t sampleBits, bool& bigEndian)
{
  bigEndian = true;
  if (coding == "NONE" || coding == "twos" || coding == "sowt")
  {
    bigEndian = coding != "sowt";
    return IntegerEncoding((sampleBits + 7) / 8, SampleEncoding::kSigned8);
  }
  if (coding == "raw ")
    return sampleBits == 8 ? SampleEncoding::kUnsigned8 : SampleEncoding::kCoded;
  if (coding == "fl32" || coding == "FL32")
    return SampleEncoding::kFloat32;
  if (coding == "fl64" || coding == "FL64")
    return SampleEncoding::kFloat64;
  if (coding == "ulaw" || coding == "ULAW")
    return SampleEncoding::kULaw;
  if (coding == "alaw" || coding == "ALAW")
    return SampleEncoding::kALaw;
  return SampleEncoding::kCoded;
}

AudioHeader InspectAiff(Reader& r, bool compressed)
{
  AudioHeader header;
  header.container = AudioContainer::kAiff;
  std::optional<uint64_t> frames;
  WalkChunks(r, header, 12, kIffChunk, [&](const std::string& id, uint64_t at, uint64_t size) {
    if (id == "COMM")
    {
      const auto body = r.At(at + 8, compressed ? 22 : 18);
      if (!body)
        return true;
      header.channels = static_cast<int>(BigEndian(*body, 0, 2));
      frames = BigEndian(*body, 2, 4);
      const uint64_t sampleBits = BigEndian(*body, 6, 2);
      header.sampleRate = Extended80(*body, 8);
      header.encoding = AiffEncoding(compressed ? body->substr(18, 4) : "NONE", sampleBits, header.bigEndian);
      header.bytesPerFrame = header.channels * BytesPerSample(header.encoding);
      if (header.bytesPerFrame == 0)
        header.encoding = SampleEncoding::kCoded;
      return false;
    }
    if (id != "SSND")
      return false;
    const auto body = r.At(at + 8, 8);
    if (!body)
      return true;
    // The audio begins after a block of offset bytes, which the header must reach.
    const uint64_t offset = BigEndian(*body, 0, 4);
    header.audioOffset = at + 16 + offset;
    if (offset > 0)
    {
      r.Pass(at + 16, header.audioOffset);
      if (!r.At(header.audioOffset - 1, 1))
        return true;
    }
    header.complete = true;
    const uint64_t bytesPerFrame = static_cast<uint64_t>(header.bytesPerFrame);
    const uint64_t soxFrames = bytesPerFrame > 0 ? SoxAiffMarkFrames(bytesPerFrame) : 0;
    const bool soxMark = soxFrames > 0 && (frames == soxFrames || size == soxFrames * bytesPerFrame + 8);
    const bool zero = !frames || *frames == 0 || size == 0;
    // The frames in COMM are the length; coded audio has only SSND's size to go by.
    const uint64_t bytes = bytesPerFrame > 0 ? frames.value_or(0) * bytesPerFrame : size - std::min(size, 8 + offset);
    SetLength(r, header, zero ? 0 : bytes, soxMark, kIffChunk);
    return true;
  });
  return header;
}

AudioHeader InspectW64(Reader& r)
{
  AudioHeader header;
  header.container = AudioContainer::kW64;
  WalkChunks(r, header, 40, kW64Chunk, [&](const std::string& id, uint64_t at, uint64_t size) {
    if (id == "data")
    {
      header.complete = true;
      header.audioOffset = at + kW64ChunkHeader;
      const bool mark = size == kFfmpegW64Data || size == kAllOnes64;
      SetLength(r, header, mark || size <= kW64ChunkHeader ? 0 : size - kW64ChunkHeader, mark, kW64Chunk);
      return true;
    }
    if (id == "fmt ")
    {
      // With the extensible part, when the chunk has it.
      const auto body = r.At(at + kW64ChunkHeader, size >= kW64ChunkHeader + 26 ? 26 : 16);
      if (!body)
        return true;
      ReadWaveFormat(*body, header);
    }
    return false;
  });
  return header;
}

AudioHeader InspectFlac(Reader& r)
{
  AudioHeader header;
  header.container = AudioContainer::kFlac;
  // The first metadata block is STREAMINFO; its total samples are 36 bits from its 14th byte on.
  const auto b = r.At(0, 26);
  if (!b || (Byte(*b, 4) & 0x7F) != 0)
    return header;
  header.complete = true;
  constexpr size_t kStreamInfo = 8;
  header.sampleRate = static_cast<double>(BigEndian(*b, kStreamInfo + 10, 3) >> 4);
  header.channels = static_cast<int>((Byte(*b, kStreamInfo + 12) >> 1 & 0x07) + 1);
  const uint64_t total = (Byte(*b, kStreamInfo + 13) & 0x0F) << 32 | BigEndian(*b, kStreamInfo + 14, 4);
  header.lengthUnknown = total == 0;
  if (!header.lengthUnknown)
    header.promisedFrames = static_cast<int64_t>(total);
  return header;
}

} // namespace

uint64_t SoxWavMark(uint64_t bytesPerFrame) { return kSoxWavData / bytesPerFrame * bytesPerFrame; }

uint64_t SoxAiffMarkFrames(uint64_t bytesPerFrame) { return kSoxAiffBytes / bytesPerFrame; }

AudioHeader InspectAudioHeader(HeaderSource& bytes)
{
  static constexpr std::string_view kW64Riff("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
  Reader r(bytes);
  // The first bytes name the container; bytes that end before it can be told are the start of
  // the one they begin like.
  const std::string start(bytes.Bytes(0, 16));
  const auto begins = [&start](std::string_view magic) {
    return std::string_view(start).substr(0, magic.size()) == magic.substr(0, std::min(start.size(), magic.size()));
  };
  const std::string form = start.size() >= 12 ? start.substr(8, 4) : std::string();
  AudioHeader header;
  if (start.size() < 4)
    return header;
  if (begins("RIFF") || begins("RF64"))
  {
    if (start.size() < 12)
      header.container = AudioContainer::kWav;
    else if (form == "WAVE")
      header = InspectRiff(r, begins("RF64") ? AudioContainer::kRf64 : AudioContainer::kWav);
  }
  else if (begins("FORM"))
  {
    if (start.size() < 12)
      header.container = AudioContainer::kAiff;
    else if (form == "AIFF" || form == "AIFC")
      header = InspectAiff(r, form == "AIFC");
  }
  else if (begins(kW64Riff))
  {
    if (start.size() < kW64Riff.size())
      header.container = AudioContainer::kW64;
    else
      header = InspectW64(r);
  }
  else if (begins("fLaC"))
    header = InspectFlac(r);
  if (!header.complete && header.damage.empty() && r.OverBudget())
    header.damage = "its header is damaged or too large: the host reads at most " +
                    std::to_string(kMaxHeaderBytes >> 20) +
                    " MiB of chunk headers, and its audio does not begin within them";
  return header;
}

std::optional<uint64_t> AiffRateOffset(HeaderSource& bytes)
{
  const std::string start(bytes.Bytes(0, 12));
  if (start.size() < 12 || start.compare(0, 4, "FORM") != 0 ||
      (start.compare(8, 4, "AIFF") != 0 && start.compare(8, 4, "AIFC") != 0))
    return std::nullopt;
  Reader r(bytes);
  AudioHeader header;
  std::optional<uint64_t> offset;
  WalkChunks(r, header, 12, kIffChunk, [&](const std::string& id, uint64_t at, uint64_t size) {
    // The rate follows the channels (2 bytes), the frames (4) and the sample size (2).
    if (id == "COMM" && size >= 18)
      offset = at + 8 + 8;
    return id == "COMM";
  });
  return offset;
}

AudioHeader InspectAudioHeader(std::string_view bytes)
{
  class Memory final : public HeaderSource
  {
  public:
    explicit Memory(std::string_view bytes) : mBytes(bytes) {}
    std::string_view Bytes(uint64_t offset, size_t count) override
    {
      return offset < mBytes.size() ? mBytes.substr(static_cast<size_t>(offset), count) : std::string_view();
    }

  private:
    std::string_view mBytes;
  } memory(bytes);
  return InspectAudioHeader(memory);
}

} // namespace VelmarHost
