#include "core/avc_decode_driver.h"

#include <sched.h>

#include <algorithm>

#include "media_start_code.h"
#include "plat.h"

namespace {

constexpr uint32_t kFrameI = GRV_PICTURE_I;
constexpr uint32_t kFrameP = GRV_PICTURE_P;
constexpr uint32_t kFrameB = GRV_PICTURE_B;

}  // namespace

// ---------------------------------------------------------------------------
// Reorder queue

CFrameReorderQueue::CFrameReorderQueue() {
  Plat_InitLock(&lock_);
  Empty();
}

CFrameReorderQueue::~CFrameReorderQueue() { Plat_DeleteLock(&lock_); }

void CFrameReorderQueue::SetDepth(int depth) {
  PlatScopedLock hold(&lock_);
  depth_ = depth;
}

bool CFrameReorderQueue::Full() const {
  PlatScopedLock hold(&lock_);
  return freeCount_ == 0;
}

bool CFrameReorderQueue::Push(const GRV_FRAME_INFOR& record, AlignedBuffer* picture, uint32_t length) {
  PlatScopedLock hold(&lock_);
  const bool p = record.frameType == kFrameP, i = record.frameType == kFrameI;
  if (!seenP_ && !p && !i) return false;
  if (freeCount_ == 0) return false;
  const uint32_t n = free_[--freeCount_];
  Node& node = nodes_[n];
  node.buffer.Swap(*picture);
  node.length = length;
  node.record = record;
  // After the queued pictures of the same or an earlier time.
  uint32_t at = readyCount_;
  while (at > 0 && nodes_[ready_[at - 1]].record.time > record.time) --at;
  for (uint32_t k = readyCount_; k > at; --k) ready_[k] = ready_[k - 1];
  ready_[at] = n;
  ++readyCount_;
  if (p) ++pCount_;
  if (i) ++iCount_;
  seenP_ = seenP_ || p;
  return true;
}

bool CFrameReorderQueue::Pop(GRV_FRAME_INFOR* record, const uint8_t** data, uint32_t* length, bool draining) {
  PlatScopedLock hold(&lock_);
  if (readyCount_ == 0) return false;
  if (!draining) {
    // One picture always waits: at the end of the stream it is the one
    // marked last.
    if (depth_ >= 0 && readyCount_ <= static_cast<uint32_t>(std::max(depth_, 1))) return false;
    if (depth_ < 0 && pCount_ <= 1 && iCount_ <= 1) return false;
  }
  TakeFirst(record, data, length);
  return true;
}

bool CFrameReorderQueue::PopBy(uint32_t time, GRV_FRAME_INFOR* record, const uint8_t** data, uint32_t* length) {
  PlatScopedLock hold(&lock_);
  if (readyCount_ == 0 || nodes_[ready_[0]].record.time > time) return false;
  TakeFirst(record, data, length);
  return true;
}

void CFrameReorderQueue::TakeFirst(GRV_FRAME_INFOR* record, const uint8_t** data, uint32_t* length) {
  const uint32_t n = ready_[0];
  for (uint32_t k = 1; k < readyCount_; ++k) ready_[k - 1] = ready_[k];
  --readyCount_;
  Node& node = nodes_[n];
  if (node.record.frameType == kFrameP) --pCount_;
  if (node.record.frameType == kFrameI) --iCount_;
  free_[freeCount_++] = n;
  *record = node.record;
  *data = node.buffer.data();
  *length = node.length;
}

void CFrameReorderQueue::Empty() {
  PlatScopedLock hold(&lock_);
  for (uint32_t i = 0; i < kNodes; ++i) free_[i] = i;
  freeCount_ = kNodes;
  readyCount_ = pCount_ = iCount_ = 0;
  seenP_ = false;
  depth_ = -1;
}

// ---------------------------------------------------------------------------
// Driver

