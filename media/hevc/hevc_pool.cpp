#include "hevc/hevc_pool.h"

namespace {

unsigned FrameWorkerMain(void* arg) {
  HevcFrameWorker* w = static_cast<HevcFrameWorker*>(arg);
  HevcFramePool* pool = w->pool;
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    w->cv.wait(hold, [&] {
      return w->state.load() == kHevcWorkerPosted || pool->quit.load() != 0;
    });
    if (w->state.load() != kHevcWorkerPosted) return 0;  // quit while idle
    void* job = w->job;
    hold.unlock();
    const bool failed = pool->fn(pool->user, w->index, job);
    hold.lock();
    w->job = nullptr;
    w->state.store(failed ? kHevcWorkerIdleFailed : kHevcWorkerIdle);
    // Woken outside the lock, so that a waiter does not block on it at once.
    hold.unlock();
    w->cv.notify_all();
    hold.lock();
  }
}

bool IsIdle(int32_t state) { return state == kHevcWorkerIdle || state == kHevcWorkerIdleFailed; }

bool Stopping(const HevcFramePool* pool) {
  return pool->quit.load() != 0 || (pool->abort && pool->abort->load() != 0);
}

}  // namespace

int32_t HevcFramePool_Start(HevcFramePool* pool, int32_t count, HevcFrameJobFn fn, void* user,
                            const std::atomic<int32_t>* abort) {
  pool->count = count;
  pool->next = 0;
  pool->last = -1;
  pool->quit.store(0);
  pool->abort = abort;
  pool->fn = fn;
  pool->user = user;
  for (int32_t i = 0; i < count; ++i) {
    HevcFrameWorker& w = pool->workers[i];
    w.pool = pool;
    w.index = i;
    w.job = nullptr;
    w.state.store(kHevcWorkerIdle);
    w.turn = i == 0 ? 1 : 0;
    w.progressWanted.store(0x7FFFFFFF);
    w.running = 0;
    w.thread = nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    HevcFrameWorker& w = pool->workers[i];
    const int priority = PLAT_PRIORITY_CALLER;
    w.thread = Plat_CreateThread(&priority, FrameWorkerMain, &w);
    if (!w.thread) {
      HevcFramePool_Stop(pool);
      return -1;
    }
    w.running = 1;
  }
  return 0;
}

int32_t HevcFramePool_Submit(HevcFramePool* pool, void* job) {
  if (Stopping(pool)) return -1;
  if (pool->last >= 0) {
    // The previous worker must have set up its picture before its decoding
    // state is handed on.
    HevcFrameWorker& prev = pool->workers[pool->last];
    std::unique_lock<std::mutex> hold(prev.lock);
    prev.cv.wait(hold, [&] { return prev.state.load() != kHevcWorkerPosted || Stopping(pool); });
  }
  HevcFrameWorker& w = pool->workers[pool->next];
  {
    std::unique_lock<std::mutex> hold(w.lock);
    w.cv.wait(hold, [&] { return IsIdle(w.state.load()) || Stopping(pool); });
  }
  if (Stopping(pool)) return -1;
  const int32_t from = pool->last;
  if (pool->handOver) pool->handOver(pool->user, from, w.index);
  pool->last = w.index;
  pool->next = (pool->next + 1) % pool->count;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    w.job = job;
    w.state.store(kHevcWorkerPosted);
  }
  w.cv.notify_all();
  return 0;
}

void HevcFramePool_PictureStarted(HevcFramePool* pool, int32_t worker) {
  HevcFrameWorker& w = pool->workers[worker];
  {
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.state.load() != kHevcWorkerPosted) return;
    w.state.store(kHevcWorkerStarted);
  }
  w.cv.notify_all();
}

void HevcFramePool_WaitIdle(HevcFramePool* pool) {
  for (int32_t i = 0; i < pool->count; ++i) {
    HevcFrameWorker& w = pool->workers[i];
    std::unique_lock<std::mutex> hold(w.lock);
    w.cv.wait(hold, [&] { return IsIdle(w.state.load()); });
  }
}

void HevcFramePool_WaitTurn(HevcFramePool* pool, int32_t worker) {
  HevcFrameWorker& w = pool->workers[worker];
  std::unique_lock<std::mutex> hold(w.lock);
  w.cv.wait(hold, [&] { return w.turn == 1; });
  w.turn = 0;
}

void HevcFramePool_PassTurn(HevcFramePool* pool, int32_t worker) {
  HevcFrameWorker& n = pool->workers[(worker + 1) % pool->count];
  {
    std::lock_guard<std::mutex> hold(n.lock);
    n.turn = 1;
  }
  n.cv.notify_all();
}

