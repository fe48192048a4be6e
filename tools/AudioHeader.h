#pragma once
// What the header of a WAV, RF64, W64, AIFF or FLAC file says about its length and rate, read from
// its first bytes. libsndfile takes the marks that writers put in place of a length they cannot
// know for lengths, and reads no audio at all from a few of them, so the host reads them itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

struct AudioHeader
{
  AudioContainer container = AudioContainer::kUnknown;
  // The bytes read reach the first byte of the audio (the facts below are all there).
  bool complete = false;
  size_t audioOffset = 0;
  // The length field holds a writer's mark for "unknown" (or zero): the audio runs to the end.
  bool lengthUnknown = false;
  // The frames the header promises; none when it promises nothing that can be checked.
  std::optional<int64_t> promisedFrames;
  // AIFF only: the sample rate as the header gives it (libsndfile reports any rate above 800 MHz
  // as 800 MHz).
  std::optional<double> aiffRate;
  // Byte rewrites that make libsndfile read a header of unknown length to the end of the stream:
  // its own mark for that (a WAV data size of all ones) in place of an RF64 ds64 chunk that gives
  // no sizes, or of a WAV data size of zero. Offset, new bytes.
  std::vector<std::pair<size_t, std::string>> unknownLengthRewrite;
};

// Reads what bytes (the start of a file or stream, as much as is at hand) say. Needs the bytes up
// to the first audio byte for a complete answer; with fewer, complete is false.
AudioHeader InspectAudioHeader(std::string_view bytes);

// The most bytes a header may take before its audio for the host to inspect it.
constexpr size_t kMaxInspectedHeaderBytes = 1 << 20;

} // namespace VelmarHost
