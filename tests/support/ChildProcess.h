#pragma once
// Waiting for a program that a test started with its standard output and error redirected to the
// files ".stdout" and ".stderr" of a folder (POSIX only).

#include "TempFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

namespace velmar_test
{

struct RunResult
{
  int status = -1; // the exit status, or 1000 + the signal that ended the program
  std::string out, err;
};

// Waits at most timeout for the program; kills it when it is still running then (the test fails).
// Reads and removes the two output files.
inline RunResult WaitForChild(pid_t pid, const std::filesystem::path& dir, std::chrono::seconds timeout)
{
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (waitpid(pid, &status, WNOHANG) == 0)
  {
    if (std::chrono::steady_clock::now() > deadline)
    {
      ADD_FAILURE() << "the program is still running; killed";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  result.out = ReadFile(dir / ".stdout");
  result.err = ReadFile(dir / ".stderr");
  std::filesystem::remove(dir / ".stdout");
  std::filesystem::remove(dir / ".stderr");
  return result;
}

} // namespace velmar_test
