// What velmar-host writes: coded WAV (IMA and MS ADPCM, GSM 6.10) of known and unknown length into
// each container, plain headers where the audio fits them (as Python's wave module reads them), a
// WAV that moves into RF64 as it outgrows its 32-bit sizes (through the writer, with a small limit
// standing for 4 GiB), AIFF's rate from 2^30 Hz on, and the rates other containers refuse, refused
// before anything is rendered. Expected codings are the format tags and compression types the
// formats define; rates are the 80-bit extended floats worked out by hand.

#include "AudioFile.h"
#include "ChildProcess.h"
#include "HostError.h"
#include "HostTestBytes.h"
#include "TempFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using velmar_test::Little;
using velmar_test::ReadFile;
using velmar_test::RunResult;
using velmar_test::SndfileFrames;

namespace
{

std::string CodedFixture(const std::string& name) { return velmar_test::Fixture("coded/" + name); }

// A 16-bit stereo WAV header: the rate and the frames it says follow.
std::string WavHeader(uint32_t rate, uint32_t frames)
{
  return velmar_test::StereoWavHeader(rate, 36 + frames * 4, frames * 4);
}

std::string Frames(size_t frames) { return velmar_test::StereoFrames(frames); }

uint64_t Big(const std::string& b, size_t at, int bytes)
{
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value = value << 8 | static_cast<unsigned char>(b.at(at + static_cast<size_t>(i)));
  return value;
}

// A WAV of a pipe (sizes 0xFFFFFFFF, the data chunk last) with the true sizes written in.
std::string WithKnownLength(std::string wav)
{
  const size_t data = wav.find("data");
  const uint64_t riff = wav.size() - 8, audio = wav.size() - data - 8;
  for (int i = 0; i < 4; ++i)
  {
    wav[4 + static_cast<size_t>(i)] = static_cast<char>(riff >> (8 * i) & 0xFF);
    wav[data + 4 + static_cast<size_t>(i)] = static_cast<char>(audio >> (8 * i) & 0xFF);
  }
  return wav;
}

// The body of a RIFF chunk of a WAV or RF64 file (the first one of that id).
std::string RiffChunk(const std::string& b, const std::string& id)
{
  for (size_t at = 12; at + 8 <= b.size();)
  {
    const uint64_t size = Little(b, at + 4, 4);
    if (b.compare(at, 4, id) == 0)
      return b.substr(at + 8, static_cast<size_t>(std::min<uint64_t>(size, b.size() - at - 8)));
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return {};
}

// A WAV with the time in its PEAK chunk (float samples; the second at which the file was written)
// set to zero, so that two files written at different times compare by what they hold.
std::string WithoutPeakTime(std::string b)
{
  for (size_t at = 12; at + 8 <= b.size();)
  {
    const uint64_t size = Little(b, at + 4, 4);
    if (b.compare(at, 4, "PEAK") == 0 && at + 16 <= b.size())
      b.replace(at + 12, 4, 4, '\0');
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return b;
}

// A WAV format's tag; for WAVE_FORMAT_EXTENSIBLE, its sub-format's.
uint64_t SubFormatTag(const std::string& fmt)
{
  const uint64_t tag = Little(fmt, 0, 2);
  return tag == 0xFFFE && fmt.size() >= 26 ? Little(fmt, 24, 2) : tag;
}

std::string Hex4(uint64_t value)
{
  char text[8];
  std::snprintf(text, sizeof text, "%04llx", static_cast<unsigned long long>(value));
  return text;
}

// How a file stores its audio, as its header says: "WAV 0x0011" (the format tag; "WAV extensible
// 0x0001" with the sub-format's), "W64 0x0002", "AIFF 24-bit" (integers), "AIFC ima4" (the
// compression type), "CAF lpcm 24-bit" (the format id), "FLAC 24-bit".
std::string StoredCoding(const std::string& b)
{
  if (b.size() < 64)
    return "too short";
  if (b.compare(0, 4, "RIFF") == 0 || b.compare(0, 4, "RF64") == 0)
  {
    const std::string fmt = RiffChunk(b, "fmt ");
    if (fmt.size() < 16)
      return "no fmt chunk";
    return (b.compare(0, 4, "RIFF") == 0 ? "WAV " : "RF64 ") +
           std::string(Little(fmt, 0, 2) == 0xFFFE ? "extensible " : "") + "0x" + Hex4(SubFormatTag(fmt));
  }
  if (b.compare(0, 4, "riff") == 0)
  {
    // 16-byte GUIDs whose first four bytes name the chunk, 64-bit sizes that count the chunk's
    // header, chunks aligned to 8 bytes.
    for (size_t at = 40; at + 26 <= b.size();)
    {
      const uint64_t size = Little(b, at + 16, 8);
      if (b.compare(at, 4, "fmt ") == 0)
        return "W64 0x" + Hex4(Little(b, at + 24, 2));
      if (size < 24)
        break;
      at += static_cast<size_t>((size + 7) / 8 * 8);
    }
    return "W64 without fmt";
  }
  if (b.compare(0, 4, "FORM") == 0)
  {
    const bool aifc = b.compare(8, 4, "AIFC") == 0;
    for (size_t at = 12; at + 8 <= b.size();)
    {
      const uint64_t size = Big(b, at + 4, 4);
      // channels (2 bytes), frames (4), sample size (2), rate (10), compression type (AIFC).
      if (b.compare(at, 4, "COMM") == 0)
        return aifc ? "AIFC " + b.substr(at + 8 + 18, 4) : "AIFF " + std::to_string(Big(b, at + 8 + 6, 2)) + "-bit";
      at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return "AIFF without COMM";
  }
  // The desc chunk: rate (8 bytes), format id (4), flags, bytes per packet, frames per packet,
  // channels (4 each), bits per channel (4).
  if (b.compare(0, 4, "caff") == 0)
    return "CAF " + b.substr(28, 4) + " " + std::to_string(Big(b, 48, 4)) + "-bit";
  // STREAMINFO: block and frame sizes (10 bytes), then rate (20 bits), channels - 1 (3 bits),
  // bits per sample - 1 (5 bits).
  if (b.compare(0, 4, "fLaC") == 0)
    return "FLAC " + std::to_string((Big(b, 18, 8) >> 36 & 0x1F) + 1) + "-bit";
  return "unknown";
}

// The 80-bit rate of an AIFF's COMM chunk, as hex.
std::string AiffRateBytes(const std::string& b)
{
  for (size_t at = 12; at + 8 <= b.size();)
  {
    const uint64_t size = Big(b, at + 4, 4);
    if (b.compare(at, 4, "COMM") == 0)
    {
      std::string hex;
      char two[3];
      for (size_t i = 0; i < 10; ++i)
      {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(b.at(at + 16 + i)));
        hex += two;
      }
      return hex;
    }
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return "no COMM";
}

const std::vector<std::string> kBypassed = {"-q", "--json", "--editor", "closed", "-p", "Bypass=on"};

class HostOutputFormat : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  RunResult Host(std::vector<std::string> args, const std::function<void()>& beforeExec = {}, int seconds = 120)
  {
    args.insert(args.begin(), VELMAR_HOST_PATH);
    return velmar_test::WaitForChild(velmar_test::SpawnWithOutputFiles(mDir, args, beforeExec), mDir,
                                     std::chrono::seconds(seconds));
  }
  fs::path Write(const std::string& name, const std::string& bytes)
  {
    std::ofstream(mDir / name, std::ios::binary) << bytes;
    return mDir / name;
  }
  // The host reads the file it wrote back at the rate and length it was given.
  void ExpectReadBack(const fs::path& path, uint32_t rate, int frames)
  {
    std::vector<std::string> again = {path.string(), "--no-output"};
    again.insert(again.end(), kBypassed.begin(), kBypassed.end());
    const RunResult back = Host(again);
    EXPECT_EQ(back.status, 0) << back.err;
    if (back.status == 0)
    {
      EXPECT_EQ(json::parse(back.out)["sampleRate"], rate);
      EXPECT_EQ(json::parse(back.out)["frames"], frames);
    }
  }

  velmar_test::TempFolder mTemp;
  const fs::path& mDir = mTemp.Path();
};

struct CodedCase
{
  const char* name;
  const char* fixture;   // in fixtures
  bool stream;           // given through a pipe (coded audio is read only from a file)
  const char* extension; // of the output
  const char* stored;    // StoredCoding of the output
  const char* encoding;  // the summary's outputEncoding
  const char* change;    // the summary's outputEncodingChange; "" when absent
};

void PrintTo(const CodedCase& row, std::ostream* os) { *os << row.name; }

class HostCodedOutput : public HostOutputFormat, public ::testing::WithParamInterface<CodedCase>
{
protected:
  // Renders the WAV in bytes (a file, or a pipe) into output.
  RunResult Render(const std::string& bytes, bool stream, const fs::path& output)
  {
    std::vector<std::string> args = kBypassed;
    args.insert(args.end(), {"-o", output.string()});
    if (!stream)
    {
      args.insert(args.begin(), Write("in.wav", bytes).string());
      return Host(args);
    }
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    EXPECT_LT(bytes.size(), 65536u) << "more than a pipe holds";
    EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    args.insert(args.begin(), "-");
    const RunResult r = Host(args, [&] { dup2(ends[0], STDIN_FILENO); });
    close(ends[0]);
    return r;
  }
};

// A writer's WAV of unknown length renders into every container: the same coding where the
// container holds it, otherwise 24-bit PCM, as the summary says. A .wav is byte for byte what the
// same audio with its length gives: plain samples in a plain header, as Python's wave module reads
// it.
TEST_P(HostCodedOutput, RendersWhole)
{
  const CodedCase& c = GetParam();
  const std::string input = velmar_test::Fixture(c.fixture);
  const fs::path out = mDir / (std::string("out") + c.extension);
  const RunResult r = Render(input, c.stream, out);
  ASSERT_EQ(r.status, 0) << r.err;
  const json summary = json::parse(r.out);
  const std::string written = ReadFile(out);
  EXPECT_EQ(StoredCoding(written), c.stored);
  EXPECT_EQ(summary.value("outputEncoding", std::string()), c.encoding);
  EXPECT_EQ(summary.value("outputEncodingChange", std::string()), c.change) << "absent where empty";

  // All of the audio: a coder pads its last block, never more.
  const int64_t frames = summary["frames"];
  const int64_t stored = SndfileFrames(out);
  EXPECT_GE(stored, frames);
  const bool wav = std::string(c.extension) == ".wav";
  if (wav && !c.stream)
  {
    const std::string fmt = RiffChunk(written, "fmt ");
    ASSERT_GE(fmt.size(), 20u);
    EXPECT_LT(stored, frames + static_cast<int64_t>(Little(fmt, 18, 2))) << "frames past one block";
  }
  if (!wav)
    return;

  // The same audio given with its length: the same file.
  const RunResult k = Render(WithKnownLength(input), c.stream, mDir / "known-out.wav");
  ASSERT_EQ(k.status, 0) << k.err;
  EXPECT_TRUE(WithoutPeakTime(ReadFile(mDir / "known-out.wav")) == WithoutPeakTime(written))
    << "the output of unknown length differs";
  if (std::string(c.stored) != "WAV 0x0001")
    return;

  // Python's wave module (Debian 12's 3.11 reads no extensible header) opens the plain one.
  const RunResult python = velmar_test::WaitForChild(
    velmar_test::SpawnWithOutputFiles(
      mDir, {"/usr/bin/env", "python3", "-c",
             "import sys, wave\nw = wave.open(sys.argv[1])\nprint(w.getnframes(), w.getframerate(), w.getsampwidth())",
             out.string()}),
    mDir, std::chrono::seconds(120));
  EXPECT_EQ(python.status, 0) << python.err;
  EXPECT_EQ(python.out, "276 44100 2\n"); // the fixture's frames, as sox counted them
}

INSTANTIATE_TEST_SUITE_P(
  Codings, HostCodedOutput,
  ::testing::Values(
    CodedCase{"ImaToWav", "coded/ffmpeg-pipe-ima.wav", false, ".wav", "WAV 0x0011", "IMA ADPCM", ""},
    CodedCase{"ImaToW64", "coded/ffmpeg-pipe-ima.wav", false, ".w64", "W64 0x0011", "IMA ADPCM", ""},
    CodedCase{"ImaToAiff", "coded/ffmpeg-pipe-ima.wav", false, ".aiff", "AIFC ima4", "IMA ADPCM", ""},
    CodedCase{"ImaToCaf", "coded/ffmpeg-pipe-ima.wav", false, ".caf", "CAF lpcm 24-bit", "24-bit PCM",
              "CAF does not hold IMA ADPCM"},
    CodedCase{"MsAdpcmToWav", "coded/ffmpeg-pipe-msadpcm.wav", false, ".wav", "WAV 0x0002", "MS ADPCM", ""},
    CodedCase{"MsAdpcmToW64", "coded/ffmpeg-pipe-msadpcm.wav", false, ".w64", "W64 0x0002", "MS ADPCM", ""},
    CodedCase{"MsAdpcmToAiff", "coded/ffmpeg-pipe-msadpcm.wav", false, ".aiff", "AIFF 24-bit", "24-bit PCM",
              "AIFF does not hold MS ADPCM"},
    CodedCase{"GsmToWav", "coded/ffmpeg-pipe-gsm.wav", false, ".wav", "WAV 0x0031", "GSM 6.10", ""},
    CodedCase{"GsmToAiff", "coded/ffmpeg-pipe-gsm.wav", false, ".aiff", "AIFC GSM ", "GSM 6.10", ""},
    CodedCase{"GsmToFlac", "coded/ffmpeg-pipe-gsm.wav", false, ".flac", "FLAC 24-bit", "24-bit PCM",
              "FLAC does not hold GSM 6.10"},
    // Plain samples of unknown length come through a pipe (a file says how much it holds).
    CodedCase{"FfmpegPcm16ToWav", "ffmpeg-pipe.wav", true, ".wav", "WAV 0x0001", "16-bit PCM", ""},
    CodedCase{"SoxPcm16ToWav", "sox-pipe.wav", true, ".wav", "WAV 0x0001", "16-bit PCM", ""},
    CodedCase{"FfmpegFloat64ToWav", "ffmpeg-pipe-f64.wav", true, ".wav", "WAV extensible 0x0003", "64-bit float", ""}),
  [](const ::testing::TestParamInfo<CodedCase>& info) { return std::string(info.param.name); });

// The text summary's output line says what the output holds instead of the input's coding.
TEST_F(HostOutputFormat, TheOutputLineSaysWhyTheCodingChanged)
{
  const fs::path in = Write("take.wav", CodedFixture("ffmpeg-pipe-ima.wav"));
  const RunResult r = Host({in.string(), "-q", "--editor", "closed", "-o", (mDir / "take.caf").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string line =
    "  output:       " + (mDir / "take.caf").string() + " (CAF, 24-bit PCM: CAF does not hold IMA ADPCM)\n";
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

struct AiffRate
{
  uint32_t rate;
  const char* extended; // sign and exponent (16383 + the power of two below the rate), then the mantissa
};

// AIFF's rate is the 80-bit extended float of the rate, at every rate the plug-in processes; the
// host reads its own file back at that rate.
TEST_F(HostOutputFormat, AiffGivesTheExactRate)
{
  for (const AiffRate& row : {AiffRate{44100, "400eac44000000000000"},
                              AiffRate{1073741823, "401cfffffffc00000000"}, // 2^30 - 1: 2^29 x 1.99...
                              AiffRate{1073741824, "401d8000000000000000"}, // 2^30
                              AiffRate{1500000000, "401db2d05e0000000000"}, // 0x59682F00 << 33
                              AiffRate{2147483646, "401dfffffffc00000000"}})
  {
    SCOPED_TRACE(row.rate);
    const fs::path in = Write("in.wav", WavHeader(row.rate, 1000) + Frames(1000));
    std::vector<std::string> args = kBypassed;
    args.insert(args.begin(), in.string());
    args.insert(args.end(), {"-o", (mDir / "out.aiff").string()});
    const RunResult r = Host(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(AiffRateBytes(ReadFile(mDir / "out.aiff")), row.extended);
    ExpectReadBack(mDir / "out.aiff", row.rate, 1000);
  }
}

struct RateCase
{
  const char* extension;
  uint32_t rate;
  const char* refusal; // the message that refuses the rate; nullptr where the file holds it
};

// At rates from 2^30 Hz every container either holds the rate (the host reads its file back at it)
// or is refused before anything is rendered: the input, a pipe that promises more audio than it
// gives and stays open, is not waited on.
TEST_F(HostOutputFormat, HighRatesAreHeldOrRefusedBeforeRendering)
{
  for (const RateCase& row :
       {RateCase{".aiff", 1073741824, nullptr}, RateCase{".caf", 1073741824, nullptr},
        RateCase{".w64", 2147483646, nullptr}, RateCase{".wav", 2147483646, nullptr},
        RateCase{".flac", 1073741824, "flac does not support this sample rate"},
        RateCase{".ogg", 1073741824, "the Vorbis encoder does not take stereo audio at 1073741824 Hz"},
        RateCase{".ogg", 200001, "the Vorbis encoder does not take stereo audio at 200001 Hz"}})
  {
    SCOPED_TRACE(std::string(row.extension) + " at " + std::to_string(row.rate));
    const fs::path out = mDir / (std::string("out") + row.extension);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const std::string bytes = WavHeader(row.rate, row.refusal ? 1u << 20 : 1000) + Frames(1000);
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::vector<std::string> args = kBypassed;
    args.insert(args.begin(), "-");
    args.insert(args.end(), {"-o", out.string()});
    const RunResult r = Host(
      args, [&] { dup2(ends[0], STDIN_FILENO); }, 60);
    close(ends[0]);
    close(ends[1]);
    if (row.refusal)
    {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("cannot write '" + out.string() + "': "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(row.refusal), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_empty(mDir));
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectReadBack(out, row.rate, 1000);
    fs::remove(out);
  }
}

// ---- A WAV that outgrows its 32-bit sizes, through the writer with a small limit for 4 GiB.

struct MoveCase
{
  const char* name;
  int subtype;
  int channels;
  uint64_t limit;     // the bytes of audio taken to be all a WAV holds
  int64_t frames;     // written, well past the limit
  uint64_t tag;       // the RF64's format tag (the sub-format's)
  int bits;           // its bits per sample
  bool exact;         // its samples are those written, as written (else: a coder's, near them)
  const char* change; // EncodingChange of the input's coding
};

void PrintTo(const MoveCase& row, std::ostream* os) { *os << row.name; }

class WavOutgrowingItsSizes : public ::testing::TestWithParam<MoveCase>
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }
  velmar_test::TempFolder mTemp;
};

// Frame i of channel c: a multiple of 2^-15 below 0.5 in size, which 16-bit PCM holds exactly
// however it is scaled (k / 32768 x 32767 rounds back to k for |k| < 16384).
int SampleAt(int64_t i, int c)
{
  return static_cast<int>(std::lround(12000.0 * std::sin(0.05 * static_cast<double>(i) + c)));
}

// A WAV written as one of unknown length becomes RF64 once its audio is about to outgrow the limit:
// the file holds every frame written, in order, with no coder's padding in between; plain samples
// keep their encoding, coded ones go on as 16-bit PCM; no temporary file is left.
TEST_P(WavOutgrowingItsSizes, MovesIntoRf64)
{
  const MoveCase& c = GetParam();
  const fs::path out = mTemp.Path() / "out.wav";
  {
    VelmarHost::AudioFileWriter writer(out.string(), 44100, c.channels, SF_FORMAT_WAV | c.subtype, {}, std::nullopt,
                                       c.limit);
    std::vector<std::vector<double>> block(static_cast<size_t>(c.channels), std::vector<double>(1000));
    std::vector<const double*> pointers;
    for (const auto& channel : block)
      pointers.push_back(channel.data());
    for (int64_t at = 0; at < c.frames; at += 1000)
    {
      for (int ch = 0; ch < c.channels; ++ch)
        for (int64_t i = 0; i < 1000; ++i)
          block[static_cast<size_t>(ch)][static_cast<size_t>(i)] = SampleAt(at + i, ch) / 32768.0;
      writer.Write(pointers.data(), 1000);
    }
    writer.Commit();
    EXPECT_EQ(writer.EncodingChange(SF_FORMAT_WAV | c.subtype), c.change);
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(mTemp.Path()), fs::directory_iterator()),
            std::vector<fs::path>{out});

  const std::string b = ReadFile(out);
  ASSERT_EQ(b.substr(0, 4), "RF64");
  const std::string fmt = RiffChunk(b, "fmt ");
  const std::string ds64 = RiffChunk(b, "ds64");
  ASSERT_GE(fmt.size(), 16u);
  ASSERT_GE(ds64.size(), 24u);
  EXPECT_EQ(SubFormatTag(fmt), c.tag);
  const uint64_t blockAlign = Little(fmt, 12, 2);
  EXPECT_EQ(Little(fmt, 14, 2), static_cast<uint64_t>(c.bits));
  EXPECT_EQ(blockAlign, static_cast<uint64_t>(c.channels * c.bits / 8));
  // The ds64 chunk's data size, in frames.
  EXPECT_EQ(Little(ds64, 8, 8) / blockAlign, static_cast<uint64_t>(c.frames));
  EXPECT_GT(Little(ds64, 8, 8), c.limit);

  // The samples, as libsndfile reads them: 16-bit ones as integers.
  SF_INFO info{};
  SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(info.frames, c.frames);
  std::vector<double> samples(static_cast<size_t>(c.frames * c.channels));
  ASSERT_EQ(sf_readf_double(file, samples.data(), c.frames), c.frames);
  sf_close(file);
  // How far frame i is from what was written, and whether it is exactly that.
  const auto distance = [&](int64_t i) {
    double most = 0.0;
    for (int ch = 0; ch < c.channels; ++ch)
      most = std::max(most, std::abs(samples[static_cast<size_t>(i * c.channels + ch)] - SampleAt(i, ch) / 32768.0));
    return most;
  };
  // The frames from firstExact on are as written.
  int64_t firstExact = c.frames;
  while (firstExact > 0 && distance(firstExact - 1) == 0.0)
    --firstExact;
  if (c.exact)
  {
    EXPECT_EQ(firstExact, 0);
    return;
  }
  // A coder's samples are near those written once it has adapted to the signal (its first few
  // are off by up to 0.075); a padded block in between would shift the rest by up to a block, far
  // off the sine. What came after the move is exact.
  double worst = 0.0;
  for (int64_t i = 100; i < c.frames; ++i)
    worst = std::max(worst, distance(i));
  EXPECT_LT(worst, 0.02);
  EXPECT_LT(firstExact, c.frames - 100000) << "the end is not 16-bit PCM";
  EXPECT_GT(firstExact, 100000) << "little was coded before the move";
}

INSTANTIATE_TEST_SUITE_P(Encodings, WavOutgrowingItsSizes,
                         ::testing::Values(MoveCase{"Pcm16", SF_FORMAT_PCM_16, 2, 256 << 10, 200000, 1, 16, true, ""},
                                           MoveCase{"Float", SF_FORMAT_FLOAT, 2, 256 << 10, 100000, 3, 32, true, ""},
                                           MoveCase{"Pcm24Mono", SF_FORMAT_PCM_24, 1, 256 << 10, 200000, 1, 24, true,
                                                    ""},
                                           MoveCase{"ImaAdpcm", SF_FORMAT_IMA_ADPCM, 2, 1 << 20, 1500000, 1, 16, false,
                                                    "RF64 (a WAV past 4 GiB) does not hold IMA ADPCM"},
                                           MoveCase{"MsAdpcm", SF_FORMAT_MS_ADPCM, 2, 1 << 20, 1500000, 1, 16, false,
                                                    "RF64 (a WAV past 4 GiB) does not hold MS ADPCM"}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// What a WAV of known length that fits its 32-bit sizes is written as does not depend on that
// length: the plain header of 16-bit PCM, byte for byte the WAV of unknown length, up to the last
// byte the limit allows (a length taken at 8 bytes a sample would have made it RF64 long before).
TEST(WavOfKnownLength, FitsInAPlainHeaderUpToItsLimit)
{
  velmar_test::TempFolder temp;
  ASSERT_TRUE(temp.Ok());
  constexpr uint64_t kLimit = 256 << 10;
  std::vector<double> left(4000), right(4000);
  for (size_t i = 0; i < left.size(); ++i)
  {
    left[i] = SampleAt(static_cast<int64_t>(i), 0) / 32768.0;
    right[i] = SampleAt(static_cast<int64_t>(i), 1) / 32768.0;
  }
  const double* pointers[] = {left.data(), right.data()};
  const auto written = [&](std::optional<int64_t> framesAtMost) {
    const fs::path out = temp.Path() / "out.wav";
    VelmarHost::AudioFileWriter writer(out.string(), 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}, framesAtMost,
                                       kLimit);
    writer.Write(pointers, 4000);
    writer.Commit();
    return ReadFile(out);
  };
  const std::string unknown = written(std::nullopt);
  EXPECT_EQ(StoredCoding(unknown), "WAV 0x0001");
  EXPECT_EQ(unknown.size(), 44u + 4000 * 4) << "a header of 44 bytes, then the audio";
  for (const int64_t frames : {int64_t{4000}, int64_t{kLimit / 16}, int64_t{kLimit / 4}})
  {
    SCOPED_TRACE(frames);
    EXPECT_TRUE(written(frames) == unknown);
  }
  // Known to be longer: RF64 from the start, which stays a WAV when it ends small.
  EXPECT_EQ(StoredCoding(written(kLimit / 4 + 1)), "WAV extensible 0x0001");
}

// Coded AIFF (IMA ADPCM) has no 64-bit form either: audio that outgrows it fails, and nothing is
// left behind.
TEST(AiffOutgrowingItsSizes, CodedAudioIsRefused)
{
  velmar_test::TempFolder temp;
  ASSERT_TRUE(temp.Ok());
  const fs::path out = temp.Path() / "out.aiff";
  std::string failure;
  try
  {
    VelmarHost::AudioFileWriter writer(out.string(), 44100, 2, SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, {}, std::nullopt,
                                       1 << 20);
    std::vector<double> left(1000), right(1000);
    const double* pointers[] = {left.data(), right.data()};
    for (int64_t at = 0; at < 3000000; at += 1000)
    {
      for (size_t i = 0; i < 1000; ++i)
        left[i] = right[i] = SampleAt(at + static_cast<int64_t>(i), 0) / 32768.0;
      writer.Write(pointers, 1000);
    }
    writer.Commit();
  }
  catch (const VelmarHost::HostError& error)
  {
    failure = error.what();
  }
  EXPECT_NE(failure.find("cannot write '" + out.string() + "': the audio outgrew what AIFF holds (4 GiB)"),
            std::string::npos)
    << failure;
  EXPECT_TRUE(fs::is_empty(temp.Path()));
}

} // namespace