CAvcDecodeDriver::CAvcDecodeDriver() {
  Plat_InitLock(&decoderLock_);
  Plat_InitLock(&ringLock_);
  Plat_InitLock(&callbackLock_);
  Plat_InitLock(&codecGate_);
  ResetFields();
}

CAvcDecodeDriver::~CAvcDecodeDriver() {
  Flush();
  Plat_DeleteLock(&decoderLock_);
  Plat_DeleteLock(&ringLock_);
  Plat_DeleteLock(&callbackLock_);
  Plat_DeleteLock(&codecGate_);
}

int CAvcDecodeDriver::ThreadCount(int width, int height, float frameRate, int cores, int sessions) {
  const int64_t area = int64_t{width} * height;
  int need = area > 4900000 ? 4 : area > 2100000 ? 2 : 1;
  if (frameRate > 55.0f && need < 2) need = 2;
  if (frameRate > 100.0f) need = 4;
  cores = std::max(cores, 1);
  const int share = std::max(cores / std::max(sessions, 1), 1);
  return std::min(std::max(share, std::min(need, cores)), int{kMaxThreads});
}

bool CAvcDecodeDriver::IsIdrUnit(const uint8_t* data, int length) {
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  for (size_t p = MediaStartCode_Find(data, n, 0); p + 3 < n; p = MediaStartCode_Find(data, n, p + 3)) {
    const uint8_t type = data[p + 3] & 0x1F;
    if (type == 5) return true;
    // The first slice tells: an access unit's slices are all IDR or none.
    if (type == 1) return false;
  }
  return false;
}

int CAvcDecodeDriver::UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

namespace {

std::atomic<int> g_runningSessions{0};

}  // namespace

CAvcDecodeDriver::Running::Running() { g_runningSessions.fetch_add(1, std::memory_order_relaxed); }

CAvcDecodeDriver::Running::~Running() { g_runningSessions.fetch_sub(1, std::memory_order_relaxed); }

int CAvcDecodeDriver::RunningSessions() { return g_runningSessions.load(std::memory_order_relaxed); }

void CAvcDecodeDriver::ResetFields() {
  w_ = r_ = c_ = 0;
  slots_ = kMaxSlots;
  threads_ = askedThreads_ = 1;
  frameType_ = -1;
  reopen_ = true;
  failed_ = false;
  reorder_ = false;
  reorderDepth_ = -1;
  shownFrom_ = 0;
  lastDelivered_ = false;
  firstOut_ = false;
  beforeStart_ = false;
  lastWidth_ = lastHeight_ = 0;
  lastInterlaced_ = 0;
  pictureSize_ = alignedSize_ = 0;
  current_ = GRV_FRAME_INFOR{};
  for (Slot& s : slot_) {
    s.record = GRV_FRAME_INFOR{};
    s.pictureSize = s.alignedSize = 0;
    s.state = kInFlight;
  }
}

void CAvcDecodeDriver::Flush() {
  {
    PlatScopedLock hold(&decoderLock_);
    if (codec_) {
      VDEC_Reset(codec_, 1);  // waits for the units in flight and stops the decoder's threads
      PlatScopedLock gate(&codecGate_);
      VDEC_Destroy(codec_);
      codec_ = nullptr;
    }
  }
  for (Slot& s : slot_) s.picture.Release();
  queue_.reset();
  ResetFields();
}

int CAvcDecodeDriver::SetParam(const GRV_INPUT_PARAM* param) {
  if (!param) return GRV_ERR_ARGUMENT;
  Flush();
  param_ = *param;
  param_.path = nullptr;  // the caller's string is not kept
  abandoned_ = false;
  aborted_ = false;
  codecAborted_ = false;
  return GRV_OK;
}

