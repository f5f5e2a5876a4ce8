// The H.265 wrapper: access units go to the H.265 decoder, which decodes them
// on the caller's thread (one thread) or on its frame workers and lets the
// pictures leave in output order, each shown in place in the decoder's own
// planes while it leaves. The wrapper copies it once, straight into the
// picture buffer of the access unit being handled at that moment, cut to the
// conformance window of its sequence; samples of more than 8 bits (16-bit
// words in the decoder) are rounded to 8 bits on the way. The wrapper numbers
// the units it queues, so that every picture it hands on says which unit it
// came from.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/aligned_buffer.h"
#include "core/video_wrapper_support.h"
#include "core/video_wrappers.h"
#include "gorvel.h"
#include "hevcdec.h"
#include "media_start_code.h"

namespace {

// The decoder takes at most this many threads.
constexpr int32_t kMaxThreads = 8;
// Records of queued units: one for every frame worker that may hold a unit,
// one for the unit being queued and one to spare.
constexpr int kRing = kMaxThreads + 2;

// The NAL unit type behind each start code of data, in order, until look
// returns false.
template <typename Look>
void ForEachUnitType(const uint8_t* data, int32_t length, Look look) {
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  for (size_t p = MediaStartCode_Find(data, n, 0); p + 3 < n; p = MediaStartCode_Find(data, n, p + 3)) {
    if (!look((data[p + 3] >> 1) & 0x3F)) return;
  }
}

// The offset of the next four-byte start code 00 00 00 01 at or after from,
// or n.
size_t FourByteCode(const uint8_t* data, size_t n, size_t from) {
  for (size_t c = MediaStartCode_Find(data, n, from + 1); c < n; c = MediaStartCode_Find(data, n, c + 3)) {
    if (data[c - 1] == 0) return c - 1;
  }
  return n;
}

// True for a unit that holds nothing but end-of-sequence and end-of-stream
// NAL units.
bool EndsStream(const uint8_t* data, int32_t length) {
  bool any = false, other = false;
  ForEachUnitType(data, length, [&](int type) {
    any = true;
    other = type != 36 && type != 37;
    return !other;
  });
  return any && !other;
}

// What a sequence parameter set says that the decoder is made for.
struct SequenceFacts {
  int32_t width = 0, height = 0;  // coded, luma samples
  int32_t refPicCount = 0;
  int32_t highBitDepth = 0;
  int32_t ctbLog2 = 0;
  int32_t conf[4] = {0, 0, 0, 0};  // left, right, top, bottom, luma samples

  bool SameDecoder(const SequenceFacts& o) const {
    return width == o.width && height == o.height && refPicCount <= o.refPicCount &&
           highBitDepth == o.highBitDepth && ctbLog2 >= o.ctbLog2;
  }
};

class CHEVC265Decoder : public IVBaseDecoder {
 public:
  ~CHEVC265Decoder() override { Close(); }

  // Parses the sequence and picture parameter sets of data (each from its
  // header to the next four-byte start code). VDEC_STREAM_CHANGED when the
  // open decoder is not made for the sequence.
  int32_t GetStreamInfo(const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info) override {
    if (!data || !info || length < 5) return VDEC_ERR_ARGUMENT;
    bool haveSps = false, havePps = false;
    SequenceFacts facts;
    const size_t n = static_cast<size_t>(length);
    for (size_t p = FourByteCode(data, n, 0); p + 4 < n && !(haveSps && havePps); p = FourByteCode(data, n, p)) {
      const int32_t begin = static_cast<int32_t>(p + 4);
      int32_t end = static_cast<int32_t>(FourByteCode(data, n, p + 5));
      const int type = (data[begin] >> 1) & 0x3F;
      if ((type == 33 && !haveSps) || (type == 34 && !havePps)) {
        // The parsers remove emulation-prevention bytes in place: a copy.
        const uint8_t* copy = work_.CopyPadded(data + begin, static_cast<size_t>(end - begin));
        if (!copy) return VDEC_ERR_MEMORY;
        HEVCDEC_SEQ_INFO seq{};
        HEVCDEC_STREAM_INFO parsed{0, 0, &seq};
        if (type == 33) {
          const int32_t sps = HEVCDEC_ParseSps(work_.data(), end - begin, &parsed);
          // The decoder's parser takes only the sequences it decodes (4:2:0,
          // 8 to 10 bits, the coding tree block sizes it is made for).
          if (sps == HEVCDEC_NONE) return VDEC_ERR_UNSUPPORTED;
          if (sps != HEVCDEC_OK) return VDEC_ERR_CODEC;
          facts.width = parsed.width;
          facts.height = parsed.height;
          facts.refPicCount = seq.ref_pic_count;
          facts.highBitDepth = seq.high_bit_depth;
          facts.ctbLog2 = seq.ctb_log2_size;
          facts.conf[0] = seq.conf_left;
          facts.conf[1] = seq.conf_right;
          facts.conf[2] = seq.conf_top;
          facts.conf[3] = seq.conf_bottom;
          haveSps = true;
        } else {
          if (HEVCDEC_ParsePps(work_.data(), end - begin, &parsed) != HEVCDEC_OK) return VDEC_ERR_CODEC;
          havePps = true;
        }
      }
      p = static_cast<size_t>(end);
    }
    if (!haveSps) {
      if (stream_.width == 0) return VDEC_ERR_CODEC;
      facts = stream_;
    }
    const int32_t visibleWidth = facts.width - facts.conf[0] - facts.conf[1];
    const int32_t visibleHeight = facts.height - facts.conf[2] - facts.conf[3];
    if (visibleWidth <= 0 || visibleHeight <= 0) return VDEC_ERR_CODEC;
    info->width = visibleWidth;
    info->height = visibleHeight;
    info->highBitDepth = facts.highBitDepth;
    info->reorderKnown = 0;
    info->reorderDepth = 0;
    const bool changed = handle_ && !facts.SameDecoder(made_);
    stream_ = facts;
    return changed ? VDEC_STREAM_CHANGED : VDEC_OK;
  }

