// The decoder's own worker threads and their job queue, the one-shot turn
// signal that passes the parse and delivery turns between decode contexts,
// and the row-progress counter that decode contexts wait on. The records live
// in caller memory, constructed in place with the decoder that holds them and
// destroyed with it.
#ifndef MEDIA_AVC_AVC_POOL_H
#define MEDIA_AVC_AVC_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "media_result.h"
#include "plat.h"

// A job function: (user, argument, index) -> kOk finished; a failure stops
// the pool.
typedef media::Result (*AvcJobFn)(void* user, void* arg, int32_t index);
// Told, under the pool lock, that Submit may take a job it refused: a job's
// node went back to the free list, or the pool stopped.
typedef void (*AvcReleasedFn)(void* user);

// One job node: on the free list or on the active list, never both.
struct AvcJob {
  AvcJobFn fn;
  AvcJobFn onQueue;     // called once, under the queue lock, when the job is queued
  void* user;
  void* arg;
  int32_t index;
  int32_t maxWorkers;   // workers that may run the job at once
  int32_t done;
  int32_t running;
  AvcJob* prev;
  AvcJob* next;
};

struct AvcJobDesc {
  AvcJobFn fn;
  AvcJobFn onQueue;
  void* user;
  void* arg;
  int32_t index;
  int32_t maxWorkers;
};

struct AvcWorkerPool {
  std::atomic<int32_t> stop;
  std::atomic<int32_t> idle;
  std::atomic<int32_t> exited;
  int32_t threadCount;
  int32_t started;
  PlatThread* threads;
  AvcJob* freeHead;
  AvcJob* activeHead;
  AvcJob* activeTail;
  std::mutex lock;                // both job lists
  std::condition_variable wake;   // workers: a job was queued, or stop
  std::condition_variable settled;  // waiters: the active list emptied, a worker went idle or left
  AvcReleasedFn released;         // null when nobody listens
  void* releasedUser;
};

// Bytes of the handle-and-node area for threadCount threads and nodeCount jobs.
size_t AvcPool_AreaSize(int threadCount, int nodeCount);

// Builds the free list in area and starts the threads at the priority of the
// calling thread, then waits until all are idle. kOk; kErrMemory when the
// area is too small; kErrThread when a thread does not start (the pool must
// still be stopped).
media::Result AvcPool_Start(AvcWorkerPool* pool, void* area, size_t areaSize, int nodeCount, int threadCount);

// Queues a job. kOk queued; kErrNoBuffer no free node; kErrArgument null
// arguments; kErrBusy stopped.
media::Result AvcPool_Submit(AvcWorkerPool* pool, const AvcJobDesc* job);

// Sets the listener told whenever a node is freed and when the pool stops
// (null: none). It runs under the pool lock and must not call the pool.
void AvcPool_SetReleased(AvcWorkerPool* pool, AvcReleasedFn fn, void* user);

// Waits until no job is queued or running, or the pool has stopped.
void AvcPool_WaitIdle(AvcWorkerPool* pool);

// Sets the stop flag (jobs not yet started are never run).
void AvcPool_RequestStop(AvcWorkerPool* pool);

// Stops the pool and joins its threads. Jobs still queued are dropped.
void AvcPool_Stop(AvcWorkerPool* pool);

// An auto-reset event: Set lets exactly one Wait through (now or later).
// Once aborted, every Wait returns at once.
struct AvcTurn {
  std::mutex lock;
  std::condition_variable cv;
  bool set = false;
  bool aborted = false;
};

void AvcTurn_Init(AvcTurn* t, bool set);
void AvcTurn_Set(AvcTurn* t);
void AvcTurn_Wait(AvcTurn* t);
void AvcTurn_Abort(AvcTurn* t);

// A counter that one writer at a time raises (the finished macroblock rows of
// a picture, the deliveries of a decoder), with the readers that sleep until
// it reaches what they need. A reader sleeps
// on the condition; the writer wakes the sleepers only when the value it
// stores reaches the smallest need among them, so a row that nobody waits for
// costs no more than the atomic store. Reads and stores look like those of a
// std::atomic<uint32_t>.
struct alignas(64) AvcProgress {
  std::atomic<uint32_t> value{0};
  // The smallest value a sleeping reader waits for; UINT32_MAX when none
  // sleeps. Lowered by readers and reset by the writer, both under lock.
  std::atomic<uint32_t> lowestNeed{UINT32_MAX};
  std::mutex lock;
  std::condition_variable cv;

  uint32_t load(std::memory_order order = std::memory_order_seq_cst) const { return value.load(order); }
  void store(uint32_t v, std::memory_order = std::memory_order_seq_cst) { exchange(v); }
  uint32_t exchange(uint32_t v, std::memory_order = std::memory_order_seq_cst);
  // Waits until the value is at least need, or until *stop is set (checked
  // whenever the counter wakes its readers). False when stopped first.
  bool WaitFor(uint32_t need, const std::atomic<int32_t>* stop);
  // Wakes every sleeping reader, to look at its stop flag.
  void WakeAll();
};

#endif  // MEDIA_AVC_AVC_POOL_H
