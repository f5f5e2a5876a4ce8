// The H.264 wrapper: access units go to the multi-threaded H.264 decoder, which
// reports each of them later on one of its threads, in the order they were
// queued; the wrapper packs every picture to its visible size there and hands
// it on with its private data block.
#include "core/avc_wrapper.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "avcdec.h"
#include "media_start_code.h"
#include "core/aligned_buffer.h"
#include "core/video_wrapper_support.h"
#include "core/video_wrappers.h"
#include "plat.h"
#include "plat_signal.h"

AvcVisibleSize AvcVisible(const AvcPictureLayout& layout, int32_t openWidth, int32_t openHeight, int32_t cropTop,
                          int32_t cropBottom) {
  const int32_t top = std::min(std::max(cropTop, 0), layout.codedHeight) & ~1;
  const int32_t rows = std::max(layout.codedHeight - top - std::max(cropBottom, 0), 0);
  return {std::min(layout.outWidth, openWidth) & ~1, std::min(rows, openHeight) & ~1, top};
}

namespace {

struct Plane {
  int64_t offset;  // in the buffer
  int32_t pitch;
  int32_t rows;
};

}  // namespace

bool PackAvcPicture(uint8_t* picture, int32_t pictureSize, const AvcPictureLayout& layout, AvcVisibleSize visible,
                    uint8_t* scratch) {
  const int64_t s = pictureSize, w = layout.outWidth, h = layout.codedHeight;
  if (!picture || s <= 0 || w <= 0 || h <= 0 || visible.width <= 0 || visible.height <= 0 || visible.top < 0 ||
      (visible.top & 1) || visible.width > w || visible.height > h - visible.top) {
    return false;
  }
  const int64_t chroma = (w / 2) * (h / 2);
  if (w * h > s * 2 / 3 || s * 2 / 3 + chroma > s * 5 / 6 || s * 5 / 6 + chroma > s) return false;

  const Plane src[3] = {{0, layout.outWidth, layout.codedHeight},
                        {s * 2 / 3, layout.outWidth / 2, layout.codedHeight / 2},
                        {s * 5 / 6, layout.outWidth / 2, layout.codedHeight / 2}};
  // The first visible row of each plane (a frame's row; the top crop).
  const int32_t first[3] = {visible.top, visible.top / 2, visible.top / 2};
  const int64_t luma = int64_t{visible.width} * visible.height;
  const Plane dst[3] = {{0, visible.width, visible.height},
                        {luma, visible.width / 2, visible.height / 2},
                        {luma * 5 / 4, visible.width / 2, visible.height / 2}};
  if (!layout.fieldPair) {
    // Every row moves to an address at or before its own, and every plane to
    // one at or before the next plane's source: moving in order overwrites
    // nothing still to be read.
    for (int p = 0; p < 3; ++p) {
      for (int32_t r = 0; r < dst[p].rows; ++r) {
        uint8_t* to = picture + dst[p].offset + int64_t{r} * dst[p].pitch;
        const uint8_t* from = picture + src[p].offset + int64_t{r + first[p]} * src[p].pitch;
        if (to != from) std::memmove(to, from, static_cast<size_t>(dst[p].pitch));
      }
    }
    return true;
  }
  // A field pair: frame row r is row r / 2 of the top (even r) or bottom field.
  if (!scratch) return false;
  for (int p = 0; p < 3; ++p) {
    const int32_t fieldRows = src[p].rows / 2;
    for (int32_t r = 0; r < dst[p].rows; ++r) {
      const int32_t frameRow = r + first[p];
      const int64_t row = (frameRow & 1) * int64_t{fieldRows} + (frameRow >> 1);
      std::memcpy(scratch + dst[p].offset + int64_t{r} * dst[p].pitch, picture + src[p].offset + row * src[p].pitch,
                  static_cast<size_t>(dst[p].pitch));
    }
  }
  std::memcpy(picture, scratch, static_cast<size_t>(luma * 3 / 2));
  return true;
}

