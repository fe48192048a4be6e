#pragma once
// What the header of a WAV, RF64, W64, AIFF or FLAC file says: where its audio begins, how long it
// is, and how its samples are stored. The host reads headers itself: writers put marks in place of
// a length they cannot know, and the audio library would take those marks (and its own 32-bit
// fields) for lengths, so it never decides how much audio there is.

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // Why the header cannot lead to audio (a chunk before the audio too large to be one); empty when
  // it can, or when it merely ended too soon (complete false).
  std::string damage;
  uint64_t audioOffset = 0;
  // The length field holds a writer's mark for "unknown" (or zero): the audio runs to the end.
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

// The bytes of a file or stream from offset on, count of them or fewer where it ends (a view that
// stays valid until the next call).
using HeaderBytes = std::function<std::string_view(uint64_t offset, size_t count)>;

// Reads what the bytes say; asks for no byte past kMaxHeaderBytes. Where they end before the audio
// begins, complete is false.
AudioHeader InspectAudioHeader(const HeaderBytes& bytes);
AudioHeader InspectAudioHeader(std::string_view bytes);

// The most bytes of header before the audio that the host reads (a stream's are held in memory).
constexpr uint64_t kMaxHeaderBytes = 16 << 20;

// The length marks of writers that cannot know their length when they begin (a pipe, a recording).
// sox's WAV mark, rounded down to whole frames of bytesPerFrame.
uint64_t SoxWavMark(uint64_t bytesPerFrame);
// sox's AIFF mark: the frames in the COMM chunk.
uint64_t SoxAiffMarkFrames(uint64_t bytesPerFrame);

} // namespace VelmarHost
