// Push and pull workers of a transcoding session.
#include "session/session_workers.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "session/quillon.h"

namespace {

constexpr uint32_t kVideoKey = 0;
constexpr uint32_t kAudioKey = 1;
constexpr uint32_t kAdtsHeader = 7;

// Samples of sound in one coded frame of an audio codec.
float SamplesPerFrame(uint32_t codec) {
  switch (codec) {
    case TSQ_AUDIO_MPEG: return 1152.0f;
    case TSQ_AUDIO_AMR: return 160.0f;
    case TSQ_AUDIO_G711U:
    case TSQ_AUDIO_G711A:
    case TSQ_AUDIO_G7221:
    case TSQ_AUDIO_G726_A:
    case TSQ_AUDIO_G726_B:
    case TSQ_AUDIO_G726: return 320.0f;
    case TSQ_AUDIO_G7231: return 240.0f;
    case TSQ_AUDIO_G729: return 80.0f;
    default: return 1024.0f;  // AAC
  }
}

// The video bit rate (kbit/s) of a target that names none, by its picture
// area.
uint32_t BitrateForArea(uint32_t area) {
  static const struct {
    uint32_t area, kbits;
  } kSteps[] = {{25344, 256}, {101376, 512}, {405504, 1024}, {921600, 2048}, {2088960, 3072}, {5000000, 6144}};
  for (const auto& s : kSteps) {
    if (area <= s.area) return s.kbits;
  }
  return 8192;
}

// The size and rate the push worker took from the first picture, for a
// target that takes the source's where the source did not tell them.
void TakeSourceSizeAndRate(const TsqFrameHeader& h, TsqVideoEntry* v) {
  if (v->width == 0 || v->height == 0) {
    v->width = h.widthOrChannels;
    v->height = h.heightOrBits;
  }
  if (v->frameRate == 0.0f) {
    const float rate = h.rate.frameRate;
    v->frameRate = rate >= 0.0625f && rate <= 500.0f ? rate : 25.0f;
  }
}

// Targets whose muxer hands out packets for the output sink.
bool IsStreamTarget(uint32_t format) {
  return format == TSQ_FORMAT_PS || format == TSQ_FORMAT_TS || format == TSQ_FORMAT_BLOCK ||
         format == TSQ_FORMAT_RTP;
}

// The top-left w x h of a planar 4:2:0 picture of sw x sh (even sizes) into
// dst: the columns and rows past them, at the right and bottom edges, are
// left out.
void CropPicture(const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h, uint8_t* dst) {
  for (uint32_t y = 0; y < h; ++y) std::memcpy(dst + size_t(y) * w, src + size_t(y) * sw, w);
  const uint8_t* from = src + size_t(sw) * sh;
  uint8_t* to = dst + size_t(w) * h;
  for (int plane = 0; plane < 2; ++plane) {
    for (uint32_t y = 0; y < h / 2; ++y) std::memcpy(to + size_t(y) * (w / 2), from + size_t(y) * (sw / 2), w / 2);
    from += size_t(sw / 2) * (sh / 2);
    to += size_t(w / 2) * (h / 2);
  }
}

// The frame header of a PCM block in the target's audio format.
TsqFrameHeader AudioHeader(const TsqAudioEntry& a, uint32_t timeStamp) {
  TsqFrameHeader h{};
  h.streamIndex = kAudioKey;
  h.streamType = TSQ_STREAM_RAW_AUDIO;
  h.timeStamp = timeStamp;
  h.widthOrChannels = a.channels;
  h.heightOrBits = a.bitsPerSample;
  h.rate.sampleRate = a.sampleRate;
  h.frameTypeOrBitrate = a.bitrate;
  return h;
}

}  // namespace

// ---------------------------------------------------------------------------
// Push worker.

TsqResult CPushWorker::SetTarget(const TsqMediaInfo* target) {
  if (!target) return TSQ_IE_BAD_ARG;
  target_ = *target;
  return TSQ_IE_OK;
}

TsqResult CPushWorker::SetSource(const TsqMediaInfo* source) {
  if (!source) return TSQ_IE_BAD_ARG;
  source_ = *source;
  return TSQ_IE_OK;
}

void CPushWorker::SetMessages(uint32_t flags, TsqMsgCallback fn, void* user) {
  rawMessages_ = (flags & TSQ_MSG_RAW_FRAME) != 0;
  msgFn_ = fn;
  msgUser_ = user;
}

uint32_t CPushWorker::ProbeQuillon() {
  void* library = nullptr;
  if (!Plat_LoadOwnFolderLibrary(&library, kQuillonFileName)) return TSQ_E_STATE;
  const auto create = reinterpret_cast<QlnCreateHandleFn>(dlsym(library, "QLN_CreateHandle"));
  const auto destroy = reinterpret_cast<QlnDestroyHandleFn>(dlsym(library, "QLN_DestroyHandle"));
  const auto init = reinterpret_cast<QlnInitFn>(dlsym(library, "QLN_Init"));
  if (!create || !destroy || !init) {
    Plat_FreeOwnFolderLibrary(library);
    return TSQ_E_STATE;
  }
  void* handle = nullptr;
  bool answered = create(&handle) == 1 && handle;
  if (answered) {
    // A standard-definition target: 15 pictures a second at 1024 kbit/s.
    QlnInitParam param{};
    const uint32_t words[6] = {1, 1, 15, 1024, 704, 576};
    std::memcpy(param.words, words, sizeof words);
    answered = init(handle, &param) == 1;
  }
  if (handle) destroy(handle);
  Plat_FreeOwnFolderLibrary(library);
  return answered ? TSQ_OK : TSQ_E_LAYOUT;
}

uint32_t CPushWorker::SetDecodePath(uint32_t value) {
  switch (value) {
    case 1:
      perFrame_ = false;
      return TSQ_OK;
    case 2: {
      const uint32_t codec = target_.videoCount ? target_.video[0].codec : 0;
      if (codec == 0) return TSQ_E_STATE;
      if (codec != TSQ_VIDEO_H264) return TSQ_E_UNSUPPORTED;
      // The library answers the probe, or the route is refused.
      if (ProbeQuillon() != TSQ_OK) return TSQ_E_UNSUPPORTED;
      perFrame_ = true;
      return TSQ_OK;
    }
    case 4:
      return TSQ_E_UNSUPPORTED;
    default:
      return TSQ_E_ARGUMENT;
  }
}

