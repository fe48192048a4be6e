// velmar-host where its input and outputs are not plain files it owns: streams that fail, stay open
// or start with large or empty headers, rates the plug-in cannot process, outputs behind links, in
// FIFOs or with their own permissions, a summary that cannot be written, a state file that cannot
// go in after the audio.

#include "ChildProcess.h"
#include "TempFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using velmar_test::ReadFile;
using velmar_test::RunResult;

namespace
{

void Put(std::string& b, uint64_t value, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    b.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// A 16-bit stereo WAV header: the rate and data size given, chunks before the data when given.
std::string WavHeader(uint32_t rate, uint32_t dataSize, const std::string& before = "")
{
  std::string b = "RIFF";
  Put(b, 0xFFFFFFFF, 4);
  b += "WAVEfmt ";
  Put(b, 16, 4);
  Put(b, 1, 2);
  Put(b, 2, 2);
  Put(b, rate, 4);
  Put(b, uint64_t{rate} * 4 & 0xFFFFFFFF, 4);
  Put(b, 4, 2);
  Put(b, 16, 2);
  b += before + "data";
  Put(b, dataSize, 4);
  return b;
}

// frames of 16-bit stereo audio (a tone, so that nothing is silent).
std::string Frames(size_t frames)
{
  std::string b;
  for (size_t i = 0; i < frames; ++i)
  {
    const auto v = static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>((i * 997) % 20000) - 10000));
    Put(b, v, 2);
    Put(b, v, 2);
  }
  return b;
}

class HostInputOutput : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  pid_t Start(const std::vector<std::string>& args, const std::function<void()>& beforeExec = {})
  {
    std::vector<std::string> argv{VELMAR_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return velmar_test::SpawnWithOutputFiles(mDir, argv, beforeExec);
  }
  // A shell command line: "@" stands for the host.
  RunResult Shell(std::string command)
  {
    for (size_t at = command.find('@'); at != std::string::npos; at = command.find('@', at))
    {
      command.replace(at, 1, VELMAR_HOST_PATH);
      at += std::strlen(VELMAR_HOST_PATH);
    }
    return Wait(velmar_test::SpawnWithOutputFiles(mDir, {"/bin/sh", "-c", "cd '" + mDir.string() + "' && " + command}));
  }
  RunResult Wait(pid_t pid, int seconds = 120)
  {
    return velmar_test::WaitForChild(pid, mDir, std::chrono::seconds(seconds));
  }
  std::string Write(const std::string& name, const std::string& bytes)
  {
    std::ofstream(mDir / name, std::ios::binary) << bytes;
    return (mDir / name).string();
  }
  static int64_t FramesOf(const std::string& path)
  {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
      return -1;
    sf_close(file);
    return info.frames;
  }

  velmar_test::TempFolder mTemp;
  const fs::path& mDir = mTemp.Path();
};

// Every rate outside what the plug-in processes is refused before rendering, naming the range, by
// name and through a pipe (the audio library itself fails on some of them with a message of its
// own).
TEST_F(HostInputOutput, RatesThePluginCannotProcessAreRefused)
{
  for (const uint32_t rate : {0u, 2147483647u, 2147483648u, 4294967295u})
  {
    SCOPED_TRACE(rate);
    Write("rate.wav", WavHeader(rate, 4000) + Frames(1000));
    const std::string said =
      " has a sample rate of " + std::to_string(rate) + " Hz; the plug-in processes 1 to 2147483646 Hz";
    for (const std::string& way :
         {std::string("@ rate.wav -q -o out.wav"), std::string("cat rate.wav | @ - -q -o out.wav")})
    {
      const RunResult r = Shell(way);
      EXPECT_EQ(r.status, 1) << way;
      EXPECT_NE(r.err.find(said), std::string::npos) << way << ": " << r.err;
      EXPECT_FALSE(fs::exists(mDir / "out.wav"));
    }
  }
}

