#include "session/iso_splitter.h"

#include <cstring>

#include "es_parse.h"
#include "session/tsq_records.h"

namespace {

constexpr size_t kAlign = 64;
// MPEG-2 stream-type numbers of the kinds of sample taken.
constexpr uint32_t kKindH264 = 27;
constexpr uint32_t kKindMpeg4 = 16;
constexpr uint32_t kKindAac = 15;

uint32_t KindOf(uint32_t isoCodec) {
  switch (isoCodec) {
    case kIsoCodecH264: return kKindH264;
    case kIsoCodecMpeg4: return kKindMpeg4;
    case kIsoCodecAac: return kKindAac;
    default: return 0;
  }
}

// The demultiplexer's codes share their numbers with the session's internal
// codes (ISODEMUX_ERR_READ is TSQ_IE_MORE_DATA's number): each one is given
// the session's meaning here, and none passes on as it is.
uint32_t SessionCode(int32_t demuxCode) {
  switch (demuxCode) {
    case ISODEMUX_OK: return TSQ_IE_OK;
    case ISODEMUX_ERR_ARGUMENT: return TSQ_IE_BAD_ARG;
    default: return TSQ_IE_DEMUX;  // cannot be opened or read, damaged tables
  }
}

}  // namespace

CISOSplitter::~CISOSplitter() {
  CloseFile();
  Plat_AlignedFree(path_);
  Plat_AlignedFree(readBuffer_);
  Plat_AlignedFree(frameBuffer_);
}

void CISOSplitter::CloseFile() {
  if (handle_) ISODEMUX_Destroy(handle_);
  handle_ = nullptr;
  Plat_AlignedFree(memory_);
  memory_ = nullptr;
  param_ = ISODEMUX_PARAM{};
  frameLength_ = 0;
  lastSample_ = keySeen_ = ended_ = false;
  failure_ = skipped_ = 0;
  width_ = height_ = interlaced_ = 0;
  videoLead_ = 0;
}

uint32_t CISOSplitter::InputData(const TsqStreamDesc*, const uint8_t* data, int len, int*) {
  if (!data) return TSQ_IE_BAD_ARG;
  size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  if (n > kTsqPathBytes - 1) n = kTsqPathBytes - 1;
  n = strnlen(reinterpret_cast<const char*>(data), n);
  const bool same = handle_ && path_ && std::strlen(path_) == n && std::memcmp(path_, data, n) == 0;
  if (!same) {
    CloseFile();
    if (!path_) path_ = static_cast<char*>(Plat_AlignedAlloc(kTsqPathBytes, kAlign));
    if (!path_) return TSQ_IE_NO_MEMORY;
    std::memset(path_, 0, kTsqPathBytes);
    std::memcpy(path_, data, n);
    param_.mode = 0;
    param_.path = path_;
    uint32_t r = SessionCode(ISODEMUX_GetMemSize(&param_));
    if (r == TSQ_IE_OK) {
      memory_ = Plat_AlignedAlloc(param_.memorySize, kAlign);
      if (!memory_) r = TSQ_IE_NO_MEMORY;
    }
    if (r == TSQ_IE_OK) {
      param_.memory = memory_;
      r = SessionCode(ISODEMUX_Create(&param_, &handle_));
    }
    if (r != TSQ_IE_OK) {
      // Closed again, so that the next call with the same path tries anew.
      handle_ = nullptr;
      CloseFile();
      return r;
    }
  }
  if (!readBuffer_) readBuffer_ = static_cast<uint8_t*>(Plat_AlignedAlloc(kIsoSplitBuffer, kAlign));
  if (!frameBuffer_) frameBuffer_ = static_cast<uint8_t*>(Plat_AlignedAlloc(kIsoSplitBuffer, kAlign));
  if (!readBuffer_ || !frameBuffer_) return TSQ_IE_NO_MEMORY;
  return TSQ_IE_OK;
}

