// velmar-host run as a user runs it: exit status, standard output and error, and the files it leaves.

#include "ChildProcess.h"
#include "TempFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace
{

using velmar_test::RunResult;

using velmar_test::ReadFile;

struct AudioSpec
{
  int channels = 2;
  int rate = 44100;
  double seconds = 0.2;
  bool silent = false;
  int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  std::vector<std::pair<int, std::string>> strings; // SF_STR_* kind, text
  const SF_BROADCAST_INFO* broadcast = nullptr;
};

AudioSpec Spec(int channels, int rate, double seconds, bool silent = false)
{
  AudioSpec spec;
  spec.channels = channels;
  spec.rate = rate;
  spec.seconds = seconds;
  spec.silent = silent;
  return spec;
}

// Text with every run of spaces and line breaks made one space: what a reader reads in wrapped text.
std::string Unwrapped(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

// Every sample of a file as 16-bit integers, the channels interleaved; empty when it does not open.
std::vector<short> ReadShorts(const fs::path& path)
{
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<short> data(file ? static_cast<size_t>(info.frames * info.channels) : 0);
  if (file)
  {
    sf_readf_short(file, data.data(), info.frames);
    sf_close(file);
  }
  return data;
}

// Runs the host in a folder of its own and looks at what it leaves there.
class HostRunner
{
protected:
  // Starts the host with stdout and stderr going to files; returns its process id. beforeExec runs
  // in the child (limits, signal dispositions).
  pid_t Start(const std::vector<std::string>& args, const std::function<void()>& beforeExec = {})
  {
    std::vector<std::string> argv{VELMAR_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, beforeExec);
  }

  // A shell command line, for pipes: "@" stands for the host's path.
  pid_t StartShell(std::string command)
  {
    for (size_t at = command.find('@'); at != std::string::npos; at = command.find('@', at))
    {
      command.replace(at, 1, VELMAR_HOST_PATH);
      at += std::strlen(VELMAR_HOST_PATH);
    }
    return Spawn({"/bin/sh", "-c", command}, {});
  }

  // Waits at most timeout for the process; kills it when it is still running then (the test fails).
  RunResult Wait(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(120))
  {
    return velmar_test::WaitForChild(pid, mDir, timeout);
  }

  RunResult RunHost(const std::vector<std::string>& args) { return Wait(Start(args)); }

  // A test signal: partly correlated tones, or silence.
  std::string WriteAudio(const std::string& name, const AudioSpec& spec)
  {
    const fs::path path = mDir / name;
    SF_INFO info{};
    info.samplerate = spec.rate;
    info.channels = spec.channels;
    info.format = spec.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    for (const auto& [kind, text] : spec.strings)
      sf_set_string(file, kind, text.c_str());
    if (spec.broadcast)
    {
      SF_BROADCAST_INFO copy = *spec.broadcast;
      EXPECT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &copy, sizeof copy), SF_TRUE);
    }
    const auto frames = static_cast<long>(spec.seconds * spec.rate);
    std::vector<double> data(static_cast<size_t>(frames) * spec.channels);
    for (long i = 0; i < frames && !spec.silent; ++i)
      for (int c = 0; c < spec.channels; ++c)
        data[static_cast<size_t>(i) * spec.channels + c] =
          0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * i / spec.rate + c * 0.9) +
          0.2 * std::sin(2.0 * std::numbers::pi * 3000.0 * i / spec.rate + c * 2.1);
    sf_writef_double(file, data.data(), frames);
    sf_close(file);
    return path.string();
  }

  std::string WriteAudio(const std::string& name, int channels, int rate, double seconds, bool silent = false)
  {
    return WriteAudio(name, Spec(channels, rate, seconds, silent));
  }

  // Everything in the test folder except the files named.
  std::vector<std::string> FilesBesides(std::initializer_list<std::string> known) const
  {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(mDir))
    {
      const std::string name = entry.path().filename().string();
      if (std::find(known.begin(), known.end(), name) == known.end() && name != ".stdout" && name != ".stderr")
        others.push_back(name);
    }
    return others;
  }

  velmar_test::TempFolder mTemp;
  const fs::path& mDir = mTemp.Path();

private:
  pid_t Spawn(const std::vector<std::string>& args, const std::function<void()>& beforeExec)
  {
    return velmar_test::SpawnWithOutputFiles(mDir, args, beforeExec);
  }
};

class HostCommandLine : public HostRunner, public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }
  // The short name within this fixture (it hides the test's own Run()).
  RunResult Run(const std::vector<std::string>& args) { return RunHost(args); }
};

// Every value of a JSON document, depth first.
void VisitValues(const json& value, const std::function<void(const json&)>& visit)
{
  visit(value);
  if (value.is_structured())
    for (const auto& element : value)
      VisitValues(element, visit);
}

bool OnStep(double value, double step) { return std::abs(value / step - std::round(value / step)) < 1e-6; }