void CPushWorker::SendRawFrame(int type, const TsqFrameData* frame) {
  // Pictures that are transcoded frame by frame are not reported.
  if (!rawMessages_ || !msgFn_ || perFrame_) return;
  TsqMessage m{};
  m.tag = type == 3 ? kVideoKey : kAudioKey;
  m.type = TSQ_MSG_RAW_FRAME;
  m.data = frame->data;
  m.length = frame->length;
  m.streamKind = type == 3 ? 1 : 2;
  m.widthOrChannels = type == 3 ? source_.video[0].width : source_.audio[0].channels;
  m.heightOrRate = type == 3 ? source_.video[0].height : source_.audio[0].sampleRate;
  msgFn_(&m, msgUser_);
}

TsqResult CPushWorker::Start(CFrameQueue* queue, TsqSessionLink* link) {
  if (!queue || !link) return TSQ_IE_BAD_ARG;
  queue_ = queue;
  link_ = link;
  queue_->SetNotify(&link_->changed);
  converting_ = false;
  processor_.Release();
  return TSQ_IE_OK;
}

void CPushWorker::SetPause(uint32_t pause) {
  pause_ = pause;
  if (link_) link_->changed.Notify();
}

void CPushWorker::Stop() {
  running_ = false;
  pause_ = 2;
  if (link_) link_->changed.Notify();
  if (thread_) {
    Plat_WaitThread(thread_);
    Plat_CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
  threaded_ = false;
  perFrame_ = false;  // a next run decodes unless it is chosen again
  FreeParts();
  start_ = TsqPushStart{};
  processor_.Release();
  queue_ = nullptr;
  link_ = nullptr;
  converting_ = false;
  waiting_ = true;
  SetMessages(0, nullptr, nullptr);
}

// Waits for a free slot while the pull worker takes frames; once it has
// ended nothing would ever free one, so the frame is refused.
TsqResult CPushWorker::Queue(const TsqFrameHeader& h, const uint8_t* data, uint32_t length) {
  for (;;) {
    const uint64_t mark = link_->changed.Mark();
    TsqResult r = queue_->Put(h, data, length);
    if (r != TSQ_IE_FULL) return r;
    if (!link_->pullRunning || link_->pullError || (threaded_ && !running_)) {
      const TsqResult failed = link_->pullError;
      return failed ? failed : TSQ_IE_NO_MEMORY;
    }
    // A freed slot, the consumer's end or a stop.
    link_->changed.WaitFrom(mark);
  }
}

// The sound the converter still holds at the end of input.
TsqResult CPushWorker::FlushConverter() {
  if (!converting_) return TSQ_IE_OK;
  converting_ = false;
  if (processor_.FlushAudio() != TSQ_IE_OK) return TSQ_IE_OK;
  const uint8_t* pcm = nullptr;
  uint32_t length = 0;
  FrameProcOut out{0, TSQ_PROC_AUDIO};
  if (processor_.GetOutput(&out, &pcm, &length) != TSQ_IE_OK || !length) return TSQ_IE_OK;
  return Queue(AudioHeader(target_.audio[0], ConvertedTime(length)), pcm, length);
}

// The time of the converter's next output: it holds samples back, and its
// output goes on from the time of the first block it took.
uint32_t CPushWorker::ConvertedTime(uint32_t length) {
  const TsqAudioEntry& a = target_.audio[0];
  const uint64_t ms = a.sampleRate ? convertedSamples_ * 1000 / a.sampleRate : 0;
  convertedSamples_ += length / (2u * (a.channels ? a.channels : 1u));
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{convertFrom_} + ms, UINT32_MAX));
}

TsqResult CPushWorker::EndRaw() {
  if (!queue_ || !link_) return TSQ_IE_NOT_READY;
  const TsqResult r = FlushConverter();
  link_->inputPercent = 100;
  link_->changed.Notify();
  return r;
}

TsqResult CPushWorker::InputRaw(int type, const TsqFrameData* frame) {
  if (!queue_ || !link_) return TSQ_IE_NOT_READY;
  // The consumer ended on a failure: nothing more can reach the target.
  if (const TsqResult failed = link_->pullError) return failed;
  bool end = false;
  if (TsqCheckFrameData(frame, &end) != TSQ_OK) return TSQ_IE_BAD_ARG;
  if (type != 3 && type != 4) return TSQ_IE_BAD_ARG;
  if (end) return EndRaw();
  link_->inputPercent = 50;
  SendRawFrame(type, frame);
  TsqPushFrame f{};
  f.video = type == 3;
  f.timeStamp = frame->timeStamp;
  const TsqVideoEntry& sv = source_.video[0];
  const TsqAudioEntry& sa = source_.audio[0];
  f.width = sv.width;
  f.height = sv.height;
  f.frameRate = sv.frameRate;
  f.channels = sa.channels;
  f.bitsPerSample = sa.bitsPerSample;
  f.sampleRate = sa.sampleRate;
  return ProcessAndQueue(f, static_cast<const uint8_t*>(frame->data), frame->length);
}