int CAvcDecodeDriver::Restart(const GRV_INPUT_PARAM* param) {
  if (!param) return GRV_ERR_ARGUMENT;
  if (!codec_ || reopen_ || failed_ || codecAborted_) return SetParam(param);
  {
    // The units in flight are of the range before: the decoder drops them at
    // once (the one it is working on stops within a row) and starts afresh
    // with its threads and memory; one without that step reports them first,
    // their pictures going nowhere while the driver is abandoned.
    PlatScopedLock hold(&decoderLock_);
    const int32_t restarted = VDEC_Reset(codec_, 2);
    if (restarted == VDEC_ERR_UNSUPPORTED) {
      VDEC_Reset(codec_, 0);
    } else if (restarted != VDEC_OK) {
      failed_ = true;
    }
  }
  if (failed_) return SetParam(param);
  {
    PlatScopedLock ring(&ringLock_);
    abandoned_ = true;
    DeliverReadyLocked();
    w_ = r_ = c_ = 0;
    for (Slot& s : slot_) s.state = kInFlight;
  }
  if (queue_) queue_->Empty();
  PlatScopedLock hold(&callbackLock_);
  param_ = *param;
  param_.path = nullptr;  // the caller's string is not kept
  frameType_ = -1;
  reorder_ = false;
  reorderDepth_ = -1;
  shownFrom_ = 0;
  lastDelivered_ = false;
  firstOut_ = false;
  beforeStart_ = false;
  current_ = GRV_FRAME_INFOR{};
  aborted_ = false;
  abandoned_ = false;
  return GRV_OK;
}

void CAvcDecodeDriver::UseReorderQueue() { reorder_ = true; }

int CAvcDecodeDriver::Decode(GRV_FRAME_INFOR* record, const uint8_t* data, int length) {
  if (!record || !data || length <= 0) return GRV_ERR_ARGUMENT;
  if (failed_) return GRV_ERR_DECODER;
  WaitForRoom(record->time);
  // An abandoned unit is neither decoded nor an error.
  if (aborted_) return GRV_OK;
  if (failed_) return GRV_ERR_DECODER;
  if (!codec_) {
    CodecHandle* codec = nullptr;
    if (VDEC_Create(VDEC_CODEC_H264, &codec) != VDEC_OK) return GRV_ERR_NO_MEMORY;
    // Submit waits on the signal for a place in the decoder: one that does
    // not say when it frees one cannot be waited for.
    if (VDEC_SetRoomSignal(codec, &signal_) != VDEC_OK) {
      VDEC_Destroy(codec);
      return GRV_ERR_DECODER;
    }
    PlatScopedLock gate(&codecGate_);
    codec_ = codec;
    if (aborted_) return GRV_OK;
  }
  int r = CheckHeader(record);
  if (r != GRV_OK) return r;
  if (current_.frameType == kFrameI) {
    VDEC_STREAM_INFO info{};
    const int32_t changed = VDEC_GetStreamInfo(codec_, data, length, &info);
    if (changed == VDEC_ERR_UNSUPPORTED) return GRV_ERR_FAILED;  // not supported, as an unsupported codec
    if (changed < 0) return GRV_ERR_DECODER;
    if (changed == VDEC_STREAM_CHANGED) reopen_ = true;
    reorderDepth_ = info.reorderKnown ? info.reorderDepth : -1;
    // The sessions decoding at once are not those the decoder was opened
    // for (a dissolve's second session started or ended): at an IDR picture,
    // which nothing after it decodes past, it opens again with its new share.
    if (!reopen_ && IsIdrUnit(data, length) &&
        ThreadCount(current_.width, current_.height, current_.rate.frameRate, UsableCores(), RunningSessions()) !=
            askedThreads_) {
      reopen_ = true;
    }
  }
  if (reopen_ && (r = Reopen()) != GRV_OK) return aborted_ ? GRV_OK : r;
  r = Submit(data, length);
  DeliverReady();
  return r;
}

