/*
 * Records the first stop signal and raises the cancel flag. While a thread is inside an
 * InterruptibleWait and no OrderlyInterrupt lives, the handler also ends the process itself. The
 * handler touches only lock-free atomics, sig_atomic_t flags and fixed arrays, so nothing it does
 * allocates. Its exit path unlinks the registered temporary files, writes a line built in a
 * MessageBuffer to standard error, and calls _exit.
 */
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
// Only the first signal's number is kept, because OnInterrupt sets it only while it is still 0;
// the exit status and the message both use it.
volatile std::sig_atomic_t gSignal = 0;
std::atomic<int> gWaiting{0};
std::atomic<int> gOrderly{0};
// -1 means no progress was noted; ComposeInterruptedMessage treats anything up to 0 as nothing
// written.
std::atomic<long long> gStandardOutputDone{-1};
std::atomic<long long> gStandardOutputTotal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the signal handler reads these");

// Paths the handler removes; a slot is in use while its flag is set (the path is written first).
struct TemporaryFileSlot
{
  char path[PATH_MAX + 1] = {};
  volatile std::sig_atomic_t used = 0;
};
std::array<TemporaryFileSlot, 4> gTemporaryFiles;

// Text built without allocation, so that the signal handler can use it too.
class MessageBuffer
{
public:
  void Add(const char* text)
  {
    // Stops one byte short of the 256-byte buffer so the terminating zero always fits; longer text
    // is cut off.
    while (*text && mLength + 1 < sizeof mText)
      mText[mLength++] = *text++;
    mText[mLength] = '\0';
  }
  void Add(long long number)
  {
    char digits[24];
    size_t count = 0;
    // A negative number prints as 0. For 1234 the loop stores 4,3,2,1 and the reversal gives
    // "1234"; 24 digits cover any unsigned long long.
    unsigned long long value = number < 0 ? 0ull : static_cast<unsigned long long>(number);
    do
    {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && count < sizeof digits);
    char reversed[sizeof digits + 1];
    for (size_t i = 0; i < count; ++i)
      reversed[i] = digits[count - 1 - i];
    reversed[count] = '\0';
    Add(reversed);
  }
  const char* Text() const { return mText; }
  size_t Length() const { return mLength; }

private:
  char mText[256] = {};
  size_t mLength = 0;
};

void ComposeInterruptedMessage(MessageBuffer& message)
{
  message.Add(gSignal == SIGPIPE ? "velmar-host: stopped, a pipe it writes to was closed; "
                                 : "velmar-host: interrupted; ");
  const long long done = gStandardOutputDone.load();
  if (done <= 0)
  {
    message.Add("nothing written\n");
    return;
  }
  message.Add(done);
  message.Add(" of ");
  message.Add(gStandardOutputTotal.load());
  message.Add(" bytes of the WAV had gone to standard output: what was written there is incomplete\n");
}

// Only async-signal-safe calls from here on.
[[noreturn]] void RemoveFilesAndExit()
{
  for (auto& slot : gTemporaryFiles)
    if (slot.used)
      unlink(slot.path);
  MessageBuffer message;
  ComposeInterruptedMessage(message);
  // The result is ignored because a failed write to standard error cannot be reported anywhere.
  const ssize_t ignored = write(STDERR_FILENO, message.Text(), message.Length());
  (void)ignored;
  // For example, SIGINT (2) exits with status 130.
  _exit(128 + gSignal);
}

extern "C" void OnInterrupt(int signal)
{
  if (gSignal == 0)
    gSignal = signal;
  gCancel.store(true, std::memory_order_relaxed);
  // Outside any wait, or while an OrderlyInterrupt lives, only the flag is raised; the render
  // checks it between blocks.
  if (gWaiting.load() == 0 || gOrderly.load() != 0)
    return;
  RemoveFilesAndExit();
}

} // namespace

void InstallInterruptHandlers()
{
  struct sigaction action
  {
  };
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a blocked open() or read() returns to let the handler's exit stand
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    sigaction(signal, &action, nullptr);
}

const std::atomic<bool>& CancelRequested() { return gCancel; }

int InterruptExitStatus() { return gSignal == 0 ? 0 : 128 + gSignal; }

InterruptibleWait::InterruptibleWait()
{
  gWaiting.fetch_add(1);
  // A signal that came just before the wait began must not be lost in it.
  if (gSignal != 0)
    OnInterrupt(gSignal);
}

InterruptibleWait::~InterruptibleWait() { gWaiting.fetch_sub(1); }

OrderlyInterrupt::OrderlyInterrupt() { gOrderly.fetch_add(1); }

OrderlyInterrupt::~OrderlyInterrupt() { gOrderly.fetch_sub(1); }

bool InInterruptibleWait() { return gWaiting.load() != 0; }

void EndAfterInterrupt() { RemoveFilesAndExit(); }

std::string InterruptedMessage()
{
  MessageBuffer message;
  ComposeInterruptedMessage(message);
  return message.Text();
}

void NoteStandardOutputProgress(int64_t done, int64_t total)
{
  // The total is stored before done, so a handler that sees a positive done also sees the total
  // that came with it.
  gStandardOutputTotal.store(total);
  gStandardOutputDone.store(done);
}

int RegisterTemporaryFile(const char* path)
{
  if (std::strlen(path) > PATH_MAX)
    return -1;
  for (size_t i = 0; i < gTemporaryFiles.size(); ++i)
  {
    TemporaryFileSlot& slot = gTemporaryFiles[i];
    if (slot.used)
      continue;
    // The length check above guarantees the copy fits PATH_MAX + 1; the path is complete before
    // the flag marks the slot as used.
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
