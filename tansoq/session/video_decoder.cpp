// The video stream decoder. H.264 goes through Tansoq's own H.264 decoder one
// access unit at a time on the caller's thread, or, for a stream it refuses,
// through Gorvel's H.264 decoder (it decodes on its own thread; the wrapper
// waits for each unit); MJPEG through the JPEG decoder, MPEG-2 through
// Tansoq's MPEG-2 decoder, MPEG-4 Part 2 through the MPEG-4 decoder. They
// write straight into the wrapper's picture buffer, which is then packed in
// place to the visible size in YV12 order (Y, V, U, rows back to back).
#include "session/video_decoder.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "avc/avc_bits.h"
#include "es_parse.h"
#include "mjpeg_dec.h"
#include "mpeg4_dec.h"
#include "plat.h"
#include "session/tsq_plat.h"

namespace {

constexpr TsqResult kBadStreamHeader = 0x80000000u;
constexpr uint32_t kAlign = 64;
constexpr size_t kUnitPadding = 64;  // zero bytes behind a copied access unit
constexpr size_t kMaxPendingTimes = 32;  // more than any picture buffer holds


uint32_t RoundUp16(uint32_t v) { return (v + 15u) & ~15u; }

// Calls f with each unit behind a start code (00 00 01) in data, found by
// the media layer's scanner, until f answers false: an H.264 NAL unit, or an
// MPEG-2 unit whose start code value is the "header byte".
template <typename F>
void ForEachUnit(const uint8_t* d, size_t n, F&& f) {
  size_t offset = 0;
  AvcNalUnit unit{};
  // The scanner only reads the bytes.
  while (AvcNal_Next(const_cast<uint8_t*>(d), n, &offset, &unit)) {
    if (!f(unit)) return;
  }
}

// The picture size of the first MPEG-2 sequence header in data; false
// without one.
bool Mpeg2SequenceSize(const uint8_t* d, size_t n, uint32_t* width, uint32_t* height) {
  bool found = false;
  ForEachUnit(d, n, [&](const AvcNalUnit& u) {
    if (u.nal[0] != 0xB3 || u.nal + 4 > d + n) return true;
    *width = uint32_t{u.nal[1]} << 4 | u.nal[2] >> 4;
    *height = uint32_t{u.nal[2] & 15u} << 8 | u.nal[3];
    found = true;
    return false;
  });
  return found;
}

// What an H.264 access unit's slices are: 0 none, 1 non-IDR, 2 IDR.
int SliceKind(const uint8_t* d, size_t n) {
  int kind = 0;
  ForEachUnit(d, n, [&](const AvcNalUnit& u) {
    kind = u.type == 5 ? 2 : u.type == 1 ? 1 : 0;
    return kind == 0;
  });
  return kind;
}

// The fields of the slice headers a picture's timing needs: whether the
// slice is a field (and which), and its frame_num.
struct SliceStart {
  bool field = false, bottom = false;
  uint32_t frameNum = 0;
};

// Reads the start of the slice header behind a NAL header byte at d[0] (n
// bytes): first_mb_in_slice (must be 0, else false), slice_type,
// pic_parameter_set_id, frame_num, then field_pic_flag and
// bottom_field_flag when the sequence allows fields.
bool ReadSliceStart(const uint8_t* d, size_t n, int log2MaxFrameNum, bool fields, SliceStart* out) {
  uint8_t raw[32];
  size_t len = 0, zeros = 0;
  for (size_t i = 1; i < n && len < sizeof raw; ++i) {
    if (zeros >= 2 && d[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = d[i] == 0 ? zeros + 1 : 0;
    raw[len++] = d[i];
  }
  size_t pos = 0;
  const size_t bits = len * 8;
  auto bit = [&]() -> int {
    if (pos >= bits) return -1;
    const int b = (raw[pos >> 3] >> (7 - (pos & 7))) & 1;
    ++pos;
    return b;
  };
  auto ue = [&](uint32_t* v) {
    int z = 0, b;
    while ((b = bit()) == 0) {
      if (++z > 31) return false;
    }
    if (b < 0) return false;
    uint32_t x = 0;
    for (int i = 0; i < z; ++i) {
      const int c = bit();
      if (c < 0) return false;
      x = x << 1 | static_cast<uint32_t>(c);
    }
    *v = (1u << z) - 1 + x;
    return true;
  };
  uint32_t firstMb = 0, type = 0, pps = 0;
  if (!ue(&firstMb) || firstMb != 0 || !ue(&type) || !ue(&pps)) return false;
  uint32_t frameNum = 0;
  for (int i = 0; i < log2MaxFrameNum; ++i) {
    const int c = bit();
    if (c < 0) return false;
    frameNum = frameNum << 1 | static_cast<uint32_t>(c);
  }
  out->frameNum = frameNum;
  out->field = false;
  out->bottom = false;
  if (fields) {
    const int f = bit();
    if (f < 0) return false;
    out->field = f == 1;
    if (out->field) {
      const int b = bit();
      if (b < 0) return false;
      out->bottom = b == 1;
    }
  }
  return true;
}

// Whether an H.264 access unit is only the end-of-stream NAL unit (type 11).
bool IsEndOfStream(const uint8_t* d, size_t n) {
  size_t p = 0;
  while (p < n && d[p] == 0) ++p;
  return p >= 2 && p + 2 == n && d[p] == 1 && (d[p + 1] & 0x1F) == 11;
}

}  // namespace

void TsqPackPicture(uint8_t* buffer, const TsqPlaneView (&src)[3], uint32_t top, uint32_t width, uint32_t height,
                    bool fieldPair, uint8_t* scratch) {
  const size_t luma = size_t{width} * height;
  const TsqPlaneView dst[3] = {{0, width, height}, {luma, width / 2, height / 2}, {luma * 5 / 4, width / 2, height / 2}};
  uint8_t* target = fieldPair ? scratch : buffer;
  for (int p = 0; p < 3; ++p) {
    const uint32_t skip = p == 0 ? top : top / 2;
    for (uint32_t r = 0; r < dst[p].rows; ++r) {
      const uint32_t row = r + skip;
      const uint32_t sourceRow = fieldPair ? (row & 1u) * (src[p].rows / 2) + (row >> 1) : row;
      uint8_t* to = target + dst[p].offset + size_t{r} * dst[p].pitch;
      const uint8_t* from = buffer + src[p].offset + size_t{sourceRow} * src[p].pitch;
      if (to != from) std::memmove(to, from, dst[p].pitch);
    }
  }
  if (fieldPair) std::memcpy(buffer, scratch, luma * 3 / 2);
}

CVTVDecoder::~CVTVDecoder() {
  Release();
  Plat_FreeOwnFolderLibrary(library_);
}

// Joins the decoder's threads (and waits for a callback still running);
// its memory stays until the next open or the release.
void CVTVDecoder::CloseAvc() {
  if (avc_) AVCDEC_Close(avc_);
  avc_ = nullptr;
  open_ = false;
}

void CVTVDecoder::Release() {
  CloseAvc();
  if (tqavc_) TrAvcDec_Release(tqavc_);  // its stores and buffers
  tqavc_ = nullptr;
  Plat_AlignedFree(tqavcMemory_);
  tqavcMemory_ = nullptr;
  tqavcTimes_.clear();
  pendingField_ = false;
  for (void*& block : avcBlocks_) {
    Plat_AlignedFree(block);
    block = nullptr;
  }
  mpeg4_ = nullptr;
  Plat_AlignedFree(mpeg4Memory_);
  mpeg4Memory_ = nullptr;
  mpeg4Times_.clear();
  mpeg2_ = nullptr;
  Plat_AlignedFree(mpeg2Memory_);
  mpeg2Memory_ = nullptr;
  mpeg2Width_ = mpeg2Height_ = 0;
  mjpeg_ = nullptr;
  Plat_AlignedFree(mjpegMemory_);
  mjpegMemory_ = nullptr;
  Plat_AlignedFree(pictures_);
  pictures_ = nullptr;
  Plat_AlignedFree(scratch_);
  scratch_ = nullptr;
  bufWidth_ = bufHeight_ = 0;
  if (qlnCreated_ && qlnDestroy_) qlnDestroy_(qlnHandle_);
  qlnCreated_ = false;
  qlnHandle_ = nullptr;
  Plat_AlignedFree(qlnOutput_);
  qlnOutput_ = nullptr;
  qlnCapacity_ = qlnLength_ = 0;
  open_ = false;
  ready_ = 0;
}

TsqResult CVTVDecoder::SetParam(uint32_t type, const void* block) {
  if (type == kTsqDecodeQuillon) {
    if (!block) return TSQ_IE_BAD_ARG;
    std::memcpy(&settings_, block, sizeof settings_);
    const TsqResult r = LoadQuillon();
    if (r != TSQ_IE_OK) return r;
    mode_ = kTsqDecodeQuillon;
    return TSQ_IE_OK;
  }
  if (type == kTsqDecodeNormal || type == kTsqDecodeRefused) {
    mode_ = type;
    return TSQ_IE_OK;
  }
  return TSQ_IE_BAD_ARG;
}

TsqResult CVTVDecoder::LoadQuillon() {
  if (qlnTranscode_) return TSQ_IE_OK;
  if (!Plat_LoadOwnFolderLibrary(&library_, kQuillonFileName)) return TSQ_IE_NO_MEMORY;
  qlnCreate_ = reinterpret_cast<QlnCreateHandleFn>(dlsym(library_, "QLN_CreateHandle"));
  qlnDestroy_ = reinterpret_cast<QlnDestroyHandleFn>(dlsym(library_, "QLN_DestroyHandle"));
  qlnInit_ = reinterpret_cast<QlnInitFn>(dlsym(library_, "QLN_Init"));
  qlnTranscode_ = reinterpret_cast<QlnTranscodeOneFrameFn>(dlsym(library_, "QLN_TranscodeOneFrame"));
  if (!qlnCreate_ || !qlnDestroy_ || !qlnInit_ || !qlnTranscode_) {
    qlnCreate_ = nullptr;
    qlnDestroy_ = nullptr;
    qlnInit_ = nullptr;
    qlnTranscode_ = nullptr;
    Plat_FreeOwnFolderLibrary(library_);
    library_ = nullptr;
    return TSQ_IE_NO_MEMORY;
  }
  return TSQ_IE_OK;
}

TsqResult CVTVDecoder::InputData(const TsqDecodeInput* in, const uint8_t* data, uint32_t length) {
  if (!in || !data || length > kTsqMaxDecodeInput) return TSQ_IE_BAD_ARG;
  timeStamp_ = in->timeStamp;
  if (in->video.extraPictures > 2 || in->video.width < 96 || in->video.height < 64) return TSQ_IE_BAD_ARG;
  if (in->video.width != width_ || in->video.height != height_ || in->video.interlaceFlag != interlaceFlag_ ||
      in->codec != codec_) {
    reopen_ = true;
  }
  codec_ = in->codec;
  frameType_ = in->video.frameType;
  frameRate_ = in->video.frameRate;
  width_ = in->video.width;
  height_ = in->video.height;
  interlaceHint_ = in->video.interlaceHint;
  interlaceFlag_ = in->video.interlaceFlag;
  extraPictures_ = in->video.extraPictures;
  ready_ = 0;
  qlnLength_ = 0;

  const bool key = frameType_ == TSQ_FRAME_I;
  if (codec_ == TSQ_VIDEO_H264 && mode_ == kTsqDecodeNormal && IsEndOfStream(data, length)) {
    // The end of the stream: the pictures Tansoq's decoder still holds leave.
    if (!tqavc_) return TSQ_IE_NO_DECODER;
    HoldWaitingTqAvc();
    return held_.empty() ? TSQ_IE_NO_DECODER : TSQ_IE_OK;
  }
  if (codec_ == TSQ_VIDEO_H264 && key) {
    const TsqResult r = ReadSequenceParameterSet(data, length);
    if (r != TSQ_IE_OK) return r;
  }
  // An MPEG-2 key frame whose sequence header names another size than the
  // open decoder's re-opens it (the decoder keeps the size it was made for).
  uint32_t seqWidth = 0, seqHeight = 0;
  if (codec_ == TSQ_VIDEO_MPEG2 && key && mpeg2_ && Mpeg2SequenceSize(data, length, &seqWidth, &seqHeight) &&
      (seqWidth != mpeg2Width_ || seqHeight != mpeg2Height_)) {
    reopen_ = true;
  }
  if ((!open_ || reopen_) && key) {
    if (tqavc_) HoldWaitingTqAvc();  // the closing decoder's last pictures still leave
    const TsqResult r = Open(data, length);
    if (r != TSQ_IE_OK) return r;
    reopen_ = false;
  }
  if (mode_ == kTsqDecodeRefused) {
    return length >= 20 ? TSQ_IE_UNSUPPORTED : TSQ_IE_BAD_ARG;
  }
  if (!open_) return TSQ_IE_NO_DECODER;  // nothing decodes before the first key frame
  if (mode_ == kTsqDecodeQuillon) return Transcode(data, length);
  switch (codec_) {
    case TSQ_VIDEO_H264:
      return tqavc_ ? DecodeTqAvc(data, length) : DecodeAvc(data, length);
    case TSQ_VIDEO_MJPEG:
      return DecodeMjpeg(data, length);
    case TSQ_VIDEO_MPEG4:
      return DecodeMpeg4(data, length);
    case TSQ_VIDEO_MPEG2:
      return DecodeMpeg2(data, length);
    default:
      return TSQ_IE_BAD_ARG;
  }
}

// The first sequence parameter set of a key frame (behind a start code, up
// to the next start code) tells the reference frames, the coded size and the
// cropping; more reference frames or another size re-open the decoder.
// Tansoq's decoder reads the set; a set it does not take (not 8-bit 4:2:0, a
// profile it does not know, a left crop), or the set of a stream whose
// pictures it refused, is read by Gorvel's decoder, which then decodes the
// stream.
TsqResult CVTVDecoder::ReadSequenceParameterSet(const uint8_t* data, uint32_t length) {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
  ForEachUnit(data, length, [&](const AvcNalUnit& u) {
    if (u.type != 7) return true;
    begin = u.nal;
    end = u.nal + u.length;
    return false;
  });
  if (!begin) return TSQ_IE_OK;  // a key frame without one keeps the last
  // The set ends at the next start code: one that runs to the end of the
  // frame is cut short.
  if (end == data + length) return kBadStreamHeader;
  while (end > begin && end[-1] == 0) --end;  // the zero bytes before the next start code
  sps_.assign(begin, end);
  TrAvcDecSeqInfo seq{};
  TrAvcDecStreamInfo own{0, 0, &seq};
  const int32_t r = TrAvcDec_GetStreamInfo(sps_.data(), static_cast<int32_t>(sps_.size()), &own);
  if (r != TRAVCDEC_OK && r != TRAVCDEC_NOTHING && r != TRAVCDEC_E_UNSUPPORTED) return kBadStreamHeader;
  const bool useOwn = r == TRAVCDEC_OK && sps_ != refusedSps_;
  int32_t width = own.width, height = own.height, refs = seq.numRefFrames;
  int32_t cropTop = seq.cropTop, cropBottom = seq.cropBottom;
  if (!useOwn) {
    // Gorvel's decoder removes the emulation-prevention bytes in place and
    // reads a little past the set.
    std::vector<uint8_t> nal(sps_);
    nal.resize(nal.size() + kUnitPadding, 0);
    AvcStreamDetail detail{};
    AvcStreamInfo info{0, 0, &detail};
    const int32_t other = AVCDEC_GetStreamInfo(nal.data(), static_cast<int32_t>(sps_.size()), &info);
    // A set of a known profile that both decoders read and refuse (a format
    // or tool neither decodes, lossless coding among them) is said to be
    // unsupported; a set of no profile they know stays a damaged one.
    const bool ownRefused = r == TRAVCDEC_NOTHING || (r == TRAVCDEC_E_UNSUPPORTED && seq.profileIdc != 0);
    if (other != AVCDEC_OK && ownRefused && (other == AVCDEC_NONE || other == AVCDEC_ERR_UNSUPPORTED)) {
      return TSQ_IE_UNSUPPORTED;
    }
    if (other != AVCDEC_OK) return kBadStreamHeader;
    width = info.width;
    height = info.height;
    refs = detail.numRefFrames;
    cropTop = detail.cropTop;
    cropBottom = detail.cropBottom;
  }
  if (useOwn) {
    seqLog2MaxFrameNum_ = seq.log2MaxFrameNum;
    seqFields_ = seq.interlaced != 0;
  }
  if (useOwn != useTqAvc_) reopen_ = true;
  useTqAvc_ = useOwn;
  if (refs > refFrames_) {
    refFrames_ = refs;
    reopen_ = true;
  }
  if (width != spsWidth_ || height != spsHeight_) reopen_ = true;
  spsWidth_ = width;
  spsHeight_ = height;
  cropTop_ = cropTop;
  cropBottom_ = cropBottom;
  return TSQ_IE_OK;
}

TsqResult CVTVDecoder::Open(const uint8_t* data, uint32_t length) {
  Release();
  if (mode_ == kTsqDecodeQuillon) return OpenQuillon();
  if (mode_ != kTsqDecodeNormal) return TSQ_IE_UNSUPPORTED;
  switch (codec_) {
    case TSQ_VIDEO_H264:
      return useTqAvc_ ? OpenTqAvc() : OpenAvc();
    case TSQ_VIDEO_MJPEG:
      return OpenMjpeg(data, length);
    case TSQ_VIDEO_MPEG4:
      return OpenMpeg4(data, length);
    case TSQ_VIDEO_MPEG2:
      return OpenMpeg2(data, length);
    default:
      return TSQ_IE_UNSUPPORTED;  // the older H.264 has no decoder here
  }
}

bool CVTVDecoder::AllocatePictures(uint32_t width, uint32_t height) {
  const size_t size = size_t{width} * height * 3 / 2;
  pictures_ = static_cast<uint8_t*>(Plat_AlignedAlloc(size, kAlign));
  if (!pictures_) return false;
  bufWidth_ = width;
  bufHeight_ = height;
  return true;
}

// The decoder writes whole macroblock rows, with the row pitch of the coded
// width: the buffer is laid out for the size rounded up to 16 (and for the
// stream's own coded size when that is larger than the description's).
TsqResult CVTVDecoder::OpenAvc() {
  const uint32_t width = RoundUp16(std::max<uint32_t>(width_, static_cast<uint32_t>(spsWidth_)));
  const uint32_t height = RoundUp16(std::max<uint32_t>(height_, static_cast<uint32_t>(spsHeight_)));
  int32_t refs = refFrames_;
  AvcDecParam p{};
  p.width = static_cast<int32_t>(width);
  p.height = static_cast<int32_t>(height);
  p.maxRefFrames = &refs;
  p.blockPointers = avcBlocks_;
  p.blockSizes = avcSizes_;
  p.keepDamagedPictures = 0;
  p.threadCount = 1;
  if (AVCDEC_GetMemSize(&p) != AVCDEC_OK) return TSQ_IE_NO_DECODER;
  for (int i = 0; i < AVCDEC_MAX_BLOCKS; ++i) {
    if (avcSizes_[i] == 0) continue;
    avcBlocks_[i] = Plat_AlignedAlloc(avcSizes_[i], kAlign);
    if (!avcBlocks_[i]) {
      Release();
      return TSQ_IE_NO_MEMORY;
    }
    TsqMemSet(avcBlocks_[i], 201, avcSizes_[i]);  // the decoder must not rely on cleared memory
  }
  if (!AllocatePictures(width, height)) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  AvcDecoder* handle = nullptr;
  if (AVCDEC_Create(&p, &handle) != AVCDEC_OK || !handle) {
    Release();
    return TSQ_IE_NO_DECODER;
  }
  avc_ = handle;
  AVCDEC_SetOutputCallback(avc_, &CVTVDecoder::OnAvcPicture, this);
  open_ = true;
  return TSQ_IE_OK;
}

int32_t CVTVDecoder::OnAvcPicture(int32_t status, AvcDecodeIo* io, AvcDecoder*, int32_t, void* user) {
  CVTVDecoder* self = static_cast<CVTVDecoder*>(user);
  self->avcStatus_ = status;
  self->avcOutWidth_ = io->outWidth;
  self->avcOutHeight_ = io->outHeight;
  self->avcFieldPair_ = io->pictureStatus ? io->pictureStatus[0] : 0;
  self->avcDelivered_.store(true, std::memory_order_release);
  return 0;
}

TsqResult CVTVDecoder::DecodeAvc(const uint8_t* data, uint32_t length) {
  if (length == 0) return TSQ_IE_NO_DECODER;
  // The decoder changes the unit in place and reads a little past it.
  unit_.assign(data, data + length);
  unit_.resize(size_t{length} + kUnitPadding, 0);
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  avcIo_ = AvcDecodeIo{};
  avcIo_.lumaPlane = pictures_;
  avcIo_.chromaPlaneA = pictures_ + luma * 5 / 4;  // U after V, as YV12 keeps them
  avcIo_.chromaPlaneB = pictures_ + luma;
  avcIo_.bitstream = unit_.data();
  avcIo_.bitstreamLength = static_cast<int32_t>(length);
  avcPictureStatus_[0] = avcPictureStatus_[1] = 0;
  avcIo_.pictureStatus = avcPictureStatus_;
  avcStatus_ = AVCDEC_NONE;
  avcDelivered_.store(false);
  const bool queued = AVCDEC_Decode(avc_, &avcIo_) == AVCDEC_OK;
  if (queued) AVCDEC_WaitIdle(avc_);
  if (!queued || !avcDelivered_.load(std::memory_order_acquire) || avcStatus_ == AVCDEC_ERR_DECODE) {
    // The decoder has stopped after a failure: it is closed before anything
    // it may still hold is touched, and the next key frame opens a new one.
    CloseAvc();
    reopen_ = true;
    return TSQ_IE_NO_DECODER;
  }
  if (avcStatus_ != AVCDEC_OK) return TSQ_IE_NO_DECODER;

  const uint32_t pitch = static_cast<uint32_t>(avcOutWidth_), rows = static_cast<uint32_t>(avcOutHeight_);
  const uint32_t crop = static_cast<uint32_t>(std::max(cropTop_, 0) + std::max(cropBottom_, 0));
  if (pitch == 0 || pitch > bufWidth_ || rows > bufHeight_ || crop >= rows) return TSQ_IE_NO_DECODER;
  const uint32_t width = pitch & ~1u, height = (rows - crop) & ~1u;
  if (width == 0 || height == 0) return TSQ_IE_NO_DECODER;
  const bool fieldPair = avcFieldPair_ == 1;
  if (fieldPair && !scratch_) {
    scratch_ = static_cast<uint8_t*>(Plat_AlignedAlloc(luma * 3 / 2, kAlign));
    if (!scratch_) return TSQ_IE_NO_MEMORY;
  }
  const TsqPlaneView src[3] = {{0, pitch, rows}, {luma, pitch / 2, rows / 2}, {luma * 5 / 4, pitch / 2, rows / 2}};
  TsqPackPicture(pictures_, src, static_cast<uint32_t>(std::max(cropTop_, 0)), width, height, fieldPair, scratch_);
  interlaceFlag_ = static_cast<uint16_t>(fieldPair ? 1 : 0);
  outWidth_ = width;
  outHeight_ = height;
  ready_ = 1;
  return TSQ_IE_OK;
}

// The allocator of Tansoq's decoder: its frame stores and working buffers
// are made as pictures arrive, so a stream holds memory in proportion to
// the pictures it carries, not to the size its sequence set claims.
void* CVTVDecoder::AllocTqAvc(void*, size_t bytes) { return Plat_AlignedAlloc(bytes, kAlign); }
void CVTVDecoder::FreeTqAvc(void*, void* block) { Plat_AlignedFree(block); }

// Tansoq's decoder is made for the stream's coded size (whole macroblocks)
// and writes the visible width (less the right crop) at that row pitch; the
// buffer is laid out for the larger of that size and the description's,
// rounded up to 16.
TsqResult CVTVDecoder::OpenTqAvc() {
  if (spsWidth_ <= 0 || spsHeight_ <= 0) return TSQ_IE_NO_DECODER;  // no sequence parameter set yet
  const uint32_t width = RoundUp16(std::max<uint32_t>(width_, static_cast<uint32_t>(spsWidth_)));
  const uint32_t height = RoundUp16(std::max<uint32_t>(height_, static_cast<uint32_t>(spsHeight_)));
  int32_t refs = refFrames_;
  static const TrAvcDecStoreMemory kStoreMemory{&CVTVDecoder::AllocTqAvc, &CVTVDecoder::FreeTqAvc, nullptr};
  TrAvcDecParam p{};
  p.width = spsWidth_;
  p.height = spsHeight_;
  p.refFrames = &refs;
  p.storeMemory = &kStoreMemory;
  if (TrAvcDec_GetMemSize(&p) != TRAVCDEC_OK) return TSQ_IE_NO_DECODER;
  tqavcMemory_ = Plat_AlignedAlloc(p.memorySize, kAlign);
  if (!tqavcMemory_ || !AllocatePictures(width, height)) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  TsqMemSet(tqavcMemory_, 201, p.memorySize);  // the decoder must not rely on cleared memory
  p.memory = tqavcMemory_;
  TrAvcDecContext* handle = nullptr;
  if (TrAvcDec_Create(&p, &handle) != TRAVCDEC_OK || !handle) {
    Release();
    return TSQ_IE_NO_DECODER;
  }
  tqavc_ = handle;
  open_ = true;
  return TSQ_IE_OK;
}

// One access unit. Its picture may wait in the decoder for its turn in
// display order, and a picture that leaves may be an earlier unit's: each
// leaves at the earliest time stamp of the units not yet shown. A stream the
// decoder refuses goes on through Gorvel's decoder, from this key frame or
// from the next one.
TsqResult CVTVDecoder::DecodeTqAvc(const uint8_t* data, uint32_t length) {
  if (length == 0) return TSQ_IE_NO_DECODER;
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  TrAvcDecFrameInfo info{};
  TrAvcDecFrame frame{};
  frame.plane[0] = pictures_;
  frame.plane[1] = pictures_ + luma * 5 / 4;  // U after V, as YV12 keeps them
  frame.plane[2] = pictures_ + luma;
  frame.data = data;
  frame.length = static_cast<int32_t>(length);
  frame.frameInfo = &info;
  int32_t r = TrAvcDec_DecodeFrame(tqavc_, &frame);
  if (r == TRAVCDEC_NEW_SEQUENCE) {
    r = StartNewSequence(data, length, &frame);
    if (r == TRAVCDEC_E_MEMORY) return TSQ_IE_NO_MEMORY;
  }
  if (r == TRAVCDEC_E_MEMORY) return TSQ_IE_NO_MEMORY;
  if (r == TRAVCDEC_E_UNSUPPORTED) return FallBackToGorvel(data, length);
  // A unit whose picture was decoded (now or waiting) brings its time; a
  // unit that failed before its picture was whole brings none.
  const bool decoded = r == TRAVCDEC_OK || r == TRAVCDEC_NOTHING || (r == TRAVCDEC_E_STREAM && info.written);
  const int kind = SliceKind(data, length);
  if (decoded && kind != 0 && StartsFrames(data, length)) {
    // Pictures before an IDR picture leave before it, whatever their times.
    if (kind == 2) ++tqavcEpoch_;
    if (tqavcTimes_.size() >= kMaxPendingTimes) tqavcTimes_.erase(tqavcTimes_.begin());
    tqavcTimes_.push_back({tqavcEpoch_, timeStamp_, frameType_});
  }
  if (r == TRAVCDEC_E_NO_STORE) reopen_ = true;
  return TakeTqAvcPicture(r, info, frame.outWidth, frame.outHeight);
}

// An IDR picture starts a sequence of another size (or more references)
// than the decoder was laid out for, without a key frame's sequence set
// that re-opened it: the pictures of the old sequence leave first (one
// written by this very call among them), the picture buffer takes the new
// size, and the same access unit is given again. The decoder's answer to it.
int32_t CVTVDecoder::StartNewSequence(const uint8_t* data, uint32_t length, TrAvcDecFrame* frame) {
  const uint32_t timeStamp = timeStamp_, frameType = frameType_;  // this unit's
  if (frame->frameInfo->written) {
    // The picture written before the new sequence: held like the others.
    ready_ = 0;
    if (TakeTqAvcPicture(TRAVCDEC_OK, *frame->frameInfo, frame->outWidth, frame->outHeight) == TSQ_IE_OK &&
        ready_) {
      HeldPicture h;
      h.yv12.assign(pictures_, pictures_ + size_t{outWidth_} * outHeight_ * 3 / 2);
      h.width = outWidth_;
      h.height = outHeight_;
      h.timeStamp = timeStamp_;
      h.frameType = frameType_;
      held_.push_back(std::move(h));
    }
    ready_ = 0;
    frame->frameInfo->written = 0;  // taken
  }
  HoldWaitingTqAvc();
  TrAvcDecSeqInfo seq{};
  TrAvcDecStreamInfo next{0, 0, &seq};
  if (TrAvcDec_GetSequenceInfo(tqavc_, &next) != TRAVCDEC_OK) return TRAVCDEC_E_STREAM;
  spsWidth_ = next.width;
  spsHeight_ = next.height;
  cropTop_ = seq.cropTop;
  cropBottom_ = seq.cropBottom;
  seqLog2MaxFrameNum_ = seq.log2MaxFrameNum;
  seqFields_ = seq.interlaced != 0;
  refFrames_ = std::max(refFrames_, seq.numRefFrames);
  const uint32_t width = RoundUp16(std::max<uint32_t>(width_, static_cast<uint32_t>(spsWidth_)));
  const uint32_t height = RoundUp16(std::max<uint32_t>(height_, static_cast<uint32_t>(spsHeight_)));
  if (width != bufWidth_ || height != bufHeight_) {
    Plat_AlignedFree(pictures_);
    pictures_ = nullptr;
    Plat_AlignedFree(scratch_);
    scratch_ = nullptr;
    if (!AllocatePictures(width, height)) return TRAVCDEC_E_MEMORY;
  }
  timeStamp_ = timeStamp;
  frameType_ = frameType;
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  frame->plane[0] = pictures_;
  frame->plane[1] = pictures_ + luma * 5 / 4;
  frame->plane[2] = pictures_ + luma;
  frame->data = data;
  frame->length = static_cast<int32_t>(length);
  return TrAvcDec_DecodeFrame(tqavc_, frame);
}

// Whether an access unit starts a frame (a frame picture, or a first field):
// the second field of a pair, in a unit of its own, brings no time of its
// own (its frame leaves once, at its first field's time).
bool CVTVDecoder::StartsFrames(const uint8_t* data, uint32_t length) {
  bool starts = false;
  ForEachUnit(data, length, [&](const AvcNalUnit& u) {
    SliceStart s;
    if ((u.type != 1 && u.type != 5) || !ReadSliceStart(u.nal, u.length, seqLog2MaxFrameNum_, seqFields_, &s)) {
      return true;
    }
    if (s.field && pendingField_ && s.frameNum == pendingFrameNum_ && s.bottom != pendingBottom_) {
      pendingField_ = false;  // the second field of the pair
      return true;
    }
    starts = true;
    pendingField_ = s.field;
    pendingFrameNum_ = s.frameNum;
    pendingBottom_ = s.bottom;
    return true;
  });
  return starts;
}

// Takes the picture a decode or drain call wrote: its time and frame type
// are the earliest waiting ones; it is packed to the visible size. Only a
// picture decoded whole is handed out. A call that wrote none answers
// TSQ_IE_NO_DECODER (its picture may wait for its turn), unless pictures a
// closed decoder held are there to be handed out.
TsqResult CVTVDecoder::TakeTqAvcPicture(int32_t result, const TrAvcDecFrameInfo& info, int32_t outWidth,
                                        int32_t outHeight) {
  if (!info.written) return result == TRAVCDEC_NOTHING && !held_.empty() ? TSQ_IE_OK : TSQ_IE_NO_DECODER;
  if (!tqavcTimes_.empty()) {
    auto earliest = std::min_element(tqavcTimes_.begin(), tqavcTimes_.end(),
                                     [](const PendingTime& a, const PendingTime& b) {
                                       return a.epoch != b.epoch ? a.epoch < b.epoch : a.timeStamp < b.timeStamp;
                                     });
    timeStamp_ = earliest->timeStamp;
    frameType_ = earliest->frameType;
    tqavcTimes_.erase(earliest);
  }
  if (result != TRAVCDEC_OK) return TSQ_IE_NO_DECODER;
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  const uint32_t pitch = static_cast<uint32_t>(outWidth), rows = static_cast<uint32_t>(outHeight);
  const uint32_t crop = static_cast<uint32_t>(std::max(cropTop_, 0) + std::max(cropBottom_, 0));
  if (pitch == 0 || pitch > bufWidth_ || rows > bufHeight_ || crop >= rows) return TSQ_IE_NO_DECODER;
  const uint32_t width = pitch & ~1u, height = (rows - crop) & ~1u;
  if (width == 0 || height == 0) return TSQ_IE_NO_DECODER;
  // A picture written as two stacked fields is woven into frame order.
  const bool fieldPair = info.interlaced != 0;
  if (fieldPair && !scratch_) {
    scratch_ = static_cast<uint8_t*>(Plat_AlignedAlloc(luma * 3 / 2, kAlign));
    if (!scratch_) return TSQ_IE_NO_MEMORY;
  }
  const TsqPlaneView src[3] = {{0, pitch, rows}, {luma, pitch / 2, rows / 2}, {luma * 5 / 4, pitch / 2, rows / 2}};
  TsqPackPicture(pictures_, src, static_cast<uint32_t>(std::max(cropTop_, 0)), width, height, fieldPair, scratch_);
  interlaceFlag_ = static_cast<uint16_t>(fieldPair ? 1 : 0);
  outWidth_ = width;
  outHeight_ = height;
  ready_ = 1;
  return TSQ_IE_OK;
}

// Moves every picture the decoder still holds, in display order, into the
// held list (before the decoder closes, or at the end of the stream).
void CVTVDecoder::HoldWaitingTqAvc() {
  if (!tqavc_) return;
  const uint32_t readyBefore = ready_;
  const uint32_t timeBefore = timeStamp_, typeBefore = frameType_;
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  for (;;) {
    TrAvcDecFrameInfo info{};
    TrAvcDecFrame frame{};
    frame.plane[0] = pictures_;
    frame.plane[1] = pictures_ + luma * 5 / 4;
    frame.plane[2] = pictures_ + luma;
    frame.frameInfo = &info;
    const int32_t r = TrAvcDec_Drain(tqavc_, &frame);
    if (r != TRAVCDEC_OK && r != TRAVCDEC_E_STREAM) break;
    ready_ = 0;
    if (TakeTqAvcPicture(r, info, frame.outWidth, frame.outHeight) != TSQ_IE_OK || ready_ == 0) continue;
    HeldPicture h;
    h.yv12.assign(pictures_, pictures_ + size_t{outWidth_} * outHeight_ * 3 / 2);
    h.width = outWidth_;
    h.height = outHeight_;
    h.timeStamp = timeStamp_;
    h.frameType = frameType_;
    held_.push_back(std::move(h));
  }
  ready_ = readyBefore;
  timeStamp_ = timeBefore;
  frameType_ = typeBefore;
  tqavcTimes_.clear();
  pendingField_ = false;
}

// Tansoq's decoder refused the stream (fields, macroblock-adaptive
// frame/field coding, a tool it does not decode): its sequence parameter set
// is marked, and Gorvel's decoder takes the stream, at once when this is a
// key frame (it decodes the same access unit), else from the next key frame.
TsqResult CVTVDecoder::FallBackToGorvel(const uint8_t* data, uint32_t length) {
  refusedSps_ = sps_;
  useTqAvc_ = false;
  reopen_ = true;
  if (frameType_ != TSQ_FRAME_I) return TSQ_IE_NO_DECODER;
  HoldWaitingTqAvc();
  TsqResult r = ReadSequenceParameterSet(data, length);
  if (r != TSQ_IE_OK) return r;
  r = Open(data, length);
  if (r != TSQ_IE_OK) return r;
  reopen_ = false;
  return DecodeAvc(data, length);
}

// The JPEG decoder writes packed planes of the picture's own size (rounded
// down to even); the buffer is laid out for that size.
TsqResult CVTVDecoder::OpenMjpeg(const uint8_t* data, uint32_t length) {
  if (length == 0) return TSQ_IE_BAD_ARG;
  MJPEGDEC_SAMPLING_INFO sampling{};
  MJPEGDEC_STREAM_INFO info{0, 0, &sampling};
  if (MJPEGDEC_GetStreamInfo(data, static_cast<int32_t>(length), &info) != MJPEGDEC_OK) return TSQ_IE_NO_DECODER;
  MJPEGDEC_PARAM p{};
  p.width = static_cast<int32_t>(info.width);
  p.height = static_cast<int32_t>(info.height);
  p.sampling = &sampling;
  if (MJPEGDEC_GetMemSize(&p) != MJPEGDEC_OK) return TSQ_IE_NO_DECODER;
  mjpegMemory_ = Plat_AlignedAlloc(p.size, kAlign);
  const uint32_t width = info.width & ~1u, height = info.height & ~1u;
  if (!mjpegMemory_ || width == 0 || height == 0 || !AllocatePictures(width, height)) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  p.memory = static_cast<uint8_t*>(mjpegMemory_);
  void* handle = nullptr;
  if (MJPEGDEC_Create(&p, &handle) != MJPEGDEC_OK || !handle) {
    Release();
    return TSQ_IE_NO_DECODER;
  }
  mjpeg_ = handle;
  open_ = true;
  return TSQ_IE_OK;
}

TsqResult CVTVDecoder::DecodeMjpeg(const uint8_t* data, uint32_t length) {
  if (length == 0) return TSQ_IE_NO_DECODER;
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  MJPEGDEC_IO io{};
  io.plane[0] = pictures_;
  io.plane[1] = pictures_ + luma * 5 / 4;
  io.plane[2] = pictures_ + luma;
  io.data = data;
  io.length = static_cast<int32_t>(length);
  const int32_t r = MJPEGDEC_Decode(mjpeg_, &io);
  if (r == MJPEGDEC_E_SIZE) reopen_ = true;  // a picture of another size: the next key frame re-opens
  if (r != MJPEGDEC_OK) return TSQ_IE_NO_DECODER;
  outWidth_ = bufWidth_;
  outHeight_ = bufHeight_;
  ready_ = 1;
  return TSQ_IE_OK;
}

// The size comes from the layer header, which a key frame carries in front
// of its VOP; the decoder writes packed planes of that size.
TsqResult CVTVDecoder::OpenMpeg4(const uint8_t* data, uint32_t length) {
  MPEG4DEC_STREAM_INFO info{0, 0, nullptr};
  if (MPEG4DEC_GetStreamInfo(data, static_cast<int32_t>(length), &info) != MPEG4DEC_OK) return TSQ_IE_NO_DECODER;
  // Odd sizes would leave chroma rows of another length than YV12's.
  const uint32_t width = static_cast<uint32_t>(info.width), height = static_cast<uint32_t>(info.height);
  if (width == 0 || height == 0 || (width | height) & 1) return TSQ_IE_NO_DECODER;
  MPEG4DEC_PARAM p{nullptr, 0, info.width, info.height};
  if (MPEG4DEC_GetMemSize(&p) != MPEG4DEC_OK) return TSQ_IE_NO_DECODER;
  mpeg4Memory_ = Plat_AlignedAlloc(static_cast<size_t>(p.size), kAlign);
  if (!mpeg4Memory_ || !AllocatePictures(width, height)) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  p.memory = static_cast<uint8_t*>(mpeg4Memory_);
  Mpeg4DecContext* handle = nullptr;
  if (MPEG4DEC_Create(&p, &handle) != MPEG4DEC_OK || !handle) {
    Release();
    return TSQ_IE_NO_DECODER;
  }
  mpeg4_ = handle;
  open_ = true;
  return TSQ_IE_OK;
}

TsqResult CVTVDecoder::DecodeMpeg4(const uint8_t* data, uint32_t length) {
  static const uint8_t kEndOfSequence[4] = {0x00, 0x00, 0x01, 0xB1};
  const bool end = length == 4 && std::memcmp(data, kEndOfSequence, 4) == 0;
  if (length == 0) return TSQ_IE_NO_DECODER;
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  MPEG4DEC_IO io{};
  io.plane[0][0] = pictures_;
  io.plane[0][1] = pictures_ + luma * 5 / 4;  // U after V, as YV12 keeps them
  io.plane[0][2] = pictures_ + luma;
  io.data = data;
  io.length = static_cast<int32_t>(length);
  const int32_t r = end ? MPEG4DEC_Flush(mpeg4_, &io) : MPEG4DEC_Decode(mpeg4_, &io);
  if (!end && r == MPEG4DEC_OK) {
    if (mpeg4Times_.size() >= 16) mpeg4Times_.erase(mpeg4Times_.begin());  // a stream that never gives them back
    mpeg4Times_.push_back(timeStamp_);
  }
  if (r != MPEG4DEC_OK || !io.picture) return r == MPEG4DEC_OK ? TSQ_IE_OK : TSQ_IE_NO_DECODER;
  if (!mpeg4Times_.empty()) {
    auto earliest = std::min_element(mpeg4Times_.begin(), mpeg4Times_.end());
    timeStamp_ = *earliest;
    mpeg4Times_.erase(earliest);
  }
  frameType_ = io.vopType == 0 ? TSQ_FRAME_I : io.vopType == 2 ? TSQ_FRAME_B : TSQ_FRAME_P;
  outWidth_ = bufWidth_;
  outHeight_ = bufHeight_;
  ready_ = 1;
  return TSQ_IE_OK;
}

// The size comes from the sequence header that a key frame carries in front
// of its picture (else from the frame's description); the decoder is made
// for it and writes packed planes of that size.
TsqResult CVTVDecoder::OpenMpeg2(const uint8_t* data, uint32_t length) {
  uint32_t width = width_, height = height_;
  Mpeg2SequenceSize(data, length, &width, &height);
  // Odd sizes would leave chroma rows of another length than YV12's.
  if (width == 0 || height == 0 || (width | height) & 1 || width > TRMPEG2DEC_MAX_WIDTH ||
      height > TRMPEG2DEC_MAX_HEIGHT) {
    return TSQ_IE_NO_DECODER;
  }
  TrMpeg2DecParam p{nullptr, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  if (TrMpeg2Dec_GetMemSize(&p) != TRMPEG2DEC_OK) return TSQ_IE_NO_DECODER;
  mpeg2Memory_ = Plat_AlignedAlloc(p.memorySize, kAlign);
  if (!mpeg2Memory_ || !AllocatePictures(width, height)) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  p.memory = mpeg2Memory_;
  TrMpeg2DecContext* handle = nullptr;
  if (TrMpeg2Dec_Create(&p, &handle) != TRMPEG2DEC_OK || !handle) {
    Release();
    return TSQ_IE_NO_DECODER;
  }
  mpeg2_ = handle;
  mpeg2Width_ = width;
  mpeg2Height_ = height;
  open_ = true;
  return TSQ_IE_OK;
}

// One coded picture (or field) per frame; a call that gives no picture (a
// first field, headers only, a damaged picture, a picture without its
// references) leaves nothing ready and the decoder open.
TsqResult CVTVDecoder::DecodeMpeg2(const uint8_t* data, uint32_t length) {
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  TrMpeg2DecIo io{};
  io.plane[0][0] = pictures_;
  io.plane[0][1] = pictures_ + luma * 5 / 4;  // U after V, as YV12 keeps them
  io.plane[0][2] = pictures_ + luma;
  io.data = data;
  io.length = static_cast<int32_t>(length);
  if (TrMpeg2Dec_Decode(mpeg2_, &io) != TRMPEG2DEC_OK) return TSQ_IE_NO_DECODER;
  outWidth_ = bufWidth_;
  outHeight_ = bufHeight_;
  ready_ = 1;
  return TSQ_IE_OK;
}

TsqResult CVTVDecoder::OpenQuillon() {
  const float fps = settings_.frameRate;
  if (settings_.bitrate == 0 || settings_.width == 0 || settings_.height == 0 || !(fps >= 0.0625f && fps <= 500.0f)) {
    return TSQ_IE_BAD_ARG;
  }
  const uint64_t picture = uint64_t{settings_.width} * settings_.height * 3 / 2;
  const uint64_t perFrame = static_cast<uint64_t>(static_cast<double>(settings_.bitrate) * 128.0 / fps);
  const uint64_t capacity = std::max(picture, perFrame);
  if (capacity > kTsqMaxDecodeInput * 2ull) return TSQ_IE_BAD_ARG;
  qlnOutput_ = static_cast<uint8_t*>(Plat_AlignedAlloc(capacity, kAlign));
  if (!qlnOutput_) return TSQ_IE_NO_MEMORY;
  qlnCapacity_ = static_cast<uint32_t>(capacity);

  QlnInitParam param{};
  uint32_t* w = param.words;
  w[0] = 1;
  w[1] = 1;
  w[2] = std::max<uint32_t>(1, static_cast<uint32_t>(fps));
  w[3] = settings_.bitrate;
  w[4] = settings_.width;
  w[5] = settings_.height;
  w[6] = 25;
  w[8] = 7;
  w[9] = 4;
  w[11] = 1;
  w[14] = 200;
  w[20] = 2048;
  w[21] = 2048;
  w[31] = 32;
  if (settings_.codec != TSQ_VIDEO_H264) return TSQ_IE_UNSUPPORTED;
  if (!qlnCreate_ || !qlnInit_ || !qlnTranscode_) return TSQ_IE_NOT_READY;
  void* handle = nullptr;
  if (qlnCreate_(&handle) != 1) return TSQ_IE_NO_DECODER;
  qlnHandle_ = handle;
  qlnCreated_ = true;
  if (qlnInit_(handle, &param) != 1) return TSQ_IE_NO_DECODER;
  open_ = true;
  return TSQ_IE_OK;
}

TsqResult CVTVDecoder::Transcode(const uint8_t* data, uint32_t length) {
  if (!qlnTranscode_) return TSQ_IE_NO_DECODER;
  QlnFrameIo io{};
  io.outputCapacity = qlnCapacity_;
  io.inputLength = length;
  io.output = qlnOutput_;
  io.input = data;
  // An access unit longer than the buffer it was written into is refused.
  if (qlnTranscode_(qlnHandle_, &io) != 1 || io.outputLength > qlnCapacity_) return TSQ_IE_NO_DECODER;
  uint32_t outLength = io.outputLength;
  ES_FRAME_INFO info{};
  const bool key = ESParse_GetFrameInfo(ES_CODEC_H264, qlnOutput_, outLength, &info) == ES_OK &&
                   info.frameType == ES_FRAME_I;
  qlnFrameType_ = key ? TSQ_FRAME_I : TSQ_FRAME_P;
  if (!key) {
    // A P access unit starts at its first reference slice: what comes before
    // it (delimiters, parameter sets, messages) is cut.
    auto isSlice = [&](size_t at, size_t code) {
      if (at + code >= outLength) return false;
      for (size_t i = 0; i + 1 < code; ++i) {
        if (qlnOutput_[at + i] != 0) return false;
      }
      const uint8_t header = qlnOutput_[at + code];
      return qlnOutput_[at + code - 1] == 1 && (header == 0x21 || header == 0x41 || header == 0x61);
    };
    size_t cut = outLength;
    for (const size_t code : {size_t{4}, size_t{3}}) {
      for (size_t at = 0; at + code < outLength && cut == outLength; ++at) {
        if (isSlice(at, code)) cut = at;
      }
      if (cut != outLength) break;
    }
    if (cut != outLength && cut > 0) {
      std::memmove(qlnOutput_, qlnOutput_ + cut, outLength - cut);
      outLength -= static_cast<uint32_t>(cut);
    }
  }
  qlnLength_ = outLength;
  ready_ = 1;
  return TSQ_IE_OK;
}

TsqResult CVTVDecoder::GetOutput(TsqDecodeOutput* out, const uint8_t** data, uint32_t* length) {
  if (!out || !data || !length) return TSQ_IE_BAD_ARG;
  *data = nullptr;
  *length = 0;
  if (!held_.empty() && mode_ == kTsqDecodeNormal) {
    // A picture a decoder still held when it closed or the stream ended.
    out_ = std::move(held_.front());
    held_.erase(held_.begin());
    if (!(frameRate_ >= 0.0625f && frameRate_ <= 500.0f)) frameRate_ = 25.0f;
    out->kind = kTsqKindRawVideo;
    out->timeStamp = out_.timeStamp;
    out->video.frameType = out_.frameType;
    out->video.width = static_cast<uint16_t>(out_.width);
    out->video.height = static_cast<uint16_t>(out_.height);
    out->video.frameRate = frameRate_;
    out->video.interlaceWord = 0;
    *data = out_.yv12.data();
    *length = static_cast<uint32_t>(out_.yv12.size());
    return TSQ_IE_OK;
  }
  if (ready_ == 0) return TSQ_IE_NO_DECODER;
  // Every decoder here delivers at most one picture per frame, so the picture
  // handed out is always the first of the buffer, at the frame's own time
  // stamp (for Tansoq's H.264 decoder: the stamp that picture's frame had).
  if (!(frameRate_ >= 0.0625f && frameRate_ <= 500.0f)) frameRate_ = 25.0f;
  out->timeStamp = timeStamp_;
  out->video.frameType = frameType_;
  if (mode_ == kTsqDecodeQuillon) {
    out->kind = kTsqKindCodedH264;
    out->video.width = settings_.width;
    out->video.height = settings_.height;
    out->video.frameRate = settings_.frameRate;
    out->video.frameType = qlnFrameType_;
    *data = qlnOutput_;
    *length = qlnLength_;
  } else {
    // No deinterlacer is built in: interlaced pictures go out as decoded
    // (field pairs already woven into frame order).
    out->kind = kTsqKindRawVideo;
    out->video.width = static_cast<uint16_t>(outWidth_);
    out->video.height = static_cast<uint16_t>(outHeight_);
    out->video.frameRate = frameRate_;
    *data = pictures_;
    *length = outWidth_ * outHeight_ * 3 / 2;
  }
  out->video.interlaceWord = 0;
  --ready_;
  return TSQ_IE_OK;
}
