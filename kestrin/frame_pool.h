// Frame pools: fixed rings of preallocated frame slots that carry decoded and
// composed frames from one stage's thread to the next, each frame with its
// KstFrameHeader.
#ifndef KESTRIN_FRAME_POOL_H
#define KESTRIN_FRAME_POOL_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kst_memory.h"
#include "kst_signal.h"

// The header that travels with every frame; writers zero what they do not set.
struct KstFrameHeader {
  uint32_t valid;        // 1
  uint32_t mediaCode;    // kKstMediaVideo or kKstMediaAudio
  uint32_t sourceTime;   // time stamp in the source file, ms (0 for made silence)
  uint32_t sliceTime;    // source time minus the slice's in-point, ms
  uint32_t timelineTime; // place on the edit's timeline, ms; the output paces by it
  uint32_t outputTime;   // time on the compose stage's output clock, ms
  uint32_t sliceNumber;  // 1-based number of the slice in its track
  uint16_t width;        // picture width, or channel count
  uint16_t height;       // picture height, or bits per sample
  union {
    float frameRate;     // video: always 30
    uint32_t sampleRate; // audio
  } rate;
  uint32_t bytesPerSecond; // passed on by the audio renderer
  uint16_t pixelFormat;  // video: the order of the picture's planes (KstPixelFormat)
  uint16_t marks;        // kKstMarkEnd: no frame follows this one in its run
  union {
    uint8_t flags[4];    // video: first frame of a next slice, -, near start, near end
    uint32_t volume;     // audio: 0..128, 128 unchanged
  } extra;
  uint32_t transition;   // video: 0 none, 1 fade, 2 dissolve
  uint32_t rotation;     // video: clockwise quarter turn still to give the picture (0, 90, 180, 270)
};
static_assert(sizeof(KstFrameHeader) == 56, "KstFrameHeader is a 56-byte record");
static_assert(offsetof(KstFrameHeader, width) == 28 && offsetof(KstFrameHeader, rate) == 32 &&
                  offsetof(KstFrameHeader, extra) == 44 && offsetof(KstFrameHeader, transition) == 48,
              "KstFrameHeader layout");

constexpr uint32_t kKstMediaVideo = 240;
constexpr uint32_t kKstMediaAudio = 4080;

// Plane orders of a 4:2:0 picture. The pools keep pictures Y, U, V (the
// decode stage turns the decode library's Y, V, U as it takes them), and the
// display takes that order too; the
// decode stage says so in pixelFormat and later stages keep the field with
// the picture. A stage that hands a picture to a party taking the other
// order (the export session) turns it there, by
// the field; unknown stands for the pools' order.
enum KstPixelFormat : uint16_t {
  kKstPixelUnknown = 0,
  kKstPixelYvu420 = 1,  // Y, then V (Cr), then U (Cb)
  kKstPixelYuv420 = 2,  // Y, then U (Cb), then V (Cr)
};

// The end-of-stream frame: a header with this mark and no data. The decode
// stage puts one after the last frame of the track into each decoded pool;
// every later stage passes it on after its own last frame, so the output and
// the export learn of the end from the frames themselves.
constexpr uint16_t kKstMarkEnd = 1;
inline bool KstIsEnd(const KstFrameHeader* h) { return h && (h->marks & kKstMarkEnd); }
// On an end-of-stream frame: a slice of the run could not be decoded, so the
// run has a hole (the preview plays on; an export fails).
constexpr uint16_t kKstMarkBroken = 2;

// One slot of a ring. The slot owns its buffers unless the pool keeps
// external data, where a writer stores its own data pointer.
struct FrameSlot {
  uint8_t* data;
  KstFrameHeader* header;
  uint8_t* sideData;
  uint32_t dataCapacity, dataLength;
  uint32_t headerCapacity, headerLength;
  uint32_t sideCapacity, sideLength;
  uint32_t kind;      // 0 for every frame the engine writes; 1 never becomes the last frame
  uint8_t info[116];  // frame information of the copying put (not built)
};

// The unlocked ring inside a pool: N ring slots and one last-frame slot.
class CFrameRing {
 public:
  CFrameRing(uint32_t mode, uint32_t externalData) : mode_(mode), external_(externalData) {}
  ~CFrameRing() { Free(); }
  CFrameRing(const CFrameRing&) = delete;
  CFrameRing& operator=(const CFrameRing&) = delete;

  // N = count + 1 for 1 <= count <= 400, else 10. False (nothing kept) when
  // the slot size is 0 or memory is short.
  bool Allocate(uint32_t count, uint32_t slotSize, uint32_t headerSize);
  void Free();

