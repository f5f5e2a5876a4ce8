// The driver of the multi-threaded H.264 decoder for the video file session.
// The decoder takes one access unit at a time with the picture buffer it must
// fill and reports each picture later from one of its own threads; a damaged
// picture (data lost or corrupted) is delivered as the decoder made it and
// decoding goes on, as do the pictures that predict from it. The driver
// keeps a small ring of slots (access unit record and picture buffer), chooses
// the decoder's thread count from the picture area and frame rate, reopens the
// decoder when the stream's parameters change, keeps at most thread-count
// units in flight, and hands the pictures to the caller's GRV_FrameCallback:
// in decode order, or in presentation order through a reorder queue once the
// stream shows (or is known to have) B pictures.
#ifndef GORVEL_CORE_AVC_DECODE_DRIVER_H
#define GORVEL_CORE_AVC_DECODE_DRIVER_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/aligned_buffer.h"
#include "core/codec_handle.h"
#include "core/video_decoder.h"
#include "gorvel.h"
#include "plat.h"
#include "plat_signal.h"

// Pictures waiting for their turn in presentation order. A picture moves in
// and out by its buffer, never copied.
class CFrameReorderQueue {
 public:
  // Room for the deepest reordering a stream may have and the pictures that
  // wait with it.
  static constexpr uint32_t kNodes = 20;

  CFrameReorderQueue();
  ~CFrameReorderQueue();
  CFrameReorderQueue(const CFrameReorderQueue&) = delete;
  CFrameReorderQueue& operator=(const CFrameReorderQueue&) = delete;

  // How many pictures at most come before a picture in decode order and
  // after it in display order (the stream's max_num_reorder_frames); -1 when
  // the stream does not say.
  void SetDepth(int depth);
  // Takes the picture in time order: its buffer trades places with a free
  // node's (which may be empty), so picture comes back with another block or
  // none. Refused (false) when every node is taken, and for every picture
  // other than an I or P picture until a P picture has come (B pictures
  // whose references went before the stream's start).
  bool Push(const GRV_FRAME_INFOR& record, AlignedBuffer* picture, uint32_t length);
  // The earliest picture, once no picture still to come can go before it:
  // more pictures queued than the depth (and than one, the picture marked
  // last at the end), or, with the depth unknown, two P or two I pictures
  // queued. Any picture when draining. The buffer stays
  // valid until the next Push.
  bool Pop(GRV_FRAME_INFOR* record, const uint8_t** data, uint32_t* length, bool draining);
  // The earliest picture when it is shown at `time` or before (no picture
  // still to come goes before it then).
  bool PopBy(uint32_t time, GRV_FRAME_INFOR* record, const uint8_t** data, uint32_t* length);
  bool Full() const;
  // Drops every queued picture and keeps the nodes with their buffers; a new
  // stream starts (no P picture seen, depth unknown).
  void Empty();
  uint32_t Count() const { return readyCount_; }

 private:
  struct Node {
    GRV_FRAME_INFOR record;
    AlignedBuffer buffer;
    uint32_t length;
  };
  // Under the lock: takes the earliest picture out.
  void TakeFirst(GRV_FRAME_INFOR* record, const uint8_t** data, uint32_t* length);

  mutable PlatLock lock_;
  Node nodes_[kNodes];
  // Node indexes: the free ones, and the queued ones in time order.
  uint32_t free_[kNodes], ready_[kNodes];
  uint32_t freeCount_ = 0, readyCount_ = 0;
  uint32_t pCount_ = 0, iCount_ = 0;
  bool seenP_ = false;
  int depth_ = -1;
};

class CAvcDecodeDriver {
 public:

  CAvcDecodeDriver();
  ~CAvcDecodeDriver();
  CAvcDecodeDriver(const CAvcDecodeDriver&) = delete;
  CAvcDecodeDriver& operator=(const CAvcDecodeDriver&) = delete;

  // Flushes the driver and copies the record (start, end, callback and user
  // are used). GRV_OK, or GRV_ERR_ARGUMENT for null.
  int SetParam(const GRV_INPUT_PARAM* param);
  // A new range on the open decoder, for a stream that goes on at an IDR
  // picture (a seek in the same file): the units still in flight are
  // dropped at once (the decoder is made afresh in its memory; one that
  // cannot be is waited for, its pictures dropped), the ring and the reorder
  // queue are emptied and the record copied; the decoder keeps its threads'
  // count, its memory and the picture buffers. When no decoder is open, or
  // it failed, or was aborted, this is SetParam. GRV_OK, or GRV_ERR_ARGUMENT
  // for null.
  int Restart(const GRV_INPUT_PARAM* param);
  // From now on pictures go out in presentation order (the stream has
  // composition offsets).
  void UseReorderQueue();
  // Before the next Decode: no unit from that one on is shown before `time`
  // (0 when that is not known). Until the range's first picture has gone
  // out, a decoded picture shown by then, and before every unit still being
  // decoded, leaves the reorder queue at once instead of waiting for the
  // pictures that follow it: a seek shows its picture as soon as it is
  // decoded.
  void SetShownFrom(uint32_t time) { shownFrom_ = time; }

  // Queues one access unit described by record (GRV_FRAME_INFOR layout with
  // the codec in its first field; its height may be changed in place).
  // GRV_OK; GRV_ERR_ARGUMENT for missing data, a frame type outside
  // 0x1001..0x1008 or a picture under 96 x 64 (not decoded); GRV_ERR_NO_MEMORY
  // when no decoder or reorder queue can be had; GRV_ERR_DECODER when the
  // decoder cannot be opened or has failed on a unit (it decodes nothing more).
  int Decode(GRV_FRAME_INFOR* record, const uint8_t* data, int length);

