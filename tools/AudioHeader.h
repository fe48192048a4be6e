#pragma once
// What the header of a WAV, RF64, W64, AIFF or FLAC file says: where its audio begins, how long it
// is, and how its samples are stored. The host reads headers itself: writers put marks in place of
// a length they cannot know, and the audio library would take those marks (and its own 32-bit
// fields) for lengths, so it never decides how much audio there is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace VelmarHost
{

enum class AudioContainer
{
  kUnknown, // not one of the containers below, or too few bytes to tell
  kWav,
  kRf64,
  kW64,
  kAiff, // AIFF and AIFF-C
  kFlac
};

// How the samples are stored, where they are plain numbers that need no decoder of their own.
enum class SampleEncoding
{
  kCoded, // anything else (ADPCM, GSM, ...): only the audio library knows how long it is
  kUnsigned8,
  kSigned8,
  kInt16,
  kInt24,
  kInt32,
  kFloat32,
  kFloat64,
  kULaw,
  kALaw
};

struct AudioHeader
{
  AudioContainer container = AudioContainer::kUnknown;
  // The bytes read reach the first byte of the audio (the facts below are all there).
  bool complete = false;
  // Why the header cannot lead to audio (a format too short to be one, more chunks than a header
  // has); empty when it can, or when it merely ended too soon (complete false).
  std::string damage;
  // Where the bytes ended, when inside a chunk before the audio that the header goes past: "a chunk
  // 'LIST' of 4294967288 bytes at byte 36" (the chunk's size is damaged, or the file cut).
  std::string cutInside;
  uint64_t audioOffset = 0;
  // The length field holds a writer's mark for "unknown", or zero (unless only whole chunks follow
  // it to the input's end: then there is no audio): the audio runs to the end.
  bool lengthUnknown = false;
  // The bytes of audio the header gives; none when unknown (and for FLAC, whose audio is coded).
  std::optional<uint64_t> audioBytes;
  // The frames the header promises; none when it promises nothing that can be checked.
  std::optional<int64_t> promisedFrames;
  // As the header gives them (AIFF's rate may have a fraction); 0 when not known.
  double sampleRate = 0.0;
  int channels = 0;
  int bytesPerFrame = 0; // 0 for coded audio
  SampleEncoding encoding = SampleEncoding::kCoded;
  bool bigEndian = false;
};

// The bytes of a file or stream that a header is read from.
class HeaderSource
{
public:
  virtual ~HeaderSource() = default;
  // The bytes from offset on, count of them or fewer where the input ends (a view that stays valid
  // until the next call).
  virtual std::string_view Bytes(uint64_t offset, size_t count) = 0;
  // The chunk from chunkStart to end is read no further than asked so far: a stream may go past the
  // rest of it without holding it.
  virtual void Pass(uint64_t chunkStart, uint64_t end)
  {
    (void)chunkStart;
    (void)end;
  }
};

// Reads what the bytes say. Chunks before the audio may be of any size (what is not read of them is
// passed over); where the bytes end before the audio begins, complete is false.
AudioHeader InspectAudioHeader(HeaderSource& bytes);
AudioHeader InspectAudioHeader(std::string_view bytes);

// Where the rate of an AIFF or AIFF-C lies (the 80-bit extended float in its COMM chunk); none for
// another file, or one without a whole COMM chunk.
std::optional<uint64_t> AiffRateOffset(HeaderSource& bytes);

// The most bytes that the inspector asks for: chunk headers and the parts of chunks it reads before
// the audio, and the chunk headers after an empty data chunk. A header whose audio does not begin
// within them is damaged. Chunks after an empty data chunk are looked for as far as this from it.
constexpr uint64_t kMaxHeaderBytes = 16 << 20;

// The length marks of writers that cannot know their length when they begin (a pipe, a recording).
// sox's WAV mark, rounded down to whole frames of bytesPerFrame.
uint64_t SoxWavMark(uint64_t bytesPerFrame);
// sox's AIFF mark: the frames in the COMM chunk.
uint64_t SoxAiffMarkFrames(uint64_t bytesPerFrame);

} // namespace VelmarHost
