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
  VelmarHost::SampleEncoding encoding = VelmarHost::SampleEncoding::kInt16;
  int bytesPerFrame = 4;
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
    EXPECT_EQ(header.encoding, GetParam().encoding);
    EXPECT_EQ(header.bytesPerFrame, GetParam().bytesPerFrame);
    EXPECT_EQ(header.bigEndian, GetParam().container == AudioContainer::kAiff);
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

INSTANTIATE_TEST_SUITE_P(
  Writers, WriterMark,
  ::testing::Values(
    MarkCase{"sox-pipe.wav", AudioContainer::kWav, 44},
    MarkCase{"sox-pipe-24.wav", AudioContainer::kWav, 80, VelmarHost::SampleEncoding::kInt24, 6},
    MarkCase{"sox-pipe.aifc", AudioContainer::kAiff, 86},
    MarkCase{"ffmpeg-pipe-f64.wav", AudioContainer::kWav, 102, VelmarHost::SampleEncoding::kFloat64, 16},
    MarkCase{"ffmpeg-pipe-rf64-f64.wav", AudioContainer::kRf64, 138, VelmarHost::SampleEncoding::kFloat64, 16},
    MarkCase{"sox-pipe.aiff", AudioContainer::kAiff, 88}, MarkCase{"ffmpeg-pipe.wav", AudioContainer::kWav, 78},
    MarkCase{"ffmpeg-pipe-rf64.wav", AudioContainer::kRf64, 114},
    MarkCase{"ffmpeg-pipe.aiff", AudioContainer::kAiff, 54}, MarkCase{"ffmpeg-pipe.w64", AudioContainer::kW64, 104},
    MarkCase{"ffmpeg-pipe.flac", AudioContainer::kFlac, 26},
    MarkCase{"libsndfile-pipe.flac", AudioContainer::kFlac, 26}),
  [](const ::testing::TestParamInfo<MarkCase>& info) {
    std::string name;
    for (const char* c = info.param.file; *c; ++c)
      name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
  });

void PutLittle(std::string& b, size_t at, uint64_t value, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    b[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// A WAV header with the sizes given: PCM at 44100 Hz (16-bit stereo unless given), data at byte
// 44 unless chunks come before it.
std::string Wav(uint32_t riff, uint32_t data, int channels = 2, int bits = 16, const std::string& before = "")
{
  std::string b = "RIFF....WAVEfmt \x10\0\0\0\x01\0..\x44\xAC\0\0........"s;
  const int blockAlign = channels * bits / 8;
  PutLittle(b, 4, riff, 4);
  PutLittle(b, 22, static_cast<uint64_t>(channels), 2);
  PutLittle(b, 28, 44100u * static_cast<uint64_t>(blockAlign), 4);
  PutLittle(b, 32, static_cast<uint64_t>(blockAlign), 2);
  PutLittle(b, 34, static_cast<uint64_t>(bits), 2);
  b += before + "data....";
  PutLittle(b, b.size() - 4, data, 4);
  return b;
}

// The size of a sample is its bits per sample rounded up to whole bytes, whatever the block align
// says, as sox 14.4.2, ffmpeg 5.1 and libsndfile 1.2.0 read these headers (their frame counts of
// files made with each header: sox misreads 12 and 20 bits, ffmpeg reads 24 bits in blocks of 8 as
// 24-bit floats; the other two agree with the table). No bits at all: none of them reads the file.
TEST(AudioHeader, TheSampleSizeComesFromTheBitsPerSample)
{
  using VelmarHost::SampleEncoding;
  struct Row
  {
    int tag, channels, bits, blockAlign;
    SampleEncoding encoding;
    int bytesPerFrame;
  };
  for (const Row& row : {Row{1, 2, 16, 2, SampleEncoding::kInt16, 4}, Row{1, 1, 16, 1, SampleEncoding::kInt16, 2},
                         Row{1, 2, 16, 8, SampleEncoding::kInt16, 4}, Row{1, 2, 16, 6, SampleEncoding::kInt16, 4},
                         Row{1, 2, 16, 3, SampleEncoding::kInt16, 4}, Row{1, 2, 24, 4, SampleEncoding::kInt24, 6},
                         Row{1, 2, 24, 8, SampleEncoding::kInt24, 6}, Row{1, 2, 8, 4, SampleEncoding::kUnsigned8, 2},
                         Row{1, 2, 12, 4, SampleEncoding::kInt16, 4}, Row{1, 2, 20, 6, SampleEncoding::kInt24, 6},
                         Row{3, 2, 32, 2, SampleEncoding::kFloat32, 8}, Row{1, 2, 0, 4, SampleEncoding::kCoded, 0}})
  {
    SCOPED_TRACE(testing::Message() << "tag " << row.tag << ", " << row.channels << " x " << row.bits
                                    << " bits, block align " << row.blockAlign);
    std::string b = Wav(4036, 4000, row.channels, 16);
    PutLittle(b, 20, static_cast<uint64_t>(row.tag), 2);
    PutLittle(b, 32, static_cast<uint64_t>(row.blockAlign), 2);
    PutLittle(b, 34, static_cast<uint64_t>(row.bits), 2);
    const auto header = InspectAudioHeader(b);
    EXPECT_TRUE(header.complete);
    EXPECT_EQ(header.encoding, row.encoding);
    EXPECT_EQ(header.bytesPerFrame, row.bytesPerFrame);
    EXPECT_EQ(header.promisedFrames.value_or(0), row.bytesPerFrame > 0 ? 4000 / row.bytesPerFrame : 0);
  }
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
                         Row{0xFFFFFFFF, true, 0}, Row{0, true, 0}, Row{0xFFFFFFF8, false, 0x3FFFFFFE}})
  {
    SCOPED_TRACE(row.data);
    const auto header = InspectAudioHeader(Wav(row.data + 36, row.data));
    EXPECT_EQ(header.container, AudioContainer::kWav);
    EXPECT_TRUE(header.complete);
    EXPECT_EQ(header.audioOffset, 44u);
    EXPECT_EQ(header.lengthUnknown, row.unknown);
    EXPECT_EQ(header.promisedFrames.value_or(0), row.promised);
    EXPECT_EQ(header.audioBytes.value_or(0), row.unknown ? 0u : row.data);
  }
}

