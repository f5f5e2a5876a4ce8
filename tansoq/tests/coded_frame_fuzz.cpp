// Coded frames that come from outside (a source's H.264 or MPEG-4 pictures
// passed through, AAC frames) as the encoder host, the stream muxers' splitter
// and the MP4 writer read them: any bytes give a clear code, never a read or
// write outside the frame or the buffers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "session/encoder_host.h"
#include "mux/mp4_writer.h"
#include "mux/muxer.h"
#include "plat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint32_t len = static_cast<uint32_t>(size);

  static CEncoderHost host;  // keeps its pass-through buffer from input to input
  TsqEncodeInput in{};
  in.kind = TSQ_VIDEO_H264;
  if (host.InputFrame(&in, data, len) == TSQ_IE_OK) {
    TsqEncodeOutput out{};
    const uint8_t* frame = nullptr;
    uint32_t frameLen = 0;
    if (host.GetOutput(&out, &frame, &frameLen) != TSQ_IE_OK || frameLen < len || frameLen > 2 * len) abort();
    if (out.frameType != TSQ_FRAME_I && out.frameType != TSQ_FRAME_P) abort();
  }

  TsqFrameUnit units[kTsqMaxFrameUnits];
  int count = 0;
  if (SplitFrameUnits(0x1B, units, &count, data, len) != TSQ_IE_OK || count > kTsqMaxFrameUnits) abort();
  for (int i = 0; i < count; ++i) {
    if (units[i].data < data || units[i].data + units[i].length > data + len) abort();
  }

  for (uint32_t videoType : {kMp4StreamH264, kMp4StreamMpeg4}) {
    Mp4WriterParam p{};
    p.mode = 1;
    p.trackFlags = kMp4TrackVideo | kMp4TrackAudio;
    p.videoStreamType = videoType;
    p.audioStreamType = kMp4StreamAac;
    p.width = 64;
    p.height = 64;
    p.sampleRate = 44100;
    p.videoFrameDuration = 3600;
    Mp4Writer_GetMemSize(&p);
    void* mem = Plat_AlignedAlloc(p.memSize, 64);
    p.mem = mem;
    Mp4WriterContext* ctx = nullptr;
    if (Mp4Writer_Create(&p, &ctx) != media::kOk) abort();
    std::vector<uint8_t> out(size + size / 3 + 16);
    const uint32_t kinds[] = {kMp4KindKey, kMp4KindP, kMp4KindAudio, kMp4KindB};
    for (uint32_t i = 0; i < 4; ++i) {
      Mp4WriterFrame f{};
      f.kind = kinds[i];
      f.keyFlag = kinds[i] == kMp4KindKey;
      f.decodeTimeMs = i * 40;
      f.compositionOffsetMs = data[0] & 0x7F;
      f.data = data;
      f.len = len;
      f.out = out.data();
      f.outCapacity = static_cast<uint32_t>(out.size());
      if (Mp4Writer_InputFrame(ctx, &f) == media::kOk && f.outLen > f.outCapacity) abort();
    }
    uint64_t indexSize = 0;
    if (Mp4Writer_GetIndexSize(ctx, &indexSize) != media::kOk) abort();
    std::vector<uint8_t> index(indexSize);
    Mp4WriterOutput o{index.data(), indexSize, 0};
    if (Mp4Writer_Finish(ctx, &o) != media::kOk || o.length != indexSize) abort();
    Mp4Writer_Destroy(ctx);
    Plat_AlignedFree(mem);
  }
  return 0;
}