int32_t DeinterlaceAvcFieldPair(uint8_t* picture, int32_t pictureSize, AvcPictureLayout* layout, int32_t openWidth,
                                int32_t openHeight, PictureDeinterlacer* deinterlacer) {
  // The written pair itself must be of a size the deinterlacer takes.
  if (!layout->fieldPair || !PictureDeinterlacer::Applies(openWidth, openHeight) ||
      !PictureDeinterlacer::Applies(layout->outWidth, layout->codedHeight) || layout->outWidth % 16 != 0) {
    return VDEC_OK;
  }
  const int32_t r = deinterlacer->Run(picture, pictureSize, layout->outWidth, layout->codedHeight, false);
  if (r == VDEC_OK) layout->fieldPair = false;
  return r;
}

namespace {

// Access units the wrapper has queued and not yet seen back: as many as the
// driver keeps in flight at its most threads.
constexpr int kRing = 10;

class CAVC264Decoder : public IVBaseDecoder {
 public:
  ~CAVC264Decoder() override {
    // The owner closes the decoder first; a decoder still open is closed here,
    // before the memory it works in goes.
    Close();
  }

  int32_t GetStreamInfo(const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info) override {
    if (!data || !info || length < 5) return VDEC_ERR_ARGUMENT;
    const uint8_t* set = nullptr;
    size_t setLength = 0;
    if (FindSequenceParameterSet(data, static_cast<size_t>(length), &set, &setLength)) {
      if (!spsRaw_.Reserve(setLength)) return VDEC_ERR_MEMORY;
      std::memcpy(spsRaw_.data(), set, setLength);
      spsLength_ = setLength;
    } else if (spsLength_ == 0) {
      return VDEC_ERR_CODEC;
    }
    // The decoder removes emulation-prevention bytes in place: it reads a
    // padded copy, and the kept set stays as it came.
    const uint8_t* copy = spsWork_.CopyPadded(spsRaw_.data(), spsLength_);
    if (!copy) return VDEC_ERR_MEMORY;
    AvcStreamDetail detail{};
    AvcStreamInfo parsed{0, 0, &detail};
    const int32_t parsedStatus = AVCDEC_GetStreamInfo(spsWork_.data(), static_cast<int32_t>(spsLength_), &parsed);
    if (parsedStatus == AVCDEC_ERR_UNSUPPORTED) return VDEC_ERR_UNSUPPORTED;  // a stream the decoder does not take
    if (parsedStatus != AVCDEC_OK) return VDEC_ERR_CODEC;
    cropTop_ = detail.cropTop;
    cropBottom_ = detail.cropBottom;
    info->reorderKnown = detail.maxNumReorderFrames >= 0 ? 1 : 0;
    info->reorderDepth = detail.maxNumReorderFrames >= 0 ? detail.maxNumReorderFrames : 0;
    if (detail.numRefFrames > maxRefFrames_) {
      maxRefFrames_ = detail.numRefFrames;
      return VDEC_STREAM_CHANGED;
    }
    return VDEC_OK;
  }

  int32_t Open(const VDEC_OPEN_PARAM* param, int32_t threads, VDEC_PictureCallback callback, void* user) override {
    if (!param) return VDEC_ERR_ARGUMENT;
    Close();
    if (abandoned_) return VDEC_ERR_CODEC;
    openWidth_ = param->width;
    openHeight_ = param->height;
    // Without a sequence parameter set seen yet, room for as many reference
    // pictures as any level allows.
    int32_t refs = maxRefFrames_ > 0 ? maxRefFrames_ : 16;
    AvcDecParam p{};
    p.width = (param->width + 15) & ~15;
    p.height = param->height;
    p.maxRefFrames = &refs;
    p.blockPointers = memory_.Pointers();
    p.blockSizes = memory_.Sizes();
    p.keepDamagedPictures = param->option;
    p.threadCount = threads;
    const int32_t sized = AVCDEC_GetMemSize(&p);
    if (sized == AVCDEC_ERR_BUDGET) return VDEC_ERR_MEMORY;  // more than a decoder may take
    if (sized != AVCDEC_OK) return VDEC_ERR_CODEC;
    // Blocks parked by the last decoder of the same format, or fresh ones
    // left untouched: the decoder commits pages as pictures need them.
    if (!TakeParkedCodecMemory(ParkedKind::kAvc, memory_, false) && memory_.AllocateTable(false) != VDEC_OK) {
      return VDEC_ERR_MEMORY;
    }
    callback_ = callback;
    user_ = user;
    openRefs_ = refs;
    openParam_ = p;
    return Create();
  }

