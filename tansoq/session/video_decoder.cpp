// The video stream decoder: each frame's description, the codec decoder of
// its codec (opened by key frames), the Quillon route, and the pictures
// handed out (deinterlaced where the stream is interlaced).
#include "session/video_decoder.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "deinterlace.h"
#include "es_parse.h"
#include "plat.h"
#include "session/tsq_plat.h"

namespace {

constexpr uint32_t kAlign = 64;

// Whether an H.264 access unit is only the end-of-stream NAL unit (type 11).
bool IsEndOfStream(const uint8_t* d, size_t n) {
  size_t p = 0;
  while (p < n && d[p] == 0) ++p;
  return p >= 2 && p + 2 == n && d[p] == 1 && (d[p + 1] & 0x1F) == 11;
}

// The codec decoder of a codec; null for a codec without one here.
CVideoCodec* MakeCodec(uint32_t codec, TsqVideoFrame* frame) {
  switch (codec) {
    case TSQ_VIDEO_H264_OLD: return new (std::nothrow) CVtr264VideoCodec(frame);
    case TSQ_VIDEO_H264: return new (std::nothrow) CAvcVideoCodec(frame);
    case TSQ_VIDEO_MJPEG: return new (std::nothrow) CMjpegVideoCodec(frame);
    case TSQ_VIDEO_MPEG4: return new (std::nothrow) CMpeg4VideoCodec(frame);
    case TSQ_VIDEO_MPEG2: return new (std::nothrow) CMpeg2VideoCodec(frame);
    default: return nullptr;
  }
}

}  // namespace

CVTVDecoder::~CVTVDecoder() {
  Release();
  decoder_.reset();
  Plat_FreeOwnFolderLibrary(library_);
  Plat_AlignedFree(deinterlaced_);
  Plat_AlignedFree(deinterlacerMemory_);
}

// The codec decoder (the pictures Tansoq's H.264 decoder still holds go to
// the held list) and the Quillon route.
void CVTVDecoder::Release() {
  if (decoder_) decoder_->Release();
  if (qlnCreated_ && qlnDestroy_) qlnDestroy_(qlnHandle_);
  qlnCreated_ = false;
  qlnHandle_ = nullptr;
  Plat_AlignedFree(qlnOutput_);
  qlnOutput_ = nullptr;
  qlnCapacity_ = qlnLength_ = 0;
  frame_.open = false;
  frame_.ready = 0;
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
  frame_.timeStamp = in->timeStamp;
  if (in->video.extraPictures > 2 || in->video.width < 96 || in->video.height < 64) return TSQ_IE_BAD_ARG;
  if (in->video.width != frame_.width || in->video.height != frame_.height ||
      in->video.interlaceFlag != frame_.interlaceFlag || in->codec != codec_) {
    frame_.reopen = true;
  }
  if (in->codec != codec_ || !decoder_) {
    // Another codec: its own decoder, which the next key frame opens.
    if (decoder_) decoder_->Release();
    decoder_.reset(MakeCodec(in->codec, &frame_));
    frame_.open = false;
  }
  codec_ = in->codec;
  frame_.frameType = in->video.frameType;
  frameRate_ = in->video.frameRate;
  frame_.width = in->video.width;
  frame_.height = in->video.height;
  interlaceHint_ = in->video.interlaceHint;
  frame_.interlaceHint = in->video.interlaceHint == 1;
  frame_.interlaceFlag = in->video.interlaceFlag;
  extraPictures_ = in->video.extraPictures;
  frame_.ready = 0;
  qlnLength_ = 0;

  const bool key = frame_.frameType == TSQ_FRAME_I;
  if (codec_ == TSQ_VIDEO_H264 && mode_ == kTsqDecodeNormal && IsEndOfStream(data, length)) {
    // The end of the stream: the pictures Tansoq's decoder still holds leave.
    return decoder_ ? static_cast<CAvcVideoCodec*>(decoder_.get())->End() : TSQ_IE_NO_DECODER;
  }
  if (key && decoder_) {
    const TsqResult r = decoder_->ReadKeyFrame(data, length);
    if (r != TSQ_IE_OK) return r;
  }
  if ((!frame_.open || frame_.reopen) && key) {
    const TsqResult r = Open(data, length);
    if (r != TSQ_IE_OK) return r;
    frame_.reopen = false;
  }
  if (mode_ == kTsqDecodeRefused) {
    return length >= 20 ? TSQ_IE_UNSUPPORTED : TSQ_IE_BAD_ARG;
  }
  if (!frame_.open) return TSQ_IE_NO_DECODER;  // nothing decodes before the first key frame
  if (mode_ == kTsqDecodeQuillon) return Transcode(data, length);
  return decoder_ ? decoder_->Decode(data, length) : TSQ_IE_BAD_ARG;
}

TsqResult CVTVDecoder::Open(const uint8_t* data, uint32_t length) {
  Release();
  if (mode_ == kTsqDecodeQuillon) return OpenQuillon();
  if (mode_ != kTsqDecodeNormal) return TSQ_IE_UNSUPPORTED;
  if (!decoder_) return TSQ_IE_UNSUPPORTED;  // a codec without a decoder here
  return decoder_->Open(data, length);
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
  frame_.open = true;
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
  frame_.ready = 1;
  return TSQ_IE_OK;
}

