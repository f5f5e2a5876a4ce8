#include "session/decoder_host.h"

#include <cstring>
#include <new>

#include "session/audio_decoder.h"
#include "session/fallback_decoder.h"
#include "session/video_decoder.h"

namespace {

bool IsVideoDecoderCodec(uint32_t codec) {
  switch (codec) {
    case TSQ_VIDEO_H264_OLD:
    case TSQ_VIDEO_MPEG2:
    case TSQ_VIDEO_MPEG4:
    case TSQ_VIDEO_MJPEG:
    case TSQ_VIDEO_H264:
      return true;
    default:
      return false;
  }
}

bool IsAudioDecoderCodec(uint32_t codec) {
  switch (codec) {
    case TSQ_AUDIO_HEADER_ONLY:
    case TSQ_AUDIO_MPEG:
    case TSQ_AUDIO_AAC:
    case TSQ_AUDIO_AMR:
    case TSQ_AUDIO_G711U:
    case TSQ_AUDIO_G711A:
    case TSQ_AUDIO_G7221:
    case TSQ_AUDIO_G7231:
    case TSQ_AUDIO_G726_A:
    case TSQ_AUDIO_G726_B:
    case TSQ_AUDIO_G726:
    case TSQ_AUDIO_G729:
      return true;
    default:
      return false;
  }
}

// Codes whose pass-through frames carry a video or an audio description.
bool IsPassVideo(uint32_t codec) {
  return IsVideoDecoderCodec(codec) || codec == TSQ_VIDEO_RESERVED_811 || codec == TSQ_VIDEO_RESERVED_812 ||
         codec == TSQ_VIDEO_RESERVED_813 || codec == 0x821u || codec == TSQ_VIDEO_RESERVED_822;
}

bool IsPassAudio(uint32_t codec) {
  return (IsAudioDecoderCodec(codec) && codec != TSQ_AUDIO_HEADER_ONLY && codec != TSQ_AUDIO_AMR &&
          codec != TSQ_AUDIO_G729) ||
         codec == TSQ_AUDIO_RESERVED_8011;
}

}  // namespace

CDecoderHost::~CDecoderHost() {
  DestroyAll();
  for (Parked& p : parked_) delete p.copy;
}

TsqResult CDecoderHost::SetParam(uint32_t type, const TsqDecodeSettings* block) {
  if (type == kTsqDecodeQuillon) {
    if (!block) return TSQ_IE_BAD_ARG;
    settings_ = *block;
    settings_.present = 1;
    mode_ = type;
    return TSQ_IE_OK;
  }
  if (type == kTsqDecodeNormal || type == kTsqDecodeRefused) {
    mode_ = type;
    return TSQ_IE_OK;
  }
  return TSQ_IE_BAD_ARG;
}

tansoq::IDecoder* CDecoderHost::GetDecoder(uint32_t key, uint32_t codec, bool create) {
  for (Slot& s : slots_) {
    if (s.decoder && s.key == key) return s.decoder;
  }
  if (!create) return nullptr;
  Slot* free = nullptr;
  for (Slot& s : slots_) {
    if (!s.decoder) {
      free = &s;
      break;
    }
  }
  if (!free) return nullptr;
  free->key = key;
  tansoq::IDecoder* decoder = nullptr;
  if (IsVideoDecoderCodec(codec)) {
    CVTVDecoder* video = new (std::nothrow) CVTVDecoder;
    if (video && video->SetParam(mode_, settings_.present ? &settings_ : nullptr) != TSQ_IE_OK) {
      delete video;
      video = nullptr;
    }
    decoder = video;
  } else if (IsAudioDecoderCodec(codec)) {
    decoder = new (std::nothrow) CVTADecoder;
  } else {
    decoder = new (std::nothrow) CVTPDecoder;
  }
  free->decoder = decoder;
  return decoder;
}

TsqResult CDecoderHost::InputData(const TsqDecodeInput* in, const uint8_t* data, uint32_t length, bool passThrough) {
  if (!in || !data) return TSQ_IE_BAD_ARG;
  if (passThrough) {
    if (in->key >= kSlots) return TSQ_IE_BAD_ARG;
    Parked& p = parked_[in->key];
    if (!p.copy) {
      p.copy = new (std::nothrow) TsqDecodeInput;
      if (!p.copy) return TSQ_IE_NO_MEMORY;
    }
    *p.copy = *in;
    p.present = true;
    p.data = data;
    p.length = length;
    p.handedOut = false;
    return TSQ_IE_OK;
  }
  tansoq::IDecoder* decoder = GetDecoder(in->key, in->codec, true);
  if (!decoder) return TSQ_IE_NO_DECODER;
  if (in->key < kSlots) parked_[in->key].present = false;
  return decoder->InputData(in, data, length);
}

TsqResult CDecoderHost::GetOutput(TsqDecodeOutput* out, const uint8_t** data, uint32_t* length) {
  if (!out) return TSQ_IE_BAD_ARG;
  if (out->key < kSlots && parked_[out->key].present && parked_[out->key].copy) {
    return HandOutParked(parked_[out->key], out, data, length);
  }
  tansoq::IDecoder* decoder = GetDecoder(out->key, 0, false);
  if (!decoder) return TSQ_IE_NO_DECODER;
  return decoder->GetOutput(out, data, length);
}

TsqResult CDecoderHost::HandOutParked(Parked& p, TsqDecodeOutput* out, const uint8_t** data, uint32_t* length) {
  if (!data || !length) return TSQ_IE_BAD_ARG;
  *data = nullptr;
  *length = 0;
  if (p.handedOut || !p.present) return TSQ_IE_NOT_READY;
  const TsqDecodeInput& in = *p.copy;
  out->kind = in.codec;
  out->timeStamp = in.timeStamp;
  if (IsPassVideo(in.codec)) {
    out->video.width = in.video.width;
    out->video.height = in.video.height;
    out->video.frameRate = in.video.frameRate;
    out->video.frameType = in.video.frameType;
    out->video.interlaceWord = uint32_t{in.video.interlaceFlag} | (uint32_t{in.video.extraPictures} << 16);
  } else if (IsPassAudio(in.codec)) {
    out->audio.channels = in.audio.channels;
    out->audio.bitsPerSample = in.audio.bitsPerSample;
    out->audio.sampleRate = in.audio.sampleRate;
    out->audio.bitrate = in.audio.bitrate;
  } else {
    return TSQ_IE_UNSUPPORTED;
  }
  *data = p.data;
  *length = p.length;
  p.handedOut = true;
  return TSQ_IE_OK;
}

TsqResult CDecoderHost::DestroyAll() {
  for (Slot& s : slots_) {
    delete s.decoder;
    s = Slot{};
  }
  return TSQ_IE_OK;
}