TsqResult CPushWorker::ProcessAndQueue(const TsqPushFrame& f, const uint8_t* data, uint32_t length) {
  TsqFrameHeader h{};
  h.timeStamp = f.timeStamp;
  if (f.video) {
    TsqVideoEntry& tv = target_.video[0];
    // A target that takes the source's size or rate, of a source whose
    // probe could not tell them (pushed streams, block streams), takes them
    // from the first picture; the frame header carries them to the encoder.
    if (tv.width == 0 || tv.height == 0) {
      // The limits of a size the caller names hold for one taken from the
      // source too.
      if ((tv.width == 0 && !TsqWidthInRange(f.width)) || (tv.height == 0 && !TsqHeightInRange(f.height))) {
        sizeRefused_ = true;
        return TSQ_IE_UNSUPPORTED;
      }
      if (tv.width == 0) tv.width = f.width;
      if (tv.height == 0) tv.height = f.height;
    }
    if (tv.frameRate == 0.0f) tv.frameRate = f.frameRate >= 0.0625f && f.frameRate <= 500.0f ? f.frameRate : 25.0f;
    const uint32_t tw = tv.width & ~7u, th = tv.height & ~7u;
    if (f.frameRate > 0.0625f && (f.frameRate - tv.frameRate >= 1.0f || tv.frameRate - f.frameRate >= 1.0f) &&
        processor_.ShouldDropFrame(static_cast<uint32_t>(f.frameRate), tv.frameRate)) {
      return TSQ_IE_OK;
    }
    uint32_t sw = f.width, sh = f.height;
    if ((sw | sh) % 8) {
      // Pictures are processed in whole blocks of 8: the columns and rows
      // past them (at the right and bottom edges) are left out, as a target
      // that takes the picture's size leaves them out.
      const uint32_t cw = sw & ~7u, ch = sh & ~7u;
      if ((sw | sh) & 1 || cw == 0 || ch == 0 || length < uint64_t{sw} * sh * 3 / 2) return TSQ_IE_BAD_ARG;
      try {
        cropped_.resize(size_t{cw} * ch * 3 / 2);
      } catch (const std::bad_alloc&) {
        return TSQ_IE_NO_MEMORY;
      }
      CropPicture(data, sw, sh, cw, ch, cropped_.data());
      data = cropped_.data();
      length = static_cast<uint32_t>(cropped_.size());
      sw = cw;
      sh = ch;
    }
    if (sw != tw || sh != th) {
      FrameProcParam param{};
      param.kind = TSQ_PROC_VIDEO;
      param.video.sourceSize = TsqPack16(sw, sh);
      param.video.targetSize = TsqPack16(tw, th);
      FrameProcOut out{0, TSQ_PROC_VIDEO};
      if (processor_.Process(&param, data, length) != TSQ_IE_OK ||
          processor_.GetOutput(&out, &data, &length) != TSQ_IE_OK) {
        return TSQ_IE_PROCESS;
      }
    } else if (length < tw * th * 3 / 2) {
      return TSQ_IE_BAD_ARG;
    }
    h.streamIndex = kVideoKey;
    h.streamType = TSQ_STREAM_RAW_VIDEO;
    h.widthOrChannels = static_cast<uint16_t>(tw);
    h.heightOrBits = static_cast<uint16_t>(th);
    h.rate.frameRate = f.frameRate;
  } else {
    if (target_.audioCount == 0) return TSQ_IE_OK;
    const TsqAudioEntry& ta = target_.audio[0];
    if (f.channels != ta.channels || f.sampleRate != ta.sampleRate) {
      FrameProcParam param{};
      param.kind = TSQ_PROC_AUDIO;
      param.audio.sourceFormat = TsqPack16(f.channels, f.bitsPerSample);
      param.audio.sourceRate = f.sampleRate;
      param.audio.targetFormat = TsqPack16(ta.channels, ta.bitsPerSample);
      param.audio.targetRate = ta.sampleRate;
      if (!converting_) {
        convertFrom_ = f.timeStamp;
        convertedSamples_ = 0;
      }
      converting_ = true;
      TsqResult r = processor_.Process(&param, data, length);
      if (r == TSQ_IE_MORE_DATA) return TSQ_IE_UNSUPPORTED;
      FrameProcOut out{0, TSQ_PROC_AUDIO};
      if (r != TSQ_IE_OK || processor_.GetOutput(&out, &data, &length) != TSQ_IE_OK) return TSQ_IE_PROCESS;
      h = AudioHeader(ta, ConvertedTime(length));
    } else {
      h = AudioHeader(ta, f.timeStamp);
    }
  }
  if (length == 0) return TSQ_IE_OK;
  return Queue(h, data, length);
}

// ---------------------------------------------------------------------------
// Push worker: the thread of a coded source.

TsqResult CPushWorker::StartSource(const TsqPushStart* start, TsqSessionLink* link) {
  if (!start || !start->reader || !start->queue || !link) return TSQ_IE_BAD_ARG;
  if (thread_) return TSQ_IE_NOT_READY;
  FreeParts();
  splitters_ = new (std::nothrow) CSplitterHost;
  decoders_ = new (std::nothrow) CDecoderHost;
  reorder_ = new (std::nothrow) CReorderBuffer(sizeof(TsqDecodeOutput));
  if (!splitters_ || !decoders_ || !reorder_) {
    FreeParts();
    return TSQ_IE_NO_MEMORY;
  }
  TsqDecodeSettings settings{};
  settings.codec = target_.video[0].codec;
  settings.frameRate = target_.video[0].frameRate;
  settings.bitrate = target_.video[0].bitrate;
  settings.width = static_cast<uint16_t>(target_.video[0].width);
  settings.height = static_cast<uint16_t>(target_.video[0].height);
  // The decoding path TSQ_SetCap chose: the decoders, or the Quillon
  // library transcoding each access unit to the target.
  decoders_->SetParam(perFrame_ ? kTsqDecodeQuillon : kTsqDecodeNormal, &settings);
  start_ = *start;
  start_.sourcePath[kTsqPathBytes - 1] = 0;
  queue_ = start->queue;
  link_ = link;
  queue_->SetNotify(&link_->changed);
  start_.reader->SetNotify(&link_->changed);
  converting_ = false;
  processor_.Release();
  soundIn_ = 0;
  soundOut_ = false;
  sizeRefused_ = false;
  keySeen_ = lastFrame_ = false;
  videoSeen_ = 0;
  videoRefused_ = videoNoMemory_ = videoDecoded_ = false;
  videoFailure_ = 0;
  waiting_ = false;
  pause_ = 0;
  running_ = true;
  threaded_ = true;
  thread_ = Plat_CreateThread(nullptr, &CPushWorker::RunThread, this);  // highest priority
  if (!thread_) {
    running_ = false;
    threaded_ = false;
    waiting_ = true;
    FreeParts();
    return TSQ_IE_NO_MEMORY;
  }
  return TSQ_IE_OK;
}

void CPushWorker::FreeParts() {
  delete splitters_;
  delete decoders_;
  delete reorder_;
  splitters_ = nullptr;
  decoders_ = nullptr;
  reorder_ = nullptr;
}

unsigned CPushWorker::RunThread(void* self) {
  static_cast<CPushWorker*>(self)->Run();
  return 0;
}

void CPushWorker::Run() {
  while (running_) {
    if (Turn() != TSQ_IE_OK) break;
    // Paused: asleep until a resume or a stop.
    for (;;) {
      const uint64_t mark = link_->changed.Mark();
      if (pause_ != 1 || !running_) break;
      link_->changed.WaitFrom(mark);
    }
  }
  running_ = false;
}

