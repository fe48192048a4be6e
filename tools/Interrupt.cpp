#include "Interrupt.h"

#include <array>
#include <csignal>
#include <cstring>
#include <limits.h>
#include <unistd.h>

namespace VelmarHost
{

namespace
{

std::atomic<bool> gCancel{false};
volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gWaiting = 0;

// Paths the handler removes; a slot is in use while its flag is set (the path is written first).
struct TemporaryFileSlot
{
  char path[PATH_MAX + 1] = {};
  volatile std::sig_atomic_t used = 0;
};
std::array<TemporaryFileSlot, 4> gTemporaryFiles;

constexpr char kInterruptedMessage[] = "velmar-host: interrupted; nothing written\n";

extern "C" void OnInterrupt(int signal)
{
  if (gSignal == 0)
    gSignal = signal;
  gCancel.store(true, std::memory_order_relaxed);
  if (!gWaiting)
    return;
  // Only async-signal-safe calls from here on.
  for (auto& slot : gTemporaryFiles)
    if (slot.used)
      unlink(slot.path);
  const ssize_t ignored = write(STDERR_FILENO, kInterruptedMessage, sizeof kInterruptedMessage - 1);
  (void)ignored;
  _exit(128 + gSignal);
}

} // namespace

void InstallInterruptHandlers()
{
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a blocked open() or read() returns to let the handler's exit stand
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const std::atomic<bool>& CancelRequested() { return gCancel; }

int InterruptExitStatus() { return gSignal == 0 ? 0 : 128 + gSignal; }

InterruptibleWait::InterruptibleWait()
{
  gWaiting = 1;
  // A signal that came just before the wait began must not be lost in it.
  if (gSignal != 0)
    OnInterrupt(gSignal);
}

InterruptibleWait::~InterruptibleWait() { gWaiting = 0; }

int RegisterTemporaryFile(const char* path)
{
  if (std::strlen(path) > PATH_MAX)
    return -1;
  for (size_t i = 0; i < gTemporaryFiles.size(); ++i)
  {
    TemporaryFileSlot& slot = gTemporaryFiles[i];
    if (slot.used)
      continue;
    std::strcpy(slot.path, path);
    slot.used = 1;
    return static_cast<int>(i);
  }
  return -1;
}

void UnregisterTemporaryFile(int slot)
{
  if (slot >= 0 && slot < static_cast<int>(gTemporaryFiles.size()))
    gTemporaryFiles[static_cast<size_t>(slot)].used = 0;
}

} // namespace VelmarHost
