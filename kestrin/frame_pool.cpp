/*
 * Hands frames from one thread to another through slots that are reused in place: a producer fills
 * the head slot and commits it, a consumer reads the tail slot and releases it. CFrameRing does
 * the index work without locking; CFramePool takes its mutex around each call and wakes waiters
 * and listeners after a commit, release or flush. A released frame lingers behind the tail and is
 * swapped into an extra last-frame record when asked for, on a reset, or before a kind 1 slot is
 * released. The generation number ties waits and commits to one run, so a stage reads it before
 * asking for a slot.
 */
#include "frame_pool.h"

#include <algorithm>
#include <cstring>

#include "kst_memory.h"

bool CFrameRing::Allocate(uint32_t count, uint32_t slotSize, uint32_t headerSize) {
  Free();
  if (slotSize == 0) return false;
  // One ring slot stays unfilled, so that equal indexes can only mean empty: count 4 gives size_
  // 5, room for 4 frames and six records with the last-frame slot. A count of 0 or above 400 gives
  // 10 ring slots, room for 9 frames.
  size_ = (count >= 1 && count <= 400) ? static_cast<int>(count) + 1 : 10;
  slots_ = static_cast<FrameSlot*>(KstAllocZeroed(sizeof(FrameSlot) * (size_ + 1)));
  if (!slots_) {
    size_ = 0;
    return false;
  }
  for (int i = 0; i <= size_; ++i) {
    FrameSlot& s = slots_[i];
    if (!external_) {
      s.data = static_cast<uint8_t*>(KstAllocZeroed(slotSize));
      if (!s.data) {
        Free();
        return false;
      }
      s.dataCapacity = slotSize;
    }
    s.header = static_cast<KstFrameHeader*>(KstAllocZeroed(headerSize));
    if (!s.header) {
      Free();
      return false;
    }
    s.headerCapacity = headerSize;
  }
  head_ = tail_ = cursor_ = 0;
  mark_ = -1;
  lastPending_ = 0;
  return true;
}

void CFrameRing::Free() {
  if (slots_) {
    for (int i = 0; i <= size_; ++i) {
      if (!external_) KstFree(slots_[i].data);
      KstFree(slots_[i].header);
      KstFree(slots_[i].sideData);
    }
    KstFree(slots_);
  }
  slots_ = nullptr;
  size_ = 0;
  head_ = tail_ = cursor_ = 0;
  mark_ = -1;
  lastPending_ = 0;
}

FrameSlot* CFrameRing::Writable() {
  // With size_ 5 and tail_ 0, a head_ of 4 counts as full. That head slot is also the one behind
  // the tail, so the producer is never handed the frame released last.
  if (!slots_ || (head_ + 1) % size_ == tail_) return nullptr;
  return &slots_[head_];
}

bool CFrameRing::Commit() {
  if (!slots_) return false;
  FrameSlot& s = slots_[head_];
  const bool end = s.header && KstIsEnd(s.header);
  if (!end && (!s.data || s.dataLength == 0)) return false;
  head_ = (head_ + 1) % size_;
  return true;
}

FrameSlot* CFrameRing::Readable() {
  if (!slots_ || head_ == tail_) return nullptr;
  return &slots_[tail_];
}

void CFrameRing::ClearSlot(FrameSlot* s) {
  // The data is left as it is: a writer fills dataLength bytes of it and a
  // reader reads no further, so clearing a whole picture buffer on every
  // release would only cost time.
  if (!external_ && s->header) std::memset(s->header, 0, s->headerCapacity);
  std::memset(s->info, 0, sizeof s->info);
  s->dataLength = s->headerLength = s->sideLength = 0;
}

bool CFrameRing::Release() {
  if (!slots_ || head_ == tail_) return false;
  FrameSlot& t = slots_[tail_];
  if (t.kind == 1) {
    // Moves a pending older frame out of the ring before ClearSlot below wipes its lengths. The
    // kind 1 frame is not marked pending, so the older one stays the last frame.
    LastSlot();
  } else {
    lastPending_ = 1;
  }
  // The slot released before this one gives way; this frame stays intact
  // until the next release, so the consumer may keep using it meanwhile.
  ClearSlot(&slots_[(tail_ + size_ - 1) % size_]);
  tail_ = (tail_ + 1) % size_;
  return true;
}