int CAvcDecodeDriver::CheckHeader(GRV_FRAME_INFOR* record) {
  if (record->frameType < kFrameI || record->frameType > kFrameB || record->width < 96 || record->height < 64) {
    return GRV_ERR_ARGUMENT;
  }
  // Pictures whose buffer would not fit the facade's 32-bit sizes are not decoded.
  if (uint64_t{(record->width + 15u) & ~15u} * ((record->height + 15u) & ~15u) * 3 / 2 > INT32_MAX) {
    return GRV_ERR_ARGUMENT;
  }
  if (record->height == 608) record->height = 600;
  if (record->height == 128) record->height = 120;
  if (record->width != lastWidth_ || record->height != lastHeight_ || record->interlaced != lastInterlaced_) {
    reopen_ = true;
  }
  if (record->frameType == kFrameB || reorder_) {
    reorder_ = true;
    if (!queue_) {
      queue_.reset(new (std::nothrow) CFrameReorderQueue);
      if (!queue_) return GRV_ERR_NO_MEMORY;
    }
  }
  lastWidth_ = record->width;
  lastHeight_ = record->height;
  lastInterlaced_ = record->interlaced;
  current_ = *record;
  frameType_ = static_cast<int>(record->frameType);
  return GRV_OK;
}

// Delivers what the old decoder still holds, then makes the decoder anew for
// the current picture size; the ring starts empty.
int CAvcDecodeDriver::Reopen() {
  PlatScopedLock hold(&decoderLock_);
  VDEC_Reset(codec_, 0);  // every queued unit reported (a decoder never opened answers "not open")
  DeliverReady();
  VDEC_Reset(codec_, 1);
  if (failed_) return GRV_ERR_DECODER;
  {
    PlatScopedLock ring(&ringLock_);
    w_ = r_ = c_ = 0;
  }
  askedThreads_ =
      ThreadCount(current_.width, current_.height, current_.rate.frameRate, UsableCores(), RunningSessions());
  threads_ = askedThreads_;
  // Damaged pictures are kept: one that lost data costs no picture after it.
  const VDEC_OPEN_PARAM open{current_.width, current_.height, static_cast<int32_t>(current_.interlaced), 1};
  int32_t opened = VDEC_Open(codec_, &open, threads_, &CAvcDecodeDriver::OnPicture, this);
  // Each thread holds pictures of its own: where memory is short, fewer.
  while (opened == VDEC_ERR_MEMORY && threads_ > 1 && !aborted_) {
    threads_ /= 2;
    opened = VDEC_Open(codec_, &open, threads_, &CAvcDecodeDriver::OnPicture, this);
  }
  if (opened == VDEC_ERR_MEMORY) return GRV_ERR_NO_MEMORY;  // no memory, or more than a decoder may take
  if (opened != VDEC_OK) return GRV_ERR_DECODER;
  slots_ = threads_ + 2;
  reopen_ = false;
  return GRV_OK;
}

int CAvcDecodeDriver::InFlight() const { return w_ >= r_ ? w_ - r_ : slots_ + w_ - r_; }

int CAvcDecodeDriver::LeadInFlight() const {
  int n = 0;
  for (int i = c_; i != w_; i = (i + 1) % slots_) {
    if (slot_[i].record.time >= param_.start) ++n;
  }
  return n;
}

// At most thread-count units in flight before the next one goes in, and
// before the range's first picture has gone out at most kLeadUnits of those
// shown from the start on when the next one is too: waits for the oldest
// unit to come back.
void CAvcDecodeDriver::WaitForRoom(uint32_t time) {
  // Only a range that starts inside a group (units before its start came)
  // is held so; one that starts at its first unit decodes at full width.
  if (time < param_.start) beforeStart_ = true;
  const bool lead = beforeStart_ && time >= param_.start;
  // Under the ring lock.
  auto room = [&] { return InFlight() <= threads_ && (!lead || firstOut_ || LeadInFlight() < kLeadUnits); };
  while (frameType_ != -1 && !reopen_ && !failed_ && !aborted_) {
    const uint64_t mark = signal_.Mark();
    {
      PlatScopedLock ring(&ringLock_);
      if (room()) return;
      // Units that came back but wait in the ring for their turn (a reorder
      // queue delivers on this thread) leave it here, which may make room.
      DeliverReadyLocked();
      if (room()) return;
    }
    // What is in flight now has still to come back: each unit that does
    // signals through Picture, as do a failure and an abort.
    signal_.WaitFrom(mark);
  }
}