  int32_t Open(const VDEC_OPEN_PARAM* param, int32_t threads, VDEC_PictureCallback callback, void* user) override {
    if (!param) return VDEC_ERR_ARGUMENT;
    Close();
    if (abandoned_) return VDEC_ERR_CODEC;
    if (stream_.width <= 0 || stream_.height <= 0) return VDEC_ERR_NOT_OPEN;
    openWidth_ = param->width;
    openHeight_ = param->height;
    threads_ = std::min(std::max(threads, int32_t{1}), kMaxThreads);
    HEVCDEC_CODING_INFO coding{stream_.refPicCount, stream_.highBitDepth, stream_.ctbLog2};
    HEVCDEC_PARAM p{};
    p.width = stream_.width;
    p.height = stream_.height;
    p.coding_info = &coding;
    p.buffers = memory_.Pointers();
    p.buffer_sizes = memory_.Sizes();
    p.thread_count = threads_;
    p.thread_mode = 0;  // frame workers from two threads on
    const int32_t sized = HEVCDEC_GetMemSize(&p);
    if (sized == HEVCDEC_ERR_BUDGET || sized == HEVCDEC_ERR_MEMORY) return VDEC_ERR_MEMORY;
    if (sized != HEVCDEC_OK) return VDEC_ERR_CODEC;
    // The decoder touches a picture's memory only when it first needs it.
    if (memory_.AllocateTable(false) != VDEC_OK) {
      memory_.Release();
      return VDEC_ERR_MEMORY;
    }
    HevcDecoder* handle = nullptr;
    if (HEVCDEC_Create(&p, &handle) != HEVCDEC_OK || !handle) {
      memory_.Release();
      return VDEC_ERR_CODEC;
    }
    callback_ = callback;
    user_ = user;
    HEVCDEC_SetOutputCallback(handle, &CHEVC265Decoder::OnPicture, this);
    made_ = stream_;
    unit_ = 0;
    reported_.store(0);
    next_ = 0;
    std::lock_guard<std::mutex> gate(gate_);
    handle_ = handle;
    if (abandoned_) HEVCDEC_Abort(handle);
    return VDEC_OK;
  }

