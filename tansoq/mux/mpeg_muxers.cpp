// Program-stream and transport-stream muxers.
#include "mux/mpeg_muxers.h"

#include "plat.h"

namespace {

enum class Route { kVideo, kAudio, kRefused };

Route RouteOf(uint32_t frameType) {
  switch (frameType) {
    case TSQ_FRAME_I: case TSQ_FRAME_P: case TSQ_FRAME_B: return Route::kVideo;
    case TSQ_FRAME_AUDIO: case TSQ_FRAME_AUDIO2: return Route::kAudio;
    default: return Route::kRefused;
  }
}

MpegVideoDescValues VideoValues(const TsqMuxFrame& f, uint16_t year, uint8_t month, uint8_t day) {
  MpegVideoDescValues v{};
  v.version = 19800;
  v.year = year;
  v.month = month;
  v.day = day;
  v.width = f.width;
  v.height = f.height;
  v.videoFlag = f.videoFlag;
  v.reorderFlag = f.reorderFlag;
  v.spareFlag = f.thirdVideoFlag;
  v.frameDuration = MpegFrameDuration(f.frameRate);
  return v;
}

MpegAudioDescValues AudioValues(const TsqMuxFrame& f) {
  MpegAudioDescValues a{};
  a.channelFlag = static_cast<uint8_t>(f.channels ? f.channels - 1 : 0);
  a.sampleRate = f.sampleRate;
  a.bitRate = f.bitrate;
  return a;
}

// The streams a program stream map or a PMT lists: only those the muxer
// writes. A stream type of 0 is reserved and names no stream, so a target
// without sound lists no sound stream; the private stream is listed only for
// a target that names a private codec, as private PES data (0x06).
void DeclareStreams(const TsqMuxFrame& f, uint32_t* flags, uint8_t* videoType, uint8_t* audioType,
                    uint8_t* privateType) {
  *videoType = static_cast<uint8_t>(StreamTypeOfCodec(f.videoCodec));
  *audioType = static_cast<uint8_t>(StreamTypeOfCodec(f.audioCodec));
  *privateType = f.privateCodec ? 0x06 : 0;
  *flags = (*videoType ? 1u : 0u) | (*audioType ? 2u : 0u) | (*privateType ? 4u : 0u);
}

void TakeKeyValues(const TsqMuxFrame& f, MpegVideoDescValues* v) {
  v->width = f.width;
  v->height = f.height;
  v->videoFlag = f.videoFlag;
  v->reorderFlag = f.reorderFlag;
  v->spareFlag = f.thirdVideoFlag;
}

}  // namespace

CMpegStreamMuxer::~CMpegStreamMuxer() { Release(); }

bool CMpegStreamMuxer::Allocate(uint32_t contextSize) {
  Release();
  context_ = Plat_AlignedAlloc(contextSize, 32);
  output_ = static_cast<uint8_t*>(Plat_AlignedAlloc(kOutputBytes, 32));
  if (!context_ || !output_) {
    Release();
    return false;
  }
  return true;
}

void CMpegStreamMuxer::Release() {
  Plat_AlignedFree(context_);
  Plat_AlignedFree(output_);
  context_ = nullptr;
  packer_ = nullptr;
  output_ = nullptr;
  outputLength_ = 0;
  waiting_ = false;
}

MpegFrameStamp CMpegStreamMuxer::StampOf(const TsqMuxFrame& f) {
  MpegFrameStamp s{};
  s.mark = kTsqCompanyMark;
  s.value = 0;
  s.year = f.captureTime[0];
  s.month = static_cast<uint8_t>(f.captureTime[1]);
  s.day = static_cast<uint8_t>(f.captureTime[3]);
  s.hour = static_cast<uint8_t>(f.captureTime[4]);
  s.minute = static_cast<uint8_t>(f.captureTime[5]);
  s.second = static_cast<uint8_t>(f.captureTime[6]);
  s.millisecond = f.captureTime[7];
  return s;
}

TsqResult CMpegStreamMuxer::GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len) {
  if (!out || !data || !len) return TSQ_IE_BAD_ARG;
  if (!waiting_) return TSQ_IE_NOT_READY;
  out->dataType = last_.dataType;
  out->keyFrame = last_.keyFrame;
  out->timeStamp = last_.timeStamp;
  *data = output_;
  *len = outputLength_;
  waiting_ = false;
  return TSQ_IE_OK;
}

// ---------------------------------------------------------------------------
// Program stream

TsqResult CPSMuxer::Initialise(const TsqMuxFrame& f) {
  param_ = PsPackerParam{};
  DeclareStreams(f, &param_.streamFlags, &param_.videoType, &param_.audioType, &param_.privateType);
  param_.muxRateSource = 0;
  param_.maxPesSize = 5120;
  param_.descriptorFlags = 0x1D;
  param_.extraPackHeaders = 0;
  param_.frameNumberMode = 1;
  param_.timeField3 = 0;
  param_.video = VideoValues(f, 2014, 1, 1);
  param_.audio = AudioValues(f);
  uint32_t size = 0;
  if (PsPacker_GetMemSize(&size) != media::kOk || !Allocate(size)) return TSQ_IE_NO_MEMORY;
  const PsPackerMem mem{size, context_, &param_};
  if (PsPacker_Create(&mem, &packer_) != media::kOk) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  return TSQ_IE_OK;
}