  int32_t Decode(const VDEC_DECODE_INPUT* input, DECODE_OUTPUT_INFO* info, int32_t* pictures) override {
    const int32_t r = CheckDecodeArguments(input, info, pictures);
    if (r != VDEC_OK) return r;
    *info = DECODE_OUTPUT_INFO{};
    *pictures = 0;
    if (!handle_) return VDEC_ERR_NOT_OPEN;
    // An interrupted decoder takes nothing until Reset(2) makes it afresh.
    if (interrupted_) return VDEC_ERR_CODEC;
    // The decoder writes whole macroblock rows of the open size.
    const int32_t width = (openWidth_ + 15) & ~15, height = (openHeight_ + 15) & ~15;
    if (!PictureFits(input->pictureSize, width, height)) return VDEC_ERR_ARGUMENT;

    Entry& e = ring_[next_];
    if (e.busy.load(std::memory_order_acquire)) return VDEC_REFUSED;
    // The decoder reads the unit on its threads and changes it in place: each
    // queued unit has its own padded copy.
    if (!e.data.CopyPadded(input->data, static_cast<size_t>(input->dataLength))) return VDEC_ERR_MEMORY;
    const PicturePlanes planes = PlanesOf(input->picture, input->pictureSize);
    e.io = AvcDecodeIo{};
    e.io.lumaPlane = planes.y;
    e.io.chromaPlaneA = planes.u;
    e.io.chromaPlaneB = planes.v;
    e.io.bitstream = e.data.data();
    e.io.bitstreamLength = input->dataLength;
    e.status[0] = e.status[1] = 0;
    e.io.pictureStatus = e.status;
    e.io.interleavedChroma = 0;
    e.pictureSize = input->pictureSize;
    // What the picture is cropped by goes with the unit: a later sequence
    // parameter set does not change a picture already queued.
    e.cropTop = cropTop_;
    e.cropBottom = cropBottom_;
    e.busy.store(true, std::memory_order_release);
    const int32_t queued = AVCDEC_Decode(handle_, &e.io);
    if (queued != AVCDEC_OK) {
      e.busy.store(false, std::memory_order_release);
      // Only a refusal is answered by a freed place later; any other answer
      // would refuse the unit for good.
      return queued == AVCDEC_REFUSED ? VDEC_REFUSED : VDEC_ERR_CODEC;
    }
    next_ = (next_ + 1) % kRing;
    return VDEC_OK;
  }

  int32_t Reset(int32_t mode) override {
    if (!handle_) return VDEC_ERR_NOT_OPEN;
    if (mode == 0) {
      AVCDEC_WaitIdle(handle_);
      return VDEC_OK;
    }
    if (mode == 2) return Restart();
    if (mode != 1) return VDEC_ERR_UNSUPPORTED;
    Close();
    return VDEC_OK;
  }

  int32_t Abort() override {
    std::lock_guard<std::mutex> gate(gate_);
    abandoned_ = true;
    if (handle_) AVCDEC_Abort(handle_);
    return VDEC_OK;
  }

  int32_t Interrupt() override {
    std::lock_guard<std::mutex> gate(gate_);
    if (!handle_) return VDEC_ERR_NOT_OPEN;
    interrupted_ = true;
    AVCDEC_Abort(handle_);
    return VDEC_OK;
  }

  int32_t SetRoomSignal(PlatSignal* room) override {
    room_ = room;
    return VDEC_OK;
  }