TsqResult CVTVDecoder::GetOutput(TsqDecodeOutput* out, const uint8_t** data, uint32_t* length) {
  if (!out || !data || !length) return TSQ_IE_BAD_ARG;
  *data = nullptr;
  *length = 0;
  if (!frame_.held.empty() && mode_ == kTsqDecodeNormal) {
    // A picture a decoder still held when it closed or the stream ended.
    out_ = std::move(frame_.held.front());
    frame_.held.erase(frame_.held.begin());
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
  if (frame_.ready == 0) return TSQ_IE_NO_DECODER;
  if (!(frameRate_ >= 0.0625f && frameRate_ <= 500.0f)) frameRate_ = 25.0f;
  out->video.frameType = frame_.frameType;
  if (mode_ == kTsqDecodeQuillon) {
    out->timeStamp = frame_.timeStamp;
    out->kind = kTsqKindCodedH264;
    out->video.width = settings_.width;
    out->video.height = settings_.height;
    out->video.frameRate = settings_.frameRate;
    out->video.frameType = qlnFrameType_;
    *data = qlnOutput_;
    *length = qlnLength_;
  } else {
    // The pictures of one frame leave in display order: the first at the
    // frame's own time stamp (for Tansoq's H.264 decoder: the stamp that
    // picture's frame had), each further one a frame period later. The
    // decoder says how many it wrote; a packet that announced more pictures
    // than it gave leaves no slot without a picture to hand out.
    const uint32_t count = decoder_->count();
    if (frame_.ready > count) return TSQ_IE_FULL;  // a picture index past what the decoder wrote
    const uint32_t index = count - frame_.ready;
    if (index >= 1) frame_.timeStamp = static_cast<uint32_t>(frame_.timeStamp + 1000.0 / frameRate_);
    out->timeStamp = frame_.timeStamp;
    out->kind = kTsqKindRawVideo;
    const uint32_t width = decoder_->width(), height = decoder_->height();
    out->video.width = static_cast<uint16_t>(width);
    out->video.height = static_cast<uint16_t>(height);
    out->video.frameRate = frameRate_;
    const uint8_t* picture = decoder_->picture(index);
    // An interlaced picture leaves deinterlaced; one the deinterlacer does
    // not take (below 704 x 480, a width that is not a multiple of 16) or
    // fails on leaves as decoded.
    const TsqFieldLayout fields = decoder_->fields();
    if (fields != TsqFieldLayout::kNone) {
      const uint8_t* progressive = Deinterlace(picture, width, height, fields == TsqFieldLayout::kInterleaved);
      if (progressive) picture = progressive;
    }
    *data = picture;
    *length = width * height * 3 / 2;
  }
  out->video.interlaceWord = 0;
  --frame_.ready;
  return TSQ_IE_OK;
}

const uint8_t* CVTVDecoder::Deinterlace(const uint8_t* picture, uint32_t width, uint32_t height, bool interleaved) {
  if (width < DEINTERLACE_MIN_WIDTH || width % 16 != 0 || height < DEINTERLACE_MIN_HEIGHT || height % 4 != 0) {
    return nullptr;
  }
  const size_t luma = size_t{width} * height, size = luma * 3 / 2;
  if (!deinterlaced_ || deinterlacedSize_ != size) {
    Plat_AlignedFree(deinterlaced_);
    deinterlacedSize_ = 0;
    deinterlaced_ = static_cast<uint8_t*>(Plat_AlignedAlloc(size, kAlign));
    if (!deinterlaced_) return nullptr;
    deinterlacedSize_ = size;
  }
  if (!deinterlacer_ || deinterlacerWidth_ != width || deinterlacerHeight_ != height) {
    // A new size needs a deinterlacer of its own; the old one goes with its
    // memory.
    deinterlacer_ = nullptr;
    Plat_AlignedFree(deinterlacerMemory_);
    deinterlacerMemory_ = nullptr;
    deinterlacerWidth_ = width;
    deinterlacerHeight_ = height;
    DEINTERLACE_PARAM param{width, height, nullptr, 0};
    if (DEINTERLACE_GetMemSize(&param) != DEINTERLACE_OK) return nullptr;
    deinterlacerMemory_ = Plat_AlignedAlloc(param.size, kAlign);
    if (!deinterlacerMemory_) return nullptr;
    param.memory = deinterlacerMemory_;
    DeinterlaceContext* handle = nullptr;
    if (DEINTERLACE_Create(&param, &handle) != DEINTERLACE_OK || !handle) return nullptr;
    deinterlacer_ = handle;
  }
  // YV12: V behind the luma, U behind V; the deinterlacer takes the chroma
  // planes in either order.
  const uint8_t* y = picture;
  const uint8_t* v = picture + luma;
  const uint8_t* u = picture + luma * 5 / 4;
  const size_t w = width, cw = width / 2;
  DEINTERLACE_IO io{};
  io.topY = y;
  io.topC1 = v;
  io.topC2 = u;
  if (interleaved) {
    io.bottomY = y + w;
    io.bottomC1 = v + cw;
    io.bottomC2 = u + cw;
    io.fieldPitch = static_cast<int32_t>(2 * w);
    io.chromaFieldPitch = static_cast<int32_t>(w);
  } else {
    // Each plane: its top field's rows, then its bottom field's.
    io.bottomY = y + w * (height / 2);
    io.bottomC1 = v + cw * (height / 4);
    io.bottomC2 = u + cw * (height / 4);
    io.fieldPitch = static_cast<int32_t>(w);
    io.chromaFieldPitch = static_cast<int32_t>(cw);
  }
  io.dstY = deinterlaced_;
  io.dstC1 = deinterlaced_ + luma;
  io.dstC2 = deinterlaced_ + luma * 5 / 4;
  io.dstStride = static_cast<int32_t>(w);
  io.dstChromaStride = static_cast<int32_t>(cw);
  io.mode = 0;
  io.strength = 3;
  return DEINTERLACE_Process(deinterlacer_, &io) == DEINTERLACE_OK ? deinterlaced_ : nullptr;
}
