#pragma once
// Records the locks that a thread takes and the waits it makes, by standing in for the POSIX lock,
// wait and sleep functions of the program that links LockRecorder.cpp (every std::mutex,
// std::shared_mutex and std::condition_variable goes through them). Only threads that have started
// a recording are recorded, and recording allocates nothing.

namespace velmar_test
{

struct LockLog
{
  static constexpr int kMaxKept = 256;
  int locks = 0;                    // lock and try-lock calls on mutexes and read/write locks
  int waits = 0;                    // condition waits, semaphore waits and sleeps
  const void* taken[kMaxKept] = {}; // the first kMaxKept lock addresses, in order

  // How many of the locks taken were not `allowed`.
  int LocksOtherThan(const void* allowed) const;
};

// Starts recording on the calling thread (a recording in progress starts over).
void StartLockRecording();
// Ends the calling thread's recording and hands back what it saw.
LockLog StopLockRecording();

} // namespace velmar_test
