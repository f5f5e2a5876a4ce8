// The audio stream encoder: gathers 16-bit PCM until it holds whole codec
// frames, codes each through the audio codec library and hands the coded
// frames out one by one. A flush codes the last partial frame (padded with
// silence) and whatever sound the codec still holds.
#ifndef TANSOQ_SESSION_AUDIO_ENCODER_H
#define TANSOQ_SESSION_AUDIO_ENCODER_H

#include <cstdint>
#include <vector>

#include "audio_codecs.h"
#include "session/encoder.h"

class CVTAEncoder : public IEncoder {
 public:
  static constexpr uint32_t kBufferBytes = 16384;

  CVTAEncoder() = default;
  ~CVTAEncoder() override;
  CVTAEncoder(const CVTAEncoder&) = delete;
  CVTAEncoder& operator=(const CVTAEncoder&) = delete;

  // PCM of any length up to 32 MiB, or a flush (null data, kTsqFlushLength;
  // in is not read then). The codec is opened on the first frame with that
  // frame's settings.
  TsqResult InputFrame(TsqEncodeInput* in, const uint8_t* data, uint32_t length) override;
  // The next coded frame of the last InputFrame, frame type TSQ_FRAME_AUDIO,
  // with the stream's delay and the frame's padding.
  TsqResult GetOutput(TsqEncodeOutput* out, const uint8_t** data, uint32_t* length) override;

  // For inspection: PCM bytes one codec frame takes (all channels).
  uint32_t FrameBytes() const { return frameBytes_; }

 private:
  struct Coded {
    uint32_t offset;
    uint32_t length;
    uint32_t padding;  // samples of silence added to this frame's input
  };

  TsqResult Open();
  void Release();
  bool Reserve(uint8_t** buffer, uint32_t* capacity, uint32_t size, uint32_t keep);
  // Codes one frame at pcm (samples per channel) into the output buffer.
  TsqResult CodeFrame(const uint8_t* pcm, uint32_t samples, uint32_t padding);
  TsqResult Flush();

  void* codec_ = nullptr;
  bool openPending_ = true;
  uint32_t codecId_ = 0;
  uint32_t mode_ = 0;
  uint32_t frameBytes_ = 0;      // PCM bytes per codec frame, all channels
  uint32_t maxCodedBytes_ = 0;   // room the codec needs at its output pointer
  uint32_t delaySamples_ = 0;
  bool g726Reset_ = false;       // G.726: the next block restarts the codec state
  uint32_t channels_ = 1;        // fixed when the codec opens
  AudioCodecParam param_{};
  AudioCodecIo io_{};
  CodecMemRecord mem_{};
  void* memory_ = nullptr;
  uint8_t* input_ = nullptr;  // accumulator
  uint32_t inputCapacity_ = 0;
  uint32_t readPos_ = 0;
  uint32_t writePos_ = 0;
  uint8_t* output_ = nullptr;
  uint32_t outputCapacity_ = 0;
  uint32_t outputUsed_ = 0;
  std::vector<Coded> coded_;
  uint32_t handedOut_ = 0;
};

#endif  // TANSOQ_SESSION_AUDIO_ENCODER_H