FrameSlot* CFrameRing::LastSlot() {
  if (!slots_) return nullptr;
  FrameSlot& last = slots_[size_];
  if (lastPending_) {
    FrameSlot& behind = slots_[(tail_ + size_ - 1) % size_];
    if (behind.dataLength == 0 || behind.kind == 1) return nullptr;
    // The whole records change places, buffers included, so no picture is copied and the ring slot
    // reuses the old last frame's buffer. From here on the frame is reached through the returned
    // record, not through the slot it was read from.
    std::swap(behind, last);
    lastPending_ = 0;
  }
  return last.dataLength ? &last : nullptr;
}

void CFrameRing::ClearLast() {
  if (!slots_) return;
  FrameSlot& last = slots_[size_];
  if (external_) {
    last.data = nullptr;
  } else if (last.data) {
    // Cleared by giving its pages back: writing zeros over the whole buffer
    // would make every page of it cost memory.
    KstDiscard(last.data, last.dataCapacity);
  }
  if (last.header) std::memset(last.header, 0, last.headerCapacity);
  std::memset(last.info, 0, sizeof last.info);
  last.dataLength = last.headerLength = last.sideLength = 0;
}

// Adding size_ keeps the count from going negative once the head has wrapped: head_ 1, tail_ 4 and
// size_ 5 give 2.
int CFrameRing::Filled() const { return slots_ ? (head_ - tail_ + size_) % size_ : -1; }

void CFrameRing::Reset() {
  // Must come first: the loop below wipes the info of every ring slot and, with external data, its
  // pointer, which would spoil a released frame still waiting there.
  LastSlot();
  head_ = tail_;
  mark_ = mode_ == 1 ? tail_ : -1;
  for (int i = 0; i < size_; ++i) {
    if (external_) slots_[i].data = nullptr;
    std::memset(slots_[i].info, 0, sizeof slots_[i].info);
    slots_[i].sideLength = 0;
  }
}

void CFrameRing::DiscardFree() {
  if (!slots_ || external_) return;
  const int filled = Filled();
  const int behind = (tail_ + size_ - 1) % size_;
  for (int i = 0; i < size_; ++i) {
    // The distance from the tail, wrapped: with size_ 5, tail_ 3 and 3 frames filled, slots 3, 4
    // and 0 lie at 0, 1 and 2 and are kept, slot 1 lies at 3 and is given back.
    if ((i - tail_ + size_) % size_ < filled) continue;  // holds a frame
    if (i == behind && lastPending_) continue;           // becomes the last frame
    FrameSlot& s = slots_[i];
    if (s.data) KstDiscard(s.data, s.dataCapacity);
    // The contents went with the pages, so Commit has to refuse the slot until a writer sets a new
    // length.
    s.dataLength = 0;
  }
}

long CFrameRing::ResidentBytes() const {
  if (!slots_ || external_) return 0;
  long bytes = 0;
  for (int i = 0; i <= size_; ++i) {
    const long in = KstResidentBytes(slots_[i].data, slots_[i].dataCapacity);
    if (in < 0) return -1;
    bytes += in;
  }
  return bytes;
}

CFramePool::CFramePool(uint32_t count, uint32_t slotSize, uint32_t mode, uint32_t externalData, uint32_t forceOwn)
    : count_(count), slotSize_(slotSize), mode_(mode), external_(externalData), forceOwn_(forceOwn) {}

CFramePool::~CFramePool() = default;

void CFramePool::Changed() {
  changed_.notify_all();
  // Notify runs with lock_ held, and lock_ is not recursive, so a listener must not call back into
  // the pool from it.
  for (CKstSignal* s : listeners_) {
    if (s) s->Notify();
  }
}

