#pragma once
// Starting a program with its standard output and error redirected to the files ".stdout" and
// ".stderr" of a folder and its standard input from /dev/null, and waiting for it (POSIX only).

#include "TempFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmar_test
{

// Waits until the condition holds; false when it still does not after a minute. A bound in wall-clock
// time, not in tries: what is awaited comes within a second on an idle machine, and a machine
// loaded many times over may hold a child back for far longer.
inline bool Await(const std::function<bool()>& condition)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct RunResult
{
  int status = -1; // the exit status, or 1000 + the signal that ended the program
  std::string out, err;
};

// Starts args[0] with the arguments args (args[0] its path). In the child, beforeExec (when given)
// runs after the redirections, just before the program replaces it.
inline pid_t SpawnWithOutputFiles(const std::filesystem::path& dir, std::vector<std::string> args,
                                  const std::function<void()>& beforeExec = {})
{
  const pid_t pid = fork();
  if (pid == 0)
  {
    const int out = open((dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    dup2(in, STDIN_FILENO);
    if (beforeExec)
      beforeExec();
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits at most timeout for the program; kills it when it is still running then (the test fails).
// Reads and removes the two output files. usage, when given, receives what the program used (its
// most memory held, ru_maxrss, among it).
inline RunResult WaitForChild(pid_t pid, const std::filesystem::path& dir, std::chrono::seconds timeout,
                              rusage* usage = nullptr)
{
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (wait4(pid, &status, WNOHANG, usage) == 0)
  {
    if (std::chrono::steady_clock::now() > deadline)
    {
      ADD_FAILURE() << "the program is still running; killed";
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, usage);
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