uint32_t CISOSplitter::GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) {
  if (!frame || !len || !data) return TSQ_IE_BAD_ARG;
  if (!handle_ || !readBuffer_ || !frameBuffer_ || ended_) return kSplitNoFrame;
  ISODEMUX_FRAME request{};
  request.buffer = readBuffer_;
  request.capacity = kIsoSplitBuffer;
  int32_t r = ISODEMUX_GetFrame(&request, handle_);
  // Sound of a coding no decoder here takes (PCM of a .mov file, ...) is
  // left out, as the probe leaves it out: the pictures still come.
  while (r == ISODEMUX_OK && request.sample && request.sample->codec == kIsoCodecUnknown && !request.sample->video) {
    if (request.sample->last) lastSample_ = true;
    r = ISODEMUX_GetFrame(&request, handle_);
  }
  if (r == ISODEMUX_ERR_BUFFER) {
    // The demultiplexer has moved past the sample: it is left out and
    // counted, and the next call reads on.
    ++skipped_;
    return kSplitNoFrame;
  }
  if (r != ISODEMUX_OK || !request.sample) {
    // The end, or a file that cannot be read on: a damaged table or sample
    // would fail the same way on every further call.
    ended_ = true;
    if (r != ISODEMUX_END) failure_ = TSQ_IE_DEMUX;
    return kSplitNoFrame;
  }
  const ISODEMUX_SAMPLE& s = *request.sample;
  if (s.last) lastSample_ = true;
  const uint32_t kind = KindOf(s.codec);
  if (!kind) {
    ++skipped_;
    return kSplitNoFrame;
  }
  frameLength_ = 0;
  if (s.length == 0) return TSQ_IE_BAD_ARG;
  std::memcpy(frameBuffer_, s.data, s.length);
  std::memset(frame, 0, sizeof *frame);
  if (kind == kKindAac) {
    frame->kind = 1;
    frame->frameType = TSQ_FRAME_AUDIO;
    frame->codec = TSQ_AUDIO_AAC;
    frame->numberOrFormat = (s.channels & 0xFFFF) | (s.bitsPerSample ? s.bitsPerSample : 16) << 16;
    frame->rateBits = s.sampleRate;
    // The sound that the file's edit list puts before its start (the
    // encoder's priming): decoded, so that the next frame decodes whole, but
    // not heard.
    frame->relativeNumber = s.preroll ? UINT32_MAX : s.trimFront;
  } else {
    const uint32_t codec = kind == kKindH264 ? TSQ_VIDEO_H264 : TSQ_VIDEO_MPEG4;
    ES_FRAME_INFO info{};
    if (ESParse_GetFrameInfo(codec == TSQ_VIDEO_H264 ? ES_CODEC_H264 : ES_CODEC_MPEG4, frameBuffer_, s.length,
                             &info) != ES_OK) {
      return kSplitDropped;
    }
    if (info.frameType == ES_FRAME_I) keySeen_ = true;
    if (!keySeen_) return kSplitDropped;
    if (info.frameType == ES_FRAME_I && info.width && info.height) {
      width_ = info.width;
      height_ = info.height;
      interlaced_ = info.interlaced;
    }
    frame->kind = 0;
    frame->frameType = info.frameType;
    frame->codec = codec;
    frame->width = width_;
    frame->height = height_;
    frame->field = interlaced_;
  }
  frameLength_ = s.length;
  frame->count = lastSample_ ? 1 : 0;
  frame->timeStamp = s.time;
  if (kind != kKindAac) {
    // Presentation times as the edit list sets them, moved by its lead: the
    // pictures before its start keep their order and come out of the
    // decoder below the lead (VideoLeadMs).
    videoLead_ = s.leadMs;
    const int64_t t = s.presentationMs + int64_t{s.leadMs};
    frame->timeStamp = t <= 0 ? 0 : t >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t);
  }
  *data = frameBuffer_;
  *len = static_cast<int>(frameLength_);
  return TSQ_IE_OK;
}

void CISOSplitter::GetStatus(TsqSplitterStatus* status) const {
  status->ended = ended_;
  status->error = failure_;
  status->skipped = skipped_;
}
