// velmar-host run as a user runs it: exit status, standard output and error, and the files it leaves.

#include "TempFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

struct RunResult
{
  int status = -1;
  std::string out, err;
};

using velmar_test::ReadFile;

class HostCommandLine : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  // Starts the host with stdout and stderr going to files; returns its process id.
  pid_t Start(const std::vector<std::string>& args)
  {
    const pid_t pid = fork();
    if (pid == 0)
    {
      const int out = open((mDir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open((mDir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(VELMAR_HOST_PATH)};
      for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VELMAR_HOST_PATH, argv.data());
      _exit(127);
    }
    return pid;
  }

  RunResult Wait(pid_t pid)
  {
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    result.out = ReadFile(mDir / ".stdout");
    result.err = ReadFile(mDir / ".stderr");
    fs::remove(mDir / ".stdout");
    fs::remove(mDir / ".stderr");
    return result;
  }

  RunResult Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

  // A test signal: partly correlated tones, or silence.
  std::string WriteAudio(const std::string& name, int channels, int rate, double seconds, bool silent = false)
  {
    const fs::path path = mDir / name;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<long>(seconds * rate);
    std::vector<double> data(static_cast<size_t>(frames) * channels);
    for (long i = 0; i < frames && !silent; ++i)
      for (int c = 0; c < channels; ++c)
        data[static_cast<size_t>(i) * channels + c] =
          0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * i / rate + c * 0.9) +
          0.2 * std::sin(2.0 * std::numbers::pi * 3000.0 * i / rate + c * 2.1);
    sf_writef_double(file, data.data(), frames);
    sf_close(file);
    return path.string();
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
};

TEST_F(HostCommandLine, HelpGoesToStandardOutput)
{
  const RunResult r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: velmar-host"), std::string::npos);
  EXPECT_TRUE(r.err.empty());
}

struct ErrorCase
{
  const char* what;
  std::vector<std::string> args; // "@" stands for the test folder
  int status;
  const char* message;
};

TEST_F(HostCommandLine, ErrorsGoToStandardErrorWithNonZeroStatusAndNothingWritten)
{
  const std::string stereo = WriteAudio("in.wav", 2, 44100, 0.2);
  const std::string surround = WriteAudio("six.wav", 6, 44100, 0.1);
  std::ofstream(mDir / "notes.wav") << "this is not audio";
  std::ofstream(mDir / "keep.wav") << "keep me";
  const std::string dir = mDir.string();

  const std::vector<ErrorCase> cases{
    {"missing file", {dir + "/absent.wav"}, 1, "no such file"},
    {"directory as input", {dir}, 1, "directory"},
    {"not audio", {dir + "/notes.wav", "-o", dir + "/out.wav"}, 1, "cannot read"},
    {"six channels", {surround, "-o", dir + "/out.wav"}, 1, "only mono and stereo"},
    {"unknown option", {stereo, "--wide"}, 2, "unknown option"},
    {"unknown parameter", {stereo, "-p", "Depth=3", "-o", dir + "/out.wav"}, 2, "unknown parameter"},
    {"value out of range", {stereo, "-p", "Width=201", "-o", dir + "/out.wav"}, 2, "outside 0 to 200"},
    {"value not a number", {stereo, "-p", "AutoEQ=lots", "-o", dir + "/out.wav"}, 2, "not a number"},
    {"bad block size", {stereo, "-b", "0", "-o", dir + "/out.wav"}, 2, "block size"},
    {"output folder missing", {stereo, "-o", dir + "/nowhere/out.wav"}, 1, "not writable"},
    {"unknown output type", {stereo, "-o", dir + "/out.mp9"}, 1, "extension"},
    {"output is the input", {stereo, "-o", stereo}, 1, "is the input"},
    {"existing output kept on a bad parameter", {stereo, "-p", "Width=-5", "-o", dir + "/keep.wav"}, 2, "outside"},
  };
  for (const ErrorCase& c : cases)
  {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.what;
    EXPECT_EQ(FilesBesides({"in.wav", "six.wav", "notes.wav", "keep.wav"}), std::vector<std::string>{}) << c.what;
  }
  EXPECT_EQ(ReadFile(mDir / "keep.wav"), "keep me");
  EXPECT_EQ(ReadFile(mDir / "in.wav").size(), fs::file_size(stereo)) << "the input is never touched";
}

TEST_F(HostCommandLine, ProcessesAStereoFileAndReportsAsJson)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 1.0);
  const RunResult r = Run({in, "--json", "-b", "300", "--param", "Width=150"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = nlohmann::json::parse(r.out);
  EXPECT_EQ(summary["output"], (mDir / "take-velmar.wav").string());
  EXPECT_EQ(summary["input"], in);
  EXPECT_EQ(summary["channels"], 2);
  EXPECT_EQ(summary["sampleRate"], 44100);
  EXPECT_EQ(summary["blockSize"], 300);
  EXPECT_EQ(summary["frames"], 44100);
  EXPECT_EQ(summary["learningItems"], 9);
  EXPECT_EQ(summary["bandGainsDB"].size(), 7u);
  EXPECT_EQ(summary["bandFrequenciesHz"][0], 10000.0);
  EXPECT_FALSE(summary["learningComplete"]) << "one second is too short to learn";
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

TEST_F(HostCommandLine, MonoFileGivesMonoOutputInTheNamedContainer)
{
  const std::string in = WriteAudio("voice.wav", 1, 22050, 0.5);
  const RunResult r = Run({in, (mDir / "voice.flac").string()});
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

TEST_F(HostCommandLine, DemonstrationProgrammeLearnsCompletely)
{
  const RunResult r = Run({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = nlohmann::json::parse(r.out);
  EXPECT_TRUE(summary["input"].is_null());
  EXPECT_TRUE(summary["output"].is_null());
  EXPECT_TRUE(summary["learningComplete"]);
  EXPECT_EQ(summary["learnedItems"], 9);
  EXPECT_NEAR(summary["seconds"].get<double>(), 20.0, 1e-9);
  double largest = 0.0;
  for (const auto& gain : summary["bandGainsDB"])
    largest = std::max(largest, std::abs(gain.get<double>()));
  EXPECT_GT(largest, 0.5) << "learned gains appear";
  EXPECT_EQ(summary["peakScalingEvents"], 0);
}

// The state saved after one render lets a render of other material start learned: a reopened
// project does not learn again.
TEST_F(HostCommandLine, SavedStateCarriesTheLearnedAnalysisIntoTheNextRender)
{
  const std::string state = (mDir / "project.state").string();
  const RunResult first = Run({"--json", "--state-out", state});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto learned = nlohmann::json::parse(first.out);
  ASSERT_TRUE(learned["learningComplete"]);

  // One second of other material is far too short to learn anything (see above).
  const std::string take = WriteAudio("take.wav", 2, 48000, 1.0);
  const RunResult second = Run({take, "--json", "--state-in", state, "-p", "Width=120"});
  ASSERT_EQ(second.status, 0) << second.err;
  const auto restored = nlohmann::json::parse(second.out);
  EXPECT_TRUE(restored["learningComplete"]);
  EXPECT_EQ(restored["learnedItems"], 9);
  for (size_t b = 0; b < 7; ++b)
    EXPECT_NEAR(restored["bandGainsDB"][b].get<double>(), learned["bandGainsDB"][b].get<double>(), 0.05 + 1e-9)
      << "band " << b << " (restored values snap to the parameter's 0.1 dB step)";

  const RunResult fresh = Run({take, "--json"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_FALSE(nlohmann::json::parse(fresh.out)["learningComplete"]) << "without the state it starts afresh";
}

TEST_F(HostCommandLine, StateFilesThatCannotBeUsedAreErrors)
{
  const std::string take = WriteAudio("take.wav", 2, 8000, 0.2);
  std::ofstream(mDir / "notes.state") << "not a state";
  const std::string dir = mDir.string();
  const std::vector<ErrorCase> cases{
    {"missing state", {take, "--state-in", dir + "/absent.state", "-o", dir + "/out.wav"}, 1, "no such file"},
    {"not a state", {take, "--state-in", dir + "/notes.state", "-o", dir + "/out.wav"}, 1, "not a VelmarDuskfield state"},
    {"audio as state", {take, "--state-in", take, "-o", dir + "/out.wav"}, 1, "not a VelmarDuskfield state"},
    {"state over the input", {take, "--state-out", take, "-o", dir + "/out.wav"}, 1, "audio file"},
    {"state folder missing", {take, "--state-out", dir + "/nowhere/s.state", "-o", dir + "/out.wav"}, 1,
     "cannot write state"},
  };
  for (const ErrorCase& c : cases)
  {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(FilesBesides({"take.wav", "notes.state"}), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(HostCommandLine, InterruptedRenderLeavesNothingBehind)
{
  // Long enough that the render is still running when the signal comes.
  const std::string in = WriteAudio("long.wav", 2, 8000, 600.0, true);
  std::ofstream(mDir / "out.wav") << "earlier render";
  const pid_t pid = Start({in, "-o", (mDir / "out.wav").string()});
  // Wait until the host is writing its temporary file, then interrupt it.
  bool writing = false;
  for (int i = 0; i < 2000 && !writing; ++i)
  {
    for (const auto& name : FilesBesides({"long.wav", "out.wav"}))
      writing = writing || name.find(".part") != std::string::npos;
    if (!writing)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(writing);
  kill(pid, SIGINT);
  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(r.err.find("interrupted"), std::string::npos);
  EXPECT_EQ(FilesBesides({"long.wav", "out.wav"}), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(mDir / "out.wav"), "earlier render");
}

// The editor is open by default (its handshake lines go to standard error, never into the report)
// and can be kept closed; before learning completes both give the same audio.
TEST_F(HostCommandLine, EditorOpenByDefaultOrClosed)
{
  const std::string in = WriteAudio("take.wav", 2, 44100, 0.5);
  const RunResult open = Run({in, "--json", "-o", (mDir / "open.wav").string()});
  const RunResult closed = Run({in, "--json", "--editor", "closed", "-o", (mDir / "closed.wav").string()});
  ASSERT_EQ(open.status, 0) << open.err;
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_TRUE(nlohmann::json::accept(open.out)) << "the report alone on standard output";
  EXPECT_TRUE(nlohmann::json::accept(closed.out));
  const std::string ready = "Received JSREADY message from JavaScript - DOM is ready!";
  EXPECT_NE(open.err.find(ready), std::string::npos);
  EXPECT_EQ(closed.err.find(ready), std::string::npos);
  EXPECT_EQ(ReadFile(mDir / "open.wav"), ReadFile(mDir / "closed.wav"));

  const RunResult unknown = Run({in, "--editor", "shown", "-o", (mDir / "x.wav").string()});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown editor mode 'shown'"), std::string::npos) << unknown.err;
  EXPECT_FALSE(fs::exists(mDir / "x.wav"));
}

} // namespace
