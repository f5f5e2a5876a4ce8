// The two halves of a transcoding session. The push worker takes raw pictures
// and PCM on the caller's thread, lets the frame processor fit them to the
// target and puts them into the frame queue; the pull worker's thread encodes
// what the queue holds, multiplexes it and finishes the target at the end of
// input.
#ifndef TANSOQ_SESSION_SESSION_WORKERS_H
#define TANSOQ_SESSION_SESSION_WORKERS_H

#include <atomic>
#include <cstdint>
#include <string>

#include "session/encoder_host.h"
#include "session/frame_processor.h"
#include "session/frame_queue.h"
#include "mux/muxer_host.h"
#include "session/tsq_records.h"
#include "plat.h"

// What both workers see of the session while they run: the input's end mark
// (100 once the caller has ended its input, 50 while input runs) and whether
// the consumer still takes frames.
struct TsqSessionLink {
  std::atomic<uint32_t> inputPercent{0};
  std::atomic<bool> pullRunning{false};
};

class CPushWorker {
 public:
  CPushWorker() = default;
  CPushWorker(const CPushWorker&) = delete;
  CPushWorker& operator=(const CPushWorker&) = delete;

  TsqResult SetTarget(const TsqMediaInfo* target);
  TsqResult SetSource(const TsqMediaInfo* source);
  // Flag 0x02: a message of type 2 for every raw frame taken.
  void SetMessages(uint32_t flags, TsqMsgCallback fn, void* user);
  // Raw input needs no thread: frames arrive on the caller's thread.
  TsqResult Start(CFrameQueue* queue, TsqSessionLink* link);
  void Stop();
  // One raw frame (type 3 picture, type 4 PCM block) or the end mark.
  TsqResult InputRaw(int type, const TsqFrameData* frame);
  bool IsWaiting() const { return true; }

 private:
  TsqResult Queue(const TsqFrameHeader& h, const uint8_t* data, uint32_t length);
  TsqResult FlushConverter();
  void SendRawFrame(int type, const TsqFrameData* frame);

  TsqMediaInfo target_{};
  TsqMediaInfo source_{};
  CFrameProcessor processor_;
  CFrameQueue* queue_ = nullptr;
  TsqSessionLink* link_ = nullptr;
  bool converting_ = false;
  bool rawMessages_ = false;
  TsqMsgCallback msgFn_ = nullptr;
  void* msgUser_ = nullptr;
};

class CPullWorker {
 public:
  CPullWorker() = default;
  ~CPullWorker() { Stop(); }
  CPullWorker(const CPullWorker&) = delete;
  CPullWorker& operator=(const CPullWorker&) = delete;

  TsqResult SetTarget(const TsqMediaInfo* target, const TsqTargetOption* option);
  void SetMessages(uint32_t flags, TsqMsgCallback fn, void* user);
  void SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs);
  void SetRegenerateTimeStamps() { regenerate_ = true; }
  bool IsDone() const { return done_; }
  // The first failure of the run, 0 while there is none.
  uint32_t Failure() const { return failure_; }
  // Opens the target file and starts the thread. The code of a target that
  // cannot be opened is returned and nothing runs.
  TsqResult Start(CFrameQueue* queue, CPushWorker* push, TsqSessionLink* link, const char* path);
  // Ends the thread (which finishes the target and reports the end) and
  // forgets the run's settings.
  void Stop();

 private:
  void FreeParts();
  static unsigned RunThread(void* self);
  void Run();
  TsqResult Turn();
  TsqResult EncodeSlot(TsqQueueSlot* slot);
  TsqResult Drain(uint32_t key);
  TsqResult MuxHeldBefore(uint32_t timeStamp);
  TsqResult FinishInput();
  void SendEnd(uint32_t error);
  TsqMuxFrame BaseFrame() const;

  TsqMediaInfo target_{};
  TsqTargetOption option_{1, 60, {}};
  CEncoderHost* encoders_ = nullptr;
  CMuxerHost* muxers_ = nullptr;
  CAudioHoldList* held_ = nullptr;
  CFrameQueue* queue_ = nullptr;
  CPushWorker* push_ = nullptr;
  TsqSessionLink* link_ = nullptr;
  std::string path_;
  PlatThread thread_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> done_{false};
  std::atomic<uint32_t> failure_{0};
  bool regenerate_ = false;
  uint32_t msgFlags_ = 0;
  TsqMsgCallback msgFn_ = nullptr;
  void* msgUser_ = nullptr;
  uint32_t splitSize_ = 0x80000000u;
  uint32_t splitTime_ = 7200000;
  uint32_t videoSequence_ = 0;
  uint32_t videoFrames_ = 0;
  uint32_t audioFrames_ = 0;
};

#endif  // TANSOQ_SESSION_SESSION_WORKERS_H
