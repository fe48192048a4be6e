// velmar-host where its input and outputs are not plain files it owns: streams that fail, stay open
// or start with large or empty headers, streams read from a copy, headers other readers read right,
// rates the plug-in cannot process, outputs behind links, in FIFOs or with their own permissions, a
// summary that cannot be written, a state file that cannot go in after the audio.

#include "ChildProcess.h"
#include "HostTestBytes.h"
#include "TempFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using velmar_test::Fixture;
using velmar_test::ReadFile;
using velmar_test::RunResult;

namespace
{

using namespace std::string_literals;

// A 16-bit stereo WAV header of a stream (RIFF size unknown): the rate and data size given, chunks
// before the data when given.
std::string WavHeader(uint32_t rate, uint32_t dataSize, const std::string& before = "")
{
  return velmar_test::StereoWavHeader(rate, 0xFFFFFFFF, dataSize, before);
}

std::string Frames(size_t frames) { return velmar_test::StereoFrames(frames); }

void Put(std::string& b, uint64_t value, int bytes) { velmar_test::PutLittle(b, value, bytes); }

// A process that writes each piece its number of times into writeEnd, pausing after each write of
// a repeated piece when asked (a live source), and ends; a reader that goes away ends it too.
// closeInChild is closed in the process first (the pipe's other end).
struct Piece
{
  std::string bytes;
  uint64_t times = 1;
};
pid_t StartWriter(int writeEnd, int closeInChild, const std::vector<Piece>& pieces,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(0))
{
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  signal(SIGPIPE, SIG_DFL);
  close(closeInChild);
  for (const Piece& piece : pieces)
  {
    for (uint64_t i = 0; i < piece.times; ++i)
    {
      for (size_t done = 0; done < piece.bytes.size();)
      {
        const ssize_t put = write(writeEnd, piece.bytes.data() + done, piece.bytes.size() - done);
        if (put <= 0)
          _exit(1);
        done += static_cast<size_t>(put);
      }
      if (piece.times > 1 && pause.count() > 0)
        std::this_thread::sleep_for(pause);
    }
  }
  _exit(0);
}

// A chunk of a RIFF header: id, size, body.
std::string RiffChunk(const std::string& id, const std::string& body)
{
  std::string chunk = id;
  Put(chunk, body.size(), 4);
  return chunk + body;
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
  ASSERT_TRUE(velmar_test::Await([&] {
    for (const auto& entry : fs::directory_iterator(mDir))
      if (entry.path().filename().string().find(".part") != std::string::npos)
        return true;
    return false;
  }));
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
  EXPECT_EQ(velmar_test::SndfileFrames((mDir / "takes/mix.wav").string()), 8000);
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
  EXPECT_EQ(velmar_test::SndfileFrames((mDir / "received.wav").string()), 8000);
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
  ds64 += std::string(12, '\0');
  header.insert(12, ds64);
  Write("long.wav", header + Frames(1000));
  const RunResult r = Shell("@ long.wav -q -o out.aiff");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write '" + std::string("out.aiff") + "': AIFF holds at most"), std::string::npos)
    << r.err;
  EXPECT_FALSE(fs::exists(mDir / "out.aiff"));
}

// Every format the host reads by name renders the same through a pipe, also when the stream stalls
// before its end: the same output, byte for byte, and the frames sox reads from the file
// (fixtures/README.md). Where the audio library must seek, the stream is read from an unnamed copy
// in TMPDIR, which is gone afterwards.
TEST_F(HostInputOutput, FormatsThroughAPipeRenderAsByName)
{
  struct Row
  {
    const char* file;
    int64_t frames; // sox's; -1 where no other reader gives a length
    const char* pipe;
  };
  const Row rows[] = {{"sox.ogg", 276, "cat in | "},           {"sox.au", 276, "cat in | "},
                      {"sox.flac", 276, "cat in | "},          {"sox.flac", 276, "(cat in; sleep 1) | "},
                      {"sndfile.caf", 276, "cat in | "},       {"ffmpeg.caf", 276, "cat in | "},
                      {"sox-ima.wav", 505, "cat in | "},       {"sox-ms.wav", 2036, "cat in | "},
                      {"ffmpeg-pipe-ima.wav", -1, "cat in | "}};
  fs::create_directory(mDir / "tmp");
  for (const Row& row : rows)
  {
    SCOPED_TRACE(std::string(row.pipe) + row.file);
    Write("in", Fixture(row.file));
    const RunResult named = Shell("@ in -q --json -o named.wav");
    ASSERT_EQ(named.status, 0) << named.err;
    const RunResult piped = Shell(std::string(row.pipe) + "TMPDIR=tmp @ - -q --json -o piped.wav");
    ASSERT_EQ(piped.status, 0) << piped.err;
    const auto summary = json::parse(piped.out);
    EXPECT_EQ(summary["frames"], json::parse(named.out)["frames"]);
    if (row.frames >= 0)
    {
      EXPECT_EQ(summary["frames"], row.frames);
    }
    EXPECT_EQ(summary["warnings"], json::array());
    EXPECT_TRUE(ReadFile(mDir / "piped.wav") == ReadFile(mDir / "named.wav"));
    EXPECT_TRUE(fs::is_empty(mDir / "tmp"));
  }
}

// A stream in no format the audio library knows is refused from its first bytes, as the file is:
// the host does not wait for the end of a stream that stays open.
TEST_F(HostInputOutput, AStreamInNoFormatIsRefusedAtOnce)
{
  std::string noise = "junk";
  for (uint32_t x = 1; noise.size() < 32768; x = x * 1103515245u + 12345u)
    noise.push_back(static_cast<char>(x >> 24));
  Write("noise.bin", noise);
  const RunResult named = Shell("@ noise.bin -q --no-output");
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("cannot read 'noise.bin': Format not recognised."), std::string::npos) << named.err;

  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = Start({"-", "-q", "--no-output"}, [&] { dup2(ends[0], STDIN_FILENO); });
  close(ends[0]);
  ASSERT_EQ(write(ends[1], noise.data(), noise.size()), static_cast<ssize_t>(noise.size()));
  const RunResult piped = Wait(pid, 20);
  close(ends[1]);
  EXPECT_EQ(piped.status, 1);
  EXPECT_NE(piped.err.find("cannot read standard input: Format not recognised."), std::string::npos) << piped.err;
}

