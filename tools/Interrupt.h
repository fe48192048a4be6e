#pragma once
// Ctrl-C and SIGTERM. Between blocks the render checks a flag and ends cleanly; while the program
// waits on something that may never come (opening a FIFO that no one writes to, reading a stream
// that has stalled, writing into a full pipe), a signal ends it at once instead, after removing
// the temporary files registered here.

#include <atomic>

namespace VelmarHost
{

// Installs the handlers for SIGINT and SIGTERM (without restarting interrupted calls).
void InstallInterruptHandlers();

// Raised by the first SIGINT or SIGTERM.
const std::atomic<bool>& CancelRequested();

// The exit status for the signal that arrived: 128 + its number (130 for SIGINT, 143 for SIGTERM);
// 0 when none did.
int InterruptExitStatus();

// While one of these lives, a signal ends the program at once with InterruptExitStatus().
class InterruptibleWait
{
public:
  InterruptibleWait();
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;
};

// A file that a signal ending the program removes (a half-written temporary file). Registration
// is by slot; a few slots are enough for one render. Returns the slot, or -1 when all are taken.
int RegisterTemporaryFile(const char* path);
void UnregisterTemporaryFile(int slot);

} // namespace VelmarHost
