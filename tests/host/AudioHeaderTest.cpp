// The host's own reading of audio headers: the writers' marks for "length unknown" in the real
// output of sox, ffmpeg and libsndfile (tests/host/fixtures), lengths that are promises, and every
// prefix of a header read without a byte past its end.

#include "AudioHeader.h"

#include "TempFolders.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

namespace
{

using namespace std::string_literals;
using VelmarHost::AudioContainer;
using VelmarHost::InspectAudioHeader;

std::string Fixture(const std::string& name)
{
  return velmar_test::ReadFile(std::string(VELMAR_HOST_FIXTURES) + "/" + name);
}

struct MarkCase
{
  const char* file;
  AudioContainer container;
  size_t headerBytes; // where the audio begins, as a hex dump of the file shows (FLAC: STREAMINFO's end)
};

void PrintTo(const MarkCase& row, std::ostream* os) { *os << row.file; }

class WriterMark : public ::testing::TestWithParam<MarkCase>
{
};

TEST_P(WriterMark, IsLengthUnknown)
{
  const std::string bytes = Fixture(GetParam().file);
  ASSERT_FALSE(bytes.empty()) << GetParam().file;
  const auto header = InspectAudioHeader(bytes);
  EXPECT_EQ(header.container, GetParam().container);
  EXPECT_TRUE(header.complete);
  EXPECT_TRUE(header.lengthUnknown);
  EXPECT_FALSE(header.promisedFrames.has_value());
  EXPECT_FALSE(header.audioBytes.has_value());
  EXPECT_TRUE(header.damage.empty()) << header.damage;
  EXPECT_EQ(header.channels, 2);
  EXPECT_EQ(header.sampleRate, 44100.0);
  if (GetParam().container != AudioContainer::kFlac)
  {
    EXPECT_EQ(header.audioOffset, GetParam().headerBytes);
    EXPECT_EQ(header.encoding, VelmarHost::SampleEncoding::kInt16);
    EXPECT_EQ(header.bytesPerFrame, 4);
    // 276 frames of 4 bytes after the header (the files hold nothing after their audio).
    EXPECT_EQ(bytes.size(), header.audioOffset + 276 * 4);
  }
  // Every shorter prefix is read without a byte past its end and is never taken for a promise.
  for (size_t n = 0; n < bytes.size(); ++n)
  {
    const std::string prefix = bytes.substr(0, n);
    const auto partial = InspectAudioHeader(prefix);
    EXPECT_FALSE(partial.promisedFrames.has_value()) << n;
    EXPECT_EQ(partial.complete, n >= GetParam().headerBytes) << n;
    EXPECT_TRUE(partial.damage.empty()) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterMark,
                         ::testing::Values(MarkCase{"sox-pipe.wav", AudioContainer::kWav, 44},
                                           MarkCase{"sox-pipe.aiff", AudioContainer::kAiff, 88},
                                           MarkCase{"ffmpeg-pipe.wav", AudioContainer::kWav, 78},
                                           MarkCase{"ffmpeg-pipe-rf64.wav", AudioContainer::kRf64, 114},
                                           MarkCase{"ffmpeg-pipe.aiff", AudioContainer::kAiff, 54},
                                           MarkCase{"ffmpeg-pipe.w64", AudioContainer::kW64, 104},
                                           MarkCase{"ffmpeg-pipe.flac", AudioContainer::kFlac, 26},
                                           MarkCase{"libsndfile-pipe.flac", AudioContainer::kFlac, 26}),
                         [](const ::testing::TestParamInfo<MarkCase>& info) {
                           std::string name;
                           for (const char* c = info.param.file; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// A WAV header with the sizes given: 16-bit stereo at 44100 Hz, data at byte 44.
std::string Wav(uint32_t riff, uint32_t data)
{
  std::string b = "RIFF....WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0data...."s;
  b.resize(44);
  for (int i = 0; i < 4; ++i)
  {
    b[4 + static_cast<size_t>(i)] = static_cast<char>(riff >> (8 * i) & 0xFF);
    b[40 + static_cast<size_t>(i)] = static_cast<char>(data >> (8 * i) & 0xFF);
  }
  return b;
}

TEST(AudioHeader, WavLengths)
{
  struct Row
  {
    uint32_t data;
    bool unknown;
    int64_t promised; // frames: data bytes / 4
  };
  for (const Row& row : {Row{400, false, 100}, Row{0x7FFFEFFC, false, 0x1FFFFBFF}, Row{0x7FFFF000, true, 0},
                         Row{0xFFFFFFFF, true, 0}, Row{0, true, 0}})
  {
    SCOPED_TRACE(row.data);
    const auto header = InspectAudioHeader(Wav(row.data + 36, row.data));
    EXPECT_EQ(header.container, AudioContainer::kWav);
    EXPECT_TRUE(header.complete);
    EXPECT_EQ(header.audioOffset, 44u);
    EXPECT_EQ(header.lengthUnknown, row.unknown);
    EXPECT_EQ(header.promisedFrames.value_or(0), row.promised);
  }
}

TEST(AudioHeader, SoxAiffMarkFollowsTheFrameSize)
{
  // sox: frames 0x7F000000 / bytes per frame, SSND those frames' bytes + 8. 24-bit mono: 3 bytes.
  const auto header = [](uint32_t frames, uint32_t ssnd) {
    std::string b = "FORM\x7F\0\0\x40"
                    "AIFFCOMM\0\0\0\x12\0\x01....\0\x18\x40\x0E\xAC\x44\0\0\0\0\0\0SSND....\0\0\0\0\0\0\0\0"s;
    b.resize(54);
    for (int i = 0; i < 4; ++i)
    {
      b[22 + static_cast<size_t>(i)] = static_cast<char>(frames >> (24 - 8 * i) & 0xFF);
      b[42 + static_cast<size_t>(i)] = static_cast<char>(ssnd >> (24 - 8 * i) & 0xFF);
    }
    return InspectAudioHeader(b);
  };
  const uint32_t frames = 0x7F000000u / 3u;
  const auto marked = header(frames, frames * 3u + 8u);
  EXPECT_EQ(marked.container, AudioContainer::kAiff);
  EXPECT_TRUE(marked.lengthUnknown);
  EXPECT_EQ(marked.sampleRate, 44100.0);
  const auto promise = header(1000, 3008);
  EXPECT_FALSE(promise.lengthUnknown);
  EXPECT_EQ(promise.promisedFrames.value_or(0), 1000);
  EXPECT_EQ(promise.audioOffset, 54u);
}

} // namespace