// The input is over: what the reorder buffer and the converter still hold is
// queued, then the pull worker is told, error first.
void CPushWorker::FinishSource(uint32_t error) {
  // A video stream the decoders do not decode is no finished conversion,
  // nor one whose pictures memory ran short for, nor one that gave no
  // picture at all.
  if (!error && videoRefused_) error = TSQ_IE_UNSUPPORTED;
  if (!error && videoNoMemory_) error = TSQ_IE_NO_MEMORY;
  if (running_ && (lastVideo_.codec == TSQ_VIDEO_MPEG4 || lastVideo_.codec == TSQ_VIDEO_H264)) {
    // The end of the sequence (MPEG-4 Part 2) or of the stream (H.264) gives
    // the pictures the decoder still holds for display order.
    static const uint8_t kEndOfSequence[4] = {0x00, 0x00, 0x01, 0xB1};
    static const uint8_t kEndOfStream[4] = {0x00, 0x00, 0x01, 0x0B};
    TsqDecodeInput in = lastVideo_;
    in.video.frameType = TSQ_FRAME_P;
    lastVideo_ = TsqDecodeInput{};
    const uint8_t* end = in.codec == TSQ_VIDEO_H264 ? kEndOfStream : kEndOfSequence;
    if (decoders_->InputData(&in, end, 4, false) == TSQ_IE_OK) TakeDecoded(in, lastVideoRate_, 0);
  }
  // Judged once the decoder has given what it held for display order: a
  // stream whose pictures all waited there until the end (a run stopped
  // after a few of them, its last one cut) did decode.
  if (!error && !videoDecoded_ && videoFailure_) error = videoFailure_;
  // A source file that shrank while it was read was not read to its end.
  if (!error && start_.reader && start_.reader->Cut()) error = TSQ_IE_DEMUX;
  if (error) link_->sourceError = TsqMapInternalCode(error);
  // A sound stream that came and of which not one frame decoded (a codec
  // without a decoder here, or parameters the decoder refuses) would leave
  // the target with its sound declared and empty.
  if (!error && soundIn_ && !soundOut_ && target_.audioCount) link_->sourceError = TSQ_E_DECODE;
  TsqDecodeOutput out;
  const uint8_t* data;
  uint32_t length;
  while (running_ && reorder_->GetAtEnd(&out, &data, &length)) {
    if (QueueDecoded(out, data, length) == TSQ_IE_NO_MEMORY) break;
  }
  if (running_) FlushConverter();
  start_.reader->SetProgress(100);
  link_->inputPercent = 100;
  waiting_ = true;
  link_->changed.Notify();
}

// The target failed: the run's work ends here. Nothing more of the source is
// read or decoded, and the end report keeps the target's code.
void CPushWorker::AbandonSource() {
  waiting_ = true;
  link_->changed.Notify();
}

TsqResult CPushWorker::Turn() {
  if (link_->pullError) {
    AbandonSource();
    return TSQ_IE_UNSUPPORTED;
  }
  const bool file = start_.stream.systemFormat == TSQ_FORMAT_MP4;
  // Taken before the reader is looked at: bytes that come after the look end
  // the wait for them.
  const uint64_t mark = link_->changed.Mark();
  int remainder = 0;
  uint32_t r;
  bool takingLast = false;  // the input has ended and the splitter still takes its bytes
  // Read before the look: once the input has ended, the look holds its last bytes.
  const bool ended = !file && start_.reader->GetProgress() == 100;
  if (!file) {
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    start_.reader->Peek(&bytes, &n);
    if (n == 0 && !ended) {
      if (running_) link_->changed.WaitFrom(mark);
      return TSQ_IE_OK;
    }
    r = TSQ_IE_MORE_DATA;
    if (n) {
      r = splitters_->InputData(&start_.stream, bytes, static_cast<int>(n), &remainder);
      if (remainder < 0 || static_cast<uint32_t>(remainder) > n) remainder = 0;
      start_.reader->Consume(n - static_cast<uint32_t>(remainder));
    }
    // At the end of the input, once the splitter takes no more of its last
    // bytes, it gives out what it still gathers.
    takingLast = ended && static_cast<uint32_t>(remainder) != n;
    if (r == TSQ_IE_MORE_DATA && ended && !takingLast && splitters_->Flush()) r = TSQ_IE_OK;
  } else {
    r = splitters_->InputData(&start_.stream, reinterpret_cast<const uint8_t*>(start_.sourcePath), kTsqPathBytes,
                              &remainder);
    const uint32_t count = start_.stream.videoFrameCount;
    uint32_t percent = count ? static_cast<uint32_t>(uint64_t(videoSeen_) * 100 / count) : 0;
    if (percent > 99) percent = 99;
    start_.reader->SetProgress(lastFrame_ ? 100 : percent);
    if (r != TSQ_IE_OK && r != TSQ_IE_MORE_DATA) {
      // A file that cannot be opened would fail the same way on every turn.
      FinishSource(TSQ_IE_DEMUX);
      return r;
    }
  }
  if (r == TSQ_IE_MORE_DATA) {
    if (takingLast) return TSQ_IE_OK;
    // A byte stream ends by the end mark seen before the look: bytes the
    // caller pushed after the look, and the end mark behind them, may have
    // come since, and they are split on the next turn. (A file's splitter
    // sets the progress itself.)
    if (file ? start_.reader->GetProgress() == 100 : ended) {
      FinishSource(0);
      return TSQ_IE_UNSUPPORTED;
    }
    // A byte-stream splitter waits for the caller's next bytes; a file's
    // splitter reads its file itself and is asked again.
    if (!file && running_) link_->changed.WaitFrom(mark);
    return TSQ_IE_OK;
  }
  if (r != TSQ_IE_OK) {
    // The byte-stream splitter could not make a frame of the source's bytes:
    // the source cannot be read to its end, and the end report says so as it
    // does for a file (memory that ran short keeps its own code).
    FinishSource(r == TSQ_IE_NO_MEMORY ? r : uint32_t{TSQ_IE_DEMUX});
    return r;
  }

  // A file's splitter gives one frame per turn, so that a pause takes effect
  // between frames; a byte-stream splitter hands out every frame its bytes
  // held, which would otherwise wait for more bytes or be lost at the end.
  do {
    TsqSplitFrame f{};
    uint8_t* data = nullptr;
    int len = 0;
    if (splitters_->GetFrame(&f, &data, &len) != TSQ_IE_OK || !data || len <= 0) {
      TsqSplitterStatus status;
      splitters_->GetStatus(&status);
      if (status.ended) {
        // Frames left out on the way are lost input: the end report says so.
        FinishSource(status.error ? status.error : status.skipped ? uint32_t{TSQ_IE_DEMUX} : 0u);
        return TSQ_IE_UNSUPPORTED;
      }
      return TSQ_IE_OK;
    }
    // Nothing before the first key frame can be decoded; sound waits for it
    // too, but for a file's: a file's sound has its own times, and where its
    // video starts late (behind an empty edit) the sound before it is heard.
    if (!keySeen_) {
      if (f.frameType == TSQ_FRAME_I || f.frameType == TSQ_FRAME_I2) {
        keySeen_ = true;
      } else if (!file || f.kind != 1) {
        continue;
      }
    }
    if (file) {
      if (f.count == 1) {
        lastFrame_ = true;
      } else {
        lastFrame_ = false;
        if ((f.frameType >= TSQ_FRAME_I && f.frameType <= TSQ_FRAME_V5) || f.frameType == TSQ_FRAME_B) ++videoSeen_;
      }
      if (f.count == 1 && f.kind == 0) ++videoSeen_;
    }
    DecodeFrame(f, data, static_cast<uint32_t>(len));
    if (sizeRefused_) {
      // Pictures of a size no target here can have: the run ends now
      // instead of decoding a stream that would all be dropped.
      FinishSource(TSQ_IE_UNSUPPORTED);
      return TSQ_IE_UNSUPPORTED;
    }
  } while (!file && running_ && !link_->pullError);
  return TSQ_IE_OK;
}

