// The containers that carry frames between the stages of a transcoding session:
// the frame queue between the push and pull workers, the reorder buffer that
// brings decoded pictures into presentation order, and the audio hold list
// that keeps encoded sound until the pictures around it are multiplexed.
#ifndef TANSOQ_SESSION_FRAME_QUEUE_H
#define TANSOQ_SESSION_FRAME_QUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plat.h"
#include "plat_signal.h"
#include "session/tsq_records.h"

// ---------------------------------------------------------------------------
// Frame queue: one writer, one reader. A slot between GetFree and Commit is
// invisible to the reader; a slot between PeekFilled and Release is not handed
// to the writer, so slot contents are used outside the lock.
struct TsqQueueSlot {
  uint8_t* data;
  uint8_t* header;
  uint32_t dataCapacity;
  uint32_t dataLength;
  uint32_t headerCapacity;
  uint32_t headerLength;
};

class CFrameRing {
 public:
  CFrameRing();
  ~CFrameRing();
  CFrameRing(const CFrameRing&) = delete;
  CFrameRing& operator=(const CFrameRing&) = delete;

  TsqResult Init(uint32_t size, uint32_t dataSize, uint32_t headerSize);
  TsqQueueSlot* GetFree();
  void Commit();
  TsqQueueSlot* PeekFilled();
  void Release();
  uint32_t Size() const { return size_; }

 private:
  void Free();

  PlatLock lock_;
  TsqQueueSlot* slots_ = nullptr;
  uint32_t size_ = 0;
  uint32_t write_ = 0;
  uint32_t read_ = 0;
};

class CFrameQueue {
 public:
  static constexpr uint32_t kMaxBuffer = 0x2000000;  // 32 MiB per slot buffer

  CFrameQueue() = default;
  ~CFrameQueue() { delete ring_; }
  CFrameQueue(const CFrameQueue&) = delete;
  CFrameQueue& operator=(const CFrameQueue&) = delete;

  // Makes a ring of count + 1 slots (10 for a count of 0 or 120 and more), so
  // that count frames can wait. dataSize 0: TSQ_IE_BAD_ARG; no memory:
  // TSQ_IE_NO_MEMORY with everything freed.
  TsqResult Init(uint32_t count, uint32_t dataSize, uint32_t headerSize);
  // The slot at the write position, or null when the queue is full.
  TsqQueueSlot* GetFree();
  // Replaces a slot's data buffer by one of exactly size bytes (length 0).
  TsqResult Grow(TsqQueueSlot* slot, uint32_t size);
  // Publishes the slot at the write position when it holds data.
  void Commit();
  // The oldest filled slot, or null.
  TsqQueueSlot* PeekFilled();
  // Frees the slot that PeekFilled gave.
  void Release();

  // The signal notified when a frame is committed or a slot released, so that
  // a reader waiting for a frame and a writer waiting for room wake; null
  // (the start) notifies none. Set before the writer and reader run.
  void SetNotify(PlatSignal* signal) { notify_ = signal; }

  // Writer's helper: copies one frame and its 28-byte header into the free
  // slot (growing it when the frame is larger) and commits it. TSQ_IE_FULL
  // when no slot is free; the queue is unchanged then.
  TsqResult Put(const TsqFrameHeader& header, const uint8_t* data, uint32_t length);

  uint32_t RingSize() const { return ring_ ? ring_->Size() : 0; }

 private:
  void Notify() {
    if (PlatSignal* signal = notify_.load(std::memory_order_acquire)) signal->Notify();
  }

  CFrameRing* ring_ = nullptr;
  std::atomic<PlatSignal*> notify_{nullptr};
  uint32_t count_ = 0;
  uint32_t dataSize_ = 0;
};

// ---------------------------------------------------------------------------
// Reorder buffer: decoded pictures arrive in decoding order; a picture that is
// presented before an anchor picture (I or P) is decoded after it. The buffer
// keeps pictures until two anchors are inside and then hands them out earliest
// first until an anchor leaves, so what comes out is in presentation order.
// The first 28 bytes of a picture's description follow TsqFrameHeader (time
// stamp at offset 8, frame type at offset 20).
class CReorderBuffer {
 public:
  explicit CReorderBuffer(size_t descriptionBytes = 3028);
  ~CReorderBuffer();
  CReorderBuffer(const CReorderBuffer&) = delete;
  CReorderBuffer& operator=(const CReorderBuffer&) = delete;

  // Makes count + 3 nodes with buffers of size bytes. 0 for a count above 12 or
  // no memory, else 1.
  int Setup(uint32_t count, uint32_t size);
  // Stores a picture; 1 stored, 0 refused (no room, not accepted before the
  // first key picture, no memory).
  int Put(const void* description, const uint8_t* data, uint32_t length);
  // Hands out the earliest picture once two anchors are inside. The data stays
  // valid until the next Put. 1 when a picture came out.
  int Get(void* description, const uint8_t** data, uint32_t* length);
  // At the end of the stream: hands out every remaining picture, earliest
  // first.
  int GetAtEnd(void* description, const uint8_t** data, uint32_t* length);
  void Clear();

 private:
  struct Node;
  struct List {
    Node* head = nullptr;
    Node* tail = nullptr;
    uint32_t count = 0;
  };
  Node* MakeNode(uint32_t size);
  void FreeList(List* list);
  int TakeHead(void* description, const uint8_t** data, uint32_t* length);

  const size_t descriptionBytes_;
  PlatLock lock_;
  List free_;
  List ordered_;
  uint32_t nodeCount_ = 0;
  uint32_t anchors_ = 0;
  bool anchorSeen_ = false;  // an anchor was stored since the set-up
  bool ready_ = false;
};

// ---------------------------------------------------------------------------
// Audio hold list: encoded audio frames in arrival order, each with its
// TsqMuxFrame, until a video frame with a later time stamp was multiplexed.
class CAudioHoldList {
 public:
  CAudioHoldList();
  ~CAudioHoldList();
  CAudioHoldList(const CAudioHoldList&) = delete;
  CAudioHoldList& operator=(const CAudioHoldList&) = delete;

  // Stores copies of the frame record and data. position -1 appends, 0 puts
  // it first, n > 0 before the n-th frame (0 when there is none). 1 or 0.
  int Append(const TsqMuxFrame& frame, int position, const uint8_t* data, uint32_t length);
  // 1 when the first frame's time stamp is below timeStamp: copies its record
  // and hands out its data (valid until RemoveFirst).
  int PeekBefore(uint32_t timeStamp, TsqMuxFrame* frame, const uint8_t** data,
                 uint32_t* length);
  // Frees the first frame; 0 when there is none.
  int RemoveFirst();
  uint32_t Count();
  void Clear();

 private:
  struct Node;
  PlatLock lock_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  uint32_t count_ = 0;
};

#endif  // TANSOQ_SESSION_FRAME_QUEUE_H
