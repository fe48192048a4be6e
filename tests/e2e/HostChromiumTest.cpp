// velmar-host --editor chromium run as a user runs it: the page in Chromium, the audio in real time,
// and screenshots of the editor at moments of the audio.

#include "WebViewTestSupport.h"

#include "ChildProcess.h"
#include "TempFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

using velmar_test::GroupMembers;
using velmar_test::RunResult;

class HostWithChromium : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  // Runs the host in the test's folder; its standard output and error are kept.
  RunResult Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

  // Starts the host in the test's folder, its temporary files there too. beforeExec runs in the
  // child after the standard descriptors are set (other descriptors, the umask).
  pid_t Start(const std::vector<std::string>& args, const std::function<void()>& beforeExec = {})
  {
    std::vector<std::string> all{VELMAR_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return velmar_test::SpawnWithOutputFiles(mDir, all, [&] {
      if (chdir(mDir.c_str()) != 0 || setenv("TMPDIR", mDir.c_str(), 1) != 0)
        _exit(126);
      if (beforeExec)
        beforeExec();
    });
  }

  RunResult Wait(pid_t pid) { return velmar_test::WaitForChild(pid, mDir, std::chrono::seconds(120)); }

  // The first child of a process (the host's only child is the browser), or 0.
  static pid_t ChildOf(pid_t pid)
  {
    const std::string children =
      velmar_test::ReadProcText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return static_cast<pid_t>(std::atol(children.c_str()));
  }

  // The browser the host started, once it runs (0 when none came within the patience).
  static pid_t AwaitBrowser(pid_t host)
  {
    const auto deadline = std::chrono::steady_clock::now() + velmar_test::kPatience;
    pid_t browser = 0;
    while ((browser = ChildOf(host)) <= 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return browser;
  }

  // True when no process of the browser's group runs any more (the browser runs in a group of its
  // own; helpers whose parent died stay as zombies until the system reaps them, which is not
  // the host's to do). The host waits for the group before it ends; a process that it killed may
  // still be on its way out on a busy machine, so the group is given a (generous) moment. What
  // still runs then is killed, so that a failing test leaves nothing running.
  static bool BrowserGone(pid_t browser)
  {
    if (browser <= 0)
      return true;
    const auto deadline = std::chrono::steady_clock::now() + velmar_test::kPatience;
    std::vector<pid_t> left = GroupMembers(browser);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      left = GroupMembers(browser);
    }
    for (const pid_t pid : left)
      kill(pid, SIGKILL);
    return left.empty();
  }

  // True when no process of the browser's group runs right now: what the host guarantees once it
  // has ended. What still runs is killed.
  static bool BrowserGoneNow(pid_t browser)
  {
    const std::vector<pid_t> left = browser > 0 ? GroupMembers(browser) : std::vector<pid_t>{};
    for (const pid_t pid : left)
      kill(pid, SIGKILL);
    return left.empty();
  }

  // The page renderers of the browser's group.
  static std::vector<pid_t> Renderers(pid_t browser)
  {
    std::vector<pid_t> renderers;
    for (const pid_t pid : GroupMembers(browser))
    {
      const std::string command = velmar_test::ReadProcText("/proc/" + std::to_string(pid) + "/cmdline");
      if (command.find("--type=renderer") != std::string::npos)
        renderers.push_back(pid);
    }
    return renderers;
  }

  // Stops the page renderers of the browser's group; returns them.
  static std::vector<pid_t> StopRenderers(pid_t browser)
  {
    std::vector<pid_t> stopped;
    for (const pid_t pid : Renderers(browser))
    {
      if (kill(pid, SIGSTOP) == 0)
        stopped.push_back(pid);
    }
    return stopped;
  }

  // Waits until the render stands still: the files it writes into the test's folder (the output
  // on its way) have not grown for three seconds, which a busy machine alone does not hold it for.
  // The audio waits for the editor's ticks, so it stands still while the editor's thread waits. A
  // generous bound: false after it.
  bool AwaitStandstill() const
  {
    const auto written = [&] {
      std::uintmax_t bytes = 0;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(mDir, ec))
      {
        const std::string name = entry.path().filename().string();
        if (name != ".stdout" && name != ".stderr" && entry.is_regular_file(ec))
          bytes += entry.file_size(ec);
      }
      return bytes;
    };
    const auto deadline = std::chrono::steady_clock::now() + kHostPatience;
    auto last = written();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (const auto now = written(); now != last)
      {
        last = now;
        since = std::chrono::steady_clock::now();
      }
      else if (last > 0 && std::chrono::steady_clock::now() - since >= std::chrono::seconds(3))
        return true;
    }
    return false;
  }

  // Ctrl-C ends the host within about a second, and nothing of it is left: no file, no process of
  // its browser. The bound catches a host that waits for the browser's timeout (30 s) and leaves
  // room for a machine loaded many times over, where the second becomes several.
  void ExpectEndedByCtrlC(pid_t host, pid_t browser)
  {
    const auto sent = std::chrono::steady_clock::now();
    kill(host, SIGINT);
    const RunResult r = Wait(host);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("velmar-host: interrupted; nothing written"), std::string::npos) << r.err;
    EXPECT_LT(took, 15.0);
    EXPECT_TRUE(BrowserGoneNow(browser)) << "a browser process is left";
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{});
  }

  // The browser folders in the test's folder (its temporary folder).
  std::vector<fs::path> BrowserFolders() const
  {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(mDir))
    {
      if (entry.path().filename().string().rfind("velmar-chromium-", 0) == 0)
        folders.push_back(entry.path());
    }
    return folders;
  }

  // Waits until a thread of the process waits in a read of its standard input (a generous bound:
  // false after it).
  static bool AwaitThreadReadingStandardInput(pid_t pid)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    while (std::chrono::steady_clock::now() < deadline)
    {
      for (const pid_t task : velmar_test::NumberedEntries(tasks))
      {
        // "<call> <first argument> ...": read(0, ...) is the call SYS_read on descriptor 0.
        const std::string call = velmar_test::ReadProcText(tasks / std::to_string(task) / "syscall");
        if (call.rfind(std::to_string(SYS_read) + " 0x0 ", 0) == 0)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // How long the host may take to have the page showing: a browser that gets on is waited for
  // past the host's 30 s for the start and for the page to become ready, which on a machine loaded
  // many times over takes tens of seconds, not minutes.
  static constexpr std::chrono::seconds kHostPatience{90};

  // Waits until the file exists (a generous bound: false after it).
  bool AwaitFile(const std::string& name, std::chrono::seconds patience = kHostPatience) const
  {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!fs::exists(mDir / name) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fs::exists(mDir / name);
  }

  // Waits until the host's standard error holds the text (a generous bound: false after it).
  bool AwaitOnStandardError(const std::string& text, std::chrono::seconds patience) const
  {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (velmar_test::ReadFile(mDir / ".stderr").find(text) == std::string::npos)
    {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // What is in the test's folder besides the host's output files.
  std::vector<std::string> FilesLeft(std::initializer_list<std::string> known = {}) const
  {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(mDir))
    {
      const std::string name = entry.path().filename().string();
      if (name != ".stdout" && name != ".stderr" && std::find(known.begin(), known.end(), name) == known.end())
        left.push_back(name);
    }
    return left;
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
  const RunResult r = Wait(Start({in, "-q", "--no-output", "--editor", "chromium", "--screenshot", "a.png", "--at", "1",
                                  "--screenshot", "b.png", "--at", "15"},
                                 [] { umask(027); }));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(r.status, 0) << r.err;
  // Played in real time: not faster than the audio. A bound below, which a slower or busier
  // machine only exceeds further.
  EXPECT_GE(took, 2.0);
  for (const char* name : {"a.png", "b.png"})
  {
    const auto size = velmar_test::ReadPngSize(velmar_test::ReadFile(mDir / name));
    ASSERT_TRUE(size.has_value()) << name << " is not a PNG";
    EXPECT_EQ(size->width, 600u) << name;
    EXPECT_EQ(size->height, 500u) << name;
    // The permissions the umask gives a new file, as for the audio.
    struct stat info
    {
    };
    ASSERT_EQ(stat((mDir / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << name;
  }
  EXPECT_NE(r.err.find("warning: the audio ends at 2.00 s, before 15.00 s; screenshot 'b.png' shows the editor at "
                       "the end"),
            std::string::npos)
    << r.err;
}

// Ctrl-C, SIGTERM or a closed terminal (SIGHUP) while the page shows: the render stops, nothing
// is left behind (no audio, no screenshot, no browser process, no browser profile) and the exit
// status says which signal came.
TEST_F(HostWithChromium, InterruptedCleanly)
{
  struct Case
  {
    int signal;
    bool whilePlaying; // after the first screenshot, else as soon as the host has started
    int status;
  };
  const Case cases[] = {{SIGINT, true, 130}, {SIGTERM, true, 143}, {SIGTERM, false, 143}, {SIGHUP, true, 129}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + (c.whilePlaying ? " while playing" : " at start"));
    const pid_t pid = Start({"-q", "-o", "out.wav", "--editor", "chromium", "--screenshot", "early.png", "--at", "0.1",
                             "--screenshot", "late.png", "--at", "19"});
    // Once the browser is starting, the host's handlers are in place.
    const pid_t browser = AwaitBrowser(pid);
    if (c.whilePlaying)
    {
      ASSERT_TRUE(AwaitFile("early.png")) << "no screenshot while the audio plays";
    }
    kill(pid, c.signal);
    const RunResult r = Wait(pid);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("velmar-host: interrupted; nothing written"), std::string::npos) << r.err;
    EXPECT_TRUE(BrowserGone(browser)) << "a browser process is left";
    const auto left = FilesLeft();
    EXPECT_TRUE(left.empty()) << left.front();
    for (const auto& name : left)
      fs::remove_all(mDir / name);
  }
}

// The reader of standard output goes away (SIGPIPE) as the audio goes out: the program ends with
// 141 and the browser and its profile are gone.
TEST_F(HostWithChromium, AClosedPipeLeavesNothingBehind)
{
  const std::string in = WriteAudio("in.wav", 0.5);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t pid = Start({in, "-q", "-o", "-", "--editor", "chromium"}, [&] {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
  });
  close(pipeEnds[1]);
  const pid_t browser = AwaitBrowser(pid);
  EXPECT_GT(browser, 0) << "no browser process";
  // The first bytes of the WAV, then the reader goes.
  char header[12];
  size_t received = 0;
  for (ssize_t got = 0;
       received < sizeof header && (got = read(pipeEnds[0], header + received, sizeof header - received)) > 0;)
    received += static_cast<size_t>(got);
  EXPECT_EQ(std::string(header, 4), "RIFF");
  close(pipeEnds[0]);
  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, 141) << r.err;
  EXPECT_NE(r.err.find("bytes of the WAV had gone to standard output"), std::string::npos) << r.err;
  EXPECT_TRUE(BrowserGone(browser)) << "a browser process is left";
  EXPECT_EQ(FilesLeft({"in.wav"}), std::vector<std::string>{});
}

// A stream that stalls while the page shows: a signal ends the program although the audio never
// comes, and the browser and its profile go first.
TEST_F(HostWithChromium, InterruptedWhileAStreamStalls)
{
  const std::string in = WriteAudio("in.wav", 2.0);
  const std::string wav = velmar_test::ReadFile(in);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t pid =
    Start({"-", "-q", "-o", "out.wav", "--editor", "chromium", "--screenshot", "early.png", "--at", "0.1"}, [&] {
      dup2(pipeEnds[0], STDIN_FILENO);
      close(pipeEnds[0]);
      close(pipeEnds[1]);
    });
  close(pipeEnds[0]);
  // The header and half of the audio; the rest never comes.
  const size_t half = 44 + (wav.size() - 44) / 2;
  ASSERT_EQ(write(pipeEnds[1], wav.data(), half), static_cast<ssize_t>(half));
  const pid_t browser = AwaitBrowser(pid);
  ASSERT_TRUE(AwaitFile("early.png")) << "no screenshot while the audio plays";
  // The render plays what came and then waits in a read of standard input for more.
  ASSERT_TRUE(AwaitThreadReadingStandardInput(pid)) << "the render does not wait for the stream";
  kill(pid, SIGTERM);
  const RunResult r = Wait(pid);
  close(pipeEnds[1]);
  EXPECT_EQ(r.status, 143) << r.err;
  EXPECT_NE(r.err.find("velmar-host: interrupted; nothing written"), std::string::npos) << r.err;
  EXPECT_TRUE(BrowserGone(browser)) << "a browser process is left";
  EXPECT_EQ(FilesLeft({"in.wav"}), std::vector<std::string>{});
}

// The browser going away mid-render (a crash, or a person closing the window) does not stop the
// audio: the render ends normally, the output is written, and the warnings say what was missed.
// Here the page stops drawing while the audio plays, so that the render holds at the last
// screenshot, waiting for the picture, and the browser goes away only then: the picture is given
// up, the audio goes on to its end and the page's closing is reported.
TEST_F(HostWithChromium, TheAudioGoesOnWhenTheBrowserGoes)
{
  const std::string in = WriteAudio("in.wav", 3.0);
  const pid_t pid = Start({in, "-o", "out.wav", "--editor", "chromium", "--screenshot", "early.png", "--at", "0.1",
                           "--screenshot", "late.png", "--at", "2.5"});
  const pid_t browser = AwaitBrowser(pid);
  ASSERT_GT(browser, 0) << "no browser process";
  ASSERT_TRUE(AwaitFile("early.png")) << "no screenshot while the audio plays";
  // The page stops drawing (its renderers stop); the browser still takes the editor's messages.
  ASSERT_FALSE(StopRenderers(browser).empty()) << "no renderer process";
  ASSERT_TRUE(AwaitStandstill()) << "the render did not wait for the last screenshot";
  kill(browser, SIGKILL);

  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("progress 100%"), std::string::npos) << "the audio did not reach its end: " << r.err;
  EXPECT_TRUE(fs::exists(mDir / "out.wav"));
  EXPECT_TRUE(fs::exists(mDir / "early.png"));
  EXPECT_FALSE(fs::exists(mDir / "late.png"));
  EXPECT_TRUE(
    std::regex_search(r.err, std::regex("warning: the editor page closed at 2\\.5[0-9] s of the audio \\(.+\\); "
                                        "the render went on without it")))
    << r.err;
  EXPECT_NE(r.err.find("warning: screenshot 'late.png' at 2.50 s not saved: "), std::string::npos) << r.err;
  EXPECT_TRUE(BrowserGone(browser));
}

// The page stops answering for a few seconds while the audio plays (its renderers stop, as on a
// machine that swaps): the render ends normally, and a warning says from when and for how long.
TEST_F(HostWithChromium, APageThatStopsAnsweringIsReported)
{
  const std::string in = WriteAudio("in.wav", 5.0);
  const pid_t pid =
    Start({in, "-q", "--no-output", "--editor", "chromium", "--screenshot", "early.png", "--at", "0.1"});
  const pid_t browser = AwaitBrowser(pid);
  ASSERT_GT(browser, 0) << "no browser process";
  ASSERT_TRUE(AwaitFile("early.png")) << "no screenshot while the audio plays";
  const std::vector<pid_t> renderers = StopRenderers(browser);
  EXPECT_FALSE(renderers.empty()) << "no renderer process";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (const pid_t renderer : renderers)
    kill(renderer, SIGCONT);

  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(r.err, match,
                                std::regex("warning: the editor page stopped answering at ([0-9.]+) s of the audio, "
                                           "for ([0-9.]+) s: it showed nothing of the render meanwhile \\(the audio "
                                           "is not affected\\)\n")))
    << r.err;
  EXPECT_LT(std::stod(match[1].str()), 5.0);
  // Three seconds stopped, and the moment the page takes to answer again.
  EXPECT_GE(std::stod(match[2].str()), 2.5);
  EXPECT_LT(std::stod(match[2].str()), 30.0);
  EXPECT_TRUE(BrowserGone(browser));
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

// A picture shows the page at its moment, and taking pictures leaves the audio alone. On a busy
// machine, with pictures just before the hand-over of the learned gains, the output is the same,
// byte for byte, and the hand-over comes at the same moment of the audio as with the editor on a
// page that shows nothing (whose ticks follow the audio offline); and the pictures a few ticks
// before the hand-over still show the learning overlay, as one taken seconds before does, not the
// page after the hand-over.
TEST_F(HostWithChromium, PicturesShowTheirMomentAndLeaveTheAudioAlone)
{
  // Learning completes after about ten seconds of these tones.
  const std::string in = WriteAudio("in.wav", 10.5);
  const auto handOver = [&](const std::string& out, const std::string& editor, const std::vector<std::string>& shots) {
    std::vector<std::string> args{in, "-q", "-o", out, "--json", "--editor", editor};
    args.insert(args.end(), shots.begin(), shots.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json summary = nlohmann::json::parse(r.out, nullptr, false);
    const bool known =
      summary.is_object() && summary.contains("handOverSeconds") && summary["handOverSeconds"].is_number();
    EXPECT_TRUE(known) << r.out;
    return known ? summary["handOverSeconds"].get<double>() : -1.0;
  };
  const double offline = handOver("open.wav", "open", {});
  ASSERT_GT(offline, 3.0);
  const auto at = [&](double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", offline + seconds);
    return std::string(text);
  };
  double pictured = 0.0;
  {
    const velmar_test::BusyMachine busy;
    pictured = handOver("pictured.wav", "chromium",
                        {"--screenshot", "learning.png", "--at", at(-3.0), "--screenshot", "a.png", "--at", at(-0.3),
                         "--screenshot", "b.png",        "--at", at(-0.1), "--screenshot", "c.png", "--at", at(-0.02),
                         "--screenshot", "learned.png",  "--at", at(0.5)});
  }
  EXPECT_EQ(pictured, offline);
  const std::string offlineAudio = velmar_test::ReadFile(mDir / "open.wav");
  EXPECT_FALSE(offlineAudio.empty());
  EXPECT_TRUE(velmar_test::ReadFile(mDir / "pictured.wav") == offlineAudio) << "the audio differs";

  std::map<std::string, std::string> pictures;
  for (const char* name : {"learning.png", "a.png", "b.png", "c.png", "learned.png"})
  {
    pictures[name] = velmar_test::ReadFile(mDir / name);
    ASSERT_TRUE(velmar_test::ReadPngSize(pictures[name]).has_value()) << name;
  }
  velmar_test::RecordingWebView view;
  view.OpenWebView(std::make_unique<iplug::ChromiumWebViewBackend>(velmar_test::EditorOptions()));
  const auto overlayGone = velmar_test::PictureDifference(view, pictures["learning.png"], pictures["learned.png"]);
  ASSERT_TRUE(overlayGone.has_value());
  for (const char* name : {"a.png", "b.png"})
  {
    const auto fromLearning = velmar_test::PictureDifference(view, pictures[name], pictures["learning.png"]);
    ASSERT_TRUE(fromLearning.has_value()) << name;
    // The overlay blurs the whole page: with it, a picture lies far nearer to the picture taken
    // while learning than the page without it does.
    EXPECT_LT(*fromLearning, *overlayGone / 3) << name << " does not show the learning overlay";
  }
}

// A page that answers late because a busy machine gives it little of a processor has not stopped:
// here its renderers run only when no other thread wants a processor (SCHED_IDLE) while every core
// is busy three times over for four seconds. The render ends normally, with no warning that the
// page stopped, and one calm line says that the machine was busy and for how long the page was late.
TEST_F(HostWithChromium, APageSlowedByABusyMachineIsNotReportedAsStopped)
{
  const std::string in = WriteAudio("in.wav", 8.0);
  const pid_t pid =
    Start({in, "-q", "--no-output", "--editor", "chromium", "--screenshot", "early.png", "--at", "0.1"});
  const pid_t browser = AwaitBrowser(pid);
  ASSERT_GT(browser, 0) << "no browser process";
  ASSERT_TRUE(AwaitFile("early.png")) << "no screenshot while the audio plays";
  const auto setPolicy = [&](int policy) {
    int threads = 0;
    for (const pid_t renderer : Renderers(browser))
      threads += velmar_test::SetSchedulingPolicy(renderer, policy);
    return threads;
  };
  {
    const velmar_test::BusyMachine busy(3);
    EXPECT_GT(setPolicy(SCHED_IDLE), 0) << "no renderer thread";
    std::this_thread::sleep_for(std::chrono::seconds(4));
    setPolicy(SCHED_OTHER);
  }

  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("stopped answering"), std::string::npos) << r.err;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(r.err, match,
                                std::regex("note: the machine was busy, and the editor page showed the render "
                                           "late for ([0-9.]+) s in all \\(the audio is not affected\\)\n")))
    << r.err;
  // Late for most of the four seconds (a spell counts from two seconds on).
  EXPECT_GE(std::stod(match[1].str()), 2.0);
  EXPECT_TRUE(BrowserGone(browser));
}

// An X server that does not let the host in (it has no cookie for it, as after sudo -u in a
// desktop's terminal) is as no display at all: the run is the one without a display, and nothing
// is said about it.
TEST_F(HostWithChromium, AnXServerThatRefusesTheHostMeansTheRunWithoutADisplay)
{
  velmar_test::FakeXServer refusing(velmar_test::FakeXServer::Answer::kFailed);
  ASSERT_TRUE(refusing.Ok());
  const std::string display = refusing.Display();
  const std::string noCookies = (mDir / "no-such-file").string();
  const std::string in = WriteAudio("in.wav", 0.5);
  const std::vector<std::string> args{in, "-q", "--no-output", "--editor", "chromium"};
  const RunResult without = Wait(Start(args, [] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }));
  const RunResult refused = Wait(Start(args, [&] {
    if (setenv("DISPLAY", display.c_str(), 1) != 0 || setenv("XAUTHORITY", noCookies.c_str(), 1) != 0)
      _exit(126);
  }));
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(refused.status, without.status) << refused.err;
  EXPECT_EQ(refused.err, without.err);
  EXPECT_EQ(refused.out, without.out);
  EXPECT_FALSE(refusing.AwaitRequests(1).empty()) << "the host did not ask the X server";
}