 private:
  struct Entry {
    AvcDecodeIo io;
    int32_t status[2];
    int32_t pictureSize;
    int32_t cropTop, cropBottom;
    AlignedBuffer data;
    std::atomic<bool> busy{false};
  };

  // The first sequence parameter set behind a four-byte start code, or, when
  // there is none, behind a three-byte one; it ends at the next start code of
  // its kind or at the end of data.
  static bool FindSequenceParameterSet(const uint8_t* d, size_t n, const uint8_t** set, size_t* length) {
    for (size_t p = MediaStartCode_Find(d, n, 0); p + 3 < n; p = MediaStartCode_Find(d, n, p + 3)) {
      if ((d[p + 3] & 0x1F) != 7) continue;
      const size_t begin = p + 3;
      size_t end = MediaStartCode_Find(d, n, begin);
      // The zero in front of a four-byte code belongs to the next unit.
      if (end < n && end > begin && d[end - 1] == 0) --end;
      *set = d + begin;
      *length = end - begin;
      return true;
    }
    return false;
  }

  // Makes the decoder in memory_ from openParam_ (Open sized and took it).
  int32_t Create() {
    AvcDecParam p = openParam_;
    int32_t refs = openRefs_;
    p.maxRefFrames = &refs;
    p.blockPointers = memory_.Pointers();
    p.blockSizes = memory_.Sizes();
    AvcDecoder* handle = nullptr;
    if (AVCDEC_Create(&p, &handle) != AVCDEC_OK || !handle) return VDEC_ERR_CODEC;
    AVCDEC_SetControlFlag(handle, 1);
    AVCDEC_SetOutputCallback(handle, &CAVC264Decoder::OnPicture, this);
    AVCDEC_SetReleaseCallback(handle, &CAVC264Decoder::OnReleased, this);
    std::lock_guard<std::mutex> gate(gate_);
    handle_ = handle;
    interrupted_ = false;
    // Abandoned while the decoder was made: it decodes nothing.
    if (abandoned_) AVCDEC_Abort(handle);
    return VDEC_OK;
  }

  // Abandons the queued units at once (the one being decoded stops within a
  // row of macroblocks) and makes the decoder afresh in the same memory, with
  // its size and threads: it goes on at a unit that owes nothing to those
  // before it. Far quicker than waiting for the units, and than a new
  // decoder, whose memory would have to be committed again.
  int32_t Restart() {
    {
      std::lock_guard<std::mutex> gate(gate_);
      AVCDEC_Abort(handle_);
    }
    CloseHandle();
    return abandoned_ ? VDEC_ERR_CODEC : Create();
  }

  // Ends the decoder; its memory stays in memory_. A callback that had begun
  // has returned once this returns.
  void CloseHandle() {
    AvcDecoder* handle = nullptr;
    {
      std::lock_guard<std::mutex> gate(gate_);
      std::swap(handle, handle_);
      interrupted_ = false;
    }
    AVCDEC_Close(handle);
    // Units the decoder dropped after a failure or an abort are never reported.
    for (Entry& e : ring_) e.busy.store(false, std::memory_order_release);
    if (room_) room_->Notify();
  }

  // The wait for the queued units is where an abort from another thread can
  // reach the decoder; closing an idle decoder then takes no time.
  void Close() {
    if (!handle_) return;
    AVCDEC_WaitIdle(handle_);
    CloseHandle();
    ParkCodecMemory(ParkedKind::kAvc, memory_);
  }

  // A unit's place in the decoder is free again (its ring entry was freed
  // before, when its callback returned), or the decoder shut down.
  static void OnReleased(void* user) {
    PlatSignal* room = static_cast<CAVC264Decoder*>(user)->room_;
    if (room) room->Notify();
  }

  static int32_t OnPicture(int32_t status, AvcDecodeIo* io, AvcDecoder* decoder, int32_t context, void* user) {
    static_cast<CAVC264Decoder*>(user)->Deliver(status, io, decoder, context);
    return 0;
  }