int CAvcDecodeDriver::Submit(const uint8_t* data, int length) {
  const uint32_t w = current_.width, h = current_.height;
  pictureSize_ = w * h * 3 / 2;
  alignedSize_ = ((w + 15) & ~15u) * ((h + 15) & ~15u) * 3 / 2;
  Slot& s = slot_[w_];
  if (!s.picture.Reserve(alignedSize_)) return GRV_OK;  // no memory: the unit is dropped
  s.alignedSize = alignedSize_;
  s.pictureSize = pictureSize_;
  s.record = current_;
  s.state = kInFlight;
  VDEC_DECODE_INPUT input{current_.frameType, 0, data, s.picture.data(), length, static_cast<int32_t>(alignedSize_)};
  DECODE_OUTPUT_INFO info{};
  int32_t pictures = 0;
  for (;;) {
    const uint64_t mark = signal_.Mark();
    // A failure or an abort while the unit waited drops it untried.
    if (failed_ || aborted_) return failed_ ? GRV_ERR_DECODER : GRV_OK;
    const int32_t r = VDEC_Decode(codec_, &input, &info, &pictures);
    if (r == VDEC_OK) break;
    if (r != VDEC_REFUSED) return failed_ ? GRV_ERR_DECODER : GRV_OK;  // the unit is dropped
    // The decoder frees a unit's place only after its callback has returned:
    // it signals then (the wrapper's room signal), as it does when it stops.
    signal_.WaitFrom(mark);
  }
  PlatScopedLock ring(&ringLock_);
  w_ = (w_ + 1) % slots_;
  return GRV_OK;
}

void CAvcDecodeDriver::OnPicture(int code, const DECODE_OUTPUT_INFO* info, void* user) {
  static_cast<CAvcDecodeDriver*>(user)->Picture(code, info);
}

// On a decoder thread, once per queued unit in queue order.
void CAvcDecodeDriver::Picture(int code, const DECODE_OUTPUT_INFO* info) {
  if (code != VDEC_PICTURE_READY) Plat_DebugLine("tqtest: ", "error happened. \n");
  PlatScopedLock ring(&ringLock_);
  Slot& s = slot_[c_];
  switch (code) {
    case VDEC_PICTURE_READY:
      s.state = kReady;
      if (info && info->cropped) {
        if (info->croppedWidth) s.record.width = static_cast<uint16_t>(info->croppedWidth);
        if (info->croppedHeight) s.record.height = static_cast<uint16_t>(info->croppedHeight);
        s.pictureSize = uint32_t{s.record.width} * s.record.height * 3 / 2;
      }
      break;
    case VDEC_PICTURE_NONE:
      Plat_DebugLine("tqtest: ", "ret == (int)VTR_VIDEO_DEC_LIB_E_BSM_NOM\n");
      s.state = kNoPicture;
      break;
    default:
      // The decoder failed and drops every later unit: nothing more comes.
      s.state = kNoPicture;
      failed_ = true;
      break;
  }
  c_ = (c_ + 1) % slots_;
  if (!reorder_) DeliverReadyLocked();
  signal_.Notify();
}

void CAvcDecodeDriver::DeliverReady() {
  PlatScopedLock ring(&ringLock_);
  DeliverReadyLocked();
}