// The splitter frame into the decoder input, through the decoder, and every
// picture and PCM block that comes out into the queue.
TsqResult CPushWorker::DecodeFrame(const TsqSplitFrame& f, const uint8_t* data, uint32_t length) {
  TsqDecodeInput in{};
  in.key = f.kind;
  in.codec = f.codec;
  in.timeStamp = f.timeStamp;
  float frameRate = 0;
  uint32_t trim = 0;  // PCM samples per channel to leave out
  const bool video = (f.frameType >= TSQ_FRAME_I && f.frameType <= TSQ_FRAME_V5) || f.frameType == TSQ_FRAME_B;
  if (video) {
    uint16_t width = f.width, height = f.height;
    if (height == 128 || height == 608 || height == 1088) height = static_cast<uint16_t>(height - 8);
    if (width == 864) width = 856;
    std::memcpy(&frameRate, &f.rateBits, sizeof frameRate);
    if (start_.stream.systemFormat == TSQ_FORMAT_MP4) frameRate = start_.stream.frameRate;
    // Pictures smaller than any target, or larger than a target that takes
    // their size can be, are refused before the decoders hold anything for
    // them (a sequence set's size is that of its whole macroblocks).
    const TsqVideoEntry& tv = target_.video[0];
    if ((width && (width < kTsqMinWidth || (tv.width == 0 && width > kTsqMaxWidth))) ||
        (height && (height < kTsqMinHeight || (tv.height == 0 && height > kTsqMaxHeight)))) {
      sizeRefused_ = true;
      return TSQ_IE_UNSUPPORTED;
    }
    in.key = kVideoKey;
    in.video.frameNumber = f.numberOrFormat;
    in.video.frameType = f.frameType;
    in.video.frameRate = frameRate;
    in.video.width = width;
    in.video.height = height;
    in.video.interlaceHint = f.deinterlaceHint;
    in.video.interlaceFlag = f.field;
    in.video.extraPictures = static_cast<uint16_t>(f.extraOrBitrate);
  } else if (f.frameType == TSQ_FRAME_AUDIO || f.frameType == TSQ_FRAME_AUDIO2) {
    trim = f.relativeNumber;
    in.key = kAudioKey;
    in.audio.channels = static_cast<uint16_t>(f.numberOrFormat & 0xFFFF);
    in.audio.bitsPerSample = static_cast<uint16_t>(f.numberOrFormat >> 16);
    in.audio.sampleRate = f.rateBits;
    in.audio.bitrate = f.extraOrBitrate;
  } else {
    return TSQ_IE_UNSUPPORTED;  // private data is not transcoded
  }
  // Every frame is decoded: the pull worker encodes pictures and PCM only.
  if (!video) ++soundIn_;
  TsqResult r = decoders_->InputData(&in, data, length, false);
  if (video) {
    lastVideo_ = in;
    lastVideoRate_ = frameRate;
    if (r == TSQ_IE_UNSUPPORTED) videoRefused_ = true;
    if (r == TSQ_IE_NO_MEMORY) videoNoMemory_ = true;
    // A picture waiting for display order is no failure.
    if (r != TSQ_IE_OK && r != TSQ_IE_NO_DECODER) videoFailure_ = r;
    if (r == TSQ_IE_NO_DECODER && !videoDecoded_) videoFailure_ = r;
    if (r == TSQ_IE_OK) videoDecoded_ = true;
  }
  if (r != TSQ_IE_OK) return r;
  TakeDecoded(in, frameRate, trim);
  return TSQ_IE_OK;
}

void CPushWorker::TakeDecoded(const TsqDecodeInput& in, float frameRate, uint32_t trim) {
  while (running_) {
    TsqDecodeOutput out{};
    out.key = in.key;
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    if (decoders_->GetOutput(&out, &d, &n) != TSQ_IE_OK || !d || n == 0) break;
    if (out.kind == kTsqKindRawAudio) soundOut_ = true;
    if (out.kind == kTsqKindRawVideo) {
      videoDecoded_ = true;
      out.video.frameRate = frameRate;
      // The older H.264 decoder hands the pictures of a packet (its P picture
      // and the B pictures shown before it) out in display order: each is an
      // anchor for the reorder buffer, which would otherwise hold the
      // pictures of packets of two and three until it has no room left.
      if (in.codec == TSQ_VIDEO_H264_OLD && out.video.frameType != TSQ_FRAME_I) out.video.frameType = TSQ_FRAME_P;
      if (!reorder_->Put(&out, d, n)) break;
      TsqDecodeOutput next;
      const uint8_t* pd;
      uint32_t pn;
      while (running_ && (lastFrame_ ? reorder_->GetAtEnd(&next, &pd, &pn) : reorder_->Get(&next, &pd, &pn))) {
        if (QueueDecoded(next, pd, pn) == TSQ_IE_NO_MEMORY) break;
      }
    } else {
      if (out.kind == kTsqKindRawAudio && trim) {
        const uint64_t drop = std::min<uint64_t>(uint64_t(trim) * out.audio.channels * 2, n);
        trim -= static_cast<uint32_t>(drop / (out.audio.channels ? out.audio.channels * 2u : 2u));
        d += drop;
        n -= static_cast<uint32_t>(drop);
        if (n == 0) continue;
      }
      if (QueueDecoded(out, d, n) != TSQ_IE_OK) break;
    }
  }
}

TsqResult CPushWorker::QueueDecoded(const TsqDecodeOutput& out, const uint8_t* data, uint32_t length) {
  TsqPushFrame f{};
  f.timeStamp = out.timeStamp;
  if (out.kind == kTsqKindRawVideo) {
    // A picture before the start of the file's edit list was decoded for
    // the pictures that refer to it; it is not shown.
    const uint32_t lead = splitters_ ? splitters_->VideoLeadMs() : 0;
    if (out.timeStamp < lead) return TSQ_IE_OK;
    f.timeStamp = out.timeStamp - lead;
    f.video = true;
    f.width = out.video.width;
    f.height = out.video.height;
    f.frameRate = out.video.frameRate;
  } else if (out.kind == kTsqKindRawAudio) {
    f.channels = out.audio.channels;
    f.bitsPerSample = out.audio.bitsPerSample;
    f.sampleRate = out.audio.sampleRate;
  } else if (out.kind == kTsqKindCodedH264) {
    // An access unit the Quillon library transcoded to the target: it goes
    // into the queue as it is, in decode order, for the pull worker to pass
    // on to the muxer.
    TsqFrameHeader h{};
    h.streamIndex = kVideoKey;
    h.streamType = TSQ_VIDEO_H264;
    h.timeStamp = out.timeStamp;
    h.widthOrChannels = out.video.width;
    h.heightOrBits = out.video.height;
    h.rate.frameRate = out.video.frameRate;
    h.frameTypeOrBitrate = out.video.frameType;
    h.extra = out.video.interlaceWord;
    return Queue(h, data, length);
  } else {
    return TSQ_IE_UNSUPPORTED;
  }
  return ProcessAndQueue(f, data, length);
}