void HevcFramePool_WakeAll(HevcFramePool* pool) {
  for (int32_t i = 0; i < pool->count; ++i) {
    HevcFrameWorker& w = pool->workers[i];
    std::lock_guard<std::mutex> hold(w.lock);
    w.turn = 1;
    w.progressWanted.store(0x7FFFFFFF);
    w.cv.notify_all();
  }
}

void HevcFramePool_Stop(HevcFramePool* pool) {
  for (int32_t i = 0; i < pool->count; ++i) {
    HevcFrameWorker& w = pool->workers[i];
    if (!w.running) continue;
    std::unique_lock<std::mutex> hold(w.lock);
    w.cv.wait(hold, [&] { return IsIdle(w.state.load()); });
  }
  pool->quit.store(1);
  for (int32_t i = 0; i < pool->count; ++i) {
    HevcFrameWorker& w = pool->workers[i];
    {
      std::lock_guard<std::mutex> hold(w.lock);
      w.cv.notify_all();
    }
    if (w.running) {
      Plat_WaitThread(w.thread);
      Plat_CloseThreadHandle(w.thread);
      w.thread = nullptr;
      w.running = 0;
    }
  }
}

void HevcFramePool_ReportProgress(HevcFramePool* pool, int32_t worker, std::atomic<int32_t>* progress,
                                  int32_t value) {
  int32_t now = progress->load();
  while (now < value && !progress->compare_exchange_weak(now, value)) {
  }
  if (now > value) value = now;
  // The store above and a waiter's registration below are both sequentially
  // consistent: either the waiter sees the new progress before it sleeps, or
  // this report sees what it waits for and wakes it under the lock's cover.
  HevcFrameWorker& w = pool->workers[worker];
  if (w.progressWanted.load() > value) return;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    w.progressWanted.store(0x7FFFFFFF);  // every waiter wakes and registers again
  }
  w.cv.notify_all();
}

void HevcFramePool_WaitProgressSlow(HevcFramePool* pool, int32_t worker, const std::atomic<int32_t>* progress,
                                    int32_t value) {
  HevcFrameWorker& w = pool->workers[worker];
  const int32_t wanted = value < 0 ? 0 : value;
  std::unique_lock<std::mutex> hold(w.lock);
  while (progress->load() < wanted) {
    if (w.progressWanted.load() > wanted) w.progressWanted.store(wanted);
    if (progress->load() >= wanted) return;
    w.cv.wait(hold);
  }
}

namespace {

unsigned SliceThreadMain(void* arg) {
  HevcSlicePool* pool = static_cast<HevcSlicePool*>(arg);
  std::unique_lock<std::mutex> hold(pool->lock);
  const int32_t self = pool->started++;
  int64_t seen = pool->batch;
  pool->finished.notify_all();
  for (;;) {
    pool->posted.wait(hold, [&] { return pool->quit || (pool->batch != seen && pool->claim < pool->jobCount); });
    if (pool->quit) return 0;
    while (pool->claim < pool->jobCount) {
      const int32_t job = pool->claim++;
      hold.unlock();
      const int32_t result = pool->fn(pool->user, pool->args, job, self);
      hold.lock();
      if (pool->results) pool->results[job % pool->resultLen] = result;
      if (++pool->done == pool->jobCount) pool->finished.notify_all();
    }
    seen = pool->batch;
  }
}

}  // namespace

int32_t HevcSlicePool_Start(HevcSlicePool* pool, int32_t threadCount, int32_t* rows, int32_t rowCount) {
  pool->threadCount = 0;
  pool->started = 0;
  pool->jobCount = 0;
  pool->claim = 0;
  pool->done = 0;
  pool->batch = 0;
  pool->quit = 0;
  pool->rows = rows;
  pool->rowCount = rowCount;
  pool->batchRows = 0;
  for (HevcSlicePool::RowWaiter& w : pool->rowWaiters) w.row = -1;
  pool->rowCvWaiters = 0;
  pool->rowsFinished = nullptr;
  pool->rowsFinishedUser = nullptr;
  pool->rowsFinishedAsked.store(0);
  for (int32_t i = 0; i < threadCount; ++i) {
    const int priority = PLAT_PRIORITY_CALLER;
    pool->threads[i] = Plat_CreateThread(&priority, SliceThreadMain, pool);
    if (!pool->threads[i]) {
      HevcSlicePool_Stop(pool);
      return -1;
    }
    pool->threadCount = i + 1;
  }
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->finished.wait(hold, [&] { return pool->started == pool->threadCount; });
  return 0;
}

