// Single-threaded stand-in for a session's push and pull sides.
#include "testkit/pipeline_driver.h"

#include <cstring>

#include "session/encoder_host.h"
#include "session/frame_processor.h"
#include "session/frame_queue.h"
#include "session/video_encoder.h"
#include "mux/muxer_host.h"

namespace {

constexpr uint32_t kAdtsHeader = 7;
constexpr uint32_t kVideoKey = 0;
constexpr uint32_t kAudioKey = 1;

}  // namespace

struct PipelineDriver::Parts {
  PipelineSettings s;
  std::string path;
  CFrameProcessor processor;
  CFrameQueue queue;
  CEncoderHost encoders;
  CAudioHoldList held;
  CMuxerHost muxers;
  TsqMediaInfo target{};
  uint32_t videoSequence = 0;
  uint32_t videoFrames = 0;
  uint32_t audioFrames = 0;
  uint32_t videoMuxed = 0;
  uint32_t audioMuxed = 0;

  TsqMuxFrame BaseFrame() const {
    TsqMuxFrame f{};
    f.systemFormat = TSQ_FORMAT_MP4;
    f.videoCodec = TSQ_VIDEO_H264;
    f.audioCodec = s.channels ? s.audioCodec : 0;
    f.width = static_cast<uint16_t>(s.width);
    f.height = static_cast<uint16_t>(s.height);
    f.frameRate = s.frameRate;
    f.reorderFlag = (s.optionMode == 0 && s.quality > 10) ? 1 : 0;
    f.channels = static_cast<uint16_t>(s.channels);
    f.bitsPerSample = 16;
    f.sampleRate = s.sampleRate;
    f.bitrate = s.audioBitrate;
    return f;
  }

  TsqResult MuxAudioBefore(uint32_t timeStamp) {
    TsqMuxFrame f;
    const uint8_t* data;
    uint32_t len;
    while (held.PeekBefore(timeStamp, &f, &data, &len)) {
      TsqResult r = muxers.InputFrame(&f, data, len);
      held.RemoveFirst();
      if (r != TSQ_IE_OK) return r;
      ++audioMuxed;
    }
    return TSQ_IE_OK;
  }

  // Collects what one encoder produced: video is multiplexed at once, followed
  // by the sound that lies before it; audio waits in the hold list.
  TsqResult Drain(uint32_t key) {
    for (;;) {
      TsqEncodeOutput out{};
      out.key = key;
      const uint8_t* data = nullptr;
      uint32_t len = 0;
      if (encoders.GetOutput(&out, &data, &len) != TSQ_IE_OK || !data || len == 0) return TSQ_IE_OK;
      TsqMuxFrame f = BaseFrame();
      f.streamKey = key;
      f.frameType = out.frameType;
      if (key == kVideoKey) {
        // As the pull worker does: an access unit without a time stamp of its
        // own (the own encoder's) is timed by its number at the frame rate.
        f.timeStamp = out.timeStamp == 0 ? static_cast<uint32_t>(videoFrames * 1000.0 / s.frameRate) : out.timeStamp;
        f.frameNumber = videoFrames++;
        TsqResult r = muxers.InputFrame(&f, data, len);
        if (r != TSQ_IE_OK) return r;
        ++videoMuxed;
        r = MuxAudioBefore(f.timeStamp);
        if (r != TSQ_IE_OK) return r;
      } else {
        const double frameMs = 1024.0 * 1000.0 / s.sampleRate;
        f.timeStamp = static_cast<uint32_t>(audioFrames * frameMs);
        f.frameNumber = audioFrames++;
        f.audioDelay = out.audioDelay;
        f.audioPadding = out.audioPadding;
        // MP4 keeps AAC without its ADTS header.
        if (s.audioCodec == TSQ_AUDIO_AAC) {
          if (len <= kAdtsHeader) continue;
          data += kAdtsHeader;
          len -= kAdtsHeader;
        }
        if (!held.Append(f, -1, data, len)) return TSQ_IE_NO_MEMORY;
      }
    }
  }

  // Queues converted or raw sound, as the push side does.
  TsqResult QueueAudio(const uint8_t* pcm, uint32_t length, uint32_t timeStampMs) {
    TsqFrameHeader h{};
    h.streamIndex = kAudioKey;
    h.streamType = TSQ_STREAM_RAW_AUDIO;
    h.timeStamp = timeStampMs;
    h.widthOrChannels = static_cast<uint16_t>(s.channels);
    h.heightOrBits = 16;
    h.rate.sampleRate = s.sampleRate;
    h.frameTypeOrBitrate = s.audioBitrate;
    return queue.Put(h, pcm, length);
  }

  // The pull side of one queued frame.
  TsqResult Pull() {
    for (TsqQueueSlot* slot = queue.PeekFilled(); slot; slot = queue.PeekFilled()) {
      TsqFrameHeader h;
      std::memcpy(&h, slot->header, sizeof h);
      const TsqTargetOption option{s.optionMode, s.quality, {}};
      const bool video = h.streamType == TSQ_STREAM_RAW_VIDEO;
      TsqEncodeInput in = TsqMakeEncodeInput(h, target, option, video ? videoSequence++ : 0);
      if (video) in.video.mode = s.videoMode;
      TsqResult r = encoders.InputFrame(&in, slot->data, slot->dataLength);
      queue.Release();
      if (r != TSQ_IE_OK) return r;
      r = Drain(in.key);
      if (r != TSQ_IE_OK) return r;
    }
    return TSQ_IE_OK;
  }
};

PipelineDriver::PipelineDriver() : p_(new Parts) {}
PipelineDriver::~PipelineDriver() = default;