  // A unit of only end-of-sequence (end-of-stream) NAL units ends the
  // sequence: every picture the decoder still holds leaves, through this
  // unit's picture buffer, one callback each, before Decode returns.
  int32_t Decode(const VDEC_DECODE_INPUT* input, DECODE_OUTPUT_INFO* info, int32_t* pictures) override {
    const int32_t r = CheckDecodeArguments(input, info, pictures);
    if (r != VDEC_OK) return r;
    *info = DECODE_OUTPUT_INFO{};
    *pictures = 0;
    if (!handle_) return VDEC_ERR_NOT_OPEN;
    if (!PictureFits(input->pictureSize, made_.width * SampleBytes(), made_.height)) return VDEC_ERR_ARGUMENT;
    const int64_t needed = int64_t{input->dataLength} + kInputPadding;
    if (needed > INT32_MAX) return VDEC_ERR_ARGUMENT;

    Entry& e = ring_[next_];
    // A record whose unit may still be reported is not reused.
    const uint32_t old = e.unit.load(std::memory_order_acquire);
    if (old != 0 && old >= reported_.load(std::memory_order_acquire)) Settle();
    if (old != 0 && old >= reported_.load(std::memory_order_acquire)) return VDEC_REFUSED;
    // The decoder rewrites the unit in place, on its own threads: a padded
    // copy per record.
    if (!e.data.CopyPadded(input->data, static_cast<size_t>(input->dataLength))) return VDEC_ERR_MEMORY;
    const bool ending = EndsStream(input->data, input->dataLength);
    const uint32_t unit = ++unit_;
    e.io = HEVCDEC_IO{};
    e.io.view = 1;  // Cut copies from the decoder's planes
    e.io.data = e.data.data();
    e.io.length = input->dataLength;
    e.tag = static_cast<int32_t>(unit);
    e.io.tag = &e.tag;
    e.io.chroma_interleaved = 0;
    e.picture = input->picture;
    e.pictureSize = input->pictureSize;
    e.unitReported.store(false);
    e.unit.store(unit, std::memory_order_release);
    const int32_t queued = HEVCDEC_Decode(handle_, &e.io);
    // A unit that failed on the caller's thread was reported as failed:
    // it was taken. Only a decoder that is aborting refuses.
    if (queued != HEVCDEC_OK && !(queued == HEVCDEC_REFUSED && e.unitReported.load())) {
      e.unit.store(0, std::memory_order_release);
      --unit_;
      return VDEC_REFUSED;
    }
    next_ = (next_ + 1) % kRing;
    if (ending) {
      Settle();
      HEVCDEC_Drain(handle_, &e.io);
    }
    return VDEC_OK;
  }

  int32_t Reset(int32_t mode) override {
    if (!handle_) return VDEC_ERR_NOT_OPEN;
    if (mode == 0) {
      Settle();
      return VDEC_OK;
    }
    if (mode != 1) return VDEC_ERR_UNSUPPORTED;
    Close();
    return VDEC_OK;
  }

  int32_t Abort() override {
    std::lock_guard<std::mutex> gate(gate_);
    abandoned_ = true;
    if (handle_) HEVCDEC_Abort(handle_);
    return VDEC_OK;
  }

 private:
  struct Entry {
    HEVCDEC_IO io;
    int32_t tag;
    uint8_t* picture;  // the caller's buffer for a picture that leaves with the unit
    int32_t pictureSize;
    std::atomic<bool> unitReported{false};
    AlignedBuffer data;
    std::atomic<uint32_t> unit{0};  // the unit the record carries; 0: free
  };

  // Waits until every queued unit is reported; every record is free then.
  void Settle() {
    HEVCDEC_Flush(handle_);
    reported_.store(unit_ + 1, std::memory_order_release);
  }

  void Close() {
    if (!handle_) return;
    HEVCDEC_Flush(handle_);
    HevcDecoder* handle = nullptr;
    {
      std::lock_guard<std::mutex> gate(gate_);
      std::swap(handle, handle_);
    }
    HEVCDEC_Destroy(handle);
    memory_.Release();
    for (Entry& e : ring_) e.unit.store(0, std::memory_order_release);
  }

  static int32_t OnPicture(int32_t result, HEVCDEC_IO* io, HevcDecoder*, int32_t, void* user) {
    static_cast<CHEVC265Decoder*>(user)->Deliver(result, io);
    return 0;
  }

  // On the caller's thread or a frame worker, one call at a time, in the
  // order the units were queued.
  void Deliver(int32_t result, HEVCDEC_IO* io) {
    Entry* e = nullptr;
    for (Entry& candidate : ring_) {
      if (&candidate.io == io) e = &candidate;
    }
    if (!e) return;
    e->unitReported.store(true);
    const uint32_t unit = e->unit.load(std::memory_order_acquire);
    // The units queued before this one are wholly reported.
    if (unit > reported_.load(std::memory_order_relaxed)) reported_.store(unit, std::memory_order_release);
    DECODE_OUTPUT_INFO info{};
    int code = VDEC_PICTURE_NONE;
    if (result == HEVCDEC_OK) {
      code = Cut(io, e->picture, e->pictureSize, &info) ? VDEC_PICTURE_READY : VDEC_PICTURE_FAILED;
      info.unit = io->out_tag;
      info.picture = e->picture;
      info.frameType = io->out_slice_type == 2   ? GRV_PICTURE_I
                       : io->out_slice_type == 1 ? GRV_PICTURE_P
                                                 : GRV_PICTURE_B;
    } else if (result == HEVCDEC_ERR_DECODE) {
      // The unit failed; the decoder goes on with the next one.
      code = VDEC_PICTURE_FAILED;
    }
    if (callback_) callback_(code, &info, user_);
  }

