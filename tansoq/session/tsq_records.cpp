// Interface records: layout checks, code mapping and record completion.
#include "session/tsq_records.h"

#include <cstring>

static_assert(sizeof(TsqVideoEntry) == 20, "video entry is 20 bytes");
static_assert(sizeof(TsqAudioEntry) == 20, "audio entry is 20 bytes");
static_assert(sizeof(TsqMediaInfo) == 420, "TsqMediaInfo is 420 bytes");
static_assert(offsetof(TsqMediaInfo, video) == 16, "TsqMediaInfo layout");
static_assert(offsetof(TsqMediaInfo, audio) == 176, "TsqMediaInfo layout");
static_assert(offsetof(TsqMediaInfo, privateStreams) == 336, "TsqMediaInfo layout");
static_assert(offsetof(TsqMediaInfo, duration) == 400, "TsqMediaInfo layout");
static_assert(offsetof(TsqVideoEntry, frameRate) == 12, "video entry layout");
static_assert(offsetof(TsqAudioEntry, sampleRate) == 12, "audio entry layout");
static_assert(sizeof(TsqTargetOption) == 24, "TsqTargetOption is 24 bytes");
static_assert(sizeof(TsqMediaHeader) == 40, "TsqMediaHeader is 40 bytes");
static_assert(offsetof(TsqMediaHeader, systemFormat) == 8, "TsqMediaHeader layout");
static_assert(offsetof(TsqMediaHeader, channels) == 14, "TsqMediaHeader layout");
static_assert(offsetof(TsqMediaHeader, sampleRate) == 16, "TsqMediaHeader layout");
static_assert(offsetof(TsqMediaHeader, audioBitrate) == 20, "TsqMediaHeader layout");

uint32_t TsqMapInternalCode(uint32_t internal) {
  switch (internal) {
    case TSQ_IE_OK: return TSQ_OK;
    case TSQ_IE_UNSUPPORTED: return TSQ_E_UNSUPPORTED;
    case TSQ_IE_FULL: return TSQ_E_BUFFER_FULL;
    case TSQ_IE_BAD_ARG: return TSQ_E_ARGUMENT;
    case TSQ_IE_MORE_DATA: return TSQ_E_LAYOUT;
    case TSQ_IE_NO_MEMORY: return TSQ_E_RESOURCES;
    case TSQ_IE_STREAM: return TSQ_E_STREAM;
    case TSQ_IE_DEMUX: return TSQ_E_DEMUX;
    case TSQ_IE_NO_MUXER: return TSQ_E_MUX;
    case TSQ_IE_NO_SPACE: return TSQ_E_NO_SPACE;
    case TSQ_IE_WRITE_DENIED: return TSQ_E_WRITE_DENIED;
    case TSQ_IE_NO_DECODER: return TSQ_E_DECODE;
    case TSQ_IE_PROCESS: return TSQ_E_ENCODE;
    default: return TSQ_E_OTHER;
  }
}

uint32_t TsqNormaliseTargetOption(const TsqTargetOption* in, TsqTargetOption* out) {
  TsqTargetOption o;
  std::memset(&o, 0, sizeof o);
  if (!in) {
    o.mode = 1;
    o.quality = 60;
  } else {
    if (in->mode > 1 || in->quality < 1 || in->quality > 100) return TSQ_E_ARGUMENT;
    o.mode = in->mode;
    o.quality = in->quality >= 80 ? 79 : in->quality;
  }
  *out = o;
  return TSQ_OK;
}

void TsqNormaliseTargetCodes(TsqMediaInfo* target) {
  if (target->systemFormat == TSQ_FORMAT_MP4_A || target->systemFormat == TSQ_FORMAT_MP4_B) {
    target->systemFormat = TSQ_FORMAT_MP4;
  }
  for (TsqVideoEntry& v : target->video) {
    if (v.codec == TSQ_VIDEO_RESERVED_811 || v.codec == TSQ_VIDEO_RESERVED_813) {
      v.codec = TSQ_VIDEO_RESERVED_812;
    }
  }
}

uint32_t TsqCheckFrameData(const TsqFrameData* frame, bool* end) {
  *end = false;
  if (!frame) return TSQ_E_ARGUMENT;
  if (!frame->data) {
    if (frame->length != TSQ_FRAME_END_LENGTH) return TSQ_E_ARGUMENT;
    *end = true;
    return TSQ_OK;
  }
  return frame->length < 16 ? TSQ_E_ARGUMENT : TSQ_OK;
}

void TsqBuildMediaHeader(const TsqMediaInfo* target, TsqMediaHeader* out) {
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->magic, "IMTV", 4);
  out->systemFormat = static_cast<uint16_t>(target->systemFormat);
  out->videoCodec = static_cast<uint16_t>(target->video[0].codec);
  if (target->audioCount > 0) {
    const TsqAudioEntry& a = target->audio[0];
    out->audioCodec = static_cast<uint16_t>(a.codec);
    out->channels = static_cast<uint8_t>(a.channels);
    out->bitsPerSample = static_cast<uint8_t>(a.bitsPerSample);
    out->sampleRate = a.sampleRate;
    out->audioBitrate = a.bitrate;
  }
}

uint32_t TsqRtpPayloadType(uint32_t codec) {
  switch (codec) {
    case TSQ_VIDEO_MPEG2: return 32;
    case TSQ_VIDEO_MJPEG: return 26;
    case TSQ_AUDIO_MPEG: return 14;
    case TSQ_AUDIO_AAC: return 104;
    case TSQ_AUDIO_G711U: return 0;
    case TSQ_AUDIO_G711A: return 8;
    case TSQ_AUDIO_G7221: return 98;
    case TSQ_AUDIO_G7231: return 4;
    case TSQ_AUDIO_G726_A: return 103;
    case TSQ_AUDIO_G726_B:
    case TSQ_AUDIO_G726: return 102;
    case TSQ_AUDIO_G729: return 18;
    default: return 96;
  }
}
