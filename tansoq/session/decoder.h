// The stream decoders' interface and the records that carry one coded frame
// into a decoder and one decoded (or passed-through) frame out of it.
#ifndef TANSOQ_SESSION_DECODER_H
#define TANSOQ_SESSION_DECODER_H

#include <cstdint>

#include "session/tsq_records.h"

// The largest frame a decoder takes in one call (32 MiB).
constexpr uint32_t kTsqMaxDecodeInput = 0x2000000u;

// Kinds of a decoded frame besides the codec id of a pass-through frame.
constexpr uint32_t kTsqKindRawVideo = TSQ_STREAM_RAW_VIDEO;  // 240: YV12 picture
constexpr uint32_t kTsqKindCodedH264 = TSQ_VIDEO_H264;       // 256: an access unit of the Quillon route
constexpr uint32_t kTsqKindRawAudio = TSQ_STREAM_RAW_AUDIO;  // 4080: interleaved 16-bit PCM

// One coded frame as the splitter described it (36 bytes).
struct TsqDecodeInput {
  uint32_t key;        // stream key (0 video, 1 audio); selects the decoder
  uint32_t codec;      // TSQ_VIDEO_x or TSQ_AUDIO_x
  uint32_t timeStamp;  // ms
  union {
    struct {
      uint32_t frameNumber;
      uint32_t frameType;      // TSQ_FRAME_I, _P, _B, _V4, _V5
      float frameRate;
      uint16_t width;
      uint16_t height;
      uint32_t interlaceHint;  // 1: the stream is interlaced
      uint16_t interlaceFlag;
      uint16_t extraPictures;  // pictures beyond the first in this packet, 0..2
    } video;
    struct {
      uint16_t channels;
      uint16_t bitsPerSample;
      uint32_t sampleRate;  // Hz
      uint32_t bitrate;     // bit/s
      uint32_t unused[3];
    } audio;
  };
};
static_assert(sizeof(TsqDecodeInput) == 36, "TsqDecodeInput is 36 bytes");

// One frame out of a decoder; the caller sets key beforehand.
struct TsqDecodeOutput {
  uint32_t key;
  uint32_t kind;       // kTsqKind... or the codec id of a pass-through frame
  uint32_t timeStamp;  // ms
  union {
    struct {
      uint16_t width;
      uint16_t height;
      float frameRate;
      uint32_t frameType;
      uint32_t interlaceWord;  // pass-through: interlace flag (low half), extra pictures (high half)
    } video;
    struct {
      uint16_t channels;
      uint16_t bitsPerSample;
      uint32_t sampleRate;
      uint32_t bitrate;
    } audio;
  };
};
static_assert(sizeof(TsqDecodeOutput) == 28, "TsqDecodeOutput layout");

// The target that the Quillon route transcodes to (28 bytes).
struct TsqDecodeSettings {
  uint32_t present;  // written 1 by the decoder host
  uint32_t codec;    // target video codec
  float frameRate;
  uint32_t bitrate;  // kbit/s
  uint16_t width;
  uint16_t height;
  uint8_t unused[8];
};
static_assert(sizeof(TsqDecodeSettings) == 28, "TsqDecodeSettings is 28 bytes");

// Decode modes of the host and the video decoder.
constexpr uint32_t kTsqDecodeNormal = 0;
constexpr uint32_t kTsqDecodeQuillon = 1;
constexpr uint32_t kTsqDecodeRefused = 2;

// Tansoq's stream decoder. Gorvel has an unrelated decoder interface of the
// same short name; this one lives in its own namespace.
namespace tansoq {

class IDecoder {
 public:
  virtual ~IDecoder() = default;
  // Decodes one frame; 0 or a failure code (then nothing is ready).
  virtual TsqResult InputData(const TsqDecodeInput* in, const uint8_t* data, uint32_t length) = 0;
  // The next decoded frame of the last InputData. The data belongs to the
  // decoder and stays valid until its next InputData.
  virtual TsqResult GetOutput(TsqDecodeOutput* out, const uint8_t** data, uint32_t* length) = 0;
  virtual TsqResult SetParam(uint32_t type, const void* block) = 0;
};

}  // namespace tansoq

#endif  // TANSOQ_SESSION_DECODER_H
