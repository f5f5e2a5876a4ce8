// The worker pools of the H.265 decoder.
//
// Frame pool: one frame worker per group; each decodes whole access units, so
// several pictures are in flight. A submission waits (it never refuses) until
// the worker that got the previous access unit has set up its picture (or,
// for an access unit without one, has read all its units) and the next worker
// in turn is free. An output turn passes from worker to worker in
// submission order, so whatever a worker does under its turn (pictures
// leaving, reference release) happens in the order of the submissions.
// Pictures publish how many of their rows are final; a worker waits on the
// owning worker's condition for the rows of a reference picture.
//
// Slice pool: the threads of one group run a batch of jobs (the wavefront rows
// of a slice segment) while the posting thread waits; row-progress counters
// let a row wait for the row above, each waiter on a condition of its own
// that only a report of the row above wakes. A row's end can be handed to a
// notice (the loop filter takes the rows that are decoded) on the thread that
// ended it, one such call at a time.
//
// Every wait is on a condition; nothing polls. The records live in the
// decoder's caller memory, constructed in place and destroyed with it.
#ifndef MEDIA_HEVC_HEVC_POOL_H
#define MEDIA_HEVC_HEVC_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "plat.h"

constexpr int kHevcMaxThreads = 8;

enum HevcWorkerState : int32_t {
  kHevcWorkerIdle = 1,
  kHevcWorkerPosted = 2,
  kHevcWorkerIdleFailed = 3,
  kHevcWorkerStarted = 4,
};

// Decodes one job on worker index; returns true when it failed.
typedef bool (*HevcFrameJobFn)(void* user, int32_t worker, void* job);

struct HevcFramePool;

struct HevcFrameWorker {
  HevcFramePool* pool;
  int32_t index;
  void* job;
  PlatThread thread;
  int32_t running;
  std::mutex lock;              // state, turn, the progress of this worker's picture
  std::condition_variable cv;   // every change of the above
  std::atomic<int32_t> state;
  int32_t turn;                 // 1: this worker may let its pictures leave
  // The lowest progress a waiter on this worker's pictures waits for
  // (0x7FFFFFFF: none waits). A report wakes the waiters only once it reaches
  // it, so a waiter far behind is not woken on every row.
  std::atomic<int32_t> progressWanted;
};

struct HevcFramePool {
  HevcFrameWorker workers[kHevcMaxThreads];
  int32_t count;
  int32_t next;                 // the worker that gets the next job
  int32_t last;                 // the worker that got the last job, -1 before the first
  std::atomic<int32_t> quit;
  const std::atomic<int32_t>* abort;  // the decoder's abort flag (may be null)
  HevcFrameJobFn fn;
  void* user;
  // Called on the submitting thread before a job is posted to worker `to`,
  // with the worker that got the previous job (-1 for the first).
  void (*handOver)(void* user, int32_t from, int32_t to);
};

// Starts count workers. 0, or -1 when a thread does not start (the workers
// already started are stopped and joined).
int32_t HevcFramePool_Start(HevcFramePool* pool, int32_t count, HevcFrameJobFn fn, void* user,
                            const std::atomic<int32_t>* abort);
// Waits for the previous worker to start its picture and for the next worker
// to be idle, then posts job to it. 0 posted; -1 refused (abort or quit).
int32_t HevcFramePool_Submit(HevcFramePool* pool, void* job);
// The decoding loop's notice that worker's picture is set up.
void HevcFramePool_PictureStarted(HevcFramePool* pool, int32_t worker);
// Waits until every worker is idle.
void HevcFramePool_WaitIdle(HevcFramePool* pool);
// Waits for the worker's output turn / passes it to the next worker.
void HevcFramePool_WaitTurn(HevcFramePool* pool, int32_t worker);
void HevcFramePool_PassTurn(HevcFramePool* pool, int32_t worker);
// Abort: gives every worker its turn and wakes every waiter.
void HevcFramePool_WakeAll(HevcFramePool* pool);
// Waits until idle, then stops and joins every worker.
void HevcFramePool_Stop(HevcFramePool* pool);

