// The video codec decoders' picture buffer, and the MJPEG, MPEG-4 Part 2,
// MPEG-2 and older H.264 decoders: each writes packed planes of the
// picture's size straight into the buffer.
#include <algorithm>
#include <climits>
#include <cstring>

#include "mjpeg_dec.h"
#include "plat.h"
#include "session/video_codecs.h"
#include "session/video_units.h"

namespace {

constexpr uint32_t kAlign = 64;

// The picture size of the first MPEG-2 sequence header in data; false
// without one.
bool Mpeg2SequenceSize(const uint8_t* d, size_t n, uint32_t* width, uint32_t* height) {
  bool found = false;
  TsqForEachUnit(d, n, [&](const AvcNalUnit& u) {
    if (u.nal[0] != 0xB3 || u.nal + 4 > d + n) return true;
    *width = uint32_t{u.nal[1]} << 4 | u.nal[2] >> 4;
    *height = uint32_t{u.nal[2] & 15u} << 8 | u.nal[3];
    found = true;
    return false;
  });
  return found;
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

CVideoCodec::~CVideoCodec() { CVideoCodec::Release(); }

void CVideoCodec::Release() {
  Plat_AlignedFree(pictures_);
  pictures_ = nullptr;
  Plat_AlignedFree(scratch_);
  scratch_ = nullptr;
  bufWidth_ = bufHeight_ = 0;
  pictureStride_ = 0;
  pictureCount_ = 1;
  frame_.open = false;
  frame_.ready = 0;
}

bool CVideoCodec::AllocatePictures(uint32_t width, uint32_t height) {
  const size_t size = size_t{width} * height * 3 / 2;
  pictures_ = static_cast<uint8_t*>(Plat_AlignedAlloc(size, kAlign));
  if (!pictures_) return false;
  bufWidth_ = width;
  bufHeight_ = height;
  pictureStride_ = size;
  return true;
}

void CVideoCodec::WholeBufferReady() {
  outWidth_ = bufWidth_;
  outHeight_ = bufHeight_;
  frame_.ready = 1;
}

void CMjpegVideoCodec::Release() {
  mjpeg_ = nullptr;
  Plat_AlignedFree(mjpegMemory_);
  mjpegMemory_ = nullptr;
  CVideoCodec::Release();
}

void CMpeg4VideoCodec::Release() {
  mpeg4_ = nullptr;
  Plat_AlignedFree(mpeg4Memory_);
  mpeg4Memory_ = nullptr;
  mpeg4Times_.clear();
  CVideoCodec::Release();
}

void CMpeg2VideoCodec::Release() {
  mpeg2_ = nullptr;
  Plat_AlignedFree(mpeg2Memory_);
  mpeg2Memory_ = nullptr;
  mpeg2Width_ = mpeg2Height_ = 0;
  interlaced_ = false;
  CVideoCodec::Release();
}

TsqResult CMpeg2VideoCodec::ReadKeyFrame(const uint8_t* data, uint32_t length) {
  uint32_t width = 0, height = 0;
  if (mpeg2_ && Mpeg2SequenceSize(data, length, &width, &height) && (width != mpeg2Width_ || height != mpeg2Height_)) {
    frame_.reopen = true;
  }
  return TSQ_IE_OK;
}

// The JPEG decoder writes packed planes of the picture's own size (rounded
// down to even); the buffer is laid out for that size.
TsqResult CMjpegVideoCodec::Open(const uint8_t* data, uint32_t length) {
  Release();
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
  frame_.open = true;
  return TSQ_IE_OK;
}

TsqResult CMjpegVideoCodec::Decode(const uint8_t* data, uint32_t length) {
  if (length == 0) return TSQ_IE_NO_DECODER;
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  MJPEGDEC_IO io{};
  io.plane[0] = pictures_;
  io.plane[1] = pictures_ + luma * 5 / 4;
  io.plane[2] = pictures_ + luma;
  io.data = data;
  io.length = static_cast<int32_t>(length);
  const int32_t r = MJPEGDEC_Decode(mjpeg_, &io);
  if (r == MJPEGDEC_E_SIZE) frame_.reopen = true;  // a picture of another size: the next key frame re-opens
  if (r != MJPEGDEC_OK) return TSQ_IE_NO_DECODER;
  WholeBufferReady();
  return TSQ_IE_OK;
}

// The size comes from the layer header, which a key frame carries in front
// of its VOP; the decoder writes packed planes of that size.
TsqResult CMpeg4VideoCodec::Open(const uint8_t* data, uint32_t length) {
  Release();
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
  frame_.open = true;
  return TSQ_IE_OK;
}

TsqResult CMpeg4VideoCodec::Decode(const uint8_t* data, uint32_t length) {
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
    mpeg4Times_.push_back(frame_.timeStamp);
  }
  if (r != MPEG4DEC_OK || !io.picture) return r == MPEG4DEC_OK ? TSQ_IE_OK : TSQ_IE_NO_DECODER;
  if (!mpeg4Times_.empty()) {
    auto earliest = std::min_element(mpeg4Times_.begin(), mpeg4Times_.end());
    frame_.timeStamp = *earliest;
    mpeg4Times_.erase(earliest);
  }
  frame_.frameType = io.vopType == 0 ? TSQ_FRAME_I : io.vopType == 2 ? TSQ_FRAME_B : TSQ_FRAME_P;
  WholeBufferReady();
  return TSQ_IE_OK;
}

// The size comes from the sequence header that a key frame carries in front
// of its picture (else from the frame's description); the decoder is made
// for it and writes packed planes of that size.
TsqResult CMpeg2VideoCodec::Open(const uint8_t* data, uint32_t length) {
  Release();
  uint32_t width = frame_.width, height = frame_.height;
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
  interlaced_ = frame_.interlaceFlag != 0;
  frame_.open = true;
  return TSQ_IE_OK;
}

// One coded picture (or field) per frame; a call that gives no picture (a
// first field, headers only, a damaged picture, a picture without its
// references) leaves nothing ready and the decoder open.
TsqResult CMpeg2VideoCodec::Decode(const uint8_t* data, uint32_t length) {
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  TrMpeg2DecIo io{};
  io.plane[0][0] = pictures_;
  io.plane[0][1] = pictures_ + luma * 5 / 4;  // U after V, as YV12 keeps them
  io.plane[0][2] = pictures_ + luma;
  io.data = data;
  io.length = static_cast<int32_t>(length);
  const int32_t r = TrMpeg2Dec_Decode(mpeg2_, &io);
  // A format the decoder does not decode (chroma other than 4:2:0, scalable
  // extensions) is no damage of the stream.
  if (r == TRMPEG2DEC_E_UNSUPPORTED) return TSQ_IE_UNSUPPORTED;
  if (r != TRMPEG2DEC_OK) return TSQ_IE_NO_DECODER;
  WholeBufferReady();
  return TSQ_IE_OK;
}


void CVtr264VideoCodec::Release() {
  vtr_ = nullptr;
  Plat_AlignedFree(vtrMemory_);
  vtrMemory_ = nullptr;
  interlace_ = 0;
  planeV_ = planeU_ = 0;
  CVideoCodec::Release();
}

// The packets carry no stream header: the size and the interlace flag come
// from the frame's description (the own stream's group header).
TsqResult CVtr264VideoCodec::Open(const uint8_t*, uint32_t) {
  Release();
  const uint32_t width = frame_.width, height = frame_.height;
  // Odd heights would leave chroma rows of another length than YV12's.
  if (width == 0 || height == 0 || height & 1) return TSQ_IE_NO_DECODER;
  interlace_ = frame_.interlaceFlag ? 1 : 0;
  VTR264DEC_PARAM p{nullptr, 0, static_cast<int32_t>(width), static_cast<int32_t>(height), &interlace_};
  if (VTR264DEC_GetMemSize(&p) != VTR264DEC_OK) {
    interlace_ = 0;
    return TSQ_IE_NO_DECODER;
  }
  // Three pictures, each plane starting on 16 bytes.
  const size_t luma = size_t{width} * height, chroma = luma / 4;
  planeV_ = (luma + 63) & ~size_t{63};
  planeU_ = (planeV_ + chroma + 63) & ~size_t{63};
  const size_t slot = (planeU_ + chroma + 63) & ~size_t{63};
  vtrMemory_ = Plat_AlignedAlloc(p.size, kAlign);
  pictures_ = static_cast<uint8_t*>(Plat_AlignedAlloc(3 * slot, kAlign));
  if (!vtrMemory_ || !pictures_) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  bufWidth_ = width;
  bufHeight_ = height;
  pictureStride_ = slot;
  p.memory = vtrMemory_;
  VTR264DEC_HANDLE handle = nullptr;
  if (VTR264DEC_Create(&p, &handle) != VTR264DEC_OK || !handle) {
    Release();
    return TSQ_IE_NO_DECODER;
  }
  vtr_ = handle;
  frame_.open = true;
  return TSQ_IE_OK;
}

// Every picture of the packet into its slot, then packed to YV12 of the
// picture's size in place (V behind the luma, U behind V).
TsqResult CVtr264VideoCodec::Decode(const uint8_t* data, uint32_t length) {
  if (length == 0 || length > static_cast<uint32_t>(INT32_MAX)) return TSQ_IE_NO_DECODER;
  VTR264DEC_FRAME_INFO info{frame_.frameType, 0, 0};
  VTR264DEC_IO io{};
  for (int s = 0; s < 3; ++s) {
    uint8_t* base = pictures_ + s * pictureStride_;
    io.slot[s][0] = base;
    io.slot[s][1] = base + planeU_;
    io.slot[s][2] = base + planeV_;
  }
  io.data = data;
  io.length = static_cast<int32_t>(length);
  io.frameInfo = &info;
  if (VTR264DEC_Decode(vtr_, &io) != VTR264DEC_OK || info.pictures < 1 || info.pictures > 3) {
    return TSQ_IE_NO_DECODER;
  }
  const size_t luma = size_t{bufWidth_} * bufHeight_, chroma = luma / 4;
  for (int s = 0; s < info.pictures; ++s) {
    uint8_t* base = pictures_ + s * pictureStride_;
    // Each destination lies at or before its source, and V moves first.
    if (planeV_ != luma) std::memmove(base + luma, base + planeV_, chroma);
    if (planeU_ != luma + chroma) std::memmove(base + luma + chroma, base + planeU_, chroma);
  }
  outWidth_ = bufWidth_;
  outHeight_ = bufHeight_;
  pictureCount_ = static_cast<uint32_t>(info.pictures);
  frame_.ready = pictureCount_;
  return TSQ_IE_OK;
}
