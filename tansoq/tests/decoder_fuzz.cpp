// Coded frames from outside through the decoder host: every input goes to
// each stream (H.264 as key and as P frame, MJPEG, AAC, MPEG audio, G.711,
// G.726, a stream without a decoder). Any bytes give a code, and a frame handed out
// lies inside the decoder's own buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "session/decoder_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  // One host for the run: decoders keep their state from frame to frame, as
  // in a session.
  static CDecoderHost host;
  struct Route {
    uint32_t key, codec, frameType;
  };
  static const Route routes[] = {{0, TSQ_VIDEO_H264, TSQ_FRAME_I}, {0, TSQ_VIDEO_H264, TSQ_FRAME_P},
                                 {2, TSQ_VIDEO_MJPEG, TSQ_FRAME_I}, {1, TSQ_AUDIO_AAC, 0},
                                 {3, TSQ_AUDIO_MPEG, 0},           {4, TSQ_AUDIO_G711U, 0},
                                 {6, TSQ_AUDIO_G726_A, 0},         {5, 0x1011, 0}};
  // An exact-size copy, so reads past the frame are caught.
  const std::vector<uint8_t> frame(data, data + size);
  const uint32_t length = static_cast<uint32_t>(size);
  for (const Route& r : routes) {
    TsqDecodeInput in{};
    in.key = r.key;
    in.codec = r.codec;
    in.timeStamp = 40;
    if (r.codec < TSQ_AUDIO_HEADER_ONLY) {
      in.video.frameType = r.frameType;
      in.video.frameRate = 25.0f;
      in.video.width = 352;
      in.video.height = 288;
    } else {
      in.audio.channels = 2;
      in.audio.bitsPerSample = 16;
      in.audio.sampleRate = r.codec == TSQ_AUDIO_G711U || r.codec == TSQ_AUDIO_G726_A ? 8000 : 44100;
      in.audio.bitrate = r.codec == TSQ_AUDIO_G726_A ? 32000 : 64000;
    }
    if (host.InputData(&in, frame.data(), length, false) != TSQ_IE_OK) continue;
    TsqDecodeOutput out{};
    out.key = r.key;
    const uint8_t* got = nullptr;
    uint32_t gotLength = 0;
    if (host.GetOutput(&out, &got, &gotLength) != TSQ_IE_OK) abort();
    if (!got && gotLength > 0) abort();
    if (out.kind == kTsqKindRawVideo && gotLength != uint32_t{out.video.width} * out.video.height * 3 / 2) abort();
    // Read every byte handed out, so a length beyond the buffer is caught.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < gotLength; ++i) sum += got[i];
    if (sum == 0xFFFFFFFFu) abort();  // keeps the reads
  }
  return 0;
}
