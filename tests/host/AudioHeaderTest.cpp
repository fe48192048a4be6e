// The host's own reading of audio headers: the writers' marks for "length unknown" in the real
// output of sox, ffmpeg and libsndfile (tests/host/fixtures), lengths that are promises, every
// prefix of a header read without a byte past its end, sample sizes as other readers take them,
// chunks of any size before the audio and empty data chunks followed by others.

#include "AudioHeader.h"

#include "HostTestBytes.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace std::string_literals;
using VelmarHost::AudioContainer;
using VelmarHost::InspectAudioHeader;

using velmar_test::Fixture;
using velmar_test::PutLittle;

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

// Bytes made on demand (an input of any size, nothing stored): what the inspector asks for and
// which chunks it says it passes.
class GeneratedBytes final : public VelmarHost::HeaderSource
{
public:
  GeneratedBytes(uint64_t size, std::function<char(uint64_t)> byteAt) : mSize(size), mByteAt(std::move(byteAt)) {}
  std::string_view Bytes(uint64_t offset, size_t count) override
  {
    mView.clear();
    for (uint64_t at = offset; at < mSize && at < offset + count; ++at)
      mView += mByteAt(at);
    asked += count;
    return mView;
  }
  void Pass(uint64_t chunkStart, uint64_t end) override { passed.emplace_back(chunkStart, end); }

  uint64_t asked = 0;
  std::vector<std::pair<uint64_t, uint64_t>> passed;

private:
  uint64_t mSize;
  std::function<char(uint64_t)> mByteAt;
  std::string mView;
};

// A 16-bit stereo WAV with a LIST chunk of listSize bytes before 400 bytes of audio, the whole of
// it or its first present bytes.
GeneratedBytes WavWithList(uint64_t listSize, uint64_t present = UINT64_MAX)
{
  std::string list = "LIST....";
  PutLittle(list, 4, listSize, 4);
  const std::string head = Wav(0, 400, 2, 16, list);
  const uint64_t listEnd = 36 + 8 + listSize + (listSize & 1);
  const std::string tail = head.substr(44);
  return GeneratedBytes(std::min(present, listEnd + tail.size() + 400), [head, tail, listEnd](uint64_t at) {
    return at < 44 ? head[at] : at < listEnd ? 'x' : at < listEnd + tail.size() ? tail[at - listEnd] : '\x10';
  });
}

// A chunk before the audio may be of any size a file holds (cover art, a large iXML): it is passed
// over, none of its body asked for (one byte at its end says the input reaches it).
TEST(AudioHeader, ChunksBeforeTheAudioOfAnySize)
{
  for (const uint64_t size : {uint64_t{2} << 20, uint64_t{17} << 20, uint64_t{0xFFFFFFF7}})
  {
    SCOPED_TRACE(size);
    GeneratedBytes bytes = WavWithList(size);
    const auto header = InspectAudioHeader(bytes);
    EXPECT_TRUE(header.complete);
    EXPECT_TRUE(header.damage.empty()) << header.damage;
    const uint64_t padded = size + (size & 1);
    EXPECT_EQ(header.audioOffset, 44u + 8u + padded);
    EXPECT_EQ(header.promisedFrames.value_or(0), 100);
    EXPECT_LT(bytes.asked, 200u);
    const auto list = std::make_pair(uint64_t{36}, 36 + 8 + padded);
    EXPECT_NE(std::find(bytes.passed.begin(), bytes.passed.end(), list), bytes.passed.end());
  }
}

// A chunk before the audio that runs past the input's end: the header ends inside it (a damaged
// size, or a cut file), said with the chunk; no damage, since a cut file looks the same.
TEST(AudioHeader, AChunkBeforeTheAudioThatRunsPastTheEnd)
{
  for (const uint32_t size : {0xFFFFFFF8u, 17u << 20, 1000u})
  {
    SCOPED_TRACE(size);
    GeneratedBytes bytes = WavWithList(size, 36 + 8 + 64);
    const auto header = InspectAudioHeader(bytes);
    EXPECT_FALSE(header.complete);
    EXPECT_TRUE(header.damage.empty()) << header.damage;
    EXPECT_EQ(header.cutInside, "a chunk 'LIST' of " + std::to_string(size) + " bytes at byte 36");
  }
  // W64's sizes are 64-bit: one past what any file holds is damage, said at once.
  std::string w64 = Fixture("ffmpeg-pipe.w64");
  PutLittle(w64, 40 + 16, ~uint64_t{0} - 7, 8);
  const auto damaged = InspectAudioHeader(w64);
  EXPECT_FALSE(damaged.complete);
  EXPECT_NE(damaged.damage.find("a chunk 'fmt ' of 18446744073709551608 bytes at byte 40 comes before the audio, more "
                                "than a file holds"),
            std::string::npos)
    << damaged.damage;
}