// ---------------------------------------------------------------------------
// Pull worker.

TsqResult CPullWorker::SetTarget(const TsqMediaInfo* target, const TsqTargetOption* option) {
  if (!target || !option) return TSQ_IE_BAD_ARG;
  target_ = *target;
  option_ = *option;
  return TSQ_IE_OK;
}

void CPullWorker::SetMessages(uint32_t flags, TsqMsgCallback fn, void* user) {
  msgFlags_ = flags & (0x04 | 0x40 | 0x80);
  msgFn_ = fn;
  msgUser_ = user;
}

void CPullWorker::SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs) {
  splitSize_ = sizeBytes;
  splitTime_ = timeMs;
}

TsqMuxFrame CPullWorker::BaseFrame() const {
  const TsqVideoEntry& v = target_.video[0];
  TsqMuxFrame f{};
  f.systemFormat = target_.systemFormat;
  f.videoCodec = v.codec;
  f.width = v.width;
  f.height = v.height;
  f.frameRate = v.frameRate;
  // The video encoder makes B frames only in mode 0 above quality 10.
  f.reorderFlag = (option_.mode == 0 && option_.quality > 10) ? 1 : 0;
  f.sourceClock = SourceClock() ? 1 : 0;
  if (target_.audioCount) {
    const TsqAudioEntry& a = target_.audio[0];
    f.audioCodec = a.codec;
    f.channels = a.channels;
    f.bitsPerSample = a.bitsPerSample;
    f.sampleRate = a.sampleRate;
    f.bitrate = a.bitrate;
  }
  return f;
}

TsqResult CPullWorker::Start(CFrameQueue* queue, CPushWorker* push, TsqSessionLink* link, const char* path) {
  if (!queue || !push || !link) return TSQ_IE_BAD_ARG;
  if (thread_) return TSQ_IE_NOT_READY;
  const bool stream = IsStreamTarget(target_.systemFormat);
  if (target_.systemFormat != TSQ_FORMAT_MP4 && target_.systemFormat != TSQ_FORMAT_AVI && !stream) {
    return TSQ_IE_UNSUPPORTED;
  }
  queue_ = queue;
  push_ = push;
  link_ = link;
  path_ = path ? path : "";
  encoders_ = new (std::nothrow) CEncoderHost;
  muxers_ = new (std::nothrow) CMuxerHost;
  held_ = new (std::nothrow) CAudioHoldList;
  TsqResult r = (encoders_ && muxers_ && held_) ? TSQ_IE_OK : TSQ_IE_NO_MEMORY;
  // A target that cannot be created fails the start instead of showing only
  // as frames that fail later.
  if (r == TSQ_IE_OK && stream) {
    // A stream target: the muxer's packets go to files the sink names and
    // splits, each beginning with the media header, or to the data callback.
    sink_ = new (std::nothrow) COutputSink;
    if (!sink_) r = TSQ_IE_NO_MEMORY;
    TsqMediaHeader header;
    if (r == TSQ_IE_OK) {
      TsqBuildMediaHeader(&target_, &header);
      r = sink_->SetHeader(&header, sizeof header);
    }
    if (r == TSQ_IE_OK) {
      sink_->SetDataCallback(dataFn_, dataUser_);
      if (WantsNewFileMessages()) sink_->SetNewFileCallback(&CPullWorker::NewFileMessage, this);
      sink_->SetSwitchLimits(splitSize_, splitTime_);
      // Each file the sink opens is reported as a message of type 64.
      if (msgFlags_ & TSQ_MSG_NEW_FILE) sink_->SetNewFileCallback(&CPullWorker::OnNewFile, this);
      if (!path_.empty()) r = sink_->Open(path_.c_str());
    }
  } else if (r == TSQ_IE_OK) {
    r = muxers_->OpenTarget(&target_, path_.c_str());
  }
  if (r == TSQ_IE_OK && target_.systemFormat == TSQ_FORMAT_AVI) {
    if (WantsNewFileMessages()) muxers_->SetFileNameCallback(&CPullWorker::NewFileMessage, this);
    r = muxers_->SetSwitchLimits(splitSize_, splitTime_);
  }
  if (r == TSQ_IE_OK) {
    failure_ = 0;
    done_ = false;
    videoSequence_ = videoFrames_ = audioFrames_ = 0;
    sourceClock_ = push->CodedSource();
    soundStarted_ = false;
    soundStart_ = 0;
    running_ = true;
    link_->pullRunning = true;
    queue_->SetNotify(&link_->changed);
    thread_ = Plat_CreateThread(nullptr, &CPullWorker::RunThread, this);  // highest priority
    if (!thread_) {
      running_ = false;
      link_->pullRunning = false;
      r = TSQ_IE_NO_MEMORY;
    }
  }
  if (r != TSQ_IE_OK) FreeParts();
  return r;
}

void CPullWorker::FreeParts() {
  if (sink_) sink_->EndRun();
  delete sink_;
  sink_ = nullptr;
  delete encoders_;
  delete muxers_;
  delete held_;
  encoders_ = nullptr;
  muxers_ = nullptr;
  held_ = nullptr;
}

