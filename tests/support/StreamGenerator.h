#pragma once
// A process that streams audio into a pipe without storing it: a header, then any number of bytes
// made by repeating one piece (POSIX only).

#include <cstdint>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace velmar_test
{

// Forks a process that writes header, then audioBytes bytes of piece repeated (the last one cut
// where the count ends) into writeEnd, and ends; a reader that goes away ends it too. closeInChild
// is closed in the process first (the pipe's other end, so that the reader sees the end).
inline pid_t StartStreamGenerator(int writeEnd, int closeInChild, const std::string& header, uint64_t audioBytes,
                                  const std::string& piece)
{
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  signal(SIGPIPE, SIG_DFL);
  if (closeInChild >= 0)
    close(closeInChild);
  const auto put = [writeEnd](const char* data, size_t size) {
    while (size > 0)
    {
      const ssize_t done = write(writeEnd, data, size);
      if (done <= 0)
        _exit(1);
      data += done;
      size -= static_cast<size_t>(done);
    }
  };
  put(header.data(), header.size());
  for (uint64_t left = audioBytes; left > 0;)
  {
    const size_t n = static_cast<size_t>(left < piece.size() ? left : piece.size());
    put(piece.data(), n);
    left -= n;
  }
  _exit(0);
}

} // namespace velmar_test
