// velmar-host with recordings of hours: streams past the 2 and 4 GiB that 32-bit length fields and
// writers' marks stand for, made by a generator process behind the real headers of sox and ffmpeg
// (tests/host/fixtures) and never stored, an output past 4 GiB, and a coded recording of 95
// minutes (written under the build tree and removed). The plug-in is bypassed and the
// editor closed: the point is the audio's way in and out. Each stream takes a few seconds.

#include "ChildProcess.h"
#include "HostTestBytes.h"
#include "StreamGenerator.h"
#include "TempFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace
{

// How long a render of gigabytes may take before it counts as hung: a few seconds alone, several
// minutes on a machine loaded many times over (as long as the test command gives a test).
constexpr std::chrono::seconds kLongRender{1800};

constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr uint64_t k16MiB = uint64_t{1} << 24;

using velmar_test::Fixture;
using velmar_test::Little;
using velmar_test::PutLittle;

// The header of a fixture: the bytes before its audio (276 frames of bytesPerFrame at its end).
std::string HeaderOf(const std::string& name, size_t bytesPerFrame)
{
  const std::string bytes = Fixture(name);
  return bytes.substr(0, bytes.size() - 276 * bytesPerFrame);
}

// 1 MiB of stereo 64-bit float frames, frame i holding (i / 65536 - 0.5, the negative): the whole
// stream repeats it, so frame n holds the value of n mod 65536.
std::string FloatPiece()
{
  std::string piece(1 << 20, '\0');
  for (size_t i = 0; i < 65536; ++i)
  {
    const double left = static_cast<double>(i) / 65536.0 - 0.5;
    const double right = -left;
    std::memcpy(piece.data() + 16 * i, &left, 8);
    std::memcpy(piece.data() + 16 * i + 8, &right, 8);
  }
  return piece;
}

struct LongCase
{
  const char* name;
  const char* fixture; // whose header starts the stream
  size_t bytesPerFrame;
  uint64_t audioBytes;
  const char* output; // an extension to write, or nullptr for --no-output
};

// Named in test lists and failure messages instead of a dump of its bytes.
void PrintTo(const LongCase& row, std::ostream* os) { *os << row.name; }

class HostLongStream : public ::testing::TestWithParam<LongCase>
{
protected:
  void SetUp() override
  {
    // Outputs go under the build tree, not into a temporary folder that may live in memory.
    std::error_code ec;
    fs::create_directories(VELMAR_BUILD_TEMP, ec);
    std::string pattern = std::string(VELMAR_BUILD_TEMP) + "/long-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    mDir = pattern;
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(mDir, ec);
  }

  // Runs the host on the stream (standard input) with args; waits at most 10 minutes.
  velmar_test::RunResult RunOnStream(const LongCase& c, const std::string& piece, std::vector<std::string> args)
  {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const pid_t generator =
      velmar_test::StartStreamGenerator(ends[1], ends[0], HeaderOf(c.fixture, c.bytesPerFrame), c.audioBytes, piece);
    args.insert(args.begin(), {VELMAR_HOST_PATH, "-"});
    const pid_t host = velmar_test::SpawnWithOutputFiles(mDir, args, [&] { dup2(ends[0], STDIN_FILENO); });
    close(ends[0]);
    close(ends[1]);
    const velmar_test::RunResult result = velmar_test::WaitForChild(host, mDir, kLongRender);
    kill(generator, SIGKILL);
    waitpid(generator, nullptr, 0);
    return result;
  }

  fs::path mDir;
};

const std::vector<std::string> kBypassed = {"-q", "--json", "--editor", "closed", "-p", "Bypass=on", "-b", "65536"};

// Every frame of a stream of unknown length is read, whatever the writer's mark and however far
// past it the stream goes; nothing is said to be cut.
TEST_P(HostLongStream, ReadWhole)
{
  const LongCase& c = GetParam();
  const std::string piece = c.bytesPerFrame == 16 ? FloatPiece() : std::string(1 << 20, '\x11');
  std::vector<std::string> args = kBypassed;
  const fs::path out = mDir / (std::string("out") + (c.output ? c.output : ""));
  if (c.output)
    args.insert(args.end(), {"-o", out.string()});
  else
    args.push_back("--no-output");
  const velmar_test::RunResult r = RunOnStream(c, piece, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = json::parse(r.out);
  const int64_t frames = static_cast<int64_t>(c.audioBytes / c.bytesPerFrame);
  EXPECT_EQ(summary["frames"], frames);
  EXPECT_FALSE(summary["truncated"]);
  EXPECT_EQ(summary["warnings"], json::array());
  if (!c.output)
    return;

  // The output is RF64 (its sizes outgrew 32 bits) and holds every frame, as libsndfile and the
  // host itself read it; the last frame is the stream's.
  SF_INFO info{};
  SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_EQ(info.frames, frames);
  // The WAV it began as is gone.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(mDir))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{out.filename().string()});
  double last[2] = {};
  ASSERT_EQ(sf_seek(file, frames - 1, SEEK_SET), frames - 1);
  ASSERT_EQ(sf_readf_double(file, last, 1), 1);
  sf_close(file);
  const double expected = static_cast<double>((frames - 1) % 65536) / 65536.0 - 0.5;
  EXPECT_EQ(last[0], expected);
  EXPECT_EQ(last[1], -expected);

  std::vector<std::string> again = {VELMAR_HOST_PATH, out.string(), "--no-output"};
  again.insert(again.end(), kBypassed.begin(), kBypassed.end());
  const velmar_test::RunResult read =
    velmar_test::WaitForChild(velmar_test::SpawnWithOutputFiles(mDir, again), mDir, kLongRender);
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(json::parse(read.out)["frames"], frames);
}

INSTANTIATE_TEST_SUITE_P(Writers, HostLongStream,
                         ::testing::Values(
                           // ffmpeg's WAV (RIFF and data 0xFFFFFFFF) past 4 GiB, written to a .wav: RF64 past 4 GiB.
                           LongCase{"FfmpegWavPast4GiBToAWav", "ffmpeg-pipe-f64.wav", 16, k4GiB + k16MiB, ".wav"},
                           // ffmpeg's RF64 with a ds64 chunk that gives no sizes, past 4 GiB.
                           LongCase{"FfmpegRf64Past4GiB", "ffmpeg-pipe-rf64-f64.wav", 16, k4GiB + k16MiB, nullptr},
                           // sox's marks, which stand for a little under 2 GiB.
                           LongCase{"SoxWavPastItsMark", "sox-pipe.wav", 4, 0x7FFFF000 + k16MiB, nullptr},
                           LongCase{"SoxAiffPastItsMark", "sox-pipe.aiff", 4, 0x7F000000 + k16MiB, nullptr}),
                         [](const ::testing::TestParamInfo<LongCase>& info) { return std::string(info.param.name); });

// A recording of 95 minutes in IMA ADPCM, as sox makes it (sox -n -r 48000 -c 2 -e ima-adpcm
// long.wav synth 5700 ...), renders into a .wav in its own coding with a plain header: coded audio
// takes far less than 8 bytes a sample, and this takes a quarter of the 4 GiB. The recording is
// tests/host/fixtures/coded/sox-ima-48k.wav's header with the sizes of 541783 blocks, then its
// first block again and again, under the build tree.
TEST_F(HostLongStream, NinetyFiveMinutesOfImaAdpcmToAWav)
{
  constexpr uint64_t kBlocks = 541783, kBlockBytes = 512, kFramesPerBlock = 505;
  const std::string sox = Fixture("coded/sox-ima-48k.wav");
  ASSERT_EQ(sox.substr(48 - 8, 4), "fact");
  ASSERT_EQ(sox.substr(60 - 8, 4), "data");
  std::string header = sox.substr(0, 60);
  PutLittle(header, 4, 60 - 8 + kBlocks * kBlockBytes, 4);
  PutLittle(header, 48, 5700 * 48000, 4); // fact: the frames sox was asked for
  PutLittle(header, 56, kBlocks * kBlockBytes, 4);
  std::string blocks;
  for (int i = 0; i < 2048; ++i)
    blocks += sox.substr(60, kBlockBytes);
  const fs::path in = mDir / "long-ima.wav";
  {
    std::ofstream file(in, std::ios::binary);
    file << header;
    for (uint64_t written = 0; written < kBlocks; written += 2048)
      file.write(blocks.data(),
                 static_cast<std::streamsize>(std::min<uint64_t>(2048, kBlocks - written) * kBlockBytes));
    ASSERT_TRUE(file.good());
  }

  const fs::path out = mDir / "out.wav";
  std::vector<std::string> args = {VELMAR_HOST_PATH, in.string(), "-o", out.string()};
  args.insert(args.end(), kBypassed.begin(), kBypassed.end());
  const velmar_test::RunResult r =
    velmar_test::WaitForChild(velmar_test::SpawnWithOutputFiles(mDir, args), mDir, kLongRender);
  fs::remove(in);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = json::parse(r.out);
  const int64_t frames = static_cast<int64_t>(kBlocks * kFramesPerBlock); // 273,600,415, as libsndfile reads sox's
  EXPECT_EQ(summary["frames"], frames);
  EXPECT_EQ(summary["outputContainer"], "WAV");
  EXPECT_EQ(summary["outputEncoding"], "IMA ADPCM");
  EXPECT_FALSE(summary.contains("outputEncodingChange"));

  // A plain RIFF with IMA ADPCM's format tag, holding every frame (its last block padded).
  std::string start(64, '\0');
  std::ifstream(out, std::ios::binary).read(start.data(), 64);
  EXPECT_EQ(start.substr(0, 4), "RIFF");
  EXPECT_EQ(start.substr(12, 4), "fmt ");
  EXPECT_EQ(Little(start, 20, 2), 0x11u);
  const int64_t perBlock = static_cast<int64_t>(Little(start, 20 + 18, 2));
  const int64_t stored = velmar_test::SndfileFrames(out.string());
  ASSERT_GE(stored, 0) << "libsndfile does not open the output";
  EXPECT_GE(stored, frames);
  EXPECT_LT(stored, frames + perBlock);
}

// AIFF has only 32-bit sizes: a stream of unknown length that outgrows them fails the run once it
// does, and nothing is written (an earlier file of that name stays as it was).
TEST_F(HostLongStream, AiffThatOutgrowsItsSizesFails)
{
  const LongCase c{"", "ffmpeg-pipe-f64.wav", 16, k4GiB + k16MiB, nullptr};
  const fs::path out = mDir / "out.aiff";
  std::ofstream(out) << "an earlier render";
  std::vector<std::string> args = kBypassed;
  args.insert(args.end(), {"-o", out.string()});
  const velmar_test::RunResult r = RunOnStream(c, std::string(1 << 20, '\0'), args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write '" + out.string() + "': the audio outgrew what AIFF holds (4 GiB"),
            std::string::npos)
    << r.err;
  EXPECT_TRUE(velmar_test::ReadFile(out) == "an earlier render");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(mDir))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"out.aiff"});
}

} // namespace