// A length of zero (a recorder that stopped, the host's own killed .part file) means "to the end"
// by name, redirected and through a pipe; so does it after a LIST chunk of 2 MiB. sox's 24-bit
// mark is no promise. None of them is reported cut.
TEST_F(HostInputOutput, LengthsThatMeanToTheEnd)
{
  const std::string list = "LIST" + std::string("\x00\x00\x20\x00", 4) + std::string(2u << 20, 'x');
  Write("zero.wav", WavHeader(44100, 0) + Frames(30000));
  Write("list.wav", WavHeader(44100, 0, list) + Frames(30000));
  fs::copy_file(std::string(VELMAR_HOST_FIXTURES) + "/sox-pipe-24.wav", mDir / "sox24.wav");
  struct Row
  {
    const char* command;
    int64_t frames;
  };
  for (const Row& row : {Row{"@ zero.wav", 30000}, Row{"@ - < zero.wav", 30000}, Row{"cat zero.wav | @ -", 30000},
                         Row{"cat list.wav | @ -", 30000}, Row{"@ list.wav", 30000}, Row{"@ sox24.wav", 276},
                         Row{"cat sox24.wav | @ -", 276}})
  {
    SCOPED_TRACE(row.command);
    const RunResult r = Shell(std::string(row.command) + " -q --json --no-output");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto summary = json::parse(r.out);
    EXPECT_EQ(summary["frames"], row.frames);
    EXPECT_FALSE(summary["truncated"]);
    EXPECT_EQ(summary["warnings"], json::array());
  }
}

// A stream of known length is read to that length and no further: a writer that stays open after
// it does not hold the render.
TEST_F(HostInputOutput, AKnownLengthIsNotWaitedOnPastItsEnd)
{
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const std::string bytes = WavHeader(44100, 4 * 20000) + Frames(20000);
  const pid_t pid = Start({"-", "-q", "--json", "--no-output"}, [&] { dup2(ends[0], STDIN_FILENO); });
  close(ends[0]);
  ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The writer stays open; the host ends on its own within the bound.
  const RunResult r = Wait(pid, 20);
  close(ends[1]);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["frames"], 20000);
}

// A read that fails half-way (a connection reset) is an error that names it; nothing is written.
TEST_F(HostInputOutput, AReadErrorIsAnError)
{
  for (const bool known : {false, true})
  {
    SCOPED_TRACE(known);
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int peer = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    const pid_t pid = Start({"-", "-q", "-o", (mDir / "out.wav").string()}, [&] { dup2(client, STDIN_FILENO); });
    close(client);
    const std::string bytes = WavHeader(44100, known ? 4 * 176400 : 0xFFFFFFFF) + Frames(88200);
    ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(peer);
    close(server);
    const RunResult r = Wait(pid);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot read standard input: " + std::string(std::strerror(ECONNRESET))), std::string::npos)
      << r.err;
    EXPECT_FALSE(fs::exists(mDir / "out.wav"));
  }
}

// A summary that cannot be written fails the run and says so, with what was written; a closed
// standard output is found before anything is rendered.
TEST_F(HostInputOutput, ASummaryThatCannotBeWrittenFailsTheRun)
{
  Write("in.wav", WavHeader(44100, 4 * 8000) + Frames(8000));
  const RunResult full = Shell("@ in.wav -q --json -o out.wav > /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write the summary to standard output: " + std::string(std::strerror(ENOSPC)) +
                          " (the audio was written to 'out.wav')"),
            std::string::npos)
    << full.err;
  fs::remove(mDir / "out.wav");
  const RunResult closed = Shell("@ in.wav -q -o out.wav >&-");
  EXPECT_EQ(closed.status, 1);
  EXPECT_NE(closed.err.find("standard output is closed"), std::string::npos) << closed.err;
  EXPECT_FALSE(fs::exists(mDir / "out.wav"));
}

// The audio output may not replace the state the render starts from, by its name or a link.
TEST_F(HostInputOutput, TheOutputIsNeverTheStateIn)
{
  Write("in.wav", WavHeader(44100, 4 * 8000) + Frames(8000));
  ASSERT_EQ(Shell("@ in.wav -q --no-output --state-out project.state").status, 0);
  const std::string state = ReadFile(mDir / "project.state");
  fs::create_symlink("project.state", mDir / "state-link.wav");
  fs::copy_file(mDir / "project.state", mDir / "project.wav");
  for (const char* output : {"project.wav", "state-link.wav"})
  {
    SCOPED_TRACE(output);
    const std::string in = std::string(output) == "project.wav" ? "project.wav" : "project.state";
    const RunResult r = Shell("@ in.wav -q --state-in " + in + " -o " + output);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the output '" + std::string(output) + "' is the state file given with --state-in"),
              std::string::npos)
      << r.err;
    EXPECT_EQ(ReadFile(mDir / "project.state"), state);
  }
}