  FrameSlot* Writable();
  bool Commit();
  FrameSlot* Readable();
  bool Release();
  FrameSlot* LastSlot();
  void ClearLast();
  int Filled() const;
  void Reset();
  // Gives back the memory of the ring slots' buffers that hold no frame (the
  // frames filled, the released frame still to become the last one and the
  // last-frame slot stay).
  void DiscardFree();
  // Bytes of the slots' buffers in memory now.
  long ResidentBytes() const;
  int Size() const { return size_; }

 private:
  void ClearSlot(FrameSlot* slot);
  int head_ = 0, tail_ = 0, size_ = 0, cursor_ = 0, mark_ = -1;
  uint32_t lastPending_ = 0;
  uint32_t mode_, external_;
  FrameSlot* slots_ = nullptr;  // size_ + 1 records, the last is the last-frame slot
};

// The locked pool: one producer thread, one consumer thread and the
// controlling thread that resets it. The lock covers only the index and
// record operations; a slot returned by GetWritableSlot or GetReadableSlot is
// filled or used after the lock is left, which is safe because the producer
// only touches the head slot and the consumer only the tail slot and the
// released slot behind it.
//
// A pool blocks: WaitReadable and WaitWritable wait until a frame can be
// taken or put. Every Reset and Interrupt starts a new flush generation, and
// a wait given the generation its caller saw before it last looked at its
// state ends as soon as the generation moves on, so a stage held in a wait
// hears of a flush or a command at once. Each commit, release, reset and
// interrupt also notifies the signals added with AddListener (the signals of
// the stages that wait for this pool among other things).
class CFramePool {
 public:
  CFramePool(uint32_t count, uint32_t slotSize, uint32_t mode = 0, uint32_t externalData = 0,
             uint32_t forceOwn = 0);
  ~CFramePool();
  CFramePool(const CFramePool&) = delete;
  CFramePool& operator=(const CFramePool&) = delete;

  // 0, or -1 (no ring left) when memory is short.
  int Allocate();
  // The head slot, or null when full or not allocated.
  FrameSlot* GetWritableSlot();
  // 1 after advancing the head; 0 when not allocated or the head slot holds
  // no data (an end-of-stream frame needs only its header).
  int CommitSlot();
  // CommitSlot while the flush generation is still `generation` (taken
  // before the head slot was asked for); 0 after a reset or interrupt since,
  // the frame then left out: it belongs to what the flush dropped.
  int CommitSlot(uint64_t generation);
  // The tail slot, or null when empty or not allocated.
  FrameSlot* GetReadableSlot();
  // Releases the tail slot; the frame stays intact until the next release.
  int ReleaseSlot();
  // The last-frame slot holding the most recently released frame, or null.
  FrameSlot* GetLastSlot();
  int ClearLastSlot();
  // Frames filled, or -1 when not allocated.
  int GetFilledCount();
  // Empties the ring and starts a new generation; the last released frame
  // stays available. 0 when not allocated.
  int Reset();
  // Gives the memory of every slot that holds no frame back to the system:
  // a pool that stands empty (a stopped preview) then costs memory only for
  // the frames it still holds and its last-frame slot, and each slot costs
  // it again once a frame is written into it. Only while no stage fills or
  // reads a slot it took before (the engine calls it once the stages
  // settled for a stop). 0 when not allocated.
  int Trim();
  // Bytes of the slots' buffers now in memory (whole pages), 0 when not
  // allocated.
  long ResidentBytes();

  // The flush generation now.
  uint64_t Generation();
  // The tail (head) slot once there is one; null when the generation is no
  // longer `generation`, when `until` passes, or when the pool is not allocated.
  FrameSlot* WaitReadable(uint64_t generation, KstClock::time_point until = KstClock::time_point::max());
  FrameSlot* WaitWritable(uint64_t generation, KstClock::time_point until = KstClock::time_point::max());
  // Starts a new generation without emptying the ring: every wait ends.
  void Interrupt();
  // The signal is notified of every change of the pool from now on (up to
  // four signals; it must outlive the pool or be removed first).
  void AddListener(CKstSignal* signal);
  void RemoveListener(CKstSignal* signal);

 private:
  // Wakes the waiters and the listeners; called with the lock held.
  void Changed();
  FrameSlot* Wait(bool readable, uint64_t generation, KstClock::time_point until);

  KstUnique<CFrameRing> ring_;
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;
  CKstSignal* listeners_[4] = {};
  uint32_t count_, slotSize_, mode_, external_, forceOwn_;
};

#endif  // KESTRIN_FRAME_POOL_H