// Whatever temporary folder the system names, however long its name, the browser starts; and once
// the program has ended nothing of the browser is left: no process of its group, no folder (in
// the temporary folder, or under /tmp where the name leaves no room for the browser's sockets), and
// nothing in HOME, which keeps only the plug-in's own settings folder.
TEST_F(HostWithChromium, LeavesNothingInTheTemporaryFolderOrHome)
{
  const std::string in = WriteAudio("in.wav", 0.5);
  const fs::path home = mDir / "home";
  const fs::path shortTemp = mDir / "tmp";
  const fs::path longTemp = mDir / ("a-temporary-folder-whose-name-is-long" + std::string(40, 'x'));
  for (const fs::path& temp : {shortTemp, longTemp})
  {
    SCOPED_TRACE("TMPDIR " + temp.string());
    fs::create_directories(temp);
    fs::create_directories(home);
    const pid_t pid = Start({in, "-q", "--no-output", "--editor", "chromium"}, [&] {
      if (setenv("TMPDIR", temp.c_str(), 1) != 0 || setenv("HOME", home.c_str(), 1) != 0)
        _exit(126);
      for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        unsetenv(name);
    });
    const pid_t browser = AwaitBrowser(pid);
    ASSERT_GT(browser, 0) << "no browser process";
    // The browser's folder, from its command line once it runs.
    fs::path folder;
    const auto deadline = std::chrono::steady_clock::now() + velmar_test::kPatience;
    while (folder.empty() && std::chrono::steady_clock::now() < deadline)
    {
      std::string command = velmar_test::ReadProcText("/proc/" + std::to_string(browser) + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', '\n');
      std::smatch match;
      if (std::regex_search(command, match, std::regex("--user-data-dir=(.*)\n")))
        folder = fs::path(match[1].str()).parent_path();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const RunResult r = Wait(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(BrowserGoneNow(browser)) << "a browser process is left";
    EXPECT_FALSE(folder.empty()) << "the browser's folder was not seen";
    EXPECT_FALSE(fs::exists(folder)) << folder << " is left";
    EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();
    const fs::path settings = home / ".local" / "share" / "VelmarDuskfield";
    for (const auto& entry : fs::recursive_directory_iterator(home))
    {
      const fs::path path = entry.path();
      const bool allowed =
        path == home / ".local" || path == home / ".local" / "share" || path.string().rfind(settings.string(), 0) == 0;
      EXPECT_TRUE(allowed) << path << " is left in HOME";
    }
    fs::remove_all(home);
    fs::remove_all(temp);
  }
}

// Ctrl-C while the browser is still starting ends the program within about a second, and nothing
// is left. The browser is held still as it starts, as a busy machine holds it for seconds.
TEST_F(HostWithChromium, InterruptedWhileTheBrowserStarts)
{
  const pid_t pid = Start({"-q", "--no-output", "--editor", "chromium"});
  const pid_t browser = AwaitBrowser(pid);
  ASSERT_GT(browser, 0) << "no browser process";
  // Only once it runs the browser's program: a process stopped while it is being started holds
  // the host inside the call that starts it.
  const auto deadline = std::chrono::steady_clock::now() + velmar_test::kPatience;
  while (velmar_test::ReadProcText("/proc/" + std::to_string(browser) + "/cmdline").find("--remote-debugging-pipe") ==
           std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(kill(-browser, SIGSTOP), 0) << "the browser runs in no group of its own";
  ExpectEndedByCtrlC(pid, browser);
}

// A browser that is stopped (a debugger, a frozen container) answers nothing and takes no message:
// the editor's messages fill the pipe to it, and the editor's thread waits to send more (and the
// audio with it). Ctrl-C still ends the program within about a second, with nothing left behind.
TEST_F(HostWithChromium, InterruptedWhileTheBrowserIsFrozen)
{
  const pid_t pid = Start({"-q", "-o", "out.wav", "--editor", "chromium", "--screenshot", "early.png", "--at", "0.1"});
  const pid_t browser = AwaitBrowser(pid);
  ASSERT_GT(browser, 0) << "no browser process";
  ASSERT_TRUE(AwaitFile("early.png")) << "no screenshot while the audio plays";
  ASSERT_EQ(kill(-browser, SIGSTOP), 0) << "the browser runs in no group of its own";
  ASSERT_TRUE(AwaitStandstill()) << "the render went on with the browser stopped";
  ExpectEndedByCtrlC(pid, browser);
}

// A host killed outright (SIGKILL) cannot remove its browser's folder. The next run removes it, as
// it removes every such folder whose host has gone, and leaves alone the folder of a host that
// still runs and what is not a host's: a folder named alike without a host's record, and another
// program's folder.
TEST_F(HostWithChromium, TheFolderOfAKilledHostGoesWithTheNextRun)
{
  const std::string in = WriteAudio("in.wav", 0.5);
  const fs::path unrecorded = mDir / "velmar-chromium-abc123";
  const fs::path foreign = mDir / "another-program";
  for (const fs::path& folder : {unrecorded, foreign})
  {
    fs::create_directories(folder / "profile");
    std::ofstream(folder / "profile" / "data") << "kept";
  }

  const pid_t killed = Start({"-q", "--no-output", "--editor", "chromium", "--screenshot", "early.png", "--at", "0.1"});
  const pid_t killedBrowser = AwaitBrowser(killed);
  ASSERT_GT(killedBrowser, 0) << "no browser process";
  ASSERT_TRUE(AwaitFile("early.png")) << "the page did not show";
  kill(killed, SIGKILL);
  Wait(killed);
  EXPECT_TRUE(BrowserGone(killedBrowser)) << "the browser did not end with its host";
  std::vector<fs::path> left = BrowserFolders();
  std::erase(left, unrecorded);
  ASSERT_EQ(left.size(), 1u) << "the killed host's folder";

  // A host that runs on while another run starts and ends beside it.
  const pid_t running =
    Start({"-q", "--no-output", "--editor", "chromium", "--screenshot", "running.png", "--at", "0.1"});
  const pid_t runningBrowser = AwaitBrowser(running);
  ASSERT_TRUE(AwaitFile("running.png")) << "the page did not show";
  EXPECT_FALSE(fs::exists(left.front())) << "the killed host's folder is left";
  std::vector<fs::path> runningFolder = BrowserFolders();
  std::erase(runningFolder, unrecorded);
  ASSERT_EQ(runningFolder.size(), 1u);
  const RunResult beside = Run({in, "-q", "--no-output", "--editor", "chromium"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_TRUE(fs::exists(runningFolder.front() / "profile")) << "the running host's folder was touched";
  kill(running, SIGINT);
  EXPECT_EQ(Wait(running).status, 130);
  EXPECT_TRUE(BrowserGone(runningBrowser));

  for (const fs::path& folder : {unrecorded, foreign})
    EXPECT_EQ(velmar_test::ReadFile(folder / "profile" / "data"), "kept") << folder;
  fs::remove_all(unrecorded);
  fs::remove_all(foreign);
  EXPECT_EQ(FilesLeft({"in.wav", "early.png"}), std::vector<std::string>{});
}

} // namespace