// sox marks an unknown length with 0x7FFFF000 rounded down to whole frames: 0x7FFFEFFC for 24-bit
// stereo, 0x7FFFEFFF for 24-bit mono; the same sizes are promises where they are no such mark.
TEST(AudioHeader, SoxWavMarkIsInWholeFrames)
{
  struct Row
  {
    uint32_t data;
    int channels, bits;
    bool unknown;
  };
  for (const Row& row : {Row{0x7FFFEFFC, 2, 24, true}, Row{0x7FFFEFFF, 1, 24, true}, Row{0x7FFFEFFC, 1, 24, false},
                         Row{0x7FFFEFFF, 2, 24, false}, Row{0x7FFFF000, 2, 24, true}, Row{0x7FFFF000, 1, 32, true}})
  {
    SCOPED_TRACE(testing::Message() << std::hex << row.data << std::dec << " " << row.channels << "x" << row.bits);
    const auto header = InspectAudioHeader(Wav(row.data + 36, row.data, row.channels, row.bits));
    EXPECT_EQ(header.encoding,
              row.bits == 24 ? VelmarHost::SampleEncoding::kInt24 : VelmarHost::SampleEncoding::kInt32);
    EXPECT_EQ(header.lengthUnknown, row.unknown);
  }
}

// The chunks before the audio may take any room up to the host's limit of 16 MiB (a 2 MiB LIST
// chunk is read past); a chunk that would end beyond it is a damaged header, said at once.
TEST(AudioHeader, ChunksBeforeTheAudio)
{
  const auto list = [](uint32_t size, size_t present) {
    std::string chunk = "LIST....";
    PutLittle(chunk, 4, size, 4);
    return chunk + std::string(present, 'x');
  };
  const auto large = InspectAudioHeader(Wav(0, 0, 2, 16, list(2u << 20, 2u << 20)));
  EXPECT_TRUE(large.complete);
  EXPECT_EQ(large.audioOffset, 44u + 8u + (2u << 20));
  EXPECT_TRUE(large.lengthUnknown);

  for (const uint32_t size : {0xFFFFFFF8u, 17u << 20})
  {
    SCOPED_TRACE(size);
    const auto damaged = InspectAudioHeader(Wav(0, 0, 2, 16, list(size, 64)));
    EXPECT_FALSE(damaged.complete);
    EXPECT_NE(damaged.damage.find("a chunk 'LIST' of " + std::to_string(size) + " bytes at byte 36"), std::string::npos)
      << damaged.damage;
  }
  // Ending inside a chunk that could be whole is no damage: the bytes end too soon.
  const auto cut = InspectAudioHeader(Wav(0, 0, 2, 16, list(1000, 64)));
  EXPECT_FALSE(cut.complete);
  EXPECT_TRUE(cut.damage.empty());
}

// RF64 gives the data's 64-bit size in its ds64 chunk when the data chunk's own says 0xFFFFFFFF.
TEST(AudioHeader, Rf64Lengths)
{
  struct Row
  {
    uint64_t ds64Data;
    uint32_t data;
    bool unknown;
    int64_t promised; // frames of 4 bytes
  };
  for (const Row& row : {Row{1000, 0xFFFFFFFF, false, 250}, Row{6000000000, 0xFFFFFFFF, false, 1500000000},
                         Row{0, 0xFFFFFFFF, true, 0}, Row{~uint64_t{0}, 0xFFFFFFFF, true, 0}, Row{0, 400, false, 100}})
  {
    SCOPED_TRACE(row.ds64Data);
    std::string ds64 = "ds64\x1C\0\0\0"s + std::string(28, '\0');
    PutLittle(ds64, 16, row.ds64Data, 8);
    std::string b = Wav(0xFFFFFFFF, row.data, 2, 16);
    b.replace(0, 4, "RF64");
    b.insert(12, ds64);
    const auto header = InspectAudioHeader(b);
    EXPECT_EQ(header.container, AudioContainer::kRf64);
    EXPECT_EQ(header.audioOffset, b.size());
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