void CAvcDecodeDriver::DeliverReadyLocked() {
  while (r_ != c_) {
    Slot& s = slot_[r_];
    // Abandoned pictures are not even queued for their turn.
    if (s.state == kReady && !abandoned_) {
      s.record.kind = GRV_FRAME_YUV420;
      if (!reorder_) {
        Output(s.record, s.picture.data(), s.pictureSize);
      } else if (queue_) {
        GRV_FRAME_INFOR record;
        const uint8_t* picture = nullptr;
        uint32_t length = 0;
        queue_->SetDepth(reorderDepth_);
        // A queue that holds more than any stream reorders (a long run of B
        // pictures with the depth unknown) lets its earliest picture go.
        if (queue_->Full() && queue_->Pop(&record, &picture, &length, true)) Output(record, picture, length);
        // In presentation order the last picture is known only on output.
        GRV_FRAME_INFOR queued = s.record;
        queued.last = 0;
        // The picture moves into the queue by its buffer; the slot gets
        // another one (or none: Submit makes it).
        queue_->Push(queued, &s.picture, s.pictureSize);
        while (queue_->Pop(&record, &picture, &length, false)) Output(record, picture, length);
      }
    }
    r_ = (r_ + 1) % slots_;
  }
  // The range's first picture leaves once it is decoded when no unit still
  // to come or still being decoded is shown before it (SetShownFrom): the
  // depth rule would hold it until more pictures are decoded, which a seek
  // does not need.
  if (reorder_ && queue_ && !firstOut_ && !abandoned_ && shownFrom_ > 0) {
    uint32_t by = shownFrom_;
    for (int i = c_; i != w_; i = (i + 1) % slots_) by = std::min(by, slot_[i].record.time);
    GRV_FRAME_INFOR record;
    const uint8_t* picture = nullptr;
    uint32_t length = 0;
    while (!firstOut_ && queue_->PopBy(by, &record, &picture, &length)) Output(record, picture, length);
  }
}

int CAvcDecodeDriver::Drain(bool end) {
  if (!codec_) return GRV_OK;
  {
    PlatScopedLock hold(&decoderLock_);
    VDEC_Reset(codec_, 0);
  }
  PlatScopedLock ring(&ringLock_);
  DeliverReadyLocked();
  if (queue_) {
    // Everything the queue holds, the final picture marked as the last one:
    // each goes out once the next is known (a popped buffer stays valid
    // until the next Push).
    GRV_FRAME_INFOR record, next;
    const uint8_t *picture = nullptr, *nextPicture = nullptr;
    uint32_t length = 0, nextLength = 0;
    bool have = queue_->Pop(&record, &picture, &length, true);
    while (have) {
      const bool more = queue_->Pop(&next, &nextPicture, &nextLength, true);
      if (!more && end) record.last = 1;
      Output(record, picture, length);
      record = next;
      picture = nextPicture;
      length = nextLength;
      have = more;
    }
  }
  return failed_ ? GRV_ERR_DECODER : GRV_OK;
}

void CAvcDecodeDriver::Abort() {
  aborted_ = true;
  abandoned_ = true;
  codecAborted_ = true;
  signal_.Notify();
  PlatScopedLock gate(&codecGate_);
  if (codec_) VDEC_Abort(codec_);
}

void CAvcDecodeDriver::Interrupt() {
  aborted_ = true;
  abandoned_ = true;
  signal_.Notify();
  // The decoder stops working on the units in flight; Restart makes it
  // afresh. One that cannot be interrupted goes on with them.
  PlatScopedLock gate(&codecGate_);
  if (codec_) VDEC_Interrupt(codec_);
}

void CAvcDecodeDriver::Abandon() {
  PlatScopedLock hold(&callbackLock_);
  abandoned_ = true;
}

// One picture to the caller: from the start time on, nothing after the one
// marked last. In presentation order the first picture past the end is the
// last one.
void CAvcDecodeDriver::Output(GRV_FRAME_INFOR record, const uint8_t* picture, uint32_t length) {
  PlatScopedLock hold(&callbackLock_);
  if (abandoned_ || lastDelivered_ || record.time < param_.start) return;
  if (reorder_ && record.time > param_.end) record.last = 1;
  if (record.last) lastDelivered_ = true;
  firstOut_ = true;
  if (!param_.callback) return;
  void* data = const_cast<uint8_t*>(picture);
  int size = static_cast<int>(length);
  record.kind = GRV_FRAME_YUV420;
  param_.callback(&record, &data, &size, param_.user);
}
