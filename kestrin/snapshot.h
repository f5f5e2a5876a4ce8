// The snapshot stage: key-frame thumbnails of video files. Requests are
// queued and served one at a time, in order, by one worker thread; each
// decodes the key frames of its time range (at least 600 ms apart), scales
// each picture down to the asked size, encodes it as JPEG and hands it to the
// request's callback.
//
// Every request ends with exactly one record whose last flag is 1: the last
// picture, or, when the range's last picture could not be known as last
// while it was delivered, or when the decode could not start, a record
// without data (data null, length 0). A request whose decode cannot start
// (path too long, decoder set-up failure, the file refused) is taken off the
// queue, so the queue never waits on it.
#ifndef KESTRIN_SNAPSHOT_H
#define KESTRIN_SNAPSHOT_H

#include <atomic>
#include <cstdint>

#include "gorvel.h"
#include "kestrin.h"
#include "mproc.h"
#include "plat.h"
#include "kst_memory.h"
#include "kst_signal.h"
#include "slice_track.h"

// One request, as the engine builds it and the queue keeps it.
struct KstSnapshotJob {
  uint32_t keyFrames;  // key-frame count of the file's first video stream
  uint32_t frames;     // frame count of that stream (not read here)
  uint32_t duration;   // its duration, ms (not read here)
  uint32_t start;      // range, ms
  uint32_t end;        // 0xFFFFFFFF: to the end of the file
  uint32_t reserved;
  KST_KeyFrameCallback callback;
  void* user;
  uint32_t cancel;     // non-zero: cancel every request instead
  uint16_t width, height;  // wanted picture size
  uint16_t rotation;       // clockwise turn the file asks for its pictures (0, 90, 180, 270)
};

// One decode session at a time, with its scaling and JPEG encoding. The frame
// callback runs on the decode library's worker.
class CSnapshotDecoder {
 public:
  CSnapshotDecoder();
  ~CSnapshotDecoder();
  CSnapshotDecoder(const CSnapshotDecoder&) = delete;
  CSnapshotDecoder& operator=(const CSnapshotDecoder&) = delete;

  // Starts decoding the job's range of path: KST_OK; KST_ERR_PARAMETER (null
  // argument, path over 1024 bytes), KST_ERR_CALLORDER (a decode runs),
  // KST_ERR_RESOURCE (set-up failed), KST_ERR_DECODER (the file refused). After
  // a failure the decoder is idle.
  uint32_t DecodeJob(const char* path, const KstSnapshotJob* job);
  // Ends the running decode; no callback of its job follows.
  void Stop();
  // Ends the running decode and gives back the session (with its decoder's
  // threads and pictures) and the buffers; the next job makes them again.
  void Release();
  uint32_t IsIdle() const { return idle_.load(); }
  // The signal told each time the decoder becomes idle (its run ended, was
  // stopped or could not start); set before the first job.
  void SetIdleSignal(CKstSignal* signal) { idleSignal_ = signal; }
  // 0 makes every picture wait 200 ms, so thumbnails give way to preview and export.
  void SetFullSpeed(uint32_t on) {
    fullSpeed_ = on;
    pace_.Notify();
  }

 private:
  static int OnFrame(GRV_FRAME_INFOR* info, void** data, int* length, void* user);
  void Frame(const GRV_FRAME_INFOR* info, uint8_t* data, int length);
  // The decoded picture turned upright into work_ and, when larger than the
  // job's size, scaled down into a picture of that size with bands; false
  // when that failed.
  bool Prepare(const GRV_FRAME_INFOR* info, const uint8_t* data, int length, MPROC_PICTURE* picture);
  void Deliver(uint16_t width, uint16_t height, const uint8_t* jpeg, uint32_t length, uint32_t time,
               uint32_t last);
  // Ends the run when the range's last picture or the end of the run came.
  void Ended(bool runEnded, bool lastOfRange);
  // Marks the decoder idle; a decoder that was busy tells the idle signal.
  void BecomeIdle();

  CKstSignal* idleSignal_ = nullptr;
  GRV_HANDLE session_ = nullptr;
  uint32_t needsSetUp_ = 1;
  std::atomic<uint32_t> idle_{1};
  std::atomic<uint32_t> stopped_{0};
  MPROC_CONTEXT* mproc_ = nullptr;
  uint8_t* jpeg_ = nullptr;
  uint32_t jpegCapacity_ = 0;
  uint8_t* work_ = nullptr;  // the picture being scaled and encoded
  uint32_t workCapacity_ = 0;
  uint8_t* fit_ = nullptr;  // the scaled picture while it is laid between bands
  uint32_t fitCapacity_ = 0;
  char* path_ = nullptr;  // kKstMaxPath bytes and the terminator
  std::atomic<uint32_t> fullSpeed_{1};
  CKstSignal pace_;  // ends a picture's wait when full speed or a stop comes
  uint32_t delivered_ = 0;
  uint32_t lastSent_ = 0;
  KstSnapshotJob job_{};
};

// The queue and its worker; one per engine, called under the engine's lock.
class CSnapshotter {
 public:
  CSnapshotter();
  ~CSnapshotter();
  CSnapshotter(const CSnapshotter&) = delete;
  CSnapshotter& operator=(const CSnapshotter&) = delete;

  // Queues a request (a copy of path and job): KST_OK; KST_ERR_PARAMETER
  // (null argument), KST_ERR_RESOURCE (queue, decoder or entry not made),
  // KST_ERR_DECODER (the worker did not start). A job with its cancel flag
  // set runs Cancel instead.
  uint32_t AddJob(const char* path, const KstSnapshotJob* job);
  // Drops every request and stops the running decode; the next AddJob starts
  // afresh. KST_OK.
  uint32_t Cancel();
  // Stops the decode of path when it runs, or takes its first queued request
  // off the queue. KST_OK; KST_ERR_PARAMETER when nothing was ever queued.
  uint32_t CancelFile(const char* path);
  void SetFullSpeed(uint32_t on);
  // Ends the worker, frees the decoder and the queue.
  void Release();

 private:
  static unsigned Worker(void* self);
  void Run();
  // Waits from mark until a request is queued, the decoder becomes idle or
  // the worker is told to end.
  void WaitForWork(uint64_t mark);

  PlatLock lock_;
  CKstSignal wake_;  // before the decoder, which tells it when it becomes idle
  KstUnique<CSnapshotDecoder> decoder_;
  KstUnique<CSliceTrack> queue_;
  uint32_t needsSetUp_ = 1;
  std::atomic<uint32_t> running_{0};
  PlatThread thread_ = nullptr;
  char currentPath_[kKstMaxPath + 1] = {};
};

#endif  // KESTRIN_SNAPSHOT_H
