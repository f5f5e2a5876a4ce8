// The push worker's one way to its stream decoders: up to eight decoders,
// one per stream key, made on the first frame of their key by codec (video,
// audio, or the fallback that refuses every frame), and the parking place of
// frames that pass through undecoded. Used by one thread; no locks.
#ifndef TANSOQ_SESSION_DECODER_HOST_H
#define TANSOQ_SESSION_DECODER_HOST_H

#include <cstdint>

#include "session/decoder.h"

class CDecoderHost {
 public:
  static constexpr int kSlots = 8;

  CDecoderHost() = default;
  ~CDecoderHost();
  CDecoderHost(const CDecoderHost&) = delete;
  CDecoderHost& operator=(const CDecoderHost&) = delete;

  // Decodes a frame through its key's decoder (made on first use), or with
  // passThrough parks it (keys 0..7; the data is not copied: the caller keeps
  // it valid until it is handed out). TSQ_IE_BAD_ARG for missing arguments or
  // a key above 7 to park; TSQ_IE_NO_DECODER when no decoder can be made;
  // otherwise the decoder's answer.
  TsqResult InputData(const TsqDecodeInput* in, const uint8_t* data, uint32_t length, bool passThrough);
  // The parked frame of out->key (once: TSQ_IE_NOT_READY after that), else
  // the key's decoder's next frame; TSQ_IE_NO_DECODER without a decoder.
  TsqResult GetOutput(TsqDecodeOutput* out, const uint8_t** data, uint32_t* length);
  // Type 1 (block required): the Quillon route with the block's target; types
  // 0 and 2: decode and refuse. Others TSQ_IE_BAD_ARG. Set once, before the
  // first frame: decoders already made keep their mode.
  TsqResult SetParam(uint32_t type, const TsqDecodeSettings* block);
  // The key's decoder; with create, made for the codec in a free slot (null
  // when none is free or the video decoder does not take the mode).
  tansoq::IDecoder* GetDecoder(uint32_t key, uint32_t codec, bool create);
  // Deletes every decoder; 0.
  TsqResult DestroyAll();

 private:
  struct Slot {
    uint32_t key = 0;
    tansoq::IDecoder* decoder = nullptr;
  };
  struct Parked {
    bool present = false;
    bool handedOut = false;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    TsqDecodeInput* copy = nullptr;
  };

  TsqResult HandOutParked(Parked& parked, TsqDecodeOutput* out, const uint8_t** data, uint32_t* length);

  Slot slots_[kSlots];
  TsqDecodeSettings settings_{};
  uint32_t mode_ = kTsqDecodeNormal;
  Parked parked_[kSlots];
};

#endif  // TANSOQ_SESSION_DECODER_HOST_H