TsqResult CPSMuxer::InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) {
  if (!frame || !data || len > kMaxFrameBytes) return TSQ_IE_BAD_ARG;
  if (!packer_) {
    TsqResult r = Initialise(*frame);
    if (r != TSQ_IE_OK) return r;
  }
  waiting_ = false;
  outputLength_ = 0;
  last_ = TsqMuxOutput{};
  last_.timeStamp = frame->timeStamp;
  const Route route = RouteOf(frame->frameType);
  if (route == Route::kRefused) return TSQ_IE_UNSUPPORTED;

  PsPackerFrame pf{};
  pf.kind = FrameKindOfType(frame->frameType);
  pf.key = pf.kind == 3;
  pf.headersAllowed = true;
  pf.unitEnd = true;
  pf.scr = pf.pts = frame->timeStamp * 45;
  pf.frameNumber = frame->frameNumber;
  pf.stamp = StampOf(*frame);
  pf.out = output_;
  pf.capacity = kOutputBytes;

  if (route == Route::kAudio) {
    pf.firstUnit = pf.lastUnit = true;
    pf.key = false;
    pf.data = data;
    pf.length = len;
    if (PsPacker_InputFrame(packer_, &pf) != media::kOk) return TSQ_IE_STREAM;
    last_.dataType = 2;
  } else {
    TsqFrameUnit units[kTsqMaxFrameUnits];
    int count = 0;
    TsqResult r = SplitFrameUnits(param_.videoType, units, &count, data, len);
    if (r != TSQ_IE_OK) return r;
    // A frame that does not begin with a unit the splitter knows is not
    // carried; a frame of more units than the splitter lists keeps its
    // tail in its last unit.
    if (count == 0) return TSQ_IE_UNSUPPORTED;
    units[count - 1].length = static_cast<uint32_t>(data + len - units[count - 1].data);
    if (pf.key) {
      TakeKeyValues(*frame, &param_.video);
      if (PsPacker_SetParam(packer_, &param_) != media::kOk) return TSQ_IE_BAD_ARG;
    }
    for (int i = 0; i < count; ++i) {
      pf.firstUnit = i == 0;
      pf.lastUnit = i == count - 1;
      pf.data = units[i].data;
      pf.length = units[i].length;
      if (PsPacker_InputFrame(packer_, &pf) != media::kOk) {
        outputLength_ = 0;
        return TSQ_IE_NO_MUXER;
      }
    }
    last_.dataType = 1;
    last_.keyFrame = pf.key ? 1 : 0;
  }
  outputLength_ = pf.written;
  waiting_ = true;
  return TSQ_IE_OK;
}

// ---------------------------------------------------------------------------
// Transport stream

TsqResult CTSMuxer::Initialise(const TsqMuxFrame& f) {
  param_ = TsPackerParam{};
  DeclareStreams(f, &param_.streamFlags, &param_.videoType, &param_.audioType, &param_.privateType);
  param_.maxPesSize = 5120;
  param_.descriptorFlags = 0x0D;
  param_.timeField3 = 7;
  param_.video = VideoValues(f, 2013, 11, 21);
  param_.audio = AudioValues(f);
  uint32_t size = 0;
  if (TsPacker_GetMemSize(&size) != media::kOk || !Allocate(size)) return TSQ_IE_NO_MEMORY;
  if (TsPacker_Create(context_, size, &param_, &packer_) != media::kOk) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  return TSQ_IE_OK;
}

TsqResult CTSMuxer::InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) {
  if (!frame || !data || len > kMaxFrameBytes) return TSQ_IE_BAD_ARG;
  if (!packer_) {
    TsqResult r = Initialise(*frame);
    if (r != TSQ_IE_OK) return r;
  }
  waiting_ = false;
  outputLength_ = 0;
  last_ = TsqMuxOutput{};
  last_.timeStamp = frame->timeStamp;
  const Route route = RouteOf(frame->frameType);
  if (route == Route::kRefused) return TSQ_IE_UNSUPPORTED;

  TsPackerFrame tf{};
  tf.kind = FrameKindOfType(frame->frameType);
  tf.key = tf.kind == 3;
  tf.frameNumber = frame->frameNumber;
  tf.pcr = tf.pts = frame->timeStamp * 45;
  tf.stamp = StampOf(*frame);
  tf.data = data;
  tf.length = len;
  tf.out = output_;
  tf.capacity = kOutputBytes;
  if (tf.key) {
    TakeKeyValues(*frame, &param_.video);
    if (TsPacker_SetParam(packer_, &param_) != media::kOk) return TSQ_IE_BAD_ARG;
  }
  if (TsPacker_InputFrame(packer_, &tf) != media::kOk) {
    outputLength_ = 0;
    return TSQ_IE_STREAM;
  }
  last_.dataType = route == Route::kVideo ? 1 : 2;
  last_.keyFrame = tf.key ? 1 : 0;
  outputLength_ = tf.written;
  waiting_ = true;
  return TSQ_IE_OK;
}