  // Bytes per sample the decoder writes for the open sequence.
  int32_t SampleBytes() const { return made_.highBitDepth ? 2 : 1; }

  // Copies the visible part of the picture the decoder shows (the
  // conformance window of the sequence the decoder was made for) into
  // picture in the facade's packed layout of 8-bit samples, and tells how it
  // differs from the open size. Samples of more than 8 bits are rounded to
  // the nearest 8-bit value (halves up, the top clamped at 255).
  bool Cut(const HEVCDEC_IO* io, uint8_t* picture, int32_t pictureSize, DECODE_OUTPUT_INFO* info) const {
    const int32_t w = made_.width, h = made_.height, b = SampleBytes();
    if (io->out_row_bytes != w * b || io->out_rows != h || !PictureFits(pictureSize, w * b, h)) return false;
    if (!io->out_plane[0] || !io->out_plane[1] || !io->out_plane[2]) return false;
    const int32_t shift = b == 2 ? io->out_bit_depth - 8 : 0;
    if (b == 2 && (shift < 1 || shift > 2)) return false;
    const int32_t left = made_.conf[0] & ~1, top = made_.conf[2] & ~1;
    const int32_t vw = (w - made_.conf[0] - made_.conf[1]) & ~1, vh = (h - made_.conf[2] - made_.conf[3]) & ~1;
    if (vw <= 0 || vh <= 0 || left + vw > w || top + vh > h) return false;
    struct Plane {
      int64_t to;
      int32_t width, rows, x, y;  // width and x in samples
    };
    const int64_t luma = int64_t{vw} * vh;
    const Plane planes[3] = {{0, vw, vh, left, top},
                             {luma, vw / 2, vh / 2, left / 2, top / 2},
                             {luma * 5 / 4, vw / 2, vh / 2, left / 2, top / 2}};
    for (int i = 0; i < 3; ++i) {
      const Plane& p = planes[i];
      for (int32_t r = 0; r < p.rows; ++r) {
        uint8_t* to = picture + p.to + int64_t{r} * p.width;
        const uint8_t* from = io->out_plane[i] + int64_t{r + p.y} * io->out_stride[i] + int64_t{p.x} * b;
        if (b == 2) {
          RoundRow(from, to, p.width, shift);
        } else {
          std::memcpy(to, from, static_cast<size_t>(p.width));
        }
      }
    }
    if (vw != openWidth_ || vh != openHeight_) {
      info->cropped = 1;
      info->croppedWidth = vw != openWidth_ ? vw : 0;
      info->croppedHeight = vh != openHeight_ ? vh : 0;
    }
    return true;
  }

  // count 16-bit samples (native byte order) at from to 8 bits at to.
  static void RoundRow(const uint8_t* from, uint8_t* to, int32_t count, int32_t shift) {
    const uint32_t half = 1u << (shift - 1);
    int32_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time: the samples hold at most 10 bits, so adding half
    // does not wrap, and after the shift the signed saturation of the pack
    // is the clamp at 255.
    const __m128i add = _mm_set1_epi16(static_cast<int16_t>(half));
    const __m128i count128 = _mm_cvtsi32_si128(shift);
    for (; i + 16 <= count; i += 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i + 16));
      a = _mm_srl_epi16(_mm_add_epi16(a, add), count128);
      b = _mm_srl_epi16(_mm_add_epi16(b, add), count128);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < count; ++i) {
      uint16_t v;
      std::memcpy(&v, from + 2 * i, sizeof v);
      to[i] = static_cast<uint8_t>(std::min<uint32_t>((v + half) >> shift, 255));
    }
  }

  AlignedBuffer work_;         // parameter sets being parsed
  SequenceFacts stream_;       // of the last sequence parameter set seen
  SequenceFacts made_;         // what the open decoder was made for
  int32_t openWidth_ = 0, openHeight_ = 0;
  int32_t threads_ = 1;
  // handle_ changes on the owner's thread under gate_, which Abort takes to
  // reach the decoder from another thread.
  std::mutex gate_;
  HevcDecoder* handle_ = nullptr;
  std::atomic<bool> abandoned_{false};
  CodecMemory memory_;
  VDEC_PictureCallback callback_ = nullptr;
  void* user_ = nullptr;
  Entry ring_[kRing];
  int next_ = 0;
  uint32_t unit_ = 0;                 // units queued since Open
  std::atomic<uint32_t> reported_{0};  // every unit before this one is wholly reported
};

}  // namespace

int32_t NewHevcWrapper(IVBaseDecoder** out) {
  *out = new (std::nothrow) CHEVC265Decoder;
  return *out ? VDEC_OK : VDEC_ERR_MEMORY;
}
