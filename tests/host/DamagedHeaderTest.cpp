// Headers that are cut or damaged, read through a pipe and as a file: the same answer both ways (a
// clear error, or the same audio), at once and in bounded memory. The starts and mutations of the
// real writers' headers in tests/host/fixtures are each read by the host's reader in a process of
// its own, under an address-space limit and a time bound (an alarm ends a process that hangs).

#include "AudioFile.h"
#include "HostTestBytes.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// What reading gave: "frames N" (and " cut" when reported cut short), or the error with the
// input's name taken out (one line).
std::string ReadInChild(const std::string& path)
{
  const std::string name = path == "-" ? "standard input" : "'" + path + "'";
  try
  {
    VelmarHost::AudioFileReader reader(path);
    std::vector<double> left(4096), right(4096);
    double* channels[2] = {left.data(), right.data()};
    int64_t frames = 0;
    for (int n = 0; (n = reader.Read(channels, 4096)) > 0;)
      frames += n;
    return "frames " + std::to_string(frames) + (reader.Truncated() ? " cut" : "");
  }
  catch (const std::exception& error)
  {
    std::string text = error.what();
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos;)
      text.replace(at, name.size(), "INPUT");
    std::replace(text.begin(), text.end(), '\n', ' ');
    return "error: " + text;
  }
}

// The address space the reader may add to what this process has mapped already.
constexpr rlim_t kSpareAddressSpace = 256u << 20;

rlim_t MappedNow()
{
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r"))
  {
    if (std::fscanf(statm, "%ld", &pages) != 1)
      pages = 0;
    std::fclose(statm);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// How one input was read through a pipe and as a file.
struct Outcome
{
  std::string piped, named;
};

class DamagedHeader : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  // Reads each input through a pipe and as a file, one after the other in a child process under
  // an address-space limit; a read still going after 10 s ends the child (an alarm), and that
  // input and those after it are "hang".
  std::vector<Outcome> Read(const std::vector<std::string>& inputs)
  {
    const std::string path = (mTemp.Path() / "input").string();
    int answer[2];
    EXPECT_EQ(pipe2(answer, O_CLOEXEC), 0);
    const rlim_t limit = MappedNow() + kSpareAddressSpace;
    const pid_t pid = fork();
    if (pid == 0)
    {
      close(answer[0]);
      const rlimit space{limit, limit};
      setrlimit(RLIMIT_AS, &space);
      for (const std::string& bytes : inputs)
      {
        int data[2];
        if (pipe2(data, O_CLOEXEC) != 0)
          _exit(2);
        fcntl(data[1], F_SETPIPE_SZ, 1 << 20);
        if (write(data[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
          _exit(2);
        close(data[1]);
        dup2(data[0], STDIN_FILENO);
        close(data[0]);
        std::ofstream(path, std::ios::binary) << bytes;
        alarm(10);
        const std::string line = ReadInChild("-") + "\t" + ReadInChild(path) + "\n";
        alarm(0);
        if (write(answer[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
          _exit(2);
      }
      _exit(0);
    }
    close(answer[1]);
    std::string text;
    char buffer[1 << 16];
    for (ssize_t got = 0; (got = read(answer[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(got));
    close(answer[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::vector<Outcome> outcomes;
    for (size_t at = 0, end = 0; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    {
      const std::string line = text.substr(at, end - at);
      const size_t tab = line.find('\t');
      outcomes.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    outcomes.resize(inputs.size(), Outcome{"hang", "hang"});
    return outcomes;
  }

  velmar_test::TempFolder mTemp;
};

struct Writer
{
  const char* file;
  size_t headerBytes; // where its audio begins (tests/host/fixtures, AudioHeaderTest)
  size_t bytesPerFrame;
};

// The WAV, RF64, W64 and AIFF fixtures: 276 frames after their headers.
const Writer kWriters[] = {{"sox-pipe.wav", 44, 4},          {"sox-pipe-24.wav", 80, 6},
                           {"sox-pipe.aiff", 88, 4},         {"sox-pipe.aifc", 86, 4},
                           {"ffmpeg-pipe.wav", 78, 4},       {"ffmpeg-pipe-f64.wav", 102, 16},
                           {"ffmpeg-pipe-rf64.wav", 114, 4}, {"ffmpeg-pipe-rf64-f64.wav", 138, 16},
                           {"ffmpeg-pipe.aiff", 54, 4},      {"ffmpeg-pipe.w64", 104, 4}};

using velmar_test::Fixture;

// Every start of a header, and a few frames past it: a header cut before its audio is an error
// that says so, the same through a pipe as in a file; from the first audio byte on, the frames
// there are read (the lengths are writers' marks, so nothing is cut).
TEST_F(DamagedHeader, EveryStartOfARealHeader)
{
  for (const Writer& writer : kWriters)
  {
    SCOPED_TRACE(writer.file);
    const std::string bytes = Fixture(writer.file);
    ASSERT_EQ(bytes.size(), writer.headerBytes + 276 * writer.bytesPerFrame);
    std::vector<std::string> prefixes;
    for (size_t n = 0; n <= writer.headerBytes + 2 * writer.bytesPerFrame; ++n)
      prefixes.push_back(bytes.substr(0, n));
    const std::vector<Outcome> outcomes = Read(prefixes);
    for (size_t n = 0; n < prefixes.size(); ++n)
    {
      SCOPED_TRACE(n);
      const std::string& piped = outcomes[n].piped;
      EXPECT_EQ(piped, outcomes[n].named);
      if (n < 4)
      {
        EXPECT_EQ(piped, "error: INPUT is no audio file: it holds " + std::to_string(n) + " bytes");
      }
      else if (n < writer.headerBytes)
      {
        EXPECT_EQ(piped.rfind("error: cannot read INPUT: it ends inside its ", 0), 0u) << piped;
      }
      else
      {
        EXPECT_EQ(piped, "frames " + std::to_string((n - writer.headerBytes) / writer.bytesPerFrame));
      }
    }
  }
}

// Each four bytes of a header replaced by a size no chunk before the audio can have, or by all
// ones or zero: no hang and no memory eaten, and the same answer through a pipe as in a file (a
// stream that is no longer a container the host reads, or holds coded audio, is read as the file
// would be, from a copy).
TEST_F(DamagedHeader, MutationsOfRealHeaders)
{
  for (const Writer& writer : kWriters)
  {
    SCOPED_TRACE(writer.file);
    const std::string bytes = Fixture(writer.file);
    std::vector<std::string> mutations;
    std::vector<size_t> at;
    for (const std::string& value : {std::string("\xF8\xFF\xFF\xFF"), std::string("\xFF\xFF\xFF\xF8"),
                                     std::string(4, '\xFF'), std::string(4, '\0')})
    {
      for (size_t offset = 0; offset + 4 <= writer.headerBytes; ++offset)
      {
        mutations.push_back(bytes);
        mutations.back().replace(offset, 4, value);
        at.push_back(offset);
      }
    }
    const std::vector<Outcome> outcomes = Read(mutations);
    for (size_t i = 0; i < mutations.size(); ++i)
    {
      const Outcome& o = outcomes[i];
      ASSERT_NE(o.piped, "hang") << "at byte " << at[i];
      EXPECT_EQ(o.piped, o.named) << "at byte " << at[i];
    }
  }
}

} // namespace
