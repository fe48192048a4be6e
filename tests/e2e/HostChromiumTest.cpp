// velmar-host --editor chromium run as a user runs it: the page in Chromium, the audio in real time,
// and screenshots of the editor at moments of the audio.

#include "WebViewTestSupport.h"

#include "ChildProcess.h"
#include "TempFolders.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

using velmar_test::RunResult;

class HostWithChromium : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  // Runs the host in the test's folder; its standard output and error are kept.
  RunResult Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

  // Starts the host in the test's folder, its temporary files there too.
  pid_t Start(const std::vector<std::string>& args)
  {
    const pid_t pid = fork();
    if (pid == 0)
    {
      if (chdir(mDir.c_str()) != 0 || setenv("TMPDIR", mDir.c_str(), 1) != 0)
        _exit(126);
      const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = open("/dev/null", O_RDONLY);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      dup2(in, STDIN_FILENO);
      std::vector<std::string> all{VELMAR_HOST_PATH};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  RunResult Wait(pid_t pid)
  {
    return velmar_test::WaitForChild(pid, mDir, std::chrono::seconds(120));
  }

  // The first child of a process (the host's only child is the browser), or 0.
  static pid_t ChildOf(pid_t pid)
  {
    const std::string children =
      velmar_test::ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return static_cast<pid_t>(std::atol(children.c_str()));
  }

  // Two tones, partly correlated between the channels.
  std::string WriteAudio(const std::string& name, double seconds)
  {
    const fs::path path = mDir / name;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<long>(seconds * info.samplerate);
    std::vector<double> data(static_cast<size_t>(frames) * 2);
    for (long i = 0; i < frames; ++i)
      for (int c = 0; c < 2; ++c)
        data[static_cast<size_t>(i) * 2 + c] = 0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000 + c * 0.9);
    sf_writef_double(file, data.data(), frames);
    sf_close(file);
    return path.string();
  }

  velmar_test::TempFolder mTemp;
  const fs::path& mDir = mTemp.Path();
};

// Two screenshots at two moments, the second beyond the end of a 2 s file: both are PNGs of the
// editor's size, the second shows the end and says so.
TEST_F(HostWithChromium, ScreenshotsAtMomentsOfTheAudio)
{
  const std::string in = WriteAudio("in.wav", 2.0);
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = Run({in, "-q", "--no-output", "--editor", "chromium", "--screenshot", "a.png", "--at", "1",
                           "--screenshot", "b.png", "--at", "15"});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(r.status, 0) << r.err;
  // Played in real time: not faster than the audio.
  EXPECT_GE(took, 2.0);
  for (const char* name : {"a.png", "b.png"})
  {
    const auto size = velmar_test::ReadPngSize(velmar_test::ReadFile(mDir / name));
    ASSERT_TRUE(size.has_value()) << name << " is not a PNG";
    EXPECT_EQ(size->width, 600u) << name;
    EXPECT_EQ(size->height, 500u) << name;
  }
  EXPECT_NE(r.err.find("warning: the audio ends at 2.00 s, before 15.00 s; screenshot 'b.png' shows the editor at "
                       "the end"),
            std::string::npos)
    << r.err;
}