// The state file's name became a folder while the audio was rendered: the run fails before the
// audio goes in, so that it changes nothing.
TEST_F(HostInputOutput, AStateThatCannotGoInLeavesTheAudioAlone)
{
  Write("out.wav", "an earlier render");
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = Start({"-", "-q", "-o", (mDir / "out.wav").string(), "--state-out", (mDir / "p.state").string()},
                          [&] { dup2(ends[0], STDIN_FILENO); });
  close(ends[0]);
  const std::string first = WavHeader(44100, 0xFFFFFFFF) + Frames(44100);
  ASSERT_EQ(write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // The render is under way (its output is being written); then the state's name becomes a folder.
  bool writing = false;
  for (int i = 0; i < 2000 && !writing; ++i)
  {
    for (const auto& entry : fs::directory_iterator(mDir))
      writing = writing || entry.path().filename().string().find(".part") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(writing);
  fs::create_directory(mDir / "p.state");
  close(ends[1]);
  const RunResult r = Wait(pid);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write state file '" + (mDir / "p.state").string() + "': it is a directory"),
            std::string::npos)
    << r.err;
  EXPECT_EQ(ReadFile(mDir / "out.wav"), "an earlier render");
  EXPECT_TRUE(fs::is_empty(mDir / "p.state"));
}

// An output behind a symbolic link is written to the link's target, which keeps its permissions;
// the link stays. The state file the same.
TEST_F(HostInputOutput, OutputsGoThroughLinksAndKeepTheirPermissions)
{
  Write("in.wav", WavHeader(44100, 4 * 8000) + Frames(8000));
  fs::create_directory(mDir / "takes");
  Write("takes/mix.wav", "old");
  Write("takes/p.state", "old");
  chmod((mDir / "takes/mix.wav").c_str(), 0600);
  chmod((mDir / "takes/p.state").c_str(), 0640);
  fs::create_symlink("takes/mix.wav", mDir / "link.wav");
  fs::create_symlink("takes/p.state", mDir / "link.state");
  const RunResult r = Shell("@ in.wav -q -o link.wav --state-out link.state");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(mDir / "link.wav"));
  EXPECT_TRUE(fs::is_symlink(mDir / "link.state"));
  EXPECT_EQ(FramesOf((mDir / "takes/mix.wav").string()), 8000);
  EXPECT_NE(ReadFile(mDir / "takes/p.state"), "old");
  struct stat status
  {
  };
  ASSERT_EQ(stat((mDir / "takes/mix.wav").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((mDir / "takes/p.state").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  std::vector<std::string> besides;
  for (const auto& entry : fs::directory_iterator(mDir / "takes"))
    besides.push_back(entry.path().filename().string());
  std::sort(besides.begin(), besides.end());
  EXPECT_EQ(besides, (std::vector<std::string>{"mix.wav", "p.state"}));
}

// A FIFO as the output is written to, in order: its reader gets the whole WAV, and the FIFO stays.
TEST_F(HostInputOutput, AFifoOutputIsWrittenTo)
{
  Write("in.wav", WavHeader(44100, 4 * 8000) + Frames(8000));
  ASSERT_EQ(mkfifo((mDir / "live.wav").c_str(), 0600), 0);
  // A writer of the test's own keeps the reader from waiting for ever should the host never write
  // to the FIFO; the reader sees the end once both are gone.
  const int keep = open((mDir / "live.wav").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(keep, 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(mDir / "live.wav"); });
  const RunResult r = Shell("@ in.wav -q -o live.wav");
  close(keep);
  reader.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(mDir / "live.wav"));
  Write("received.wav", received);
  EXPECT_EQ(FramesOf((mDir / "received.wav").string()), 8000);
}

// AIFF has only 32-bit sizes: an input whose header promises more than it can hold is refused
// before anything is rendered or written.
TEST_F(HostInputOutput, AiffRefusesWhatItCannotHold)
{
  // RF64 promising 5 GiB of 16-bit stereo (the ds64 size), with little of it there.
  std::string header = WavHeader(44100, 0xFFFFFFFF);
  header.replace(0, 4, "RF64");
  std::string ds64 = "ds64";
  Put(ds64, 28, 4);
  Put(ds64, 0, 8);
  Put(ds64, uint64_t{5} << 30, 8);
  Put(ds64, 0, 12);
  header.insert(12, ds64);
  Write("long.wav", header + Frames(1000));
  const RunResult r = Shell("@ long.wav -q -o out.aiff");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write '" + std::string("out.aiff") + "': AIFF holds at most"), std::string::npos)
    << r.err;
  EXPECT_FALSE(fs::exists(mDir / "out.aiff"));
}

} // namespace
