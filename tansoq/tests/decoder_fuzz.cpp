// Coded frames from outside through the decoder host: the first byte picks
// the stream (H.264 key or P frame, MJPEG, AAC, MPEG audio, G.711, a stream
// without a decoder), the rest is the frame. Any bytes give a code, and a
// frame handed out lies inside the decoder's own buffer size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "session/decoder_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  // One host for the run: decoders keep their state from frame to frame, as
  // in a session.
  static CDecoderHost host;
  struct Route {
    uint32_t key, codec, frameType;
  };
  static const Route routes[] = {{0, TSQ_VIDEO_H264, TSQ_FRAME_I}, {0, TSQ_VIDEO_H264, TSQ_FRAME_P},
                                 {2, TSQ_VIDEO_MJPEG, TSQ_FRAME_I}, {1, TSQ_AUDIO_AAC, 0},
                                 {3, TSQ_AUDIO_MPEG, 0},           {4, TSQ_AUDIO_G711U, 0},
                                 {5, 0x1011, 0}};
  const Route& r = routes[data[0] % (sizeof routes / sizeof routes[0])];
  // An exact-size copy, so reads past the frame are caught.
  const std::vector<uint8_t> frame(data + 1, data + size);
  TsqDecodeInput in{};
  in.key = r.key;
  in.codec = r.codec;
  in.timeStamp = 40;
  if (r.codec < 0x1000) {
    in.video.frameType = r.frameType;
    in.video.frameRate = 25.0f;
    in.video.width = 352;
    in.video.height = 288;
  } else {
    in.audio.channels = 2;
    in.audio.bitsPerSample = 16;
    in.audio.sampleRate = r.codec == TSQ_AUDIO_G711U ? 8000 : 44100;
    in.audio.bitrate = 64000;
  }
  const uint32_t length = static_cast<uint32_t>(frame.size());
  if (host.InputData(&in, frame.data(), length, false) != TSQ_IE_OK) return 0;
  TsqDecodeOutput out{};
  out.key = r.key;
  const uint8_t* picture = nullptr;
  uint32_t got = 0;
  if (host.GetOutput(&out, &picture, &got) != TSQ_IE_OK) abort();
  if (!picture && got > 0) abort();
  if (out.kind == kTsqKindRawVideo && got != uint32_t{out.video.width} * out.video.height * 3 / 2) abort();
  // Touch every byte handed out, so a length beyond the buffer is caught.
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < got; ++i) sum = sum + picture[i];
  (void)sum;
  return 0;
}