// Ctrl-C while the page shows: the render stops, nothing is left behind (no audio, no screenshot,
// no browser profile) and the exit status says which signal came.
TEST_F(HostWithChromium, InterruptedCleanly)
{
  struct Case
  {
    int signal;
    bool whilePlaying; // after the first screenshot, else as soon as the host has started
    int status;
  };
  const Case cases[] = {{SIGINT, true, 130}, {SIGTERM, true, 143}, {SIGTERM, false, 143}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + (c.whilePlaying ? " while playing" : " at start"));
    const pid_t pid = Start({"-q", "-o", "out.wav", "--editor", "chromium", "--screenshot", "early.png", "--at", "0.1",
                             "--screenshot", "late.png", "--at", "19"});
    if (c.whilePlaying)
    {
      const auto deadline = std::chrono::steady_clock::now() + velmar_test::kPatience;
      while (!fs::exists(mDir / "early.png") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(fs::exists(mDir / "early.png")) << "no screenshot while the audio plays";
    }
    else
    {
      // Once the browser is starting, the host's handlers are in place.
      const auto deadline = std::chrono::steady_clock::now() + velmar_test::kPatience;
      while (ChildOf(pid) <= 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, c.signal);
    const RunResult r = Wait(pid);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("velmar-host: interrupted; nothing written"), std::string::npos) << r.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(mDir))
    {
      const std::string name = entry.path().filename().string();
      if (name != ".stdout" && name != ".stderr")
        left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// The browser going away mid-render (a crash, or a person closing the window) does not stop the
// audio: the render ends normally, the output is written, and the warnings say what was missed.
TEST_F(HostWithChromium, TheAudioGoesOnWhenTheBrowserGoes)
{
  const std::string in = WriteAudio("in.wav", 3.0);
  const pid_t pid = Start({in, "-q", "-o", "out.wav", "--editor", "chromium", "--screenshot", "early.png", "--at",
                           "0.1", "--screenshot", "late.png", "--at", "2.5"});
  const auto deadline = std::chrono::steady_clock::now() + velmar_test::kPatience;
  while (!fs::exists(mDir / "early.png") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(mDir / "early.png")) << "no screenshot while the audio plays";
  const pid_t browser = ChildOf(pid);
  ASSERT_GT(browser, 0) << "no browser process";
  kill(browser, SIGKILL);

  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(mDir / "out.wav"));
  EXPECT_TRUE(fs::exists(mDir / "early.png"));
  EXPECT_FALSE(fs::exists(mDir / "late.png"));
  EXPECT_TRUE(std::regex_search(r.err, std::regex("warning: the editor page closed at [0-9.]+ s of the audio \\(.+\\); "
                                                  "the render went on without it")))
    << r.err;
  EXPECT_NE(r.err.find("warning: screenshot 'late.png' at 2.50 s not saved: the editor page has closed"),
            std::string::npos)
    << r.err;
}

// Refused before anything starts: screenshots without the page, unpaired, or into a missing folder.
TEST_F(HostWithChromium, RefusesScreenshotsItCannotTake)
{
  struct Case
  {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string in = WriteAudio("in.wav", 0.5);
  const Case cases[] = {
    {{in, "--screenshot", "a.png", "--at", "1"}, 2, "--screenshot needs --editor chromium"},
    {{in, "--editor", "open", "--screenshot", "a.png", "--at", "1"}, 2, "--screenshot needs --editor chromium"},
    {{in, "--editor", "chromium", "--screenshot", "a.png"}, 2, "go in pairs (1 --screenshot, 0 --at)"},
    {{in, "--editor", "chromium", "--screenshot", "a.png", "--at", "-1"}, 2, "--at takes a time in seconds"},
    {{in, "--editor", "chromium", "--screenshot", "a.png", "--at", "1", "--screenshot", "a.png", "--at", "2"},
     2,
     "is named twice"},
    {{in, "--editor", "chromium", "--screenshot", "missing/a.png", "--at", "1"},
     1,
     "cannot write screenshot 'missing/a.png': the folder 'missing' does not exist"},
    {{in, "--editor", "chromium", "--screenshot", in, "--at", "1"}, 1, "is another file of this render"},
    {{in, "--editor", "chromium", "--screenshot", "pipe", "--at", "1"}, 1, "'pipe': it is not a regular file"},
  };
  ASSERT_EQ(mkfifo((mDir / "pipe").c_str(), 0600), 0);
  for (const Case& c : cases)
  {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(mDir / "a.png"));
    EXPECT_FALSE(fs::exists(mDir / "in-velmar.wav")) << "nothing is rendered";
  }
  EXPECT_TRUE(fs::is_fifo(mDir / "pipe"));
}

} // namespace