int CFramePool::Allocate() {
  std::lock_guard<std::mutex> guard(lock_);
  // Destroys the old ring, so slot pointers taken from it earlier are no longer valid.
  ring_.reset();
  if (forceOwn_) external_ = 0;
  ++generation_;
  Changed();
  ring_ = KstMakeUnique<CFrameRing>(mode_, external_);
  if (!ring_) return -1;
  if (!ring_->Allocate(count_, slotSize_, sizeof(KstFrameHeader))) {
    ring_.reset();
    return -1;
  }
  return 0;
}

FrameSlot* CFramePool::GetWritableSlot() {
  std::lock_guard<std::mutex> guard(lock_);
  return ring_ ? ring_->Writable() : nullptr;
}

int CFramePool::CommitSlot() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ring_ || !ring_->Commit()) return 0;
  Changed();
  return 1;
}

int CFramePool::CommitSlot(uint64_t generation) {
  std::lock_guard<std::mutex> guard(lock_);
  // Checked under the same lock as the commit, so no flush can slip in between and let an old
  // frame into the emptied ring.
  if (!ring_ || generation_ != generation || !ring_->Commit()) return 0;
  Changed();
  return 1;
}

FrameSlot* CFramePool::GetReadableSlot() {
  std::lock_guard<std::mutex> guard(lock_);
  return ring_ ? ring_->Readable() : nullptr;
}

int CFramePool::ReleaseSlot() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ring_ || !ring_->Release()) return 0;
  Changed();
  return 1;
}

FrameSlot* CFramePool::GetLastSlot() {
  std::lock_guard<std::mutex> guard(lock_);
  return ring_ ? ring_->LastSlot() : nullptr;
}

int CFramePool::ClearLastSlot() {
  std::lock_guard<std::mutex> guard(lock_);
  if (ring_) ring_->ClearLast();
  return 1;
}

int CFramePool::GetFilledCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return ring_ ? ring_->Filled() : -1;
}

int CFramePool::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  ++generation_;
  Changed();
  if (!ring_) return 0;
  ring_->Reset();
  return 1;
}

int CFramePool::Trim() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ring_) return 0;
  ring_->DiscardFree();
  return 1;
}

long CFramePool::ResidentBytes() {
  std::lock_guard<std::mutex> guard(lock_);
  return ring_ ? ring_->ResidentBytes() : 0;
}

uint64_t CFramePool::Generation() {
  std::lock_guard<std::mutex> guard(lock_);
  return generation_;
}

void CFramePool::Interrupt() {
  std::lock_guard<std::mutex> guard(lock_);
  ++generation_;
  Changed();
}

FrameSlot* CFramePool::Wait(bool readable, uint64_t generation, KstClock::time_point until) {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    // Tested before the slot, so an interrupt ends the wait even when a frame is ready.
    if (!ring_ || generation_ != generation) return nullptr;
    if (FrameSlot* slot = readable ? ring_->Readable() : ring_->Writable()) return slot;
    if (until == KstClock::time_point::max()) {
      changed_.wait(guard);
    } else if (changed_.wait_until(guard, until) == std::cv_status::timeout) {
      KstCountWakeup();
      // One last look, since a change may have arrived just as the time ran out.
      if (!ring_ || generation_ != generation) return nullptr;
      return readable ? ring_->Readable() : ring_->Writable();
    }
    KstCountWakeup();
  }
}

FrameSlot* CFramePool::WaitReadable(uint64_t generation, KstClock::time_point until) {
  return Wait(true, generation, until);
}

FrameSlot* CFramePool::WaitWritable(uint64_t generation, KstClock::time_point until) {
  return Wait(false, generation, until);
}

void CFramePool::AddListener(CKstSignal* signal) {
  std::lock_guard<std::mutex> guard(lock_);
  for (CKstSignal*& s : listeners_) {
    if (s == signal) return;
  }
  for (CKstSignal*& s : listeners_) {
    if (!s) {
      s = signal;
      return;
    }
  }
}

// Changed runs under the same lock, so once this returns the pool no longer uses the signal and it
// may be destroyed.
void CFramePool::RemoveListener(CKstSignal* signal) {
  std::lock_guard<std::mutex> guard(lock_);
  for (CKstSignal*& s : listeners_) {
    if (s == signal) s = nullptr;
  }
}
