/*
 * Runs queued jobs on a fixed set of threads, and implements the turn signal and progress counter
 * that threads wait on. A node goes from the free list to the tail of the active list, is claimed
 * from the head under the pool lock, and runs unlocked. The last worker to leave a finished job
 * frees its node. A failed job and a stop request raise the same flag, after which no job is
 * queued or claimed.
 */
#include "avc/avc_pool.h"

namespace {

// The first job from the head that may take one more worker.
AvcJob* FindRunnable(AvcJob* from) {
  for (AvcJob* j = from; j; j = j->next)
    if (!j->done && j->running < j->maxWorkers) return j;
  return nullptr;
}

// The caller holds the pool lock. Both links are cleared because next is reused to chain the node
// into the free list.
void Unlink(AvcWorkerPool* pool, AvcJob* j) {
  if (j->prev) j->prev->next = j->next; else pool->activeHead = j->next;
  if (j->next) j->next->prev = j->prev; else pool->activeTail = j->prev;
  j->prev = j->next = nullptr;
}

unsigned WorkerMain(void* arg) {
  AvcWorkerPool* pool = static_cast<AvcWorkerPool*>(arg);
  std::unique_lock<std::mutex> lock(pool->lock);
  while (!pool->stop.load()) {
    AvcJob* job = FindRunnable(pool->activeHead);
    if (!job) {
      // Counted before sleeping and under the lock, so AvcPool_Start can wait until the count
      // equals the started threads. A spurious wake only leads to another look at the list.
      pool->idle.fetch_add(1);
      pool->settled.notify_all();
      pool->wake.wait(lock);
      pool->idle.fetch_sub(1);
      continue;
    }
    // Jobs are taken from the head, so the oldest unfinished job always has
    // a worker: a job that waits for its predecessor never starves it.
    while (job) {
      ++job->running;
      lock.unlock();
      const media::Result r = job->fn(job->user, job->arg, job->index);
      lock.lock();
      // The exchange lets only the call that raises the flag notify the listener, so several
      // failing jobs report one stop.
      if (r != media::kOk && !pool->stop.exchange(1) && pool->released) pool->released(pool->releasedUser);
      --job->running;
      // One successful return closes the job to new workers, but others may still be inside it.
      // With two workers, the first to return sets done and the second, bringing running to 0,
      // frees the node.
      if (r == media::kOk) job->done = 1;
      if (job->done && job->running == 0) {
        Unlink(pool, job);
        job->next = pool->freeHead;
        pool->freeHead = job;
        if (pool->released) pool->released(pool->releasedUser);
        if (!pool->activeHead) pool->settled.notify_all();
      }
      job = pool->stop.load() ? nullptr : FindRunnable(pool->activeHead);
    }
  }
  pool->exited.fetch_add(1);
  pool->settled.notify_all();
  return 0;
}

}  // namespace

size_t AvcPool_AreaSize(int threadCount, int nodeCount) {
  return sizeof(PlatThread) * static_cast<size_t>(threadCount) +
         sizeof(AvcJob) * static_cast<size_t>(nodeCount);
}

media::Result AvcPool_Start(AvcWorkerPool* pool, void* area, size_t areaSize, int nodeCount, int threadCount) {
  pool->stop.store(0);
  pool->idle.store(0);
  pool->exited.store(0);
  pool->threadCount = threadCount;
  pool->started = 0;
  pool->freeHead = pool->activeHead = pool->activeTail = nullptr;
  pool->released = nullptr;
  pool->releasedUser = nullptr;
  // Returns before any thread exists; started is still 0, so a later AvcPool_Stop joins nothing.
  if (AvcPool_AreaSize(threadCount, nodeCount) > areaSize) return media::kErrMemory;
  pool->threads = static_cast<PlatThread*>(area);
  AvcJob* nodes = reinterpret_cast<AvcJob*>(pool->threads + threadCount);
  // Pushing from the last node down leaves node 0 at the head of the free list.
  for (int i = nodeCount - 1; i >= 0; --i) {
    nodes[i] = AvcJob{};
    nodes[i].next = pool->freeHead;
    pool->freeHead = &nodes[i];
  }
  // The threads decode below normal priority, so that a long decode leaves
  // the desktop responsive (a best effort: a refused priority is no failure).
  const int priority = PLAT_PRIORITY_BELOW_NORMAL;
  for (int i = 0; i < threadCount; ++i) {
    pool->threads[i] = Plat_CreateThread(&priority, WorkerMain, pool);
    if (!pool->threads[i]) return media::kErrThread;
    // Counts only threads that were created, so after a failure partway AvcPool_Stop joins exactly
    // those.
    ++pool->started;
  }
  std::unique_lock<std::mutex> lock(pool->lock);
  pool->settled.wait(lock, [pool] { return pool->idle.load() == pool->started; });
  return media::kOk;
}

