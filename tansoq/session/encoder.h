// The stream encoders' interface and the records that carry one frame into an
// encoder and one coded frame out of it.
#ifndef TANSOQ_SESSION_ENCODER_H
#define TANSOQ_SESSION_ENCODER_H

#include <cstdint>

#include "session/tsq_records.h"

// The length that, with null data, asks an encoder for what it still holds.
constexpr uint32_t kTsqFlushLength = 0xFFFFFFFFu;
// The largest frame an encoder takes in one call.
constexpr uint32_t kTsqMaxEncodeInput = 0x2000000u;

// Settings block of a video frame (28 bytes).
struct TsqVideoEncodeSettings {
  uint32_t mode;        // 2 x264, 0 own H.264 encoder
  uint32_t codec;       // target codec, TSQ_VIDEO_H264
  float frameRate;
  uint32_t bitrate;     // kbit/s
  uint16_t width;       // target size
  uint16_t height;
  uint32_t optionMode;  // TsqTargetOption
  uint32_t quality;
};
static_assert(sizeof(TsqVideoEncodeSettings) == 28, "video settings are 28 bytes");

// Settings block of an audio frame (28 bytes).
struct TsqAudioEncodeSettings {
  uint32_t unused;
  uint32_t codec;
  uint16_t channels;
  uint16_t bitsPerSample;
  uint32_t sampleRate;  // Hz
  uint32_t bitrate;     // bit/s
  uint8_t unused2[8];
};
static_assert(sizeof(TsqAudioEncodeSettings) == 28, "audio settings are 28 bytes");

// One frame to encode, or to pass through when it is already coded.
struct TsqEncodeInput {
  uint32_t key;       // stream key that selects the encoder
  uint32_t kind;      // TSQ_STREAM_RAW_VIDEO, TSQ_STREAM_RAW_AUDIO or a codec id
  uint32_t timeStamp; // ms
  uint32_t sequence;  // running count of video frames
  uint16_t sourceWidth;
  uint16_t sourceHeight;
  float sourceFrameRate;
  union {
    TsqVideoEncodeSettings video;
    TsqAudioEncodeSettings audio;
  };
};
static_assert(sizeof(TsqEncodeInput) == 52, "TsqEncodeInput layout");

// One coded frame's description. The video encoder writes the time stamp and
// sequence number of the picture the frame was coded from; audio encoders
// write the delay and padding of their stream (see TsqMuxFrame).
struct TsqEncodeOutput {
  uint32_t key;
  uint32_t frameType;
  uint32_t timeStamp;
  uint32_t sequence;
  uint32_t audioDelay;
  uint32_t audioPadding;
};

class IEncoder {
 public:
  virtual ~IEncoder() = default;
  // One frame (data, length) or a flush (null data, kTsqFlushLength). 0 or a
  // failure code.
  virtual TsqResult InputFrame(TsqEncodeInput* in, const uint8_t* data, uint32_t length) = 0;
  // The next coded frame of the last InputFrame; TSQ_IE_NOT_READY when none is
  // left. The data stays valid until the next InputFrame.
  virtual TsqResult GetOutput(TsqEncodeOutput* out, const uint8_t** data, uint32_t* length) = 0;
};

#endif  // TANSOQ_SESSION_ENCODER_H
