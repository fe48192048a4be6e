#pragma once
// Ctrl-C, SIGTERM, SIGHUP (a closed terminal, a dropped connection) and SIGPIPE (a reader of the
// output that went away). Between blocks the render checks a flag and ends cleanly; while the
// program waits on something that may never come (opening a FIFO that no one writes to, reading a
// stream that has stalled, writing into a full pipe), a signal ends it at once instead, after
// removing the temporary files registered here.

#include <atomic>
#include <cstdint>
#include <string>

namespace VelmarHost
{

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE (without restarting interrupted
// calls). With SIGPIPE handled, a write into a closed pipe fails with EPIPE once the flag is up.
void InstallInterruptHandlers();

// Raised by the first of those signals.
const std::atomic<bool>& CancelRequested();

// The exit status for the signal that arrived: 128 + its number (129 for SIGHUP, 130 for SIGINT,
// 141 for SIGPIPE, 143 for SIGTERM); 0 when none did.
int InterruptExitStatus();

// While one of these lives, a signal ends the program at once with InterruptExitStatus(), unless
// an OrderlyInterrupt lives too.
class InterruptibleWait
{
public:
  InterruptibleWait();
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;
};

// While one of these lives, a signal only raises the flag, even during an InterruptibleWait: the
// thread that made it has something to close before the program ends (a browser and its
// profile), watches CancelRequested() and ends the program itself, with EndAfterInterrupt() when
// another thread is stuck in a wait.
class OrderlyInterrupt
{
public:
  OrderlyInterrupt();
  ~OrderlyInterrupt();
  OrderlyInterrupt(const OrderlyInterrupt&) = delete;
  OrderlyInterrupt& operator=(const OrderlyInterrupt&) = delete;
};

// True while some thread is inside an InterruptibleWait.
bool InInterruptibleWait();

// Removes the registered temporary files, says what was written and ends the program with
// InterruptExitStatus(). For a signal that came while another thread cannot be stopped.
[[noreturn]] void EndAfterInterrupt();

// The line that says the program was stopped by a signal and what it had written by then
// ("nothing", or how much of the audio had gone to standard output), ending in a newline.
std::string InterruptedMessage();

// How much of the audio has gone to standard output: done of total bytes (the message above).
void NoteStandardOutputProgress(int64_t done, int64_t total);

// A file that a signal ending the program removes (a half-written temporary file). Registration
// is by slot; a few slots are enough for one render. Returns the slot, or -1 when all are taken.
int RegisterTemporaryFile(const char* path);
void UnregisterTemporaryFile(int slot);

} // namespace VelmarHost