// Chunks whose audio never begins: the inspector asks for at most 16 MiB of them and calls the
// header damaged.
TEST(AudioHeader, EndlessChunksBeforeTheAudio)
{
  const std::string head = Wav(0, 0).substr(0, 36);
  GeneratedBytes bytes(UINT64_MAX / 2,
                       [&head](uint64_t at) { return at < 36 ? head[at] : "JUNK\0\0\0\0"[(at - 36) % 8]; });
  const auto header = InspectAudioHeader(bytes);
  EXPECT_FALSE(header.complete);
  EXPECT_NE(header.damage.find("damaged or too large: the host reads at most 16 MiB of chunk headers"),
            std::string::npos)
    << header.damage;
  EXPECT_LE(bytes.asked, (16u << 20) + 64u);
}

// A RIFF chunk: id, little-endian size, body, and the pad byte of an odd size unless left out.
std::string RiffChunk(const std::string& id, const std::string& body, bool pad = true)
{
  std::string chunk = id + "....";
  PutLittle(chunk, 4, body.size(), 4);
  return chunk + body + (pad && body.size() % 2 ? std::string(1, '\0') : std::string());
}

// A length of zero followed by whole chunks up to the input's end is an empty data chunk: ffmpeg
// 5.1 and libsndfile 1.2.0 read 0 frames from each such file (sox 0 from the WAV ones, and 18 from
// ffmpeg's own AIFF with an ID3 chunk after its empty SSND). Anything else after a zero is audio
// to the end, as is whatever follows a writer's mark.
TEST(AudioHeader, AZeroLengthFollowedByChunksIsEmpty)
{
  const std::string info = RiffChunk("LIST", "INFOISFT\x0E\0\0\0Lavf59.27.100\0"s);
  const std::string id3 = RiffChunk("id3 ", "ID3\x04\0\0\0\0\0\x05title"s);
  std::string rf64 = Wav(0xFFFFFFFF, 0xFFFFFFFF);
  rf64.replace(0, 4, "RF64");
  rf64.insert(12, RiffChunk("ds64", std::string(28, '\0')));
  std::string w64 = Fixture("ffmpeg-pipe.w64").substr(0, 104);
  PutLittle(w64, 96, 24, 8);
  std::string w64List = "list\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A........INFOISFT"s;
  PutLittle(w64List, 16, w64List.size(), 8);
  struct Row
  {
    const char* name;
    std::string bytes;
    bool empty;
  };
  const Row rows[] = {
    {"LIST", Wav(0, 0) + info, true},
    {"LIST and id3", Wav(0, 0) + info + id3, true},
    {"odd chunk with its pad byte", Wav(0, 0) + RiffChunk("LIST", "INFO1"), true},
    {"odd chunk without its pad byte", Wav(0, 0) + RiffChunk("LIST", "INFO1", false), true},
    {"RF64", rf64 + info, true},
    {"ffmpeg's AIFF with ID3", Fixture("ffmpeg-empty-id3.aiff"), true},
    {"W64", w64 + w64List, true},
    {"nothing", Wav(0, 0), false},
    {"a byte after the LIST", Wav(0, 0) + info + "x", false},
    {"a LIST larger than what is there", Wav(0, 0) + info.substr(0, info.size() - 1), false},
    {"eight bytes of silence", Wav(0, 0) + std::string(8, '\0'), false},
    {"audio", Wav(0, 0) + std::string(4000, '\x41'), false},
    {"a LIST 16 MiB past the audio's start", Wav(0, 0) + RiffChunk("LIST", std::string(16u << 20, 'x')), false},
    {"a writer's mark", Wav(0xFFFFFFFF, 0xFFFFFFFF) + info, false},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    const auto header = InspectAudioHeader(row.bytes);
    EXPECT_TRUE(header.complete);
    EXPECT_EQ(header.lengthUnknown, !row.empty);
    EXPECT_EQ(header.audioBytes.has_value(), row.empty);
    EXPECT_EQ(header.audioBytes.value_or(1), row.empty ? 0u : 1u);
    EXPECT_EQ(header.promisedFrames.has_value(), row.empty);
    EXPECT_EQ(header.promisedFrames.value_or(1), row.empty ? 0 : 1);
  }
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