TsqResult PipelineDriver::Open(const PipelineSettings& settings, const std::string& path) {
  p_->s = settings;
  if (!p_->s.sourceWidth) p_->s.sourceWidth = settings.width;
  if (!p_->s.sourceHeight) p_->s.sourceHeight = settings.height;
  if (!p_->s.sourceChannels) p_->s.sourceChannels = settings.channels;
  if (!p_->s.sourceRate) p_->s.sourceRate = settings.sampleRate;
  p_->path = path;
  // The own encoder's table, as the library's set-up installs it.
  if (settings.videoMode == 0) CVTVEncoder::SetOwnEncoder(CVTVEncoder::BuiltInOwnEncoder());
  TsqResult r = p_->queue.Init(6, 608256, sizeof(TsqFrameHeader));
  if (r != TSQ_IE_OK) return r;
  TsqMediaInfo& t = p_->target;
  t.systemFormat = TSQ_FORMAT_MP4;
  t.videoCount = 1;
  t.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, settings.videoBitrate, settings.frameRate,
                             static_cast<uint16_t>(settings.width), static_cast<uint16_t>(settings.height)};
  if (settings.channels) {
    t.audioCount = 1;
    t.audio[0] = TsqAudioEntry{settings.audioCodec, 0, static_cast<uint16_t>(settings.channels), 16,
                               settings.sampleRate, settings.audioBitrate};
  }
  return p_->muxers.OpenTarget(&t, path.c_str());
}

TsqResult PipelineDriver::PushVideo(const uint8_t* picture, uint32_t length, uint32_t timeStampMs) {
  const PipelineSettings& s = p_->s;
  const uint32_t tw = s.width & ~7u, th = s.height & ~7u;
  if (s.sourceWidth != tw || s.sourceHeight != th) {
    FrameProcParam param{};
    param.kind = TSQ_PROC_VIDEO;
    param.video.sourceSize = TsqPack16(s.sourceWidth, s.sourceHeight);
    param.video.targetSize = TsqPack16(tw, th);
    TsqResult r = p_->processor.Process(&param, picture, length);
    if (r != TSQ_IE_OK) return r;
    FrameProcOut out{0, TSQ_PROC_VIDEO};
    r = p_->processor.GetOutput(&out, &picture, &length);
    if (r != TSQ_IE_OK) return r;
  }
  TsqFrameHeader h{};
  h.streamIndex = kVideoKey;
  h.streamType = TSQ_STREAM_RAW_VIDEO;
  h.timeStamp = timeStampMs;
  h.widthOrChannels = static_cast<uint16_t>(tw);
  h.heightOrBits = static_cast<uint16_t>(th);
  h.rate.frameRate = s.frameRate;
  TsqResult r = p_->queue.Put(h, picture, length);
  if (r != TSQ_IE_OK) return r;
  return p_->Pull();
}

TsqResult PipelineDriver::PushAudio(const uint8_t* pcm, uint32_t length, uint32_t timeStampMs) {
  const PipelineSettings& s = p_->s;
  if (!s.channels) return TSQ_IE_OK;
  if (s.sourceChannels != s.channels || s.sourceRate != s.sampleRate) {
    FrameProcParam param{};
    param.kind = TSQ_PROC_AUDIO;
    param.audio.sourceFormat = TsqPack16(s.sourceChannels, 16);
    param.audio.sourceRate = s.sourceRate;
    param.audio.targetFormat = TsqPack16(s.channels, 16);
    param.audio.targetRate = s.sampleRate;
    TsqResult r = p_->processor.Process(&param, pcm, length);
    if (r == TSQ_IE_MORE_DATA) return TSQ_IE_OK;
    if (r != TSQ_IE_OK) return r;
    FrameProcOut out{0, TSQ_PROC_AUDIO};
    r = p_->processor.GetOutput(&out, &pcm, &length);
    if (r != TSQ_IE_OK) return r;
  }
  TsqResult r = p_->QueueAudio(pcm, length, timeStampMs);
  if (r != TSQ_IE_OK) return r;
  return p_->Pull();
}

TsqResult PipelineDriver::Finish() {
  Parts& p = *p_;
  // The end of the sound that the converter still holds.
  if (p.s.channels && (p.s.sourceChannels != p.s.channels || p.s.sourceRate != p.s.sampleRate) &&
      p.processor.FlushAudio() == TSQ_IE_OK) {
    const uint8_t* pcm;
    uint32_t length;
    FrameProcOut out{0, TSQ_PROC_AUDIO};
    if (p.processor.GetOutput(&out, &pcm, &length) == TSQ_IE_OK && length) {
      TsqResult r = p.QueueAudio(pcm, length, 0);
      if (r != TSQ_IE_OK) return r;
    }
  }
  TsqResult r = p.Pull();
  if (r != TSQ_IE_OK) return r;
  // Pictures that x264 holds back (look-ahead, B frames).
  TsqEncodeInput in{};
  while (p.encoders.InputFrame(&in, nullptr, kTsqFlushLength) == TSQ_IE_OK) {
    r = p.Drain(kVideoKey);
    if (r != TSQ_IE_OK) return r;
  }
  if (p.s.channels && p.encoders.FlushStream(kAudioKey) == TSQ_IE_OK) {
    r = p.Drain(kAudioKey);
    if (r != TSQ_IE_OK) return r;
  }
  r = p.MuxAudioBefore(UINT32_MAX);
  if (r != TSQ_IE_OK) return r;
  return p.muxers.FinishAll();
}

uint32_t PipelineDriver::VideoFramesMuxed() const { return p_->videoMuxed; }
uint32_t PipelineDriver::AudioFramesMuxed() const { return p_->audioMuxed; }