void HevcSlicePool_Execute(HevcSlicePool* pool, HevcSliceJobFn fn, void* user, void* args,
                           int32_t* results, int32_t resultLen, int32_t jobCount) {
  if (jobCount <= 0 || pool->threadCount <= 0) return;
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->fn = fn;
  pool->user = user;
  pool->args = args;
  pool->results = resultLen > 0 ? results : nullptr;
  pool->resultLen = resultLen > 0 ? resultLen : 1;
  pool->jobCount = jobCount;
  pool->claim = 0;
  pool->done = 0;
  ++pool->batch;
  pool->posted.notify_all();
  pool->finished.wait(hold, [&] { return pool->done == pool->jobCount; });
  pool->jobCount = 0;
  pool->claim = 0;
}

void HevcSlicePool_ResetRows(HevcSlicePool* pool, int32_t count) {
  std::lock_guard<std::mutex> hold(pool->rowLock);
  for (int32_t i = 0; i < count && i < pool->rowCount; ++i) pool->rows[i] = 0;
  pool->batchRows = count < pool->rowCount ? count : pool->rowCount;
}

void HevcSlicePool_ReportRow(HevcSlicePool* pool, int32_t row, int32_t n) {
  if (!pool->rows || row < 0 || row >= pool->rowCount) return;
  bool ended;
  std::condition_variable* wake[kHevcMaxThreads];
  int32_t wakes = 0;
  bool wakeAll;
  {
    std::lock_guard<std::mutex> hold(pool->rowLock);
    const int32_t before = pool->rows[row];
    const int64_t sum = static_cast<int64_t>(before) + n;
    const int32_t now = sum > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(sum);
    pool->rows[row] = now;
    ended = before != 0x7FFFFFFF && now == 0x7FFFFFFF;
    // Only the row below waits for this one, and only once this row is far
    // enough ahead.
    for (HevcSlicePool::RowWaiter& w : pool->rowWaiters) {
      if (w.row == row + 1 &&
          (now == 0x7FFFFFFF || static_cast<int64_t>(now) - pool->rows[row + 1] >= w.distance)) {
        w.row = -2;
        wake[wakes++] = &w.cv;
      }
    }
    wakeAll = pool->rowCvWaiters > 0;
  }
  // Woken outside the lock, so that the waiter does not block on it at once.
  for (int32_t i = 0; i < wakes; ++i) wake[i]->notify_one();
  if (wakeAll) pool->rowCv.notify_all();
  if (!ended || !pool->rowsFinished) return;
  // Another thread making the calls sees this row's end in its next one.
  if (pool->rowsFinishedAsked.fetch_add(1) != 0) return;
  do {
    int32_t finished = 0;
    {
      std::lock_guard<std::mutex> hold(pool->rowLock);
      while (finished < pool->batchRows && pool->rows[finished] == 0x7FFFFFFF) ++finished;
    }
    pool->rowsFinished(pool->rowsFinishedUser, finished);
  } while (pool->rowsFinishedAsked.fetch_sub(1) != 1);
}

void HevcSlicePool_SetRowsFinished(HevcSlicePool* pool, void (*fn)(void* user, int32_t finished), void* user) {
  pool->rowsFinished = fn;
  pool->rowsFinishedUser = user;
}

void HevcSlicePool_WaitRow(HevcSlicePool* pool, int32_t row, int32_t distance) {
  if (row <= 0 || !pool->rows || row >= pool->rowCount) return;
  std::unique_lock<std::mutex> hold(pool->rowLock);
  const auto ready = [&] {
    const int32_t above = pool->rows[row - 1];
    return above == 0x7FFFFFFF || static_cast<int64_t>(above) - pool->rows[row] >= distance;
  };
  if (ready()) return;
  HevcSlicePool::RowWaiter* slot = nullptr;
  for (HevcSlicePool::RowWaiter& w : pool->rowWaiters) {
    if (w.row == -1) {
      slot = &w;
      break;
    }
  }
  if (!slot) {
    ++pool->rowCvWaiters;
    pool->rowCv.wait(hold, ready);
    --pool->rowCvWaiters;
    return;
  }
  // The report that finds the row ready marks the slot woken (a spurious
  // wake finds it still waiting and waits on); the row above only moves on.
  slot->row = row;
  slot->distance = distance;
  while (slot->row != -2) slot->cv.wait(hold);
  slot->row = -1;
}

void HevcSlicePool_Stop(HevcSlicePool* pool) {
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->quit = 1;
    pool->posted.notify_all();
  }
  for (int32_t i = 0; i < pool->threadCount; ++i) {
    Plat_WaitThread(pool->threads[i]);
    Plat_CloseThreadHandle(pool->threads[i]);
    pool->threads[i] = nullptr;
  }
  pool->threadCount = 0;
}