void CPullWorker::Stop() {
  running_ = false;
  if (link_) link_->changed.Notify();
  if (thread_) {
    Plat_WaitThread(thread_);
    Plat_CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
  FreeParts();
  regenerate_ = false;
  option_ = TsqTargetOption{1, 60, {}};
  msgFlags_ = 0;
  msgFn_ = nullptr;
  msgUser_ = nullptr;
  done_ = false;
}

void CPullWorker::WaitEnd() {
  if (!link_ || !thread_) return;
  for (;;) {
    const uint64_t mark = link_->changed.Mark();
    if (!link_->pullRunning) return;
    link_->changed.WaitFrom(mark);
  }
}

void CPullWorker::NewFileMessage(const char* path, void* self) {
  const CPullWorker* w = static_cast<const CPullWorker*>(self);
  if (!path || !w->WantsNewFileMessages()) return;
  TsqMessage m{};
  m.type = TSQ_MSG_NEW_FILE;
  m.data = const_cast<char*>(path);
  m.length = static_cast<uint32_t>(std::strlen(path));
  w->msgFn_(&m, w->msgUser_);
}

void CPullWorker::SendEnd(uint32_t error) {
  if (!(msgFlags_ & TSQ_MSG_FINISHED) || !msgFn_) return;
  TsqMessage m{};
  m.type = TSQ_MSG_FINISHED;
  m.error = error;
  msgFn_(&m, msgUser_);
}

unsigned CPullWorker::RunThread(void* self) {
  static_cast<CPullWorker*>(self)->Run();
  return 0;
}

void CPullWorker::Run() {
  TsqResult r = TSQ_IE_OK;
  bool finished = false;
  while (running_) {
    r = Turn();
    if (r == TSQ_IE_MORE_DATA) {
      finished = true;
      r = TSQ_IE_OK;
      break;
    }
    if (r != TSQ_IE_OK) break;
  }
  // A failed target takes nothing more: the push worker stops reading and
  // decoding the source now, not after it finished.
  if (!finished && r != TSQ_IE_OK) {
    link_->pullError = r;
    link_->changed.Notify();
  }
  // Stopped on the way: what the caller pushed so far still reaches the
  // target, the queue's frames and the encoders' delayed pictures alike.
  if (!finished && r == TSQ_IE_OK) {
    r = EncodeQueued();
    finished = r == TSQ_IE_OK;
  }
  if (finished) r = FinishInput();
  // The run's code is its first cause: a failure of the target's own (a
  // write, an encoder), else the source's (read short, refused or not
  // decoded), which also explains a target that nothing reached.
  uint32_t error = r == TSQ_IE_OK ? TSQ_OK : TsqMapInternalCode(r);
  if (error == TSQ_OK || (error == TSQ_E_MUX && link_->sourceError != TSQ_OK)) error = link_->sourceError;
  if (error == TSQ_OK) {
    TsqResult closed = muxers_->FinishAll();
    if (sink_) {
      // A stream target whose write failed: its file is gone, and the stop
      // names the cause. A file that no picture reached is no movie either.
      if (closed == TSQ_IE_OK) closed = sink_->Failure();
      if (closed == TSQ_IE_OK && videoFrames_ == 0 && sink_->FileOpen()) {
        sink_->Discard();
        closed = TSQ_IE_NO_MUXER;
      }
      sink_->Close();
    }
    if (closed == TSQ_IE_OPEN_FILE) closed = TSQ_IE_NO_MUXER;
    if (r == TSQ_IE_OK) r = closed;
    if (closed != TSQ_IE_OK) error = TsqMapInternalCode(closed);
  } else {
    // A run that failed leaves no movie under the target's name: the file
    // being written goes (split files finished before stay whole), and an
    // MP4 target is left as it was.
    muxers_->DiscardAll();
    if (sink_) {
      sink_->Discard();
      sink_->Close();
    }
  }
  if (r != TSQ_IE_OK) link_->pullError = r;
  failure_ = error;
  done_ = true;
  link_->pullRunning = false;
  link_->changed.Notify();
  SendEnd(error);
}

TsqResult CPullWorker::EncodeQueued() {
  while (TsqQueueSlot* slot = queue_->PeekFilled()) {
    const TsqResult r = EncodeSlot(slot);
    if (r != TSQ_IE_OK) return r;
  }
  return TSQ_IE_OK;
}

// One frame out of the queue; TSQ_IE_MORE_DATA once the input is over.
TsqResult CPullWorker::Turn() {
  // Taken before the queue is looked at: a frame, the end mark or a stop
  // after the look ends the wait below.
  const uint64_t mark = link_->changed.Mark();
  TsqQueueSlot* slot = queue_->PeekFilled();
  if (!slot) {
    if (link_->inputPercent == 100 && push_->IsWaiting()) {
      // The end mark may race with a last frame: look once more.
      if (!queue_->PeekFilled()) return TSQ_IE_MORE_DATA;
      return TSQ_IE_OK;
    }
    done_ = true;
    if (running_) link_->changed.WaitFrom(mark);
    return TSQ_IE_OK;
  }
  done_ = false;
  return EncodeSlot(slot);
}

TsqResult CPullWorker::EncodeSlot(TsqQueueSlot* slot) {
  TsqFrameHeader h;
  std::memcpy(&h, slot->header, sizeof h);
  if (h.streamType == TSQ_VIDEO_H264 && target_.video[0].codec == TSQ_VIDEO_H264) {
    // Already coded in the target's codec (the Quillon route): multiplexed
    // as it is.
    try {
      passed_.assign(slot->data, slot->data + slot->dataLength);
    } catch (const std::bad_alloc&) {
      queue_->Release();
      return TSQ_IE_NO_MEMORY;
    }
    queue_->Release();
    TsqVideoEntry& v = target_.video[0];
    TakeSourceSizeAndRate(h, &v);
    if (h.frameTypeOrBitrate < TSQ_FRAME_I || h.frameTypeOrBitrate > TSQ_FRAME_B) return TSQ_IE_PROCESS;
    return MuxPicture(kVideoKey, h.frameTypeOrBitrate, h.timeStamp, passed_.data(),
                      static_cast<uint32_t>(passed_.size()));
  }
  const bool video = h.streamType == TSQ_STREAM_RAW_VIDEO;
  if (!video && !(h.streamType == TSQ_STREAM_RAW_AUDIO && target_.audioCount)) {
    queue_->Release();
    return TSQ_IE_UNSUPPORTED;
  }
  if (video) {
    TsqVideoEntry& v = target_.video[0];
    TakeSourceSizeAndRate(h, &v);
    if (v.bitrate == 0) v.bitrate = BitrateForArea(uint32_t{v.width} * v.height);
  }
  if (!video && !soundStarted_) {
    soundStarted_ = true;
    soundStart_ = h.timeStamp;
  }
  TsqEncodeInput in = TsqMakeEncodeInput(h, target_, option_, video ? videoSequence_++ : 0);
  TsqResult r = encoders_->InputFrame(&in, slot->data, slot->dataLength);
  queue_->Release();
  if (r != TSQ_IE_OK) return r;
  return Drain(in.key);
}

TsqResult CPullWorker::MuxHeldBefore(uint32_t timeStamp) {
  TsqMuxFrame f;
  const uint8_t* data;
  uint32_t len;
  while (held_->PeekBefore(timeStamp, &f, &data, &len)) {
    TsqResult r = Mux(f, data, len);
    held_->RemoveFirst();
    if (r != TSQ_IE_OK) return r;
  }
  return TSQ_IE_OK;
}

// A target that could not be written for a cause other than a full disk or
// a refusal to write answers the code of a failed multiplexing.
static TsqResult TargetWriteCode(TsqResult r) { return r == TSQ_IE_OPEN_FILE ? TSQ_IE_NO_MUXER : r; }

TsqResult CPullWorker::Mux(const TsqMuxFrame& f, const uint8_t* data, uint32_t len) {
  TsqResult r = TargetWriteCode(muxers_->InputFrame(&f, data, len));
  if (r != TSQ_IE_OK || !sink_) return r;
  // Program and transport streams give the frame's bytes at once, RTP one
  // packet per call.
  for (;;) {
    TsqMuxOutput out{};
    out.key = f.muxerKey;
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    r = muxers_->GetOutput(&out, &bytes, &n);
    if (r == TSQ_IE_NOT_READY) return TSQ_IE_OK;  // no packet (left)
    if (r != TSQ_IE_OK) return r;
    if (target_.systemFormat == TSQ_FORMAT_RTP && sink_->FileOpen()) {
      // In a file each RTP packet stands behind its length (u32,
      // little-endian), as an RTP source stream is read back; the data
      // callback takes one packet per call.
      try {
        record_.resize(4 + size_t{n});
      } catch (const std::bad_alloc&) {
        return TSQ_IE_NO_MEMORY;
      }
      record_[0] = static_cast<uint8_t>(n);
      record_[1] = static_cast<uint8_t>(n >> 8);
      record_[2] = static_cast<uint8_t>(n >> 16);
      record_[3] = static_cast<uint8_t>(n >> 24);
      std::memcpy(record_.data() + 4, bytes, n);
      bytes = record_.data();
      n += 4;
    }
    r = sink_->Write(&out, bytes, n);
    if (r != TSQ_IE_OK) return TargetWriteCode(r);
  }
}

void CPullWorker::OnNewFile(const char* path, void* user) {
  const CPullWorker* w = static_cast<const CPullWorker*>(user);
  if (!w->msgFn_ || !path) return;
  TsqMessage m{};
  m.type = TSQ_MSG_NEW_FILE;
  m.data = const_cast<char*>(path);
  m.length = static_cast<uint32_t>(std::strlen(path));
  w->msgFn_(&m, w->msgUser_);
}

// Video is multiplexed at once, followed by the sound that lies before it;
// audio waits in the hold list.
TsqResult CPullWorker::Drain(uint32_t key) {
  for (;;) {
    TsqEncodeOutput out{};
    out.key = key;
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    if (encoders_->GetOutput(&out, &data, &len) != TSQ_IE_OK || !data || len == 0) return TSQ_IE_OK;
    if (out.frameType < TSQ_FRAME_I || out.frameType > TSQ_FRAME_B) return TSQ_IE_PROCESS;
    const bool audio = out.frameType == TSQ_FRAME_AUDIO || out.frameType == TSQ_FRAME_AUDIO2;
    if (!audio) {
      const TsqResult r = MuxPicture(key, out.frameType, out.timeStamp, data, len);
      if (r != TSQ_IE_OK) return r;
      continue;
    }
    TsqMuxFrame f = BaseFrame();
    f.streamKey = key;
    f.frameType = out.frameType;
    // A frame's place in the sound, from where the sound starts: on the
    // source's clock, or at 0 for raw frames.
    const float frameMs = SamplesPerFrame(f.audioCodec) * 1000.0f / static_cast<float>(f.sampleRate);
    f.timeStamp = static_cast<uint32_t>(audioFrames_ * frameMs);
    if (SourceClock()) f.timeStamp = f.timeStamp > UINT32_MAX - soundStart_ ? UINT32_MAX : f.timeStamp + soundStart_;
    f.frameNumber = audioFrames_++;
    f.audioDelay = out.audioDelay;
    f.audioPadding = out.audioPadding;
    EncodedMessage(f, data, len);
    // MP4 keeps AAC without its ADTS header; the stream formats keep it.
    if (f.audioCodec == TSQ_AUDIO_AAC && !sink_) {
      if (len <= kAdtsHeader) continue;
      data += kAdtsHeader;
      len -= kAdtsHeader;
    }
    if (!held_->Append(f, -1, data, len)) return TSQ_IE_PROCESS;
  }
}

void CPullWorker::EncodedMessage(const TsqMuxFrame& f, const uint8_t* data, uint32_t len) {
  if (!(msgFlags_ & TSQ_MSG_ENCODED_FRAME) || !msgFn_) return;
  const bool audio = f.frameType == TSQ_FRAME_AUDIO || f.frameType == TSQ_FRAME_AUDIO2;
  TsqMessage m{};
  m.tag = f.streamKey;
  m.type = TSQ_MSG_ENCODED_FRAME;
  m.data = const_cast<uint8_t*>(data);
  m.length = len;
  m.streamKind = audio ? 2 : 1;
  m.frameIndex = f.frameNumber;
  m.timeStamp = f.timeStamp;
  m.widthOrChannels = audio ? f.channels : f.width;
  m.heightOrRate = audio ? f.sampleRate : f.height;
  msgFn_(&m, msgUser_);
}

TsqResult CPullWorker::MuxPicture(uint32_t key, uint32_t frameType, uint32_t timeStamp, const uint8_t* data,
                                  uint32_t len) {
  TsqMuxFrame f = BaseFrame();
  f.streamKey = key;
  f.frameType = frameType;
  float rate = f.frameRate;
  if (rate > 500.0f || rate < 0.0625f) rate = 25.0f;
  f.timeStamp = (regenerate_ || timeStamp == 0) ? static_cast<uint32_t>(videoFrames_ * 1000.0 / rate) : timeStamp;
  f.frameNumber = videoFrames_++;
  EncodedMessage(f, data, len);
  // A picture the target did not take (a failed write) ends the session
  // like a lost sound frame: the movie would be spoilt either way.
  TsqResult r = Mux(f, data, len);
  if (r != TSQ_IE_OK) return r;
  return MuxHeldBefore(f.timeStamp);
}

// The end of input: the pictures the video encoder holds back, the sound the
// audio encoder still holds, then every held audio frame, so that nothing the
// caller gave is lost.
TsqResult CPullWorker::FinishInput() {
  TsqEncodeInput in{};
  while (encoders_->InputFrame(&in, nullptr, kTsqFlushLength) == TSQ_IE_OK) {
    TsqResult r = Drain(kVideoKey);
    if (r != TSQ_IE_OK) return r;
  }
  if (target_.audioCount && encoders_->FlushStream(kAudioKey) == TSQ_IE_OK) {
    TsqResult r = Drain(kAudioKey);
    if (r != TSQ_IE_OK) return r;
  }
  return MuxHeldBefore(UINT32_MAX);
}