media::Result AvcPool_Submit(AvcWorkerPool* pool, const AvcJobDesc* desc) {
  if (!pool || !desc) return media::kErrArgument;
  std::lock_guard<std::mutex> lock(pool->lock);
  if (pool->stop.load()) return media::kErrBusy;
  AvcJob* job = pool->freeHead;
  if (!job) return media::kErrNoBuffer;
  pool->freeHead = job->next;
  job->fn = desc->fn;
  job->onQueue = desc->onQueue;
  job->user = desc->user;
  job->arg = desc->arg;
  job->index = desc->index;
  job->maxWorkers = desc->maxWorkers;
  job->done = 0;
  job->running = 0;
  // Runs before the node is linked and under the lock, so no worker can enter fn until it returns.
  // It must not call back into the pool, whose mutex is not recursive.
  if (job->onQueue) job->onQueue(job->user, job->arg, job->index);
  job->next = nullptr;
  job->prev = pool->activeTail;
  if (pool->activeTail) pool->activeTail->next = job; else pool->activeHead = job;
  pool->activeTail = job;
  pool->wake.notify_one();
  return media::kOk;
}

void AvcPool_SetReleased(AvcWorkerPool* pool, AvcReleasedFn fn, void* user) {
  std::lock_guard<std::mutex> lock(pool->lock);
  pool->released = fn;
  pool->releasedUser = user;
}

void AvcPool_WaitIdle(AvcWorkerPool* pool) {
  std::unique_lock<std::mutex> lock(pool->lock);
  // Stop has to end the wait too, since jobs left on the active list after it are never unlinked.
  pool->settled.wait(lock, [pool] { return pool->stop.load() || !pool->activeHead; });
}

void AvcPool_RequestStop(AvcWorkerPool* pool) {
  std::lock_guard<std::mutex> lock(pool->lock);
  // Set under the lock, so a worker that has just read the flag as 0 is already waiting when the
  // notification comes.
  pool->stop.store(1);
  pool->wake.notify_all();
  pool->settled.notify_all();
  // A refused submitter learns that nothing more is taken.
  if (pool->released) pool->released(pool->releasedUser);
}

void AvcPool_Stop(AvcWorkerPool* pool) {
  AvcPool_RequestStop(pool);
  // Each join lasts until the job that thread is running returns, so a job blocked on something
  // else must be released first.
  for (int i = 0; i < pool->started; ++i) {
    Plat_WaitThread(pool->threads[i]);
    Plat_CloseThreadHandle(pool->threads[i]);
  }
  pool->started = 0;
}

void AvcTurn_Init(AvcTurn* t, bool set) {
  std::lock_guard<std::mutex> lock(t->lock);
  t->set = set;
}

void AvcTurn_Abort(AvcTurn* t) {
  std::lock_guard<std::mutex> lock(t->lock);
  t->aborted = true;
  t->cv.notify_all();
}

void AvcTurn_Set(AvcTurn* t) {
  std::lock_guard<std::mutex> lock(t->lock);
  t->set = true;
  // One waiter is enough, as it clears the flag on its way out. Two calls before a wait count as
  // one.
  t->cv.notify_one();
}

void AvcTurn_Wait(AvcTurn* t) {
  std::unique_lock<std::mutex> lock(t->lock);
  t->cv.wait(lock, [t] { return t->set || t->aborted; });
  t->set = false;
}

uint32_t AvcProgress::exchange(uint32_t v, std::memory_order) {
  // Sequentially consistent on both sides: either the writer sees a reader's
  // need, or that reader sees the new value before it sleeps.
  const uint32_t old = value.exchange(v, std::memory_order_seq_cst);
  // With a lowest need of 5, storing 4 skips the lock and storing 5 wakes the sleepers. Taking the
  // lock means a reader that has registered but not yet slept cannot miss the wake.
  if (v >= lowestNeed.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> hold(lock);
    lowestNeed.store(UINT32_MAX, std::memory_order_relaxed);
    cv.notify_all();
  }
  return old;
}

bool AvcProgress::WaitFor(uint32_t need, const std::atomic<int32_t>* stop) {
  if (value.load(std::memory_order_acquire) >= need) return true;
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    // Woken readers register again: the writer cleared the need when it woke them.
    if (need < lowestNeed.load(std::memory_order_relaxed)) lowestNeed.store(need, std::memory_order_seq_cst);
    if (value.load(std::memory_order_seq_cst) >= need) return true;
    // The registered need stays behind on this path; at worst it costs the writer one needless
    // wake.
    if (stop && stop->load()) return false;
    cv.wait(hold);
  }
}

void AvcProgress::WakeAll() {
  // The stop flag must be set before this call: a reader holding the lock then either sees it or
  // is asleep in time to be woken.
  std::lock_guard<std::mutex> hold(lock);
  lowestNeed.store(UINT32_MAX, std::memory_order_relaxed);
  cv.notify_all();
}