// Picture progress: the luma row up to which a picture is final (-1 nothing,
// 0x7FFFFFFF complete); it only grows. Waiters sleep on the condition of the
// worker that decodes the picture; a report wakes them when it reaches what
// one of them waits for, also when the value was stored before the report.
void HevcFramePool_ReportProgress(HevcFramePool* pool, int32_t worker, std::atomic<int32_t>* progress,
                                  int32_t value);
void HevcFramePool_WaitProgressSlow(HevcFramePool* pool, int32_t worker, const std::atomic<int32_t>* progress,
                                    int32_t value);
// Asked for every predicted block: a picture already far enough costs a load.
inline void HevcFramePool_WaitProgress(HevcFramePool* pool, int32_t worker, const std::atomic<int32_t>* progress,
                                       int32_t value) {
  const int32_t now = progress->load(std::memory_order_acquire);
  if (now >= value && now >= 0) return;
  HevcFramePool_WaitProgressSlow(pool, worker, progress, value);
}

// A slice-pool job: (user, argument array, job index, thread index) -> result.
typedef int32_t (*HevcSliceJobFn)(void* user, void* args, int32_t job, int32_t thread);

struct HevcSlicePool {
  PlatThread threads[kHevcMaxThreads];
  int32_t threadCount;
  int32_t started;              // threads that took their index
  std::mutex lock;
  std::condition_variable posted;   // a batch was posted, or quit
  std::condition_variable finished; // every job of the batch is done; a thread started
  HevcSliceJobFn fn;
  void* user;
  void* args;
  int32_t* results;
  int32_t resultLen;
  int32_t jobCount;
  int32_t claim;                // the next job index to hand out
  int32_t done;
  int64_t batch;
  int32_t quit;
  // Row progress.
  std::mutex rowLock;
  struct RowWaiter {
    std::condition_variable cv;
    int32_t row;                // the row waiting for the row above; -1 free; -2 woken, not yet left
    int32_t distance;
  } rowWaiters[kHevcMaxThreads];
  std::condition_variable rowCv;  // waiters beyond the slots (a report wakes them all)
  int32_t rowCvWaiters;
  int32_t* rows;
  int32_t rowCount;
  int32_t batchRows;            // the rows of the current batch (ResetRows)
  // The row-end notice: fn(user, k), k the leading rows of the batch that
  // have finished. Calls are asked for by a count (the thread that raises it
  // from 0 makes them until it falls back to 0), so no two overlap and no
  // row's end goes unseen; all are made before the row's job returns.
  void (*rowsFinished)(void* user, int32_t finished);
  void* rowsFinishedUser;
  std::atomic<int32_t> rowsFinishedAsked;
};

// Starts threadCount threads over the row-progress words rows[rowCount]. 0, or
// -1 when a thread does not start (the started ones are stopped and joined).
int32_t HevcSlicePool_Start(HevcSlicePool* pool, int32_t threadCount, int32_t* rows, int32_t rowCount);
// Runs jobCount jobs and returns when all are done. Results go to
// results[job % resultLen] (a null array: none kept).
void HevcSlicePool_Execute(HevcSlicePool* pool, HevcSliceJobFn fn, void* user, void* args,
                           int32_t* results, int32_t resultLen, int32_t jobCount);
// Sets the rows of the next batch to 0; count is the batch's row count.
void HevcSlicePool_ResetRows(HevcSlicePool* pool, int32_t count);
// Adds n to a row's counter (0x7FFFFFFF: the row finished, which calls the
// row-end notice when one is set).
void HevcSlicePool_ReportRow(HevcSlicePool* pool, int32_t row, int32_t n);
// Sets (fn null: clears) the row-end notice; not while a batch runs.
void HevcSlicePool_SetRowsFinished(HevcSlicePool* pool, void (*fn)(void* user, int32_t finished), void* user);
// Waits until the row above is at least `distance` ahead of this row, or has
// finished (a report of 0x7FFFFFFF marks a finished row). Row 0 never waits.
void HevcSlicePool_WaitRow(HevcSlicePool* pool, int32_t row, int32_t distance);
void HevcSlicePool_Stop(HevcSlicePool* pool);

#endif
