/*
 * Stands in for the C library's pthread lock, condition-wait, semaphore-wait and sleep functions
 * by defining extern "C" functions of the same names. Each one notes the call in the calling
 * thread's record, then forwards to the next definition, looked up through dlsym or dlvsym.
 * StartLockRecording resets that record and switches it on, and StopLockRecording switches it off
 * and returns a copy. Lock counts keep growing past kMaxKept even after addresses stop being
 * stored.
 */
#include "LockRecorder.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>

namespace
{

struct ThreadRecord
{
  // False by default, so a thread that never starts a recording only pays for this check.
  bool on = false;
  velmar_test::LockLog log;
};
// Each thread has its own record, so noting a call needs no lock of its own, which matters because
// this runs inside the intercepted lock calls.
thread_local ThreadRecord tRecord;

void NoteLock(const void* lock)
{
  ThreadRecord& r = tRecord;
  if (!r.on)
    return;
  // Past kMaxKept only the count grows. For example, 300 locks keep the first 256 addresses.
  if (r.log.locks < velmar_test::LockLog::kMaxKept)
    r.log.taken[r.log.locks] = lock;
  ++r.log.locks;
}

void NoteWait()
{
  if (tRecord.on)
    ++tRecord.log.waits;
}

// The C library's own function of that name, found once (dlsym takes no lock that comes back here).
// The condition functions exist in two versions; plain dlsym would find the old one.
template <class Fn> Fn Next(std::atomic<Fn>& slot, const char* name, const char* version)
{
  // A null slot means this is the first call. Threads that race here each do the lookup and store
  // what they find.
  Fn fn = slot.load(std::memory_order_relaxed);
  if (fn == nullptr)
  {
    fn = reinterpret_cast<Fn>(version ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name));
    slot.store(fn, std::memory_order_relaxed);
  }
  return fn;
}

// Defines the stand-in for a C library function: notes the call, then hands it on.
#define VELMAR_FORWARD(spec, version, ret, name, params, args, note)                                                   \
  extern "C" ret name params spec                                                                                      \
  {                                                                                                                    \
    static std::atomic<ret(*) params> next{nullptr};                                                                   \
    note;                                                                                                              \
    return Next(next, #name, version) args;                                                                            \
  }

} // namespace

int velmar_test::LockLog::LocksOtherThan(const void* allowed) const
{
  // Locks beyond kMaxKept have no stored address, so they all count as other. For example, 300
  // locks give 44, plus any mismatches among the 256 stored addresses.
  int others = locks > kMaxKept ? locks - kMaxKept : 0;
  for (int i = 0; i < locks && i < kMaxKept; ++i)
    others += taken[i] != allowed ? 1 : 0;
  return others;
}

void velmar_test::StartLockRecording()
{
  // Clearing the log here is what makes a recording in progress start over.
  tRecord.log = LockLog{};
  tRecord.on = true;
}

velmar_test::LockLog velmar_test::StopLockRecording()
{
  tRecord.on = false;
  return tRecord.log;
}

VELMAR_FORWARD(noexcept, nullptr, int, pthread_mutex_lock, (pthread_mutex_t * m), (m), NoteLock(m))
VELMAR_FORWARD(noexcept, nullptr, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m), NoteLock(m))
VELMAR_FORWARD(noexcept, nullptr, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t),
               NoteLock(m))
VELMAR_FORWARD(noexcept, nullptr, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l), NoteLock(l))
VELMAR_FORWARD(noexcept, nullptr, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l), NoteLock(l))
VELMAR_FORWARD(noexcept, nullptr, int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l), NoteLock(l))
VELMAR_FORWARD(noexcept, nullptr, int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l), NoteLock(l))
VELMAR_FORWARD(noexcept, nullptr, int, pthread_spin_lock, (pthread_spinlock_t * l), (l),
               NoteLock(const_cast<const void*>(static_cast<const volatile void*>(l))))
VELMAR_FORWARD(, "GLIBC_2.3.2", int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m), NoteWait())
VELMAR_FORWARD(, "GLIBC_2.3.2", int, pthread_cond_timedwait,
               (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t), NoteWait())
VELMAR_FORWARD(, nullptr, int, sem_wait, (sem_t * s), (s), NoteWait())
VELMAR_FORWARD(, nullptr, int, nanosleep, (const struct timespec* d, struct timespec* r), (d, r), NoteWait())
VELMAR_FORWARD(, nullptr, int, clock_nanosleep, (clockid_t c, int f, const struct timespec* d, struct timespec* r),
               (c, f, d, r), NoteWait())
