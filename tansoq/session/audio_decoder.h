// The audio stream decoder: one stream packet per call into interleaved 16-bit
// PCM through the audio codec libraries (AAC, G.711, G.726) or the MPEG audio
// decoder.
#ifndef TANSOQ_SESSION_AUDIO_DECODER_H
#define TANSOQ_SESSION_AUDIO_DECODER_H

#include <cstdint>
#include <vector>

#include "audio_codec_records.h"
#include "session/decoder.h"

class CVTADecoder : public tansoq::IDecoder {
 public:
  // The PCM buffer starts at this size and grows for packets that decode to
  // more, up to kMaxPcmBytes; a packet that would need more is refused.
  static constexpr uint32_t kPcmBytes = 8192;
  static constexpr uint32_t kMaxPcmBytes = 64u << 20;

  CVTADecoder() = default;
  ~CVTADecoder() override;
  CVTADecoder(const CVTADecoder&) = delete;
  CVTADecoder& operator=(const CVTADecoder&) = delete;

  // Decodes the whole packet into one PCM block. 0; TSQ_IE_BAD_ARG for
  // missing arguments, a packet above 32 MiB or a stream outside 2 channels,
  // 16 bits, 48000 Hz, 192000 bit/s; TSQ_IE_UNSUPPORTED for a codec without a
  // decoder here; TSQ_IE_NO_DECODER when the decoder cannot be made or a frame
  // of the packet is refused (then none of the packet's PCM is ready).
  TsqResult InputData(const TsqDecodeInput* in, const uint8_t* data, uint32_t length) override;
  // The PCM of the last packet (kind 4080) with the stream's description;
  // TSQ_IE_NO_DECODER when nothing is ready. Each packet's PCM is handed out once.
  TsqResult GetOutput(TsqDecodeOutput* out, const uint8_t** data, uint32_t* length) override;
  // Always TSQ_IE_UNSUPPORTED.
  TsqResult SetParam(uint32_t type, const void* block) override;

 private:
  TsqResult Open();
  TsqResult Decode(const uint8_t* data, uint32_t length);
  int32_t DecodeOne(AudioDecIo* io);
  void Release();
  bool IsG726() const { return codec_ >= TSQ_AUDIO_G726_A && codec_ <= TSQ_AUDIO_G726; }

  void* handle_ = nullptr;
  void* memory_ = nullptr;
  bool open_ = false;
  bool reopen_ = false;
  uint16_t channels_ = 0, bitsPerSample_ = 0;
  uint32_t sampleRate_ = 0, bitrate_ = 0, codec_ = 0;
  uint32_t timeStamp_ = 0;
  int16_t* pcm_ = nullptr;
  uint32_t pcmCapacity_ = 0;
  uint32_t produced_ = 0;
  bool ready_ = false;
  bool g726Reset_ = false;  // G.726: the next block restarts the codec state
  std::vector<uint8_t> packet_;  // MPEG audio: the packet with the decoder's guard bytes behind it
};

#endif  // TANSOQ_SESSION_AUDIO_DECODER_H
