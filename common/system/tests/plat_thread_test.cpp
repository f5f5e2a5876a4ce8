/*
 * Checks threads and re-entrant locks through their effects: counters that the threads raise, and
 * a nice value that one reads about itself. Each thread is waited for before its handle is closed,
 * because closing alone would detach it and leave it using locals of a finished test. Tests that
 * change a priority or the user do so in a thread or process of their own.
 */
#include "plat.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

unsigned Increment(void* arg) {
  ++*static_cast<std::atomic<int>*>(arg);
  return 0;
}

TEST(PlatThread, RunsAtEveryPriority) {
  std::atomic<int> runs{0};
  for (int p = PLAT_PRIORITY_LOWEST; p <= PLAT_PRIORITY_HIGHEST; ++p) {
    PlatThread t = Plat_CreateThread(&p, Increment, &runs);
    ASSERT_NE(t, nullptr) << p;
    EXPECT_EQ(Plat_WaitThread(t), 1);
    EXPECT_EQ(Plat_CloseThreadHandle(t), 1);
  }
  // A null priority asks for the highest one.
  PlatThread t = Plat_CreateThread(nullptr, Increment, &runs);
  ASSERT_NE(t, nullptr);
  Plat_WaitThread(t);
  Plat_CloseThreadHandle(t);
  // A priority outside the list runs the thread at normal priority.
  for (int bad : {-2, 5, 1000}) {
    t = Plat_CreateThread(&bad, Increment, &runs);
    ASSERT_NE(t, nullptr) << bad;
    Plat_WaitThread(t);
    Plat_CloseThreadHandle(t);
  }
  // Five listed priorities, one null and three outside the list make 9 runs.
  EXPECT_EQ(runs.load(), 9);

  EXPECT_EQ(Plat_CreateThread(nullptr, nullptr, &runs), nullptr);
  EXPECT_EQ(Plat_WaitThread(nullptr), 0);
  EXPECT_EQ(Plat_CloseThreadHandle(nullptr), 0);
}

unsigned ReadNice(void* arg) {
  errno = 0;
  *static_cast<int*>(arg) = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return 0;
}

// A thread started at the caller's priority keeps the nice value of the
// thread that starts it, whatever that is.
TEST(PlatThread, CallerPriorityIsInherited) {
  // Nice values do not reach -100, so it stays visible if the thread never writes its own.
  int nice = -100;
  // On Linux, setpriority with a thread id changes that thread alone. A starter thread keeps the
  // change away from the test's main thread, which might lack the privilege to undo it.
  std::thread starter([&] {
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 7), 0);
    const int caller = PLAT_PRIORITY_CALLER;
    PlatThread t = Plat_CreateThread(&caller, ReadNice, &nice);
    ASSERT_NE(t, nullptr);
    Plat_WaitThread(t);
    Plat_CloseThreadHandle(t);
  });
  starter.join();
  EXPECT_EQ(nice, 7);
}

// Without the privilege to raise priorities, a HIGHEST thread still runs and
// is reported as created. Run as root, the child gives up root first.
TEST(PlatThread, PriorityIsABestEffort) {
  // Giving up root cannot be taken back, so it happens in a child process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit code tells the parent what went wrong: 3 for the change of user, 1 for creation, 2
    // for a thread that did not run. _exit also skips the exit handlers inherited from the parent.
    if (getuid() == 0 && setuid(65534) != 0) _exit(3);
    std::atomic<int> runs{0};
    PlatThread t = Plat_CreateThread(nullptr, Increment, &runs);
    if (!t) _exit(1);
    Plat_WaitThread(t);
    Plat_CloseThreadHandle(t);
    _exit(runs == 1 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

unsigned EndsEarly(void* arg) {
  ++*static_cast<std::atomic<int>*>(arg);
  // pthread_exit does not return, so no return value follows.
  Plat_EndThread();
}

TEST(PlatThread, EndThreadEndsOnlyTheCallingThread) {
  std::atomic<int> runs{0};
  PlatThread t = Plat_CreateThread(nullptr, EndsEarly, &runs);
  ASSERT_NE(t, nullptr);
  // Reaching the next lines shows that the process went on and that such a thread can still be
  // joined.
  Plat_WaitThread(t);
  Plat_CloseThreadHandle(t);
  EXPECT_EQ(runs.load(), 1);
}

struct Shared {
  PlatLock lock;
  long counter = 0;
};

unsigned AddUnderNestedLock(void* arg) {
  Shared* s = static_cast<Shared*>(arg);
  for (int i = 0; i < 20000; ++i) {
    PlatScopedLock outer(&s->lock);
    // A lock that is not re-entrant would hang or fail here.
    PlatScopedLock inner(&s->lock);  // re-entrant for its owner
    // A plain long on purpose: if two threads got in together, increments could be lost and the
    // total would fall short of 4 * 20000.
    ++s->counter;
  }
  return 0;
}

TEST(PlatLockTest, ReentrantAndExclusive) {
  Shared s;
  // Declared after s, so it is destroyed first, while the lock's storage still exists.
  PlatLockOwner owner(&s.lock);
  std::vector<PlatThread> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(Plat_CreateThread(nullptr, AddUnderNestedLock, &s));
  for (PlatThread t : threads) {
    ASSERT_NE(t, nullptr);
    Plat_WaitThread(t);
    Plat_CloseThreadHandle(t);
  }
  EXPECT_EQ(s.counter, 80000);
}

}  // namespace