// A 16-bit stereo WAV written byte by byte, so that any rate and any header sizes can be given
// (libsndfile writes neither a rate whose byte rate overflows nor a header that lies). The samples
// are two partly correlated tones; riffSize and dataSize replace the true sizes when given.
std::string WavBytes(uint32_t rate, uint32_t frames, std::optional<uint32_t> riffSize = {},
                     std::optional<uint32_t> dataSize = {})
{
  std::string bytes;
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto put16 = [&](uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  const uint32_t data = frames * 4;
  bytes += "RIFF";
  put32(riffSize.value_or(36 + data));
  bytes += "WAVEfmt ";
  put32(16);
  put16(1); // PCM
  put16(2);
  put32(rate);
  put32(rate * 4u); // the byte rate; it wraps for the highest rates, which readers ignore
  put16(4);
  put16(16);
  bytes += "data";
  put32(dataSize.value_or(data));
  for (uint32_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c)
      put16(static_cast<uint16_t>(
        static_cast<int16_t>(8000.0 * std::sin(0.05 * i + c * 0.9) + 5000.0 * std::sin(0.31 * i + c * 2.1))));
  return bytes;
}

// The system call a process's main thread waits in, or -1 when it runs (or is gone); firstArgument
// receives the call's first argument (a file descriptor for read and write).
long BlockedIn(pid_t pid, long* firstArgument = nullptr)
{
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  if (text.empty() || text.rfind("running", 0) == 0)
    return -1;
  char* end = nullptr;
  const long call = std::strtol(text.c_str(), &end, 10);
  if (firstArgument)
    *firstArgument = std::strtol(end, nullptr, 16);
  return call;
}

using velmar_test::Await;

// Waits until the process waits in one of the system calls, on the descriptor when one is given.
bool AwaitBlockedIn(pid_t pid, std::initializer_list<long> calls, std::optional<long> descriptor = {})
{
  return Await([&] {
    long argument = -1;
    const long now = BlockedIn(pid, &argument);
    return std::find(calls.begin(), calls.end(), now) != calls.end() && (!descriptor || *descriptor == argument);
  });
}

TEST_F(HostCommandLine, HelpAndVersion)
{
  const RunResult help = RunHost({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: velmar-host"), std::string::npos);
  EXPECT_NE(help.out.find("--state-out"), std::string::npos);
  EXPECT_TRUE(help.err.empty());
  // What a user looks up when learning did not complete, or an output came out in another format.
  const std::string text = Unwrapped(help.out);
  EXPECT_NE(text.find("Fully correlated material never learns"), std::string::npos) << help.out;
  EXPECT_NE(text.find("a 32-bit integer or float input comes out as 24-bit FLAC"), std::string::npos) << help.out;
  // Every option's description ends in a whole sentence: the text before the next option ends in a
  // full stop or a closing bracket.
  const std::regex option(R"(\n  (-[a-z], |    )--[a-z-]+)");
  std::vector<size_t> starts;
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it)
    starts.push_back(static_cast<size_t>(it->position()));
  const size_t param = help.out.find("  -p, --param");
  ASSERT_NE(param, std::string::npos);
  const auto next = std::upper_bound(starts.begin(), starts.end(), param);
  ASSERT_NE(next, starts.end());
  std::string description = help.out.substr(param, *next - param);
  while (!description.empty() && std::isspace(static_cast<unsigned char>(description.back())))
    description.pop_back();
  EXPECT_TRUE(description.ends_with(".") || description.ends_with(")")) << description;

  const RunResult version = RunHost({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velmar-host (VelmarDuskfield 1.0.0)\n");
  EXPECT_TRUE(version.err.empty());
}

// ---- Errors: one row per way a command line or its files can be wrong

struct ErrorCase
{
  const char* name;              // the row's name in the test list
  std::vector<std::string> args; // "@" at the start of an argument stands for the test folder
  int status;
  const char* message;
};

// Named in test lists and failure messages instead of a dump of its bytes.
void PrintTo(const ErrorCase& row, std::ostream* os) { *os << row.name; }

class HostRefuses : public HostRunner, public ::testing::TestWithParam<ErrorCase>
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(mTemp.Ok());
    // Long enough that a render would print progress before an error found only after it.
    WriteAudio("in.wav", 2, 44100, 2.0);
    WriteAudio("six.wav", 6, 44100, 0.1);
    // One above the highest rate the plug-in processes.
    std::ofstream(mDir / "fast.wav", std::ios::binary) << WavBytes(2147483647u, 4410);
    std::ofstream(mDir / "notes.wav") << "this is not audio";
    std::ofstream(mDir / "keep.wav") << "keep me";
    std::ofstream(mDir / "notes.state") << "not a state";
    // Audio under names whose default output (the name with "-velmar") the host cannot write.
    fs::copy_file(mDir / "in.wav", mDir / "take.mp3");
    fs::copy_file(mDir / "in.wav", mDir / "noext");
    std::ofstream(mDir / "big.state").close();
    fs::resize_file(mDir / "big.state", 17u * 1024u * 1024u);
  }

  std::vector<std::string> Args() const
  {
    std::vector<std::string> args;
    for (std::string a : GetParam().args)
      args.push_back(!a.empty() && a[0] == '@' ? (mDir.string() + a.substr(1)) : a);
    return args;
  }
};

// Errors go to standard error with a non-zero status, are found before the render, and leave
// nothing written.
TEST_P(HostRefuses, Row)
{
  const ErrorCase& c = GetParam();
  const auto inputBefore = fs::file_size(mDir / "in.wav");
  const RunResult r = RunHost(Args());
  EXPECT_EQ(r.status, c.status);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("progress"), std::string::npos) << "found before the render: " << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(FilesBesides({"in.wav", "six.wav", "fast.wav", "notes.wav", "keep.wav", "notes.state", "big.state",
                          "take.mp3", "noext"}),
            std::vector<std::string>{});
  EXPECT_EQ(ReadFile(mDir / "keep.wav"), "keep me");
  EXPECT_EQ(fs::file_size(mDir / "in.wav"), inputBefore) << "the input is never touched";
}

const std::string kLongName(300, 'n');

INSTANTIATE_TEST_SUITE_P(
  Rows, HostRefuses,
  ::testing::Values(
    ErrorCase{"MissingFile", {"@/absent.wav"}, 1, "no such file"}, ErrorCase{"DirectoryAsInput", {"@"}, 1, "directory"},
    ErrorCase{"NotAudio", {"@/notes.wav", "-o", "@/out.wav"}, 1, "cannot read"},
    ErrorCase{"SixChannels", {"@/six.wav", "-o", "@/out.wav"}, 1, "only mono and stereo"},
    ErrorCase{"UnknownOption", {"@/in.wav", "--wide"}, 2, "unknown option"},
    ErrorCase{"UnknownParameter", {"@/in.wav", "-p", "Depth=3", "-o", "@/out.wav"}, 2, "unknown parameter"},
    ErrorCase{
      "ValueAboveTheRange", {"@/in.wav", "-p", "Width=201", "-o", "@/out.wav"}, 2, "outside the range 0 to 200 %"},
    ErrorCase{"ValueFarAboveTheRange", {"@/in.wav", "-p", "Width=1e999", "-o", "@/out.wav"}, 2, "outside the range"},
    ErrorCase{"ValueNotANumber", {"@/in.wav", "-p", "AutoEQ=lots", "-o", "@/out.wav"}, 2, "not a number"},
    ErrorCase{"ValueInAnotherUnit", {"@/in.wav", "-p", "Width=150 dB", "-o", "@/out.wav"}, 2, "its unit is %"},
    ErrorCase{"BypassNotOnOrOff", {"@/in.wav", "-p", "Bypass=half", "-o", "@/out.wav"}, 2, "not one of on, off"},
    ErrorCase{"BadBlockSize", {"@/in.wav", "-b", "0", "-o", "@/out.wav"}, 2, "block size"},
    ErrorCase{"OutputFolderMissing", {"@/in.wav", "-o", "@/nowhere/out.wav"}, 1, "the folder does not exist"},
    ErrorCase{"OutputNameTooLong", {"@/in.wav", "-o", "@/" + kLongName + ".wav"}, 1, "file name is too long"},
    ErrorCase{"UnknownOutputType", {"@/in.wav", "-o", "@/out.mp9"}, 1, "extension"},
    ErrorCase{"DefaultOutputTypeUnwritable",
              {"@/take.mp3"},
              1,
              "the host cannot write .mp3 files: name the output with -o and one of the extensions .wav, .aif, .aiff, "
              ".flac, .caf, .w64 or .ogg, or give --no-output"},
    ErrorCase{"DefaultOutputWithoutExtension",
              {"@/noext"},
              1,
              "the host cannot write a file without an extension: name the output with -o and one of the extensions "
              ".wav"},
    ErrorCase{"OutputIsTheInput", {"@/in.wav", "-o", "@/in.wav"}, 1, "is the input"},
    ErrorCase{"NoOutputAndAnOutput", {"@/in.wav", "--no-output", "-o", "@/out.wav"}, 2, "--no-output"},
    ErrorCase{"ExistingOutputKept", {"@/in.wav", "-p", "Width=-5", "-o", "@/keep.wav"}, 2, "outside"},
    ErrorCase{"MissingState", {"@/in.wav", "--state-in", "@/absent.state", "-o", "@/out.wav"}, 1, "no such file"},
    ErrorCase{
      "NotAState", {"@/in.wav", "--state-in", "@/notes.state", "-o", "@/out.wav"}, 1, "not a VelmarDuskfield state"},
    ErrorCase{
      "AudioAsState", {"@/in.wav", "--state-in", "@/in.wav", "-o", "@/out.wav"}, 1, "not a VelmarDuskfield state"},
    ErrorCase{"StateOverTheSizeCap", {"@/in.wav", "--state-in", "@/big.state", "-o", "@/out.wav"}, 1, "too large"},
    ErrorCase{"StateOverTheInput", {"@/in.wav", "--state-out", "@/in.wav", "-o", "@/out.wav"}, 1, "audio file"},
    ErrorCase{"StateFolderMissing",
              {"@/in.wav", "--state-out", "@/nowhere/s.state", "-o", "@/out.wav"},
              1,
              "cannot write state file"},
    ErrorCase{"StateIsAFolder", {"@/in.wav", "--state-out", "@", "-o", "@/out.wav"}, 1, "it is a directory"},
    ErrorCase{"StateToStandardOutput",
              {"@/in.wav", "--state-out", "-", "-o", "@/out.wav"},
              2,
              "--state-out takes a file name, not '-'"},
    ErrorCase{"StateFromStandardInput",
              {"@/in.wav", "--state-in", "-", "-o", "@/out.wav"},
              2,
              "--state-in takes a file name, not '-'"},
    ErrorCase{"RateThePlugInCannotProcess",
              {"@/fast.wav", "-o", "@/out.wav"},
              1,
              "has a sample rate of 2147483647 Hz; the plug-in processes 1 to 2147483646 Hz"}),
  [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// ---- Processing and the summary

TEST_F(HostCommandLine, StereoFileWithJsonSummary)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 1.0);
  const RunResult r = RunHost({in, "--json", "-b", "300", "--param", "Width=150%", "-p", "EQ Band 0=-1.5 dB"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = json::parse(r.out);
  EXPECT_EQ(summary["version"], 1);
  EXPECT_EQ(summary["output"], (mDir / "take-velmar.wav").string());
  EXPECT_EQ(summary["input"], in);
  EXPECT_EQ(summary["channels"], 2);
  EXPECT_EQ(summary["sampleRate"], 44100);
  EXPECT_EQ(summary["blockSize"], 300);
  EXPECT_EQ(summary["frames"], 44100);
  EXPECT_EQ(summary["seconds"], 1.0);
  EXPECT_FALSE(summary["truncated"]);
  EXPECT_EQ(summary["warnings"], json::array());
  EXPECT_EQ(summary["parameters"]["Width"], 150.0);
  EXPECT_EQ(summary["parameters"]["EQ Band 0"], -1.5);
  EXPECT_EQ(summary["parameters"]["Bypass"], false);
  EXPECT_FALSE(summary["bypassed"]);
  EXPECT_EQ(summary["learning"]["items"], 9);
  EXPECT_FALSE(summary["learning"]["complete"]) << "one second is too short to learn";
  ASSERT_EQ(summary["bands"].size(), 7u);
  EXPECT_EQ(summary["bands"][0]["frequencyHz"], 10000.0);
  EXPECT_EQ(summary["bands"][6]["frequencyHz"], 156.25);
  EXPECT_EQ(summary["bands"][0]["appliedGainDB"], -1.5) << "the user's gain is in use from the start";
  EXPECT_EQ(summary["bands"][1]["appliedGainDB"], 0.0);
  EXPECT_FALSE(summary["bands"][0].contains("learnedGainDB")) << "nothing learned, no learned gain";
  EXPECT_FALSE(summary.contains("handOverSeconds"));
  EXPECT_NE(r.err.find("progress 100%"), std::string::npos) << "plain progress lines when not on a terminal";

  SF_INFO info{};
  SNDFILE* out = sf_open((mDir / "take-velmar.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 44100);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << "the input's format";
  sf_close(out);
  EXPECT_EQ(FilesBesides({"take.wav", "take-velmar.wav"}), std::vector<std::string>{});
}

TEST_F(HostCommandLine, MonoFileInTheNamedContainer)
{
  const std::string in = WriteAudio("voice.wav", 1, 22050, 0.5);
  const RunResult r = RunHost({in, (mDir / "voice.flac").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("mono"), std::string::npos);
  SF_INFO info{};
  SNDFILE* out = sf_open((mDir / "voice.flac").c_str(), SFM_READ, &info);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
  EXPECT_EQ(info.frames, 11025);
  sf_close(out);
}

// One channel has no side: a mono file comes out sample for sample as it went in, from the first
// sample, with side settings that change a stereo file, and the summary says why.
TEST_F(HostCommandLine, MonoFileComesOutAsItWentIn)
{
  const std::string in = WriteAudio("voice.wav", 1, 44100, 1.0);
  const RunResult r = RunHost({in, (mDir / "out.wav").string(), "-q", "-p", "EQ Band 2=6 dB", "-p", "EQ Band 3=6 dB",
                               "-p", "EQ Band 4=-6 dB", "-p", "AutoEQ=200%"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("nothing to widen"), std::string::npos) << r.out;

  const auto input = ReadShorts(in);
  ASSERT_EQ(input.size(), 44100u);
  EXPECT_TRUE(ReadShorts(mDir / "out.wav") == input);
}

// Bypassed, the output is the input sample for sample; blocks of 300 frames straddle the host's
// file chunks, so this also shows that chunked reading and writing lose and repeat nothing.
TEST_F(HostCommandLine, BypassCopiesTheInput)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 1.5);
  const RunResult r = RunHost({in, "--json", "-q", "-b", "300", "-p", "Bypass=true"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = json::parse(r.out);
  EXPECT_TRUE(summary["bypassed"]);
  EXPECT_EQ(summary["parameters"]["Bypass"], true);
  EXPECT_EQ(summary["learning"]["learnedItems"], 0);

  const auto input = ReadShorts(in);
  EXPECT_EQ(input.size(), 2u * 66150u);
  EXPECT_TRUE(input == ReadShorts(mDir / "take-velmar.wav"));

  const RunResult text = RunHost({in, "-q", "--no-output", "-p", "Bypass=on"});
  EXPECT_NE(text.out.find("bypassed:"), std::string::npos) << text.out;
}

TEST_F(HostCommandLine, IncompleteLearningSaysWhatItNeeds)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 1.0);
  const RunResult r = RunHost({in, "-q", "--no-output"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("learning:     not complete"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not learned: whole band, 10 kHz"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("held for 5 s of audio"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("and then\n                needs its own 5 s: at least 10 s of perfectly steady material"),
            std::string::npos)
    << r.out;
  EXPECT_NE(Unwrapped(r.out).find("Fully correlated material (mono, equal channels, one channel a positive multiple "
                                  "of the other) never learns"),
            std::string::npos)
    << r.out;
}

// Width reaches the side only once all nine items are learned: a render that ends before that says
// so when Width was set to narrow, in the text and in the JSON; a learned render does not.
TEST_F(HostCommandLine, WidthWaitingForLearningIsSaid)
{
  const std::string take = WriteAudio("take.wav", 2, 44100, 1.0);
  struct Row
  {
    std::vector<std::string> args; // the demonstration programme learns all nine items
    std::string width;
    bool warned;
  };
  for (const Row& row : {Row{{take, "-p", "Width=0%"}, "0", true}, Row{{take, "-p", "Width=99.9%"}, "99.9", true},
                         Row{{take, "-p", "Width=150%"}, "150", false}, Row{{"-p", "Width=50%"}, "50", false}})
  {
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-q", "--no-output", "--json"});
    const RunResult r = RunHost(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto summary = json::parse(r.out);
    const std::string& width = row.width;
    bool warned = false;
    for (const auto& warning : summary["warnings"])
      warned = warned ||
               warning.get<std::string>().find("takes effect only once all 9 items are learned") != std::string::npos;
    EXPECT_EQ(warned, row.warned) << "Width " << width << ": " << r.out;
    if (row.warned)
    {
      EXPECT_FALSE(summary["learning"]["complete"]);
      EXPECT_EQ(summary["sideGain"], 1.0);
      args.pop_back();
      EXPECT_NE(Unwrapped(RunHost(args).out).find("warning: Width " + width + " % takes effect only once"),
                std::string::npos);
    }
  }
}

// A mono file learns nothing, but a state restored into it may bring a completed learning: the
// summary then says whose learning it shows, and that its gains have no side to act on.
TEST_F(HostCommandLine, MonoFileWithALearnedStateSaysWhoseLearningItShows)
{
  const std::string state = (mDir / "project.state").string();
  ASSERT_EQ(RunHost({"-q", "--no-output", "--state-out", state}).status, 0);
  const std::string voice = WriteAudio("voice.wav", 1, 44100, 1.0);
  const RunResult r = RunHost({voice, "-q", "--no-output", "--state-in", state});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = Unwrapped(r.out);
  EXPECT_NE(text.find("learning: complete, 9/9 items learned"), std::string::npos) << r.out;
  EXPECT_NE(text.find("from which nothing is learned; what shows as learned below is the restored state's"),
            std::string::npos)
    << r.out;
  EXPECT_NE(text.find("side gain: "), std::string::npos);
  EXPECT_NE(text.substr(text.find("side gain: ")).find(", with no side to act on peak scaling:"), std::string::npos)
    << r.out;

  // Without a state, nothing shows as learned and the mono line stops at what was learned.
  const std::string fresh = Unwrapped(RunHost({voice, "-q", "--no-output"}).out);
  EXPECT_NE(fresh.find("from which nothing is learned parameters:"), std::string::npos) << fresh;
}

TEST_F(HostCommandLine, JsonIsVersionedRoundedNullFree)
{
  const RunResult r = RunHost({"--json", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("null"), std::string::npos) << r.out;
  // Nothing like 1.7999999999999998: every number is short.
  EXPECT_FALSE(std::regex_search(r.out, std::regex(R"(\d\.\d{4,})"))) << r.out;
  const auto summary = json::parse(r.out);
  EXPECT_EQ(summary["version"], 1);
  EXPECT_FALSE(summary.contains("input")) << "the demonstration programme has no input file";
  EXPECT_FALSE(summary.contains("output")) << "nothing written";
  VisitValues(summary, [](const json& v) { EXPECT_FALSE(v.is_null()); });
  for (const auto& band : summary["bands"])
  {
    EXPECT_TRUE(OnStep(band["learnedGainDB"].get<double>(), 0.1)) << band;
    EXPECT_TRUE(OnStep(band["appliedGainDB"].get<double>(), 0.1)) << band;
    EXPECT_TRUE(OnStep(band["minCorrelation"].get<double>(), 0.1)) << band;
  }
  for (const auto& [name, value] : summary["parameters"].items())
  {
    if (value.is_number())
    {
      EXPECT_TRUE(OnStep(value.get<double>(), 0.1)) << name;
    }
  }
}

// The editor is what hands learned gains to the side equaliser in a render. A host that has the
// editor option runs both ways; one without it runs without an editor.
TEST_F(HostCommandLine, LearnedGainsAppliedOnlyWhenHandedOver)
{
  const bool editorOption = RunHost({"--help"}).out.find("--editor") != std::string::npos;
  struct Way
  {
    std::vector<std::string> args;
    bool handedOver;
  };
  std::vector<Way> ways{
    {editorOption ? std::vector<std::string>{"--editor", "closed"} : std::vector<std::string>{}, false}};
  if (editorOption)
    ways.push_back({{"--editor", "open"}, true});

  for (const Way& way : ways)
  {
    SCOPED_TRACE(way.handedOver ? "with the editor" : "without an editor");
    std::vector<std::string> args{"--json", "-q"};
    args.insert(args.end(), way.args.begin(), way.args.end());
    const RunResult r = RunHost(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto summary = json::parse(r.out);
    EXPECT_TRUE(summary["learning"]["complete"]);
    EXPECT_EQ(summary["learning"]["learnedItems"], 9);
    EXPECT_TRUE(summary["learning"]["wideband"]["learned"]);
    EXPECT_TRUE(summary["learning"]["postEqWideband"]["learned"]);
    EXPECT_EQ(summary["learning"]["holdSeconds"], 5.0);
    EXPECT_EQ(summary["seconds"], 20.0);
    EXPECT_EQ(summary["peakScalingBlocks"], 0);
    double largest = 0.0;
    for (int b = 0; b < 7; ++b)
    {
      const auto& band = summary["bands"][static_cast<size_t>(b)];
      EXPECT_TRUE(band["learned"]);
      largest = std::max(largest, std::abs(band["learnedGainDB"].get<double>()));
      // Without a hand-over the filters keep the gains they had (0 dB); with one, the learned gains.
      EXPECT_EQ(band["appliedGainDB"], way.handedOver ? band["learnedGainDB"] : json(0.0)) << "band " << b;
      // The first stage writes the learned gains into the parameters (the host sees them there).
      EXPECT_EQ(summary["parameters"]["EQ Band " + std::to_string(b)], band["learnedGainDB"]) << "band " << b;
    }
    EXPECT_GT(largest, 0.5) << "learned gains appear";
    EXPECT_EQ(summary["learnedGainsApplied"], way.handedOver);
    EXPECT_EQ(summary.contains("handOverSeconds"), way.handedOver);
    if (way.handedOver && summary.contains("handOverSeconds"))
    {
      // Bands are learned 5 s after their minima at the soonest, and the programme lasts 20 s.
      EXPECT_GE(summary["handOverSeconds"].get<double>(), 5.0);
      EXPECT_LT(summary["handOverSeconds"].get<double>(), 20.0);
    }

    args.erase(args.begin()); // the text summary
    const RunResult text = RunHost(args);
    EXPECT_EQ(text.out.find("did not reach the side equaliser") == std::string::npos, way.handedOver) << text.out;
  }
}

// The two-run workflow: the state saved after one render makes the next start learned, with the
// learned gains in the filters from the first block, scaled by the AutoEQ amount.
TEST_F(HostCommandLine, SavedStateAppliesLearnedGains)
{
  const std::string state = (mDir / "project.state").string();
  const RunResult first = RunHost({"--json", "-q", "--state-out", state});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto learned = json::parse(first.out);
  ASSERT_TRUE(learned["learning"]["complete"]);

  // One second of other material is far too short to learn anything (see above).
  const std::string take = WriteAudio("take.wav", 2, 48000, 1.0);
  const RunResult second = RunHost({take, "--json", "-q", "--state-in", state, "-p", "AutoEQ=50%"});
  ASSERT_EQ(second.status, 0) << second.err;
  const auto restored = json::parse(second.out);
  EXPECT_TRUE(restored["learning"]["complete"]);
  EXPECT_TRUE(restored["learnedGainsApplied"]);
  EXPECT_EQ(restored["handOverSeconds"], 0.0);
  for (size_t b = 0; b < 7; ++b)
  {
    const double gain = learned["bands"][b]["learnedGainDB"].get<double>();
    EXPECT_NEAR(restored["bands"][b]["learnedGainDB"].get<double>(), gain, 1e-9) << "band " << b;
    EXPECT_NEAR(restored["bands"][b]["appliedGainDB"].get<double>(), gain * 0.5, 0.05 + 1e-9) << "band " << b;
  }
  const RunResult text = RunHost({take, "-q", "--no-output", "--state-in", state});
  EXPECT_NE(text.out.find("the learned gains are in use from 0.00 s"), std::string::npos) << text.out;

  const RunResult fresh = RunHost({take, "--json", "-q"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_FALSE(json::parse(fresh.out)["learning"]["complete"]) << "without the state it starts afresh";
}

// Every rate the host takes is processed: the lowest, an ordinary one and the highest give audio
// of the input's length, not silence.
TEST_F(HostCommandLine, RatesAcrossTheRangeRenderAudio)
{
  for (const uint32_t rate : {1u, 8000u, 2147483646u})
  {
    SCOPED_TRACE(rate);
    std::ofstream(mDir / "in.wav", std::ios::binary) << WavBytes(rate, 4410);
    const RunResult r = RunHost({(mDir / "in.wav").string(), "--json", "-q", "-o", (mDir / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["sampleRate"], rate);
    SF_INFO info{};
    SNDFILE* file = sf_open((mDir / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<double> samples(static_cast<size_t>(info.frames) * 2);
    EXPECT_EQ(sf_readf_double(file, samples.data(), info.frames), 4410);
    sf_close(file);
    double energy = 0.0;
    for (double x : samples)
      energy += x * x;
    EXPECT_GT(energy / static_cast<double>(samples.size()), 0.01) << "the plug-in processed the blocks";
  }
}

// The side gain is what the width stage applies: the learned target (lowest whole-band correlation
// after the equaliser, at least 0, plus 1, times Width) up to the stage's limit of 2, with its
// value in dB; a gain of 0 has none.
TEST_F(HostCommandLine, SideGainIsTheGainApplied)
{
  for (const double width : {0.0, 100.0, 200.0})
  {
    SCOPED_TRACE(width);
    const std::string widthArg = "Width=" + std::to_string(width) + "%";
    const RunResult r = RunHost({"--json", "-q", "-p", widthArg});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto summary = json::parse(r.out);
    ASSERT_TRUE(summary["learning"]["complete"]);
    const double minimum = summary["learning"]["postEqWideband"]["minCorrelation"].get<double>();
    const double target = (std::max(0.0, minimum) + 1.0) * width / 100.0;
    const double applied = std::min(target, 2.0);
    EXPECT_NEAR(summary["sideGain"].get<double>(), applied, 1e-9);
    if (applied > 0.0)
    {
      ASSERT_TRUE(summary.contains("sideGainDB")) << r.out;
      EXPECT_NEAR(summary["sideGainDB"].get<double>(), std::round(200.0 * std::log10(applied)) / 10.0, 1e-9);
    }
    else
    {
      EXPECT_FALSE(summary.contains("sideGainDB"));
    }

    const RunResult text = RunHost({"-q", "--no-output", "-p", widthArg});
    char line[128];
    std::snprintf(line, sizeof line, "side gain:    %.3f", applied);
    EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("limited from the learned") != std::string::npos, target > 2.0) << text.out;
  }
}

// A band gain given on the command line that learning replaces is named, with what happened to the
// audio: with the editor open, the time from which the audio has the learned value (the hand-over);
// with it closed, that the audio never had it (the filter ran at the given value to the end). A
// parameter learning leaves alone is not named.
TEST_F(HostCommandLine, SaysWhichGivenValuesLearningReplaced)
{
  for (const char* editor : {"open", "closed"})
  {
    SCOPED_TRACE(editor);
    const bool open = std::string(editor) == "open";
    const RunResult r = RunHost({"--json", "-q", "--editor", editor, "-p", "EQ Band 0=-1.5 dB", "-p", "Width=150%"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto summary = json::parse(r.out);
    ASSERT_TRUE(summary["learning"]["complete"]);
    const double learned = summary["bands"][0]["learnedGainDB"].get<double>();
    ASSERT_NE(learned, -1.5) << "the demonstration learns another gain for the band";
    ASSERT_EQ(summary["warnings"].size(), 1u) << summary["warnings"];
    const std::string warning = summary["warnings"][0].get<std::string>();
    EXPECT_NE(r.err.find("velmar-host: warning: " + warning), std::string::npos) << r.err;
    const std::string replaced = R"(^learning replaced EQ Band 0 = -1.5 dB \(given with --param\) with the learned )"
                                 R"((-?[0-9.]+) dB)";
    std::smatch match;
    if (open)
    {
      ASSERT_TRUE(
        std::regex_search(warning, match, std::regex(replaced + R"(, which the audio has from ([0-9.]+) s on$)")))
        << warning;
      ASSERT_TRUE(summary.contains("handOverSeconds")) << r.out;
      EXPECT_NEAR(std::stod(match[2]), summary["handOverSeconds"].get<double>(), 0.005);
      EXPECT_EQ(summary["bands"][0]["appliedGainDB"], learned);
    }
    else
    {
      ASSERT_TRUE(
        std::regex_search(warning, match,
                          std::regex(replaced + R"( in the parameter at ([0-9.]+) s of the audio; the learned )"
                                                R"(value never reached the audio: the band's filter kept the )"
                                                R"(given value to the end)")))
        << warning;
      // Bands are learned 5 s after their minima at the soonest, within the 20 s programme.
      EXPECT_GE(std::stod(match[2]), 5.0);
      EXPECT_LT(std::stod(match[2]), 20.0);
      EXPECT_FALSE(summary.contains("handOverSeconds"));
      EXPECT_EQ(summary["bands"][0]["appliedGainDB"], -1.5) << "the filter ran at the given value";
    }
    EXPECT_NEAR(std::stod(match[1]), learned, 1e-9);
  }

  const RunResult untouched = RunHost({"--json", "-q", "-p", "Width=150%", "-p", "AutoEQ=50%"});
  ASSERT_EQ(untouched.status, 0) << untouched.err;
  EXPECT_EQ(json::parse(untouched.out)["warnings"], json::array());
}

// The example in docs/host-summary.md is what the program prints, byte for byte.
TEST_F(HostCommandLine, TheDocumentedExampleIsARealRun)
{
  const std::string page = ReadFile(fs::path(VELMAR_SOURCE_DIR) / "docs" / "host-summary.md");
  const std::string command = "    $ scripts/run --json -q\n    ";
  const size_t at = page.find(command);
  ASSERT_NE(at, std::string::npos) << "the example's command line";
  const size_t start = at + command.size();
  const std::string example = page.substr(start, page.find('\n', start) - start + 1);
  const RunResult r = RunHost({"--json", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, example);
}

// A state whose record the plug-in does not take (a member of the wrong kind) is refused as a whole:
// the run stops with an error before any audio, and nothing of its text becomes parameter values. One
// it takes is restored without a word.
TEST_F(HostCommandLine, RefusesAStateWhoseRecordThePluginDoesNotTake)
{
  struct Row
  {
    const char* record;
    bool taken;
  };
  const Row rows[] = {
    {R"({"params":[{"name":1,"value":2}]})", false},
    {R"({"params":5})", false},
    {R"({"params":[],"autoWidth":{"enabled":"yes"}})", false},
    {R"({"params":[{"name":"Width","value":150.0}]})", true},
    {R"({"params":[]})", true},
  };
  const std::string in = WriteAudio("take.wav", 2, 44100, 0.3);
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.record);
    const std::string text = row.record;
    const auto length = static_cast<int32_t>(text.size());
    std::string bytes(reinterpret_cast<const char*>(&length), 4);
    bytes += text;
    std::ofstream(mDir / "odd.state", std::ios::binary) << bytes;
    const RunResult r = RunHost({in, "--json", "-q", "--no-output", "--state-in", (mDir / "odd.state").string()});
    if (row.taken)
    {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(json::parse(r.out)["warnings"], json::array());
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("velmar-host: error: state file '" + (mDir / "odd.state").string() +
                         "' cannot be restored: the plug-in does not take its record ("),
              std::string::npos)
      << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The audio and the state file get the permissions the umask gives, as any new file does.
TEST_F(HostCommandLine, FilesAskedForFollowTheUmask)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 0.2);
  const pid_t pid = Start({in, "-q", "-o", (mDir / "out.wav").string(), "--state-out", (mDir / "s.state").string()},
                          [] { umask(027); });
  const RunResult r = Wait(pid);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"out.wav", "s.state"})
  {
    struct stat info
    {
    };
    ASSERT_EQ(stat((mDir / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0640u) << name;
  }
}

TEST_F(HostCommandLine, QuietHidesProgress)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 0.5);
  const RunResult loud = RunHost({in, "--no-output"});
  ASSERT_EQ(loud.status, 0) << loud.err;
  EXPECT_NE(loud.err.find("progress"), std::string::npos);
  const RunResult r = RunHost({in, "-q", "--no-output"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("progress"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("VelmarDuskfield"), std::string::npos);
}

TEST_F(HostCommandLine, DoubleDashEndsTheOptions)
{
  WriteAudio("-odd.wav", 2, 44100, 0.2);
  const pid_t pid = fork();
  if (pid == 0)
  {
    // Relative names: the file's name begins with a dash.
    if (chdir(mDir.c_str()) != 0)
      _exit(126);
    const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(VELMAR_HOST_PATH, VELMAR_HOST_PATH, "-q", "--", "-odd.wav", "-out.wav", static_cast<char*>(nullptr));
    _exit(127);
  }
  const RunResult r = Wait(pid);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(mDir / "-out.wav"));
}

struct AnalysisOnly
{
  const char* name;
  std::vector<std::string> extra;
};

// Named in test lists and failure messages instead of a dump of its bytes.
void PrintTo(const AnalysisOnly& row, std::ostream* os) { *os << row.name; }

class HostAnalysisOnly : public HostRunner, public ::testing::TestWithParam<AnalysisOnly>
{
};

TEST_P(HostAnalysisOnly, WritesNoAudio)
{
  ASSERT_TRUE(mTemp.Ok());
  const std::string in = WriteAudio("take.wav", 2, 44100, 0.3);
  std::vector<std::string> args{in, "--json", "-q"};
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  const RunResult r = RunHost(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(json::parse(r.out).contains("output"));
  EXPECT_EQ(FilesBesides({"take.wav"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, HostAnalysisOnly,
                         ::testing::Values(AnalysisOnly{"NoOutput", {"--no-output"}},
                                           AnalysisOnly{"DevNull", {"-o", "/dev/null"}},
                                           AnalysisOnly{"DevNullAsSecondFile", {"/dev/null"}}),
                         [](const ::testing::TestParamInfo<AnalysisOnly>& info) {
                           return std::string(info.param.name);
                         });

// ---- Streams

TEST_F(HostCommandLine, ReadsAStreamFromStandardInput)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 0.5);
  const std::string out = (mDir / "out.wav").string();
  const RunResult r = Wait(StartShell("cat '" + in + "' | @ - -o '" + out + "' --json -q"));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = json::parse(r.out);
  EXPECT_EQ(summary["input"], "-");
  EXPECT_EQ(summary["frames"], 22050);
  EXPECT_FALSE(summary["truncated"]);
  SF_INFO info{};
  SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, 22050);
  sf_close(file);
}

// A stream's header promises a length unless it carries the mark of a writer that could not know
// it (all ones, sox's 0x7FFFF000, or zero); a stream cut short of its promise is reported as a file
// is, and one of unknown length is read to its end.
struct StreamCase
{
  const char* name;
  std::optional<uint32_t> riffSize, dataSize; // header sizes in place of the true ones
  size_t keepBytes;                           // bytes of the file sent; 0: all
  bool truncated;
};

// Named in test lists and failure messages instead of a dump of its bytes.
void PrintTo(const StreamCase& row, std::ostream* os) { *os << row.name; }

class HostStream : public HostRunner, public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(HostStream, TruncationAsForAFile)
{
  ASSERT_TRUE(mTemp.Ok());
  const StreamCase& c = GetParam();
  constexpr uint32_t kFrames = 3 * 44100;
  std::string bytes = WavBytes(44100, kFrames, c.riffSize, c.dataSize);
  if (c.keepBytes)
    bytes.resize(c.keepBytes);
  std::ofstream(mDir / "mix.wav", std::ios::binary) << bytes;
  const RunResult r = Wait(StartShell("cat '" + (mDir / "mix.wav").string() + "' | @ - --json -q --no-output"));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = json::parse(r.out);
  const int64_t framesSent = c.keepBytes ? static_cast<int64_t>(c.keepBytes - 44) / 4 : kFrames;
  EXPECT_EQ(summary["frames"], framesSent);
  EXPECT_EQ(summary["truncated"], c.truncated);
  if (c.truncated)
  {
    EXPECT_EQ(summary.value("promisedSeconds", 0.0), 3.0);
    char said[160];
    std::snprintf(said, sizeof said, "warning: standard input is cut short: its header promises 3.00 s, only %.2f s",
                  static_cast<double>(framesSent) / 44100);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  }
  else
  {
    EXPECT_EQ(summary["warnings"], json::array());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostStream,
                         ::testing::Values(StreamCase{"Whole", {}, {}, 0, false},
                                           StreamCase{"CutShort", {}, {}, 200000, true},
                                           StreamCase{"LengthUnknownAllOnes", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, false},
                                           StreamCase{"LengthUnknownSoxMark", 0x7FFFF024u, 0x7FFFF000u, 0, false},
                                           StreamCase{"LengthUnknownAndCut", 0xFFFFFFFFu, 0xFFFFFFFFu, 200000, false},
                                           StreamCase{"LengthZero", 0u, 0u, 0, false},
                                           StreamCase{"LengthZeroAndCut", 0u, 0u, 200000, false}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// What real writers send to a pipe (tests/host/fixtures, with the commands that made each file):
// every such header marks its length as unknown, in its own way. Each is read whole, 276 frames,
// and nothing is said to be cut short, whether it comes through a pipe, redirected from the saved
// file, or by the file's name. FLAC through a pipe is read from a temporary copy, as the file is.
struct WriterCase
{
  const char* file;
  const char* warning; // said however the file is read; nullptr: nothing
};

// Named in test lists and failure messages instead of a dump of its bytes.
void PrintTo(const WriterCase& row, std::ostream* os) { *os << row.file; }

class HostWriterMarks : public HostRunner, public ::testing::TestWithParam<WriterCase>
{
};

TEST_P(HostWriterMarks, ReadWholeAndNotCut)
{
  ASSERT_TRUE(mTemp.Ok());
  const WriterCase& c = GetParam();
  const std::string fixture = std::string(VELMAR_HOST_FIXTURES) + "/" + c.file;
  ASSERT_TRUE(fs::exists(fixture)) << fixture;
  const std::string out = (mDir / "out.wav").string();
  struct Way
  {
    const char* name;
    std::string command;
  };
  const Way ways[] = {
    {"pipe", "cat '" + fixture + "' | @ - -o '" + out + "' --json -q"},
    {"redirected", "@ - -o '" + out + "' --json -q < '" + fixture + "'"},
    {"named", "@ '" + fixture + "' -o '" + out + "' --json -q"},
  };
  for (const Way& way : ways)
  {
    SCOPED_TRACE(way.name);
    fs::remove(out);
    const RunResult r = Wait(StartShell(way.command));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto summary = json::parse(r.out);
    EXPECT_EQ(summary["frames"], 276);
    EXPECT_EQ(summary["sampleRate"], 44100);
    EXPECT_FALSE(summary["truncated"]);
    EXPECT_FALSE(summary.contains("promisedSeconds"));
    if (c.warning)
    {
      ASSERT_EQ(summary["warnings"].size(), 1u) << summary["warnings"];
      EXPECT_NE(summary["warnings"][0].get<std::string>().find(c.warning), std::string::npos) << summary["warnings"];
    }
    else
    {
      EXPECT_EQ(summary["warnings"], json::array());
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 276);
    sf_close(file);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Writers, HostWriterMarks,
  ::testing::Values(WriterCase{"sox-pipe.wav", nullptr}, WriterCase{"sox-pipe.aiff", nullptr},
                    WriterCase{"ffmpeg-pipe.wav", nullptr}, WriterCase{"ffmpeg-pipe-rf64.wav", nullptr},
                    WriterCase{"ffmpeg-pipe.aiff", nullptr}, WriterCase{"ffmpeg-pipe.w64", nullptr},
                    WriterCase{"ffmpeg-pipe.flac", nullptr},
                    WriterCase{"libsndfile-pipe.flac",
                               "gives no length in its header, and its decoder stopped after 0.01 s (Error : flac "
                               "decoder lost sync.); the render covers the audio before that"}),
  [](const ::testing::TestParamInfo<WriterCase>& info) {
    std::string name;
    for (const char* c = info.param.file; *c; ++c)
      name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
  });

// The file behind standard input is the input as much as a named one is: no output of the render,
// audio or state, may replace it, under its own name or through a link.
TEST_F(HostCommandLine, StandardInputIsNeverAnOutput)
{
  const std::string mix = WriteAudio("mix.wav", 2, 44100, 0.3);
  const std::string before = ReadFile(mix);
  fs::create_symlink("mix.wav", mDir / "link.wav");
  fs::create_hard_link(mix, mDir / "hard.wav");
  struct Row
  {
    const char* args;
    const char* said;
  };
  const Row rows[] = {
    {"-o mix.wav", "the output 'mix.wav' is the input file (standard input); name another output"},
    {"-o link.wav", "the output 'link.wav' is the input file (standard input)"},
    {"-o hard.wav", "the output 'hard.wav' is the input file (standard input)"},
    {"--no-output --state-out mix.wav", "the state file 'mix.wav' is an audio file of this render (standard input)"},
    {"--no-output --state-out link.wav", "the state file 'link.wav' is an audio file of this render"},
    {"-o out.wav --state-out hard.wav", "the state file 'hard.wav' is an audio file of this render"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.args);
    const RunResult r =
      Wait(StartShell("cd '" + mDir.string() + "' && @ - -q " + std::string(row.args) + " < mix.wav"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(mix), before) << "the input is never touched";
    EXPECT_EQ(FilesBesides({"mix.wav", "link.wav", "hard.wav"}), std::vector<std::string>{});
  }
}

// AIFF gives its rate as an 80-bit float, which libsndfile reads as 800 MHz from 2^30 Hz on; the
// host reads the header itself, so every rate the plug-in processes is rendered at the rate the
// header gives, and one above them is refused, naming the range, by name and through a pipe.
TEST_F(HostCommandLine, AiffRatesAreThoseOfTheHeader)
{
  AudioSpec spec = Spec(2, 44100, 0.05);
  spec.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
  const std::string made = WriteAudio("made.aiff", spec);
  const std::string bytes = ReadFile(made);
  const size_t comm = bytes.find("COMM");
  ASSERT_NE(comm, std::string::npos);
  // The 80-bit float of a whole number: exponent 16383 + the top bit's place, then the number with
  // its top bit at the mantissa's top.
  const auto extended = [](uint64_t rate) {
    int top = 63;
    while (!(rate >> top & 1))
      --top;
    const uint64_t mantissa = rate << (63 - top);
    std::string out;
    const unsigned exponent = 16383u + static_cast<unsigned>(top);
    out.push_back(static_cast<char>(exponent >> 8));
    out.push_back(static_cast<char>(exponent & 0xFF));
    for (int i = 7; i >= 0; --i)
      out.push_back(static_cast<char>(mantissa >> (8 * i) & 0xFF));
    return out;
  };
  struct Row
  {
    uint64_t rate;
    bool refused;
  };
  for (const Row row : {Row{4000000000u, true}, Row{2147483646u, false}, Row{1000000000u, false}})
  {
    SCOPED_TRACE(row.rate);
    std::string aiff = bytes;
    aiff.replace(comm + 16, 10, extended(row.rate));
    std::ofstream(mDir / "rate.aiff", std::ios::binary) << aiff;
    const RunResult r = RunHost({(mDir / "rate.aiff").string(), "--json", "-q", "--no-output"});
    if (!row.refused)
    {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(json::parse(r.out)["sampleRate"], row.rate);
      continue;
    }
    const std::string said =
      " has a sample rate of " + std::to_string(row.rate) + " Hz; the plug-in processes 1 to 2147483646 Hz";
    EXPECT_EQ(r.status, 1);
    // Appended piece by piece: GCC 12's optimiser takes "'" + a temporary for an overlapping copy.
    std::string named = "'";
    named += (mDir / "rate.aiff").string();
    named += "'";
    named += said;
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    const RunResult piped = Wait(StartShell("cat '" + (mDir / "rate.aiff").string() + "' | @ - -q --no-output"));
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("standard input" + said), std::string::npos) << piped.err;
  }
}

TEST_F(HostCommandLine, WavToStandardOutput)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 0.5);
  const RunResult r = RunHost({in, "-o", "-", "--json", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The summary is the last line on standard error (diagnostic lines may come before it).
  const size_t lastLine = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
  const auto summary = json::parse(lastLine == std::string::npos ? r.err : r.err.substr(lastLine + 1));
  EXPECT_EQ(summary["output"], "-");
  std::ofstream(mDir / "piped.wav", std::ios::binary) << r.out;
  SF_INFO info{};
  SNDFILE* file = sf_open((mDir / "piped.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
  EXPECT_EQ(info.frames, 22050);
  EXPECT_EQ(info.channels, 2);
  sf_close(file);
  EXPECT_EQ(FilesBesides({"take.wav", "piped.wav"}), std::vector<std::string>{});
}

// ---- What the output keeps of the input

TEST_F(HostCommandLine, KeepsTheInputsMetadata)
{
  SF_BROADCAST_INFO broadcast{};
  std::strcpy(broadcast.description, "Take 3, room mics");
  std::strcpy(broadcast.originator, "Studio B");
  std::strcpy(broadcast.origination_date, "2024-05-06");
  std::strcpy(broadcast.origination_time, "10:11:12");
  broadcast.time_reference_low = 172800000u; // one hour at 48 kHz
  broadcast.time_reference_high = 1u;
  broadcast.version = 1;
  AudioSpec spec = Spec(2, 48000, 0.3);
  spec.strings = {{SF_STR_TITLE, "Night Drive"},
                  {SF_STR_ARTIST, "The Testers"},
                  {SF_STR_COMMENT, "mix 7"},
                  {SF_STR_DATE, "2024-05-06"}};
  spec.broadcast = &broadcast;
  const std::string in = WriteAudio("take.wav", spec);

  for (const char* name : {"out.wav", "out.flac"})
  {
    const RunResult r = RunHost({in, "-q", "-o", (mDir / name).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    SNDFILE* file = sf_open((mDir / name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    for (const auto& [kind, text] : spec.strings)
    {
      const char* kept = sf_get_string(file, kind);
      EXPECT_EQ(std::string(kept ? kept : "(none)"), text) << name << ", string kind " << kind;
    }
    if (std::string(name) == "out.wav")
    {
      SF_BROADCAST_INFO kept{};
      ASSERT_EQ(sf_command(file, SFC_GET_BROADCAST_INFO, &kept, sizeof kept), SF_TRUE);
      EXPECT_EQ(kept.time_reference_low, broadcast.time_reference_low);
      EXPECT_EQ(kept.time_reference_high, broadcast.time_reference_high);
      EXPECT_STREQ(kept.description, broadcast.description);
      EXPECT_STREQ(kept.originator, broadcast.originator);
    }
    sf_close(file);
  }
}

TEST_F(HostCommandLine, FloatWavGetsTheExtensibleHeader)
{
  AudioSpec spec = Spec(2, 48000, 0.3);
  spec.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const std::string in = WriteAudio("take.wav", spec);
  const RunResult r = RunHost({in, "-q", "-o", (mDir / "out.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  SNDFILE* file = sf_open((mDir / "out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
  sf_close(file);
  // The format tag in the header: WAVE_FORMAT_EXTENSIBLE (0xFFFE), right after "fmt " and its size.
  const std::string bytes = ReadFile(mDir / "out.wav");
  const size_t fmt = bytes.find("fmt ");
  ASSERT_NE(fmt, std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(bytes[fmt + 8]), 0xFE);
  EXPECT_EQ(static_cast<unsigned char>(bytes[fmt + 9]), 0xFF);
}

// ---- Damaged input and failing output

struct TruncatedCase
{
  const char* name;
  int format;
  const char* file;
};

// Named in test lists and failure messages instead of a dump of its bytes.
void PrintTo(const TruncatedCase& row, std::ostream* os) { *os << row.name; }

class HostTruncated : public HostRunner, public ::testing::TestWithParam<TruncatedCase>
{
};

TEST_P(HostTruncated, Warns)
{
  ASSERT_TRUE(mTemp.Ok());
  AudioSpec spec = Spec(2, 44100, 3.0);
  spec.format = GetParam().format;
  const std::string in = WriteAudio(GetParam().file, spec);
  // Cut the file to a third: the header still promises 3 s.
  fs::resize_file(in, fs::file_size(in) / 3);
  const RunResult r = RunHost({in, "--json", "-q", "--no-output"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: '" + in + "' is cut short"), std::string::npos) << r.err;
  const auto summary = json::parse(r.out);
  EXPECT_TRUE(summary["truncated"]);
  EXPECT_EQ(summary["promisedSeconds"], 3.0);
  EXPECT_LT(summary["seconds"].get<double>(), 1.1);
  EXPECT_GT(summary["seconds"].get<double>(), 0.5);
  ASSERT_EQ(summary["warnings"].size(), 1u);
  EXPECT_NE(summary["warnings"][0].get<std::string>().find("cut short"), std::string::npos);

  const RunResult text = RunHost({in, "-q", "--no-output"});
  EXPECT_NE(text.out.find("warning:      '" + in + "' is cut short"), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostTruncated,
                         ::testing::Values(TruncatedCase{"Wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "cut.wav"},
                                           TruncatedCase{"Aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "cut.aiff"},
                                           TruncatedCase{"Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "cut.flac"}),
                         [](const ::testing::TestParamInfo<TruncatedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(HostCommandLine, AWriteErrorSaysWhatWentWrong)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 3.0);
  // A file size limit makes the output's writes fail part of the way through (the host sets its
  // signal aside, so the write fails instead of the signal ending the program).
  const pid_t pid = Start({in, "-q", "-o", (mDir / "out.wav").string()}, [] {
    const rlimit limit{200000, 200000};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error while writing '" + (mDir / "out.wav").string() + "': "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No Error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("too large"), std::string::npos) << r.err;
  EXPECT_EQ(FilesBesides({"take.wav"}), std::vector<std::string>{});
}

// The audio's last writes fail (the file size limit is reached when the writer finishes): the run
// fails, and an earlier state file stays as it was, with nothing left beside it.
TEST_F(HostCommandLine, AFailedRunLeavesTheStateFileAlone)
{
  // 44100 frames of 16-bit stereo: two chunks of 16384 frames (131072 bytes) go out during the
  // render, the rest (45328 bytes) only when the writer finishes, beyond the limit of 150000 bytes.
  const std::string in = WriteAudio("take.wav", 2, 44100, 1.0);
  const std::string state = (mDir / "project.state").string();
  std::ofstream(state) << "the earlier state";
  const pid_t pid = Start({in, "-q", "-o", (mDir / "out.wav").string(), "--state-out", state}, [] {
    const rlimit limit{150000, 150000};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find((mDir / "out.wav").string()), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(state), "the earlier state");
  EXPECT_EQ(FilesBesides({"take.wav", "project.state"}), std::vector<std::string>{});
}

TEST_F(HostCommandLine, LongOutputNameIsWritten)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 0.2);
  // 250 bytes is a valid name; with ".partXXXXXX" it would not be.
  const std::string name = std::string(246, 'x') + ".wav";
  const RunResult r = RunHost({in, "-q", "-o", (mDir / name).string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FilesBesides({"take.wav"}), std::vector<std::string>{name});
}

// ---- Signals

struct SignalCase
{
  const char* name;
  int signal;
  int status;
};

// Named in test lists and failure messages instead of a dump of its bytes.
void PrintTo(const SignalCase& row, std::ostream* os) { *os << row.name; }

class HostInterrupted : public HostRunner, public ::testing::TestWithParam<SignalCase>
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }
};

TEST_P(HostInterrupted, RenderCleansUp)
{
  // Long enough that the render is still running when the signal comes.
  const std::string in = WriteAudio("long.wav", 2, 8000, 600.0, true);
  std::ofstream(mDir / "out.wav") << "earlier render";
  const pid_t pid = Start({in, "-o", (mDir / "out.wav").string()});
  // Wait until the host is writing its temporary file, then interrupt it.
  ASSERT_TRUE(Await([&] {
    const auto others = FilesBesides({"long.wav", "out.wav"});
    return std::any_of(others.begin(), others.end(),
                       [](const std::string& name) { return name.find(".part") != std::string::npos; });
  }));
  kill(pid, GetParam().signal);
  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_NE(r.err.find("interrupted"), std::string::npos);
  EXPECT_EQ(FilesBesides({"long.wav", "out.wav"}), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(mDir / "out.wav"), "earlier render");
}

// A FIFO with no writer: opening it waits; a stream that stalls: reading waits. Either way a
// signal ends the program.
TEST_P(HostInterrupted, WaitingForAFifo)
{
  const fs::path fifo = mDir / "live.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    const pid_t pid = Start({fifo.string(), "-o", (mDir / "out.wav").string()});
#ifdef SYS_open
    EXPECT_TRUE(AwaitBlockedIn(pid, {SYS_openat, SYS_open})) << "not waiting to open the FIFO";
#else
    EXPECT_TRUE(AwaitBlockedIn(pid, {SYS_openat})) << "not waiting to open the FIFO";
#endif
    kill(pid, GetParam().signal);
    const RunResult r = Wait(pid, std::chrono::seconds(10));
    EXPECT_EQ(r.status, GetParam().status) << "waiting to open: " << r.err;
  }
  {
    const pid_t pid = Start({fifo.string(), "-o", (mDir / "out.wav").string()});
    // Opening without blocking succeeds once the host holds the FIFO open for reading.
    int writer = -1;
    ASSERT_TRUE(Await([&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    // Half a header, then nothing: the host waits in its read.
    const char riff[] = "RIFF\x24\x00\x00\x00WAVEfmt ";
    ASSERT_EQ(write(writer, riff, sizeof riff - 1), static_cast<ssize_t>(sizeof riff - 1));
    // Reading the header, the host first takes what was written, then waits for more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int queued = 1;
    while ((queued > 0 || BlockedIn(pid) != SYS_read) && std::chrono::steady_clock::now() < deadline)
    {
      ioctl(writer, FIONREAD, &queued);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(BlockedIn(pid), SYS_read) << "not waiting to read";
    kill(pid, GetParam().signal);
    const RunResult r = Wait(pid, std::chrono::seconds(10));
    close(writer);
    EXPECT_EQ(r.status, GetParam().status) << "waiting to read: " << r.err;
  }
  EXPECT_EQ(FilesBesides({"live.wav"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, HostInterrupted,
                         ::testing::Values(SignalCase{"CtrlC", SIGINT, 130}, SignalCase{"Terminate", SIGTERM, 143},
                                           SignalCase{"Hangup", SIGHUP, 129}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// The audio for standard output waits in a pipe that no one reads: a signal then ends the program,
// and the message says how much of the WAV went out. A reader that goes away (SIGPIPE) ends it
// the same way, with its own status.
TEST_F(HostCommandLine, StandardOutputCutOffSaysWhatWasWritten)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 3.0);
  struct Row
  {
    int signal; // sent while the host waits to write; 0: the reader closes the pipe instead
    int status;
    const char* said;
  };
  for (const Row& row : {Row{SIGINT, 130, "velmar-host: interrupted; "},
                         Row{0, 141, "velmar-host: stopped, a pipe it writes to was closed; "}})
  {
    SCOPED_TRACE(row.status);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t pid = Start({in, "-q", "-o", "-"}, [&] {
      dup2(pipeEnds[1], STDOUT_FILENO);
      close(pipeEnds[0]);
      close(pipeEnds[1]);
    });
    close(pipeEnds[1]);
    size_t received = 0;
    if (row.signal)
    {
      // The pipe fills; the host waits in its write.
      EXPECT_TRUE(AwaitBlockedIn(pid, {SYS_write}, STDOUT_FILENO)) << "not waiting to write";
      kill(pid, row.signal);
    }
    else
    {
      char buffer[1000];
      for (ssize_t got = 0;
           received < sizeof buffer && (got = read(pipeEnds[0], buffer, sizeof buffer - received)) > 0;)
        received += static_cast<size_t>(got);
      close(pipeEnds[0]);
    }
    const RunResult r = Wait(pid);
    if (row.signal)
    {
      char buffer[1 << 16];
      for (ssize_t got = 0; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        received += static_cast<size_t>(got);
      close(pipeEnds[0]);
    }
    EXPECT_EQ(r.status, row.status) << r.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(r.err, match,
                                  std::regex(std::string(row.said) + "([0-9]+) of ([0-9]+) bytes of the WAV had gone "
                                                                     "to standard output: what was written there is "
                                                                     "incomplete\n")))
      << r.err;
    if (row.signal)
    {
      EXPECT_EQ(std::stoull(match[1]), received) << "the bytes the reader found";
    }
    else
    {
      EXPECT_GE(std::stoull(match[1]), received);
    }
    // 3 s of 16-bit stereo at 44.1 kHz, and a header.
    EXPECT_GT(std::stoull(match[2]), 3ull * 44100 * 4);
    EXPECT_LT(std::stoull(match[1]), std::stoull(match[2]));
    EXPECT_EQ(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(FilesBesides({"take.wav"}), std::vector<std::string>{});
  }
}

// A reader of the summary that is gone: the audio is written in full, and the status is the
// conventional one for a closed pipe.
TEST_F(HostCommandLine, SummaryReaderGone)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 0.3);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);
  const pid_t pid = Start({in, "-q", "-o", (mDir / "out.wav").string()}, [&] {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[1]);
  });
  close(pipeEnds[1]);
  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, 141) << r.err;
  SF_INFO info{};
  SNDFILE* file = sf_open((mDir / "out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.frames, 13230);
  sf_close(file);
}

// The editor is open by default and can be kept closed; before learning completes both give the
// same audio. Its handshake lines appear on standard error only with -v, never in the report.
TEST_F(HostCommandLine, EditorOpenByDefaultOrClosed)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 0.5);
  const RunResult open = Run({in, "--json", "-o", (mDir / "open.wav").string()});
  const RunResult closed = Run({in, "--json", "--editor", "closed", "-o", (mDir / "closed.wav").string()});
  ASSERT_EQ(open.status, 0) << open.err;
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_TRUE(nlohmann::json::accept(open.out)) << "the report alone on standard output";
  EXPECT_TRUE(nlohmann::json::accept(closed.out));
  // The framework's handshake lines are debugging output, shown only when asked for.
  const std::string ready = "Received JSREADY message from JavaScript - DOM is ready!";
  EXPECT_EQ(open.err.find(ready), std::string::npos) << open.err;
  EXPECT_EQ(closed.err.find(ready), std::string::npos);
  EXPECT_EQ(ReadFile(mDir / "open.wav"), ReadFile(mDir / "closed.wav"));
  for (const char* verbose : {"-v", "--verbose"})
  {
    const RunResult shown = Run({in, "--json", "-q", verbose, "-o", (mDir / "shown.wav").string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find(ready), std::string::npos) << verbose << ": " << shown.err;
    EXPECT_TRUE(nlohmann::json::accept(shown.out)) << "the report alone on standard output";
  }

  const RunResult unknown = Run({in, "--editor", "shown", "-o", (mDir / "x.wav").string()});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown editor mode 'shown'"), std::string::npos) << unknown.err;
  EXPECT_FALSE(fs::exists(mDir / "x.wav"));
}

} // namespace