  void Deliver(int32_t status, AvcDecodeIo* io, AvcDecoder* decoder, int32_t context) {
    Entry* e = nullptr;
    for (Entry& candidate : ring_) {
      if (&candidate.io == io) e = &candidate;
    }
    if (!e) return;
    DECODE_OUTPUT_INFO info{};
    int code = VDEC_PICTURE_READY;
    // A damaged picture (kept only when the decoder was opened to keep them)
    // leaves as the decoder made it.
    if (status == AVCDEC_OK || status == AVCDEC_ERR_DAMAGED) {
      AvcPictureLayout layout{io->outWidth, io->outHeight, e->status[0] == 1};
      const AvcVisibleSize visible = AvcVisible(layout, openWidth_, openHeight_, e->cropTop, e->cropBottom);
      // Large field pairs are deinterlaced into frames; the others are woven.
      const bool deinterlaced = DeinterlaceAvcFieldPair(io->lumaPlane, e->pictureSize, &layout, openWidth_,
                                                        openHeight_, &deinterlacer_) == VDEC_OK;
      uint8_t* scratch = nullptr;
      if (layout.fieldPair) {
        scratch = scratch_.Reserve(static_cast<size_t>(visible.width) * visible.height * 3 / 2) ? scratch_.data() : nullptr;
      }
      if (deinterlaced && PackAvcPicture(io->lumaPlane, e->pictureSize, layout, visible, scratch)) {
        if (visible.width != openWidth_ || visible.height != openHeight_) {
          info.cropped = 1;
          info.croppedWidth = visible.width != openWidth_ ? visible.width : 0;
          info.croppedHeight = visible.height != openHeight_ ? visible.height : 0;
        }
        uint8_t* block = nullptr;
        const int32_t blockLength = AVCDEC_GetUserData(decoder, context, &block);
        if (blockLength > 0) ExtractWatermark(block, blockLength, &info.watermark, &info.watermarkLength);
      } else {
        code = VDEC_PICTURE_FAILED;  // not deinterlaced, or not fitting its buffer: not handed on
      }
    } else if (status == AVCDEC_NONE) {
      code = VDEC_PICTURE_NONE;
    } else {
      code = VDEC_PICTURE_FAILED;
    }
    if (callback_) callback_(code, &info, user_);
    e->busy.store(false, std::memory_order_release);
  }

  AlignedBuffer spsRaw_, spsWork_;
  size_t spsLength_ = 0;
  int32_t maxRefFrames_ = 0;  // the most reference frames of any set seen; never lowered
  int32_t cropTop_ = 0, cropBottom_ = 0;  // of the last sequence parameter set, in rows
  int32_t openWidth_ = 0, openHeight_ = 0;
  // handle_ changes on the owner's thread under gate_, which Abort takes to
  // reach the decoder from another thread.
  std::mutex gate_;
  AvcDecoder* handle_ = nullptr;
  std::atomic<bool> abandoned_{false};
  // Interrupted (Interrupt): the decoder was aborted and takes no unit until
  // Reset(2) or Reset(1).
  std::atomic<bool> interrupted_{false};
  // What the open decoder was made with, for Reset(2).
  AvcDecParam openParam_{};
  int32_t openRefs_ = 0;
  CodecMemory memory_;
  VDEC_PictureCallback callback_ = nullptr;
  void* user_ = nullptr;
  PlatSignal* room_ = nullptr;  // told when Decode may take a unit it refused
  Entry ring_[kRing];
  int next_ = 0;
  AlignedBuffer scratch_;  // weaving of field pairs, on the delivering thread
  // Deinterlacing of large field pairs, on the delivering thread (the decoder
  // delivers one picture at a time, in decoding order).
  PictureDeinterlacer deinterlacer_;
};

}  // namespace

int32_t NewAvcWrapper(IVBaseDecoder** out) {
  *out = new (std::nothrow) CAVC264Decoder;
  return *out ? VDEC_OK : VDEC_ERR_MEMORY;
}