  // End of the stream: waits for the units in flight and delivers every
  // picture still held, the last one marked last (none when the stream goes
  // on after a restart: end false). GRV_OK, or GRV_ERR_DECODER when the
  // decoder failed on a unit.
  int Drain(bool end = true);
  // Ends delivery: once it returns the callback is not called again.
  void Abandon();
  // From any thread, returns at once: the units in flight are abandoned (the
  // decoder stops working on them), every wait of Decode and Drain ends, and
  // nothing more is decoded or delivered until SetParam. The caller's own
  // thread then leaves Decode promptly; Flush (or the destructor) ends it.
  void Abort();
  // As Abort, but the decoder stays usable: it stops working on the units in
  // flight (their pictures are dropped) and Restart goes on with it.
  void Interrupt();
  // Closes the decoder, frees the slots and the queue, resets every field.
  void Flush();

  // Most threads the decoder takes.
  static constexpr int kMaxThreads = 8;
  // The ring: thread count + 2 slots.
  static constexpr int kMaxSlots = kMaxThreads + 2;
  // Before the first picture of a range that starts inside a group has gone
  // out, at most this many units shown from the start on are in flight
  // (a range that starts at its first unit is not held): a seek decodes the
  // units before the start on every thread, and the ones from it on only as
  // far as the first picture needs, so that the units up to it have the
  // cores, and a stop or pause right after it leaves little begun.
  static constexpr int kLeadUnits = 3;

  // The decoder's thread count: the sessions decoding at once share the cores
  // the process may use, each taking at least one thread and at most
  // kMaxThreads. Where the machine has cores to spare, a large picture or a
  // high frame rate still gets the threads it needs to keep up (2 above 2.1
  // million pixels or 55 pictures a second, 4 above 4.9 million pixels or 100
  // pictures a second), up to the cores there are. An open decoder whose
  // count no longer matches the sessions running opens again with the new
  // count at the next IDR picture.
  static int ThreadCount(int width, int height, float frameRate, int cores, int sessions);
  // The cores the calling thread may run on (at least 1).
  static int UsableCores();
  // True when an Annex B access unit's first slice is an IDR picture's.
  static bool IsIdrUnit(const uint8_t* data, int length);

  // Counts a video session that decodes for as long as it lives: the
  // sessions decoding at once share the cores (see ThreadCount).
  class Running {
   public:
    Running();
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
  };
  // How many Running there are in the process.
  static int RunningSessions();

 private:
  struct Slot {
    GRV_FRAME_INFOR record;
    uint32_t pictureSize;  // bytes of the picture to deliver
    AlignedBuffer picture;
    uint32_t alignedSize;  // bytes the decoder may write
    int state;             // kInFlight, kReady, kNoPicture
  };
  enum { kInFlight = 0, kReady = 1, kNoPicture = 2 };

  static void OnPicture(int code, const DECODE_OUTPUT_INFO* info, void* user);
  void Picture(int code, const DECODE_OUTPUT_INFO* info);

  int CheckHeader(GRV_FRAME_INFOR* record);
  int Reopen();
  // Waits for room for the unit shown at time (see kLeadUnits).
  void WaitForRoom(uint32_t time);
  int Submit(const uint8_t* data, int length);
  int InFlight() const;
  // Under the ring lock: units in flight shown from the start on.
  int LeadInFlight() const;
  // Under the ring lock: every decoded slot from R to C, in order.
  void DeliverReadyLocked();
  void DeliverReady();
  void Output(GRV_FRAME_INFOR record, const uint8_t* picture, uint32_t length);
  void ResetFields();

  PlatLock decoderLock_;   // reset and open of the decoder
  PlatLock ringLock_;      // W, R, C, slot states and delivery
  PlatLock callbackLock_;  // every call of the caller's callback
  PlatLock codecGate_;     // codec_ as Abort sees it from another thread

  // What WaitForRoom and Submit wait for: a unit came back, the decoder
  // freed a unit's place (it takes a unit it refused), failed, stopped or was
  // closed, or the driver aborted.
  PlatSignal signal_;

  CodecHandle* codec_ = nullptr;
  int w_ = 0, r_ = 0, c_ = 0;  // write, read and done indexes
  int slots_ = kMaxSlots;      // ring size: thread count + 2 once open
  int threads_ = 1;
  // The count the decoder was last opened for, before fewer were taken
  // where memory was short.
  int askedThreads_ = 1;
  int frameType_ = -1;
  bool reopen_ = true;
  std::atomic<bool> failed_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> codecAborted_{false};  // the decoder itself was aborted: it decodes nothing more
  std::atomic<bool> reorder_{false};
  GRV_INPUT_PARAM param_{};
  std::unique_ptr<CFrameReorderQueue> queue_;
  std::atomic<int> reorderDepth_{-1};
  std::atomic<uint32_t> shownFrom_{0};  // see SetShownFrom  // the stream's, -1 when it does not say
  bool lastDelivered_ = false;
  std::atomic<bool> firstOut_{false};  // a picture of the range has gone out
  bool beforeStart_ = false;           // a unit shown before the start came (worker only)
  int lastWidth_ = 0, lastHeight_ = 0;
  uint32_t lastInterlaced_ = 0;
  uint32_t pictureSize_ = 0, alignedSize_ = 0;
  GRV_FRAME_INFOR current_{};
  Slot slot_[kMaxSlots];
};

#endif  // GORVEL_CORE_AVC_DECODE_DRIVER_H
