// The own block-stream muxer.
#include "mux/vtr_muxer.h"

#include <cstring>

#include "formats/own_container.h"
#include "plat.h"

namespace {

// True when the frame bytes already begin with a block header of the format
// (frames that came from an own block stream carry their own).
bool StartsWithBlockHeader(const uint8_t* data, uint32_t len) {
  if (len <= formats::kBlockHeaderSize) return false;
  const uint16_t type = formats::LoadLE16(data);
  const uint32_t length = formats::LoadLE32(data + 16);
  if (type == formats::kBlockAudio || type == formats::kBlockAudio2) return length <= 1024;
  if (type >= formats::kBlockPictureI && type <= formats::kBlockPictureB) return true;
  if (type == 0x2001 || type == 0x2002 || (type >= 0x3001 && type <= 0x3003)) return length <= 5120;
  return false;
}

// The frame-rate field: whole frames per second over the base.
uint32_t RateCode(float rate) {
  if (!(rate >= 0.0625f)) return formats::kFrameRateBase + 25;
  if (rate < 1.0f) return formats::kFrameRateBase + 1;
  if (rate > 65535.0f) rate = 65535.0f;
  return formats::kFrameRateBase + static_cast<uint32_t>(rate);
}

}  // namespace

CVTRMuxer::~CVTRMuxer() { Plat_AlignedFree(buffer_); }

TsqResult CVTRMuxer::InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) {
  if (!frame || !data) return TSQ_IE_BAD_ARG;
  length_ = waiting_ = 0;
  keyFrame_ = 0;
  const uint32_t type = frame->frameType;
  const bool audio = type == TSQ_FRAME_AUDIO || type == TSQ_FRAME_AUDIO2;
  if (type != TSQ_FRAME_I && type != TSQ_FRAME_P && type != TSQ_FRAME_B && !audio) return TSQ_IE_UNSUPPORTED;
  if (!buffer_) buffer_ = static_cast<uint8_t*>(Plat_AlignedAlloc(kVtrPacketBytes, 32));
  if (!buffer_) return TSQ_IE_NO_MEMORY;

  const bool groupHeader = type != TSQ_FRAME_B;
  const bool blockHeader = audio || !StartsWithBlockHeader(data, len);
  const uint64_t total = (groupHeader ? formats::kGroupHeaderSize : 0) +
                         (blockHeader ? formats::kBlockHeaderSize : 0) + uint64_t{len};
  if (total > kVtrPacketBytes) return TSQ_IE_FULL;

  uint32_t at = 0;
  if (groupHeader) {
    formats::OwnGroupHeader g{};
    g.start = formats::kGroupStart;
    g.frameNumber = frame->frameNumber + formats::kFrameNumberBase;
    // Sixty-fourths of a second over the same base as the frame number,
    // rounded to the nearest: a stream read back and written again then
    // keeps every picture's tick instead of losing up to one each pass.
    g.timeStamp = static_cast<uint32_t>((uint64_t{frame->timeStamp} * 64 + 500) / 1000) + 0x1000;
    g.kind = audio ? formats::kGroupAudio : formats::kGroupVideo;
    g.blockCount = formats::kGroupCountBase + 1;
    g.resolution = static_cast<uint32_t>(frame->width) | static_cast<uint32_t>(frame->height) << 16;
    g.frameType = audio ? TSQ_FRAME_AUDIO : type;
    g.frameRate = RateCode(frame->frameRate);
    // Capture millisecond at +34 (the u16 at +32 stays 0).
    g.reserved[2] = static_cast<uint8_t>(frame->captureTime[7]);
    g.reserved[3] = static_cast<uint8_t>(frame->captureTime[7] >> 8);
    const uint16_t* t = frame->captureTime;
    if (!audio && t[0] >= 2000) {
      g.absoluteTime = formats::PackAbsoluteTime({t[0], static_cast<uint8_t>(t[1]), static_cast<uint8_t>(t[3]),
                                                  static_cast<uint8_t>(t[4]), static_cast<uint8_t>(t[5]),
                                                  static_cast<uint8_t>(t[6])});
    }
    formats::WriteGroupHeader(g, buffer_);
    at += formats::kGroupHeaderSize;
  }
  if (blockHeader) {
    formats::OwnBlockHeader b{};
    b.type = audio                  ? formats::kBlockAudio
             : type == TSQ_FRAME_I ? formats::kBlockPictureI
             : type == TSQ_FRAME_P ? formats::kBlockPictureP
                                   : formats::kBlockPictureB;
    b.reserved[0] = 7;  // the u16 at +2
    uint32_t flags = 0;
    if (!audio && frame->videoCodec == TSQ_VIDEO_H264) flags = frame->videoFlag ? 0x35 : 0x15;
    formats::StoreLE32(b.reserved + 6, flags);  // +8
    b.reserved[10] = 0x0F;                      // +12
    b.reserved[11] = 0x02;                      // +13
    b.length = len;
    formats::WriteBlockHeader(b, buffer_ + at);
    at += formats::kBlockHeaderSize;
  }
  std::memcpy(buffer_ + at, data, len);
  length_ = waiting_ = at + len;
  dataType_ = audio ? 2 : 1;
  keyFrame_ = type == TSQ_FRAME_I ? 1 : 0;
  timeStamp_ = frame->timeStamp;
  return TSQ_IE_OK;
}

TsqResult CVTRMuxer::GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len) {
  if (!out) return TSQ_IE_BAD_ARG;
  if (!waiting_ || !data || !len) return TSQ_IE_NOT_READY;
  out->key = 0;
  out->dataType = dataType_;
  out->keyFrame = keyFrame_;
  out->timeStamp = timeStamp_;
  *data = buffer_;
  *len = length_;
  waiting_ = 0;
  return TSQ_IE_OK;
}