// The process of that /proc folder has ended (a zombie, or gone).
bool Ended(const std::string& proc)
{
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);)
  {
    if (line.rfind("State:", 0) == 0)
      return line.find('Z') != std::string::npos;
  }
  return true;
}

// The header of a 16-bit stereo AU stream of unknown length at 44100 Hz.
std::string AuStreamHeader()
{
  std::string b = ".snd";
  for (const uint32_t field : {24u, 0xFFFFFFFFu, 3u, 44100u, 2u})
  {
    for (int shift = 24; shift >= 0; shift -= 8)
      b.push_back(static_cast<char>(field >> shift & 0xFF));
  }
  return b;
}

// A stream that never ends, copied for the audio library: Ctrl-C or SIGTERM ends the copy within
// the bound (a hang fails it) and leaves nothing in TMPDIR.
TEST_F(HostInputOutput, ACopyEndsAtASignal)
{
  for (const int signal : {SIGINT, SIGTERM})
  {
    SCOPED_TRACE(signal);
    const fs::path tmp = mDir / "tmp";
    fs::create_directory(tmp);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // A live source: 64 KiB about every 10 ms, for ever.
    const pid_t source = StartWriter(ends[1], ends[0], {{AuStreamHeader()}, {std::string(1 << 16, '\x11'), UINT64_MAX}},
                                     std::chrono::milliseconds(10));
    const pid_t host = Start({"-", "-q", "-o", (mDir / "out.wav").string()}, [&] {
      dup2(ends[0], STDIN_FILENO);
      setenv("TMPDIR", tmp.c_str(), 1);
    });
    close(ends[0]);
    close(ends[1]);
    // The copy is under way once the host holds an unnamed file in TMPDIR (a host that ended, or
    // never copies, fails the test at once).
    bool copying = false;
    const std::string copy = (tmp / "velmar-host-").string();
    const std::string proc = "/proc/" + std::to_string(host);
    velmar_test::Await([&] {
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator(proc + "/fd", ec))
      {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        copying = copying || (target.rfind(copy, 0) == 0 && target.find("(deleted)") != std::string::npos);
      }
      return copying || Ended(proc);
    });
    EXPECT_TRUE(copying);
    kill(host, signal);
    const RunResult r = Wait(host, 20);
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_NE(r.err.find("interrupted; nothing written"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_FALSE(fs::exists(mDir / "out.wav"));
    int status = 0;
    waitpid(source, &status, 0);
  }
}

// A copy that cannot be written (a full disk; here a file size limit) is an error that says where
// and how far it got; nothing is written.
TEST_F(HostInputOutput, ACopyThatCannotBeWrittenIsAnError)
{
  const fs::path tmp = mDir / "tmp";
  fs::create_directory(tmp);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t source = StartWriter(ends[1], ends[0], {{AuStreamHeader()}, {std::string(1 << 16, '\x11'), 16}});
  const pid_t host = Start({"-", "-q", "-o", (mDir / "out.wav").string()}, [&] {
    dup2(ends[0], STDIN_FILENO);
    setenv("TMPDIR", tmp.c_str(), 1);
    const rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  close(ends[0]);
  close(ends[1]);
  const RunResult r = Wait(host, 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read standard input: the audio library reads this format only from a file, and the "
                       "copy of the stream in '" +
                       tmp.string() + "' failed after 65536 bytes: " + std::strerror(EFBIG) +
                       " (TMPDIR names the folder for the copy)"),
            std::string::npos)
    << r.err;
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_FALSE(fs::exists(mDir / "out.wav"));
  int status = 0;
  waitpid(source, &status, 0);
}

// A chunk of 256 MiB before the audio (cover art, a large iXML) is read past: by name by its offset
// (the file is sparse), through a pipe without holding it. The same audio comes out both ways.
TEST_F(HostInputOutput, ALargeChunkBeforeTheAudio)
{
  constexpr uint64_t kChunk = uint64_t{256} << 20;
  std::string header = WavHeader(44100, 4 * 1000);
  std::string list = "LIST";
  Put(list, kChunk, 4);
  header.insert(36, list);
  const std::string before = header.substr(0, 44);
  const std::string after = header.substr(44) + Frames(1000);
  {
    std::ofstream file(mDir / "large.wav", std::ios::binary);
    file << before;
    file.seekp(static_cast<std::streamoff>(44 + kChunk));
    file << after;
  }
  const RunResult named = Shell("@ large.wav -q --json -o named.wav");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(json::parse(named.out)["frames"], 1000);

  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t source = StartWriter(ends[1], ends[0], {{before}, {std::string(1 << 20, '\0'), kChunk >> 20}, {after}});
  const pid_t host =
    Start({"-", "-q", "--json", "-o", (mDir / "piped.wav").string()}, [&] { dup2(ends[0], STDIN_FILENO); });
  close(ends[0]);
  close(ends[1]);
  rusage usage{};
  const RunResult piped = velmar_test::WaitForChild(host, mDir, std::chrono::seconds(120), &usage);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(json::parse(piped.out)["frames"], 1000);
  EXPECT_LT(usage.ru_maxrss, 128 << 10); // the most memory the host held, in KiB
  EXPECT_TRUE(ReadFile(mDir / "piped.wav") == ReadFile(mDir / "named.wav"));
  int status = 0;
  waitpid(source, &status, 0);
}

// Headers that sox, ffmpeg and libsndfile read right, and so the host, by name and through a pipe:
// 16-bit stereo whose block align says 2 (a writer's mistake) is the audio of the header with the
// right block align; an empty data chunk followed by a LIST chunk, and ffmpeg's empty AIFF with an
// ID3 chunk after its SSND, hold no audio (0 frames, as ffmpeg and libsndfile read them).
TEST_F(HostInputOutput, HeadersOtherReadersReadRight)
{
  Write("right.wav", Fixture("sox-pipe.wav"));
  std::string blockAlign2 = Fixture("sox-pipe.wav");
  blockAlign2[32] = 2;
  struct Row
  {
    const char* file;
    std::string bytes;
    int64_t frames;
    bool sameAsRight; // the output is that of right.wav
  };
  const Row rows[] = {
    {"right.wav", Fixture("sox-pipe.wav"), 276, false},
    {"align2.wav", blockAlign2, 276, true},
    {"empty.wav", WavHeader(44100, 0) + RiffChunk("LIST", "INFOISFT\x0E\0\0\0Lavf59.27.100\0"s), 0, false},
    {"empty.aiff", Fixture("ffmpeg-empty-id3.aiff"), 0, false},
  };
  for (const Row& row : rows)
  {
    Write(row.file, row.bytes);
    const std::string stem = fs::path(row.file).stem().string();
    const std::string extension = fs::path(row.file).extension().string();
    for (const auto& [how, command] : {std::pair<std::string, std::string>{"named", "@ " + std::string(row.file)},
                                       {"piped", "cat " + std::string(row.file) + " | @ -"}})
    {
      SCOPED_TRACE(command);
      const std::string out = stem + "-" + how + extension;
      const RunResult r = Shell(command + " -q --json -o " + out);
      ASSERT_EQ(r.status, 0) << r.err;
      const auto summary = json::parse(r.out);
      EXPECT_EQ(summary["frames"], row.frames);
      EXPECT_EQ(summary["warnings"], json::array());
      if (row.sameAsRight)
      {
        EXPECT_TRUE(ReadFile(mDir / out) == ReadFile(mDir / ("right-" + how + ".wav")));
      }
    }
  }
}

} // namespace
