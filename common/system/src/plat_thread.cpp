// Threads and re-entrant locks.
#include "plat.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <thread>

struct PlatThreadObject {
  std::thread thread;
};

namespace {

// Nice values for the five priorities. Raising a thread above normal needs a
// privilege that most users lack; the thread then runs at normal priority.
int NiceFor(int priority) {
  static const int kNice[] = {10, 5, 0, -5, -10};
  return kNice[priority];
}

std::recursive_mutex& MutexOf(PlatLock* lock) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(lock->storage));
}

}  // namespace

PlatThread Plat_CreateThread(const int* priority, PlatThreadProc proc, void* arg) {
  if (!proc) return nullptr;
  int level = priority ? *priority : PLAT_PRIORITY_HIGHEST;
  if (level < PLAT_PRIORITY_CALLER || level > PLAT_PRIORITY_HIGHEST) level = PLAT_PRIORITY_NORMAL;
  PlatThreadObject* t = new (std::nothrow) PlatThreadObject;
  if (!t) return nullptr;
  try {
    t->thread = std::thread([proc, arg, level] {
      // Writes past a file size limit fail with EFBIG on this thread.
      sigset_t fileSize;
      sigemptyset(&fileSize);
      sigaddset(&fileSize, SIGXFSZ);
      pthread_sigmask(SIG_BLOCK, &fileSize, nullptr);
      // Best effort: failure leaves the thread at its inherited priority.
      if (level != PLAT_PRIORITY_CALLER) {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), NiceFor(level));
      }
      proc(arg);
    });
  } catch (...) {
    delete t;
    return nullptr;
  }
  return t;
}

PlatFileSizeSignalBlock::PlatFileSizeSignalBlock() {
  sigset_t fileSize, old;
  sigemptyset(&fileSize);
  sigaddset(&fileSize, SIGXFSZ);
  if (pthread_sigmask(SIG_BLOCK, &fileSize, &old) == 0) blocked_ = !sigismember(&old, SIGXFSZ);
}

PlatFileSizeSignalBlock::~PlatFileSizeSignalBlock() {
  if (!blocked_) return;
  sigset_t fileSize;
  sigemptyset(&fileSize);
  sigaddset(&fileSize, SIGXFSZ);
  // The signal a failed write raised waits on this thread: taken here, it
  // never reaches the process once the mask is back.
  sigset_t pending;
  const timespec now{0, 0};
  while (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
    if (sigtimedwait(&fileSize, nullptr, &now) != SIGXFSZ) break;
  }
  pthread_sigmask(SIG_UNBLOCK, &fileSize, nullptr);
}

int Plat_WaitThread(PlatThread thread) {
  if (!thread) return 0;
  if (thread->thread.joinable() && thread->thread.get_id() != std::this_thread::get_id()) {
    thread->thread.join();
  }
  return 1;
}

int Plat_CloseThreadHandle(PlatThread thread) {
  if (!thread) return 0;
  if (thread->thread.joinable()) thread->thread.detach();
  delete thread;
  return 1;
}

void Plat_EndThread() { pthread_exit(nullptr); }

void Plat_InitLock(PlatLock* lock) { new (lock->storage) std::recursive_mutex; }
void Plat_Lock(PlatLock* lock) { MutexOf(lock).lock(); }
void Plat_Unlock(PlatLock* lock) { MutexOf(lock).unlock(); }
void Plat_DeleteLock(PlatLock* lock) {
  using Mutex = std::recursive_mutex;
  MutexOf(lock).~Mutex();
}
