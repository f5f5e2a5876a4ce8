// Frame queue, reorder buffer and audio hold list.
#include "session/frame_queue.h"

#include <cstring>
#include <new>

#include "session/tsq_plat.h"

namespace {

// Passes encoded or decoded frames between threads in three lock-protected stores that copy what
// they are given and own the memory. CFrameQueue wraps a CFrameRing: the writer fills the slot
// from GetFree and publishes it with Commit, the reader uses the slot from PeekFilled and returns
// it with Release. CReorderBuffer moves a fixed set of nodes between a free list and a time-sorted
// list, and counts the anchors inside to decide when the earliest may leave. CAudioHoldList
// allocates a node per frame and frees it on removal. The lock covers positions and links; callers
// use the returned pointers after it is released.
constexpr size_t kAlign = 64;

uint8_t* AllocCleared(uint32_t size) {
  auto* p = static_cast<uint8_t*>(Plat_AlignedAlloc(size, kAlign));
  if (p) std::memset(p, 0, size);
  return p;
}

// Copies the four bytes out because base is untyped memory, so no alignment or record type has to
// be assumed.
uint32_t ReadU32(const void* base, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// CFrameRing

CFrameRing::CFrameRing() { Plat_InitLock(&lock_); }

CFrameRing::~CFrameRing() {
  Free();
  Plat_DeleteLock(&lock_);
}

// Takes no lock itself, since Init calls it with the lock held. Zeroed positions and a null slots_
// make the other methods treat the ring as absent.
void CFrameRing::Free() {
  if (slots_) {
    for (uint32_t i = 0; i < size_; ++i) {
      Plat_AlignedFree(slots_[i].data);
      Plat_AlignedFree(slots_[i].header);
    }
    delete[] slots_;
  }
  slots_ = nullptr;
  size_ = write_ = read_ = 0;
}

TsqResult CFrameRing::Init(uint32_t size, uint32_t dataSize, uint32_t headerSize) {
  PlatScopedLock guard(&lock_);
  Free();
  // The trailing parentheses zero each slot, so a Free after a half-finished loop meets null
  // pointers in the slots not reached yet.
  slots_ = new (std::nothrow) TsqQueueSlot[size]();
  if (!slots_) return TSQ_IE_NO_MEMORY;
  // Set before the loop because Free walks size_ slots when an allocation below fails.
  size_ = size;
  for (uint32_t i = 0; i < size; ++i) {
    TsqQueueSlot& s = slots_[i];
    s.data = AllocCleared(dataSize);
    s.header = headerSize ? AllocCleared(headerSize) : nullptr;
    if (!s.data || (headerSize && !s.header)) {
      Free();
      return TSQ_IE_NO_MEMORY;
    }
    s.dataCapacity = dataSize;
    s.headerCapacity = headerSize;
  }
  return TSQ_IE_OK;
}

// One slot stays unused, so that write_ == read_ can only mean empty. With size_ 4, read_ 0 and
// write_ 3, (3 + 1) % 4 equals read_: the ring is full with three frames waiting. The write
// position does not move here, so repeated calls give the same slot until Commit.
TsqQueueSlot* CFrameRing::GetFree() {
  PlatScopedLock guard(&lock_);
  if (!slots_ || (write_ + 1) % size_ == read_) return nullptr;
  return &slots_[write_];
}

void CFrameRing::Commit() {
  PlatScopedLock guard(&lock_);
  if (!slots_) return;
  const TsqQueueSlot& s = slots_[write_];
  // A slot left at length 0 is not published; write_ stays and the next GetFree offers it again.
  if (s.data && s.dataLength != 0) write_ = (write_ + 1) % size_;
}

TsqQueueSlot* CFrameRing::PeekFilled() {
  PlatScopedLock guard(&lock_);
  if (!slots_ || read_ == write_ || slots_[read_].dataLength == 0) return nullptr;
  return &slots_[read_];
}

void CFrameRing::Release() {
  PlatScopedLock guard(&lock_);
  if (!slots_ || read_ == write_) return;
  // Clearing the length matters when the writer comes round to this slot again: a Commit without
  // new data must not publish the old frame a second time.
  slots_[read_].dataLength = 0;
  slots_[read_].headerLength = 0;
  read_ = (read_ + 1) % size_;
}

// ---------------------------------------------------------------------------
// CFrameQueue

TsqResult CFrameQueue::Init(uint32_t count, uint32_t dataSize, uint32_t headerSize) {
  // The old ring goes first, before the arguments are checked, so a failed Init leaves the queue
  // without a ring: GetFree and PeekFilled then give null and Commit and Release do nothing. Slot
  // pointers obtained earlier are invalid after this call.
  delete ring_;
  ring_ = nullptr;
  if (dataSize == 0) return TSQ_IE_BAD_ARG;
  if (dataSize > kMaxBuffer) dataSize = kMaxBuffer;
  if (headerSize > kMaxBuffer) headerSize = kMaxBuffer;
  // One extra slot makes up for the one the ring keeps empty: a count of 5 gives 6 slots, 119
  // gives 120. A count of 0 or 120 falls back to 10 slots, which hold 9 waiting frames.
  uint32_t size = (count == 0 || count >= 120) ? 10 : count + 1;
  CFrameRing* ring = new (std::nothrow) CFrameRing;
  if (!ring) return TSQ_IE_NO_MEMORY;
  TsqResult r = ring->Init(size, dataSize, headerSize);
  if (r != TSQ_IE_OK) {
    delete ring;
    return r;
  }
  ring_ = ring;
  count_ = count;
  dataSize_ = dataSize;
  return TSQ_IE_OK;
}

TsqQueueSlot* CFrameQueue::GetFree() { return ring_ ? ring_->GetFree() : nullptr; }

// Only for a slot the writer holds between GetFree and Commit, as the buffer is swapped without
// the lock. The old contents are not carried over.
TsqResult CFrameQueue::Grow(TsqQueueSlot* slot, uint32_t size) {
  if (!slot || size == 0) return TSQ_IE_BAD_ARG;
  if (!slot->data) return TSQ_IE_NOT_READY;
  if (size > kMaxBuffer) return TSQ_IE_NO_MEMORY;
  // Allocated before the old buffer is freed, so that a failure leaves the slot usable at its
  // former capacity.
  auto* p = static_cast<uint8_t*>(Plat_AlignedAlloc(size, kAlign));
  if (!p) return TSQ_IE_NO_MEMORY;
  Plat_AlignedFree(slot->data);
  slot->data = p;
  slot->dataCapacity = size;
  slot->dataLength = 0;
  return TSQ_IE_OK;
}

void CFrameQueue::Commit() {
  if (!ring_) return;
  ring_->Commit();
  // Runs after the ring has dropped its lock, so a woken thread does not have to wait for it. It
  // also runs when the ring published nothing, so a waiter must check the queue again after
  // waking.
  Notify();
}

TsqQueueSlot* CFrameQueue::PeekFilled() { return ring_ ? ring_->PeekFilled() : nullptr; }

void CFrameQueue::Release() {
  if (!ring_) return;
  ring_->Release();
  Notify();
}

TsqResult CFrameQueue::Put(const TsqFrameHeader& header, const uint8_t* data, uint32_t length) {
  if (!data || length == 0) return TSQ_IE_BAD_ARG;
  TsqQueueSlot* slot = GetFree();
  if (!slot) return TSQ_IE_FULL;
  // A queue set up with headerSize 0 has no header buffers, so this helper refuses it before
  // touching the slot.
  if (slot->headerCapacity < sizeof header) return TSQ_IE_BAD_ARG;
  if (length > slot->dataCapacity) {
    TsqResult r = Grow(slot, length);
    if (r != TSQ_IE_OK) return r;
  }
  slot->dataLength = 0;
  slot->headerLength = 0;
  std::memcpy(slot->data, data, length);
  slot->dataLength = length;
  std::memcpy(slot->header, &header, sizeof header);
  slot->headerLength = sizeof header;
  // Comes last: the reader can see the slot from here on, so data, header and both lengths must be
  // complete.
  Commit();
  return TSQ_IE_OK;
}

// ---------------------------------------------------------------------------
// CReorderBuffer

struct CReorderBuffer::Node {
  Node* next;
  uint8_t* data;
  uint32_t length;
  uint32_t capacity;
  uint8_t* description;  // descriptionBytes_ bytes behind the node
};

namespace {

constexpr uint32_t kTimeStampOffset = 8;
constexpr uint32_t kFrameTypeOffset = 20;
constexpr uint8_t kFreshNodeFill = 201;

bool IsKeyType(uint32_t type) { return type == TSQ_FRAME_I || type == TSQ_FRAME_I2; }
bool IsAnchorType(uint32_t type) { return IsKeyType(type) || type == TSQ_FRAME_P; }

}  // namespace

// The minimum of 28 bytes keeps the time stamp and frame type, read at offsets 8 and 20, inside
// the description.
CReorderBuffer::CReorderBuffer(size_t descriptionBytes)
    : descriptionBytes_(descriptionBytes < 28 ? 28 : descriptionBytes) {
  Plat_InitLock(&lock_);
}

CReorderBuffer::~CReorderBuffer() {
  Clear();
  Plat_DeleteLock(&lock_);
}

CReorderBuffer::Node* CReorderBuffer::MakeNode(uint32_t size) {
  // Rounds the node's size up to a multiple of 64 so that the description starts aligned: 32 bytes
  // become (32 + 63) & ~63 = 64.
  size_t head = (sizeof(Node) + kAlign - 1) & ~(kAlign - 1);
  auto* raw = static_cast<uint8_t*>(Plat_AlignedAlloc(head + descriptionBytes_, kAlign));
  if (!raw) return nullptr;
  Node* n = reinterpret_cast<Node*>(raw);
  n->next = nullptr;
  n->description = raw + head;
  std::memset(n->description, 0, descriptionBytes_);
  n->length = 0;
  n->capacity = size;
  n->data = size ? static_cast<uint8_t*>(Plat_AlignedAlloc(size, kAlign)) : nullptr;
  if (size && !n->data) {
    Plat_AlignedFree(raw);
    return nullptr;
  }
  if (n->data) std::memset(n->data, kFreshNodeFill, size);
  return n;
}

void CReorderBuffer::FreeList(List* list) {
  Node* n = list->head;
  while (n) {
    Node* next = n->next;
    Plat_AlignedFree(n->data);
    Plat_AlignedFree(n);
    n = next;
  }
  *list = List();
}

void CReorderBuffer::Clear() {
  PlatScopedLock guard(&lock_);
  FreeList(&free_);
  FreeList(&ordered_);
  nodeCount_ = 0;
  anchors_ = 0;
  anchorSeen_ = false;
  // The next Put sets the buffer up afresh and again waits for an anchor.
  ready_ = false;
}

int CReorderBuffer::Setup(uint32_t count, uint32_t size) {
  if (count > 12) return 0;
  PlatScopedLock guard(&lock_);
  // A set-up with enough nodes is kept along with its queued pictures, whatever size is asked for;
  // Put enlarges single buffers when needed.
  if (ready_ && nodeCount_ >= count) return 1;
  FreeList(&free_);
  FreeList(&ordered_);
  nodeCount_ = 0;
  anchors_ = 0;
  anchorSeen_ = false;
  ready_ = false;
  for (uint32_t i = 0; i < count + 3; ++i) {
    Node* n = MakeNode(size);
    if (!n) {
      FreeList(&free_);
      return 0;
    }
    if (free_.tail) free_.tail->next = n; else free_.head = n;
    free_.tail = n;
    ++free_.count;
  }
  nodeCount_ = count;
  ready_ = true;
  return 1;
}

int CReorderBuffer::Put(const void* description, const uint8_t* data, uint32_t length) {
  if (!description || !data) return 0;
  // Setup takes the lock itself, so it is called before the guard below. A first Put without a
  // set-up gets 15 nodes sized for this picture.
  if (!ready_ && !Setup(12, length)) return 0;
  PlatScopedLock guard(&lock_);
  const uint32_t type = ReadU32(description, kFrameTypeOffset);
  const uint32_t ts = ReadU32(description, kTimeStampOffset);
  // Nothing before the first anchor can be presented: a stream that starts
  // with pictures predicted from earlier ones is cut until its first anchor.
  // Later pictures pass even when the buffer has just been emptied (at the
  // end of a source, the decoder's last pictures are often B pictures).
  if (!anchorSeen_ && !IsAnchorType(type)) return 0;
  // The node stays on the free list until its buffer is large enough, so a failed allocation loses
  // no node.
  Node* n = free_.head;
  if (!n) return 0;
  if (n->capacity < length) {
    auto* bigger = static_cast<uint8_t*>(Plat_AlignedAlloc(length, kAlign));
    if (!bigger) return 0;
    std::memset(bigger, kFreshNodeFill, length);
    Plat_AlignedFree(n->data);
    n->data = bigger;
    n->capacity = length;
  }
  free_.head = n->next;
  if (!free_.head) free_.tail = nullptr;
  --free_.count;

  std::memcpy(n->description, description, descriptionBytes_);
  std::memcpy(n->data, data, length);
  n->length = length;
  n->next = nullptr;
  if (IsAnchorType(type)) {
    // anchors_ follows the anchors in the ordered list: raised here, lowered in TakeHead. Get
    // depends on the two staying in step.
    ++anchors_;
    anchorSeen_ = true;
  }

  // Ascending time order; equal times keep their arrival order.
  Node* head = ordered_.head;
  if (!head || ts < ReadU32(head->description, kTimeStampOffset)) {
    n->next = head;
    ordered_.head = n;
    if (!ordered_.tail) ordered_.tail = n;
  } else {
    Node* at = head;
    while (at->next && ReadU32(at->next->description, kTimeStampOffset) <= ts) at = at->next;
    n->next = at->next;
    at->next = n;
    if (ordered_.tail == at) ordered_.tail = n;
  }
  ++ordered_.count;
  return 1;
}

// The caller holds the lock and has checked that the ordered list is not empty. A non-null
// description needs room for descriptionBytes_ bytes.
int CReorderBuffer::TakeHead(void* description, const uint8_t** data, uint32_t* length) {
  Node* n = ordered_.head;
  ordered_.head = n->next;
  if (!ordered_.head) ordered_.tail = nullptr;
  --ordered_.count;
  if (IsAnchorType(ReadU32(n->description, kFrameTypeOffset)) && anchors_ > 0) --anchors_;
  if (description) std::memcpy(description, n->description, descriptionBytes_);
  *data = n->data;
  *length = n->length;
  n->next = nullptr;
  // The node goes to the tail while Put takes from the head, so the data just handed out is reused
  // as late as possible.
  if (free_.tail) free_.tail->next = n; else free_.head = n;
  free_.tail = n;
  ++free_.count;
  return 1;
}

int CReorderBuffer::Get(void* description, const uint8_t** data, uint32_t* length) {
  if (!data || !length) return 0;
  PlatScopedLock guard(&lock_);
  if (anchors_ < 2 || ordered_.count == 0) return 0;
  return TakeHead(description, data, length);
}

int CReorderBuffer::GetAtEnd(void* description, const uint8_t** data, uint32_t* length) {
  if (!data || !length) return 0;
  PlatScopedLock guard(&lock_);
  if (ordered_.count == 0) return 0;
  return TakeHead(description, data, length);
}

// ---------------------------------------------------------------------------
// CAudioHoldList

struct CAudioHoldList::Node {
  TsqMuxFrame frame;
  uint8_t* data;
  uint32_t length;
  Node* next;
};

CAudioHoldList::CAudioHoldList() { Plat_InitLock(&lock_); }

CAudioHoldList::~CAudioHoldList() {
  Clear();
  Plat_DeleteLock(&lock_);
}

int CAudioHoldList::Append(const TsqMuxFrame& frame, int position, const uint8_t* data,
                           uint32_t length) {
  if (!data && length) return 0;
  PlatScopedLock guard(&lock_);
  Node* at = nullptr;  // insert before this node; null appends
  // An empty list ignores position and simply appends. Otherwise 0 and 1 both mean before the
  // head; with two frames held, 2 means before the second, and 3 runs off the end and is refused.
  if (count_ > 0 && position >= 0) {
    at = head_;
    for (int i = 1; i < position && at; ++i) at = at->next;
    if (!at) return 0;
  }
  // The node and its data copy are complete before anything is linked, so a failed allocation
  // leaves the list unchanged.
  Node* n = new (std::nothrow) Node{frame, nullptr, length, nullptr};
  if (!n) return 0;
  if (length) {
    n->data = static_cast<uint8_t*>(Plat_AlignedAlloc(length, kAlign));
    if (!n->data) {
      delete n;
      return 0;
    }
    std::memcpy(n->data, data, length);
  }
  if (!at) {
    if (tail_) tail_->next = n; else head_ = n;
    tail_ = n;
  } else if (at == head_) {
    n->next = head_;
    head_ = n;
  } else {
    Node* prev = head_;
    while (prev->next != at) prev = prev->next;
    n->next = at;
    prev->next = n;
  }
  ++count_;
  return 1;
}

int CAudioHoldList::PeekBefore(uint32_t timeStamp, TsqMuxFrame* frame, const uint8_t** data,
                               uint32_t* length) {
  PlatScopedLock guard(&lock_);
  // Only the head is examined, and the comparison is strict: a frame at 100 is held back for
  // timeStamp 100 and given for 101. Later frames wait behind the head even if their own time is
  // earlier.
  if (!head_ || head_->frame.timeStamp >= timeStamp) return 0;
  if (frame) *frame = head_->frame;
  if (data) *data = head_->data;
  if (length) *length = head_->length;
  return 1;
}

int CAudioHoldList::RemoveFirst() {
  PlatScopedLock guard(&lock_);
  if (!head_) return 0;
  Node* n = head_;
  head_ = n->next;
  // Without this reset the next Append would link its node through a pointer to the freed one.
  if (!head_) tail_ = nullptr;
  --count_;
  Plat_AlignedFree(n->data);
  delete n;
  return 1;
}

uint32_t CAudioHoldList::Count() {
  PlatScopedLock guard(&lock_);
  return count_;
}

void CAudioHoldList::Clear() {
  PlatScopedLock guard(&lock_);
  while (head_) {
    Node* n = head_;
    head_ = n->next;
    Plat_AlignedFree(n->data);
    delete n;
  }
  tail_ = nullptr;
  count_ = 0;
}
